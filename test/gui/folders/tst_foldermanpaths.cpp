// What the folder manager says about local paths (may a directory become a
// sync folder, which folder holds a path, where a new folder could go, moving
// a directory aside) and how it sums up the state of its folders: real
// directories and folders of an account whose server is never reached.

#include "folders/folderman.h"

#include "accounts/accountmanager.h"
#include "config/configfile.h"
#include "core/abstractcredentials.h"

#include "accountfixture.h"

#include <QtCore/QDir>
#include <QtCore/QSettings>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

using namespace FHX;

namespace {

// Leaves an empty file, cutting off the content of one that exists. The parent directory must be
// there already. A failed QVERIFY marks the test as failed but returns from this function alone,
// so the caller goes on.
void touch(const QString &path)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
}

} // namespace

// Builds one folder manager with two folders, then asks it about paths and about states that the
// tests set by hand. initTestCase() lays out the directories under one temporary root, and the
// tables name them through "<root>", which at() fills in. Manager, folders and directories are
// shared by all tests, so a test that changes them either puts them back or works in directories
// of its own; the path validity rows are the exception, as they delete a journal for good and
// depend on their order.
class TestFolderManPaths : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir _confDir;
    QTemporaryDir _root;
    // Held by pointer so that it can be made after the configuration folder is set and destroyed
    // before the account manager shuts down.
    std::unique_ptr<FolderMan> _folderMan;
    AccountState *_account = nullptr;
    // Sync/Desk on disk, /remote on the server. It lies one level down so that its parent, Sync,
    // can be tested as a directory that holds a sync folder.
    Folder *_work = nullptr;
    // Mapped to the server's root, so every server path lies within its target, including those
    // meant for the other folder.
    Folder *_other = nullptr;

    // Paths in the table are relative to the test's root; "<root>" is the root.
    QString at(const QString &relative) const
    {
        // Works on messages as well as paths: with a root of /tmp/t, "<root>/Sync is already"
        // becomes "/tmp/t/Sync is already". An empty text stays empty instead of turning into the
        // root.
        return relative.isEmpty() ? QString() : QString(relative).replace(QStringLiteral("<root>"), _root.path());
    }

    // Needs _folderMan and _account to be set. The directory is made first, so the manager gets a
    // folder whose local path exists; the result may be null, which initTestCase() checks.
    Folder *addFolder(const QString &alias, const QString &relativeLocal, const QString &remote)
    {
        QDir(_root.path()).mkpath(relativeLocal);
        FolderDefinition definition;
        definition.alias = alias;
        definition.localPath = FolderDefinition::prepareLocalPath(_root.filePath(relativeLocal));
        definition.targetPath = FolderDefinition::prepareTargetPath(remote);
        return _folderMan->addFolder(_account, definition);
    }

    // Must change together with the URL and user in initTestCase(); if they differ, the row that
    // expects a refusal for the same account tests another account instead.
    QUrl accountUrlWithUser() const
    {
        // The account's server and user as initTestCase() gives them.
        return QUrl(QStringLiteral("https://alice@127.0.0.1:1"));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_confDir.isValid());
        QVERIFY(_root.isValid());
        AccountFixture::prepareNetworkTest();
        QVERIFY(ConfigFile::setConfDir(_confDir.path()));
        _folderMan = std::make_unique<FolderMan>();
        // The tests set the folders' states themselves, so no run of the manager's own should come
        // between and change them.
        _folderMan->setSyncEnabled(false);
        AccountPtr account = AccountManager::createAccount();
        AccountFixture::setUpAccount(account, {.url = QUrl(QStringLiteral("https://127.0.0.1:1")),
            .credentials = new AccountFixture::TestCredentials(QStringLiteral("alice"), QStringLiteral("secret")),
            .credentialSettings = {{QStringLiteral("user"), QStringLiteral("alice")}},
            .davUser = QStringLiteral("alice")});
        // The pointer is borrowed: nothing here deletes it, and it is of no use after the shutdown
        // in cleanupTestCase().
        _account = AccountManager::instance()->addAccount(account);

        _work = addFolder(QStringLiteral("desk"), QStringLiteral("Sync/Desk"), QStringLiteral("/remote"));
        _other = addFolder(QStringLiteral("other"), QStringLiteral("Other"), QStringLiteral("/"));
        QVERIFY(_work && _other);
        QDir(_root.path()).mkpath(QStringLiteral("Plain"));
        QDir(_root.path()).mkpath(QStringLiteral("Sync/Desk/Sub"));
        QDir(_root.path()).mkpath(QStringLiteral("Journaled"));
        // The name alone makes this directory count as one with a journal; the file is empty and
        // no folder of the manager lies here.
        touch(_root.filePath(QStringLiteral("Journaled/.sync_0123456789ab.db")));
        touch(_root.filePath(QStringLiteral("a file")));
    }

    void cleanupTestCase()
    {
        // The manager goes first because its folders were added with an account state that came
        // from the account manager.
        _folderMan.reset();
        AccountManager::instance()->shutdown();
    }

    void pathValidityForANewFolder_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("sameAccount");
        // The validity as a number: 0 is usable and comes with no message, 1 is unusable in
        // itself, 2 holds a sync folder, 3 lies inside one, 4 is the directory of a sync folder of
        // the same account.
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("message");
        const QString chooseAnother = QStringLiteral("Please choose a different location. ");
        QTest::newRow("an empty path is unusable") << QString() << false << 1
                                                   << chooseAnother + QStringLiteral("The selected folder isn't valid.");
        // Neither new nor deeper exists, so the check climbs to Plain, an ordinary directory, and
        // accepts the path.
        QTest::newRow("missing levels are judged by the existing directory above them")
            << QStringLiteral("<root>/Plain/new/deeper") << false << 0 << QString();
        QTest::newRow("a directory holding a journal is unusable")
            << QStringLiteral("<root>/Journaled") << false << 1
            << chooseAnother + QStringLiteral("<root>/Journaled is already being used as a sync folder.");
        QTest::newRow("a file is not a folder") << QStringLiteral("<root>/a file") << false << 1
                                                << chooseAnother + QStringLiteral("The path <root>/a file isn't a folder.");
        // The message has the same form as the one for a directory with a journal; the 2 instead
        // of 1 tells the cases apart. The URL is that of another account, so the refusal does not
        // depend on whose folder lies below.
        QTest::newRow("a directory holding a sync folder is refused")
            << QStringLiteral("<root>/Sync") << false << 2
            << chooseAnother + QStringLiteral("<root>/Sync is already being used as a sync folder.");
        // Refused for another account too, unlike the folder's own directory two rows further on
        // from the next one.
        QTest::newRow("a directory inside a sync folder is refused")
            << QStringLiteral("<root>/Sync/Desk/Sub") << false << 3
            << chooseAnother + QStringLiteral("<root>/Sync/Desk/Sub is already contained in a folder used as a sync folder.");
        // The journal is found before the account is compared: the same account gives 1 here and 4
        // in the next row, once the journal is deleted.
        QTest::newRow("the directory of a sync folder is unusable while it holds the folder's journal")
            << QStringLiteral("<root>/Sync/Desk") << true << 1
            << chooseAnother + QStringLiteral("<root>/Sync/Desk is already being used as a sync folder.");
        // The message names the server URL as well, so the row carries a marker that the test
        // replaces with the full text.
        QTest::newRow("the directory of a sync folder of the same account is refused")
            << QStringLiteral("<root>/Sync/Desk") << true << 4 << QStringLiteral("<same account>");
        // Relies on the row before having deleted the journal. Run alone, it would still find the
        // journal there.
        QTest::newRow("the directory of a sync folder is fine for another server or user")
            << QStringLiteral("<root>/Sync/Desk") << false << 0 << QString();
        // Holds where file names are case-sensitive: <root>/sync does not exist there, so the root
        // itself is the directory that gets judged.
        QTest::newRow("another case of a sync folder's path is another directory here")
            << QStringLiteral("<root>/sync/desk/sub") << false << 0 << QString();
    }

    void pathValidityForANewFolder()
    {
        QFETCH(QString, path);
        QFETCH(bool, sameAccount);
        QFETCH(int, result);
        QFETCH(QString, message);
        // The last rows look at the folder's directory once its journal went.
        if (QTest::currentDataTag() == QLatin1String("the directory of a sync folder of the same account is refused")) {
            const QDir work(_work->path());
            // The trailing star also takes in files that SQLite keeps beside a database, such as
            // those ending in -wal and -shm. The names start with a dot, so they are listed only
            // with QDir::Hidden.
            for (const QString &journal : work.entryList({QStringLiteral(".sync_*.db*")}, QDir::Files | QDir::Hidden)) {
                QVERIFY(QFile::remove(work.filePath(journal)));
            }
        }
        const QUrl serverUrl = sameAccount ? accountUrlWithUser() : QUrl(QStringLiteral("https://bob@elsewhere.test"));
        if (message == QStringLiteral("<same account>")) {
            // Both places are filled in one call, so a percent sign followed by a digit in the
            // path is not taken for a place to fill.
            message = QStringLiteral("Please choose a different location. %1 is already being used as a sync folder for %2.")
                          .arg(at(path), serverUrl.toString());
        }
        const auto [validity, text] = _folderMan->checkPathValidityForNewFolder(at(path), serverUrl);
        QCOMPARE(int(validity), result);
        // The root is put in here, when the row runs; the message with the server URL already has
        // its path and passes through unchanged.
        QCOMPARE(text, at(message));
    }

    void folderForPath_data()
    {
        QTest::addColumn<QString>("path");
        // An empty alias stands for no folder found.
        QTest::addColumn<QString>("alias");
        // No test creates a.txt, so the answer has to come from the path and not from a file on
        // disk.
        QTest::newRow("a file in a folder belongs to it") << QStringLiteral("<root>/Sync/Desk/a.txt") << QStringLiteral("desk");
        QTest::newRow("the folder's own directory belongs to it") << QStringLiteral("<root>/Sync/Desk") << QStringLiteral("desk");
        // A bare comparison of beginnings would take DeskX for Desk; the match has to end at a
        // slash or at the end of the path.
        QTest::newRow("a sibling whose name begins alike belongs to no folder")
            << QStringLiteral("<root>/Sync/DeskX/a.txt") << QString();
        QTest::newRow("another case belongs to no folder on a case-sensitive file system")
            << QStringLiteral("<root>/sync/desk/a.txt") << QString();
        // Begins with the folder's path as text, but resolves to <root>/Sync/x.txt, which lies
        // beside the folder.
        QTest::newRow("a path climbing out of the folder belongs to no folder")
            << QStringLiteral("<root>/Sync/Desk/../x.txt") << QString();
    }

    void folderForPath()
    {
        QFETCH(QString, path);
        QFETCH(QString, alias);
        Folder *found = _folderMan->folderForPath(at(path));
        // A null folder is turned into an empty alias first, so a row without a folder fails with
        // a readable comparison and not with a crash.
        QCOMPARE(found ? found->alias() : QString(), alias);
    }

    void serverPathsMapToLocalFiles()
    {
        QDir(_work->path()).mkpath(QStringLiteral("a"));
        touch(_work->path() + QStringLiteral("a/b.txt"));
        const QStringList expected{_work->cleanPath() + QStringLiteral("/a/b.txt")};
        // The target /remote is taken off and the rest, a/b.txt, is looked up below Sync/Desk. The
        // other folder, mapped to the server's root, would put the path at Other/remote/a/b.txt;
        // no such file exists, so it is not in the result.
        QCOMPARE(_folderMan->findFileInLocalFolders(QStringLiteral("/remote/a/b.txt"), {}), expected);
        // A missing leading slash makes no difference, and naming the account that owns the folder
        // gives the same result as naming none.
        QCOMPARE(_folderMan->findFileInLocalFolders(QStringLiteral("remote/a/b.txt"), _account->account()), expected);
        // As with DeskX above, sharing the first letters of the target is not enough.
        QCOMPARE(_folderMan->findFileInLocalFolders(QStringLiteral("/remoteX/a/b.txt"), {}), QStringList());
    }

    void aFreePathForANewFolder()
    {
        const QString base = _root.filePath(QStringLiteral("Plain"));
        // Plain was made by initTestCase(), so when the folder must not exist a number is added,
        // giving Plain2; when it may exist, Plain itself is returned.
        QCOMPARE(_folderMan->findFreeNewFolderPath(base, QUrl(), FolderMan::NewFolderMustNotExist), base + QStringLiteral("2"));
        QCOMPARE(_folderMan->findFreeNewFolderPath(base, QUrl(), FolderMan::NewFolderMayExist), base);
        // Inside a sync folder nothing else is proposed.
        const QString inside = _work->path() + QStringLiteral("New");
        QCOMPARE(_folderMan->findFreeNewFolderPath(inside, QUrl(), FolderMan::NewFolderMustNotExist), inside);
    }

    void aDirectoryWithJournalsOfTwoAccountsIsReported()
    {
        const QString dir = _root.filePath(QStringLiteral("Journaled"));
        QVERIFY(FolderMan::checkSingleAccountFolder(dir));
        // The second journal uses the other form of the name, ._sync_ instead of .sync_; both have
        // to be counted for the directory to be reported.
        touch(dir + QStringLiteral("/._sync_ba9876543210.db"));
        const auto twice = FolderMan::checkSingleAccountFolder(dir);
        QVERIFY(!twice);
        // Only the first line of the error is compared; what follows it is left open.
        QVERIFY(twice.error().startsWith(QStringLiteral("The folder %1 is linked to multiple accounts.\n").arg(dir)));
        // Back to the single journal that initTestCase() put there.
        QFile::remove(dir + QStringLiteral("/._sync_ba9876543210.db"));
    }

    void startingFromScratch()
    {
        // An empty directory stays as it is.
        const QString empty = _root.filePath(QStringLiteral("Empty"));
        QVERIFY(QDir().mkpath(empty));
        // The path is given with a trailing slash here and below, yet a backup has to land beside
        // the directory, not inside it.
        QVERIFY(_folderMan->startFromScratch(empty + QLatin1Char('/')));
        QVERIFY(QDir(empty).exists());
        QVERIFY(!QFileInfo::exists(empty + QStringLiteral(" (backup)")));

        // A missing one is created.
        const QString missing = _root.filePath(QStringLiteral("Missing"));
        QVERIFY(_folderMan->startFromScratch(missing + QLatin1Char('/')));
        QVERIFY(QDir(missing).exists());

        // A full one moves aside under the first free backup name.
        const QString full = _root.filePath(QStringLiteral("Full"));
        QVERIFY(QDir().mkpath(full));
        touch(full + QStringLiteral("/keep.txt"));
        // Takes the first backup name, so that the search has to go on to "(backup 2)".
        QVERIFY(QDir().mkpath(full + QStringLiteral(" (backup)")));
        // This call just finds the name and must not use it up: startFromScratch() below has to
        // arrive at the same one.
        QCOMPARE(FolderMan::freeBackupName(full + QLatin1Char('/')), full + QStringLiteral(" (backup 2)"));
        QVERIFY(_folderMan->startFromScratch(full + QLatin1Char('/')));
        QVERIFY(QDir(full).isEmpty());
        // The content was moved and not deleted: keep.txt is now found under the backup name,
        // while Full holds nothing.
        QVERIFY(QFileInfo::exists(full + QStringLiteral(" (backup 2)/keep.txt")));
    }

    void overallStatus_data()
    {
        // The two lists run in parallel, one entry per folder: statuses[1] and paused[1] both
        // describe the second folder. A row can have two entries at most, as the test has two
        // folders to set up.
        QTest::addColumn<QList<int>>("statuses");
        QTest::addColumn<QList<bool>>("paused");
        QTest::addColumn<int>("expected");
        using S = SyncResult;
        QTest::newRow("one folder not yet defined reads as an error") << QList<int>{S::Undefined} << QList<bool>{false} << int(S::Error);
        // Problems are no failure in the sum; without conflicts to report, the folder reads as
        // Success.
        QTest::newRow("one folder with problems reads as success") << QList<int>{S::Problem} << QList<bool>{false} << int(S::Success);
        QTest::newRow("one paused folder is paused whatever its result") << QList<int>{S::Error} << QList<bool>{true} << int(S::Paused);
        QTest::newRow("success and running are running") << QList<int>{S::Success, S::SyncRunning} << QList<bool>{false, false} << int(S::SyncRunning);
        // The pause is on the folder that succeeded, so one paused folder is enough to outweigh
        // another that is running.
        QTest::newRow("paused beats running") << QList<int>{S::SyncRunning, S::Success} << QList<bool>{false, true} << int(S::Paused);
        QTest::newRow("an error beats paused") << QList<int>{S::Error, S::Success} << QList<bool>{false, true} << int(S::Error);
        QTest::newRow("no folder is undefined") << QList<int>{} << QList<bool>{} << int(S::Undefined);
    }

    void overallStatus()
    {
        QFETCH(QList<int>, statuses);
        QFETCH(QList<bool>, paused);
        QFETCH(int, expected);
        const QList<Folder *> all{_work, _other};
        QList<Folder *> folders;
        for (int i = 0; i < statuses.size(); ++i) {
            Folder *folder = all.at(i);
            folder->setSyncPaused(paused.at(i));
            folder->setSyncState(SyncResult::Status(statuses.at(i)));
            folders.append(folder);
        }
        SyncResult::Status status = SyncResult::Success;
        // Starts as true so that the check below shows the call has written false, also for the
        // row without folders.
        bool conflicts = true;
        ProgressInfo *progress = nullptr;
        FolderMan::overallSyncStatus(folders, &status, &conflicts, &progress);
        QCOMPARE(int(status), expected);
        QVERIFY(!conflicts);
        // Both folders are resumed, including one the row did not use, so that the next row and
        // the later tests start without a pause.
        for (Folder *folder : all) {
            folder->setSyncPaused(false);
        }
    }

    void statusText_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("conflicts");
        QTest::addColumn<bool>("paused");
        QTest::addColumn<QString>("text");
        using S = SyncResult;
        QTest::newRow("undefined") << int(S::Undefined) << false << false << QStringLiteral("Undefined state.");
        QTest::newRow("running without progress") << int(S::SyncRunning) << false << false << QStringLiteral("Sync is running.");
        QTest::newRow("success with conflicts") << int(S::Success) << true << false << QStringLiteral("Sync finished with unresolved conflicts.");
        // The overall status is a problem only for items the user is to
        // know of: here, items that keep failing.
        QTest::newRow("a problem without conflicts is no success") << int(S::Problem) << false << false << QStringLiteral("Some files could not be synced!");
        QTest::newRow("success without conflicts") << int(S::Success) << false << false << QStringLiteral("Last sync was successful.");
        // The pause note is appended with its leading space to whatever text there is; an error
        // adds none, so the space comes first.
        QTest::newRow("an error has no text of its own, also when paused") << int(S::Error) << false << true << QStringLiteral(" (Sync is paused)");
        QTest::newRow("setup error") << int(S::SetupError) << false << false << QStringLiteral("Setup error.");
    }

    void statusText()
    {
        QFETCH(int, status);
        QFETCH(bool, conflicts);
        QFETCH(bool, paused);
        QFETCH(QString, text);
        // The null progress is what the row "running without progress" is about: the text must
        // come out without details of a transfer.
        QCOMPARE(FolderMan::syncStatusText(SyncResult::Status(status), conflicts, paused, nullptr), text);
    }

    // Names that were refused are no conflicts: a run that left only those
    // says which items failed and why.
    void statusTextTellsRefusedNames_data()
    {
        QTest::addColumn<bool>("conflicts");
        QTest::addColumn<QStringList>("invalidNames");
        QTest::addColumn<QString>("text");
        const QString header = QStringLiteral("%1 item(s) could not be synced because of their names:");
        // The escape ends at the dot, as a dot is no hex digit: the name is "a", the control
        // character 1, then ".txt". It must appear in the text unchanged.
        QTest::newRow("one refused name")
            << false << QStringList{QStringLiteral("a\x01.txt: File name contains at least one invalid character")}
            << header.arg(1) + QStringLiteral("\na\x01.txt: File name contains at least one invalid character");
        // Of five names the first three are listed and 5 - 3 = 2 are counted, while the header
        // still gives the full 5.
        QTest::newRow("past three, the others are counted")
            << false << QStringList{QStringLiteral("1: r"), QStringLiteral("2: r"), QStringLiteral("3: r"), QStringLiteral("4: r"), QStringLiteral("5: r")}
            << header.arg(5) + QStringLiteral("\n1: r\n2: r\n3: r\nand 2 more.");
        // The refused name is left out altogether here, not put after the conflict.
        QTest::newRow("a conflict is told first") << true << QStringList{QStringLiteral("1: r")} << QStringLiteral("Sync finished with unresolved conflicts.");
        QTest::newRow("nothing refused") << false << QStringList() << QStringLiteral("Last sync was successful.");
    }

    void statusTextTellsRefusedNames()
    {
        QFETCH(bool, conflicts);
        QFETCH(QStringList, invalidNames);
        QFETCH(QString, text);
        QCOMPARE(FolderMan::syncStatusText(SyncResult::Success, conflicts, false, nullptr, invalidNames), text);
        // A problem with nothing refused is one of items that keep failing.
        if (conflicts || !invalidNames.isEmpty()) {
            // With a conflict or a refused name, Problem and Success have to read the same. The
            // row with neither is skipped, because Problem then has its own text, as
            // statusText_data() shows.
            QCOMPARE(FolderMan::syncStatusText(SyncResult::Problem, conflicts, false, nullptr, invalidNames), text);
        }
    }

    // Of several folders, the one whose run met a refused name may be any:
    // the summed-up status tells the name whichever it is.
    void refusedNamesOfEveryFolderAreTold_data()
    {
        // Index into the list of both folders. Two rows are needed, since a sum that kept the
        // names of just the first or just the last folder would pass one of them.
        QTest::addColumn<int>("refusingFolder");
        QTest::newRow("a refused name in the first of two folders") << 0;
        QTest::newRow("a refused name in the second of two folders") << 1;
    }

    void refusedNamesOfEveryFolderAreTold()
    {
        QFETCH(int, refusingFolder);
        const QList<Folder *> folders{_work, _other};
        for (int i = 0; i < folders.size(); ++i) {
            Folder *folder = folders.at(i);
            // Starts both folders on a fresh result, so that the count in the text comes from the
            // one item reported below.
            folder->prepareToSync();
            if (i == refusingFolder) {
                auto item = SyncFileItemPtr::create();
                item->_file = QStringLiteral("bad:name.txt");
                item->_instruction = REZIR_INSTRUCTION_IGNORE;
                item->_status = SyncFileItem::FileNameInvalid;
                item->_errorString = QStringLiteral("File name contains at least one invalid character");
                // Calls the slot by name, as if a run had reported the item. Folder and test share
                // a thread, so it runs at once and the item is recorded before the state is set.
                // The type names must match the slot's signature, or the call returns false.
                QVERIFY(QMetaObject::invokeMethod(folder, "slotItemCompleted", Q_ARG(FHX::SyncFileItemPtr, item),
                    Q_ARG(FHX::ErrorCategory, ErrorCategory::Unspecified)));
            }
            folder->setSyncState(i == refusingFolder ? SyncResult::Problem : SyncResult::Success);
        }
        // Status and conflicts start with values that would give a wrong text, so the comparison
        // fails unless the call writes both.
        SyncResult::Status status = SyncResult::Undefined;
        bool conflicts = true;
        QStringList invalidNames;
        FolderMan::overallSyncStatus(folders, &status, &conflicts, nullptr, &invalidNames);
        // One name from one folder, so the header counts 1 and a single line follows, the same for
        // both rows.
        QCOMPARE(FolderMan::syncStatusText(status, conflicts, false, nullptr, invalidNames),
            QStringLiteral("1 item(s) could not be synced because of their names:\n"
                           "bad:name.txt: File name contains at least one invalid character"));
        // Drops the refused name again, so that it is not carried into the next row's count.
        for (Folder *folder : folders) {
            folder->prepareToSync();
        }
    }
};

QTEST_MAIN(TestFolderManPaths)
#include "tst_foldermanpaths.moc"
