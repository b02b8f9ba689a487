// The tray user's server notifications against the server emulator over
// loopback HTTPS with its push service: rows and desktop notifications,
// do-not-disturb, actions on notifications, the refresh throttle, and pushes
// that replace polling until the push channel goes.

#include "userfixture.h"

#include "notificationshandler.h"
#include "pushserver.h"
#include "userstatushandler.h"

#include "account/account.h"
#include "services/pushnotifications.h"

#include <QtCore/QJsonArray>
#include <QtCore/QScopeGuard>

using namespace FHX;
using UserFixture::PostedNotifications;

namespace {

// A notification as the server sends it, with one action per verb.
QJsonObject notification(const QString &subject, const QStringList &actionVerbs = {QStringLiteral("POST")})
{
    // The lower-cased verb ends the link: the default POST gives a link ending in /apps/test/post,
    // the path that the delay faults of later tests match.
    QJsonArray actions;
    for (const QString &verb : actionVerbs) {
        actions.append(QJsonObject{{QStringLiteral("label"), verb.toLower()},
            {QStringLiteral("link"), QStringLiteral("{server}/ocs/v2.php/apps/test/%1").arg(verb.toLower())},
            {QStringLiteral("type"), verb}, {QStringLiteral("primary"), true}});
    }
    // The subject also serves as the object id, so notifications with different subjects are
    // different objects. The time lies 600 seconds, that is ten minutes, in the past and is given
    // in UTC.
    return QJsonObject{
        {QStringLiteral("object_type"), QStringLiteral("announcement")},
        {QStringLiteral("object_id"), subject},
        {QStringLiteral("subject"), subject},
        {QStringLiteral("link"), QStringLiteral("/index.php/apps/x/")},
        {QStringLiteral("datetime"), QDateTime::currentDateTimeUtc().addSecs(-600).toString(Qt::ISODate)},
        {QStringLiteral("actions"), actions},
    };
}

// Rows shift as entries come and go, so the tests look a row up just before using it. Entries of
// other types are passed over even if their subject matches; the result is -1 when nothing does.
int rowOfSubject(const User &user, const QString &subject)
{
    const ActivityList &rows = user.getActivityModel()->finalList();
    for (int row = 0; row < rows.size(); ++row) {
        if (rows.at(row).type == Activity::NotificationType && rows.at(row).subject == subject) {
            return row;
        }
    }
    return -1;
}

// Sorted, so that expectations do not depend on the order in which the model lists its rows.
QStringList notificationSubjects(const User &user)
{
    QStringList subjects;
    for (const Activity &activity : user.getActivityModel()->finalList()) {
        if (activity.type == Activity::NotificationType) {
            subjects.append(activity.subject);
        }
    }
    subjects.sort();
    return subjects;
}

} // namespace

// Builds a fresh User on a shared account in each test, feeds notifications to the emulator and
// watches what the user fetches, lists and posts. The two accounts live from initTestCase() to
// cleanupTestCase(), so init() and cleanup() reset the server's notifications, faults and settings
// around each test, and a test that changes anything else restores it with a scope guard. Most
// results arrive by network and are waited for; checks made without waiting state that something
// has happened before a call returns.
class TestUserNotifications : public QObject
{
    Q_OBJECT

private:
    UserFixture::Setup _setup;
    // Added once and shared by the tests, so a changed account state carries over into the next
    // test unless it is put back.
    AccountState *_alice = nullptr;
    AccountState *_bob = nullptr;

    Emulator::NotificationsHandler *notifications() { return _setup.server->dispatcher().handler<Emulator::NotificationsHandler>(); }

    // Counts the notification requests of all users since the server's record began, so the tests
    // compare a count taken before a step with one taken after it.
    qsizetype fetches() const { return AccountFixture::requestsTo(*_setup.server, QStringLiteral("/apps/notifications/api/v2/notifications")).size(); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_setup.start(this, true));
        _alice = _setup.addAccount(QStringLiteral("alice"));
        _bob = _setup.addAccount(QStringLiteral("bob"));
        QVERIFY(_alice && _bob);
        // pushNotifications() can still be null at first, so it is tested ahead of isReady() on
        // each try. Users built on Alice's account later start with the push channel already up.
        QTRY_VERIFY_WITH_TIMEOUT(_alice->account()->pushNotifications() && _alice->account()->pushNotifications()->isReady(), 60000);
        // The tray window is open: activities are fetched.
        User::setTrayWindowOpenQuery([] { return true; });
        // The user and the activity model each hold a query of their own, so both have to be set.
        ActivityListModel::setTrayWindowOpenQuery([] { return true; });
    }

    void cleanupTestCase() { _setup.reset(); }

    // Runs before each test function and each of its data rows. It undoes what the previous one
    // may have left, such as refused actions or popups silenced by do-not-disturb.
    void init()
    {
        notifications()->clear();
        notifications()->setActionStatus(200);
        ConfigFile().setOptionalServerNotifications(true);
        _alice->setDesktopNotificationsAllowed(true);
    }

    // Also runs after a failed test, so a delay fault that was never used up cannot slow down the
    // next one.
    void cleanup() { _setup.server->state().faults().clear(); }

    void newNotificationsBecomeRowsAndOneDesktopNotification()
    {
        User user{AccountStatePtr(_alice)};
        // Has to exist before the refresh, because it collects the desktop notifications posted
        // from then on.
        PostedNotifications posted;

        notifications()->addNotification(QStringLiteral("alice"), notification(QStringLiteral("Meeting moved")));
        user.slotRefreshNotifications();
        QTRY_COMPARE_WITH_TIMEOUT(notificationSubjects(user), QStringList{QStringLiteral("Meeting moved")}, 60000);
        // A single new notification is posted under its own subject.
        QCOMPARE(posted.titles(), QStringList{QStringLiteral("Meeting moved")});
        // Two accounts are configured: the message names this one.
        QCOMPARE(posted.message(0), _alice->account()->displayName());

        // Fetched again, it is not shown again.
        notifications()->addNotification(QStringLiteral("alice"), notification(QStringLiteral("First new")));
        notifications()->addNotification(QStringLiteral("alice"), notification(QStringLiteral("Second new")));
        user.slotRefreshNotifications();
        QTRY_COMPARE_WITH_TIMEOUT(notificationSubjects(user).size(), 3, 60000);
        // Several new ones share one popup with their number. It says 2 and not 3, because only
        // unseen notifications count, although three rows are listed.
        QCOMPARE(posted.titles(), (QStringList{QStringLiteral("Meeting moved"), QStringLiteral("2 notification(s)")}));
        QCOMPARE(notificationSubjects(user), (QStringList{QStringLiteral("First new"), QStringLiteral("Meeting moved"), QStringLiteral("Second new")}));
    }

    void doNotDisturbSilencesPopups()
    {
        User user{AccountStatePtr(_alice)};
        PostedNotifications posted;
        auto *statuses = _setup.server->dispatcher().handler<Emulator::UserStatusHandler>();
        // Starts from Alice's present status and replaces one field, leaving the others as the
        // server had them.
        QJsonObject dnd = statuses->status(QStringLiteral("alice"));
        dnd.insert(QStringLiteral("status"), QStringLiteral("dnd"));
        statuses->setStatus(QStringLiteral("alice"), dnd);
        // Runs even when a failed comparison leaves the test early; otherwise Alice would stay on
        // do-not-disturb for the tests that follow.
        auto online = qScopeGuard([&] {
            dnd.insert(QStringLiteral("status"), QStringLiteral("online"));
            statuses->setStatus(QStringLiteral("alice"), dnd);
        });

        user.slotRefreshUserStatus();
        QTRY_VERIFY_WITH_TIMEOUT(!user.isDesktopNotificationsAllowed(), 60000);
        QCOMPARE(user.status(), UserStatus::OnlineStatus::DoNotDisturb);

        notifications()->addNotification(QStringLiteral("alice"), notification(QStringLiteral("Quietly")));
        user.slotRefreshNotifications();
        // A notification with an action is listed all the same.
        QTRY_COMPARE_WITH_TIMEOUT(notificationSubjects(user), QStringList{QStringLiteral("Quietly")}, 60000);
        // Checked once the row is listed, when the fetch that could have caused a popup has been
        // handled.
        QCOMPARE(posted.count(), 0);
    }

    void anAcceptedActionTakesItsOwnRowAway_data()
    {
        QTest::addColumn<int>("actionStatus");
        QTest::addColumn<bool>("removed");

        QTest::newRow("an accepted action takes its row away, although a row before it went meanwhile") << 200 << true;
        QTest::newRow("a refused action leaves its row, and fetching goes on") << 404 << false;
    }

    void anAcceptedActionTakesItsOwnRowAway()
    {
        QFETCH(int, actionStatus);
        QFETCH(bool, removed);
        // Replaces the status 200 that init() sets before each data row.
        notifications()->setActionStatus(actionStatus);
        User user{AccountStatePtr(_alice)};
        for (const QString &subject : {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}) {
            notifications()->addNotification(QStringLiteral("alice"), notification(subject));
        }
        user.slotRefreshNotifications();
        QTRY_COMPARE_WITH_TIMEOUT(notificationSubjects(user).size(), 3, 60000);

        // B's action is slow to answer; A goes meanwhile.
        _setup.server->addFault(Emulator::Fault::on("POST", QStringLiteral("*/apps/test/post")).withDelay(500).once());
        const int rowB = rowOfSubject(user, QStringLiteral("B"));
        // The 0 is the index of the action within the notification, which has just one here.
        user.getActivityModel()->slotTriggerAction(rowB, 0);
        QCOMPARE(user.notificationRequestsRunning(), 1);
        // A copy, because the entry is about to be removed from the very list it is read from.
        const Activity a = user.getActivityModel()->finalList().at(rowOfSubject(user, QStringLiteral("A")));
        // With rows A, B, C, the action starts on row 1, but B stands in row 0 when the answer
        // comes. Removing by the remembered number would take C away instead.
        user.getActivityModel()->removeActivityFromActivityList(a);

        QTRY_COMPARE_WITH_TIMEOUT(user.notificationRequestsRunning(), 0, 60000);
        // The server records the action in both cases, so a refused one was really sent and
        // answered.
        QCOMPARE(notifications()->performedActions().size(), 1);
        QCOMPARE(notificationSubjects(user), removed ? QStringList{QStringLiteral("C")} : (QStringList{QStringLiteral("B"), QStringLiteral("C")}));

        // Nothing holds the next fetch back.
        const qsizetype before = fetches();
        user.slotRefreshNotifications();
        QTRY_VERIFY_WITH_TIMEOUT(fetches() > before, 60000);
    }

    void anActionLostToAConnectionCheckEndsAndHoldsNothingBack()
    {
        User user{AccountStatePtr(_alice)};
        notifications()->addNotification(QStringLiteral("alice"), notification(QStringLiteral("Slow")));
        user.slotRefreshNotifications();
        QTRY_COMPARE_WITH_TIMEOUT(notificationSubjects(user), QStringList{QStringLiteral("Slow")}, 60000);

        // The action's answer is slow; meanwhile a connection check starts
        // over with a new network access manager.
        _setup.server->addFault(Emulator::Fault::on("POST", QStringLiteral("*/apps/test/post")).withDelay(60000).once());
        // The answer is held back for 60 seconds, while the wait below allows only 20. The running
        // count can therefore reach zero in time only because the connection check ended the
        // request.
        user.getActivityModel()->slotTriggerAction(rowOfSubject(user, QStringLiteral("Slow")), 0);
        QCOMPARE(user.notificationRequestsRunning(), 1);
        _alice->freshConnectionAttempt();

        // The request ends, as a failure: the row stays for another try.
        QTRY_COMPARE_WITH_TIMEOUT(user.notificationRequestsRunning(), 0, 20000);
        QCOMPARE(notificationSubjects(user), QStringList{QStringLiteral("Slow")});
        // The fresh attempt takes the connection down first, and the account has to be connected
        // again before notifications can be fetched.
        QTRY_VERIFY_WITH_TIMEOUT(_alice->isConnected(), 60000);

        // Notifications are fetched again (a refresh asked for while the
        // reconnection's own fetch runs is skipped, so it is asked again).
        notifications()->addNotification(QStringLiteral("alice"), notification(QStringLiteral("Later")));
        QTRY_VERIFY_WITH_TIMEOUT(([&] {
            if (!user.isNotificationFetchRunning()) {
                user.slotRefreshNotifications();
            }
            // (The server may have carried out the slow action by now and
            // dropped its notification: only the new one counts here.)
            return notificationSubjects(user).contains(QStringLiteral("Later"));
        })(),
            60000);
    }

    void anActionThatCannotBeSentHoldsNothingBack_data()
    {
        QTest::addColumn<QString>("link");

        QTest::newRow("an empty link") << QString();
        // The .invalid domain is reserved and never resolves, so no real host can be reached.
        QTest::newRow("a link to another server") << QStringLiteral("https://elsewhere.invalid/ocs/v2.php/apps/test/post");
    }

    void anActionThatCannotBeSentHoldsNothingBack()
    {
        QFETCH(QString, link);
        User user{AccountStatePtr(_alice)};
        QJsonObject broken = notification(QStringLiteral("Broken"));
        // Qt's JSON values are copies: the array and the action are taken out, changed, and put
        // back level by level, or the notification would keep its old link.
        QJsonArray actions = broken.value(QLatin1String("actions")).toArray();
        QJsonObject action = actions.at(0).toObject();
        action.insert(QStringLiteral("link"), link);
        actions.replace(0, action);
        broken.insert(QStringLiteral("actions"), actions);
        notifications()->addNotification(QStringLiteral("alice"), broken);
        user.slotRefreshNotifications();
        QTRY_COMPARE_WITH_TIMEOUT(notificationSubjects(user), QStringList{QStringLiteral("Broken")}, 60000);

        user.getActivityModel()->slotTriggerAction(rowOfSubject(user, QStringLiteral("Broken")), 0);
        // Compared without waiting: an action that cannot be sent must already be off the running
        // count when slotTriggerAction() returns.
        QCOMPARE(user.notificationRequestsRunning(), 0);
        const qsizetype before = fetches();
        user.slotRefreshNotifications();
        QTRY_VERIFY_WITH_TIMEOUT(fetches() > before, 60000);
        QCOMPARE(notificationSubjects(user), QStringList{QStringLiteral("Broken")});
        // The row stays and the server has seen no action, so nothing was sent under a changed
        // address either.
        QVERIFY(notifications()->performedActions().isEmpty());
    }

    void fullRefreshesComeAtMostEveryFifteenSeconds()
    {
        // Bob's server stops pushing activities and notifications: his user polls.
        const QJsonObject capabilities = _setup.server->state().capabilities();
        _setup.server->state().removeCapability(QStringLiteral("ruzazo_devu"));
        // The saved capabilities go back first and Bob reconnects second, so that he reads the
        // restored set. The guard does this even if a check fails halfway.
        auto restore = qScopeGuard([&] {
            _setup.server->state().setCapabilities(capabilities);
            UserFixture::Setup::reconnect(_bob);
        });
        // The account learns of the changed capabilities by reconnecting, so this comes before the
        // user is built.
        QVERIFY(UserFixture::Setup::reconnect(_bob));
        User user{AccountStatePtr(_bob)};

        // Whether a refresh asked the server for notifications; a fetch is
        // started (or not) before the refresh returns.
        const auto refreshed = [&](bool expectFetch) {
            const qsizetype before = fetches();
            user.slotRefresh();
            const bool started = user.isNotificationFetchRunning();
            // Waits for the fetch to end as well as for its request to be seen. A fetch still
            // running would make the next refresh skip its own and look throttled.
            if (started && !QTest::qWaitFor([&] { return !user.isNotificationFetchRunning() && fetches() > before; }, 60000)) {
                return false;
            }
            return started == expectFetch;
        };
        QVERIFY(refreshed(true));
        // The test clock is moved, so nothing really waits. With a throttle of 15000 ms the second
        // refresh comes at 14999 and is refused, the third at exactly 15000 and is let through.
        // The refused one must not restart the span, or one more millisecond would not be enough.
        _setup.clock->advance(User::refreshThrottleMsec - 1);
        QVERIFY(refreshed(false));
        _setup.clock->advance(1);
        QVERIFY(refreshed(true));
    }

    void pushReplacesPollingAndItsLossResumesIt()
    {
        User user{AccountStatePtr(_alice)};
        // Setting an interval must not start the timer while push is serving the account.
        user.setNotificationRefreshInterval(std::chrono::minutes(1));
        // Push serves activities and notifications: nothing polls.
        QVERIFY(!user.isNotificationRefreshTimerActive());

        notifications()->addNotification(QStringLiteral("alice"), notification(QStringLiteral("Pushed")));
        // No refresh is called here, so the row can only come from the push.
        _setup.server->push()->notifyNotification(QStringLiteral("alice"));
        QTRY_COMPARE_WITH_TIMEOUT(notificationSubjects(user), QStringList{QStringLiteral("Pushed")}, 60000);

        const auto activityRequests = [this] {
            return AccountFixture::requestsTo(*_setup.server, QStringLiteral("/apps/activity/api/v2/activity")).size();
        };
        const qsizetype activitiesBefore = activityRequests();
        _setup.server->push()->notifyActivity(QStringLiteral("alice"));
        QTRY_VERIFY_WITH_TIMEOUT(activityRequests() > activitiesBefore, 60000);

        // Another user's push is none of this user's business.
        const qsizetype fetchesBefore = fetches();
        User bobsUser{AccountStatePtr(_bob)};
        // Sent through Alice's push object but naming Bob's account, so Alice's user has to look
        // at the argument and not just at the sender. The count was taken before Bob's user was
        // built, so building him must not fetch either.
        Q_EMIT _alice->account()->pushNotifications()->notificationsChanged(_bob->account().data());
        QCOMPARE(fetches(), fetchesBefore);

        // The push channel goes: polling takes over.
        QSignalSpy disabled(_alice->account().data(), &Account::pushNotificationsDisabled);
        // The spy above is set up first, so the signal cannot slip by between the drop and the
        // wait.
        _setup.server->push()->dropConnections();
        QVERIFY(disabled.wait(60000));
        // Checked right after the signal: the timer has to be running by the time the loss has
        // been announced.
        QVERIFY(user.isNotificationRefreshTimerActive());

        // It comes back: polling stops again.
        QTRY_VERIFY_WITH_TIMEOUT(_alice->account()->pushNotifications()->isReady(), 60000);
        // Waited for separately, because the channel may be ready a moment before the user has
        // stopped its timer.
        QTRY_VERIFY_WITH_TIMEOUT(!user.isNotificationRefreshTimerActive(), 60000);
    }
};

QTEST_MAIN(TestUserNotifications)
#include "tst_usernotifications.moc"
