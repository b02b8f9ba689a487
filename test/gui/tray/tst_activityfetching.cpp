// Pages of server activities from the emulator over loopback HTTPS into the
// activity list: the placeholder while a page comes, "since" continuing from
// the last activity, the age and count limits with their hint row, refreshes
// that add nothing twice, failures, and network errors shown only after the
// account has been offline for a while.

#include "tray/activitylistmodel.h"
#include "tray/sortedactivitylistmodel.h"

#include "activityhandler.h"
#include "config/configfile.h"

#include "trayfixture.h"

#include <QtCore/QTemporaryDir>
#include <QtTest/QAbstractItemModelTester>
#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>

using namespace FHX;
using namespace FHX::Emulator;

// The tests share one emulator and the connected account of alice, which `initTestCase` sets up
// once, while each test builds its own model. `init` empties the emulator's activities, request
// log and faults before each test, so counts of rows and requests start from zero. Fetching is
// asynchronous: a test starts a page, then waits in the event loop until `currentlyFetching` is
// false before it looks at the rows.
class TestActivityFetching : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir _confDir;
    ServerEmulator *_server = nullptr;
    QUrl _url;
    // Given to alice's account state and read by `now()`, so the ages of seeded activities are
    // measured on the clock that the account goes by.
    std::shared_ptr<ConnectionFixture::SteppedClock> _clock;
    AccountState *_alice = nullptr;

    // Looked up on each call, so it needs `_server` to be set, which `initTestCase` does first.
    ActivityHandler *activities() { return _server->dispatcher().handler<ActivityHandler>(); }

    QDateTime now() const { return _clock->currentDateTimeUtc(); }

    // `count` activities of alice, the newest `ageDays` old, each a minute older than the one before.
    void seed(int count, int ageDays = 0)
    {
        // The oldest goes in first: `seed(70)` starts with one 70 minutes old and ends with one a
        // minute old. The id passed is 0 and the emulator numbers them in this order, so a higher
        // id is a newer activity.
        for (int i = count; i > 0; --i) {
            activities()->addActivity(QStringLiteral("alice"), TrayFixture::activity(0, now().addDays(-ageDays).addSecs(-60 * i)));
        }
    }

    // The queries come in the order the emulator received the requests, so the position in the
    // list is the number of the page asked for.
    QList<QUrlQuery> pageRequests()
    {
        QList<QUrlQuery> queries;
        for (const auto &request : AccountFixture::requestsTo(*_server, QStringLiteral("/apps/activity/api/v2/activity"))) {
            queries.append(QUrlQuery(request.url));
        }
        return queries;
    }

    // The placeholder and the hint are rows of the model too and show up here with their negative
    // ids, -2 and -1.
    static QList<qint64> ids(const ActivityListModel &model)
    {
        QList<qint64> result;
        for (const Activity &row : model.finalList()) {
            result.append(row.id);
        }
        return result;
    }

private Q_SLOTS:
    // The order matters: adding the account starts its connection check at once, so the
    // configuration directory must be set and the emulator's certificate trusted before that.
    void initTestCase()
    {
        QVERIFY(_confDir.isValid());
        QVERIFY(ConfigFile::setConfDir(_confDir.path()));
        _server = AccountFixture::startAliceServer(this, &_url);
        QVERIFY(_server);
        QVERIFY(_server->addUser(QStringLiteral("bob"), "secret"));
        ConnectionFixture::trustEverywhere(_server->certificate());
        _clock = std::make_shared<ConnectionFixture::SteppedClock>();
        _alice = TrayFixture::addAccount(*_server, _url, QStringLiteral("alice"), _clock);
        // The tests fetch through this account, so they must not start before its connection check
        // has succeeded.
        QTRY_COMPARE_WITH_TIMEOUT(_alice->state(), AccountState::Connected, 30000);
        // The query is static and serves all models in the program. Unless it says the window is
        // open, `canFetchMore` answers no and no view would page.
        ActivityListModel::setTrayWindowOpenQuery([] { return true; });
    }

    void cleanupTestCase()
    {
        // The query outlives the models that use it, so it is taken back here and not left for
        // code that runs later.
        ActivityListModel::setTrayWindowOpenQuery({});
        AccountManager::instance()->shutdown();
    }

    void init()
    {
        activities()->clear();
        _server->state().clearRequests();
        // A fault left by one test would answer the next one's page requests as well.
        _server->state().faults().clear();
    }

    void pagesContinueFromTheLastActivity()
    {
        // With 50 to a page, 70 activities make one full page, ids 70 to 21, and a second of 20,
        // ids 20 to 1.
        seed(70);
        ActivityListModel model(_alice);
        SortedActivityListModel sorted;
        sorted.setSourceModel(&model);
        QSignalSpy codes(&model, &ActivityListModel::activityJobStatusCode);

        // The view asks for the first page: the placeholder shows while it
        // comes.
        QVERIFY(model.canFetchMore({}));
        model.fetchMore({});
        QVERIFY(model.currentlyFetching());
        // The row with id -2 is the placeholder. While it stands, `canFetchMore` answers no, so a
        // view can't start a second request for the same page.
        QCOMPARE(ids(model), QList<qint64>{-2});
        QVERIFY(!model.canFetchMore({}));
        QTRY_VERIFY_WITH_TIMEOUT(!model.currentlyFetching(), 30000);
        // Exactly 50 means that the placeholder left when the page came. Pages arrive newest
        // first, so the fiftieth row has id 70 - 49 = 21.
        QCOMPARE(model.rowCount(), 50);
        QCOMPARE(model.finalList().first().id, 70);
        QCOMPARE(model.finalList().last().id, 21);
        QCOMPARE(codes.size(), 1);
        QCOMPARE(codes.first().first().toInt(), 200);

        QVERIFY(model.canFetchMore({}));
        model.fetchMore({});
        QTRY_VERIFY_WITH_TIMEOUT(!model.currentlyFetching(), 30000);
        QCOMPARE(model.rowCount(), 70);
        // Nothing older: the server says so, and paging ends.
        model.fetchMore({});
        QTRY_VERIFY_WITH_TIMEOUT(!model.currentlyFetching(), 30000);
        // A 304 carries no activities and marks the end. It ends paging but adds no hint row,
        // which is for lists cut short by a limit.
        QCOMPARE(codes.last().first().toInt(), 304);
        QVERIFY(!model.canFetchMore({}));

        const QList<QUrlQuery> queries = pageRequests();
        QCOMPARE(queries.size(), 3);
        // A `since` of 0 asks from the newest on. The later requests carry the id of the last
        // activity listed, 21 and then 1, so pages neither overlap nor leave a gap.
        QCOMPARE(queries.at(0).toString(), QStringLiteral("previews=true&since=0&limit=50&format=json"));
        QCOMPARE(queries.at(1).queryItemValue(QStringLiteral("since")), QStringLiteral("21"));
        QCOMPARE(queries.at(2).queryItemValue(QStringLiteral("since")), QStringLiteral("1"));

        // The newest is on top of the sorted list.
        QCOMPARE(sorted.data(sorted.index(0, 0), ActivityListModel::ActivityRole).value<Activity>().id, 70);
    }

    // No fetch is started by hand here; the testers do it by asking the models. Two requests for
    // 70 rows show that no page was asked for twice while one was under way.
    void aViewThatAlwaysAsksGetsEveryPageOnce()
    {
        // The model tester asks for more after every change, as an eager
        // view would; both models stay consistent meanwhile.
        seed(70);
        ActivityListModel model(_alice);
        SortedActivityListModel sorted;
        sorted.setSourceModel(&model);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QAbstractItemModelTester sortedTester(&sorted, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QTRY_COMPARE_WITH_TIMEOUT(model.rowCount(), 70, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!model.currentlyFetching(), 30000);
        QCOMPARE(sorted.rowCount(), 70);
        const QList<QUrlQuery> queries = pageRequests();
        QCOMPARE(queries.size(), 2);
        // The second page continues after the fiftieth activity.
        QCOMPARE(queries.at(1).queryItemValue(QStringLiteral("since")), QString::number(model.finalList().at(49).id));
    }

    void anOldActivityEndsPagingWithAHint()
    {
        // The third-newest is 31 days old.
        activities()->addActivity(QStringLiteral("alice"), TrayFixture::activity(0, now().addDays(-40)));
        // Pages come newest first, so this one is met third. It is still listed but ends the list,
        // and the one 40 days old is left out: three activities and the hint make four rows.
        activities()->addActivity(QStringLiteral("alice"), TrayFixture::activity(0, now().addDays(-31)));
        activities()->addActivity(QStringLiteral("alice"), TrayFixture::activity(0, now().addDays(-2)));
        activities()->addActivity(QStringLiteral("alice"), TrayFixture::activity(0, now().addDays(-1)));
        ActivityListModel model(_alice);
        model.fetchMore({});
        QTRY_VERIFY_WITH_TIMEOUT(!model.currentlyFetching(), 30000);
        QCOMPARE(model.rowCount(), 4);
        // The hint has id -1, apart from the placeholder's -2, and stands last.
        QCOMPARE(model.finalList().last().id, -1);
        QCOMPARE(model.data(model.index(3), ActivityListModel::ActionTextColorRole).toString(), QStringLiteral("#808080"));
        // The hint is no event, so its time is empty.
        QCOMPARE(model.data(model.index(3), ActivityListModel::PointInTimeRole).toString(), QString());
        QCOMPARE(model.data(model.index(3), ActivityListModel::ActionTextRole).toString(),
            QStringLiteral("For more activities please open the Activity app."));
        QVERIFY(!model.canFetchMore({}));
    }

    void ingestingStopsAtAHundred()
    {
        // More than the limit and more than two pages: two pages of 50 reach 100, and the
        // remaining 30 must stay on the server.
        seed(130);
        ActivityListModel model(_alice);
        model.fetchMore({});
        QTRY_VERIFY_WITH_TIMEOUT(!model.currentlyFetching(), 30000);
        model.fetchMore({});
        QTRY_VERIFY_WITH_TIMEOUT(!model.currentlyFetching(), 30000);
        // 100 activities and the hint; no third page.
        QCOMPARE(model.rowCount(), 101);
        QCOMPARE(model.finalList().last().id, -1);
        QVERIFY(!model.canFetchMore({}));
        // The call is made although `canFetchMore` said no, so the limit must hold in `fetchMore`
        // itself and not depend on the view asking first.
        model.fetchMore({});
        QCOMPARE(pageRequests().size(), 2);
    }

    void aRefreshAddsNothingTwice()
    {
        seed(5);
        ActivityListModel model(_alice);
        model.fetchMore({});
        QTRY_VERIFY_WITH_TIMEOUT(!model.currentlyFetching(), 30000);
        QCOMPARE(model.rowCount(), 5);
        // The refresh gets the two new activities together with the five known ones, as it asks
        // from 0 again. Seven rows and not twelve show that known ones are recognised.
        seed(2);
        model.slotRefreshActivity();
        QTRY_VERIFY_WITH_TIMEOUT(!model.currentlyFetching(), 30000);
        QCOMPARE(model.rowCount(), 7);
        QCOMPARE(pageRequests().last().queryItemValue(QStringLiteral("since")), QStringLiteral("0"));

        // After the account's removal everything is fetched again.
        model.slotRemoveAccount();
        QCOMPARE(model.rowCount(), 0);
        // The removal must forget which activities were seen, not just clear the rows. Otherwise
        // the next fetch would take all seven as known and the list would stay empty.
        model.slotRefreshActivityInitial();
        QTRY_VERIFY_WITH_TIMEOUT(!model.currentlyFetching(), 30000);
        QCOMPARE(model.rowCount(), 7);
    }

    void aFailedPageEndsPaging()
    {
        // There are activities to fetch, so an empty list afterwards comes from the failure and
        // not from an empty account.
        seed(3);
        // The leading `*` matches whatever the server's address puts before the API path.
        _server->addFault(Fault::on("GET", "*/apps/activity/api/v2/activity").withStatus(503));
        ActivityListModel model(_alice);
        QSignalSpy codes(&model, &ActivityListModel::activityJobStatusCode);
        model.slotRefreshActivity();
        // The one row is the placeholder, there as soon as the refresh starts. After the failure
        // it must go too, or the list would look as if it were still loading.
        QCOMPARE(model.rowCount(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(codes.size(), 1, 30000);
        QCOMPARE(codes.first().first().toInt(), 503);
        QCOMPARE(model.rowCount(), 0);
        QVERIFY(!model.canFetchMore({}));
    }

    void theViewFetchesOnlyWhileTheWindowIsOpen()
    {
        ActivityListModel model(_alice);
        // The same model is asked before and after the switch, so the answer is looked up on each
        // call and not kept from when the model was made.
        ActivityListModel::setTrayWindowOpenQuery([] { return false; });
        QVERIFY(!model.canFetchMore({}));
        ActivityListModel::setTrayWindowOpenQuery([] { return true; });
        QVERIFY(model.canFetchMore({}));
    }

    void networkErrorsShowAfterThreeMinutesOffline()
    {
        // Bob has a clock of his own: moving it forward by minutes leaves alice's time, by which
        // the other tests date their activities, where it was.
        auto clock = std::make_shared<ConnectionFixture::SteppedClock>();
        ActivityListModel model;
        AccountState *bob = TrayFixture::addAccount(*_server, _url, QStringLiteral("bob"), clock);
        model.setAccountState(bob);
        QTRY_COMPARE_WITH_TIMEOUT(bob->state(), AccountState::Connected, 30000);
        // The new account may bring a fetch with it. The row count is taken once that is over, so
        // that later differences come from the errors alone.
        QTRY_VERIFY_WITH_TIMEOUT(!model.currentlyFetching(), 30000);
        const int rows = model.rowCount();

        Activity error;
        error.type = Activity::SyncResultType;
        error.id = 77;
        error.accName = AccountFixture::displayName(bob->account());
        error.subject = QStringLiteral("Server unreachable");
        error.syncResultStatus = SyncResult::Error;

        // A sync error shows at once.
        model.addErrorToActivityList(error, ActivityListModel::ErrorType::SyncError);
        QCOMPARE(model.rowCount(), rows + 1);

        bob->signOut();
        QVERIFY(!bob->isConnected());
        // A new id, since a record of the same type, id and account would count as the row already
        // shown.
        error.id = 78;
        model.addErrorToActivityList(error, ActivityListModel::ErrorType::NetworkError);
        QCOMPARE(model.rowCount(), rows + 1);
        // At exactly the delay the error is still held back, and one millisecond more lets it
        // through: the time offline must be greater than the limit, not equal to it. Each attempt
        // adds the same error again, as one that was held back is not kept for later.
        clock->advance(ActivityListModel::networkErrorDelayMsec);
        model.addErrorToActivityList(error, ActivityListModel::ErrorType::NetworkError);
        QCOMPARE(model.rowCount(), rows + 1);
        clock->advance(1);
        model.addErrorToActivityList(error, ActivityListModel::ErrorType::NetworkError);
        QCOMPARE(model.rowCount(), rows + 2);
        // New rows go to the end: the sync error took index `rows`, so the network error is at
        // `rows + 1`.
        QCOMPARE(model.data(model.index(rows + 1), ActivityListModel::ActionTextRole).toString(),
            QStringLiteral("Network error occurred: client will retry syncing."));
    }
};

QTEST_MAIN(TestActivityFetching)
#include "tst_activityfetching.moc"
