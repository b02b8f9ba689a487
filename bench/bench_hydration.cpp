// Reading a dehydrated placeholder through the on-demand files mount: `cat`
// in a process of its own opens a placeholder of a large file, which the
// folder's Cloud Files backend hydrates from the test server over loopback
// HTTPS, and then reads it whole. The reference is curl fetching the same
// file from the same server into a file on the same disk, in the same run;
// the read is to reach at least half of curl's throughput (at most twice its
// time). The server runs as a process of its own, so neither side shares its
// event loop.
//
// TESSARINE_BENCH_HYDRATION_SIZE sets the file size: bytes, or with a K, M or
// G suffix (powers of 1024). Default 1G. TESSARINE_BENCH_PAIRS sets the number
// of pairs (default 3).

#include "benchrun.h"
#include "accountfixture.h"
#include "benchsize.h"
#include "pairedruns.h"
#include "randomfile.h"
#include "serverprogram.h"

#include "common/syncjournaldb.h"
#include "common/syncjournalfilerecord.h"
#include "common/vfspluginloader.h"
#include "core/syncfileitem.h"
#include "platform/placeholder.h"
#include "platform/registry.h"
#include "vfs/cfapi/vfs_cfapi.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QEventLoop>
#include <QtCore/QFile>
#include <QtCore/QLoggingCategory>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QNetworkProxy>
#include <QtNetwork/QSslCertificate>

#include <cstdio>

using namespace FHX;

namespace {

qint64 fileSize = 0;
QString workDir;
QString certificatePath;
QUrl serverUrl;
AccountPtr account;
QString localRoot;
std::unique_ptr<SyncJournalDb> journal;
std::unique_ptr<VfsCfApi> vfs;
PairedBenchmarks comparisons;
QProcess server;

const QString fileName = QStringLiteral("large.bin");

QString fileUrl()
{
    return serverUrl.toString() + QStringLiteral("/remote.php/dav/files/bench/") + fileName;
}

// Runs a program to its end while this thread's event loop goes on, as the
// folder's backend needs it to; its standard output goes to `output`.
bool runProgram(const QString &program, const QStringList &arguments, const QString &output = QString())
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    if (!output.isEmpty()) {
        process.setStandardOutputFile(output);
    }
    QEventLoop loop;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&process, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    process.start(program, arguments);
    if (process.state() != QProcess::NotRunning) {
        loop.exec();
    }
    return process.state() == QProcess::NotRunning && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// The file as a sync run leaves it in a folder with on-demand files: a
// dehydrated placeholder the journal knows as a virtual file.
bool makePlaceholder()
{
    QFile::remove(localRoot + fileName);
    SyncJournalFileRecord record;
    record._path = fileName.toUtf8();
    record._type = ItemTypeVirtualFile;
    record._modtime = 1700000000;
    record._fileSize = fileSize;
    record._fileId = QByteArrayLiteral("large-id");
    record._etag = QByteArrayLiteral("large-etag");
    if (!journal->setFileRecord(record)) {
        return false;
    }
    const auto item = SyncFileItem::fromSyncJournalFileRecord(record);
    if (!vfs->createPlaceholder(*item)) {
        return false;
    }
    const auto state = Platform::readPlaceholderState(localRoot + fileName);
    return state && state->dehydrated;
}

bool catPlaceholder(Lap &lap)
{
    if (!makePlaceholder()) {
        std::fprintf(stderr, "could not make the placeholder\n");
        return false;
    }
    lap.start();
    if (!runProgram(QStringLiteral("cat"), {localRoot + fileName}, QStringLiteral("/dev/null"))) {
        std::fprintf(stderr, "cat failed\n");
        return false;
    }
    lap.stop();
    const auto state = Platform::readPlaceholderState(localRoot + fileName);
    lap.result = QByteArray::number(QFileInfo(localRoot + fileName).size());
    return state && !state->dehydrated && QFileInfo(localRoot + fileName).size() == fileSize;
}

bool curlDownload(Lap &lap)
{
    const QString target = workDir + QStringLiteral("/download-curl.bin");
    QFile::remove(target);
    if (!runProgram(QStringLiteral("curl"),
            {QStringLiteral("-s"), QStringLiteral("-f"), QStringLiteral("--cacert"), certificatePath, QStringLiteral("-u"),
                QStringLiteral("bench:bench"), QStringLiteral("-o"), target, fileUrl()})) {
        return false;
    }
    lap.result = QByteArray::number(QFileInfo(target).size());
    return QFileInfo(target).size() == fileSize;
}

bool startServer()
{
    const QString dataDir = workDir + QStringLiteral("/server");
    QDir().mkpath(dataDir);
    serverUrl = BenchServer::startServerProgram(&server, QStringLiteral(TEST_SERVER_PROGRAM), dataDir, certificatePath);
    return serverUrl.isValid();
}

bool uploadFile()
{
    const QString source = workDir + QStringLiteral("/source.bin");
    if (!writeRandomFile(source, fileSize, 17)) {
        return false;
    }
    const bool uploaded = runProgram(QStringLiteral("curl"),
        {QStringLiteral("-s"), QStringLiteral("-f"), QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("--cacert"),
            certificatePath, QStringLiteral("-u"), QStringLiteral("bench:bench"), QStringLiteral("-T"), source, fileUrl()});
    QFile::remove(source);
    return uploaded;
}

bool startFolder()
{
    const auto certificates = QSslCertificate::fromPath(certificatePath);
    if (certificates.isEmpty()) {
        return false;
    }
    account = AccountFixture::makeAccount({.url = serverUrl,
        .sslConfiguration = AccountFixture::trusting(certificates.first()),
        .credentials = new AccountFixture::TestCredentials(QStringLiteral("bench"), QStringLiteral("bench")),
        .credentialSettings = {{QStringLiteral("user"), QStringLiteral("bench")}},
        .davUser = QStringLiteral("bench")});
    localRoot = workDir + QStringLiteral("/sync/");
    QDir().mkpath(localRoot);
    journal = std::make_unique<SyncJournalDb>(workDir + QStringLiteral("/journal.db"));
    if (!journal->open()) {
        return false;
    }
    Platform::setRegistryFolder(workDir + QStringLiteral("/registry"));
    vfs.reset(qobject_cast<VfsCfApi *>(createVfsFromPlugin(Vfs::WindowsCfApi).release()));
    if (!vfs) {
        return false;
    }
    VfsSetupParams params;
    params.localPath = localRoot;
    params.displayName = QStringLiteral("Bench");
    params.alias = QStringLiteral("1");
    params.navigationPaneClsid = QStringLiteral("{0B8E4A55-1C6D-4E21-9A4F-3D2B7C6E5F10}");
    params.remotePath = QStringLiteral("/");
    params.account = account;
    params.journal = journal.get();
    params.providerName = QStringLiteral("Tessarine");
    params.providerVersion = QStringLiteral("1.0");
    vfs->start(params);
    return vfs->isConnected();
}

} // namespace

int main(int argc, char **argv)
{
    BenchRun benchRun(&argc, argv);
    QCoreApplication app(argc, argv);
    // Only what goes wrong is of interest here.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\nstratovel.*.info=false"));
    QStandardPaths::setTestModeEnabled(true);
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    fileSize = sizeFromEnvironment("TESSARINE_BENCH_HYDRATION_SIZE");
    if (fileSize <= 0) {
        std::fprintf(stderr, "Invalid TESSARINE_BENCH_HYDRATION_SIZE\n");
        return 2;
    }
    QTemporaryDir temporary;
    workDir = temporary.path();
    certificatePath = workDir + QStringLiteral("/cert.pem");
    if (!startServer()) {
        std::fprintf(stderr, "The test server did not start\n");
        return 1;
    }
    if (!uploadFile()) {
        std::fprintf(stderr, "Could not store the test file on the server\n");
        return 1;
    }
    if (!startFolder()) {
        std::fprintf(stderr, "The on-demand files folder did not start (FUSE and user extended attributes are needed)\n");
        return 1;
    }

    comparisons
        .add("HydrateOnOpen/vs/curl",
            {"cat of a dehydrated placeholder, hydrated over loopback HTTPS", "cat via the mount", "curl -o file", 2.0},
            3, catPlaceholder, curlDownload)
        .setBytes(fileSize);

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\nOne %lld-byte file from the test server in its own process", static_cast<long long>(fileSize));
    comparisons.printAll();

    vfs->stop();
    vfs->unregisterFolder();
    vfs.reset();
    journal.reset();
    account.reset();
    server.terminate();
    if (!server.waitForFinished(10000)) {
        server.kill();
        server.waitForFinished(10000);
    }
    return 0;
}
