// Many small transfers one after another, as a sync run of many small files
// makes them: 100 uploads (PUTFileJob with the upload device a propagation run
// gives it) and 100 downloads (GETFileJob into a file) of 1 KiB files, over
// plain HTTP to the test server in its own process. The reference is curl
// making the same 100 requests in one run, on one connection. The figures are
// per request: a request whose body, or whose answer's body, waits until the
// other side has acknowledged the head shows as a stall of tens of
// milliseconds each. 100 uploads of 64 KiB files show the floor of Qt's HTTP
// stack, which holds these sockets: it sends a body of more than 16 KiB in
// pieces, without TCP_NODELAY.
//
// TESSARINE_BENCH_PAIRS sets the number of pairs (default 5).

#include "accountfixture.h"
#include "benchrun.h"
#include "pairedruns.h"
#include "serverprogram.h"

#include "account/account.h"
#include "transfers/getfilejob.h"
#include "transfers/putfilejob.h"
#include "transfers/uploaddevice.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QEventLoop>
#include <QtCore/QFile>
#include <QtCore/QLoggingCategory>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QNetworkProxy>
#include <QtNetwork/QNetworkReply>

#include <cstdio>
#include <functional>

using namespace FHX;

namespace {

constexpr int fileCount = 100;
constexpr qint64 fileSize = 1024;
constexpr qint64 largerFileSize = 64 * 1024;

QString workDir;
QUrl serverUrl;
AccountPtr account;
PairedBenchmarks comparisons;

QString sourcePath(qint64 size, int index)
{
    return workDir + QStringLiteral("/source-%1/%2.txt").arg(size).arg(index);
}

QString targetPath(const char *side, int index)
{
    return workDir + QStringLiteral("/%1/%2.txt").arg(QLatin1String(side)).arg(index);
}

// Below the user's WebDAV folder, as a propagation run names it.
QString remotePath(const char *side, int index)
{
    return QStringLiteral("/%1-%2.txt").arg(QLatin1String(side)).arg(index);
}

QByteArray fileUrl(const char *side, int index)
{
    return serverUrl.toEncoded() + "/remote.php/dav/files/bench" + remotePath(side, index).toUtf8();
}

bool writeSources(qint64 size)
{
    QDir().mkpath(QFileInfo(sourcePath(size, 0)).path());
    for (int i = 0; i < fileCount; ++i) {
        QFile file(sourcePath(size, i));
        const QByteArray content = QByteArray::number(i).rightJustified(8, '0').repeated(size / 8);
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != size) {
            return false;
        }
    }
    return true;
}

// Runs a job that emits finishedSignal to its end; the HTTP status its reply had.
template<typename Job>
int runJob(Job *job)
{
    int status = 0;
    QEventLoop loop;
    QObject::connect(job, &Job::finishedSignal, &loop, [&status, job, &loop] {
        if (job->reply() && job->reply()->error() == QNetworkReply::NoError) {
            status = job->reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        }
        loop.quit();
    });
    job->start();
    loop.exec();
    return status;
}

bool clientUploads(Lap &lap, qint64 size)
{
    lap.repetitions = fileCount;
    for (int i = 0; i < fileCount; ++i) {
        auto *device = new UploadDevice(sourcePath(size, i), 0, size, nullptr);
        if (!device->open(QIODevice::ReadOnly)) {
            delete device;
            return false;
        }
        auto *job = new PUTFileJob(account, remotePath("client", i), device, {{"X-FH-Mtime", "1700000000"}}, 0);
        const int status = runJob(job);
        if (status != 201 && status != 204) {
            std::fprintf(stderr, "upload %d answered %d\n", i, status);
            return false;
        }
    }
    lap.result = QByteArray::number(fileCount) + " files";
    return true;
}

bool clientDownloads(Lap &lap)
{
    lap.repetitions = fileCount;
    QDir().mkpath(workDir + QStringLiteral("/client"));
    for (int i = 0; i < fileCount; ++i) {
        QFile file(targetPath("client", i));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            return false;
        }
        auto *job = new GETFileJob(account, remotePath("stored", i), &file, {}, {}, 0);
        const int status = runJob(job);
        file.close();
        if (status != 200 || file.size() != fileSize) {
            std::fprintf(stderr, "download %d answered %d with %lld bytes\n", i, status, static_cast<long long>(file.size()));
            return false;
        }
    }
    lap.result = QByteArray::number(fileCount) + " files";
    return true;
}

// curl makes all requests in one run from a configuration file, so that it
// uses one connection for them, as the client does.
bool runCurl(Lap &lap, const QByteArray &requests)
{
    lap.repetitions = fileCount;
    const QString config = workDir + QStringLiteral("/curl.conf");
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly) || file.write(requests) != requests.size()) {
        return false;
    }
    file.close();
    lap.start();
    const int exitCode = BenchServer::runCurl({QStringLiteral("-s"), QStringLiteral("-f"), QStringLiteral("-u"), QStringLiteral("bench:bench"),
        QStringLiteral("-K"), config});
    lap.stop();
    lap.result = QByteArray::number(fileCount) + " files";
    return exitCode == 0;
}

QByteArray uploadRequests(const char *side, qint64 size)
{
    QByteArray requests;
    for (int i = 0; i < fileCount; ++i) {
        requests += "url = \"" + fileUrl(side, i) + "\"\nupload-file = \"" + sourcePath(size, i).toUtf8() + "\"\noutput = \"/dev/null\"\n";
    }
    return requests;
}

bool curlUploads(Lap &lap, qint64 size)
{
    return runCurl(lap, uploadRequests("curl", size));
}

bool curlDownloads(Lap &lap)
{
    QDir().mkpath(workDir + QStringLiteral("/curl"));
    QByteArray requests;
    for (int i = 0; i < fileCount; ++i) {
        requests += "url = \"" + fileUrl("stored", i) + "\"\noutput = \"" + targetPath("curl", i).toUtf8() + "\"\n";
    }
    if (!runCurl(lap, requests)) {
        return false;
    }
    for (int i = 0; i < fileCount; ++i) {
        if (QFileInfo(targetPath("curl", i)).size() != fileSize) {
            return false;
        }
    }
    return true;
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
    QTemporaryDir temporary;
    workDir = temporary.path();
    if (!writeSources(fileSize) || !writeSources(largerFileSize)) {
        std::fprintf(stderr, "Could not write the files\n");
        return 1;
    }
    QProcess server;
    serverUrl = BenchServer::startHttpServerProgram(server, QStringLiteral(TEST_SERVER_PROGRAM), workDir + QStringLiteral("/server"));
    if (!serverUrl.isValid()) {
        std::fprintf(stderr, "The test server did not start\n");
        return 1;
    }
    account = AccountFixture::makeAccount({.url = serverUrl,
        .credentials = new AccountFixture::TestCredentials(QStringLiteral("bench"), QStringLiteral("bench")),
        .credentialSettings = {{QStringLiteral("user"), QStringLiteral("bench")}},
        .davUser = QStringLiteral("bench")});

    // The files the downloads fetch.
    Lap seeding;
    if (!runCurl(seeding, uploadRequests("stored", fileSize))) {
        std::fprintf(stderr, "Could not store the files on the server\n");
        return 1;
    }

    using namespace std::placeholders;
    comparisons.add("SmallUploadsOverHttp/vs/curl",
        {"one 1 KiB upload over plain HTTP, one after another (per request)", "PUTFileJob", "curl, one run", 2.0}, 5,
        std::bind(clientUploads, _1, fileSize), std::bind(curlUploads, _1, fileSize));
    comparisons.add("SmallDownloadsOverHttp/vs/curl",
        {"one 1 KiB download over plain HTTP, one after another (per request)", "GETFileJob", "curl, one run", 2.0}, 5,
        clientDownloads, curlDownloads);
    comparisons.add("LargerUploadsOverHttp/vs/curl",
        {"one 64 KiB upload over plain HTTP, one after another (per request)", "PUTFileJob", "curl, one run"}, 5,
        std::bind(clientUploads, _1, largerFileSize), std::bind(curlUploads, _1, largerFileSize));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\n%d files of %lld bytes (and of %lld), the test server in its own process over loopback HTTP", fileCount,
        static_cast<long long>(fileSize), static_cast<long long>(largerFileSize));
    comparisons.printAll();

    account.reset();
    BenchServer::stop(server);
    return 0;
}
