// The tray user's team folders for the folder menu and its quota warnings,
// against the server emulator over loopback HTTPS.

#include "userfixture.h"

#include "account/account.h"

#include "groupfoldershandler.h"

#include <QtCore/QScopeGuard>
#include <QtNetwork/QNetworkReply>
#include <QtTest/QAbstractItemModelTester>

using namespace FHX;
using UserFixture::PostedNotifications;

// Both the expected column and QFETCH carry this list inside a QVariant, so the type has to be
// known to the meta-type system.
Q_DECLARE_METATYPE(QList<FHX::TrayFolderInfo>)

namespace {

// Unwraps the QVariants that the user hands to the menu. An entry of another type would come out
// as a default-constructed TrayFolderInfo rather than be dropped, so the size comparisons still
// count it.
QList<TrayFolderInfo> entries(const User &user)
{
    QList<TrayFolderInfo> list;
    for (const QVariant &value : user.groupFolders()) {
        list.append(value.value<TrayFolderInfo>());
    }
    return list;
}

// The expected name, parent and full path are spelled out separately, so the test doesn't repeat
// the splitting it checks.
TrayFolderInfo team(const QString &name, const QString &parentPath, const QString &fullPath)
{
    return TrayFolderInfo(name, parentPath, fullPath, TrayFolderInfo::GroupFolder);
}

// Picks the rows by activity type alone. The tests compare the number of rows too, so a second
// warning left beside the first one fails.
ActivityList quotaRows(const User &user)
{
    ActivityList rows;
    for (const Activity &activity : user.getActivityModel()->finalList()) {
        if (activity.type == Activity::OpenSettingsNotificationType) {
            rows.append(activity);
        }
    }
    return rows;
}

} // namespace

class TestUserTeamFolders : public QObject
{
    Q_OBJECT

private:
    UserFixture::Setup _setup;
    AccountState *_alice = nullptr;
    AccountState *_bob = nullptr;

    // Goes through the running server, so it can be used only once initTestCase() has started it.
    Emulator::GroupFoldersHandler *teamFolders() { return _setup.server->dispatcher().handler<Emulator::GroupFoldersHandler>(); }

    // Asks for the team folders as a change of capabilities does, and waits
    // until the answer was taken (the access manager reports a reply after
    // its own handlers ran).
    static bool fetch(User &user)
    {
        bool answered = false;
        QNetworkAccessManager *manager = user.account()->networkAccessManager();
        // Other requests of the account pass through the same manager, hence the check of the
        // path. The status is not looked at: a failed reply counts as an answer too, which
        // aFailedRequestEmptiesTheList() relies on.
        const auto connection = QObject::connect(manager, &QNetworkAccessManager::finished, manager, [&answered](QNetworkReply *reply) {
            answered |= reply->url().path().endsWith(QLatin1String("/apps/groupfolders/folders"));
        });
        user.slotAccountCapabilitiesChangedRefreshGroupFolders();
        const bool done = QTest::qWaitFor([&answered] { return answered; }, 60000);
        // The lambda refers to a local variable, so the connection must not outlive this call,
        // whether the answer came or the wait ran out.
        QObject::disconnect(connection);
        return done;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_setup.start(this));
        _alice = _setup.addAccount(QStringLiteral("alice"));
        _bob = _setup.addAccount(QStringLiteral("bob"));
        QVERIFY(_alice && _bob);
    }

    void cleanupTestCase() { _setup.reset(); }

    // Runs before every data row as well, so no row sees the team folders of the one before. The
    // account learns of changed capabilities only when it asks the server again, which is why
    // tests call reconnect() after setting up the emulator.
    void init()
    {
        teamFolders()->clear();
        teamFolders()->setAvailable(false);
        ConfigFile().setShowQuotaWarningNotifications(true);
        ConfigFile().setOptionalServerNotifications(true);
    }

    void teamFoldersAreListedByPathAfterTheSyncFolder_data()
    {
        QTest::addColumn<QStringList>("mountPoints");
        QTest::addColumn<bool>("withSyncFolder");
        QTest::addColumn<QList<TrayFolderInfo>>("expected");

        // The empty first entry is a placeholder: the local path of the sync folder is known only
        // at run time, and the test fills it in.
        QTest::newRow("the sync folder comes first, then the team folders by path")
            << QStringList{QStringLiteral("Shared"), QStringLiteral("Projects/2024")} << true
            << QList<TrayFolderInfo>{TrayFolderInfo(), team(QStringLiteral("2024"), QStringLiteral("Projects"), QStringLiteral("Projects/2024")),
                   team(QStringLiteral("Shared"), QString(), QStringLiteral("Shared"))};
        // 'Z' is 0x5A and 'a' is 0x61, so "Zeta" precedes "alpha".
        QTest::newRow("paths sort by code unit, so lower case comes after upper case")
            << QStringList{QStringLiteral("alpha"), QStringLiteral("Zeta")} << false
            << QList<TrayFolderInfo>{team(QStringLiteral("Zeta"), QString(), QStringLiteral("Zeta")), team(QStringLiteral("alpha"), QString(), QStringLiteral("alpha"))};
        QTest::newRow("a doubled slash counts once")
            << QStringList{QStringLiteral("a//b")} << false << QList<TrayFolderInfo>{team(QStringLiteral("b"), QStringLiteral("a"), QStringLiteral("a/b"))};
        // Nothing is left of the path once the slash is gone, and the sync folder is not listed by
        // itself, so the whole list is empty.
        QTest::newRow("a lone slash is no folder") << QStringList{QStringLiteral("/")} << true << QList<TrayFolderInfo>{};
        QTest::newRow("without team folders the sync folder alone is not listed") << QStringList{} << true << QList<TrayFolderInfo>{};
    }

    void teamFoldersAreListedByPathAfterTheSyncFolder()
    {
        QFETCH(QStringList, mountPoints);
        QFETCH(bool, withSyncFolder);
        QFETCH(QList<TrayFolderInfo>, expected);

        for (const QString &mountPoint : mountPoints) {
            QVERIFY(teamFolders()->addFolder(mountPoint) > 0);
        }
        // A team folder of another user is not offered.
        QVERIFY(teamFolders()->addFolder(QStringLiteral("Bobs only"), {QStringLiteral("bob")}) > 0);
        Folder *folder = withSyncFolder ? _setup.addFolder(_alice) : nullptr;
        // A failing QVERIFY or QCOMPARE returns from the function at once; the guard still removes
        // the folder, which would otherwise show up in later rows.
        auto cleanup = qScopeGuard([&] {
            if (folder) {
                _setup.folderMan->removeFolder(folder);
            }
        });
        QVERIFY(UserFixture::Setup::reconnect(_alice));

        User user{AccountStatePtr(_alice)};
        QSignalSpy changed(&user, &User::groupFoldersChanged);
        QVERIFY(fetch(user));
        // For a folder at /tmp/x/f001/, cleanPath() drops the trailing slash, path() gives /tmp/x,
        // and mid(1) leaves "tmp/x" as the parent path.
        if (folder && !expected.isEmpty()) {
            expected[0] = TrayFolderInfo(folder->shortGuiLocalPath(), QFileInfo(QDir::cleanPath(folder->path())).path().mid(1), folder->path(),
                TrayFolderInfo::SyncFolder);
        }
        const QList<TrayFolderInfo> listed = entries(user);
        QCOMPARE(listed.size(), expected.size());
        for (qsizetype i = 0; i < listed.size(); ++i) {
            QCOMPARE(listed.at(i).name, expected.at(i).name);
            QCOMPARE(listed.at(i).parentPath, expected.at(i).parentPath);
            QCOMPARE(listed.at(i).fullPath, expected.at(i).fullPath);
            QCOMPARE(listed.at(i).isGroupFolder(), expected.at(i).isGroupFolder());
        }
        // The whole list is announced with one signal however many entries it has, and a list that
        // was empty and stays empty is not announced.
        QCOMPARE(changed.count(), expected.isEmpty() ? 0 : 1);
    }

    void onlyAChangedListIsAnnounced()
    {
        const int id = teamFolders()->addFolder(QStringLiteral("Projects"));
        QVERIFY(UserFixture::Setup::reconnect(_alice));
        User user{AccountStatePtr(_alice)};
        QSignalSpy changed(&user, &User::groupFoldersChanged);
        QVERIFY(fetch(user));
        QCOMPARE(changed.count(), 1);

        // The same answer again must leave the count at 1.
        QVERIFY(fetch(user));
        QCOMPARE(changed.count(), 1);

        QVERIFY(teamFolders()->renameFolder(id, QStringLiteral("Archive")));
        QVERIFY(fetch(user));
        QCOMPARE(changed.count(), 2);
        QCOMPARE(entries(user).constFirst().fullPath, QStringLiteral("Archive"));

        // The server stops offering team folders: the list empties once and
        // nothing is asked.
        teamFolders()->setAvailable(false);
        // Counted before the reconnection, so that the comparison at the end covers both the
        // reconnection and the direct call of the slot.
        const auto asked = AccountFixture::requestsTo(*_setup.server, QStringLiteral("/apps/groupfolders/folders")).size();
        QVERIFY(UserFixture::Setup::reconnect(_alice));
        QCOMPARE(changed.count(), 3);
        QVERIFY(user.groupFolders().isEmpty());
        // Called directly and not through fetch(), which would wait its full 60 seconds for a
        // reply to a request that is never sent.
        user.slotAccountCapabilitiesChangedRefreshGroupFolders();
        QCOMPARE(changed.count(), 3);
        QCOMPARE(AccountFixture::requestsTo(*_setup.server, QStringLiteral("/apps/groupfolders/folders")).size(), asked);
    }

    void aFailedRequestEmptiesTheList()
    {
        teamFolders()->addFolder(QStringLiteral("Projects"));
        QVERIFY(UserFixture::Setup::reconnect(_alice));
        User user{AccountStatePtr(_alice)};
        QVERIFY(fetch(user));
        QCOMPARE(entries(user).size(), 1);

        // Created after the first fetch, so it counts only the signal for the emptied list.
        QSignalSpy changed(&user, &User::groupFoldersChanged);
        _setup.server->addFault(Emulator::Fault::on("GET", QStringLiteral("*/apps/groupfolders/folders")).withStatus(500).once());
        QVERIFY(fetch(user));
        QVERIFY(user.groupFolders().isEmpty());
        QCOMPARE(changed.count(), 1);
    }

    void quotaWarnsOncePerThreshold_data()
    {
        // Used bytes of a total of 1000 per step; -1 stands for a server that
        // reports no quota (a negative available size).
        QTest::addColumn<QList<int>>("used");
        QTest::addColumn<QList<int>>("warnings");

        // A 0 means that no new warning is posted, not that no row is shown: 850 of 1000 passes 80
        // percent, 860 stays in the same band, 920 reaches 90, 960 reaches 95 and 970 adds
        // nothing.
        QTest::newRow("climbing usage warns at each threshold once")
            << QList<int>{500, 850, 860, 920, 960, 970} << QList<int>{0, 80, 0, 90, 95, 0};
        QTest::newRow("79.5 percent rounds to a warning at 80") << QList<int>{795} << QList<int>{80};
        QTest::newRow("a jump to 99 percent warns once, at 95") << QList<int>{100, 990} << QList<int>{0, 95};
        // At 70 percent nothing is posted and the row for 95 stays; 81 percent then replaces it
        // with the one for 80.
        QTest::newRow("falling below a threshold and rising again warns again")
            << QList<int>{960, 700, 810} << QList<int>{95, 0, 80};
        QTest::newRow("no quota takes the warning away and lets it come again")
            << QList<int>{850, -1, 850} << QList<int>{80, 0, 80};
    }

    // Two values are tracked across the steps: expectedPosts, the total of notifications so far,
    // and lastWarning, the threshold whose row should be in the model now, with 0 for no row.
    void quotaWarnsOncePerThreshold()
    {
        QFETCH(QList<int>, used);
        QFETCH(QList<int>, warnings);

        User user{AccountStatePtr(_alice)};
        // Checks the model's consistency while quota rows come and go, and reports a breach as a
        // test failure.
        QAbstractItemModelTester tester(user.getActivityModel(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        PostedNotifications posted;
        int expectedPosts = 0;
        int lastWarning = 0;
        for (qsizetype step = 0; step < used.size(); ++step) {
            // Syncs that report the quota are some time apart.
            _setup.clock->advance(60000);
            if (used.at(step) < 0) {
                // The signal carries the used bytes first and the available bytes second. Only
                // this case resets lastWarning, so only here must the row vanish.
                Q_EMIT user.account()->rootFolderQuotaChanged(500, -3);
                lastWarning = 0;
            } else {
                Q_EMIT user.account()->rootFolderQuotaChanged(used.at(step), 1000 - used.at(step));
            }
            if (warnings.at(step) > 0) {
                ++expectedPosts;
                lastWarning = warnings.at(step);
            }
            // Compared right after the signal with no waiting, so the warning has to be posted
            // while the signal is being handled.
            QCOMPARE(posted.count(), expectedPosts);
            const ActivityList rows = quotaRows(user);
            if (lastWarning == 0) {
                QVERIFY(rows.isEmpty());
                continue;
            }
            const QString text = QStringLiteral("Quota Warning - %1 percent or more storage in use").arg(lastWarning);
            QCOMPARE(rows.size(), 1);
            QCOMPARE(rows.constFirst().subject, text);
            // Holds on steps without a new warning too, since the last notification is still the
            // one that lastWarning names.
            QCOMPARE(posted.title(posted.count() - 1), text);
            // Two accounts are configured: the message names this one.
            QCOMPARE(posted.message(posted.count() - 1), user.account()->displayName());
        }
    }

    // Usage reported while the warnings are off must not count as already warned about. Had 85
    // percent been remembered, 86 percent would lie in the same band and stay silent, as in the
    // climbing row of quotaWarnsOncePerThreshold_data().
    void switchedOffWarningsKeepTheLastUsage()
    {
        User user{AccountStatePtr(_alice)};
        PostedNotifications posted;
        ConfigFile().setShowQuotaWarningNotifications(false);
        Q_EMIT user.account()->rootFolderQuotaChanged(850, 150);
        QCOMPARE(posted.count(), 0);
        QVERIFY(quotaRows(user).isEmpty());

        ConfigFile().setShowQuotaWarningNotifications(true);
        _setup.clock->advance(60000);
        Q_EMIT user.account()->rootFolderQuotaChanged(860, 140);
        QCOMPARE(posted.titles(), QStringList{QStringLiteral("Quota Warning - 80 percent or more storage in use")});
    }

    void aSyncOfANearlyFullAccountWarns()
    {
        Folder *folder = _setup.addFolder(_bob);
        QVERIFY(folder);
        auto cleanup = qScopeGuard([&] { _setup.folderMan->removeFolder(folder); });
        Emulator::ServerUser *bob = _setup.server->user(QStringLiteral("bob"));
        // The 9100 bytes plus the 4 bytes of file.txt from addFolder() put at least 91 percent of
        // the 10000 byte quota in use, past 90 but short of 95.
        QVERIFY(bob->files().writeFile(folder->remotePath().mid(1) + QStringLiteral("/big.bin"), QByteArray(9100, 'x')));
        bob->quota = 10000;
        // Restores the quota even when a check below returns early, so bob is not left nearly
        // full.
        auto unlimited = qScopeGuard([bob] { bob->quota = Emulator::ServerUser::unlimitedQuota; });

        // Has to exist before the sync, because the warning comes from the quota reported during
        // the run.
        User user{AccountStatePtr(_bob)};
        PostedNotifications posted;
        QVERIFY(_setup.sync(folder));
        QTRY_COMPARE_WITH_TIMEOUT(quotaRows(user).size(), 1, 60000);
        QCOMPARE(quotaRows(user).constFirst().subject, QStringLiteral("Quota Warning - 90 percent or more storage in use"));
        // Looks for the title among all of them, as the sync may post notifications of its own.
        QVERIFY(posted.titles().contains(QStringLiteral("Quota Warning - 90 percent or more storage in use")));
    }
};

// The class with Q_OBJECT is defined in this source file, so its moc code has to be included after
// it.
QTEST_MAIN(TestUserTeamFolders)
#include "tst_userteamfolders.moc"
