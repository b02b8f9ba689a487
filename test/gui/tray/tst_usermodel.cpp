// The tray's list of accounts with real account states on the server emulator
// over loopback HTTPS: the current account and its memory, removal through
// the confirmation box, accounts that go by a remote wipe, sync-error users
// and the rows' updates.

#include "userfixture.h"

#include "tray/usermodel.h"

#include "account/account.h"
#include "account/jsonapijob.h"

#include "openedfiles.h"
#include "playedbrowser.h"
#include "remotewipehandler.h"
#include "windowanswerer.h"

#include <QtTest/QAbstractItemModelTester>

using namespace FHX;

// Exercises the process's single UserModel against accounts that are really added, removed, wiped
// and signed out. Qt Test runs the private slots in declaration order: initTestCase() stores a
// selection that the first test expects to find, and each later test empties the list with
// removeEverything() before adding its own accounts. Rows follow the order of the addAccount()
// calls, so the expected row numbers and names in each test depend on that order. Item model,
// account manager and saved configuration are checked against one another, because a selection
// lives partly in each.
class TestUserModel : public QObject
{
    Q_OBJECT

private:
    // Emptied by reset() but still usable afterwards: the tests add new accounts to it straight
    // after removeEverything().
    UserFixture::Setup _setup;
    // Stays attached from the first test to cleanupTestCase(), so the row insertions, removals and
    // changes of the later tests are checked for consistency too.
    std::unique_ptr<QAbstractItemModelTester> _tester;

    static UserModel *model() { return UserModel::instance(); }

    // Reads through data() as a view would, so a comparison covers the role as well as the order
    // of the rows.
    QStringList rowNames() const
    {
        QStringList names;
        for (int row = 0; row < model()->rowCount(); ++row) {
            names.append(model()->data(model()->index(row), UserModel::NameRole).toString());
        }
        return names;
    }

    // Gives one flag per row, so a comparison shows which row is current and also that no second
    // row claims to be.
    QList<bool> currentFlags() const
    {
        QList<bool> flags;
        for (int row = 0; row < model()->rowCount(); ++row) {
            flags.append(model()->data(model()->index(row), UserModel::IsCurrentUserRole).toBool());
        }
        return flags;
    }

    // The saved value is an account id, not a row number, so it stays meaningful when rows move.
    unsigned int lastSelected() const { return ConfigFile().lastSelectedAccount(); }

    // Every account goes, as at the program's end.
    void removeEverything()
    {
        _setup.reset();
        QCOMPARE(model()->rowCount(), 0);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_setup.start(this));
        AccountState *alice = _setup.addAccount(QStringLiteral("alice"));
        AccountState *bob = _setup.addAccount(QStringLiteral("bob"));
        QVERIFY(alice && bob);
        // Has to be saved before the model is first asked for, since the choice is read when the
        // model is built. Bob is the second account, so finding row 1 current cannot be confused
        // with merely taking the first row.
        ConfigFile().setLastSelectedAccount(bob->account()->id().toUInt());
    }

    void cleanupTestCase()
    {
        // The accounts go first, while the tester is still attached, so these last row removals
        // are checked as well.
        _setup.reset();
        _tester.reset();
    }

    // Runs first: the model is built once per program.
    void theFirstBuildSelectsTheAccountLastSelected()
    {
        QCOMPARE(model()->rowCount(), 2);
        // In QtTest mode an inconsistency in the model is reported as a failure of the running
        // test.
        _tester = std::make_unique<QAbstractItemModelTester>(model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(rowNames(), (QStringList{QStringLiteral("Alice"), QStringLiteral("Bob")}));
        QCOMPARE(model()->currentUserId(), 1);
        QCOMPARE(currentFlags(), (QList<bool>{false, true}));
        QCOMPARE(model()->currentUser()->name(), QStringLiteral("Bob"));
        QCOMPARE(model()->currentUserServer(), _setup.url.toString().remove(QStringLiteral("https://")));
        // The model's user ids are row numbers: row 1 answers 1, whatever id the account itself
        // has.
        QCOMPARE(model()->data(model()->index(1), UserModel::IdRole).toInt(), 1);
        QCOMPARE(model()->data(model()->index(0), UserModel::RemoveAccountTextRole).toString(), QStringLiteral("Remove account"));
        // The rows answer through the model's own roles; the standard display role yields an
        // invalid QVariant.
        QVERIFY(!model()->data(model()->index(0), Qt::DisplayRole).isValid());

        // Choosing the row that is current already changes nothing.
        QSignalSpy changed(model(), &UserModel::currentUserChanged);
        model()->setCurrentUserId(1);
        // With two rows the valid ids are 0 and 1, so 2 lies just past the end and must leave the
        // selection alone without a signal.
        model()->setCurrentUserId(2);
        QCOMPARE(changed.count(), 0);

        model()->setCurrentUserId(0);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(currentFlags(), (QList<bool>{true, false}));
        // Choosing a row also saves the choice, as the account's id. The removal test below relies
        // on this when it places its marker.
        QCOMPARE(lastSelected(), model()->currentUser()->account()->id().toUInt());
        QCOMPARE(model()->findUserIdForAccount(model()->currentUser()->accountState().data()), 0);
    }

    void anAccountAddedLaterBecomesCurrentOnlyWhenNoneIs()
    {
        removeEverything();
        // No selection is expressed in three ways that have to agree: id -1, a null user and an
        // empty server text.
        QCOMPARE(model()->currentUserId(), -1);
        QVERIFY(!model()->currentUser());
        QCOMPARE(model()->currentUserServer(), QString());

        _setup.addAccount(QStringLiteral("alice"));
        QCOMPARE(model()->rowCount(), 1);
        QCOMPARE(model()->currentUserId(), 0);
        _setup.addAccount(QStringLiteral("bob"));
        QCOMPARE(model()->rowCount(), 2);
        QCOMPARE(model()->currentUserId(), 0);
        QCOMPARE(currentFlags(), (QList<bool>{true, false}));
    }

    // The columns current and removed are row numbers before the removal, while left and
    // currentName describe the list after it. An empty currentName means that no account may be
    // current.
    void removalAfterConfirmation_data()
    {
        QTest::addColumn<int>("accounts");
        QTest::addColumn<int>("current");
        QTest::addColumn<int>("removed");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QStringList>("left");
        QTest::addColumn<QString>("currentName");
        // Whether the removal itself saved a new last selected account.
        QTest::addColumn<bool>("remembered");

        // Rows 0 to 2 shrink to 0 and 1, so the current number 2 no longer exists and has to
        // become 1.
        QTest::newRow("removing the current last row selects the new last row")
            << 3 << 2 << 2 << QStringLiteral("Remove connection") << QStringList{QStringLiteral("Alice"), QStringLiteral("Bob")} << QStringLiteral("Bob") << true;
        // Carol moves from row 2 to row 1, so the current number stays 1 while the account behind
        // it changes from Bob to Carol.
        QTest::newRow("removing the current middle row selects the account that moves up into it, unremembered")
            << 3 << 1 << 1 << QStringLiteral("Remove connection") << QStringList{QStringLiteral("Alice"), QStringLiteral("Carol")} << QStringLiteral("Carol") << false;
        // The opposite case: Carol stays current, but her number drops from 2 to 1.
        QTest::newRow("removing a row before the current one keeps the account current")
            << 3 << 2 << 0 << QStringLiteral("Remove connection") << QStringList{QStringLiteral("Bob"), QStringLiteral("Carol")} << QStringLiteral("Carol") << true;
        QTest::newRow("removing the only account leaves none current")
            << 1 << 0 << 0 << QStringLiteral("Remove connection") << QStringList{} << QString() << false;
        QTest::newRow("cancelling keeps everything")
            << 2 << 1 << 1 << QStringLiteral("Cancel") << QStringList{QStringLiteral("Alice"), QStringLiteral("Bob")} << QStringLiteral("Bob") << false;
    }

    void removalAfterConfirmation()
    {
        QFETCH(int, accounts);
        QFETCH(int, current);
        QFETCH(int, removed);
        QFETCH(QString, button);
        QFETCH(QStringList, left);
        QFETCH(QString, currentName);
        QFETCH(bool, remembered);

        removeEverything();
        const QStringList users{QStringLiteral("alice"), QStringLiteral("bob"), QStringLiteral("carol")};
        for (int i = 0; i < accounts; ++i) {
            QVERIFY(_setup.addAccount(users.at(i)));
        }
        model()->setCurrentUserId(current);
        // A marker that belongs to none of the accounts. It is written after setCurrentUserId(),
        // which saves a selection of its own; if 999 is still there at the end, the removal saved
        // nothing.
        ConfigFile().setLastSelectedAccount(999);

        // Has to exist before removeAccount(), because the box is answered while that call runs;
        // the results are compared right after it without waiting.
        Fixtures::WindowAnswerer answerer({Fixtures::WindowAnswerer::clickButton(button)});
        model()->removeAccount(removed);
        QCOMPARE(answerer.titles(), QStringList{QStringLiteral("Confirm Account Removal")});
        QVERIFY(answerer.texts().constFirst().contains(QStringLiteral("<i>%1</i>").arg(QStringList{QStringLiteral("Alice"), QStringLiteral("Bob"), QStringLiteral("Carol")}.at(removed))));

        QCOMPARE(rowNames(), left);
        // The account must be gone from the account manager too, not merely from the displayed
        // rows.
        QCOMPARE(AccountManager::instance()->accounts().size(), left.size());
        if (currentName.isEmpty()) {
            QCOMPARE(model()->currentUserId(), -1);
            QVERIFY(!model()->currentUser());
        } else {
            QCOMPARE(model()->currentUser()->name(), currentName);
            QCOMPARE(currentFlags().count(true), 1);
            // The user carries its own current mark besides the model's number, and both must name
            // the same account.
            QVERIFY(model()->currentUser()->isCurrentUser());
        }
        QCOMPARE(lastSelected() != 999, remembered);
    }

    void theRemovalQuestionSaysWhatBecomesOfTheFiles_data()
    {
        QTest::addColumn<Vfs::Mode>("mode");
        QTest::addColumn<QString>("note");

        QTest::newRow("plain folders lose no file") << Vfs::Off << QStringLiteral("This will <b>not</b> delete any files.");
        QTest::newRow("on-demand files not downloaded go")
            << Vfs::WindowsCfApi << QStringLiteral("Files that are not downloaded to this computer will disappear from the folder");
    }

    void theRemovalQuestionSaysWhatBecomesOfTheFiles()
    {
        QFETCH(Vfs::Mode, mode);
        QFETCH(QString, note);

        removeEverything();
        AccountState *state = _setup.addAccount(QStringLiteral("alice"));
        QVERIFY(state);
        QVERIFY(_setup.addFolder(state));
        // The plain folder above stays in both cases, so the second data row has a mixed account:
        // a single on-demand folder is enough to change the note.
        QVERIFY(_setup.addFolder(state, mode));

        Fixtures::WindowAnswerer answerer({Fixtures::WindowAnswerer::clickButton(QStringLiteral("Cancel"))});
        model()->removeAccount(0);
        QCOMPARE(answerer.titles(), QStringList{QStringLiteral("Confirm Account Removal")});
        QVERIFY2(answerer.texts().constFirst().contains(note), qPrintable(answerer.texts().constFirst()));
        QCOMPARE(model()->rowCount(), 1);
    }

    void aWipedAccountLeavesTheListAndStopsPolling()
    {
        removeEverything();
        const QByteArray appPassword = "wipe-dave-0123456789";
        // The server has to know the password before the account signs in with it. The wipe is
        // marked for this very password, so Dave gets one of his own and Alice stays untouched.
        _setup.server->user(QStringLiteral("dave"))->appPasswords.append(appPassword);
        QVERIFY(_setup.addAccount(QStringLiteral("alice")));
        AccountState *dave = _setup.addAccount(QStringLiteral("dave"), appPassword);
        QVERIFY(dave);
        Folder *folder = _setup.addFolder(dave);
        QVERIFY(_setup.sync(folder));
        model()->setCurrentUserId(1);
        // Kept because the user object is still questioned after its row has left the list.
        User *daveUser = model()->currentUser();
        QVERIFY(daveUser->isNotificationRefreshTimerActive());

        auto *wipes = _setup.server->dispatcher().handler<Emulator::RemoteWipeHandler>();
        QVERIFY(wipes->markForWipe(QStringLiteral("dave"), appPassword));
        // Any request meets the refused password and starts the wipe check.
        (new JsonApiJob(dave->account(), QStringLiteral("ocs/v1.php/cloud/user")))->start();
        QTRY_COMPARE_WITH_TIMEOUT(model()->rowCount(), 1, 60000);
        QCOMPARE(rowNames(), QStringList{QStringLiteral("Alice")});
        // Dave was current in row 1; with his row gone the selection falls to Alice in row 0.
        QCOMPARE(model()->currentUserId(), 0);
        QVERIFY(daveUser->isRetired());
        QVERIFY(!daveUser->isNotificationRefreshTimerActive());

        // The user asks nothing any more.
        const auto asked = _setup.server->state().requests().size();
        daveUser->slotRefresh();
        daveUser->slotRefreshNotifications();
        // Leaves time for a wrongly sent request to arrive, since its absence cannot be waited
        // for.
        QTest::qWait(200);
        // Only requests made since the count was taken are examined, and by user, because Alice's
        // account may go on asking.
        for (const auto &request : _setup.server->state().requests().mid(asked)) {
            QVERIFY2(request.user != QLatin1String("dave"), qPrintable(request.url.toString()));
        }
    }

    void syncErrorUsersAreTheConnectedAccountsWithFailedFolders()
    {
        removeEverything();
        AccountState *alice = _setup.addAccount(QStringLiteral("alice"));
        AccountState *bob = _setup.addAccount(QStringLiteral("bob"));
        Folder *good = _setup.addFolder(alice);
        Folder *bad = _setup.addFolder(bob);
        QVERIFY(_setup.sync(good));
        QSignalSpy changed(model(), &UserModel::syncErrorUsersChanged);
        // Only paths containing the bad folder's alias fail, so Alice's folder is unaffected.
        // Without once() the fault answers every matching request until it is cleared at the end
        // of the test.
        _setup.server->addFault(Emulator::Fault::on("PROPFIND", QStringLiteral("*/%1*").arg(bad->alias())).withStatus(500));
        // A true result only means that the sync ran to its end; whether it failed is told by the
        // folder's status.
        QVERIFY(_setup.sync(bad));
        QCOMPARE(bad->syncResult().status(), SyncResult::Error);
        QTRY_VERIFY_WITH_TIMEOUT(model()->hasSyncErrors(), 60000);
        QCOMPARE(model()->syncErrorUserCount(), 1);
        QCOMPARE(model()->firstSyncErrorUserId(), 1);
        QCOMPARE(model()->firstSyncErrorUser()->name(), QStringLiteral("Bob"));
        QVERIFY(changed.count() >= 1);

        // A signed-out account does not count.
        model()->logout(1);
        QTRY_VERIFY_WITH_TIMEOUT(!model()->hasSyncErrors(), 60000);
        QCOMPARE(model()->firstSyncErrorUserId(), -1);
        QVERIFY(!model()->firstSyncErrorUser());
        _setup.server->state().faults().clear();
    }

    void aUsersChangesUpdateItsRowOnly()
    {
        removeEverything();
        QVERIFY(_setup.addAccount(QStringLiteral("alice")));
        AccountState *bob = _setup.addAccount(QStringLiteral("bob"));

        // Created after both accounts were added, so that only the avatar change is counted.
        QSignalSpy dataChanged(model(), &QAbstractItemModel::dataChanged);
        QImage image(16, 16, QImage::Format_ARGB32);
        image.fill(Qt::red);
        bob->account()->setAvatar(image);
        QCOMPARE(dataChanged.count(), 1);
        // The first and last index of the signal both name row 1, so Alice's row is not redrawn.
        QCOMPARE(dataChanged.at(0).at(0).toModelIndex().row(), 1);
        QCOMPARE(dataChanged.at(0).at(1).toModelIndex().row(), 1);
        QCOMPARE(dataChanged.at(0).at(2).value<QList<int>>(), QList<int>{UserModel::AvatarRole});
        // The role gives an address built from the account's id, not the picture; avatarById()
        // finds the picture by that same id.
        QCOMPARE(model()->data(model()->index(1), UserModel::AvatarRole).toString(),
            QStringLiteral("image://avatars/") + bob->account()->id());
        QVERIFY(!model()->avatarById(bob->account()->id().toInt()).isNull());
    }

    void theCurrentAccountOpensItsServerAndFolder()
    {
        removeEverything();
        AccountState *alice = _setup.addAccount(QStringLiteral("alice"));
        Folder *folder = _setup.addFolder(alice);
        // Both recorders have to exist before the calls below, whose addresses they collect
        // separately: web pages in one, local folders in the other.
        Fixtures::PlayedBrowser browser;
        Fixtures::OpenedFiles files;
        model()->openCurrentAccountServer();
        model()->openCurrentAccountLocalFolder();
        QCOMPARE(browser.opened(), QList<QUrl>{_setup.url});
        QCOMPARE(files.opened(), QList<QUrl>{QUrl::fromLocalFile(folder->path())});
    }
};

QTEST_MAIN(TestUserModel)
#include "tst_usermodel.moc"
