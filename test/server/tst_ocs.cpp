/*
 * Sends requests to a ServerEmulator through its in-process URL, without ever calling listen(),
 * and checks the status codes, headers and JSON or XML fields that come back. Before each test
 * init() builds a server with one user and an access manager for it; the test then changes
 * options, capabilities or faults on that server and asks it. Most requests go through get(),
 * which adds the OCS header and the user's credentials. cleanup() drops the server, so no changed
 * setting reaches the next test.
 */
#include "serveremulator.h"
#include "testclient.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtTest/QtTest>

using namespace FHX::Emulator;

// The probes and OCS calls: status.php, index.php/204, capabilities and the
// user's own data, in the forms the client reads.
class TestOcs : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<ServerEmulator> _server;
    // Replaced in init() along with the server it was made from, so it must not be used across
    // tests.
    QNetworkAccessManager *_manager = nullptr;

    // An empty password sends the request without credentials. Passing {} is therefore not the
    // same as leaving the argument out, which logs in with "secret".
    TestClient::Reply get(const QString &path, const QByteArray &password = "secret", const QByteArray &verb = "GET")
    {
        HeaderList headers = {{"OCS-APIREQUEST", "true"}};
        if (!password.isEmpty()) {
            headers.append({"Authorization", TestClient::basicAuthorization(QStringLiteral("alice"), password)});
        }
        return TestClient::send(*_manager, verb, QUrl(_server->inProcessUrl().toString() + path), {}, headers);
    }

private Q_SLOTS:
    void init()
    {
        _server = std::make_unique<ServerEmulator>();
        ServerUser *alice = _server->addUser(QStringLiteral("alice"), "secret", QStringLiteral("Alice Liddell"));
        // A second password for the same user, which appPasswordCanBeRevoked() takes away again.
        alice->appPasswords.append("app-token");
        // With the 100-byte file below, this quota gives the numbers that userDataAndQuota()
        // expects.
        alice->quota = 1000;
        alice->files().writeFile(QStringLiteral("a.txt"), QByteArray(100, 'a'));
        _manager = _server->createAccessManager(_server.get());
    }

    void cleanup()
    {
        _server.reset();
    }

    void statusPhpDescribesTheServer()
    {
        _server->state().setVersion(QStringLiteral("31.0.2.4"));
        const auto reply = get(QStringLiteral("/status.php"), {});
        QCOMPARE(reply.status, 200);
        const QJsonObject status = QJsonDocument::fromJson(reply.body).object();
        // Compared as JSON values, so a string "true" in place of the boolean would fail.
        QCOMPARE(status.value(QLatin1String("installed")), QJsonValue(true));
        QCOMPARE(status.value(QLatin1String("maintenance")), QJsonValue(false));
        QCOMPARE(status.value(QLatin1String("version")).toString(), QStringLiteral("31.0.2.4"));
        QCOMPARE(status.value(QLatin1String("versionstring")).toString(), QStringLiteral("31.0.2"));
    }

    void statusPhpInTheSubfolder()
    {
        _server->state().options().statusInSubfolder = true;
        // The page moves instead of being served twice: the root has to answer 404 while the
        // option is on.
        QCOMPARE(get(QStringLiteral("/status.php"), {}).status, 404);
        QCOMPARE(get(QStringLiteral("/stratovel/status.php"), {}).status, 200);
    }

    void statusPhpFollowsARedirect()
    {
        _server->addFault(Fault::on("GET", QStringLiteral("/status.php")).redirected(QStringLiteral("/moved/status.php"), 301));
        // The redirect itself is reported, not followed, so the test can see the 301 and then asks
        // at the new place on its own.
        const auto moved = get(QStringLiteral("/status.php"), {});
        QCOMPARE(moved.status, 301);
        QCOMPARE(moved.redirectTarget, QUrl(_server->inProcessUrl().toString() + QStringLiteral("/moved/status.php")));
        // The fault's pattern has no wildcard and so does not match this longer path; otherwise
        // the answer would be a redirect again.
        QCOMPARE(get(QStringLiteral("/moved/status.php"), {}).status, 200);
    }

    void maintenanceIsAnnouncedAndEnforced()
    {
        _server->state().options().maintenance = true;
        // status.php must keep answering during maintenance, as it is how a client learns the
        // reason for the 503 from everything else.
        const auto status = get(QStringLiteral("/status.php"), {});
        QCOMPARE(QJsonDocument::fromJson(status.body).object().value(QLatin1String("maintenance")), QJsonValue(true));
        const auto dav = get(QStringLiteral("/remote.php/dav/files/alice/a.txt"));
        QCOMPARE(dav.status, 503);
        // The angle brackets make sure that the exception name is the whole text of its XML
        // element.
        QVERIFY(dav.body.contains(">Sabre\\DAV\\Exception\\ServiceUnavailable<"));
    }

    void costFreeUrlAnswersNoContent()
    {
        const auto reply = get(QStringLiteral("/index.php/204"), {});
        QCOMPARE(reply.status, 204);
        QVERIFY(reply.body.isEmpty());
    }

    void rootChallengesWhenAsked()
    {
        // The same request before and after, so the 401 can only come from the option.
        QCOMPARE(get(QString(), {}).status, 200);
        _server->state().options().basicChallengeOnRoot = true;
        const auto reply = get(QString(), {});
        QCOMPARE(reply.status, 401);
        QVERIFY(reply.header("WWW-Authenticate").startsWith("Basic"));
    }

    void capabilitiesCarryTheOcsStatus_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("statusCode");

        QTest::newRow("version 1 reports success as 100") << QStringLiteral("/ocs/v1.php/cloud/capabilities?format=json")
                                                          << QByteArray("\"statuscode\":100");
        QTest::newRow("version 2 reports success as 200") << QStringLiteral("/ocs/v2.php/cloud/capabilities?format=json")
                                                          << QByteArray("\"statuscode\":200");
    }

    void capabilitiesCarryTheOcsStatus()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, statusCode);

        // The slash separates levels: this sets "enabled" inside a "user_status" object, as it is
        // read back below.
        _server->state().setCapability(QStringLiteral("user_status/enabled"), true);
        const auto reply = get(path);
        // The HTTP status is 200 for both versions; only the status code inside the body differs,
        // 100 or 200.
        QCOMPARE(reply.status, 200);
        // Clients find the status with a pattern that allows no blank after the colon.
        QVERIFY2(reply.body.contains(statusCode), reply.body.constData());
        const QJsonObject data = QJsonDocument::fromJson(reply.body).object().value(QLatin1String("ocs")).toObject()
                                     .value(QLatin1String("data")).toObject();
        const QJsonObject capabilities = data.value(QLatin1String("capabilities")).toObject();
        QCOMPARE(capabilities.value(QLatin1String("files")).toObject().value(QLatin1String("locking")).toString(), QStringLiteral("1.0"));
        QCOMPARE(capabilities.value(QLatin1String("user_status")).toObject().value(QLatin1String("enabled")), QJsonValue(true));
        QCOMPARE(data.value(QLatin1String("version")).toObject().value(QLatin1String("string")).toString(), _server->state().versionString());
    }

    void xmlIsTheDefaultFormat()
    {
        // The same call without "format=json", which is all that decides between the two formats.
        const auto reply = get(QStringLiteral("/ocs/v1.php/cloud/capabilities"));
        QVERIFY(reply.body.startsWith("<?xml version=\"1.0\"?>"));
        QVERIFY(reply.body.contains("<statuscode>100</statuscode>"));
    }

    void userDataAndQuota()
    {
        const auto reply = get(QStringLiteral("/ocs/v1.php/cloud/user?format=json"));
        QVERIFY(reply.body.contains("\"statuscode\":100"));
        const QJsonObject data = QJsonDocument::fromJson(reply.body).object().value(QLatin1String("ocs")).toObject()
                                     .value(QLatin1String("data")).toObject();
        QCOMPARE(data.value(QLatin1String("id")).toString(), QStringLiteral("alice"));
        QCOMPARE(data.value(QLatin1String("display-name")).toString(), QStringLiteral("Alice Liddell"));
        const QJsonObject quota = data.value(QLatin1String("quota")).toObject();
        // The one file of 100 bytes is what is used; of the quota of 1000 that leaves 900 free.
        QCOMPARE(quota.value(QLatin1String("used")).toInteger(), 100);
        QCOMPARE(quota.value(QLatin1String("quota")).toInteger(), 1000);
        QCOMPARE(quota.value(QLatin1String("free")).toInteger(), 900);

        // Without credentials the refusal is a real HTTP 401, not just a code inside an answer
        // with status 200.
        const auto anonymous = get(QStringLiteral("/ocs/v1.php/cloud/user?format=json"), {});
        QCOMPARE(anonymous.status, 401);
    }

    void appPasswordCanBeRevoked()
    {
        // The client revokes without the OCS header and format; the server accepts that.
        const auto refused = TestClient::send(*_manager, "DELETE", QUrl(_server->inProcessUrl().toString() + QStringLiteral("/ocs/v2.php/core/apppassword")),
            {}, {{"Authorization", TestClient::basicAuthorization(QStringLiteral("alice"), "secret")}});
        // The password is right, so this is no 401: the login password is simply not an app
        // password and cannot be revoked this way.
        QCOMPARE(refused.status, 403);
        const auto revoked = TestClient::send(*_manager, "DELETE", QUrl(_server->inProcessUrl().toString() + QStringLiteral("/ocs/v2.php/core/apppassword")),
            {}, {{"Authorization", TestClient::basicAuthorization(QStringLiteral("alice"), "app-token")}});
        QCOMPARE(revoked.status, 200);
        // The revoked token stops working with the very next request, while the login password of
        // the same user stays valid.
        QCOMPARE(get(QStringLiteral("/ocs/v2.php/cloud/user?format=json"), "app-token").status, 401);
        QCOMPARE(get(QStringLiteral("/ocs/v2.php/cloud/user?format=json"), "secret").status, 200);
    }
};

// An event loop without a GUI is enough here, as the requests only need their signals delivered.
QTEST_GUILESS_MAIN(TestOcs)
#include "tst_ocs.moc"
