/*
 * Runs checksum requests against an emulated server that is rebuilt before every test function and
 * data row, so no stored checksum or fault carries over. init() creates the server, a user and one
 * file, then the access manager and URL through which the tests send their requests. One test
 * reads the stored header with GET; the other sends PATCH and follows it with GET, comparing what
 * the server answered with what it kept.
 */
#include "fault.h"
#include "serveremulator.h"
#include "testclient.h"

#include <QtCore/QCryptographicHash>
#include <QtTest/QtTest>

#include <memory>

using namespace FHX::Emulator;

// The checksum headers a download meets: the one stored with a file, sent
// with every GET, and the recalculation a client asks for with PATCH.
class TestWebDavChecksums : public QObject
{
    Q_OBJECT

    std::unique_ptr<ServerEmulator> _server;
    QNetworkAccessManager *_manager = nullptr;
    QUrl _file;
    const QByteArray _auth = TestClient::basicAuthorization(QStringLiteral("alice"), "secret");

    static QByteArray sha1(const QByteArray &content) { return QCryptographicHash::hash(content, QCryptographicHash::Sha1).toHex(); }

private Q_SLOTS:
    void init()
    {
        _server = std::make_unique<ServerEmulator>();
        ServerUser *alice = _server->addUser(QStringLiteral("alice"), "secret");
        // The stored checksum is deliberately not the digest of "content", so a stored value can
        // be told from a computed one.
        alice->files().writeFile(QStringLiteral("a.txt"), "content", 1700000000, "SHA1:stale");
        _manager = _server->createAccessManager(_server.get());
        _file = QUrl(ServerEmulator::davUrl(_server->inProcessUrl(), QStringLiteral("alice")).toString() + QStringLiteral("a.txt"));
    }

    void cleanup() { _server.reset(); }

    void getCarriesTheStoredChecksum()
    {
        const auto reply = TestClient::send(*_manager, "GET", _file, {}, {{"Authorization", _auth}});
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.header("FH-Checksum"), QByteArray("SHA1:stale"));
    }

    void recalculation_data()
    {
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<bool>("falsified");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QByteArray>("storedAfter");

        const QByteArray fresh = "SHA1:" + sha1("content");
        QTest::newRow("a known type is computed anew and stored") << QByteArray("SHA1") << false << 200 << fresh << fresh;
        QTest::newRow("an unknown type is refused and changes nothing")
            << QByteArray("CRC99") << false << 400 << QByteArray() << QByteArray("SHA1:stale");
        // Here "falsified" is a marker that selects the looser check in recalculation(), not the
        // header value expected.
        QTest::newRow("a falsified answer still stores the true value") << QByteArray("SHA1") << true << 200 << QByteArray("falsified") << fresh;
    }

    void recalculation()
    {
        QFETCH(QByteArray, type);
        QFETCH(bool, falsified);
        QFETCH(int, status);
        QFETCH(QByteArray, answer);
        QFETCH(QByteArray, storedAfter);

        if (falsified) {
            // The fault is limited to PATCH and to one use, so the GET below is answered normally.
            _server->addFault(Fault::on("PATCH", QStringLiteral("*/a.txt")).withWrongChecksum().once());
        }
        const auto reply = TestClient::send(*_manager, "PATCH", _file, {}, {{"Authorization", _auth}, {"X-Recalculate-Hash", type}});
        QCOMPARE(reply.status, status);
        if (answer == "falsified") {
            // The wrong value is not fixed here: it only has to be present and differ from the
            // true checksum.
            QVERIFY(reply.header("FH-Checksum") != storedAfter);
            QVERIFY(!reply.header("FH-Checksum").isEmpty());
        } else {
            QCOMPARE(reply.header("FH-Checksum"), answer);
        }
        // The PATCH answer alone cannot show what was stored, so a second request reads it back.
        const auto get = TestClient::send(*_manager, "GET", _file, {}, {{"Authorization", _auth}});
        QCOMPARE(get.header("FH-Checksum"), storedAfter);
    }
};

QTEST_GUILESS_MAIN(TestWebDavChecksums)
#include "tst_webdavchecksums.moc"
