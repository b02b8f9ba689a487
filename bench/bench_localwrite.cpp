// A local edit in a large synced folder, from the write until the server has
// the new content: a sync folder of the program's library (its watcher, its
// journal, its sync engine) against inotifywait -m watching a copy of the
// same tree, with curl -T uploading each file it reports. Both upload to the
// test server program (its own process, loopback HTTPS, its certificate
// trusted); each side's file is found on the server's disk with its new
// content. The folder waits 2000 ms after a local change before it syncs, so
// that a file being written is uploaded once; that wait is taken off its
// figure. Edits take turns, the same file and content on each side.
//
// CPU time: the folder's side counts this process (the folder, its engine and
// their threads) less the thread that watches for the file on the server;
// inotifywait's side counts the processes of its pipeline (inotifywait, the
// shell loop and the curl processes it ran), read from /proc. The server's
// own work is on neither side.
//
// TESSARINE_BENCH_SYNC_TREE_FILES (default 100000) sets the number of files
// of each tree, TESSARINE_BENCH_PAIRS the number of edits (default 100).

#include "benchrun.h"
#include "benchsize.h"
#include "pairedruns.h"
#include "serverprogram.h"

#include "accountfixture.h"

#include "accounts/accountstate.h"
#include "common/vfspluginloader.h"
#include "config/configfile.h"
#include "folders/folder.h"
#include "folders/folderdefinition.h"
#include "folders/folderhost.h"
#include "folders/folderwatcher.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtCore/QEventLoop>
#include <QtCore/QFile>
#include <QtCore/QLoggingCategory>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtNetwork/QSslCertificate>
#include <QtNetwork/QSslConfiguration>
#include <QtWidgets/QApplication>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <utime.h>

using namespace FHX;

namespace {

constexpr int filesPerFolder = 1000;
// Every file of the trees has this time on all sides, as after a sync.
constexpr qint64 fileTime = 1700000000;
// What the folder waits after a local change before its run starts.
constexpr double folderWaitSeconds = 2.0;

qint64 treeFiles = 0;
QString workDir;
QString certificatePath;
QUrl serverUrl;
int editNumber = 0;
int referenceEditNumber = 0;

QString serverFile(const QString &side, const QString &relative)
{
    return workDir + QStringLiteral("/server/bench/files/") + side + QLatin1Char('/') + relative;
}

QString relativeName(qint64 i)
{
    return QStringLiteral("folder-%1/file-%2.txt").arg(i / filesPerFolder, 3, 10, QLatin1Char('0')).arg(i, 6, 10, QLatin1Char('0'));
}

bool writeFile(const QString &path, const QByteArray &content, qint64 time = -1)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    const bool written = ::write(fd, content.constData(), size_t(content.size())) == content.size();
    ::close(fd);
    if (written && time >= 0) {
        const utimbuf times{time, time};
        return ::utime(name.constData(), &times) == 0;
    }
    return written;
}

// The same tree below each root: folders of 1000 empty files. A file without
// data has no blocks to free when the trees are removed at the end, which on
// a file system that discards freed blocks takes minutes for 300,000 files
// with data.
bool writeTree(const QStringList &roots)
{
    for (qint64 i = 0; i < treeFiles; ++i) {
        const QString name = relativeName(i);
        const QByteArray content;
        for (const QString &root : roots) {
            if (i % filesPerFolder == 0 && !QDir().mkpath(root + QLatin1Char('/') + name.section(QLatin1Char('/'), 0, 0))) {
                return false;
            }
            if (!writeFile(root + QLatin1Char('/') + name, content, fileTime)) {
                return false;
            }
        }
    }
    return true;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Keeps the event loop turning (the folder lives on this thread) until the
// condition holds; false after the limit.
bool spinUntil(const std::function<bool()> &condition, int limitMs)
{
    QDeadlineTimer deadline(limitMs);
    QTimer tick;
    tick.start(1);
    while (!condition()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Waits, the event loop turning (the folder lives on this thread), until the
// file holds the content; false after the limit. A thread of its own looks at
// the file every millisecond, so that this thread wakes only for the folder's
// events; its CPU time goes to `watchCpu`, to be left out of the side's.
bool waitForContent(const QString &path, const QByteArray &content, int limitMs, double *watchCpu)
{
    QEventLoop loop;
    std::atomic<bool> arrived{false};
    double cpu = 0;
    std::thread watcher([&] {
        const QDeadlineTimer deadline(limitMs);
        while (!deadline.hasExpired()) {
            if (readAll(path) == content) {
                arrived = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        timespec used{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
        cpu = double(used.tv_sec) + double(used.tv_nsec) / 1e9;
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    watcher.join();
    *watchCpu = cpu;
    return arrived;
}

// CPU seconds of the processes of a process group, each with the children it
// has waited for, from /proc; the processes that ended before are not there.
// `running` counts the processes named `name` among them.
double groupCpuSeconds(pid_t group, const QByteArray &name = {}, int *running = nullptr)
{
    if (running) {
        *running = 0;
    }
    static const double ticks = double(sysconf(_SC_CLK_TCK));
    double seconds = 0;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool number = false;
        entry.toInt(&number);
        if (!number) {
            continue;
        }
        const QByteArray stat = readAll(QStringLiteral("/proc/%1/stat").arg(entry));
        // The fields after the command name, which is in parentheses and may
        // hold spaces: state, ppid, pgrp, ..., utime (14th field of the line),
        // stime, cutime, cstime.
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        if (fields.size() < 15 || fields.at(2).toLongLong() != group) {
            continue;
        }
        if (running && stat.mid(stat.indexOf('(') + 1, stat.lastIndexOf(')') - stat.indexOf('(') - 1) == name) {
            ++*running;
        }
        for (int field = 11; field <= 14; ++field) {
            seconds += fields.at(field).toDouble() / ticks;
        }
    }
    return seconds;
}

// Starts each queued run at once, one at a time: the part of the folder
// manager that a single folder needs.
class Host : public QObject, public FolderHost
{
public:
    Folder *folder = nullptr;
    bool running = false;
    bool pending = false;

    void scheduleFolder(Folder *queued) override
    {
        if (running) {
            pending = true;
            return;
        }
        running = true;
        QMetaObject::invokeMethod(queued, [queued] { queued->startSync(); }, Qt::QueuedConnection);
    }
    void scheduleFolderNow(Folder *queued) override { scheduleFolder(queued); }
    void scheduleEtagJob(const QString &, RequestEtagJob *) override { }
    void setSyncEnabled(bool) override { }
    void syncOnceFileUnlocks(const QString &) override { }
    void unregisterPath(const QString &) override { }
    QList<Folder *> folders() const override { return {folder}; }

    void finished()
    {
        running = false;
        if (pending) {
            pending = false;
            scheduleFolder(folder);
        }
    }
};

Host *host = nullptr;
Folder *folder = nullptr;
QProcess *reference = nullptr;

// The next edit: the same file and content on both sides, spread over the tree.
qint64 editedIndex(int number)
{
    return (qint64(number) * 7919 + 13) % treeFiles;
}

QByteArray editedContent(int number)
{
    return "edit " + QByteArray::number(number) + " of the benchmark\n";
}

bool editWithFolder(Lap &lap)
{
    // One edit at a time: the last one's run is over.
    if (!spinUntil([] { return !host->running && !folder->isBusy(); }, 600000)) {
        return false;
    }
    const int number = ++editNumber;
    const QString relative = relativeName(editedIndex(number));
    const QByteArray content = editedContent(number);
    lap.start();
    if (!writeFile(folder->path() + relative, content)) {
        return false;
    }
    const QString onServer = serverFile(QStringLiteral("project"), relative);
    double watchCpu = 0;
    const bool arrived = waitForContent(onServer, content, 600000, &watchCpu);
    lap.stop();
    lap.seconds -= folderWaitSeconds;
    lap.cpu -= watchCpu;
    return arrived;
}

bool editWithInotifywait(Lap &lap)
{
    const int number = ++referenceEditNumber;
    const QString relative = relativeName(editedIndex(number));
    const QByteArray content = editedContent(number);
    const pid_t group = pid_t(reference->processId());
    lap.start();
    const double groupCpuBefore = groupCpuSeconds(group);
    if (!writeFile(workDir + QStringLiteral("/reference/") + relative, content)) {
        return false;
    }
    const QString onServer = serverFile(QStringLiteral("reference"), relative);
    double watchCpu = 0;
    const bool arrived = waitForContent(onServer, content, 600000, &watchCpu);
    lap.stop();
    // The server has the file, but curl may not have ended yet: its time
    // counts once the loop has waited for it.
    int curls = 0;
    double groupCpuAfter = groupCpuSeconds(group, "curl", &curls);
    for (QDeadlineTimer deadline(10000); curls > 0 && !deadline.hasExpired();) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        groupCpuAfter = groupCpuSeconds(group, "curl", &curls);
    }
    lap.cpu = groupCpuAfter - groupCpuBefore;
    return arrived && reference->state() == QProcess::Running;
}

// inotifywait -m -r on the reference tree; each file it reports written is
// uploaded with curl -T. Ready once inotifywait has set up its watches.
bool startReference()
{
    const QString root = workDir + QStringLiteral("/reference/");
    const QString target = serverUrl.toString() + QStringLiteral("/remote.php/dav/files/bench/reference/");
    // inotifywait prints "Watches established." on its errors when ready;
    // the loop reads the names it prints and uploads each.
    const QString command = QStringLiteral(
        "inotifywait -m -r -e close_write --format '%w%f' \"$1\" | "
        "while IFS= read -r path; do "
        "curl -s -o /dev/null --cacert \"$3\" -u bench:bench -T \"$path\" \"$2${path#$1}\"; "
        "done");
    reference = new QProcess;
    reference->setProcessChannelMode(QProcess::SeparateChannels);
    // A group of its own, so that the whole pipeline ends with it.
    reference->setChildProcessModifier([] { ::setpgid(0, 0); });
    reference->start(QStringLiteral("bash"), {QStringLiteral("-c"), command, QStringLiteral("bash"), root, target, certificatePath});
    if (!reference->waitForStarted(30000)) {
        return false;
    }
    QByteArray said;
    QDeadlineTimer deadline(600000);
    while (!said.contains("Watches established.")) {
        if (deadline.hasExpired() || !reference->waitForReadyRead(1000) && reference->state() != QProcess::Running) {
            std::fprintf(stderr, "inotifywait said: %s\n", said.constData());
            return false;
        }
        said += reference->readAllStandardError();
    }
    return true;
}

AccountPtr makeAccount()
{
    QFile pem(certificatePath);
    if (!pem.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QSslCertificate certificate(pem.readAll());
    // The engine's jobs and the account state's checks alike trust the server.
    QSslConfiguration everywhere = QSslConfiguration::defaultConfiguration();
    everywhere.addCaCertificate(certificate);
    QSslConfiguration::setDefaultConfiguration(everywhere);
    auto account = AccountFixture::makeAccount({.url = serverUrl,
        .sslConfiguration = AccountFixture::trusting(certificate),
        .credentials = new AccountFixture::TestCredentials(QStringLiteral("bench"), QStringLiteral("bench")),
        .credentialSettings = {{QStringLiteral("user"), QStringLiteral("bench")}},
        .davUser = QStringLiteral("bench")});
    return account;
}

} // namespace

int main(int argc, char **argv)
{
    BenchRun benchRun(&argc, argv);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    AccountFixture::prepareNetworkTest();
    // The program logs to its log file, not to a terminal; neither side prints.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\nstratovel.*.info=false"));
    treeFiles = countFromEnvironment("TESSARINE_BENCH_SYNC_TREE_FILES", 100000);
    if (treeFiles <= 0) {
        std::fprintf(stderr, "Invalid TESSARINE_BENCH_SYNC_TREE_FILES\n");
        return 2;
    }
    PairedBenchmarks comparisons;
    comparisons.add("LocalWrite/vs/inotifywait+curl",
        {"a local edit reaches the server", "sync folder, less its 2000 ms wait", "inotifywait -m with curl -T", 5.0}, 100,
        editWithFolder, editWithInotifywait);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }

    QTemporaryDir temporary;
    workDir = temporary.path();
    certificatePath = workDir + QStringLiteral("/cert.pem");
    const QString local = workDir + QStringLiteral("/local");
    const QString serverProject = workDir + QStringLiteral("/server/bench/files/project");
    // The reference's folders are on the server; its files arrive by upload.
    if (!writeTree({local, serverProject, workDir + QStringLiteral("/reference")})) {
        std::fprintf(stderr, "could not write the trees\n");
        return 1;
    }
    for (qint64 i = 0; i < treeFiles; i += filesPerFolder) {
        QDir().mkpath(serverFile(QStringLiteral("reference"), relativeName(i).section(QLatin1Char('/'), 0, 0)));
    }
    QDir().mkpath(workDir + QStringLiteral("/config"));
    ConfigFile::setConfDir(workDir + QStringLiteral("/config"));

    QProcess server;
    serverUrl = BenchServer::startServerProgram(&server, QStringLiteral(TEST_SERVER_PROGRAM), workDir + QStringLiteral("/server"), certificatePath);
    if (serverUrl.isEmpty()) {
        std::fprintf(stderr, "the test server did not start\n");
        return 1;
    }
    const AccountPtr account = makeAccount();
    if (!account) {
        return 1;
    }
    AccountStatePtr state(new AccountState(account));

    Host folderHost;
    host = &folderHost;
    FolderDefinition definition;
    definition.alias = QStringLiteral("bench");
    definition.localPath = FolderDefinition::prepareLocalPath(local);
    definition.targetPath = QStringLiteral("/project");
    definition.journalPath = definition.defaultJournalPath(account);
    definition.virtualFilesMode = Vfs::Off;
    Folder syncFolder(definition, state.data(), createVfsFromPlugin(Vfs::Off), &folderHost);
    folder = &syncFolder;
    folderHost.folder = folder;
    QObject::connect(folder, &Folder::syncFinished, &folderHost, [] { host->finished(); });

    // The first run records every file in the journal; nothing is transferred.
    QElapsedTimer first;
    first.start();
    folderHost.scheduleFolder(folder);
    if (!spinUntil([] { return !host->running; }, 3600000) || folder->syncResult().status() != SyncResult::Success) {
        std::fprintf(stderr, "the first run failed: %d\n", int(folder->syncResult().status()));
        return 1;
    }
    const double firstSeconds = first.elapsed() / 1000.0;
    folder->registerFolderWatcher();
    const QString testFile = folder->path() + QStringLiteral(".stratovelsync.log");
    bool watching = false;
    QObject::connect(folder->folderWatcher(), &FolderWatcher::pathChanged, &folderHost,
        [&watching, testFile](const QString &path) { watching = watching || path == testFile; });
    if (!spinUntil([&watching] { return watching; }, 600000) || !startReference()) {
        std::fprintf(stderr, "the watchers did not start\n");
        return 1;
    }

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("\n%lld files in each tree; the first run of the folder took %.1f s\n", static_cast<long long>(treeFiles), firstSeconds);
    comparisons.printAll();
    ::kill(-pid_t(reference->processId()), SIGTERM);
    reference->waitForFinished(30000);
    delete reference;
    syncFolder.disconnectFolderWatcher();
    server.kill();
    server.waitForFinished(30000);
    return 0;
}
