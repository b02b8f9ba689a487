// The rows a tray user makes from real sync runs against the server emulator
// over loopback HTTPS: synced files, failed items, conflicts and folder
// errors, their withdrawal by a later run, the expiry of reported errors, and
// opening a server folder locally or in the browser.

#include "userfixture.h"

#include "config/configfile.h"

#include "propagator/progressdispatcher.h"

#include "openedfiles.h"
#include "playedbrowser.h"

#include <QtCore/QDirIterator>
#include <QtCore/QScopeGuard>
#include <QtCore/QUrlQuery>
#include <QtTest/QAbstractItemModelTester>

using namespace FHX;

namespace {

// Keeps the rows that come from sync runs and drops other kinds of activity in the same list, so
// that tests can compare the whole result. The rows are copies and stay as they were when the
// model changes.
ActivityList syncRows(const User &user)
{
    ActivityList rows;
    for (const Activity &activity : user.getActivityModel()->finalList()) {
        if (activity.type == Activity::SyncFileItemType || activity.type == Activity::SyncResultType) {
            rows.append(activity);
        }
    }
    return rows;
}

// Keeps the model's order; a test that does not care about it sorts the list itself.
QStringList messages(const User &user)
{
    QStringList list;
    for (const Activity &activity : syncRows(user)) {
        list.append(activity.message);
    }
    return list;
}

// Gives the first matching row in finalList(), or -1. The number holds only until the list
// changes, so the tests search again after each run instead of keeping it.
int rowOf(const User &user, const std::function<bool(const Activity &)> &test)
{
    const ActivityList &rows = user.getActivityModel()->finalList();
    for (int row = 0; row < rows.size(); ++row) {
        if (test(rows.at(row))) {
            return row;
        }
    }
    return -1;
}

} // namespace

// Most tests follow one pattern: sync a folder until it is settled, create a User, change files on
// either side, sync again and read the User's activity model. Because the User is made after the
// first sync, the files of that run leave no rows in its list. Results that may arrive after the
// run are awaited with a timeout.
class TestUserSyncResults : public QObject
{
    Q_OBJECT

private:
    UserFixture::Setup _setup;
    AccountState *_alice = nullptr;
    AccountState *_bob = nullptr;

    // Works directly on the server's own tree, so a change made here is like one from another
    // device and is found by the next sync. The user must exist on the server.
    Emulator::FileTree &remote(const QString &user) { return _setup.server->user(user)->files(); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_setup.start(this));
        _alice = _setup.addAccount(QStringLiteral("alice"));
        _bob = _setup.addAccount(QStringLiteral("bob"));
        QVERIFY(_alice && _bob);
    }

    void cleanupTestCase() { _setup.reset(); }

    // Most faults here are added without once() and would go on refusing requests in later tests.
    void cleanup() { _setup.server->state().faults().clear(); }

    void syncedFilesBecomeRowsOfTheirAccountOnly()
    {
        Folder *folder = _setup.addFolder(_alice);
        Folder *other = _setup.addFolder(_bob);
        QVERIFY(_setup.sync(folder));
        QVERIFY(_setup.sync(other));
        // Created after the first sync of both folders, so the list compared below holds only what
        // the second runs add.
        User user{AccountStatePtr(_alice)};
        // Watches the model for as long as it lives and fails the test when rows change without
        // the proper signals.
        QAbstractItemModelTester tester(user.getActivityModel(), QAbstractItemModelTester::FailureReportingMode::QtTest);

        QVERIFY(UserFixture::writeFile(folder->path() + QStringLiteral("mine.txt"), "mine"));
        QVERIFY(QDir(folder->path()).mkdir(QStringLiteral("made here")));
        // Remote paths start with a slash and the server tree's paths do not, so "/Docs" becomes
        // "Docs".
        const QString remoteFolder = folder->remotePath().mid(1);
        QVERIFY(remote(QStringLiteral("alice")).writeFile(remoteFolder + QStringLiteral("/theirs.txt"), "theirs"));
        // A file changed on the server comes down without a row.
        QVERIFY(remote(QStringLiteral("alice")).writeFile(remoteFolder + QStringLiteral("/file.txt"), "changed on the server"));
        // Bob's run is none of Alice's business.
        QVERIFY(UserFixture::writeFile(other->path() + QStringLiteral("bobs.txt"), "bob"));
        QVERIFY(_setup.sync(folder));
        QVERIFY(_setup.sync(other));

        // The order in which a run finishes its items is not part of this test, so the texts are
        // sorted before comparing.
        QStringList listed = messages(user);
        listed.sort();
        QCOMPARE(listed, (QStringList{QStringLiteral("Synced theirs.txt"), QStringLiteral("You created made here"), QStringLiteral("You created mine.txt")}));
        const ActivityList rows = syncRows(user);
        for (const Activity &activity : rows) {
            QCOMPARE(activity.accName, AccountFixture::displayName(_alice->account()));
            QCOMPARE(activity.folder, folder->alias());
            QCOMPARE(activity.fileAction, QStringLiteral("file_created"));
            // Each row has a single preview, an icon for the file type whose address points at the
            // account's own server.
            QCOMPARE(activity.previews.size(), 1);
            QVERIFY(activity.previews.constFirst().isMimeTypeIcon);
            QVERIFY(activity.previews.constFirst().source.startsWith(_setup.url.toString() + QStringLiteral("/index.php/apps/theming/img/core/filetypes/")));
        }
        const int directory = rowOf(user, [](const Activity &a) { return a.file == QLatin1String("made here"); });
        QVERIFY(directory >= 0);
        // The directory gets the folder icon; the loop above checked only the common start of the
        // address.
        QVERIFY(user.getActivityModel()->finalList().at(directory).previews.constFirst().source.endsWith(QStringLiteral("/folder.svg")));
    }

    void aFailedUploadIsARow()
    {
        Folder *folder = _setup.addFolder(_alice);
        QVERIFY(_setup.sync(folder));
        User user{AccountStatePtr(_alice)};

        QVERIFY(UserFixture::writeFile(folder->path() + QStringLiteral("refused.txt"), "refused"));
        _setup.server->addFault(Emulator::Fault::on("PUT", QStringLiteral("*/refused.txt")).withStatus(500));
        // sync() gives true although an item was refused: a failed file does not make the run as a
        // whole fail.
        QVERIFY(_setup.sync(folder));
        QTRY_VERIFY_WITH_TIMEOUT(rowOf(user, [](const Activity &a) { return a.file == QLatin1String("refused.txt"); }) >= 0, 60000);
        const Activity failed = user.getActivityModel()->finalList().at(rowOf(user, [](const Activity &a) { return a.file == QLatin1String("refused.txt"); }));
        QVERIFY(failed.syncFileItemStatus != SyncFileItem::Success);
        QVERIFY(!failed.subject.isEmpty());
        // The row has no expiry time. It goes when a later run settles the item, not after a while
        // as reported errors do.
        QCOMPARE(failed.expireAtMsecs, qint64(-1));
    }

    // The same promise in both directions: the upload row is refused on PUT, the download row on
    // GET.
    void anErrorStaysExplainedWhileItLasts_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("upload");
        QTest::newRow("an upload the server refuses") << QStringLiteral("kept-up.txt") << true;
        QTest::newRow("a download the server refuses") << QStringLiteral("kept-down.txt") << false;
    }

    void anErrorStaysExplainedWhileItLasts()
    {
        QFETCH(QString, file);
        QFETCH(bool, upload);
        Folder *folder = _setup.addFolder(_alice);
        QVERIFY(_setup.sync(folder));
        User user{AccountStatePtr(_alice)};
        // Collects the reasons afresh at each call. A count of one covers two mistakes at once:
        // zero means the row was lost, and two means a later run added a duplicate.
        const auto explanations = [&user, &file] {
            QStringList found;
            for (const Activity &activity : user.getActivityModel()->finalList()) {
                if (activity.file == file && activity.syncFileItemStatus != SyncFileItem::Success) {
                    found.append(activity.subject);
                }
            }
            return found;
        };

        // The file must first exist on the side it comes from: locally for an upload, in the
        // server's tree for a download. The fault has no once(), so it lasts through the runs
        // below.
        if (upload) {
            QVERIFY(UserFixture::writeFile(folder->path() + file, "refused"));
            _setup.server->addFault(Emulator::Fault::on("PUT", QStringLiteral("*/") + file).withStatus(500));
        } else {
            QVERIFY(remote(QStringLiteral("alice")).writeFile(folder->remotePath().mid(1) + QLatin1Char('/') + file, "refused"));
            _setup.server->addFault(Emulator::Fault::on("GET", QStringLiteral("*/") + file).withStatus(500));
        }
        QVERIFY(_setup.sync(folder));
        QTRY_COMPARE_WITH_TIMEOUT(explanations().size(), 1, 60000);
        QVERIFY(!explanations().constFirst().isEmpty());

        // Runs go on while the server still refuses: the item waits on the
        // error blacklist, and its row says why.
        for (int run = 0; run < 3; ++run) {
            QVERIFY(_setup.sync(folder));
            QCOMPARE(explanations().size(), 1);
            QVERIFY(!explanations().constFirst().isEmpty());
        }
    }

    void theNextRunWithdrawsAnErrorRowAndAConflictRow()
    {
        Folder *folder = _setup.addFolder(_alice);
        QVERIFY(_setup.sync(folder));
        User user{AccountStatePtr(_alice)};
        // Leaves out successful rows, since the upload that works at the end adds a row for the
        // same file name.
        const auto failedRow = [&user] { return rowOf(user, [](const Activity &a) { return a.file == QLatin1String("later.txt") && a.syncFileItemStatus != SyncFileItem::Success; }); };
        const auto conflictRow = [&user] { return rowOf(user, [](const Activity &a) { return a.syncFileItemStatus == SyncFileItem::Conflict; }); };

        // An upload the server refuses, and a file changed on both sides.
        QVERIFY(UserFixture::writeFile(folder->path() + QStringLiteral("later.txt"), "later"));
        _setup.server->addFault(Emulator::Fault::on("PUT", QStringLiteral("*/later.txt")).withStatus(500));
        // Both sides change the same synced file, which makes a conflict. The contents differ in
        // length as well, 11 bytes against 18.
        QVERIFY(remote(QStringLiteral("alice")).writeFile(folder->remotePath().mid(1) + QStringLiteral("/file.txt"), "server side"));
        QVERIFY(UserFixture::writeFile(folder->path() + QStringLiteral("file.txt"), "local side, longer"));
        QVERIFY(_setup.sync(folder));
        QTRY_VERIFY_WITH_TIMEOUT(failedRow() >= 0, 60000);
        // The next run reports the copy; the refused upload fails again.
        _setup.folderMan->forceSyncForFolder(folder);
        // Both rows must be present together here, or their disappearance below would prove
        // nothing.
        QTRY_VERIFY_WITH_TIMEOUT(conflictRow() >= 0 && failedRow() >= 0, 60000);

        // The server takes the file now and the user dealt with the copy: a
        // later run withdraws both rows at its reconcile step.
        _setup.server->state().faults().clear();
        // The name of the copy has to be read now, because the next run withdraws the row that
        // carries it.
        const QString copy = user.getActivityModel()->finalList().at(conflictRow()).file;
        // Deleting the copy is one way for the user to settle the conflict; the next run then
        // finds no copy to report.
        QVERIFY(QFile::remove(folder->path() + copy));
        _setup.folderMan->forceSyncForFolder(folder);
        QTRY_VERIFY_WITH_TIMEOUT(failedRow() < 0 && conflictRow() < 0, 60000);
        // The error row is not just dropped: a row for the successful upload of the same file
        // appears.
        QTRY_VERIFY_WITH_TIMEOUT(rowOf(user, [](const Activity &a) { return a.file == QLatin1String("later.txt") && a.syncFileItemStatus == SyncFileItem::Success; }) >= 0, 60000);
    }

    // A folder deleted on the server while a new file was put into it here
    // comes back on the server: the activity list and the folder's run log
    // each say so in a line of their own.
    void aFolderMadeAgainToKeepNewContentIsARowAndALogLine()
    {
        Folder *folder = _setup.addFolder(_alice);
        const QString remoteFolder = folder->remotePath().mid(1);
        QVERIFY(remote(QStringLiteral("alice")).writeFile(remoteFolder + QStringLiteral("/kept/old.txt"), "old"));
        // This run makes the folder known on both sides. Without it, the folder's absence on the
        // server later could not be taken for a deletion.
        QVERIFY(_setup.sync(folder));
        User user{AccountStatePtr(_alice)};

        // The new file is not yet on the server when its folder is deleted there; that unsent
        // content is why the folder must come back.
        QVERIFY(UserFixture::writeFile(folder->path() + QStringLiteral("kept/new.txt"), "new"));
        // The reference is needed: a copy of the tree would be changed without the server
        // noticing.
        auto &files = remote(QStringLiteral("alice"));
        QVERIFY(files.remove(files.find(remoteFolder + QStringLiteral("/kept")), true));
        QVERIFY(_setup.sync(folder));

        const QString reason = QStringLiteral("Folder deleted on the server; made again there to keep new content");
        QTRY_VERIFY_WITH_TIMEOUT(rowOf(user, [](const Activity &a) { return a.file == QLatin1String("kept"); }) >= 0, 60000);
        const Activity made = user.getActivityModel()->finalList().at(rowOf(user, [](const Activity &a) { return a.file == QLatin1String("kept"); }));
        QCOMPARE(made.subject, reason);
        // Restoration, not Success, sets this row apart from that of an ordinarily created folder.
        QCOMPARE(made.syncFileItemStatus, SyncFileItem::Restoration);
        // The row alone is not enough: the new file itself has to have reached the server inside
        // the folder made again.
        QVERIFY(files.find(remoteFolder + QStringLiteral("/kept/new.txt")));

        // The folder's run log, in the configuration folder: its first line
        // names the folder.
        QString logLine;
        // The filter includes hidden files, so a log whose name starts with a dot is found too.
        QDirIterator logs(ConfigFile().configPath(), {QStringLiteral("*_sync.log")},
            QDir::Files | QDir::Hidden);
        while (logs.hasNext()) {
            QFile log(logs.next());
            QVERIFY(log.open(QIODevice::ReadOnly | QIODevice::Text));
            const QStringList lines = QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'));
            // The configuration folder can hold logs of other folders, so the first line decides
            // whether a file belongs to this one.
            if (lines.constFirst() != folder->path()) {
                continue;
            }
            for (const QString &line : lines) {
                // The bars around the name match a whole field, so a line about "kept/new.txt"
                // does not count. The reason must stand on the same line.
                if (line.contains(QLatin1String("|kept|")) && line.contains(reason)) {
                    logLine = line;
                }
            }
        }
        QVERIFY2(!logLine.isEmpty(), "no line in the run log says why the folder is back");
    }

    void aConflictIsARowAndIsAnnouncedAtTheEndOfTheRun()
    {
        Folder *folder = _setup.addFolder(_alice);
        QVERIFY(_setup.sync(folder));
        User user{AccountStatePtr(_alice)};
        QSignalSpy conflicts(ProgressDispatcher::instance(), &ProgressDispatcher::folderConflicts);

        QVERIFY(remote(QStringLiteral("alice")).writeFile(folder->remotePath().mid(1) + QStringLiteral("/file.txt"), "server side"));
        QVERIFY(UserFixture::writeFile(folder->path() + QStringLiteral("file.txt"), "local side, longer"));
        // The conflict is made in this run but not yet shown as a row, so a second run is needed
        // before the row can be checked.
        QVERIFY(_setup.sync(folder));
        // The run that made the copy reports the file itself, which the user
        // cannot resolve; the next one reports the copy.
        QCOMPARE(rowOf(user, [](const Activity &a) { return a.syncFileItemStatus == SyncFileItem::Conflict; }), -1);
        _setup.folderMan->forceSyncForFolder(folder);
        QTRY_VERIFY_WITH_TIMEOUT(rowOf(user, [](const Activity &a) { return a.syncFileItemStatus == SyncFileItem::Conflict; }) >= 0, 60000);

        const int row = rowOf(user, [](const Activity &a) { return a.syncFileItemStatus == SyncFileItem::Conflict; });
        QVERIFY(row >= 0);
        const Activity conflict = user.getActivityModel()->finalList().at(row);
        // Accepts both forms in which a conflict copy can be named.
        QVERIFY(conflict.file.contains(QStringLiteral("conflicted copy")) || conflict.file.contains(QStringLiteral("_conflict-")));
        // The row offers exactly one action, and its verb is how the action is told apart from the
        // links of other rows.
        QCOMPARE(conflict.links.size(), 1);
        QCOMPARE(conflict.links.constFirst().label, QStringLiteral("Resolve conflict"));
        QCOMPARE(conflict.links.constFirst().verb, QByteArray("FIX_CONFLICT_LOCALLY"));
        QTRY_VERIFY_WITH_TIMEOUT(!conflicts.isEmpty(), 60000);
        bool announced = false;
        // The signal may come more than once and for other folders, so one emission is enough if
        // it carries this folder's alias and a list of exactly this copy.
        for (const auto &emitted : conflicts) {
            announced |= emitted.at(0).toString() == folder->alias() && emitted.at(1).toStringList() == QStringList{conflict.file};
        }
        QVERIFY(announced);
    }

    void retryAllUploadsRunsTheFolderAgain()
    {
        Folder *folder = _setup.addFolder(_alice);
        QVERIFY(_setup.sync(folder));
        User user{AccountStatePtr(_alice)};

        QVERIFY(UserFixture::writeFile(folder->path() + QStringLiteral("big.bin"), QByteArray(4096, 'b')));
        // 507 is the HTTP status for insufficient storage. It leads to a summary row with a retry
        // button, which a plain 500 is not expected to give here.
        _setup.server->addFault(Emulator::Fault::on("PUT", QStringLiteral("*/big.bin")).withStatus(507));
        QVERIFY(_setup.sync(folder));
        // Looks for the row about the run as a whole, not the one about the single file: type,
        // number of links and label must all fit.
        const auto isRetryRow = [](const Activity &a) {
            return a.type == Activity::SyncResultType && a.links.size() == 1 && a.links.constFirst().label == QLatin1String("Retry all uploads");
        };
        QTRY_VERIFY_WITH_TIMEOUT(rowOf(user, isRetryRow) >= 0, 60000);
        const int row = rowOf(user, isRetryRow);
        QCOMPARE(user.getActivityModel()->finalList().at(row).subject, QStringLiteral("There is insufficient space available on the server for some uploads."));

        // Space was freed: the button runs the folder at once, and the file
        // goes up although it failed before.
        _setup.server->state().faults().clear();
        // Both spies are set before the button is pressed, so a run that starts at once is
        // counted.
        QSignalSpy started(folder, &Folder::syncStarted);
        QSignalSpy finished(folder, &Folder::syncFinished);
        // The arguments are the row and the position of the link in it. The row number was looked
        // up just before, and nothing in between lets the list change.
        user.getActivityModel()->slotTriggerAction(row, 0);
        QVERIFY(finished.wait(60000));
        QCOMPARE(started.count(), 1);
        const Emulator::FileNode *uploaded = remote(QStringLiteral("alice")).find(folder->remotePath().mid(1) + QStringLiteral("/big.bin"));
        QVERIFY(uploaded);
        // Checks the content as well as the name, so an empty or cut-off upload would be noticed.
        QCOMPARE(remote(QStringLiteral("alice")).content(uploaded), QByteArray(4096, 'b'));
        // The retry is handled on this side alone and leaves no notification request to the server
        // running.
        QCOMPARE(user.notificationRequestsRunning(), 0);
    }

    // Names that cannot be synced: a row each with "Rename file", and one
    // desktop notification for the run in the user's words, not one a file.
    void refusedNamesOfARunAreToldInOneNotification()
    {
        Folder *folder = _setup.addFolder(_alice);
        QVERIFY(_setup.sync(folder));
        User user{AccountStatePtr(_alice)};
        // Has to exist before the run, so that it sees what the run posts.
        UserFixture::PostedNotifications posted;
        for (int i = 1; i <= 5; ++i) {
            // The control character makes the name one that cannot be synced. The hexadecimal
            // escape ends at the percent sign, which is no hex digit, so the %1 after it is still
            // filled in.
            QVERIFY(UserFixture::writeFile(folder->path() + QStringLiteral("bell\x01%1.txt").arg(i), "ding"));
        }
        QVERIFY(_setup.sync(folder));
        // Counts rows by the label of their first link; a row without links is skipped before its
        // first link is read.
        const auto renameRows = [&user] {
            int rows = 0;
            for (const Activity &activity : user.getActivityModel()->finalList()) {
                rows += !activity.links.isEmpty() && activity.links.constFirst().label == QLatin1String("Rename file") ? 1 : 0;
            }
            return rows;
        };
        QTRY_COMPARE_WITH_TIMEOUT(renameRows(), 5, 30000);
        // Five rows but a single notification: the names of one run are gathered before the user
        // is told.
        QTRY_COMPARE_WITH_TIMEOUT(posted.count(), 1, 30000);
        QCOMPARE(posted.title(0), QStringLiteral("5 file name(s) not allowed"));
        // One name is spelled out and the others are counted, 5 - 1 = 4. Which file is named is
        // not fixed, so only the start and the end of the text are compared.
        QVERIFY2(posted.message(0).startsWith(QStringLiteral("Rename \"bell\x01"))
                && posted.message(0).endsWith(QStringLiteral(".txt\" and 4 other file(s) to sync them.")),
            qPrintable(posted.message(0)));

        // The next run finds the same names: nothing new to tell (its end
        // was told before the run's finished signal).
        QVERIFY(_setup.sync(folder));
        QCOMPARE(posted.count(), 1);
    }

    void reportedErrorsGoAfterTenMinutes()
    {
        Folder *folder = _setup.addFolder(_alice);
        User user{AccountStatePtr(_alice)};
        UserFixture::PostedNotifications posted;
        // Emits the dispatcher's signal directly instead of provoking a fatal error in a run. The
        // row is checked right afterwards without waiting.
        Q_EMIT ProgressDispatcher::instance()->addErrorToGui(folder->alias(), SyncFileItem::FatalError, QStringLiteral("Disk on fire"),
            QString(), ErrorCategory::General);
        const auto isReported = [](const Activity &a) { return a.message == QLatin1String("Disk on fire"); };
        QVERIFY(rowOf(user, isReported) >= 0);
        // The subject says where it happened, the folder's short local path, while the error text
        // is in the message.
        QCOMPARE(user.getActivityModel()->finalList().at(rowOf(user, isReported)).subject, folder->shortGuiLocalPath());
        QCOMPARE(posted.count(), 1);

        // Tests the exact edge on the test's own clock: one millisecond before the lifetime is
        // over the row stays, and with the next millisecond it goes.
        _setup.clock->advance(User::reportedErrorLifetimeMsec - 1);
        // Calls the slot by name instead of waiting for a timer. The call gives false if no such
        // slot exists, so a renamed slot fails here.
        QVERIFY(QMetaObject::invokeMethod(&user, "slotCheckExpiredActivities"));
        QVERIFY(rowOf(user, isReported) >= 0);
        _setup.clock->advance(1);
        QVERIFY(QMetaObject::invokeMethod(&user, "slotCheckExpiredActivities"));
        QCOMPARE(rowOf(user, isReported), -1);
    }

    void aServerFolderOpensLocallyWhenSynced_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("local");

        // The first path is relative to the synced folder, the second to the root of the user's
        // files; the test below completes each accordingly.
        QTest::newRow("a synced folder opens in the file manager") << QStringLiteral("sub") << true;
        QTest::newRow("a folder the journal does not know opens in the browser") << QStringLiteral("Elsewhere/deep") << false;
    }

    void aServerFolderOpensLocallyWhenSynced()
    {
        QFETCH(QString, path);
        QFETCH(bool, local);
        // Each data row starts from a fresh setup, so the account has to be added again and _alice
        // replaced before it is used.
        _setup.reset();
        _alice = _setup.addAccount(QStringLiteral("alice"));
        Folder *folder = _setup.addFolder(_alice);
        // Puts a file into "sub" so that the following sync brings the folder down and records it
        // in the journal.
        QVERIFY(remote(QStringLiteral("alice")).writeFile(folder->remotePath().mid(1) + QStringLiteral("/sub/in.txt"), "in"));
        QVERIFY(_setup.sync(folder));
        User user{AccountStatePtr(_alice)};
        // Both recorders are in place before the call, and each case checks the two of them: the
        // right one was used and the other was not.
        Fixtures::OpenedFiles files;
        Fixtures::PlayedBrowser browser;

        // With a remote folder "/Docs" the local case asks for "/Docs/sub", which maps to "sub"
        // below the local folder. The other case asks for "/Elsewhere/deep", outside what is
        // synced.
        const QString full = local ? QString(folder->remotePathTrailingSlash() + path) : QString(QLatin1Char('/') + path);
        user.openFolderLocallyOrInBrowser(full);
        if (local) {
            QCOMPARE(files.opened(), QList<QUrl>{QUrl::fromLocalFile(folder->path() + path)});
            QVERIFY(browser.opened().isEmpty());
        } else {
            QVERIFY(files.opened().isEmpty());
            QCOMPARE(browser.opened().size(), 1);
            const QUrl opened = browser.opened().constFirst();
            QCOMPARE(opened.path(), QStringLiteral("/index.php/apps/files/"));
            // Decoded before comparing, because the path may be percent-encoded in the address.
            QCOMPARE(QUrlQuery(opened).queryItemValue(QStringLiteral("dir"), QUrl::FullyDecoded), full);
        }
    }
};

QTEST_MAIN(TestUserSyncResults)
#include "tst_usersyncresults.moc"
