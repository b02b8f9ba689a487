/*
 * Exercises DirectPutReply: which requests it may carry, and how it sends a body, reports
 * progress, passes cookies, asks about certificates and keeps the start of an error page. Most
 * tests send one local file through an UploadDevice to a shared server emulator, run the reply
 * with finish, and then look at both the reply and the files or requests on the server. Answers
 * with extreme sizes come from a scripted TLS server that the test sets up itself. Files stored on
 * the emulator stay between tests, so each test that stores or looks for one uses a name of its
 * own.
 */
#include "account/accessmanager.h"
#include "account/cookiejar.h"
#include "account/directputreply.h"
#include "transfers/putfilejob.h"
#include "transfers/uploaddevice.h"

#include "accountfixture.h"
#include "peakmemory.h"
#include "scriptedhttpserver.h"
#include "tempfiles.h"
#include "testcertificate.h"

#include <QtCore/QBuffer>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QNetworkCookie>
#include <QtNetwork/QNetworkProxy>
#include <QtTest/QtTest>

using namespace FHX;
using namespace AccountFixture;
using FHX::Emulator::Fault;
using FHX::Emulator::ServerEmulator;

Q_DECLARE_METATYPE(FHX::Emulator::Fault)

namespace {

using Fixtures::pattern;

// Shared by the requests to the emulator and to the scripted server; without the attribute the
// manager would leave the request to Qt's own reply.
QNetworkRequest directRequest(const QUrl &url)
{
    QNetworkRequest request(url);
    request.setAttribute(DirectPutReply::DirectSendAttribute, true);
    return request;
}

// Runs the reply to its end; the number of finished signals it gave.
int finish(QNetworkReply *reply)
{
    // Counts only signals given from here on, so a reply that finished before the call yields 0.
    // Callers that expect 1 must not let the reply finish first.
    QSignalSpy finished(reply, &QNetworkReply::finished);
    if (!reply->isFinished() && !finished.wait(20000)) {
        qWarning() << "the reply did not finish";
    }
    // A second report would come right after the first.
    QTest::qWait(50);
    return int(finished.count());
}

} // namespace

// The fixture is built once by initTestCase, and init runs before each row. Replies are deleted at
// the end of a test, which also frees the upload device they own.
class TestDirectPutReply : public QObject
{
    Q_OBJECT

private:
    ServerEmulator *_server = nullptr;
    QUrl _url;
    // Holds the local file for as long as the test object lives and removes it afterwards.
    QTemporaryDir _dir;
    QString _localFile;
    // Both what the local file holds and what the server must hold after a successful upload.
    QByteArray _content;

    Emulator::FileTree &files() const { return _server->user(QStringLiteral("alice"))->files(); }

    QUrl fileUrl(const QString &name) const
    {
        return ServerEmulator::davUrl(_url, QStringLiteral("alice")).resolved(QUrl(name));
    }

    UploadDevice *openDevice()
    {
        // Each upload gets a fresh device, because sending moves its read position and its reply
        // deletes it.
        auto *device = new UploadDevice(_localFile, 0, _content.size(), nullptr);
        // Only a warning is possible here: QVERIFY returns without a value and so does not fit a
        // function that returns a pointer.
        if (!device->open(QIODevice::ReadOnly)) {
            qWarning() << "the upload device did not open" << device->errorString();
        }
        return device;
    }

    // Alice's PUT of a file, asking to go directly; `trusted`: with a TLS
    // configuration that knows the emulator's certificate.
    QNetworkRequest putRequest(const QString &name, bool trusted = true) const
    {
        QNetworkRequest request = directRequest(fileUrl(name));
        request.setRawHeader("Authorization", "Basic " + QByteArrayLiteral("alice:secret").toBase64());
        if (trusted) {
            request.setSslConfiguration(trusting(_server->certificate()));
        }
        return request;
    }

    // Sends the local file; the reply owns the device.
    static QNetworkReply *put(AccessManager &manager, const QNetworkRequest &request, UploadDevice *device)
    {
        QNetworkReply *reply = manager.put(request, device);
        // put() does not take ownership of the device, yet reads from it while the event loop
        // runs. As a child of the reply it lives exactly as long as it may be needed.
        device->setParent(reply);
        return reply;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        // No proxy anywhere, so the manager's requests may go directly.
        prepareNetworkTest();
        _server = ServerFixture::startAliceServer(this, &_url);
        QVERIFY(_server);
        QVERIFY(files().mkdir(QStringLiteral("Docs")));
        // Several blocks, so the body is sent in steps.
        _content = pattern(3 * 1024 * 1024 + 4321);
        // The content is written to disk because UploadDevice is given a path and not the bytes.
        _localFile = Fixtures::writeFile(_dir, QStringLiteral("local.bin"), _content);
        QVERIFY(!_localFile.isEmpty());
    }

    void init()
    {
        // Clears the recorded requests and the faults but not the stored files. Tests that expect
        // a file to be absent therefore depend on no other test using its name.
        _server->state().clearRequests();
        _server->state().faults().clear();
    }

    void onlyWhatItCanCarryGoesDirectly_data()
    {
        QTest::addColumn<int>("operation");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<QString>("url");
        QTest::addColumn<int>("proxy");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("direct");

        const int putOp = QNetworkAccessManager::PutOperation;
        const int none = QNetworkProxy::NoProxy;
        // The one row that is accepted. Each of the others differs from it in a single property,
        // so a failure points at one condition.
        QTest::newRow("a PUT that asks for it goes") << putOp << true << "https://example.org/a" << none << QByteArray("x") << true;
        QTest::newRow("plain HTTP stays with Qt") << putOp << true << "http://example.org/a" << none << QByteArray("x") << false;
        QTest::newRow("a PUT that does not ask stays with Qt") << putOp << false << "https://example.org/a" << none << QByteArray("x") << false;
        QTest::newRow("a POST stays with Qt")
            << int(QNetworkAccessManager::PostOperation) << true << "https://example.org/a" << none << QByteArray("x") << false;
        QTest::newRow("a proxy keeps it with Qt")
            << putOp << true << "https://example.org/a" << int(QNetworkProxy::HttpProxy) << QByteArray("x") << false;
        // Covers a PUT whose device is open and readable but holds nothing.
        QTest::newRow("an empty body stays with Qt") << putOp << true << "https://example.org/a" << none << QByteArray() << false;
        QTest::newRow("another scheme stays with Qt") << putOp << true << "ftp://example.org/a" << none << QByteArray("x") << false;
    }

    void onlyWhatItCanCarryGoesDirectly()
    {
        QFETCH(int, operation);
        QFETCH(bool, asked);
        QFETCH(QString, url);
        QFETCH(int, proxy);
        QFETCH(QByteArray, body);
        QFETCH(bool, direct);

        QNetworkAccessManager manager;
        manager.setProxy(proxy == QNetworkProxy::NoProxy ? QNetworkProxy(QNetworkProxy::NoProxy)
                                                         : QNetworkProxy(QNetworkProxy::ProxyType(proxy), QStringLiteral("proxy.example"), 3128));
        QNetworkRequest request(QUrl{url});
        request.setAttribute(DirectPutReply::DirectSendAttribute, asked);
        // The buffer works on the fetched array itself and does not copy it, so the array has to
        // outlive the device.
        QBuffer device(&body);
        QVERIFY(device.open(QIODevice::ReadOnly));
        QCOMPARE(DirectPutReply::canSend(&manager, QNetworkAccessManager::Operation(operation), request, &device), direct);
    }

    void bodyArrivesWholeWithProgress()
    {
        AccessManager manager;
        QNetworkRequest request = putRequest(QStringLiteral("Docs/whole.bin"));
        // An extra header set on the request has to reach the server; the stored modification time
        // below proves that it did.
        request.setRawHeader("X-FH-Mtime", "1700000000");
        QNetworkReply *reply = put(manager, request, openDevice());
        QVERIFY(qobject_cast<DirectPutReply *>(reply));
        QList<qint64> progress;
        connect(reply, &QNetworkReply::uploadProgress, this, [&progress](qint64 sent, qint64 total) {
            // The total must be the full 3150049 bytes in each report. A failed compare leaves
            // only this handler, but it still marks the test as failed.
            QCOMPARE(total, qint64(3 * 1024 * 1024 + 4321));
            progress.append(sent);
        });

        QCOMPARE(finish(reply), 1);
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        // Created and not overwritten, which holds because no other test stores whole.bin.
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 201);
        QVERIFY(!reply->rawHeader("ETag").isEmpty());
        const auto *node = files().find(QStringLiteral("Docs/whole.bin"));
        QVERIFY(node);
        QCOMPARE(files().content(node), _content);
        QCOMPARE(node->mtime, qint64(1700000000));
        QVERIFY(!progress.isEmpty());
        QCOMPARE(progress.last(), qint64(_content.size()));
        // Equal neighbours are allowed, so a count may be reported twice but must not go back.
        QVERIFY(std::is_sorted(progress.cbegin(), progress.cend()));
        delete reply;
    }

    void cookiesGoBothWays()
    {
        AccessManager manager;
        QNetworkCookie kept("kept", "1");
        // The cookie is put into the jar directly and not through a server's answer, so host and
        // path must be set by hand for it to match the request.
        kept.setDomain(_url.host());
        kept.setPath(QStringLiteral("/"));
        QVERIFY(manager.cookieJar()->insertCookie(kept));
        // Makes the answer to this one PUT set a second cookie, which the reply has to hand to the
        // manager's jar.
        _server->addFault(Fault::on("PUT", QStringLiteral("*/Docs/cookie.bin")).withCookie("fresh=2; Path=/").afterEffect().once());

        QNetworkReply *reply = put(manager, putRequest(QStringLiteral("Docs/cookie.bin")), openDevice());
        QCOMPARE(finish(reply), 1);
        QCOMPARE(reply->error(), QNetworkReply::NoError);

        const auto requests = requestsTo(*_server, QStringLiteral("/Docs/cookie.bin"));
        QCOMPARE(requests.size(), 1);
        // The header is compared as a whole: "fresh" comes only with the answer, so the request
        // may carry nothing but the kept cookie.
        QCOMPARE(requests.first().header("Cookie"), QByteArray("kept=1"));
        QStringList names;
        for (const QNetworkCookie &cookie : manager.cookieJar()->cookiesForUrl(_url)) {
            names.append(QString::fromLatin1(cookie.name()));
        }
        QVERIFY2(names.contains(QStringLiteral("fresh")), qPrintable(names.join(QLatin1Char(','))));
        delete reply;
    }

    void untrustedCertificateIsTheManagersCall_data()
    {
        QTest::addColumn<bool>("approve");
        QTest::newRow("approved: the body goes") << true;
        QTest::newRow("not approved: the handshake fails") << false;
    }

    void untrustedCertificateIsTheManagersCall()
    {
        QFETCH(bool, approve);
        AccessManager manager;
        QList<QNetworkReply *> asked;
        connect(&manager, &QNetworkAccessManager::sslErrors, this, [&asked, approve](QNetworkReply *reply, const QList<QSslError> &errors) {
            asked.append(reply);
            if (approve) {
                // Takes effect because it is called during the signal; the reply goes on with the
                // handshake as soon as the handlers have returned.
                reply->ignoreSslErrors(errors);
            }
        });
        // The refused row checks that its file is absent, so it must not share a name with the row
        // that stores one.
        const QString name = approve ? QStringLiteral("Docs/approved.bin") : QStringLiteral("Docs/refused.bin");
        // The default configuration does not know the emulator's certificate.
        QNetworkReply *reply = put(manager, putRequest(name, false), openDevice());
        QCOMPARE(finish(reply), 1);

        QCOMPARE(asked, QList<QNetworkReply *>{reply});
        if (approve) {
            QCOMPARE(reply->error(), QNetworkReply::NoError);
            QVERIFY(files().find(name));
        } else {
            QCOMPARE(reply->error(), QNetworkReply::SslHandshakeFailedError);
            // The body must not have been stored: a failed handshake ends the reply before a
            // request can be made.
            QVERIFY(!files().find(name));
        }
        delete reply;
    }

    void heldBackBodyWaitsThenGoesOrIsAborted_data()
    {
        QTest::addColumn<bool>("abort");
        QTest::newRow("released: the body goes whole") << false;
        QTest::newRow("aborted: nothing is stored") << true;
    }

    void heldBackBodyWaitsThenGoesOrIsAborted()
    {
        QFETCH(bool, abort);
        AccessManager manager;
        const QString name = abort ? QStringLiteral("Docs/aborted.bin") : QStringLiteral("Docs/released.bin");
        UploadDevice *device = openDevice();
        // As a bandwidth limit holds a body back.
        device->setChoked(true);
        // The device was choked before the put, so the reply cannot read a first block before the
        // hold applies.
        QNetworkReply *reply = put(manager, putRequest(name), device);
        QSignalSpy errors(reply, &QNetworkReply::errorOccurred);

        QTest::qWait(300);
        QVERIFY(!reply->isFinished());
        // After 300 ms not even the head has been recorded by the server: the request waits
        // together with its body.
        QVERIFY(requestsTo(*_server, QLatin1Char('/') + name).isEmpty());

        if (abort) {
            // The spy has to exist before the abort, since finished may be emitted while abort()
            // is still running.
            QSignalSpy finished(reply, &QNetworkReply::finished);
            reply->abort();
            QTest::qWait(50);
            QCOMPARE(finished.count(), 1);
            QCOMPARE(reply->error(), QNetworkReply::OperationCanceledError);
            QCOMPARE(errors.count(), 1);
            // Leaves the server time to store something late, so that the missing file afterwards
            // means something.
            QTest::qWait(200);
            QVERIFY(!files().find(name));
        } else {
            // Releasing the device must be enough to wake the waiting reply; nothing else here
            // tells it to go on.
            device->setChoked(false);
            QCOMPARE(finish(reply), 1);
            QCOMPARE(reply->error(), QNetworkReply::NoError);
            const auto *node = files().find(name);
            QVERIFY(node);
            QCOMPARE(files().content(node), _content);
        }
        delete reply;
    }

    void longErrorPageIsReadOnlyInItsStart_data()
    {
        // 200 MiB, far above the 32 MiB of memory growth allowed below, so a reply that gathered
        // the whole page would be noticed.
        constexpr qint64 pageSize = 200 * 1024 * 1024;
        const Fault page = Fault::on("PUT", QStringLiteral("*/Docs/full.bin")).withStatus(507);
        QTest::addColumn<Fault>("fault");
        // Each row works on its own copy of the common fault, so what one row adds does not show
        // up in the next.
        QTest::newRow("a page of announced length") << Fault(page).withGeneratedBody(pageSize);
        QTest::newRow("a page without a length, ended by closing") << Fault(page).withGeneratedBody(pageSize).withoutContentLength();
        QTest::newRow("a page that never ends") << Fault(page).withEndlessBody();
        QTest::newRow("a page in chunks") << Fault(page).withGeneratedBody(pageSize).reframedAsChunks();
        QTest::newRow("a page in chunks that never end") << Fault(page).withEndlessBody().reframedAsChunks();
    }

    // However long the server makes its error page, no more than its start
    // is received, and the reply fails with the page's status and the
    // server's own words for it.
    void longErrorPageIsReadOnlyInItsStart()
    {
        QFETCH(Fault, fault);
        // Stays in force until init clears the faults, so a repeated request would meet the same
        // page.
        _server->addFault(fault);
        AccessManager manager;
        // Created before the request, so that the peak covers the whole exchange.
        Fixtures::PeakMemory memory;
        QNetworkReply *reply = put(manager, putRequest(QStringLiteral("Docs/full.bin")), openDevice());
        QCOMPARE(finish(reply), 1);
        // Taken before readAll, so the test's own copy of the body is not part of the figure.
        const qint64 growth = memory.growth();

        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 507);
        QCOMPARE(reply->error(), QNetworkReply::UnknownServerError);
        QVERIFY2(reply->errorString().endsWith(QStringLiteral("server replied: Insufficient Storage")), qPrintable(reply->errorString()));
        const QByteArray body = reply->readAll();
        QCOMPARE(body.size(), AbstractNetworkJob::errorBodyLimit);
        // The generated page repeats the alphabet, so these 29 letters run past z into the second
        // round and show that the first bytes were kept.
        QVERIFY(body.startsWith("abcdefghijklmnopqrstuvwxyzabc"));
        QVERIFY2(growth < 32 * 1024 * 1024, qPrintable(QStringLiteral("the error page took %1").arg(Fixtures::PeakMemory::megabytes(growth))));
        delete reply;
    }

    void sizesAtTheEndOfTheRangeAreReadSafely_data()
    {
        QTest::addColumn<QByteArray>("framing");
        QTest::addColumn<QByteArray>("start");
        QTest::addColumn<qint64>("sent");
        QTest::addColumn<int>("error");

        // In these rows "framing" goes into the head and "start" is the chunk's size line, which
        // belongs to the framing and not to the page.
        const QByteArray chunked = "Transfer-Encoding: chunked\r\n";
        const int answered = QNetworkReply::UnknownServerError;
        // 7fffffffffffffff is the largest signed 64-bit number, so adding even 1 to it, for a line
        // end or a running total, would overflow.
        QTest::newRow("the largest chunk size: the page's start is kept")
            << chunked << QByteArray("7fffffffffffffff\r\n") << qint64(100 * 1024) << answered;
        // One less than the largest size, with only 1000 bytes sent: the reply still waits for the
        // rest of the chunk when the connection ends.
        QTest::newRow("a chunk nearly that large, cut short: the connection's end is reported")
            << chunked << QByteArray("7ffffffffffffffe\r\n") << qint64(1000) << int(QNetworkReply::RemoteHostClosedError);
        // Seventeen hex digits make 2 to the power of 64. Cut to 64 bits that would be 0, the size
        // that marks the last chunk, so the page would seem to end properly.
        QTest::newRow("a chunk size past 64 bits is refused")
            << chunked << QByteArray("10000000000000000\r\n") << qint64(1000) << int(QNetworkReply::ProtocolFailure);
        // The same largest signed value in decimal, this time as an announced length without
        // chunks.
        QTest::newRow("the largest length: the page's start is kept")
            << QByteArray("Content-Length: 9223372036854775807\r\n") << QByteArray() << qint64(100 * 1024) << answered;
    }

    // An error page whose chunk or length is as large as a size can be: of
    // what the server really sent, the start is kept, and never more than that.
    void sizesAtTheEndOfTheRangeAreReadSafely()
    {
        QFETCH(QByteArray, framing);
        QFETCH(QByteArray, start);
        QFETCH(qint64, sent);
        QFETCH(int, error);

        // The scripted server needs a key and certificate of its own, because plain HTTP would not
        // be sent directly.
        const Emulator::TestCertificate certificate = Emulator::TestCertificate::generate();
        QVERIFY(!certificate.isNull());
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificate(certificate.certificate);
        tls.setPrivateKey(certificate.key);
        const QByteArray page = pattern(sent, 3);
        // The handler captures the locals by reference. They are declared before the server and so
        // are destroyed after it.
        Fixtures::ScriptedHttpServer server([&](const Fixtures::ScriptedHttpServer::Request &) {
            // The size announced in the framing has no tie to the bytes in "page"; this gap
            // between promise and delivery is what the rows test.
            return Fixtures::ScriptedHttpServer::Answer{507, framing, Fixtures::ScriptedHttpServer::repeated(start, page, 1, {})};
        });
        server.useTls(tls);
        QVERIFY(server.url().isValid());

        AccessManager manager;
        QNetworkRequest request = directRequest(server.url().resolved(QUrl(QStringLiteral("/remote.php/dav/files/alice/big.bin"))));
        request.setSslConfiguration(trusting(certificate.certificate));
        auto *body = new QBuffer;
        // Any content will do, but it must not be empty, or the request would stay with Qt.
        body->setData("a body");
        QVERIFY(body->open(QIODevice::ReadOnly));
        QNetworkReply *reply = manager.put(request, body);
        body->setParent(reply);
        QVERIFY(qobject_cast<DirectPutReply *>(reply));
        QCOMPARE(finish(reply), 1);

        QCOMPARE(int(reply->error()), error);
        if (error == QNetworkReply::UnknownServerError) {
            QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 507);
            const QByteArray kept = reply->readAll();
            QCOMPARE(kept.size(), AbstractNetworkJob::errorBodyLimit);
            // The kept bytes must match the page from its first byte, so a chunk size line that
            // slipped into the body would fail here.
            QVERIFY(kept == page.left(kept.size()));
        } else {
            // After a framing or connection error nothing may be left to read, not even the 1000
            // bytes that did arrive.
            QCOMPARE(reply->bytesAvailable(), qint64(0));
        }
        delete reply;
    }

    void droppedConnectionIsANetworkError()
    {
        AccessManager manager;
        _server->addFault(Fault::on("PUT", QStringLiteral("*/Docs/dropped.bin")).dropped().once());
        QNetworkReply *reply = put(manager, putRequest(QStringLiteral("Docs/dropped.bin")), openDevice());
        QCOMPARE(finish(reply), 1);
        QCOMPARE(reply->error(), QNetworkReply::RemoteHostClosedError);
        // No answer came, so the attribute must be unset. Comparing with an empty QVariant is
        // stricter than toInt, which would give 0 for a stored zero as well.
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute), QVariant());
        delete reply;
    }
};

// No window is needed; the core application it creates supplies the event loop that replies and
// server run on.
QTEST_GUILESS_MAIN(TestDirectPutReply)
#include "tst_directputreply.moc"
