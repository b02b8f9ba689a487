// The server emulator must never be the bottleneck of the client's benchmarks.
// Over loopback it serves a Depth 1 PROPFIND of a folder with 10,000 entries
// and a GET of a large file to curl; the reference is curl fetching the same
// bytes (the same file, and the PROPFIND answer saved as a file) from a plain
// "python3 -m http.server" on the same machine.
//
// TESSARINE_BENCH_SERVER_SIZE sets the file size: bytes, or with a K, M or G
// suffix (powers of 1024). Default 1G. The data lives in a temporary folder
// for the run only.

#include "benchsize.h"
#include "common/protocolconstants.h"
#include "serveremulator.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QFile>
#include <QtCore/QMap>
#include <QtCore/QProcess>
#include <QtCore/QRandomGenerator>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <future>

using namespace FHX::Emulator;

namespace {

constexpr int folderEntries = 10000;
const QByteArray listingBody = "<?xml version=\"1.0\" ?>\n"
                               "<d:propfind xmlns:d=\"DAV:\" xmlns:fh=\"" + QByteArray(FHX::fhNamespace) + "\">\n"
                               "  <d:prop>\n"
                               "    <d:resourcetype />\n    <d:getlastmodified />\n    <d:getcontentlength />\n"
                               "    <d:getetag />\n    <d:quota-available-bytes />\n    <d:quota-used-bytes />\n"
                               "    <fh:size />\n    <fh:id />\n    <fh:fileid />\n    <fh:downloadURL />\n    <fh:dDC />\n"
                               "    <fh:permissions />\n    <fh:checksums />\n"
                               "    <is-encrypted xmlns=\"" + QByteArray(FHX::svNamespace) + "\" />\n"
                               "    <share-attributes xmlns=\"" + QByteArray(FHX::svNamespace) + "\" />\n"
                               "    <fh:share-types />\n"
                               "    <is-mount-root xmlns=\"" + QByteArray(FHX::svNamespace) + "\" />\n"
                               "  </d:prop>\n"
                               "</d:propfind>\n";

qint64 fileSize = 0;
QString dataDir;
QString certificatePath;
QUrl httpsUrl;
QUrl httpUrl;
QUrl pythonUrl;

struct Figure
{
    double seconds = 0;
    qint64 bytes = 0;
    int runs = 0;
};
QMap<QString, Figure> figures;

bool writeLargeFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    QByteArray block(8 * 1024 * 1024, Qt::Uninitialized);
    QRandomGenerator generator(7);
    generator.fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
    for (qint64 written = 0; written < fileSize;) {
        const qint64 piece = qMin<qint64>(block.size(), fileSize - written);
        if (file.write(block.constData(), piece) != piece) {
            return false;
        }
        written += piece;
    }
    return true;
}

// Runs curl once; the seconds it took and the bytes it received (-1 on failure).
double runCurl(const QStringList &arguments, qint64 *bytes)
{
    QProcess curl;
    QElapsedTimer timer;
    timer.start();
    curl.start(QStringLiteral("curl"), QStringList{QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                                           QStringLiteral("-w"), QStringLiteral("%{size_download}")} + arguments);
    curl.waitForFinished(-1);
    const double seconds = timer.nsecsElapsed() / 1e9;
    const QByteArray output = curl.readAllStandardOutput();
    *bytes = curl.exitCode() == 0 ? output.toLongLong() : -1;
    return seconds;
}

void measure(benchmark::State &state, const QString &name, const QStringList &arguments)
{
    Figure &figure = figures[name];
    for (auto _ : state) {
        qint64 bytes = 0;
        const double seconds = runCurl(arguments, &bytes);
        if (bytes < 0) {
            state.SkipWithError("curl failed");
            return;
        }
        state.SetIterationTime(seconds);
        figure.seconds += seconds;
        figure.bytes = bytes;
        ++figure.runs;
    }
    state.SetBytesProcessed(state.iterations() * figure.bytes);
}

QStringList emulatorArguments(const QUrl &base, const QString &path)
{
    QStringList arguments = {QStringLiteral("-u"), QStringLiteral("bench:bench"),
        ServerEmulator::davUrl(base, QStringLiteral("bench")).toString() + path};
    if (base.scheme() == QLatin1String("https")) {
        arguments.prepend(certificatePath);
        arguments.prepend(QStringLiteral("--cacert"));
    }
    return arguments;
}

QStringList listingArguments(const QUrl &base)
{
    return QStringList{QStringLiteral("-X"), QStringLiteral("PROPFIND"), QStringLiteral("-H"), QStringLiteral("Depth: 1"),
               QStringLiteral("--data-binary"), QString::fromLatin1(listingBody)}
        + emulatorArguments(base, QStringLiteral("Folder/"));
}

void BM_ListingEmulatorHttps(benchmark::State &state)
{
    measure(state, QStringLiteral("listing emulator https"), listingArguments(httpsUrl));
}

void BM_ListingEmulatorHttp(benchmark::State &state)
{
    measure(state, QStringLiteral("listing emulator http"), listingArguments(httpUrl));
}

void BM_ListingPythonHttp(benchmark::State &state)
{
    measure(state, QStringLiteral("listing python http"), {pythonUrl.toString() + QStringLiteral("listing.xml")});
}

void BM_GetEmulatorHttps(benchmark::State &state)
{
    measure(state, QStringLiteral("get emulator https"), emulatorArguments(httpsUrl, QStringLiteral("large.bin")));
}

void BM_GetEmulatorHttp(benchmark::State &state)
{
    measure(state, QStringLiteral("get emulator http"), emulatorArguments(httpUrl, QStringLiteral("large.bin")));
}

void BM_GetPythonHttp(benchmark::State &state)
{
    measure(state, QStringLiteral("get python http"), {pythonUrl.toString() + QStringLiteral("bench/files/large.bin")});
}

BENCHMARK(BM_ListingEmulatorHttps)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListingEmulatorHttp)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListingPythonHttp)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetEmulatorHttps)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetEmulatorHttp)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetPythonHttp)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

double average(const QString &name)
{
    const Figure figure = figures.value(name);
    return figure.runs > 0 ? figure.seconds / figure.runs : 0;
}

void report()
{
    const auto line = [](const char *what, const QString &name, const QString &reference) {
        const double seconds = average(name);
        const double referenceSeconds = average(reference);
        const double megabytes = figures.value(name).bytes / (1024.0 * 1024.0);
        std::printf("%-36s %9.1f ms %9.1f MiB/s   reference (python http.server, same bytes) %9.1f ms   time ratio %.2f\n",
            what, seconds * 1000, seconds > 0 ? megabytes / seconds : 0, referenceSeconds * 1000,
            referenceSeconds > 0 ? seconds / referenceSeconds : 0);
    };
    std::printf("\nServer emulator over loopback, fetched by curl (%d-entry listing, %lld-byte file):\n", folderEntries,
        static_cast<long long>(fileSize));
    line("PROPFIND Depth 1, https", QStringLiteral("listing emulator https"), QStringLiteral("listing python http"));
    line("PROPFIND Depth 1, http", QStringLiteral("listing emulator http"), QStringLiteral("listing python http"));
    line("GET file, https", QStringLiteral("get emulator https"), QStringLiteral("get python http"));
    line("GET file, http", QStringLiteral("get emulator http"), QStringLiteral("get python http"));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    fileSize = sizeFromEnvironment("TESSARINE_BENCH_SERVER_SIZE");
    if (fileSize <= 0) {
        std::fprintf(stderr, "Invalid TESSARINE_BENCH_SERVER_SIZE\n");
        return 2;
    }
    QTemporaryDir temporary;
    dataDir = temporary.path();
    const QString files = dataDir + QStringLiteral("/bench/files");
    QDir().mkpath(files + QStringLiteral("/Folder"));
    for (int i = 0; i < folderEntries; ++i) {
        QFile entry(files + QStringLiteral("/Folder/entry %1.txt").arg(i, 5, 10, QLatin1Char('0')));
        if (!entry.open(QIODevice::WriteOnly) || entry.write(QByteArray::number(i)) < 0) {
            return 1;
        }
    }
    if (!writeLargeFile(files + QStringLiteral("/large.bin"))) {
        std::fprintf(stderr, "Could not write the test file\n");
        return 1;
    }

    // The emulator answers from its own thread while this one waits for curl.
    std::promise<bool> started;
    QEventLoop *serverLoop = nullptr;
    QThread *serverThread = QThread::create([&] {
        ServerEmulator server(dataDir);
        server.addUser(QStringLiteral("bench"), "bench");
        httpsUrl = server.listen(LoopbackServer::Scheme::Https);
        httpUrl = server.listen(LoopbackServer::Scheme::Http);
        QFile certificate(dataDir + QStringLiteral("/cert.pem"));
        const bool ok = !httpsUrl.isEmpty() && !httpUrl.isEmpty() && certificate.open(QIODevice::WriteOnly)
            && certificate.write(server.certificate().toPem()) > 0;
        certificate.close();
        certificatePath = certificate.fileName();
        QEventLoop loop;
        serverLoop = &loop;
        started.set_value(ok);
        loop.exec();
    });
    serverThread->start();
    if (!started.get_future().get()) {
        std::fprintf(stderr, "The emulator did not start\n");
        return 1;
    }

    // The reference server, and the listing as a static file for it.
    QProcess python;
    python.setWorkingDirectory(dataDir);
    python.start(QStringLiteral("python3"), {QStringLiteral("-u"), QStringLiteral("-m"), QStringLiteral("http.server"),
                                                QStringLiteral("0"), QStringLiteral("--bind"), QStringLiteral("127.0.0.1")});
    while (python.waitForReadyRead(10000)) {
        const QByteArray output = python.readAllStandardOutput();
        const int at = output.indexOf(" port ");
        if (at >= 0) {
            pythonUrl = QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(output.mid(at + 6).split(' ').first().toInt()));
            break;
        }
    }
    if (pythonUrl.isEmpty()) {
        std::fprintf(stderr, "python3 -m http.server did not start\n");
        return 1;
    }
    QProcess::execute(QStringLiteral("curl"), QStringList{QStringLiteral("-s"), QStringLiteral("-o"),
                                                  dataDir + QStringLiteral("/listing.xml")} + listingArguments(httpUrl));

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    report();

    python.terminate();
    python.waitForFinished(5000);
    QMetaObject::invokeMethod(serverLoop, "quit", Qt::QueuedConnection);
    serverThread->wait();
    delete serverThread;
    return 0;
}
