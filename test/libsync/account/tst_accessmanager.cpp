/*
 * Sends requests through an AccessManager to an emulated server and checks which headers and
 * attributes they end up with. One server and one manager are set up in initTestCase and shared by
 * the slots, and init empties the server's record before each test function and data row. Headers
 * are compared as the server recorded them. Redirect and HTTP/2 settings are not headers, so they
 * are read from the request that the reply carries. The last slot uses a manager of its own to see
 * how a login challenge is answered when no user is known.
 */
#include "account/accessmanager.h"

#include "account/cookiejar.h"
#include "logcapture.h"
#include "common/utility.h"

#include "serverfixture.h"
#include "testclient.h"

#include <QtCore/QRegularExpression>
#include <QtNetwork/QNetworkReply>
#include <QtTest/QtTest>

using namespace FHX;
using FHX::Emulator::HeaderList;
using FHX::Emulator::ServerEmulator;
using FHX::Emulator::TestClient;

class TestAccessManager : public QObject
{
    Q_OBJECT

private:
    ServerEmulator *_server = nullptr;
    QUrl _url;
    AccessManager *_manager = nullptr;

    // The path is added to the string form, so _url is taken to have no slash at its end; with
    // one, the result would hold a double slash.
    QUrl statusUrl() const { return QUrl(_url.toString() + QStringLiteral("/status.php")); }

    // The reply's request as it went out, once the reply has finished.
    QNetworkRequest sent(QNetworkReply *reply)
    {
        // A reply that has already finished does not emit the signal again, so waiting for it
        // would use up the full ten seconds.
        if (!reply->isFinished()) {
            QSignalSpy done(reply, &QNetworkReply::finished);
            done.wait(10000);
        }
        // The request is copied before the reply is scheduled for deletion, so callers can still
        // read its attributes afterwards.
        const QNetworkRequest request = reply->request();
        reply->deleteLater();
        return request;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Has to come before the first request: the value read then holds for the whole process,
        // and an inherited setting would upset http2IsReadOnceFromTheEnvironment.
        qunsetenv("FERNHOLD_HTTP2_ENABLED");
        ServerFixture::Options options;
        options.users.clear();
        _server = ServerFixture::startServer(options, this, &_url);
        QVERIFY(_server);
        _manager = new AccessManager(this);
        TestClient::trustCertificate(*_manager, _server->certificate());
    }

    void init()
    {
        // The tests expect exact numbers, one request in headers and two in
        // requestIdIsNewForEverySend, so nothing may be left over from an earlier row.
        _server->state().clearRequests();
    }

    void setsUpCookiesAndStrictTransportSecurity()
    {
        QVERIFY(qobject_cast<CookieJar *>(_manager->cookieJar()));
        QVERIFY(_manager->isStrictTransportSecurityEnabled());
    }

    // An empty callerValue means that the caller does not set the header at all; sentValue is what
    // the server must have received.
    void headers_data()
    {
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QByteArray>("callerValue");
        QTest::addColumn<QByteArray>("sentValue");

        QTest::newRow("Accept is always any type") << QByteArray("GET") << QByteArray("Accept") << QByteArray("application/json") << QByteArray("*/*");
        QTest::newRow("a PROPFIND gets the XML content type")
            << QByteArray("PROPFIND") << QByteArray("Content-Type") << QByteArray("application/xml") << QByteArray("text/xml; charset=utf-8");
        QTest::newRow("a propfind in lower case keeps the caller's content type")
            << QByteArray("propfind") << QByteArray("Content-Type") << QByteArray("application/xml") << QByteArray("application/xml");
        QTest::newRow("a caller's User-Agent is kept") << QByteArray("GET") << QByteArray("User-Agent") << QByteArray("probe/1.0") << QByteArray("probe/1.0");
        QTest::newRow("without one the client's User-Agent is sent")
            << QByteArray("GET") << QByteArray("User-Agent") << QByteArray() << Utility::userAgentString();
    }

    void headers()
    {
        QFETCH(QByteArray, verb);
        QFETCH(QByteArray, header);
        QFETCH(QByteArray, callerValue);
        QFETCH(QByteArray, sentValue);

        HeaderList headers;
        if (!callerValue.isEmpty()) {
            headers.append({header, callerValue});
        }
        TestClient::send(*_manager, verb, statusUrl(), {}, headers);
        QCOMPARE(_server->state().requests().size(), 1);
        QCOMPARE(_server->state().requests().first().header(header), sentValue);
    }

    void requestIdIsNewForEverySend()
    {
        // The same request object is sent twice, so an id stored in it or reused by the manager
        // would show up as a duplicate.
        const QNetworkRequest request(statusUrl());
        sent(_manager->get(request));
        sent(_manager->get(request));

        const auto requests = _server->state().requests();
        QCOMPARE(requests.size(), 2);
        // The 4 that opens the third group marks a random UUID. Upper-case digits or surrounding
        // braces would not match.
        static const QRegularExpression uuid(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12}$"));
        for (const auto &recorded : requests) {
            QVERIFY2(uuid.match(QString::fromLatin1(recorded.header("X-Request-ID"))).hasMatch(), recorded.header("X-Request-ID").constData());
        }
        QVERIFY(requests.at(0).header("X-Request-ID") != requests.at(1).header("X-Request-ID"));
    }

    void redirectPolicy_data()
    {
        QTest::addColumn<QVariant>("callerPolicy");
        QTest::addColumn<int>("sentPolicy");

        QTest::newRow("redirects are left to the jobs") << QVariant() << int(QNetworkRequest::ManualRedirectPolicy);
        QTest::newRow("a caller's policy is kept") << QVariant(int(QNetworkRequest::NoLessSafeRedirectPolicy)) << int(QNetworkRequest::NoLessSafeRedirectPolicy);
    }

    void redirectPolicy()
    {
        QFETCH(QVariant, callerPolicy);
        QFETCH(int, sentPolicy);

        QNetworkRequest request(statusUrl());
        // An invalid QVariant stands for a caller that sets no policy; the attribute is then left
        // out rather than set to an empty value.
        if (callerPolicy.isValid()) {
            request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, callerPolicy);
        }
        QCOMPARE(sent(_manager->get(request)).attribute(QNetworkRequest::RedirectPolicyAttribute).toInt(), sentPolicy);
    }

    void http2IsReadOnceFromTheEnvironment()
    {
        // Unset: HTTP/2 is not allowed over https.
        QCOMPARE(sent(_manager->get(QNetworkRequest(statusUrl()))).attribute(QNetworkRequest::Http2AllowedAttribute).toBool(), false);

        // The variable is read once per process.
        qputenv("FERNHOLD_HTTP2_ENABLED", "1");
        // Still false although the variable is now 1, because the request above had already caused
        // it to be read.
        QCOMPARE(sent(_manager->get(QNetworkRequest(statusUrl()))).attribute(QNetworkRequest::Http2AllowedAttribute).toBool(), false);
        qunsetenv("FERNHOLD_HTTP2_ENABLED");

        // Plain http keeps whatever the caller set.
        QUrl plain = statusUrl();
        plain.setScheme(QStringLiteral("http"));
        QNetworkRequest request(plain);
        request.setAttribute(QNetworkRequest::Http2AllowedAttribute, true);
        QNetworkReply *reply = _manager->get(request);
        // Checked straight after get(), without waiting for an answer: only the attribute matters,
        // and the port is still the one the server gave for its own URL.
        QCOMPARE(reply->request().attribute(QNetworkRequest::Http2AllowedAttribute).toBool(), true);
        reply->abort();
        reply->deleteLater();
    }

    void challengeWithoutUserGetsRandomUser()
    {
        _server->state().options().basicChallengeOnRoot = true;
        Fixtures::LogCapture log;
        // QNetworkAccessManager remembers logins, so the made-up user stays with this local
        // manager and does not reach the shared one.
        AccessManager manager;
        TestClient::trustCertificate(manager, _server->certificate());
        const auto reply = TestClient::send(manager, "GET", QUrl(_url.toString() + QLatin1Char('/')));
        // Switched back before the first check, since a failing QCOMPARE leaves the function and
        // the other tests use the same server.
        _server->state().options().basicChallengeOnRoot = false;

        QCOMPARE(reply.status, 401);
        QVERIFY(!log.matching(QStringLiteral("Server requested authentication and we didn't provide a user")).isEmpty());
        const auto requests = _server->state().requests();
        // The first request goes out without a login and is challenged; the second carries the
        // made-up user and is refused too, which leaves the final status at 401.
        QCOMPARE(requests.size(), 2);
        // Skips the six characters of "Basic " to reach the Base64 text, which decodes to user,
        // colon and password. The pattern wants a braced UUID of 36 characters (32 digits and 4
        // hyphens) as the user and nothing after the colon.
        const QByteArray login = QByteArray::fromBase64(requests.last().header("Authorization").mid(6));
        static const QRegularExpression bracedUuid(QStringLiteral("^\\{[0-9a-f-]{36}\\}:$"));
        QVERIFY2(bracedUuid.match(QString::fromLatin1(login)).hasMatch(), login.constData());
    }
};

QTEST_GUILESS_MAIN(TestAccessManager)
#include "tst_accessmanager.moc"
