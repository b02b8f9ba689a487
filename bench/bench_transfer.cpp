// Large transfers through the test server in its own process, as the client's
// transfer benchmarks use it: a PUT and a GET of one large file over loopback
// HTTP, and the GET over HTTPS, each fetched or sent by curl. The reference is
// nginx's WebDAV module serving the same folder on the same machine in the same
// run (with nginx's own defaults). Besides the times it prints the server's
// peak resident memory (VmHWM), which must stay small however large the file.
//
// TESSARINE_BENCH_TRANSFER_SIZE sets the file size: bytes, or with a K, M or G
// suffix (powers of 1024). Default 1G. The data lives in a temporary folder
// for the run only.

#include "benchsize.h"
#include "nginxserver.h"
#include "pairedruns.h"
#include "randomfile.h"
#include "serverprogram.h"
#include "serverprocess.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QMap>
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

struct Figure
{
    double seconds = 0;
    qint64 bytes = 0;
    int runs = 0;
};
QMap<QString, Figure> figures;

bool writeLargeFile(const QString &path)
{
    return writeRandomFile(path, fileSize, 11);
}

// Runs curl once: the seconds it took, and the bytes it moved (-1 on failure).
double runCurl(const QStringList &arguments, const char *counter, qint64 *bytes)
{
    QProcess curl;
    QElapsedTimer timer;
    timer.start();
    curl.start(QStringLiteral("curl"), QStringList{QStringLiteral("-s"), QStringLiteral("-f"), QStringLiteral("-o"),
                                           QStringLiteral("/dev/null"), QStringLiteral("-w"), QString::fromLatin1(counter)}
            + arguments);
    curl.waitForFinished(-1);
    const double seconds = timer.nsecsElapsed() / 1e9;
    *bytes = curl.exitStatus() == QProcess::NormalExit && curl.exitCode() == 0 ? curl.readAllStandardOutput().toLongLong() : -1;
    return seconds;
}

void measure(benchmark::State &state, const QString &name, const QStringList &arguments, const char *counter)
{
    Figure &figure = figures[name];
    for (auto _ : state) {
        qint64 bytes = 0;
        const double seconds = runCurl(arguments, counter, &bytes);
        if (bytes != fileSize) {
            state.SkipWithError("curl failed or moved the wrong number of bytes");
            return;
        }
        state.SetIterationTime(seconds);
        figure.seconds += seconds;
        figure.bytes = bytes;
        ++figure.runs;
    }
    state.SetBytesProcessed(state.iterations() * fileSize);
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

void BM_PutEmulatorHttp(benchmark::State &state)
{
    measure(state, QStringLiteral("put emulator http"),
        QStringList{QStringLiteral("-T"), largeFile} + emulatorArguments(emulatorHttp, QStringLiteral("upload-emulator.bin")),
        "%{size_upload}");
}

void BM_PutNginxHttp(benchmark::State &state)
{
    measure(state, QStringLiteral("put nginx http"),
        {QStringLiteral("-T"), largeFile, nginxHttp.toString() + QStringLiteral("upload-nginx.bin")}, "%{size_upload}");
}

void BM_GetEmulatorHttp(benchmark::State &state)
{
    measure(state, QStringLiteral("get emulator http"), emulatorArguments(emulatorHttp, QStringLiteral("large.bin")),
        "%{size_download}");
}

void BM_GetEmulatorHttps(benchmark::State &state)
{
    measure(state, QStringLiteral("get emulator https"), emulatorArguments(emulatorHttps, QStringLiteral("large.bin")),
        "%{size_download}");
}

void BM_GetNginxHttp(benchmark::State &state)
{
    measure(state, QStringLiteral("get nginx http"), {nginxHttp.toString() + QStringLiteral("large.bin")}, "%{size_download}");
}

BENCHMARK(BM_PutEmulatorHttp)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PutNginxHttp)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetEmulatorHttp)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetNginxHttp)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetEmulatorHttps)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

double mibPerSecond(const QString &name)
{
    const Figure figure = figures.value(name);
    return figure.runs > 0 && figure.seconds > 0 ? figure.bytes * figure.runs / (1024.0 * 1024.0) / figure.seconds : 0;
}

void report(qint64 httpPid, qint64 httpsPid)
{
    const auto line = [](const char *what, double emulator, double reference, const char *referenceName, double goal) {
        const double ratio = reference > 0 ? emulator / reference : 0;
        std::printf("%-22s emulator %8.1f MiB/s   %-22s %8.1f MiB/s   ratio %.2f (goal >= %.2f: %s)\n", what, emulator,
            referenceName, reference, ratio, goal, ratio >= goal ? "met" : "NOT met");
    };
    std::printf("\nTest server in its own process over loopback, %lld-byte file, sent and fetched by curl:\n",
        static_cast<long long>(fileSize));
    std::printf("machine load (1, 5, 15 min) at the end: %s\n", PairedRuns::machineLoad().constData());
    line("PUT, http", mibPerSecond(QStringLiteral("put emulator http")), mibPerSecond(QStringLiteral("put nginx http")),
        "nginx WebDAV, http", 0.7);
    line("GET, http", mibPerSecond(QStringLiteral("get emulator http")), mibPerSecond(QStringLiteral("get nginx http")),
        "nginx WebDAV, http", 0.7);
    line("GET, https", mibPerSecond(QStringLiteral("get emulator https")), mibPerSecond(QStringLiteral("get emulator http")),
        "the emulator, http", 0.5);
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

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    report(http.process.processId(), https.process.processId());

    for (QProcess *process : {&http.process, &https.process, &nginx}) {
        process->terminate();
        if (!process->waitForFinished(10000)) {
            process->kill();
            process->waitForFinished(10000);
        }
    }
    return 0;
}
