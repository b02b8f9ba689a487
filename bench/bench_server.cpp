// The server emulator must never be the bottleneck of the client's benchmarks.
// Over loopback it serves a Depth 1 PROPFIND of a folder with 10,000 entries
// and a GET of a large file to curl; the reference is curl fetching the same
// bytes (the same file, and the PROPFIND answer saved as a file) from a plain
// "python3 -m http.server" on the same machine. Each comparison runs in pairs,
// one after the other, and the medians are compared. The emulator's HTTPS GET
// is also paired with its own plain GET: encryption may cost at most half the
// throughput. Much of what HTTPS costs is the client's: curl takes one TLS
// record of at most 16 KiB per read, with a few system calls each, whichever
// server sends it. So the HTTPS GET is paired with nginx serving the same file
// over HTTPS as well, which shows how much of the cost is the emulator's own,
// and both pairs are fetched again by a lean client of our own that reads
// whole socket buffers; the target applies to that pair.
//
// TESSARINE_BENCH_SERVER_SIZE sets the file size: bytes, or with a K, M or G
// suffix (powers of 1024). Default 1G. The data lives in a temporary folder
// for the run only.

#include "benchrun.h"
#include "benchsize.h"
#include "nginxserver.h"
#include "pairedruns.h"
#include "randomfile.h"
#include "common/protocolconstants.h"
#include "serveremulator.h"
#include "testcertificate.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QRandomGenerator>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>

#include <benchmark/benchmark.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <cstdio>
#include <future>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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
QUrl nginxUrl;

PairedBenchmarks comparisons;

bool writeLargeFile(const QString &path)
{
    return writeRandomFile(path, fileSize, 7);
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

// A side that fetches with curl; its result is the number of bytes received.
Side curlSide(std::function<QStringList()> arguments)
{
    return [arguments = std::move(arguments)](Lap &lap) {
        qint64 bytes = 0;
        runCurl(arguments(), &bytes);
        lap.result = QByteArray::number(bytes) + " bytes";
        return bytes >= 0;
    };
}

// A client that costs little per byte, to see the server's own HTTPS cost:
// one GET on a fresh connection, read 1 MiB at a time, over TLS with OpenSSL
// reading ahead (whole socket buffers, not one record per read), or over a
// plain socket. Returns the body bytes received, -1 on failure. The body is
// everything after the header: the server closes the connection after it.
qint64 leanGet(const QUrl &url)
{
    const bool tls = url.scheme() == QLatin1String("https");
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(quint16(url.port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    SSL_CTX *context = nullptr;
    SSL *ssl = nullptr;
    const auto finish = [&](qint64 result) {
        if (ssl) {
            SSL_free(ssl);
        }
        if (context) {
            SSL_CTX_free(context);
        }
        ::close(fd);
        return result;
    };
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        return finish(-1);
    }
    if (tls) {
        context = SSL_CTX_new(TLS_client_method());
        if (!context || SSL_CTX_load_verify_locations(context, qPrintable(certificatePath), nullptr) != 1) {
            return finish(-1);
        }
        SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
        SSL_CTX_set_read_ahead(context, 1);
        SSL_CTX_set_default_read_buffer_len(context, 1 << 20);
        ssl = SSL_new(context);
        if (!ssl || SSL_set_fd(ssl, fd) != 1 || SSL_connect(ssl) != 1) {
            return finish(-1);
        }
    }
    const QByteArray request = "GET " + url.path(QUrl::FullyEncoded).toUtf8() + " HTTP/1.1\r\nHost: 127.0.0.1:"
        + QByteArray::number(url.port()) + "\r\nAuthorization: Basic " + QByteArray("bench:bench").toBase64()
        + "\r\nConnection: close\r\n\r\n";
    const qint64 sent = tls ? SSL_write(ssl, request.constData(), int(request.size()))
                            : ::write(fd, request.constData(), size_t(request.size()));
    if (sent != request.size()) {
        return finish(-1);
    }
    std::vector<char> buffer(1 << 20);
    QByteArray header;
    qint64 body = -1;
    for (;;) {
        const qint64 got = tls ? SSL_read(ssl, buffer.data(), int(buffer.size())) : ::read(fd, buffer.data(), buffer.size());
        if (got <= 0) {
            break;
        }
        if (body >= 0) {
            body += got;
            continue;
        }
        header.append(buffer.data(), got);
        const qsizetype end = header.indexOf("\r\n\r\n");
        if (end >= 0) {
            if (!header.startsWith("HTTP/1.1 200")) {
                return finish(-1);
            }
            body = header.size() - (end + 4);
        }
    }
    return finish(body);
}

Side leanSide(QUrl (*url)())
{
    return [url](Lap &lap) {
        const qint64 bytes = leanGet(url());
        lap.result = QByteArray::number(bytes) + " bytes";
        return bytes == fileSize;
    };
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

void registerComparisons()
{
    const Side pythonListing = curlSide([] { return QStringList{pythonUrl.toString() + QStringLiteral("listing.xml")}; });
    const Side pythonGet = curlSide([] { return QStringList{pythonUrl.toString() + QStringLiteral("bench/files/large.bin")}; });
    const std::string python = "python http.server, same bytes";
    comparisons.add("ListingEmulatorHttps/vs/python", {"PROPFIND Depth 1, https", "emulator", python}, 5,
        curlSide([] { return listingArguments(httpsUrl); }), pythonListing);
    comparisons.add("ListingEmulatorHttp/vs/python", {"PROPFIND Depth 1, http", "emulator", python}, 5,
        curlSide([] { return listingArguments(httpUrl); }), pythonListing);
    comparisons
        .add("GetEmulatorHttps/vs/python", {"GET file, https", "emulator", python}, 3,
            curlSide([] { return emulatorArguments(httpsUrl, QStringLiteral("large.bin")); }), pythonGet)
        .setBytes(fileSize);
    const Side emulatorHttpGet = curlSide([] { return emulatorArguments(httpUrl, QStringLiteral("large.bin")); });
    comparisons.add("GetEmulatorHttp/vs/python", {"GET file, http", "emulator", python}, 3, emulatorHttpGet, pythonGet)
        .setBytes(fileSize);
    const Side emulatorHttpsGet = curlSide([] { return emulatorArguments(httpsUrl, QStringLiteral("large.bin")); });
    comparisons
        .add("GetEmulatorHttps/vs/http", {"GET file, https against http, curl", "emulator, https", "emulator, http"}, 5,
            emulatorHttpsGet, emulatorHttpGet)
        .setBytes(fileSize);
    // The same pair fetched by the lean client, whose own cost does not hide
    // the server's: encryption may cost the server at most half its throughput.
    comparisons
        .add("GetEmulatorHttpsLean/vs/httpLean", {"GET file, https against http, lean client", "emulator, https",
                                                     "emulator, http", 2.0},
            5, leanSide([] { return ServerEmulator::davUrl(httpsUrl, QStringLiteral("bench")).resolved(QUrl(QStringLiteral("large.bin"))); }),
            leanSide([] { return ServerEmulator::davUrl(httpUrl, QStringLiteral("bench")).resolved(QUrl(QStringLiteral("large.bin"))); }))
        .setBytes(fileSize);
    comparisons
        .add("GetEmulatorHttps/vs/nginxHttps", {"GET file, https", "emulator", "nginx, same file"}, 5, emulatorHttpsGet,
            curlSide([] {
                return QStringList{QStringLiteral("--cacert"), certificatePath, nginxUrl.toString() + QStringLiteral("large.bin")};
            }))
        .setBytes(fileSize);
    comparisons
        .add("GetEmulatorHttpsLean/vs/nginxHttpsLean", {"GET file, https, lean client", "emulator", "nginx, same file"}, 5,
            leanSide([] { return ServerEmulator::davUrl(httpsUrl, QStringLiteral("bench")).resolved(QUrl(QStringLiteral("large.bin"))); }),
            leanSide([] { return nginxUrl.resolved(QUrl(QStringLiteral("large.bin"))); }))
        .setBytes(fileSize);
}

// nginx over HTTPS with the emulator's certificate, serving the user's files
// folder.
bool startNginx(QProcess *nginx, const QString &certificate, const QString &key)
{
    const quint16 port = BenchNginx::start(nginx, dataDir + QStringLiteral("/nginx"), " ssl",
        "    ssl_certificate " + certificate.toUtf8() + ";\n    ssl_certificate_key " + key.toUtf8() + ";\n"
            + "    root " + (dataDir + QStringLiteral("/bench/files")).toUtf8() + ";\n");
    if (port == 0) {
        return false;
    }
    nginxUrl = QUrl(QStringLiteral("https://127.0.0.1:%1/").arg(port));
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    BenchRun benchRun(&argc, argv);
    QCoreApplication app(argc, argv);
    fileSize = sizeFromEnvironment("TESSARINE_BENCH_SERVER_SIZE");
    if (fileSize <= 0) {
        std::fprintf(stderr, "Invalid TESSARINE_BENCH_SERVER_SIZE\n");
        return 2;
    }
    QTemporaryDir temporary;
    if (!temporary.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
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
        // Made here, so that nginx can serve the same certificate with its key.
        const TestCertificate tls = TestCertificate::generate();
        server.setCertificate(tls);
        httpsUrl = server.listen(LoopbackServer::Scheme::Https);
        httpUrl = server.listen(LoopbackServer::Scheme::Http);
        QFile certificate(dataDir + QStringLiteral("/cert.pem"));
        QFile key(dataDir + QStringLiteral("/key.pem"));
        const bool ok = !httpsUrl.isEmpty() && !httpUrl.isEmpty() && certificate.open(QIODevice::WriteOnly)
            && certificate.write(server.certificate().toPem()) > 0 && key.open(QIODevice::WriteOnly)
            && key.write(tls.key.toPem()) > 0;
        certificate.close();
        key.close();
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
    QProcess nginx;
    if (!startNginx(&nginx, certificatePath, dataDir + QStringLiteral("/key.pem"))) {
        std::fprintf(stderr, "nginx did not start (see %s/nginx/error.log)\n", qPrintable(dataDir));
        return 1;
    }
    QProcess::execute(QStringLiteral("curl"), QStringList{QStringLiteral("-s"), QStringLiteral("-o"),
                                                  dataDir + QStringLiteral("/listing.xml")} + listingArguments(httpUrl));

    registerComparisons();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("\nServer emulator over loopback, fetched by curl (%d-entry listing, %lld-byte file); CPU time includes the emulator's thread",
        folderEntries, static_cast<long long>(fileSize));
    comparisons.printAll();

    for (QProcess *process : {&python, &nginx}) {
        process->terminate();
        process->waitForFinished(5000);
    }
    QMetaObject::invokeMethod(serverLoop, "quit", Qt::QueuedConnection);
    serverThread->wait();
    delete serverThread;
    return 0;
}
