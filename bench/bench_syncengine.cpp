// Whole sync runs of the client against rclone, the reference client, in the
// same run: both drive the same test server program (its own process, loopback
// HTTPS, its certificate trusted) over the same server trees, each into a
// local folder of its own. The client runs as tessarine-syncrun, one sync
// engine run per process, so that both sides are whole programs and their CPU
// time and peak memory are read the same way (wait4 of the child).
//
// - Initial download: a server folder of many files into an empty local folder
//   with a new journal; `rclone copy` into an empty folder is the reference.
//   The client is to take at most half of rclone's time. A second reference
//   is what the server can serve: curl fetching the same files from the same
//   server in parallel (as many at once as the client has requests in
//   flight), each straight into its place. The client, which also checks every
//   file's checksum, writes it to a temporary file first and records it in its
//   journal, is to take at most twice curl's time on a quiet machine (four
//   times beside a full CPU load).
// - No-change re-sync: a folder of many small files that is the same on both
//   sides, after a first run of the client (which records its journal). The
//   client is to take at most half of rclone's time, with no more peak memory.
//   rclone's two-way sync, `bisync`, needs a remote with modification times,
//   which rclone's WebDAV remote has only with some of its vendor settings;
//   TESSARINE_BENCH_RCLONE_VENDOR sets the vendor, and with one that has them
//   the reference is `rclone bisync` of the same pair (after its first run,
//   `bisync --resync`). With the default vendor, "other", the reference is
//   `rclone check` of the same pair, which lists and compares both sides as
//   bisync does, without bisync's own listings to read and write. The
//   comparison's name says which of the two it measured.
//
// TESSARINE_BENCH_SYNC_DOWNLOAD_FILES (default 3000) and
// TESSARINE_BENCH_SYNC_DOWNLOAD_SIZE (bytes, or with K, M or G; default 256M)
// set the download folder, TESSARINE_BENCH_SYNC_TREE_FILES (default 30000) the
// re-synced one; TESSARINE_BENCH_PAIRS the number of pairs (default 3). The
// defaults keep the whole run within a few minutes on a busy machine; each
// pair's figures are printed as soon as it has run.

#include "benchrun.h"
#include "benchsize.h"
#include "childprocess.h"
#include "pairedruns.h"
#include "serverprogram.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QRandomGenerator>
#include <QtCore/QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Every file of the re-synced folder has this modification time on all sides,
// as after a sync.
constexpr qint64 fileTime = 1700000000;
constexpr int downloadFilesPerFolder = 100;
constexpr int treeFilesPerFolder = 1000;

qint64 downloadFiles = 0;
qint64 downloadBytes = 0;
qint64 treeFiles = 0;
QString workDir;
QString certificatePath;
QUrl serverUrl;
QByteArray obscuredPassword;
QString rcloneVendor;
bool rcloneBisync = false;
QProcess server;
PairedBenchmarks comparisons;

QString path(const QString &relative)
{
    return workDir + QLatin1Char('/') + relative;
}

QString serverFiles(const QString &folder)
{
    return path(QStringLiteral("server/bench/files/") + folder);
}

// Requests in flight of the client's transfers: the sync options' default.
constexpr int clientParallelRequests = 6;

QString davUrl()
{
    return serverUrl.toString() + QStringLiteral("/remote.php/dav/files/bench");
}

bool writeFile(const QString &filePath, const char *data, qint64 size, qint64 mtime = -1)
{
    const int fd = ::open(QFile::encodeName(filePath).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    bool ok = true;
    for (qint64 written = 0; ok && written < size;) {
        const ssize_t n = ::write(fd, data + written, size_t(size - written));
        ok = n > 0;
        written += ok ? n : 0;
    }
    if (ok && mtime >= 0) {
        const timespec times[2] = {{mtime, 0}, {mtime, 0}};
        ok = ::futimens(fd, times) == 0;
    }
    return ::close(fd) == 0 && ok;
}

// The download folder: files of (nearly) equal size in folders of a hundred,
// each of different random content that no transfer can compress.
bool writeDownloadTree()
{
    QByteArray pool(4 * 1024 * 1024, Qt::Uninitialized);
    QRandomGenerator(23).fillRange(reinterpret_cast<quint32 *>(pool.data()), pool.size() / 4);
    const qint64 base = downloadBytes / downloadFiles;
    const qint64 rest = downloadBytes % downloadFiles;
    QByteArray content;
    for (qint64 i = 0; i < downloadFiles; ++i) {
        const QString folder = serverFiles(QStringLiteral("download/folder-%1").arg(i / downloadFilesPerFolder, 3, 10, QLatin1Char('0')));
        if (i % downloadFilesPerFolder == 0 && !QDir().mkpath(folder)) {
            return false;
        }
        const qint64 size = base + (i < rest ? 1 : 0);
        content.resize(size);
        for (qint64 at = 0; at < size;) {
            const qint64 offset = (i * 4099 + at) % pool.size();
            const qint64 piece = std::min(size - at, qint64(pool.size()) - offset);
            memcpy(content.data() + at, pool.constData() + offset, size_t(piece));
            at += piece;
        }
        // The file's number at its start keeps equal pieces of the pool apart.
        memcpy(content.data(), &i, size_t(std::min<qint64>(size, sizeof i)));
        if (!writeFile(folder + QStringLiteral("/file-%1.bin").arg(i, 5, 10, QLatin1Char('0')), content.constData(), size)) {
            return false;
        }
    }
    return true;
}

// The re-synced folder, written alike below each of `roots`.
bool writeSyncedTree(const QStringList &roots)
{
    for (qint64 i = 0; i < treeFiles; ++i) {
        const QString folder = QStringLiteral("/folder-%1").arg(i / treeFilesPerFolder, 3, 10, QLatin1Char('0'));
        const QString name = folder + QStringLiteral("/file-%1.txt").arg(i, 6, 10, QLatin1Char('0'));
        const QByteArray content = "file " + QByteArray::number(i) + '\n';
        for (const QString &root : roots) {
            if (i % treeFilesPerFolder == 0 && !QDir().mkpath(root + folder)) {
                return false;
            }
            if (!writeFile(root + name, content.constData(), content.size(), fileTime)) {
                return false;
            }
        }
    }
    return true;
}

// What a local folder holds, to compare the sides: the number of files, their
// bytes, and a digest of every path and content.
QByteArray describeFolder(const QString &root)
{
    QStringList files;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        files.append(it.next().mid(root.size()));
    }
    files.sort();
    QCryptographicHash digest(QCryptographicHash::Sha1);
    qint64 bytes = 0;
    for (const QString &file : std::as_const(files)) {
        QFile f(root + file);
        if (!f.open(QIODevice::ReadOnly)) {
            return "unreadable " + file.toUtf8();
        }
        digest.addData(file.toUtf8());
        digest.addData(&f);
        bytes += f.size();
    }
    return QByteArray::number(files.size()) + " files, " + QByteArray::number(bytes) + " bytes, digest "
        + digest.result().toHex().left(12);
}

bool runChild(Lap &lap, const QStringList &command, const QStringList &environment)
{
    lap.start();
    const BenchChild::Outcome outcome = BenchChild::run(command, environment, path(QStringLiteral("child-output.txt")));
    lap.stop();
    lap.peakMiB = outcome.peakMiB;
    if (outcome.exitCode != 0) {
        std::fprintf(stderr, "%s exited with %d: %s\n", qPrintable(command.first()), outcome.exitCode, outcome.output.constData());
        return false;
    }
    return true;
}

bool syncrun(Lap &lap, const QString &remoteFolder, const QString &local, const QString &journal)
{
    return runChild(lap,
        {QStringLiteral(SYNCRUN_PROGRAM), QStringLiteral("--url"), serverUrl.toString(), QStringLiteral("--user"),
            QStringLiteral("bench"), QStringLiteral("--ca-certificate"), certificatePath, QStringLiteral("--remote-path"),
            QLatin1Char('/') + remoteFolder + QLatin1Char('/'), QStringLiteral("--local"), local, QStringLiteral("--journal"),
            journal},
        {QStringLiteral("TESSARINE_SYNCRUN_PASSWORD=bench")});
}

// rclone with a WebDAV remote given on the command line, a configuration file
// of its own (empty), and the password obscured in its environment.
bool rclone(Lap &lap, const QStringList &arguments)
{
    return runChild(lap,
        QStringList{QStringLiteral("rclone"), QStringLiteral("--config"), path(QStringLiteral("rclone/rclone.conf")),
            QStringLiteral("--webdav-url"), davUrl(), QStringLiteral("--webdav-user"), QStringLiteral("bench"),
            QStringLiteral("--webdav-vendor"), rcloneVendor, QStringLiteral("--ca-cert"), certificatePath,
            QStringLiteral("-q")}
            + arguments,
        {QStringLiteral("RCLONE_WEBDAV_PASS=") + QString::fromLatin1(obscuredPassword)});
}

// An empty local folder (and no journal) before each initial download; not timed.
bool emptyFolder(const QString &folder)
{
    QDir(folder).removeRecursively();
    return QDir().mkpath(folder);
}

bool clientDownload(Lap &lap)
{
    const QString local = path(QStringLiteral("client/download"));
    const QString journal = path(QStringLiteral("client/download.db"));
    if (!emptyFolder(local) || (QFile::exists(journal) && !QFile::remove(journal))) {
        return false;
    }
    QFile::remove(journal + QStringLiteral("-wal"));
    QFile::remove(journal + QStringLiteral("-shm"));
    if (!syncrun(lap, QStringLiteral("download"), local, journal)) {
        return false;
    }
    lap.result = describeFolder(local + QLatin1Char('/'));
    return true;
}

bool rcloneDownload(Lap &lap)
{
    const QString local = path(QStringLiteral("rclone/download"));
    if (!emptyFolder(local) || !rclone(lap, {QStringLiteral("copy"), QStringLiteral(":webdav:download"), local})) {
        return false;
    }
    lap.result = describeFolder(local + QLatin1Char('/'));
    return true;
}

// The curl side's list of what to fetch, one url and output pair per file of
// the download folder; written once, not timed.
QString curlDownloadList()
{
    const QString listPath = path(QStringLiteral("curl/download.list"));
    if (QFile::exists(listPath)) {
        return listPath;
    }
    QDir().mkpath(path(QStringLiteral("curl")));
    const QString root = serverFiles(QStringLiteral("download"));
    QStringList files;
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        files.append(it.next().mid(root.size()));
    }
    files.sort();
    QFile list(listPath);
    if (!list.open(QIODevice::WriteOnly)) {
        return {};
    }
    const QString local = path(QStringLiteral("curl/download"));
    for (const QString &file : std::as_const(files)) {
        list.write("url = \"" + (davUrl() + QStringLiteral("/download") + file).toUtf8() + "\"\noutput = \""
            + (local + file).toUtf8() + "\"\n");
    }
    return list.error() == QFileDevice::NoError ? listPath : QString();
}

bool curlDownload(Lap &lap)
{
    const QString local = path(QStringLiteral("curl/download"));
    const QString list = curlDownloadList();
    if (list.isEmpty() || !emptyFolder(local)) {
        return false;
    }
    if (!runChild(lap,
            {QStringLiteral("curl"), QStringLiteral("--parallel"), QStringLiteral("--parallel-max"),
                QString::number(clientParallelRequests), QStringLiteral("--create-dirs"), QStringLiteral("--no-progress-meter"),
                QStringLiteral("-f"), QStringLiteral("--cacert"), certificatePath, QStringLiteral("-u"), QStringLiteral("bench:bench"),
                QStringLiteral("-K"), list},
            {})) {
        return false;
    }
    lap.result = describeFolder(local + QLatin1Char('/'));
    return true;
}

bool clientResync(Lap &lap)
{
    const QString local = path(QStringLiteral("client/tree"));
    if (!syncrun(lap, QStringLiteral("tree"), local, path(QStringLiteral("client/tree.db")))) {
        return false;
    }
    lap.result = describeFolder(local + QLatin1Char('/'));
    return true;
}

bool rcloneResync(Lap &lap, bool first = false)
{
    const QString local = path(QStringLiteral("rclone/tree"));
    // The two sides have no hash in common (rclone says so on its error
    // output); sizes are what check compares then, and all it is asked for.
    QStringList arguments = {QStringLiteral("check"), local, QStringLiteral(":webdav:tree"), QStringLiteral("--size-only")};
    if (rcloneBisync) {
        arguments = QStringList{QStringLiteral("bisync"), local, QStringLiteral(":webdav:tree"), QStringLiteral("--workdir"),
            path(QStringLiteral("rclone/bisync"))};
        if (first) {
            arguments << QStringLiteral("--resync");
        }
    }
    if (!rclone(lap, arguments)) {
        return false;
    }
    lap.result = describeFolder(local + QLatin1Char('/'));
    return true;
}

bool startServer()
{
    serverUrl = BenchServer::startServerProgram(&server, QStringLiteral(TEST_SERVER_PROGRAM), path(QStringLiteral("server")), certificatePath);
    return serverUrl.isValid();
}

bool obscurePassword()
{
    QProcess process;
    process.start(QStringLiteral("rclone"), {QStringLiteral("obscure"), QStringLiteral("-")});
    process.write("bench\n");
    process.closeWriteChannel();
    if (!process.waitForFinished(60000) || process.exitCode() != 0) {
        return false;
    }
    obscuredPassword = process.readAllStandardOutput().trimmed();
    return !obscuredPassword.isEmpty();
}

// The first run of each tool over the same pair: the client records every
// file in its journal, rclone writes its listings. Neither transfers a file.
bool firstRuns()
{
    Lap client;
    Lap reference;
    if (!clientResync(client) || !rcloneResync(reference, true)) {
        return false;
    }
    std::printf("First run over the %lld-file pair: tessarine-syncrun %.2f s, %.1f MiB; %s %.2f s, %.1f MiB\n",
        static_cast<long long>(treeFiles), client.seconds, client.peakMiB, rcloneBisync ? "rclone bisync --resync" : "rclone check",
        reference.seconds, reference.peakMiB);
    std::fflush(stdout);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    BenchRun benchRun(&argc, argv);
    QCoreApplication app(argc, argv);
    downloadFiles = countFromEnvironment("TESSARINE_BENCH_SYNC_DOWNLOAD_FILES", 3000);
    downloadBytes = qEnvironmentVariableIsEmpty("TESSARINE_BENCH_SYNC_DOWNLOAD_SIZE") ? qint64(256) << 20
                                                                                      : sizeFromEnvironment("TESSARINE_BENCH_SYNC_DOWNLOAD_SIZE");
    treeFiles = countFromEnvironment("TESSARINE_BENCH_SYNC_TREE_FILES", 30000);
    if (downloadFiles <= 0 || downloadBytes <= 0 || treeFiles <= 0) {
        std::fprintf(stderr, "Invalid TESSARINE_BENCH_SYNC_DOWNLOAD_FILES, TESSARINE_BENCH_SYNC_DOWNLOAD_SIZE or TESSARINE_BENCH_SYNC_TREE_FILES\n");
        return 2;
    }
    rcloneVendor = qEnvironmentVariable("TESSARINE_BENCH_RCLONE_VENDOR", QStringLiteral("other"));
    rcloneBisync = rcloneVendor != QLatin1String("other");
    QTemporaryDir temporary;
    workDir = temporary.path();
    certificatePath = path(QStringLiteral("cert.pem"));
    for (const char *folder : {"client/tree", "rclone/tree", "rclone/bisync"}) {
        QDir().mkpath(path(QString::fromLatin1(folder)));
    }
    QFile config(path(QStringLiteral("rclone/rclone.conf")));
    if (!config.open(QIODevice::WriteOnly) || !obscurePassword()) {
        std::fprintf(stderr, "rclone is missing or failed (scripts/install-deps.sh installs it)\n");
        return 1;
    }
    config.close();
    if (!writeDownloadTree()
        || !writeSyncedTree({serverFiles(QStringLiteral("tree")), path(QStringLiteral("client/tree")), path(QStringLiteral("rclone/tree"))})) {
        std::fprintf(stderr, "Could not write the trees\n");
        return 1;
    }
    if (!startServer()) {
        std::fprintf(stderr, "The test server did not start\n");
        return 1;
    }

    comparisons.setPrintAsMeasured(true);
    comparisons
        .add("InitialDownload/vs/rclone",
            {"initial download into an empty folder, new journal", "tessarine-syncrun", "rclone copy", 0.5}, 3, clientDownload,
            rcloneDownload)
        .setBytes(downloadBytes);
    comparisons
        .add("InitialDownload/vs/parallelCurl",
            {"initial download into an empty folder, new journal", "tessarine-syncrun",
                "curl --parallel-max " + std::to_string(clientParallelRequests), 2.0},
            3, clientDownload, curlDownload)
        .setBytes(downloadBytes);
    bool firstRunsDone = false;
    comparisons
        .add(rcloneBisync ? "NoChangeResync/vs/rclone-bisync" : "NoChangeResync/vs/rclone-check",
            {"re-sync of an unchanged folder", "tessarine-syncrun", rcloneBisync ? "rclone bisync" : "rclone check", 0.5}, 3,
            [&firstRunsDone](Lap &lap) {
                if (!firstRunsDone) {
                    firstRunsDone = firstRuns();
                    if (!firstRunsDone) {
                        return false;
                    }
                }
                return clientResync(lap);
            },
            [](Lap &lap) { return rcloneResync(lap); })
        .setMemoryTarget(1.0);

    std::printf("The test server in its own process over loopback HTTPS; download: %lld files, %lld bytes; re-sync: %lld files\n\n",
        static_cast<long long>(downloadFiles), static_cast<long long>(downloadBytes), static_cast<long long>(treeFiles));
    std::fflush(stdout);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    comparisons.printAll();
    std::printf("Peak memory of the test server: %.1f MiB\n", BenchServer::peakResidentMiB(server.processId()));
    // Removing the trees can take long; the figures are out before that.
    std::fflush(stdout);

    server.terminate();
    if (!server.waitForFinished(10000)) {
        server.kill();
        server.waitForFinished(10000);
    }
    return 0;
}
