// Fetching an account's notifications from the server emulator over loopback
// HTTPS: the ETag of one answer asks the next, an unchanged list costs a 304,
// and each kind of notification gets its actions, chat data and call entry.

#include "tray/servernotificationhandler.h"

#include "config/configfile.h"
#include "notificationshandler.h"

#include "trayfixture.h"

#include <QtCore/QJsonArray>
#include <QtCore/QTemporaryDir>
#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>

using namespace FHX;
using namespace FHX::Emulator;

namespace {

// Holds what one handler run reported. The outer lists get one entry per signal, so lists.size()
// counts emissions and lists.first().size() counts notifications; an emitted empty list thus stays
// distinct from no signal. Values accumulate, so use a fresh object for each run.
struct Fetch
{
    bool started = false;
    QList<ActivityList> lists;
    QList<ActivityList> calls;
    // A counter instead of a flag, so that a second jobFinished from the same run would be
    // noticed.
    int finished = 0;
};

// Runs one handler, as the tray user does, and waits for its end.
void runFetch(AccountState *state, Fetch &result)
{
    // Created without a parent, as the handler deletes itself. The guard turns that deletion into
    // the end of the wait, which also covers runs that emit no signal.
    auto *handler = new ServerNotificationHandler(state);
    QPointer<ServerNotificationHandler> guard = handler;
    // The connections are made before the start so that no emission is lost. The lambdas write
    // into the caller's object by reference, which is why this function waits for the handler to
    // go before it returns.
    QObject::connect(handler, &ServerNotificationHandler::newNotificationList, [&result](const ActivityList &list) { result.lists.append(list); });
    QObject::connect(handler, &ServerNotificationHandler::newIncomingCallsList, [&result](const ActivityList &list) { result.calls.append(list); });
    QObject::connect(handler, &ServerNotificationHandler::jobFinished, [&result] { ++result.finished; });
    result.started = handler->startFetchNotifications();
    // The handler goes away by itself, after its answer or at once.
    QTRY_VERIFY_WITH_TIMEOUT(guard.isNull(), 30000);
}

// Builds the JSON of one notification as the server would list it. The age is subtracted from the
// current time, so 600 means ten minutes ago. It carries no id, because the emulator hands that
// out in addNotification().
QJsonObject notification(const QString &objectType, const QString &objectId, qint64 ageSecs, const QStringList &actionVerbs,
    bool withUser = false)
{
    QJsonArray actions;
    for (const QString &verb : actionVerbs) {
        // A verb such as "WEB" becomes the label "web" and a link ending in "/test/web". Without
        // verbs the array is still sent, but empty.
        actions.append(QJsonObject{{QStringLiteral("label"), verb.toLower()},
            {QStringLiteral("link"), QStringLiteral("{server}/ocs/v2.php/apps/test/%1").arg(verb.toLower())},
            {QStringLiteral("type"), verb}, {QStringLiteral("primary"), false}});
    }
    // The link is deliberately relative to the server and has a query, so that a test can check
    // both the completed address and that the query survives.
    QJsonObject object{
        {QStringLiteral("object_type"), objectType},
        {QStringLiteral("object_id"), objectId},
        {QStringLiteral("subject"), QStringLiteral("about %1").arg(objectType)},
        {QStringLiteral("link"), QStringLiteral("/index.php/apps/x/?a=1")},
        {QStringLiteral("datetime"), QDateTime::currentDateTimeUtc().addSecs(-ageSecs).toString(Qt::ISODate)},
        {QStringLiteral("actions"), actions},
    };
    if (withUser) {
        // Adds bob as the rich "user" parameter, the source of the avatar address that is expected
        // for a ringing call.
        object.insert(QStringLiteral("subjectRichParameters"), QJsonObject{
            {QStringLiteral("user"), QJsonObject{{QStringLiteral("type"), QStringLiteral("user")}, {QStringLiteral("id"), QStringLiteral("bob")},
                                         {QStringLiteral("name"), QStringLiteral("Bob")}}}});
    }
    return object;
}

// Keeps the order of the links, because the tests check whether REPLY stands before or after the
// server's own actions.
QStringList verbs(const Activity &activity)
{
    QStringList result;
    for (const ActivityLink &link : activity.links) {
        result.append(QString::fromUtf8(link.verb));
    }
    return result;
}

} // namespace

// One emulator and one connected account serve all the slots. The account also remembers the last
// ETag between fetches, so init() has to reset state on the client side as well as on the server.
class TestServerNotificationHandler : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir _confDir;
    ServerEmulator *_server = nullptr;
    QUrl _url;
    AccountState *_alice = nullptr;

    // Needs the emulator that initTestCase() starts, so it must not be called before that.
    NotificationsHandler *notifications() { return _server->dispatcher().handler<NotificationsHandler>(); }

private Q_SLOTS:
    // The temporary configuration directory and the trusted certificate have to be in place before
    // the account is added, since the account then connects over HTTPS. The wait for Connected
    // matters because a handler for an unconnected account does not start a fetch.
    void initTestCase()
    {
        QVERIFY(_confDir.isValid());
        QVERIFY(ConfigFile::setConfDir(_confDir.path()));
        _server = AccountFixture::startAliceServer(this, &_url);
        QVERIFY(_server);
        ConnectionFixture::trustEverywhere(_server->certificate());
        _alice = TrayFixture::addAccount(*_server, _url, QStringLiteral("alice"));
        QTRY_COMPARE_WITH_TIMEOUT(_alice->state(), AccountState::Connected, 30000);
    }

    void cleanupTestCase() { AccountManager::instance()->shutdown(); }

    void init()
    {
        notifications()->clear();
        // Undoes the setting of anAnswerWithoutEtagIsRead(), which would otherwise leak into the
        // tests after it.
        notifications()->setSendsEtag(true);
        // The account outlives each test. With the ETag of an earlier test still stored, the first
        // fetch would be conditional and could depend on the order of the tests.
        _alice->setNotificationsEtagResponseHeader({});
        _server->state().clearRequests();
    }

    void theEtagOfOneAnswerAsksTheNext()
    {
        notifications()->addNotification(QStringLiteral("alice"), notification(QStringLiteral("announcement"), QStringLiteral("1"), 10, {}));

        Fetch first;
        runFetch(_alice, first);
        // A failed check inside runFetch() returns from that helper only, so the test has to ask
        // for the failure itself. Going on would read first() of lists that may be empty.
        if (QTest::currentTestFailed()) {
            return;
        }
        QVERIFY(first.started);
        QCOMPARE(first.lists.size(), 1);
        QCOMPARE(first.lists.first().size(), 1);
        QCOMPARE(first.finished, 1);
        // The fetch has stored the server's ETag in the account, from where the next handler, a
        // new object, takes it.
        QCOMPARE(_alice->notificationsEtagResponseHeader(), notifications()->etag(QStringLiteral("alice")));

        // Nothing has changed on the server, so this run is answered with 304. It must emit no
        // list at all, since an empty one would read as "no notifications", yet it still has to
        // report its end.
        Fetch unchanged;
        runFetch(_alice, unchanged);
        if (QTest::currentTestFailed()) {
            return;
        }
        QCOMPARE(unchanged.lists.size(), 0);
        QCOMPARE(unchanged.calls.size(), 0);
        QCOMPARE(unchanged.finished, 1);
        const auto requests = AccountFixture::requestsTo(*_server, QStringLiteral("/apps/notifications/api/v2/notifications"));
        QCOMPARE(requests.size(), 2);
        // The 304 leaves the stored ETag as it was, so the account's present value is also the one
        // this request was sent with.
        QCOMPARE(requests.last().header("If-None-Match"), _alice->notificationsEtagResponseHeader());
        QCOMPARE(requests.last().status, 304);

        // A further notification changes the server's ETag, so the same conditional request now
        // gets a full answer. The list holds both notifications, not just the new one.
        notifications()->addNotification(QStringLiteral("alice"), notification(QStringLiteral("announcement"), QStringLiteral("2"), 10, {}));
        Fetch changed;
        runFetch(_alice, changed);
        if (QTest::currentTestFailed()) {
            return;
        }
        QCOMPARE(changed.lists.size(), 1);
        QCOMPARE(changed.lists.first().size(), 2);
    }

    void anAnswerWithoutEtagIsRead()
    {
        notifications()->setSendsEtag(false);
        notifications()->addNotification(QStringLiteral("alice"), notification(QStringLiteral("announcement"), QStringLiteral("1"), 10, {}));
        // The second round is the telling one: with no ETag from the first answer, the unchanged
        // list must be delivered again and not be taken for unchanged.
        for (int i = 0; i < 2; ++i) {
            Fetch answer;
            runFetch(_alice, answer);
            if (QTest::currentTestFailed()) {
                return;
            }
            QCOMPARE(answer.lists.size(), 1);
            QCOMPARE(answer.lists.first().size(), 1);
            QCOMPARE(answer.finished, 1);
        }
        // Still empty after two answers, so nothing was stored that could make a later request
        // conditional.
        QVERIFY(_alice->notificationsEtagResponseHeader().isEmpty());
    }

    void aFailedRequestEndsWithoutList()
    {
        _server->addFault(Fault::on("GET", "*/apps/notifications/api/v2/notifications").withStatus(500).once());
        Fetch answer;
        runFetch(_alice, answer);
        if (QTest::currentTestFailed()) {
            return;
        }
        // The start succeeds because the account is connected; the error comes only with the
        // answer. It then shows as a finished run without a list, which keeps it apart from a
        // valid answer with no notifications.
        QVERIFY(answer.started);
        QCOMPARE(answer.lists.size(), 0);
        QCOMPARE(answer.finished, 1);
    }

    void aDisconnectedAccountIsNotAsked()
    {
        AccountState *carol = TrayFixture::addAccount(*_server, _url, QStringLiteral("carol"));
        // A precondition of the test: were carol connected already, the fetch would start and the
        // checks below would mean nothing.
        QVERIFY(carol->state() != AccountState::Connected);
        Fetch answer;
        runFetch(carol, answer);
        if (QTest::currentTestFailed()) {
            return;
        }
        // A refused start is told by the return value alone. No jobFinished follows, so a caller
        // that waits for the signal must look at the result first. The handler still deletes
        // itself, or runFetch() would have timed out.
        QVERIFY(!answer.started);
        QCOMPARE(answer.finished, 0);
        // The search is by path and not by account, so it would also find a request made on behalf
        // of alice.
        QVERIFY(AccountFixture::requestsTo(*_server, QStringLiteral("/apps/notifications/api/v2/notifications")).isEmpty());
    }

    void eachKindGetsItsActions_data()
    {
        QTest::addColumn<QString>("objectType");
        QTest::addColumn<QString>("objectId");
        QTest::addColumn<qint64>("ageSecs");
        QTest::addColumn<bool>("withUser");
        QTest::addColumn<QStringList>("serverVerbs");
        QTest::addColumn<QStringList>("expectedVerbs");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("messageId");
        // True where the notification is also expected in the list of incoming calls.
        QTest::addColumn<bool>("ringing");

        // The object id "tok/77" is split at the slash into token "tok" and message id "77". The
        // reply comes first, and no DELETE is added.
        QTest::newRow("a chat message gets its token, message id and a reply in front, no dismissal")
            << QStringLiteral("chat") << QStringLiteral("tok/77") << qint64(10) << false << QStringList{QStringLiteral("WEB")}
            << QStringList{QStringLiteral("REPLY"), QStringLiteral("WEB")} << QStringLiteral("tok") << QStringLiteral("77") << false;
        // Without a slash the whole object id is the token and the message id stays empty.
        QTest::newRow("a chat notification without a message id still offers the reply")
            << QStringLiteral("chat") << QStringLiteral("tok") << qint64(10) << false << QStringList()
            << QStringList{QStringLiteral("REPLY")} << QStringLiteral("tok") << QString() << false;
        // For a call the object id is the token, and REPLY is placed behind the server's actions,
        // unlike for a chat. At 10 seconds old it is well within the two minutes in which a call
        // rings.
        QTest::newRow("a fresh call rings and has its reply after the server's actions")
            << QStringLiteral("call") << QStringLiteral("room1") << qint64(10) << true << QStringList{QStringLiteral("WEB")}
            << QStringList{QStringLiteral("WEB"), QStringLiteral("REPLY")} << QStringLiteral("room1") << QString() << true;
        // 600 seconds is past the limit of 120, so the row keeps its actions and token but the
        // call list stays empty.
        QTest::newRow("a call older than two minutes does not ring")
            << QStringLiteral("call") << QStringLiteral("room1") << qint64(600) << true << QStringList{QStringLiteral("WEB")}
            << QStringList{QStringLiteral("WEB"), QStringLiteral("REPLY")} << QStringLiteral("room1") << QString() << false;
        // With the same empty action list an announcement gets a DELETE; a remote share must not,
        // as its row would then offer an action the server did not name.
        QTest::newRow("a remote share without actions has none")
            << QStringLiteral("remote_share") << QStringLiteral("5") << qint64(10) << false << QStringList() << QStringList() << QString() << QString() << false;
        QTest::newRow("a remote share keeps the server's actions")
            << QStringLiteral("remote_share") << QStringLiteral("5") << qint64(10) << false
            << QStringList{QStringLiteral("POST"), QStringLiteral("DELETE")} << QStringList{QStringLiteral("POST"), QStringLiteral("DELETE")}
            << QString() << QString() << false;
        // The one kind in this table for which the client adds a DELETE of its own.
        QTest::newRow("any other notification without actions can be dismissed")
            << QStringLiteral("announcement") << QStringLiteral("5") << qint64(10) << false << QStringList()
            << QStringList{QStringLiteral("DELETE")} << QString() << QString() << false;
    }

    void eachKindGetsItsActions()
    {
        QFETCH(QString, objectType);
        QFETCH(QString, objectId);
        QFETCH(qint64, ageSecs);
        QFETCH(bool, withUser);
        QFETCH(QStringList, serverVerbs);
        QFETCH(QStringList, expectedVerbs);
        QFETCH(QString, token);
        QFETCH(QString, messageId);
        QFETCH(bool, ringing);

        // The emulator assigns the id and returns it, so the row can be matched with exactly this
        // notification.
        const qint64 id = notifications()->addNotification(QStringLiteral("alice"), notification(objectType, objectId, ageSecs, serverVerbs, withUser));
        Fetch answer;
        runFetch(_alice, answer);
        if (QTest::currentTestFailed()) {
            return;
        }
        QCOMPARE(answer.lists.size(), 1);
        QCOMPARE(answer.lists.first().size(), 1);
        const Activity row = answer.lists.first().first();
        QCOMPARE(row.type, Activity::NotificationType);
        QCOMPARE(row.id, id);
        QCOMPARE(verbs(row), expectedVerbs);
        QCOMPARE(row.parloNotificationData.conversationToken, token);
        QCOMPARE(row.parloNotificationData.messageId, messageId);
        // A server-relative link takes the account's scheme, host and port.
        QCOMPARE(row.link.scheme(), _url.scheme());
        QCOMPARE(row.link.host(), _url.host());
        QCOMPARE(row.link.port(), _url.port());
        QCOMPARE(row.link.query(), QStringLiteral("a=1"));

        // The call list is emitted once for each of these answers, even when nothing rings. An
        // empty list is therefore the normal case, and the inner size tells whether a call is
        // there.
        QCOMPARE(answer.calls.size(), 1);
        QCOMPARE(answer.calls.first().size(), ringing ? 1 : 0);
        if (ringing) {
            // The ringing copy has the server's actions only.
            QCOMPARE(verbs(answer.calls.first().first()), serverVerbs);
            // Checked on the row of the ordinary list, not on the ringing copy. The address is the
            // account's URL, the user id as one path segment, and the size 128.
            QCOMPARE(row.parloNotificationData.userAvatar, _url.toString() + QStringLiteral("/index.php/avatar/bob/128"));
        }
    }

    void aUserIdStaysOnePathSegmentOfTheAvatar()
    {
        // The helper can add only bob, so the user parameter with the awkward id is inserted by
        // hand.
        QJsonObject object = notification(QStringLiteral("chat"), QStringLiteral("tok/1"), 10, {});
        object.insert(QStringLiteral("subjectRichParameters"), QJsonObject{
            {QStringLiteral("user"), QJsonObject{{QStringLiteral("type"), QStringLiteral("user")}, {QStringLiteral("id"), QStringLiteral("../../x y?z")},
                                         {QStringLiteral("name"), QStringLiteral("Odd")}}}});
        notifications()->addNotification(QStringLiteral("alice"), object);
        Fetch answer;
        runFetch(_alice, answer);
        if (QTest::currentTestFailed()) {
            return;
        }
        QCOMPARE(answer.lists.size(), 1);
        const QString avatar = answer.lists.first().first().parloNotificationData.userAvatar;
        // In the id "../../x y?z" the slashes become %2F, the space %20 and the question mark %3F,
        // while the dots stay. Left as they are, the slashes would let ".." climb out of the
        // avatar path and the question mark would start a query.
        QCOMPARE(avatar, _url.toString() + QStringLiteral("/index.php/avatar/..%2F..%2Fx%20y%3Fz/128"));
        // Parsing the address again must give the same encoded path, which shows that no part of
        // the id ends up in the query and that the escaped slashes are not turned back into
        // separators.
        QCOMPARE(QUrl(avatar).path(QUrl::FullyEncoded), QStringLiteral("/index.php/avatar/..%2F..%2Fx%20y%3Fz/128"));
    }

    void shouldNotifyIsRead()
    {
        QJsonObject silent = notification(QStringLiteral("announcement"), QStringLiteral("1"), 10, {});
        // Only this notification carries the field. The second one leaves it out and must come
        // back as true, so an absent field means that the user is notified.
        silent.insert(QStringLiteral("shouldNotify"), false);
        notifications()->addNotification(QStringLiteral("alice"), silent);
        notifications()->addNotification(QStringLiteral("alice"), notification(QStringLiteral("announcement"), QStringLiteral("2"), 10, {}));
        Fetch answer;
        runFetch(_alice, answer);
        if (QTest::currentTestFailed()) {
            return;
        }
        QCOMPARE(answer.lists.size(), 1);
        QCOMPARE(answer.lists.first().size(), 2);
        // The positions rely on the list keeping the order in which the notifications were added.
        QVERIFY(!answer.lists.first().at(0).shouldNotify);
        QVERIFY(answer.lists.first().at(1).shouldNotify);
    }
};

QTEST_MAIN(TestServerNotificationHandler)
#include "tst_servernotificationhandler.moc"
