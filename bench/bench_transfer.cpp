// Large transfers through the test server in its own process, as the client's
// transfer benchmarks use it: a PUT and a GET of one large file over loopback
// HTTP, and the GET over HTTPS, each fetched or sent by curl. The reference is
// nginx's WebDAV module serving the same folder on the same machine in the same
// run (with nginx's own defaults), in pairs that alternate the two; the GET
// over HTTPS is paired with the emulator's own GET over HTTP. Besides the times it prints the server's
// peak resident memory (VmHWM), which must stay small however large the file.
//
// TESSARINE_BENCH_TRANSFER_SIZE sets the file size: bytes, or with a K, M or G
// suffix (powers of 1024). Default 1G. The data lives in a temporary folder
// for the run only.

#include "benchrun.h"
#include "benchsize.h"
#include "nginxserver.h"
#include "pairedruns.h"
#include "randomfile.h"
#include "serverprogram.h"
#include "serverprocess.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QRandomGenerator>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <QtCore/QUrl>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <pwd.h>
#include <unistd.h>

namespace {

qint64 fileSize = 0;
QString dataDir;
QString filesDir;
QString largeFile;
QString certificatePath;
QUrl emulatorHttp;
QUrl emulatorHttps;
QUrl nginxHttp;

struct Server
{
    QProcess process;
    QUrl url;
};

PairedBenchmarks comparisons;

bool writeLargeFile(const QString &path)
{
    return writeRandomFile(path, fileSize, 11);
}

// Runs curl once as a side of a comparison; false when it failed or moved
// another number of bytes than the file holds.
bool runCurl(Lap &lap, const QStringList &arguments, const char *counter)
{
    QProcess curl;
    curl.start(QStringLiteral("curl"), QStringList{QStringLiteral("-s"), QStringLiteral("-f"), QStringLiteral("-o"),
                                           QStringLiteral("/dev/null"), QStringLiteral("-w"), QString::fromLatin1(counter)}
            + arguments);
    curl.waitForFinished(-1);
    lap.stop();
    const qint64 bytes =
        curl.exitStatus() == QProcess::NormalExit && curl.exitCode() == 0 ? curl.readAllStandardOutput().toLongLong() : -1;
    lap.result = QByteArray::number(bytes) + " bytes";
    return bytes == fileSize;
}

QStringList emulatorArguments(const QUrl &base, const QString &name)
{
    QStringList arguments = {QStringLiteral("-u"), QStringLiteral("bench:bench"),
        base.toString() + QStringLiteral("/remote.php/dav/files/bench/") + name};
    if (base.scheme() == QLatin1String("https")) {
        arguments.prepend(certificatePath);
        arguments.prepend(QStringLiteral("--cacert"));
    }
    return arguments;
}

bool putEmulatorHttp(Lap &lap)
{
    return runCurl(lap, QStringList{QStringLiteral("-T"), largeFile} + emulatorArguments(emulatorHttp, QStringLiteral("upload-emulator.bin")),
        "%{size_upload}");
}

bool putNginxHttp(Lap &lap)
{
    return runCurl(lap, {QStringLiteral("-T"), largeFile, nginxHttp.toString() + QStringLiteral("upload-nginx.bin")}, "%{size_upload}");
}

bool getEmulatorHttp(Lap &lap)
{
    return runCurl(lap, emulatorArguments(emulatorHttp, QStringLiteral("large.bin")), "%{size_download}");
}

bool getEmulatorHttps(Lap &lap)
{
    return runCurl(lap, emulatorArguments(emulatorHttps, QStringLiteral("large.bin")), "%{size_download}");
}

bool getNginxHttp(Lap &lap)
{
    return runCurl(lap, {nginxHttp.toString() + QStringLiteral("large.bin")}, "%{size_download}");
}

void reportMemory(qint64 httpPid, qint64 httpsPid)
{
    const double httpPeak = BenchServer::peakResidentMiB(httpPid);
    const double httpsPeak = BenchServer::peakResidentMiB(httpsPid);
    std::printf("Peak resident memory (VmHWM): http server %.1f MiB, https server %.1f MiB (goal < 100 MiB: %s)\n",
        httpPeak, httpsPeak, httpPeak >= 0 && httpPeak < 100 && httpsPeak >= 0 && httpsPeak < 100 ? "met" : "NOT met");
}

bool startEmulator(Server *server, bool https)
{
    QStringList arguments = {QStringLiteral("--data"), dataDir, QStringLiteral("--user"), QStringLiteral("bench:bench")};
    if (https) {
        arguments << QStringLiteral("--certificate-out") << certificatePath;
    } else {
        arguments << QStringLiteral("--http");
    }
    server->url = Fixtures::startServerProcess(server->process, QStringLiteral(TEST_SERVER_PROGRAM), arguments);
    return !server->url.isEmpty();
}

// nginx's WebDAV module over plain HTTP, serving the files folder.
bool startNginx(QProcess *nginx)
{
    const quint16 port = BenchNginx::start(nginx, dataDir + QStringLiteral("/nginx"), "",
        "    root " + filesDir.toUtf8() + ";\n    client_max_body_size 0;\n"
            + "    dav_methods PUT DELETE MKCOL COPY MOVE;\n    create_full_put_path on;\n");
    if (port == 0) {
        return false;
    }
    nginxHttp = QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port));
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    BenchRun benchRun(&argc, argv);
    QCoreApplication app(argc, argv);
    fileSize = sizeFromEnvironment("TESSARINE_BENCH_TRANSFER_SIZE");
    if (fileSize <= 0) {
        std::fprintf(stderr, "Invalid TESSARINE_BENCH_TRANSFER_SIZE\n");
        return 2;
    }
    QTemporaryDir temporary;
    dataDir = temporary.path();
    filesDir = dataDir + QStringLiteral("/bench/files");
    certificatePath = dataDir + QStringLiteral("/cert.pem");
    QDir().mkpath(filesDir);
    // The file to upload lives outside the served folder; the one to download inside.
    largeFile = dataDir + QStringLiteral("/upload-source.bin");
    if (!writeLargeFile(largeFile) || !QFile::copy(largeFile, filesDir + QStringLiteral("/large.bin"))) {
        std::fprintf(stderr, "Could not write the test file\n");
        return 1;
    }

    Server http;
    Server https;
    if (!startEmulator(&http, false) || !startEmulator(&https, true)) {
        std::fprintf(stderr, "The test server did not start\n");
        return 1;
    }
    emulatorHttp = http.url;
    emulatorHttps = https.url;
    QProcess nginx;
    if (!startNginx(&nginx)) {
        std::fprintf(stderr, "nginx did not start (see %s/nginx/error.log)\n", qPrintable(dataDir));
        return 1;
    }

    // The goals are throughputs of at least 0.7 times nginx's and, over
    // HTTPS, half the emulator's own over HTTP: times of at most 1/0.7 and 2
    // times the reference's.
    comparisons.add("PutHttp/vs/nginx", {"PUT over http, sent by curl", "emulator", "nginx WebDAV", 1 / 0.7}, 3, putEmulatorHttp, putNginxHttp)
        .setBytes(fileSize);
    comparisons.add("GetHttp/vs/nginx", {"GET over http, fetched by curl", "emulator", "nginx WebDAV", 1 / 0.7}, 3, getEmulatorHttp, getNginxHttp)
        .setBytes(fileSize);
    comparisons.add("GetHttps/vs/GetHttp", {"GET over https against http, fetched by curl", "emulator, https", "emulator, http", 2.0}, 3,
        getEmulatorHttps, getEmulatorHttp)
        .setBytes(fileSize);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\nTest server in its own process over loopback, %lld-byte file", static_cast<long long>(fileSize));
    comparisons.printAll();
    reportMemory(http.process.processId(), https.process.processId());

    for (QProcess *process : {&http.process, &https.process, &nginx}) {
        BenchServer::stop(*process);
    }
    return 0;
}
