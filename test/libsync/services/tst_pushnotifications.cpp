/*
 * Runs the push client of an account against an emulator started anew for each test, and judges it
 * from both ends. On the client side, makeNotifications() turns signals into words in _signals,
 * which the tests mostly compare as whole lists, so a surplus, absent or misplaced signal fails.
 * On the server side, _push tells which frames arrived and how connections closed. Tests that
 * begin after a login call loggedIn(); those about the login itself build account and object
 * themselves. Both need init() first, which starts the service and makes the process trust its
 * certificate.
 */
#include "account/account.h"
#include "accountfixture.h"
#include "logcapture.h"
#include "services/pushnotifications.h"

#include "serverfixture.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtNetwork/QSslConfiguration>
#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>

using namespace FHX;
using namespace FHX::Emulator;

// Push notifications of an account against the emulator's push service over a
// real WebSocket (wss with the emulator's certificate trusted).
class TestPushNotifications : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<ServerEmulator> _server;
    QUrl _url;
    // Obtained from _server and not deleted here; init() sets it again for each test.
    PushServer *_push = nullptr;
    AccountPtr _account;
    std::unique_ptr<PushNotifications> _notifications;
    // Every signal of the object under test, in order of arrival.
    QStringList _signals;
    // One entry per "fileIds" in _signals. loggedIn() clears _signals but not this list, which
    // works because a login emits no file ids.
    QList<QList<qint64>> _fileIds;
    QSslConfiguration _defaultTls;

    static QString alice() { return QStringLiteral("alice"); }

    // Capabilities naming the endpoint without announcing any type, so the
    // account keeps out of the way and the test drives its own object.
    static QVariantMap pushCapabilities(const QString &webSocketUrl)
    {
        return QVariantMap{{QStringLiteral("ruzazo_devu"),
            QVariantMap{{QStringLiteral("endpoints"), QVariantMap{{QStringLiteral("websocket"), webSocketUrl}}}}}};
    }

    AccountPtr makeAccount(const QString &password, const QString &webSocketUrl)
    {
        AccountPtr account = AccountFixture::makeAccount(*_server, _url, alice(), password);
        account->setCapabilities(pushCapabilities(webSocketUrl));
        return account;
    }

    PushNotifications *makeNotifications(const AccountPtr &account)
    {
        // Replaces, and so destroys, the object of an earlier call. The object gets the account as
        // a raw pointer, so the account has to outlive it.
        _notifications = std::make_unique<PushNotifications>(account.data());
        PushNotifications *notifications = _notifications.get();
        connect(notifications, &PushNotifications::ready, this, [this] { _signals.append(QStringLiteral("ready")); });
        // The captured AccountPtr shares ownership: the account stays alive as long as this
        // connection, that is, until the object is destroyed. A test that wants to see the account
        // die first can't use this helper.
        connect(notifications, &PushNotifications::filesChanged, this, [this, account](Account *from) {
            _signals.append(from == account.data() ? QStringLiteral("files") : QStringLiteral("files of another account"));
        });
        connect(notifications, &PushNotifications::fileIdsChanged, this, [this](Account *, const QList<qint64> &ids) {
            _signals.append(QStringLiteral("fileIds"));
            _fileIds.append(ids);
        });
        connect(notifications, &PushNotifications::notificationsChanged, this, [this] { _signals.append(QStringLiteral("notifications")); });
        connect(notifications, &PushNotifications::activitiesChanged, this, [this] { _signals.append(QStringLiteral("activities")); });
        connect(notifications, &PushNotifications::authenticationFailed, this, [this] { _signals.append(QStringLiteral("authenticationFailed")); });
        connect(notifications, &PushNotifications::connectionLost, this, [this] { _signals.append(QStringLiteral("connectionLost")); });
        return notifications;
    }

    // Logs in as alice with her password and forgets what the login emitted.
    PushNotifications *loggedIn()
    {
        // Returns null on failure instead of using QVERIFY, which expands to a plain return and so
        // needs a void function. Callers have to QVERIFY the result themselves.
        _account = makeAccount(QStringLiteral("secret"), endpoint());
        PushNotifications *notifications = makeNotifications(_account);
        notifications->setup();
        // Four is the length of loginSignals(). Waiting for the whole set, and not just for
        // "ready", keeps a late refresh signal from landing in the list after it is cleared.
        if (!QTest::qWaitFor([&] { return _signals.size() >= 4; }, 10000) || !notifications->isReady()) {
            return nullptr;
        }
        _signals.clear();
        return notifications;
    }

    static const QStringList loginSignals()
    {
        // The order counts: "ready" comes first, then one refresh for each kind of listener, since
        // anything may have changed while no connection was up.
        return {QStringLiteral("ready"), QStringLiteral("files"), QStringLiteral("notifications"), QStringLiteral("activities")};
    }

    // A login attempt sends the user name as a frame of its own, so counting those frames counts
    // attempts, rejected ones included. Three rejected passwords give 3.
    int logins() const { return int(_push->receivedMessages().count(alice())); }

    // The push service at the account's own origin, as the capabilities of
    // a real installation announce it.
    QString endpoint() const { return ServerEmulator::pushUrlAt(_url).toString(); }

private Q_SLOTS:
    void init()
    {
        // Also fills _url, which the accounts and endpoint() are built from.
        _server = ServerFixture::startServer(ServerFixture::Options(), &_url);
        QVERIFY(_server);
        _push = _server->startPush(/*secure=*/true, ServerEmulator::PushAddress::ServerOrigin);
        QVERIFY(_push);
        // Otherwise changes on the server would send messages of their own, and the exact signal
        // lists would no longer depend on the test's sendText() calls alone.
        _push->setAutomaticNotifications(false);

        // The socket has no TLS configuration of its own: it trusts what the
        // process trusts.
        _defaultTls = QSslConfiguration::defaultConfiguration();
        // This default is process-wide, so it must be in place before a test calls setup(), and
        // the previous one must be saved first for cleanup() to put back.
        QSslConfiguration::setDefaultConfiguration(AccountFixture::trusting(_server->certificate()));
        // Qt Test runs all test functions on one instance of this class, so records of the
        // previous test would still be here.
        _signals.clear();
        _fileIds.clear();
    }

    void cleanup()
    {
        // The order matters: the object holds a raw pointer to the account, and its connections
        // hold a share in it, so it goes first. The server goes last, while nothing is left that
        // talks to it.
        _notifications.reset();
        _account.reset();
        _server.reset();
        QSslConfiguration::setDefaultConfiguration(_defaultTls);
    }

    void loginSendsTheCredentialsThenAsksForFileIds()
    {
        PushNotifications *notifications = loggedIn();
        QVERIFY(notifications);
        // The service records a placeholder in place of the password. The wait is needed because
        // loggedIn() returns on client signals, and the last frame may still be on its way to the
        // server then.
        QTRY_COMPARE_WITH_TIMEOUT(_push->receivedMessages(), (QStringList{alice(), QStringLiteral("<password>"), QStringLiteral("listen notify_file_id")}), 30000);
        QCOMPARE(_push->authenticatedConnections(alice()), 1);
    }

    void everyListenerRefreshesAfterTheLogin()
    {
        // Built by hand because loggedIn() clears the very signals this test compares.
        _account = makeAccount(QStringLiteral("secret"), endpoint());
        PushNotifications *notifications = makeNotifications(_account);
        QVERIFY(!notifications->isReady());
        notifications->setup();
        QTRY_COMPARE_WITH_TIMEOUT(_signals, loginSignals(), 30000);
        QVERIFY(notifications->isReady());
    }

    void messages_data()
    {
        QTest::addColumn<QString>("message");
        // An empty value means that the message must cause no signal at all.
        QTest::addColumn<QString>("expected");

        QTest::newRow("files changed") << QStringLiteral("notify_file") << QStringLiteral("files");
        QTest::newRow("new activity") << QStringLiteral("notify_activity") << QStringLiteral("activities");
        QTest::newRow("new notification") << QStringLiteral("notify_notification") << QStringLiteral("notifications");
        QTest::newRow("file ids without the space are unknown") << QStringLiteral("notify_file_id") << QString();
        QTest::newRow("texts are case-sensitive") << QStringLiteral("NOTIFY_FILE") << QString();
        QTest::newRow("a trailing space makes a text unknown") << QStringLiteral("notify_file ") << QString();
        QTest::newRow("authenticated with a space is unknown") << QStringLiteral("authenticated ") << QString();
    }

    void messages()
    {
        QFETCH(QString, message);
        QFETCH(QString, expected);

        PushNotifications *notifications = loggedIn();
        QVERIFY(notifications);
        // Starts after the login, so that the messages of the login itself are not counted.
        Fixtures::LogCapture log;

        _push->sendText(alice(), message);
        // A known message after it shows when the first one was handled.
        const bool activity = message == QLatin1String("notify_activity");
        // The marker must differ from the signal under test. With "notify_activity" followed by
        // itself, the wait below would already end on the first "activities", before the second
        // message was handled.
        _push->sendText(alice(), activity ? QStringLiteral("notify_notification") : QStringLiteral("notify_activity"));
        const QString marker = activity ? QStringLiteral("notifications") : QStringLiteral("activities");
        QTRY_VERIFY_WITH_TIMEOUT(_signals.endsWith(marker), 30000);

        // "notify_file" must give "files", "activities"; the unknown "NOTIFY_FILE" must give just
        // "activities".
        const QStringList expectedSignals = expected.isEmpty() ? QStringList{marker} : QStringList{expected, marker};
        QCOMPARE(_signals, expectedSignals);
        QVERIFY(notifications->isReady());
        QCOMPARE(logins(), 1);
        // Unknown texts are logged as received too. The quotes in the pattern make a trailing
        // space part of the match.
        QCOMPARE(log.matching(QStringLiteral("Received push notification: \"%1\"").arg(message)).size(), 1);
    }

    void fileIds_data()
    {
        QTest::addColumn<QString>("payload");
        // An empty list means that the signal must stay away, not that it carries an empty list.
        QTest::addColumn<QList<qint64>>("ids");
        QTest::addColumn<bool>("parseWarning");

        QTest::newRow("an array of ids is passed on") << QStringLiteral("[12, 13]") << QList<qint64>{12, 13} << false;
        QTest::newRow("elements that are no numbers are skipped") << QStringLiteral("[12, \"13\", null, 14]") << QList<qint64>{12, 14} << false;
        // Unlike the string "13" above, 2.5 is a JSON number, so it is not skipped but still
        // yields an entry.
        QTest::newRow("a fraction becomes 0") << QStringLiteral("[2.5]") << QList<qint64>{0} << false;
        // 4294967297 is 2^32 + 1; cut to 32 bits it would arrive as 1.
        QTest::newRow("a large id stays whole") << QStringLiteral("[4294967297]") << QList<qint64>{4294967297LL} << false;
        QTest::newRow("an empty array emits nothing") << QStringLiteral("[]") << QList<qint64>{} << false;
        QTest::newRow("only strings and nulls emit nothing") << QStringLiteral("[\"a\", null]") << QList<qint64>{} << false;
        QTest::newRow("an object emits nothing") << QStringLiteral("{\"id\": 12}") << QList<qint64>{} << false;
        // The one row that is not valid JSON. The object above parses well, it just is no array,
        // hence no warning there.
        QTest::newRow("invalid JSON is logged and emits nothing") << QStringLiteral("[12,") << QList<qint64>{} << true;
    }

    void fileIds()
    {
        QFETCH(QString, payload);
        QFETCH(QList<qint64>, ids);
        QFETCH(bool, parseWarning);

        PushNotifications *notifications = loggedIn();
        QVERIFY(notifications);
        Fixtures::LogCapture log;

        _push->sendText(alice(), QStringLiteral("notify_file_id ") + payload);
        // Handled after the file ids on the same connection, so its signal proves that the payload
        // has been dealt with, even where nothing else is emitted.
        _push->sendText(alice(), QStringLiteral("notify_activity"));
        QTRY_VERIFY_WITH_TIMEOUT(_signals.endsWith(QStringLiteral("activities")), 30000);

        if (ids.isEmpty()) {
            QCOMPARE(_signals, QStringList{QStringLiteral("activities")});
        } else {
            QCOMPARE(_signals, (QStringList{QStringLiteral("fileIds"), QStringLiteral("activities")}));
            QCOMPARE(_fileIds, QList<QList<qint64>>{ids});
        }
        const QStringList warnings = log.matching(QStringLiteral("could not parse received list of file IDs error="));
        QCOMPARE(warnings.size(), parseWarning ? 1 : 0);
        if (parseWarning) {
            QVERIFY(warnings.first().contains(QStringLiteral(" fileIdsJson=\"[12,\"")));
        }
        QVERIFY(notifications->isReady());
    }

    void changesOnTheServerArriveAsFileIds()
    {
        PushNotifications *notifications = loggedIn();
        QVERIFY(notifications);
        // loggedIn() can return before the service has this frame. Changing a file earlier could
        // announce the change to a connection that has not asked for ids yet.
        QTRY_VERIFY_WITH_TIMEOUT(_push->receivedMessages().contains(QStringLiteral("listen notify_file_id")), 30000);
        _push->setAutomaticNotifications(true);

        const FileNode *file = _server->user(alice())->files().writeFile(QStringLiteral("a.txt"), "a");
        QTRY_COMPARE_WITH_TIMEOUT(_signals, QStringList{QStringLiteral("fileIds")}, 30000);
        QVERIFY(_fileIds.first().contains(file->fileId));
    }

    void rejectedLoginsAreRetriedTwiceThenGivenUp()
    {
        _account = makeAccount(QStringLiteral("wrong"), endpoint());
        PushNotifications *notifications = makeNotifications(_account);
        // Shortens the pause between attempts so that the retries fit into the test.
        notifications->setReconnectTimerInterval(10);
        Fixtures::LogCapture log;

        notifications->setup();
        QTRY_COMPARE_WITH_TIMEOUT(_signals, QStringList{QStringLiteral("authenticationFailed")}, 30000);
        // The first attempt and two retries. The signal comes once, after the third rejection, and
        // not for each of them.
        QCOMPARE(logins(), 3);
        QCOMPARE(log.matching(QStringLiteral("Max authentication attempts reached")).size(), 1);
        QVERIFY(!notifications->isReady());

        // Given up means given up: no reconnect is pending any more.
        QTest::qWait(200);
        QCOMPARE(logins(), 3);
        QCOMPARE(_signals, QStringList{QStringLiteral("authenticationFailed")});

        // The owner's next set-up starts afresh with three attempts.
        notifications->setup();
        QTRY_COMPARE_WITH_TIMEOUT(_signals.count(QStringLiteral("authenticationFailed")), 2, 30000);
        // 3 + 3: a count carried over from the first round would have given up sooner.
        QCOMPARE(logins(), 6);
    }

    void anAcceptedLoginResetsTheRejectionCount()
    {
        // The server does not know this password yet, so the first two attempts are rejected.
        _account = makeAccount(QStringLiteral("app-token"), endpoint());
        PushNotifications *notifications = makeNotifications(_account);
        notifications->setReconnectTimerInterval(10);

        // The third attempt finds the app password on the server.
        int passwords = 0;
        connect(_push, &PushServer::messageReceived, this, [this, &passwords](const QString &text) {
            // The count moves on password frames only, as the comparison before it short-circuits.
            // The test relies on this running before the service checks the third password, which
            // must already be accepted.
            if (text == QLatin1String("<password>") && ++passwords == 3) {
                _server->user(alice())->appPasswords.append("app-token");
            }
        });

        notifications->setup();
        QTRY_COMPARE_WITH_TIMEOUT(_signals, loginSignals(), 30000);
        QCOMPARE(logins(), 3);

        // Two more rejections would give up without the reset; one is retried.
        _signals.clear();
        // The client takes this text as a rejection even after a login. With the two earlier ones
        // still counted, it would be the third and end in authenticationFailed; after the reset it
        // is the first and leads to login 4.
        _push->sendText(alice(), QStringLiteral("err: Invalid credentials"));
        QTRY_COMPARE_WITH_TIMEOUT(_signals, loginSignals(), 30000);
        QCOMPARE(logins(), 4);
        QVERIFY(notifications->isReady());
    }

    void setupWhileReadyLogsInAnew()
    {
        PushNotifications *notifications = loggedIn();
        QVERIFY(notifications);

        notifications->setup();
        // Checked without waiting: setup() has to leave the ready state at once, not when the old
        // connection is gone.
        QVERIFY(!notifications->isReady());
        QTRY_COMPARE_WITH_TIMEOUT(_signals, loginSignals(), 30000);
        QCOMPARE(logins(), 2);
        // 1000 is the WebSocket code for a normal closure: the old connection is closed properly
        // rather than abandoned, and a single authenticated one remains.
        QTRY_COMPARE_WITH_TIMEOUT(_push->closeCodes(), QList<int>{1000}, 30000);
        QCOMPARE(_push->authenticatedConnections(alice()), 1);
    }

    void pongsKeepTheConnection()
    {
        PushNotifications *notifications = loggedIn();
        QVERIFY(notifications);
        // Well above what a pong takes on loopback, even when the TCP stack
        // holds the ping back for an acknowledgement or the machine is busy.
        notifications->setPingInterval(1000);
        // The ping cycle runs with the new interval from the next login on.
        notifications->setup();
        QTRY_COMPARE_WITH_TIMEOUT(_signals, loginSignals(), 30000);

        // Several ping cycles, each answered.
        auto &category = const_cast<QLoggingCategory &>(lcPushNotifications());
        // The pong line is a debug message, so it is captured only while this level is on. The
        // scope guard turns it off again even when a failing check returns early.
        category.setEnabled(QtDebugMsg, true);
        auto restore = qScopeGuard([&category] { category.setEnabled(QtDebugMsg, false); });
        Fixtures::LogCapture log;
        QTRY_VERIFY_WITH_TIMEOUT(log.matching(QStringLiteral("Pong received in time")).size() >= 3, 30000);
        QVERIFY(notifications->isReady());
        // One login by loggedIn() and one by setup(). A pong taken for missed would add a third
        // and repeat the login signals.
        QCOMPARE(logins(), 2);
        QCOMPARE(_signals, loginSignals());
    }

    void aMissedPongReconnects()
    {
        PushNotifications *notifications = loggedIn();
        QVERIFY(notifications);
        // Long enough that a busy machine does not miss a pong before the stall.
        notifications->setPingInterval(1000);
        // As in the test above, the interval takes hold with a new login.
        notifications->setup();
        QTRY_COMPARE_WITH_TIMEOUT(_signals, loginSignals(), 30000);
        _signals.clear();
        Fixtures::LogCapture log;

        _push->stallConnections();
        // The reconnect can be over between two looks at the ready state, so
        // the missed pong is told by its log line.
        QTRY_COMPARE_WITH_TIMEOUT(
            log.matching(QStringLiteral("Websocket did not respond with a pong in time. Try to reconnect.")).size(), 1, 20000);
        // The list holds the new login and nothing before it: a missed pong reconnects without
        // emitting connectionLost, unlike a dropped connection.
        QTRY_COMPARE_WITH_TIMEOUT(_signals, loginSignals(), 30000);
        QVERIFY(notifications->isReady());
        // loggedIn(), the explicit setup() and the reconnect.
        QCOMPARE(logins(), 3);
    }

    void aDroppedConnectionIsReported()
    {
        PushNotifications *notifications = loggedIn();
        QVERIFY(notifications);
        Fixtures::LogCapture log;

        _push->dropConnections();
        QTRY_COMPARE_WITH_TIMEOUT(_signals, QStringList{QStringLiteral("connectionLost")}, 30000);
        QVERIFY(!notifications->isReady());
        QCOMPARE(log.matching(QStringLiteral("Websocket error on with account")).size(), 1);
        // 1006 is the code WebSocket reserves for a connection that ended without a close frame.
        QTRY_COMPARE_WITH_TIMEOUT(_push->closeCodes(), QList<int>{1006}, 30000);

        // Nothing retries by itself; the owner does.
        QTest::qWait(100);
        QCOMPARE(logins(), 1);
        notifications->setup();
        // The first entry is the "connectionLost" from above, which was not cleared; the login
        // signals follow it.
        QTRY_COMPARE_WITH_TIMEOUT(_signals.mid(1), loginSignals(), 30000);
    }

    void socketErrors_data()
    {
        QTest::addColumn<QAbstractSocket::SocketError>("error");
        QTest::addColumn<bool>("lost");

        QTest::newRow("an unfinished operation is ignored") << QAbstractSocket::UnfinishedSocketOperationError << false;
        QTest::newRow("a network error loses the connection") << QAbstractSocket::NetworkError << true;
    }

    void socketErrors()
    {
        QFETCH(QAbstractSocket::SocketError, error);
        QFETCH(bool, lost);

        PushNotifications *notifications = loggedIn();
        QVERIFY(notifications);

        // The socket's report, as it would deliver it.
        QVERIFY(QMetaObject::invokeMethod(notifications, "onWebSocketError", Q_ARG(QAbstractSocket::SocketError, error)));
        QCOMPARE(_signals, lost ? QStringList{QStringLiteral("connectionLost")} : QStringList{});
        QCOMPARE(notifications->isReady(), !lost);
        if (lost) {
            // The socket itself is still healthy here, so the client has to close it, and does so
            // with the normal code.
            QTRY_COMPARE_WITH_TIMEOUT(_push->closeCodes(), QList<int>{1000}, 30000);
        } else {
            // Shows that the ignored error left a connection that still delivers messages.
            _push->sendText(alice(), QStringLiteral("notify_activity"));
            QTRY_COMPARE_WITH_TIMEOUT(_signals, QStringList{QStringLiteral("activities")}, 30000);
            QVERIFY(_push->closeCodes().isEmpty());
        }
    }

    void anUntrustedCertificateFailsTheLogin()
    {
        // Takes back what init() set, so the emulator's certificate is unknown to the socket. This
        // must happen before setup() opens the connection.
        QSslConfiguration::setDefaultConfiguration(_defaultTls);
        _account = makeAccount(QStringLiteral("secret"), endpoint());
        PushNotifications *notifications = makeNotifications(_account);
        Fixtures::LogCapture log;

        notifications->setup();
        // A TLS error counts as a failed login, not as a lost connection, and is reported once.
        // The empty frame list below shows that no credentials left the client.
        QTRY_COMPARE_WITH_TIMEOUT(_signals, QStringList{QStringLiteral("authenticationFailed")}, 30000);
        QVERIFY(!notifications->isReady());
        QCOMPARE(log.matching(QStringLiteral("Websocket ssl errors on with account")).size(), 1);
        QTest::qWait(100);
        QVERIFY(_push->receivedMessages().isEmpty());
        QCOMPARE(_signals, QStringList{QStringLiteral("authenticationFailed")});
    }

    // Another port of the account's host can be another party's service:
    // the login frames go to the account's own origin only.
    void credentialsGoOnlyOverWssToTheAccountsServer_data()
    {
        // Holds a keyword instead of a URL: Qt Test calls the data function before init(), when
        // the servers and their ports do not exist yet.
        QTest::addColumn<QString>("endpoint");

        QTest::newRow("plain ws on the account's host is refused") << QStringLiteral("ws");
        QTest::newRow("wss on another host is refused") << QStringLiteral("other host");
        QTest::newRow("wss on another port of the account's host is refused") << QStringLiteral("other port");
        QTest::newRow("https in place of wss is refused") << QStringLiteral("https");
        QTest::newRow("a missing endpoint is refused") << QString();
    }

    void credentialsGoOnlyOverWssToTheAccountsServer()
    {
        QFETCH(QString, endpoint);

        // A plain push service of a second server on the same host.
        ServerEmulator plainServer;
        // Same user and password as on the account's server, so the refusal can't be put down to
        // an unknown user.
        plainServer.addUser(alice(), "secret");
        PushServer *plainPush = plainServer.startPush(/*secure=*/false);
        QVERIFY(plainPush);

        QUrl url;
        if (endpoint == QLatin1String("ws")) {
            url = plainPush->url();
        } else if (endpoint == QLatin1String("other host")) {
            // The fetched local variable hides the method of the same name, hence this->. Port and
            // path stay as they are; only the host differs.
            url = QUrl(this->endpoint());
            url.setHost(QStringLiteral("localhost"));
        } else if (endpoint == QLatin1String("other port")) {
            // The same service with the same certificate, on a port of its own.
            url = _push->url();
        } else if (endpoint == QLatin1String("https")) {
            url = QUrl(this->endpoint());
            // Host, port and path are right, so the scheme alone has to cause the refusal. For the
            // missing endpoint no branch applies and the URL stays empty.
            url.setScheme(QStringLiteral("https"));
        }

        _account = makeAccount(QStringLiteral("secret"), url.toString());
        PushNotifications *notifications = makeNotifications(_account);
        Fixtures::LogCapture log;

        notifications->setup();
        // A refusal is reported as connectionLost, although no connection was opened.
        QTRY_COMPARE_WITH_TIMEOUT(_signals, QStringList{QStringLiteral("connectionLost")}, 30000);
        QVERIFY(!notifications->isReady());
        QCOMPARE(log.matching(QStringLiteral("Refusing to open websocket on")).size(), 1);
        // Leaves time for a stray connection to show up before both services are checked for
        // frames and open sockets.
        QTest::qWait(100);
        QVERIFY(plainPush->receivedMessages().isEmpty());
        QCOMPARE(plainPush->openConnections(), 0);
        QVERIFY(_push->receivedMessages().isEmpty());
        QCOMPARE(_push->openConnections(), 0);
    }

    void noCredentialsFailTheLogin()
    {
        // Made without the fixture, so it has a URL and capabilities but was given no credentials.
        _account = Account::create();
        _account->setUrl(_url);
        _account->setCapabilities(pushCapabilities(endpoint()));
        PushNotifications *notifications = makeNotifications(_account);

        notifications->setup();
        QTRY_COMPARE_WITH_TIMEOUT(_signals, QStringList{QStringLiteral("authenticationFailed")}, 30000);
        QVERIFY(_push->receivedMessages().isEmpty());
        // A connection may have been opened before the lack of credentials ended the attempt; what
        // counts is that none stays open.
        QTRY_COMPARE_WITH_TIMEOUT(_push->openConnections(), 0, 30000);
    }

    void destructionClosesTheConnection()
    {
        QVERIFY(loggedIn());
        // Destroying the object without any prior call must still close with the normal code,
        // which the server sees a little later.
        _notifications.reset();
        QTRY_COMPARE_WITH_TIMEOUT(_push->closeCodes(), QList<int>{1000}, 30000);
    }

    void anAccountTakesItsObjectAlong()
    {
        _account = makeAccount(QStringLiteral("secret"), endpoint());
        // makeNotifications() won't do here: its connection shares ownership of the account, so
        // the reset below would not destroy it. The account is passed as parent as well, and a
        // QObject deletes its children.
        auto *notifications = new PushNotifications(_account.data(), _account.data());
        QSignalSpy ready(notifications, &PushNotifications::ready);
        notifications->setup();
        QVERIFY(ready.wait(10000));

        Fixtures::LogCapture log;
        _account.reset();
        // Needs no waiting, as dropping the last reference destroys the account and its child
        // before reset() returns.
        QCOMPARE(log.matching(QStringLiteral("Close websocket for account")).size(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(_push->closeCodes(), QList<int>{1000}, 30000);
    }

    void theAccountSetsUpPushAndRetries()
    {
        // Calls the fixture directly, because the helper of this class would set capabilities that
        // announce no kinds.
        _account = AccountFixture::makeAccount(*_server, _url, alice(), QStringLiteral("secret"));
        QVERIFY(!_account->pushNotifications());
        _account->setPushNotificationsReconnectInterval(50);
        QSignalSpy ready(_account.data(), &Account::pushNotificationsReady);
        QSignalSpy disabled(_account.data(), &Account::pushNotificationsDisabled);

        // The server's own capabilities announce the kinds and the endpoint,
        // at the origin the account asks them from.
        QByteArray announced = QJsonDocument(_server->state().capabilities()).toJson(QJsonDocument::Compact);
        // The server's capabilities carry a placeholder for the origin, with the path kept
        // separately. The path is therefore cut off the end of endpoint(); inserting it whole
        // would repeat the path.
        announced.replace("{websocket}", endpoint().chopped(qsizetype(qstrlen(ServerState::pushPath))).toUtf8());
        _account->setCapabilities(QJsonDocument::fromJson(announced).object().toVariantMap());
        QTRY_COMPARE_WITH_TIMEOUT(ready.size(), 1, 30000);
        QCOMPARE(ready.first().first().value<AccountPtr>(), _account);
        PushNotifications *notifications = _account->pushNotifications();
        QVERIFY(notifications && notifications->isReady());

        // Lost: the account says so and tries again on its own.
        _push->dropConnections();
        QTRY_COMPARE_WITH_TIMEOUT(disabled.size(), 1, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(ready.size(), 2, 30000);
        // The account keeps its object across the reconnect, so the pointer fetched before the
        // loss still applies.
        QCOMPARE(_account->pushNotifications(), notifications);
        QCOMPARE(logins(), 2);
    }

    void noPushWithoutAnnouncedKinds()
    {
        _account = makeAccount(QStringLiteral("secret"), endpoint());
        // An endpoint alone does not make the account create an object. The tests that drive their
        // own object rely on this, as a second client would add logins and frames to their counts.
        QVERIFY(!_account->pushNotifications());
        QTest::qWait(100);
        QCOMPARE(_push->openConnections(), 0);
    }
};

// Provides a QCoreApplication, whose event loop the sockets, timers and waits need, without
// requiring a display.
QTEST_GUILESS_MAIN(TestPushNotifications)
#include "tst_pushnotifications.moc"
