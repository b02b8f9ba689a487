// RETRIEVE_FILE_STATUS round trips, one query at a time, to the socket API of
// a synced folder of 100,000 files, against the same client's round trips to
// an echo on a Unix socket (socat UNIX-LISTEN:PATH,fork PIPE) in the same run:
// the status service is to cost the file manager at most three times what the
// socket alone costs. The folder is synced as far as the status service can
// tell: its files on disk and a journal record for each, as a finished run
// leaves them. TESSARINE_BENCH_SOCKETAPI_FILES and _QUERIES scale the folder
// and the number of queries.

#include "benchrun.h"
#include "accounts/accountstate.h"
#include "common/syncjournaldb.h"
#include "common/syncjournalfilerecord.h"
#include "common/vfspluginloader.h"
#include "config/configfile.h"
#include "creds/httpcredentials.h"
#include "folders/folder.h"
#include "folders/folderhost.h"
#include "socketapi/socketapi.h"

#include "accountfixture.h"
#include "benchsize.h"
#include "pairedruns.h"

#include <QtCore/QDir>
#include <QtCore/QEventLoop>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <QtNetwork/QLocalSocket>
#include <QtWidgets/QApplication>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace FHX;

namespace {

PairedBenchmarks comparisons;

qint64 fileCount = 100000;
qint64 queryCount = 10000;
constexpr int filesPerDirectory = 1000;

QString syncRoot;
QString apiPath;
QString echoPath;
QList<QByteArray> queries;

// Credentials that never ask anybody: no server is reached.
class QuietCredentials : public HttpCredentials
{
public:
    using HttpCredentials::HttpCredentials;
    void askFromUser() override { }
};

class OneFolder : public FolderHost
{
public:
    Folder *folder = nullptr;
    void scheduleFolder(Folder *) override { }
    void scheduleFolderNow(Folder *) override { }
    void scheduleEtagJob(const QString &, RequestEtagJob *) override { }
    void setSyncEnabled(bool) override { }
    void syncOnceFileUnlocks(const QString &) override { }
    void unregisterPath(const QString &) override { }
    QList<Folder *> folders() const override { return {folder}; }
};

QString relativeName(qint64 file)
{
    return QStringLiteral("dir-%1/file-%2.txt").arg(file / filesPerDirectory, 3, 10, QLatin1Char('0')).arg(file % filesPerDirectory);
}

// The files on disk and the journal's record of each.
bool buildSyncedFolder(SyncJournalDb &journal)
{
    journal.commitIfNeededAndStartNewTransaction(QStringLiteral("bench"));
    for (qint64 file = 0; file < fileCount; ++file) {
        const QString name = relativeName(file);
        if (file % filesPerDirectory == 0 && !QDir().mkpath(syncRoot + name.section(QLatin1Char('/'), 0, 0))) {
            return false;
        }
        const QByteArray path = QFile::encodeName(syncRoot + name);
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
            return false;
        }
        ::close(fd);
        struct stat st;
        if (::stat(path.constData(), &st) != 0) {
            return false;
        }
        SyncJournalFileRecord record;
        record._path = name.toUtf8();
        record._type = ItemTypeFile;
        record._inode = st.st_ino;
        record._modtime = st.st_mtime;
        record._etag = "etag-" + QByteArray::number(file);
        record._fileId = QByteArray::number(file + 1).rightJustified(8, '0') + "instance";
        record._remotePerm = RemotePermissions::fromServerString(QStringLiteral("GWDNVR"),
            RemotePermissions::MountedPermissionAlgorithm::LettersAsSent, QMap<QString, QString>());
        if (!journal.setFileRecord(record)) {
            return false;
        }
    }
    journal.commit(QStringLiteral("bench"), false);
    return true;
}

// One client in a thread of its own, asking one line at a time and waiting
// for each answer, as a file manager extension does. The answers must start
// with `expectedStart` (or equal the question, for the echo).
struct ClientRun
{
    bool ok = false;
    double seconds = 0;
    QString error;
};

ClientRun askAll(const QString &path, const QByteArray &expectedStart)
{
    ClientRun run;
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(30000)) {
        run.error = QStringLiteral("cannot connect to %1").arg(path);
        return run;
    }
    // The program greets a new client with its folders; wait those out.
    if (!expectedStart.isEmpty()) {
        socket.write("VERSION\n");
        QByteArray greeting;
        while (!greeting.contains("VERSION:")) {
            if (!socket.waitForReadyRead(30000)) {
                run.error = QStringLiteral("no greeting");
                return run;
            }
            greeting += socket.readAll();
        }
    }
    QByteArray answer;
    const auto start = std::chrono::steady_clock::now();
    for (const QByteArray &query : std::as_const(queries)) {
        socket.write(query);
        answer.clear();
        while (!answer.endsWith('\n')) {
            if (!socket.bytesAvailable() && !socket.waitForReadyRead(30000)) {
                run.error = QStringLiteral("no answer to %1").arg(QString::fromUtf8(query));
                return run;
            }
            answer += socket.readAll();
        }
        const bool right = expectedStart.isEmpty() ? answer == query : answer.startsWith(expectedStart);
        if (!right) {
            run.error = QStringLiteral("wrong answer %1").arg(QString::fromUtf8(answer));
            return run;
        }
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.ok = true;
    return run;
}

// Runs the client while this thread serves the socket API's events.
bool timedRun(Lap &lap, const QString &path, const QByteArray &expectedStart)
{
    ClientRun run;
    QEventLoop loop;
    QThread *client = QThread::create([&] {
        run = askAll(path, expectedStart);
        QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
    });
    client->start();
    loop.exec();
    client->wait();
    delete client;
    lap.stop();
    if (!run.ok) {
        std::fprintf(stderr, "%s\n", qPrintable(run.error));
        return false;
    }
    // The client's own clock covers the queries alone, not its connecting.
    lap.seconds = run.seconds;
    lap.repetitions = int(queryCount);
    return true;
}

bool socketApiQueries(Lap &lap)
{
    return timedRun(lap, apiPath, "STATUS:OK:");
}

bool echoQueries(Lap &lap)
{
    return timedRun(lap, echoPath, QByteArray());
}

} // namespace

int main(int argc, char **argv)
{
    BenchRun benchRun(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    qputenv("QT_LOGGING_RULES", "*.debug=false;*.info=false");
    QApplication app(argc, argv);
    fileCount = countFromEnvironment("TESSARINE_BENCH_SOCKETAPI_FILES", 100000);
    queryCount = countFromEnvironment("TESSARINE_BENCH_SOCKETAPI_QUERIES", 10000);
    if (fileCount <= 0 || queryCount <= 0) {
        std::fprintf(stderr, "TESSARINE_BENCH_SOCKETAPI_FILES and _QUERIES must be positive numbers\n");
        return 1;
    }
    comparisons.add("StatusQueries/vs/SocatEcho",
        {"RETRIEVE_FILE_STATUS round trips on a synced folder, against an echo's round trips", "socket API", "socat echo", 3.0},
        5, socketApiQueries, echoQueries);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    const QString socat = QStandardPaths::findExecutable(QStringLiteral("socat"));
    if (socat.isEmpty()) {
        std::fprintf(stderr, "socat is missing (scripts/install-deps.sh installs it)\n");
        return 1;
    }

    QTemporaryDir work;
    QTemporaryDir runtime;
    if (!work.isValid() || !runtime.isValid() || ::chmod(QFile::encodeName(runtime.path()).constData(), 0700) != 0) {
        std::fprintf(stderr, "no temporary folders\n");
        return 1;
    }
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    ConfigFile::setConfDir(work.filePath(QStringLiteral("config")));
    syncRoot = work.filePath(QStringLiteral("sync")) + QLatin1Char('/');
    QDir().mkpath(syncRoot);

    // No server is reached: status answers come from the journal and the
    // engine's tracker alone.
    AccountPtr account = AccountFixture::makeAccount({.url = QUrl(QStringLiteral("https://127.0.0.1:9")),
        .credentials = new QuietCredentials(QStringLiteral("alice"), QStringLiteral("secret")),
        .davUser = QStringLiteral("alice")});
    AccountStatePtr state(new AccountState(account));
    FolderDefinition definition;
    definition.alias = QStringLiteral("bench");
    definition.localPath = FolderDefinition::prepareLocalPath(syncRoot);
    definition.targetPath = QStringLiteral("/");
    definition.journalPath = definition.defaultJournalPath(account);
    OneFolder host;
    Folder folder(definition, state.data(), createVfsFromPlugin(Vfs::Off), &host);
    host.folder = &folder;
    if (!buildSyncedFolder(folder.journalDb())) {
        std::fprintf(stderr, "could not build the synced folder in %s\n", qPrintable(syncRoot));
        return 1;
    }
    // Queries spread over the whole folder.
    const qint64 step = qMax<qint64>(1, fileCount / queryCount);
    for (qint64 i = 0; i < queryCount; ++i) {
        queries.append("RETRIEVE_FILE_STATUS:" + (folder.cleanPath() + QLatin1Char('/') + relativeName((i * step) % fileCount)).toUtf8() + '\n');
    }

    SocketApi api(&host, QStringLiteral("socket-bench"));
    apiPath = api.serverPath();
    if (apiPath.isEmpty()) {
        std::fprintf(stderr, "the socket API does not listen\n");
        return 1;
    }
    echoPath = runtime.filePath(QStringLiteral("echo"));
    QProcess echo;
    echo.start(socat, {QStringLiteral("UNIX-LISTEN:%1,fork").arg(echoPath), QStringLiteral("PIPE")});
    if (!echo.waitForStarted(30000)) {
        std::fprintf(stderr, "socat does not start\n");
        return 1;
    }
    QLocalSocket probe;
    for (int tries = 0; tries < 3000; ++tries) {
        probe.connectToServer(echoPath);
        if (probe.waitForConnected(10)) {
            break;
        }
        QThread::msleep(10);
    }
    if (probe.state() != QLocalSocket::ConnectedState) {
        std::fprintf(stderr, "socat does not listen at %s\n", qPrintable(echoPath));
        return 1;
    }
    probe.disconnectFromServer();

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    echo.terminate();
    echo.waitForFinished(30000);

    std::printf("\n%lld files, %lld queries one at a time", fileCount, queryCount);
    comparisons.printAll();
    return 0;
}
