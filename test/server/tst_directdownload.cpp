/*
 * Checks downloads by a link that carries a token in place of credentials. A test asks the handler
 * for a token bound to a user and a path, turns it into a URL and requests it without an
 * Authorization header; the status, the body and the checksum header then show what the token
 * allows. The handler comes out of the server's own dispatcher, so tokens added by a direct call
 * are the ones the requests meet. The server is built anew for each test, and no token or fault
 * carries over.
 */
#include "directdownloadhandler.h"
#include "fault.h"
#include "requestdispatcher.h"
#include "serveremulator.h"
#include "testclient.h"

#include <QtTest/QtTest>

#include <memory>

using namespace FHX::Emulator;

class TestDirectDownload : public QObject
{
    Q_OBJECT

    std::unique_ptr<ServerEmulator> _server;
    // This and the handler below are borrowed from _server and set again in init(); neither may be
    // used after cleanup().
    QNetworkAccessManager *_manager = nullptr;
    DirectDownloadHandler *_direct = nullptr;

    QUrl directUrl(const QByteArray &token) const { return DirectDownloadHandler::url(_server->inProcessUrl(), token); }

private Q_SLOTS:
    void init()
    {
        _server = std::make_unique<ServerEmulator>();
        ServerUser *alice = _server->addUser(QStringLiteral("alice"), "secret");
        // The content has ten different digits, so a cut or shifted body is recognised at once.
        // The checksum is stored with the file, and the download is expected to repeat it.
        alice->files().writeFile(QStringLiteral("Docs/report.txt"), "0123456789", 1700000000, "SHA1:87acec17cd9dcd20a716cc2cf67417b71c8a7016");
        _manager = _server->createAccessManager(_server.get());
        _direct = _server->dispatcher().handler<DirectDownloadHandler>();
        QVERIFY(_direct);
    }

    void cleanup() { _server.reset(); }

    void answers_data()
    {
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<bool>("knownToken");
        QTest::addColumn<QByteArray>("range");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");

        QTest::newRow("a known token gives the file without credentials") << QByteArray("GET") << true << QByteArray() << 200 << QByteArray("0123456789");
        // An open range from offset 6 leaves the last four of the ten bytes, "6789", with status
        // 206.
        QTest::newRow("a range resumes the file") << QByteArray("GET") << true << QByteArray("bytes=6-") << 206 << QByteArray("6789");
        QTest::newRow("an unknown token is not found") << QByteArray("GET") << false << QByteArray() << 404 << QByteArray();
        QTest::newRow("a token does not change the file") << QByteArray("PUT") << true << QByteArray() << 405 << QByteArray();
    }

    void answers()
    {
        QFETCH(QByteArray, verb);
        QFETCH(bool, knownToken);
        QFETCH(QByteArray, range);
        QFETCH(int, status);
        QFETCH(QByteArray, body);

        // Only the known token is registered; the other is made up and was never given to the
        // handler.
        const QByteArray token = knownToken ? _direct->addToken(QStringLiteral("alice"), QStringLiteral("Docs/report.txt")) : QByteArray("0000");
        HeaderList headers;
        if (!range.isEmpty()) {
            headers.append({"Range", range});
        }
        const auto reply = TestClient::send(*_manager, verb, directUrl(token), verb == "PUT" ? QByteArray("x") : QByteArray(), headers);
        QCOMPARE(reply.status, status);
        if (status < 300) {
            QCOMPARE(reply.body, body);
            // Also holds for the partial answer, where the header still gives the checksum of the
            // whole file and not of the four bytes sent.
            QCOMPARE(reply.header("FH-Checksum"), QByteArray("SHA1:87acec17cd9dcd20a716cc2cf67417b71c8a7016"));
        }
        // Read from the server's tree after every row. It matters most for PUT, whose body "x"
        // must not have replaced the file.
        QCOMPARE(_server->user(QStringLiteral("alice"))->files().content(_server->user(QStringLiteral("alice"))->files().find(QStringLiteral("Docs/report.txt"))),
            QByteArray("0123456789"));
    }

    void requiredCookie_data()
    {
        QTest::addColumn<QByteArray>("cookie");
        QTest::addColumn<int>("status");

        QTest::newRow("without its cookie the download is refused") << QByteArray() << 403;
        QTest::newRow("another cookie is not enough") << QByteArray("session=other") << 403;
        // The header holds two cookies, so the required one has to be found within the list;
        // comparing the whole header with it would refuse this request.
        QTest::newRow("its cookie among others opens it") << QByteArray("a=b; session=granted") << 200;
    }

    void requiredCookie()
    {
        QFETCH(QByteArray, cookie);
        QFETCH(int, status);

        // The third argument ties the token to a cookie. Without it, as in the other tests, the
        // token alone is enough.
        const QByteArray token = _direct->addToken(QStringLiteral("alice"), QStringLiteral("Docs/report.txt"), "session=granted");
        HeaderList headers;
        if (!cookie.isEmpty()) {
            headers.append({"Cookie", cookie});
        }
        QCOMPARE(TestClient::send(*_manager, "GET", directUrl(token), {}, headers).status, status);
    }

    void faultsApplyToTheDirectPath()
    {
        const QByteArray token = _direct->addToken(QStringLiteral("alice"), QStringLiteral("Docs/report.txt"));
        // The fault is matched by verb and path pattern and is used up by one request: the first
        // GET breaks off after "0123" with a network error, and the second gets all ten bytes.
        _server->addFault(Fault::on("GET", QStringLiteral("*/direct/*")).truncated(4).once());
        const auto cut = TestClient::send(*_manager, "GET", directUrl(token));
        QCOMPARE(cut.body, QByteArray("0123"));
        QVERIFY(cut.error != QNetworkReply::NoError);
        QCOMPARE(TestClient::send(*_manager, "GET", directUrl(token)).body, QByteArray("0123456789"));
    }

    void removedTokenIsGone()
    {
        const QByteArray token = _direct->addToken(QStringLiteral("alice"), QStringLiteral("Docs/report.txt"));
        // The token worked as an address only while it was registered; after removal the answer is
        // 404, the same as for one that never existed.
        _direct->removeToken(token);
        QCOMPARE(TestClient::send(*_manager, "GET", directUrl(token)).status, 404);
    }
};

QTEST_GUILESS_MAIN(TestDirectDownload)
#include "tst_directdownload.moc"
