// A large upload with the newer chunked protocol, as the sync client sends it
// (the upload job of one new file in a propagation run), to the test server
// in its own process over loopback HTTPS. The reference is curl sending the
// same file in one PUT to the same server in the same run. The target: the
// chunked upload takes at most 1.25 times curl's time, that is at least 0.8
// times its throughput, although the server joins the chunks at the end.
// A second comparison sends the same file in one PUT through Qt's network
// access manager, as requests without a body of their own socket go. A third
// sets that PUT beside the same request written straight to a TLS socket in
// this process, which tells the cost of Qt's HTTP stack apart from that of
// TLS and of the server: Qt's stack hands a request body from this thread to
// its own in pieces of 16 KiB, a round trip between the threads each, which
// is why the chunks go on a socket of their own.
//
// TESSARINE_BENCH_TRANSFER_SIZE sets the file size (bytes, or with a K, M or
// G suffix; default 1G); TESSARINE_BENCH_PAIRS the number of pairs (default 3).

#include "benchrun.h"
#include "accountfixture.h"
#include "benchsize.h"
#include "pairedruns.h"
#include "randomfile.h"
#include "serverprogram.h"

#include "account/account.h"
#include "common/checksums.h"
#include "common/syncjournaldb.h"
#include "common/syncjournalfilerecord.h"
#include "common/vfsoff.h"
#include "propagator/fernholdpropagator.h"
#include "transfers/standardtransferjobfactory.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QCryptographicHash>
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QEventLoop>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QSslCertificate>
#include <QtNetwork/QSslSocket>

#include <cstdio>
#include <unistd.h>
#include <utime.h>

using namespace FHX;

namespace {

qint64 fileSize = 0;
QString dataDir;
QString localDir;
QString certificatePath;
QUrl serverUrl;
QByteArray sha1Header;
QSet<QString> bulkUploadBlackList;

bool startServer(QProcess *server)
{
    serverUrl = BenchServer::startServerProgram(server, QStringLiteral(TEST_SERVER_PROGRAM), dataDir + QStringLiteral("/server"), certificatePath);
    return serverUrl.isValid();
}

QString fileUrl(const QString &name)
{
    return serverUrl.toString() + QStringLiteral("/remote.php/dav/files/bench/") + name;
}

bool runCurl(const QStringList &arguments)
{
    QProcess curl;
    curl.start(QStringLiteral("curl"),
        QStringList{QStringLiteral("-s"), QStringLiteral("-f"), QStringLiteral("--cacert"), certificatePath, QStringLiteral("-u"),
            QStringLiteral("bench:bench"), QStringLiteral("-o"), QStringLiteral("/dev/null")}
            + arguments);
    curl.waitForFinished(-1);
    return curl.exitStatus() == QProcess::NormalExit && curl.exitCode() == 0;
}

// Frees the server's copy, so that every run stores a new file and the disk
// holds one at a time.
bool removeOnServer(const QString &name)
{
    return runCurl({QStringLiteral("-X"), QStringLiteral("DELETE"), QStringLiteral("-H"), QStringLiteral("X-SV-Skip-Trashbin: true"),
        fileUrl(name)});
}

// The size of the file the server stored, which both sides must agree on.
QByteArray storedSize(const QString &name)
{
    return QByteArray::number(QFileInfo(dataDir + QStringLiteral("/server/bench/files/") + name).size());
}

AccountPtr makeAccount()
{
    QFile pem(certificatePath);
    if (!pem.open(QIODevice::ReadOnly)) {
        return {};
    }
    auto account = Account::create();
    account->setUrl(serverUrl);
    account->setSslConfiguration(AccountFixture::trusting(QSslCertificate(pem.readAll())));
    account->setCredentials(new AccountFixture::TestCredentials(QStringLiteral("bench"), QStringLiteral("bench")));
    account->setCredentialSetting(QStringLiteral("user"), QStringLiteral("bench"));
    account->setDavUser(QStringLiteral("bench"));
    QVariantMap dav;
    dav.insert(QStringLiteral("chunking"), QStringLiteral("1.0"));
    QVariantMap checksums;
    checksums.insert(QStringLiteral("supportedTypes"), QVariantList{QStringLiteral("SHA1")});
    account->setCapabilities({{QStringLiteral("dav"), dav}, {QStringLiteral("checksums"), checksums}});
    return account;
}

// One propagation run that uploads the file under a new name, as discovery
// hands it over: with its size, time and content checksum known. The lap
// covers the run, not the opening of the journal.
bool uploadWithClient(const AccountPtr &account, const QString &name, Lap &lap)
{
    SyncJournalDb journal(dataDir + QStringLiteral("/journal-") + name + QStringLiteral(".db"));
    SyncJournalFileRecord unused;
    journal.getFileRecord(name, &unused);
    FernholdPropagator propagator(account, localDir + QLatin1Char('/'), QStringLiteral("/"), &journal, bulkUploadBlackList);
    propagator.setTransferJobFactory(std::make_shared<StandardTransferJobFactory>());
    SyncOptions options;
    options._vfs = QSharedPointer<Vfs>(new VfsOff);
    options.fillFromEnvironmentVariables();
    options.verifyChunkSizes();
    propagator.setSyncOptions(options);

    auto item = SyncFileItemPtr::create();
    item->_file = name;
    item->_type = ItemTypeFile;
    item->_instruction = REZIR_INSTRUCTION_NEW;
    item->_direction = SyncFileItem::Up;
    item->_size = fileSize;
    item->_modtime = QFileInfo(localDir + QLatin1Char('/') + name).lastModified().toSecsSinceEpoch();
    item->_checksumHeader = sha1Header;

    SyncFileItem::Status status = SyncFileItem::NoStatus;
    QEventLoop loop;
    QObject::connect(&propagator, &FernholdPropagator::finished, &loop, [&](SyncFileItem::Status result) {
        status = result;
        loop.quit();
    });
    lap.start();
    propagator.start({item});
    if (!propagator._finishedSent) {
        loop.exec();
    }
    lap.stop();
    return status == SyncFileItem::Success;
}

// The same file in one PUT by Qt's network access manager through the
// account, which bounds what any upload of the client can reach.
bool uploadWithAccessManager(const AccountPtr &account, const QString &source, const QString &name, Lap &lap)
{
    QFile body(source);
    if (!body.open(QIODevice::ReadOnly)) {
        return false;
    }
    QNetworkRequest request{QUrl(fileUrl(name))};
    request.setRawHeader("Authorization", "Basic " + QByteArrayLiteral("bench:bench").toBase64());
    request.setSslConfiguration(account->getOrCreateSslConfig());
    QEventLoop loop;
    lap.start();
    QNetworkReply *reply = account->networkAccessManager()->put(request, &body);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    lap.stop();
    const bool ok = reply->error() == QNetworkReply::NoError;
    reply->deleteLater();
    return ok;
}

// The same PUT written by hand to a TLS socket with the account's TLS
// settings, in blocks of 1 MiB: what TLS over loopback allows this process
// without an HTTP stack between.
bool uploadWithTlsSocket(const AccountPtr &account, const QString &source, const QString &name, Lap &lap)
{
    QFile body(source);
    if (!body.open(QIODevice::ReadOnly)) {
        return false;
    }
    constexpr int timeoutMs = 30000;
    constexpr qint64 blockSize = 1024 * 1024;
    const QUrl url(fileUrl(name));
    lap.start();
    QSslSocket socket;
    socket.setSslConfiguration(account->getOrCreateSslConfig());
    socket.connectToHostEncrypted(url.host(), quint16(url.port()));
    if (!socket.waitForEncrypted(timeoutMs)) {
        return false;
    }
    const auto unsent = [&socket] { return socket.bytesToWrite() + socket.encryptedBytesToWrite(); };
    socket.write("PUT " + url.path(QUrl::FullyEncoded).toLatin1() + " HTTP/1.1\r\nHost: " + url.authority().toLatin1()
        + "\r\nAuthorization: Basic " + QByteArrayLiteral("bench:bench").toBase64()
        + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n");
    QByteArray block(blockSize, Qt::Uninitialized);
    for (qint64 got = 0; (got = body.read(block.data(), blockSize)) > 0;) {
        if (socket.write(block.constData(), got) != got) {
            return false;
        }
        while (unsent() > 2 * blockSize) {
            if (!socket.waitForBytesWritten(timeoutMs)) {
                return false;
            }
        }
    }
    while (unsent() > 0) {
        if (!socket.waitForBytesWritten(timeoutMs)) {
            return false;
        }
    }
    QByteArray answer;
    while (!answer.contains("\r\n\r\n") && socket.waitForReadyRead(timeoutMs)) {
        answer += socket.readAll();
    }
    lap.stop();
    return answer.startsWith("HTTP/1.1 201") || answer.startsWith("HTTP/1.1 204");
}

} // namespace

int main(int argc, char **argv)
{
    BenchRun benchRun(&argc, argv);
    QCoreApplication app(argc, argv);
    AccountFixture::prepareNetworkTest();
    fileSize = sizeFromEnvironment("TESSARINE_BENCH_TRANSFER_SIZE");
    if (fileSize <= 0) {
        std::fprintf(stderr, "Invalid TESSARINE_BENCH_TRANSFER_SIZE\n");
        return 2;
    }
    QTemporaryDir temporary;
    dataDir = temporary.path();
    localDir = dataDir + QStringLiteral("/local");
    certificatePath = dataDir + QStringLiteral("/cert.pem");
    QDir().mkpath(localDir);
    const QString source = dataDir + QStringLiteral("/source.bin");
    if (!writeRandomFile(source, fileSize, 23)) {
        std::fprintf(stderr, "Could not write the test file\n");
        return 1;
    }
    // Discovery computes the content checksum before the upload starts.
    {
        QFile file(source);
        QCryptographicHash hash(QCryptographicHash::Sha1);
        if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file)) {
            return 1;
        }
        sha1Header = "SHA1:" + hash.result().toHex();
    }
    // An hour old, so the upload's check against files still being written passes.
    const qint64 mtime = QDateTime::currentSecsSinceEpoch() - 3600;
    const utimbuf times{mtime, mtime};
    ::utime(QFile::encodeName(source).constData(), &times);

    QProcess server;
    if (!startServer(&server)) {
        std::fprintf(stderr, "The test server did not start\n");
        return 1;
    }
    const AccountPtr account = makeAccount();
    if (!account) {
        return 1;
    }

    PairedBenchmarks benchmarks;
    int run = 0;
    const Side clientSide = [&](Lap &lap) {
        const QString name = QStringLiteral("ng-%1.bin").arg(++run);
        // The local file under the name the server gets; a hard link costs nothing.
        const QString local = localDir + QLatin1Char('/') + name;
        if (::link(QFile::encodeName(source).constData(), QFile::encodeName(local).constData()) != 0) {
            return false;
        }
        const bool ok = uploadWithClient(account, name, lap);
        lap.result = storedSize(name);
        QFile::remove(local);
        return ok && removeOnServer(name);
    };
    const Side accessManagerSide = [&](Lap &lap) {
        const QString name = QStringLiteral("qt-%1.bin").arg(++run);
        const bool ok = uploadWithAccessManager(account, source, name, lap);
        lap.result = storedSize(name);
        return ok && removeOnServer(name);
    };
    PairedRuns runs("1 GiB-class upload over loopback HTTPS to the test server", "client, newer chunked upload",
        "curl -T, one PUT", 1.25);
    runs.setBytes(fileSize);
    benchmarks.add("upload_ng", std::move(runs), 3,
        clientSide,
        [&](Lap &lap) {
            const QString name = QStringLiteral("curl-%1.bin").arg(++run);
            lap.start();
            const bool ok = runCurl({QStringLiteral("-T"), source, fileUrl(name)});
            lap.stop();
            lap.result = storedSize(name);
            return ok && removeOnServer(name);
        });

    PairedRuns transport("The same upload against one PUT by Qt's network access manager", "client, newer chunked upload",
        "Qt access manager, one PUT");
    transport.setBytes(fileSize);
    benchmarks.add("upload_ng_vs_access_manager", std::move(transport), 3,
        clientSide,
        accessManagerSide);

    PairedRuns stack("One PUT by Qt's network access manager against the same request written to a TLS socket",
        "Qt access manager, one PUT", "TLS socket, one PUT");
    stack.setBytes(fileSize);
    benchmarks.add("access_manager_vs_tls_socket", std::move(stack), 3,
        accessManagerSide,
        [&](Lap &lap) {
            const QString name = QStringLiteral("tls-%1.bin").arg(++run);
            const bool ok = uploadWithTlsSocket(account, source, name, lap);
            lap.result = storedSize(name);
            return ok && removeOnServer(name);
        });

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    benchmarks.printAll();

    server.terminate();
    if (!server.waitForFinished(10000)) {
        server.kill();
        server.waitForFinished(10000);
    }
    return 0;
}
