// One large download from the test server over loopback HTTPS, as a sync run
// makes it: PropagateDownloadFile fetching into its temporary file, checking
// the transmission checksum the server sent, and moving the file into place
// with its journal record. The reference is curl
// fetching the same file from the same server into a file on the same disk, in
// the same run; the client is to reach at least 0.8 times curl's throughput
// (at most 1.25 times its time). The server runs as a process of its own, so
// neither side shares its event loop.
//
// TESSARINE_BENCH_DOWNLOAD_SIZE sets the file size: bytes, or with a K, M or G
// suffix (powers of 1024). Default 1G. TESSARINE_BENCH_PAIRS sets the number
// of pairs (default 3).
//
// The peak memory is that of the client's downloads alone: the set-up
// (writing the file, checksumming it, storing it on the server) runs in this
// process too, so the peak it reached is reset before each download. curl's
// peak is not compared: a child started by this process inherits this
// process's peak as its own in the kernel's accounting.

#include "benchrun.h"
#include "accountfixture.h"
#include "benchsize.h"
#include "childprocess.h"
#include "pairedruns.h"
#include "randomfile.h"
#include "serverprogram.h"

#include "common/checksumcalculator.h"
#include "common/checksums.h"
#include "common/syncjournaldb.h"
#include "core/syncoptions.h"
#include "propagator/fernholdpropagator.h"
#include "transfers/propagatedownload.h"
#include "transfers/standardtransferjobfactory.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QEventLoop>
#include <QtCore/QFile>
#include <QtCore/QLoggingCategory>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtNetwork/QNetworkProxy>
#include <QtNetwork/QSslCertificate>

#include <cstdio>

using namespace FHX;

namespace {

qint64 fileSize = 0;
QString workDir;
QString certificatePath;
QUrl serverUrl;
QByteArray checksumHeader;
AccountPtr account;
QString localRoot;
std::unique_ptr<SyncJournalDb> journal;
QSet<QString> bulkExclusions;
std::unique_ptr<FernholdPropagator> propagator;
PairedBenchmarks comparisons;
QProcess server;
// The highest peak of the client's downloads, and the most it rose above the
// memory resident when a download began; negative when not measured.
double downloadPeakMiB = -1;
double downloadGrowthMiB = -1;

const QString fileName = QStringLiteral("large.bin");

QString targetPath(const char *side)
{
    return workDir + QStringLiteral("/download-") + QLatin1String(side) + QStringLiteral(".bin");
}

QString fileUrl()
{
    return serverUrl.toString() + QStringLiteral("/remote.php/dav/files/bench/") + fileName;
}

int runProgram(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        return -1;
    }
    return 0;
}

// Makes VmHWM start again from the memory resident now, so that it tells the
// peak of what follows; false where the kernel does not offer it.
bool resetPeakResident()
{
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    return clearRefs.open(QIODevice::WriteOnly) && clearRefs.write("5") == 1;
}

bool clientDownload(Lap &lap)
{
    // As a sync run meets the file: new on the server, with the checksum
    // discovery listed.
    QFile::remove(localRoot + fileName);
    auto item = SyncFileItemPtr::create();
    item->_file = fileName;
    item->_type = ItemTypeFile;
    item->_direction = SyncFileItem::Down;
    item->_instruction = REZIR_INSTRUCTION_NEW;
    item->_size = fileSize;
    item->_modtime = 1700000000;
    item->_checksumHeader = checksumHeader;

    const bool peakReset = resetPeakResident();
    const double restingMiB = BenchServer::residentMiB();
    lap.start();
    auto *job = new PropagateDownloadFile(propagator.get(), item);
    QEventLoop loop;
    QObject::connect(job, &PropagatorJob::finished, &loop, &QEventLoop::quit);
    job->scheduleSelfOrChild();
    if (job->_state != PropagatorJob::Finished) {
        loop.exec();
    }
    delete job;
    lap.stop();
    lap.peakMiB = peakReset ? BenchServer::peakResidentMiB() : -1;
    if (peakReset) {
        downloadPeakMiB = qMax(downloadPeakMiB, lap.peakMiB);
        downloadGrowthMiB = qMax(downloadGrowthMiB, lap.peakMiB - restingMiB);
    }
    if (item->_status != SyncFileItem::Success) {
        std::fprintf(stderr, "download failed: %s\n", qPrintable(item->_errorString));
        return false;
    }
    lap.result = item->_checksumHeader;
    return QFileInfo(localRoot + fileName).size() == fileSize;
}

bool curlDownload(Lap &lap)
{
    QFile::remove(targetPath("curl"));
    lap.start();
    const BenchChild::Outcome curl = BenchChild::run({QStringLiteral("curl"), QStringLiteral("-s"), QStringLiteral("-f"),
                                                         QStringLiteral("--cacert"), certificatePath, QStringLiteral("-u"),
                                                         QStringLiteral("bench:bench"), QStringLiteral("-o"), targetPath("curl"), fileUrl()},
        {}, QStringLiteral("/dev/null"));
    lap.stop();
    if (curl.exitCode != 0) {
        return false;
    }
    lap.result = checksumHeader;
    return QFileInfo(targetPath("curl")).size() == fileSize;
}

bool startServer()
{
    const QString dataDir = workDir + QStringLiteral("/server");
    QDir().mkpath(dataDir);
    serverUrl = BenchServer::startServerProgram(&server, QStringLiteral(TEST_SERVER_PROGRAM), dataDir, certificatePath);
    return serverUrl.isValid();
}

// Stores the file on the server with the checksum a client uploads with it,
// which the server hands out with every download.
bool uploadFile()
{
    const QString source = workDir + QStringLiteral("/source.bin");
    if (!writeRandomFile(source, fileSize, 17)) {
        return false;
    }
    const QByteArray sha1 = ChecksumCalculator(source, QByteArrayLiteral("SHA1")).calculate();
    if (sha1.isEmpty()) {
        return false;
    }
    checksumHeader = makeChecksumHeader("SHA1", sha1);
    const int result = runProgram(QStringLiteral("curl"),
        {QStringLiteral("-s"), QStringLiteral("-f"), QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("--cacert"),
            certificatePath, QStringLiteral("-u"), QStringLiteral("bench:bench"), QStringLiteral("-H"),
            QStringLiteral("FH-Checksum: ") + QString::fromLatin1(checksumHeader), QStringLiteral("-T"), source, fileUrl()});
    QFile::remove(source);
    return result == 0;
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
    fileSize = sizeFromEnvironment("TESSARINE_BENCH_DOWNLOAD_SIZE");
    if (fileSize <= 0) {
        std::fprintf(stderr, "Invalid TESSARINE_BENCH_DOWNLOAD_SIZE\n");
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

    const auto certificates = QSslCertificate::fromPath(certificatePath);
    if (certificates.isEmpty()) {
        std::fprintf(stderr, "No server certificate\n");
        return 1;
    }
    account = AccountFixture::makeAccount({.url = serverUrl,
        .sslConfiguration = AccountFixture::trusting(certificates.first()),
        .credentials = new AccountFixture::TestCredentials(QStringLiteral("bench"), QStringLiteral("bench")),
        .credentialSettings = {{QStringLiteral("user"), QStringLiteral("bench")}},
        .davUser = QStringLiteral("bench")});
    localRoot = workDir + QStringLiteral("/sync/");
    QDir().mkpath(localRoot);
    journal = std::make_unique<SyncJournalDb>(workDir + QStringLiteral("/journal.db"));
    propagator = std::make_unique<FernholdPropagator>(account, localRoot, QStringLiteral("/"), journal.get(), bulkExclusions);
    propagator->setTransferJobFactory(std::make_shared<StandardTransferJobFactory>());
    propagator->setSyncOptions(SyncOptions());

    comparisons
        .add("DownloadOverHttps/vs/curl",
            {"download over loopback HTTPS into place, with the server's SHA1 checked", "PropagateDownloadFile",
                "curl -o file", 1.25},
            3, clientDownload, curlDownload)
        .setBytes(fileSize);

    const double setupPeak = BenchServer::peakResidentMiB();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\nOne %lld-byte file from the test server in its own process", static_cast<long long>(fileSize));
    comparisons.printAll();
    // The body passes through in pieces; no download holds the file.
    const double peak = downloadPeakMiB;
    std::printf("Peak resident memory of the client's downloads: %.1f MiB for a %.1f MiB file (goal < 100 MiB: %s)\n", peak,
        fileSize / (1024.0 * 1024.0), peak >= 0 && peak < 100 ? "met" : "NOT met");
    std::printf("  most it rose above the memory resident when the download began: %.1f MiB\n", downloadGrowthMiB);
    std::printf("Peak resident memory of this process during the set-up, for comparison: %.1f MiB\n", setupPeak);

    propagator.reset();
    journal.reset();
    account.reset();
    server.terminate();
    if (!server.waitForFinished(10000)) {
        server.kill();
        server.waitForFinished(10000);
    }
    return 0;
}
