#include "serveremulator.h"
#include "testclient.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QProcess>
#include <QtNetwork/QNetworkCookieJar>
#include <QtTest/QtTest>

using namespace FHX::Emulator;

Q_DECLARE_METATYPE(FHX::Emulator::Fault)

class TestFaults : public QObject
{
    Q_OBJECT

private:
    enum Face { InProcess, Loopback };

    std::unique_ptr<ServerEmulator> _server;
    std::unique_ptr<QNetworkAccessManager> _socketManager;
    QNetworkAccessManager *_inProcessManager = nullptr;
    QUrl _loopbackUrl;
    const QByteArray _content = QByteArray(5000, 'x') + QByteArray("end");

    QUrl fileUrl(Face face) const
    {
        const QUrl base = face == InProcess ? _server->inProcessUrl() : _loopbackUrl;
        return QUrl(ServerEmulator::davUrl(base, QStringLiteral("alice")).toString() + QStringLiteral("file.bin"));
    }

    TestClient::Reply send(Face face, const QByteArray &verb, const QUrl &url, const QByteArray &body = {})
    {
        QNetworkAccessManager &manager = face == InProcess ? *_inProcessManager : *_socketManager;
        return TestClient::send(manager, verb, url, body,
            {{"Authorization", TestClient::basicAuthorization(QStringLiteral("alice"), "secret")}});
    }

private Q_SLOTS:
    void init()
    {
        _server = std::make_unique<ServerEmulator>();
        _server->addUser(QStringLiteral("alice"), "secret")->files().writeFile(QStringLiteral("file.bin"), _content, -1, "SHA1:0123456789abcdef0123456789abcdef01234567");
        _inProcessManager = _server->createAccessManager(_server.get());
        _loopbackUrl = _server->listen(LoopbackServer::Scheme::Http);
        QVERIFY(!_loopbackUrl.isEmpty());
        _socketManager = std::make_unique<QNetworkAccessManager>();
    }

    void cleanup()
    {
        _socketManager.reset();
        _server.reset();
    }

    void faultsShapeTheAnswer_data()
    {
        QTest::addColumn<int>("face");
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("error");
        QTest::addColumn<QByteArray>("body");

        const Fault onFile = Fault::on("GET", QStringLiteral("*/file.bin"));
        for (const Face face : {InProcess, Loopback}) {
            const char *name = face == InProcess ? "in process" : "over loopback";
            QTest::addRow("%s: a status replaces the answer", name)
                << int(face) << Fault(onFile).withStatus(503, "busy", "text/plain") << 503
                << int(QNetworkReply::ServiceUnavailableError) << QByteArray("busy");
            QTest::addRow("%s: a fault for another verb does nothing", name)
                << int(face) << Fault::on("PUT", QStringLiteral("*/file.bin")).withStatus(500) << 200
                << int(QNetworkReply::NoError) << _content;
            QTest::addRow("%s: a fault for another path does nothing", name)
                << int(face) << Fault::on("GET", QStringLiteral("*/other.bin")).withStatus(500) << 200
                << int(QNetworkReply::NoError) << _content;
            QTest::addRow("%s: a dropped connection gives no answer", name)
                << int(face) << Fault(onFile).dropped() << 0 << int(QNetworkReply::RemoteHostClosedError) << QByteArray();
            QTest::addRow("%s: a truncated body ends early", name)
                << int(face) << Fault(onFile).truncated(100) << 200 << int(QNetworkReply::RemoteHostClosedError)
                << _content.left(100);
            QTest::addRow("%s: a redirect points elsewhere", name)
                << int(face) << Fault(onFile).redirected(QStringLiteral("/elsewhere"), 307) << 307
                << int(QNetworkReply::NoError) << QByteArray();
        }
    }

    void faultsShapeTheAnswer()
    {
        QFETCH(int, face);
        QFETCH(Fault, fault);
        QFETCH(int, status);
        QFETCH(int, error);
        QFETCH(QByteArray, body);

        _server->addFault(fault);
        const auto reply = send(Face(face), "GET", fileUrl(Face(face)));
        QCOMPARE(reply.status, status);
        QCOMPARE(int(reply.error), error);
        QCOMPARE(reply.body, body);
        if (!fault.redirectTo.isEmpty()) {
            QCOMPARE(reply.redirectTarget.path(), QStringLiteral("/elsewhere"));
        }
    }

    void corruptedBodyKeepsItsLength()
    {
        _server->addFault(Fault::on("GET", QStringLiteral("*/file.bin")).corrupted());
        for (const Face face : {InProcess, Loopback}) {
            const auto reply = send(face, "GET", fileUrl(face));
            QCOMPARE(reply.status, 200);
            QCOMPARE(reply.body.size(), _content.size());
            QVERIFY(reply.body != _content);
        }
    }

    void wrongChecksumReachesHeadersAndListings()
    {
        const QByteArray stored = "SHA1:0123456789abcdef0123456789abcdef01234567";
        _server->addFault(Fault::on(QByteArray(), QStringLiteral("*/file.bin")).withWrongChecksum());
        const auto download = send(InProcess, "GET", fileUrl(InProcess));
        QVERIFY(download.header("FH-Checksum").startsWith("SHA1:"));
        QVERIFY(download.header("FH-Checksum") != stored);
        QCOMPARE(download.body, _content);

        const auto listing = send(InProcess, "PROPFIND", fileUrl(InProcess),
            "<?xml version=\"1.0\"?><d:propfind xmlns:d=\"DAV:\"><d:prop><checksums xmlns=\"http://fernhold.org/ns\"/></d:prop></d:propfind>");
        QCOMPARE(listing.status, 207);
        QVERIFY(listing.body.contains("<fh:checksum>SHA1:"));
        QVERIFY(!listing.body.contains(stored));
    }

    void countedFaultIsUsedUp()
    {
        const int id = _server->addFault(Fault::on("GET", QStringLiteral("*/file.bin")).withStatus(500).count(2));
        QCOMPARE(send(InProcess, "GET", fileUrl(InProcess)).status, 500);
        QCOMPARE(send(Loopback, "GET", fileUrl(Loopback)).status, 500);
        QCOMPARE(send(InProcess, "GET", fileUrl(InProcess)).status, 200);
        QCOMPARE(_server->state().faults().hits(id), 2);
    }

    void afterEffectStoresButFails()
    {
        _server->addFault(Fault::on("PUT", QStringLiteral("*/file.bin")).withStatus(502).afterEffect().once());
        QCOMPARE(send(InProcess, "PUT", fileUrl(InProcess), "stored anyway").status, 502);
        QCOMPARE(send(InProcess, "GET", fileUrl(InProcess)).body, QByteArray("stored anyway"));
    }

    void cookieIsSetAndSentBack()
    {
        for (const Face face : {InProcess, Loopback}) {
            _server->addFault(Fault::on("GET", QStringLiteral("*/file.bin")).withCookie("session=abc; Path=/").once());
            QCOMPARE(send(face, "GET", fileUrl(face)).status, 200);
            QCOMPARE(send(face, "GET", fileUrl(face)).status, 200);
            QCOMPARE(_server->state().requests().last().header("Cookie"), QByteArray("session=abc"));
        }
    }

    void delayHoldsTheAnswerBack()
    {
        // Only the lower bound is checked: the answer cannot come sooner.
        _server->addFault(Fault::on("GET", QStringLiteral("*/file.bin")).withDelay(200));
        for (const Face face : {InProcess, Loopback}) {
            QElapsedTimer timer;
            timer.start();
            QCOMPARE(send(face, "GET", fileUrl(face)).body, _content);
            QVERIFY(timer.elapsed() >= 200);
        }
    }

    void controlEndpointSetsFaults()
    {
        _server->state().options().controlEndpoint = true;
        QUrl control = _loopbackUrl;
        control.setPath(QStringLiteral("/_emulator/faults"));
        const QByteArray fault = QJsonDocument(Fault::on("GET", QStringLiteral("*/file.bin")).withStatus(418).toJson()).toJson();
        QCOMPARE(TestClient::send(*_socketManager, "POST", control, fault).status, 200);
        QCOMPARE(send(Loopback, "GET", fileUrl(Loopback)).status, 418);

        QCOMPARE(TestClient::send(*_socketManager, "DELETE", control).status, 200);
        QCOMPARE(send(Loopback, "GET", fileUrl(Loopback)).status, 200);

        _server->state().options().controlEndpoint = false;
        QCOMPARE(TestClient::send(*_socketManager, "POST", control, fault).status, 404);
    }

    void serverInItsOwnProcess()
    {
        QProcess program;
        program.start(QStringLiteral(TEST_SERVER_PROGRAM), {QStringLiteral("--http"), QStringLiteral("--user"), QStringLiteral("bob:pw")});
        QVERIFY(program.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(program.canReadLine(), 10000);
        const QUrl base(QString::fromUtf8(program.readLine().trimmed()));
        QCOMPARE(base.scheme(), QStringLiteral("http"));
        QCOMPARE(base.host(), QStringLiteral("127.0.0.1"));
        const HeaderList auth = {{"Authorization", TestClient::basicAuthorization(QStringLiteral("bob"), "pw")}};

        QUrl control = base;
        control.setPath(QStringLiteral("/_emulator/files/bob/hello.txt"));
        QCOMPARE(TestClient::send(*_socketManager, "PUT", control, "hello").status, 200);
        const QUrl file(ServerEmulator::davUrl(base, QStringLiteral("bob")).toString() + QStringLiteral("hello.txt"));
        QCOMPARE(TestClient::send(*_socketManager, "GET", file, {}, auth).body, QByteArray("hello"));

        control.setPath(QStringLiteral("/_emulator/faults"));
        const QByteArray fault = QJsonDocument(Fault::on("GET", QStringLiteral("*/hello.txt")).truncated(2).once().toJson()).toJson();
        QCOMPARE(TestClient::send(*_socketManager, "POST", control, fault).status, 200);
        const auto truncated = TestClient::send(*_socketManager, "GET", file, {}, auth);
        QCOMPARE(truncated.error, QNetworkReply::RemoteHostClosedError);
        QCOMPARE(truncated.body, QByteArray("he"));
        QCOMPARE(TestClient::send(*_socketManager, "GET", file, {}, auth).body, QByteArray("hello"));

        program.terminate();
        QVERIFY(program.waitForFinished(10000));
    }
};

QTEST_GUILESS_MAIN(TestFaults)
#include "tst_faults.moc"
