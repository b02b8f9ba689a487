/*
 * Opens real WebSocket connections to a push server and checks how it answers login frames and
 * what it sends after changes. Each test gets a fresh server with one user, alice, who has a
 * password and an app password. connectClient() opens a socket and sends the two login frames;
 * texts that come back pile up in the client in order of arrival. The tests then change a file,
 * call a notify method or post to the control endpoint, and wait for that list to grow. After a
 * login its first entry is the answer, so notifications count from index 1.
 */
#include "serveremulator.h"
#include "testclient.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtTest/QtTest>
#include <QtWebSockets/QWebSocket>

using namespace FHX::Emulator;

// The push service as a client meets it: login frames, the answers, and the
// notifications that follow changes on the server.
class TestPush : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<ServerEmulator> _server;
    // Comes from startPush() in init() and is not deleted here; each test gets a new one with its
    // server.
    PushServer *_push = nullptr;

    // Kept on the heap by connectClient(), because the signal handler holds a pointer to received
    // and that address must not move.
    struct Client
    {
        QWebSocket socket;
        QStringList received;
    };

    // Returns once both frames are handed to the socket, not once the server has answered, so
    // callers must wait for the answer themselves. The order is fixed: user first, then password.
    // Null means that no connection came about within ten seconds.
    std::unique_ptr<Client> connectClient(const QString &user, const QString &password)
    {
        auto client = std::make_unique<Client>();
        // Connected before open(), so that no early text is lost.
        QObject::connect(&client->socket, &QWebSocket::textMessageReceived,
            [received = &client->received](const QString &text) { received->append(text); });
        client->socket.open(_push->url());
        // open() only starts the handshake; qWaitFor() runs the event loop that completes it.
        if (!QTest::qWaitFor([&] { return client->socket.state() == QAbstractSocket::ConnectedState; }, 10000)) {
            return nullptr;
        }
        client->socket.sendTextMessage(user);
        client->socket.sendTextMessage(password);
        return client;
    }

private Q_SLOTS:
    void init()
    {
        _server = std::make_unique<ServerEmulator>();
        _server->addUser(QStringLiteral("alice"), "secret")->appPasswords.append("app-token");
        _push = _server->startPush();
        QVERIFY(_push);
    }

    void cleanup()
    {
        _server.reset();
    }

    void capabilitiesAnnounceTheEndpoint()
    {
        QNetworkAccessManager *manager = _server->createAccessManager(_server.get());
        const auto reply = TestClient::send(*manager, "GET",
            QUrl(_server->inProcessUrl().toString() + QStringLiteral("/ocs/v2.php/cloud/capabilities?format=json")));
        // A missing key yields an undefined value and then an empty object, so an absent section
        // fails the comparisons below instead of crashing.
        const QJsonObject push = QJsonDocument::fromJson(reply.body)["ocs"]["data"]["capabilities"]["ruzazo_devu"].toObject();
        QCOMPARE(push["endpoints"]["websocket"].toString(), _push->url().toString());
        QCOMPARE(push["type"].toArray().size(), 3);
    }

    void login_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("answer");

        QTest::newRow("the password is accepted") << QStringLiteral("secret") << QStringLiteral("authenticated");
        QTest::newRow("an app password is accepted") << QStringLiteral("app-token") << QStringLiteral("authenticated");
        QTest::newRow("a wrong password is rejected") << QStringLiteral("wrong") << QStringLiteral("err: Invalid credentials");
    }

    void login()
    {
        QFETCH(QString, password);
        QFETCH(QString, answer);

        auto client = connectClient(QStringLiteral("alice"), password);
        QVERIFY(client);
        QTRY_COMPARE_WITH_TIMEOUT(client->received, QStringList{answer}, 30000);
        // The log shows the password frame as a placeholder, for accepted and rejected logins
        // alike.
        QCOMPARE(_push->receivedMessages(), (QStringList{QStringLiteral("alice"), QStringLiteral("<password>")}));
    }

    void changesAreAnnounced()
    {
        auto plain = connectClient(QStringLiteral("alice"), QStringLiteral("secret"));
        auto withIds = connectClient(QStringLiteral("alice"), QStringLiteral("app-token"));
        QVERIFY(plain && withIds);
        // Both logins must be through before the file is written, or a connection could miss the
        // announcement.
        QTRY_COMPARE_WITH_TIMEOUT(_push->authenticatedConnections(QStringLiteral("alice")), 2, 30000);
        withIds->socket.sendTextMessage(QStringLiteral("listen notify_file_id"));
        // Sending only queues the frame. Writing the file before the server has read it could
        // bring the form without ids.
        QTRY_VERIFY_WITH_TIMEOUT(_push->receivedMessages().contains(QStringLiteral("listen notify_file_id")), 30000);

        const FileNode *file = _server->user(QStringLiteral("alice"))->files().writeFile(QStringLiteral("a.txt"), "a");
        // The file's own id comes first, then its folder's: file 12 in folder 3 gives
        // "notify_file_id [12,3]".
        const QString ids = QStringLiteral("notify_file_id [%1,%2]").arg(file->fileId).arg(file->parent->fileId);
        QTRY_COMPARE_WITH_TIMEOUT(withIds->received.size(), 2, 30000);
        QCOMPARE(withIds->received.last(), ids);
        QTRY_COMPARE_WITH_TIMEOUT(plain->received.size(), 2, 30000);
        QCOMPARE(plain->received.last(), QStringLiteral("notify_file"));

        _push->notifyActivity(QStringLiteral("alice"));
        _push->notifyNotification(QStringLiteral("alice"));
        // Four texts: the login answer, notify_file and the two new ones; mid(2) drops the first
        // two.
        QTRY_COMPARE_WITH_TIMEOUT(plain->received.size(), 4, 30000);
        QCOMPARE(plain->received.mid(2), (QStringList{QStringLiteral("notify_activity"), QStringLiteral("notify_notification")}));
    }

    void theControlEndpointPushesOnDemand_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("received");

        QTest::newRow("a notification push reaches the user") << QByteArray(R"({"user":"alice","message":"notify_notification"})") << 200
                                                               << QStringList{QStringLiteral("notify_notification")};
        QTest::newRow("an activity push reaches the user") << QByteArray(R"({"user":"alice","message":"notify_activity"})") << 200
                                                           << QStringList{QStringLiteral("notify_activity")};
        // This text is a real login answer, yet it may not be pushed on demand. An empty list
        // marks the rows where nothing may arrive.
        QTest::newRow("an unknown message is refused") << QByteArray(R"({"user":"alice","message":"authenticated"})") << 400 << QStringList{};
        QTest::newRow("an unknown user is refused") << QByteArray(R"({"user":"mallory","message":"notify_activity"})") << 400 << QStringList{};
    }

    void theControlEndpointPushesOnDemand()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QStringList, received);

        auto client = connectClient(QStringLiteral("alice"), QStringLiteral("secret"));
        QVERIFY(client);
        QTRY_COMPARE_WITH_TIMEOUT(client->received, QStringList{QStringLiteral("authenticated")}, 30000);
        _server->state().options().controlEndpoint = true;
        QNetworkAccessManager *manager = _server->createAccessManager(_server.get());
        const auto reply = TestClient::send(*manager, "POST", QUrl(_server->inProcessUrl().toString() + QStringLiteral("/_emulator/push")),
            body, {{"X-Control-Token", _server->state().options().controlToken}});
        QCOMPARE(reply.status, status);
        if (received.isEmpty()) {
            // A known message afterwards shows that nothing came before it.
            _push->notifyFile(QStringLiteral("alice"));
            received = QStringList{QStringLiteral("notify_file")};
        }
        // mid(1) skips the login answer. Had the refused "authenticated" slipped through, the list
        // would be that text followed by notify_file, and the comparison would fail.
        QTRY_COMPARE_WITH_TIMEOUT(client->received.mid(1), received, 30000);
    }
};

QTEST_GUILESS_MAIN(TestPush)
#include "tst_push.moc"
