// The tray's sync status summary over real folders, journals and accounts:
// two users on the server emulator over loopback HTTPS, folders that really
// sync, fail, conflict and pause.

#include "tray/syncstatussummary.h"

#include "accounts/accountmanager.h"
#include "folders/folderman.h"

#include "account/account.h"
#include "common/utility.h"
#include "config/configfile.h"
#include "config/theme.h"
#include "propagator/progressinfo.h"

#include "accountfixture.h"
#include "connectionfixture.h"
#include "serverfixture.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QRegularExpression>
#include <QtCore/QSettings>
#include <QtCore/QTemporaryDir>
#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>

#include <memory>

using namespace FHX;

namespace {

// Everything the summary shows, for one comparison.
struct Shown
{
    // The five values are filled by position in shown(), allSynced(), errors() and the tests, so
    // their order here must match those brace lists.
    QString status;
    QString detail;
    QUrl icon;
    bool syncing = false;
    qint64 totalFiles = 0;

    // QCOMPARE compares through this operator. A field left out here would never fail a test, so a
    // new one has to go in here, in shown() and in toString().
    friend bool operator==(const Shown &a, const Shown &b)
    {
        return a.status == b.status && a.detail == b.detail && a.icon == b.icon && a.syncing == b.syncing && a.totalFiles == b.totalFiles;
    }
};

// Takes a snapshot by value, so a later change in the summary does not alter what was read.
Shown shown(const SyncStatusSummary &summary)
{
    return {summary.syncStatusString(), summary.syncStatusDetailString(), summary.syncIcon(), summary.syncing(), summary.totalFiles()};
}

// Qt Test finds this by argument-dependent lookup to print both sides of a failed QCOMPARE. It
// releases the text with delete[], hence qstrdup. The four strings go in with a single arg() call
// so that a percent sign in one text is not taken for a marker of the next; the count then fills
// the remaining %5.
char *toString(const Shown &value)
{
    return qstrdup(QStringLiteral("\"%1\" / \"%2\" / %3 / syncing %4 / %5 files")
                       .arg(value.status, value.detail, value.icon.toString(), value.syncing ? QStringLiteral("yes") : QStringLiteral("no"))
                       .arg(value.totalFiles)
                       .toUtf8()
                       .constData());
}

// Builds a new download item by hand, so that a ProgressInfo can be fed without a real run.
SyncFileItem fileItem(const QString &path, qint64 size, ItemType type = ItemTypeFile)
{
    SyncFileItem item;
    item._file = path;
    item._type = type;
    item._size = size;
    item._direction = SyncFileItem::Down;
    item._instruction = REZIR_INSTRUCTION_NEW;
    return item;
}

} // namespace

// Qt Test runs initTestCase() once, then init() and cleanup() around each test and around each row
// of a test that has a _data function. The server and the directories last for the whole class,
// while the folder manager and the accounts are set up anew each time.
class TestSyncStatusSummary : public QObject
{
    Q_OBJECT

    QTemporaryDir _confDir;
    // Holds one subdirectory for each folder that addFolder() creates.
    QTemporaryDir _localRoot;
    // Started once and shared by the tests, so whatever a test changes on it stays changed until
    // it is put back. cleanup() clears the faults; the terms flag is restored by the test that
    // sets it.
    Emulator::ServerEmulator *_server = nullptr;
    QUrl _url;
    // Must exist before addAccount() is called, because that connects each account's state changes
    // to it.
    std::unique_ptr<FolderMan> _folderMan;
    // Set again by init() for every test, as is _bob, so neither pointer may be carried over from
    // one test to the next.
    AccountState *_alice = nullptr;
    AccountState *_bob = nullptr;
    // What the summary's account source returns. It is null until a test calls loadedSummary(),
    // and cleanup() empties it again.
    AccountStatePtr _current;
    // Never reset between tests: the server and the local root outlive each test, and the running
    // number keeps a folder from meeting files left by an earlier one.
    int _serial = 0;

    // Reaches straight into the user's files on the emulator, so a change made here is news to the
    // client until its next run. The user has to be one of those started in initTestCase().
    Emulator::FileTree &remote(const QString &user) { return _server->user(user)->files(); }

    // Connects the account to the folder manager by hand, so that folders learn when it connects
    // or goes offline. Qt drops the connection once either side is destroyed.
    AccountState *addAccount(const QString &user)
    {
        AccountPtr account = AccountFixture::makeAccount(*_server, _url, user, QStringLiteral("secret"));
        AccountState *state = AccountManager::instance()->addAccount(account);
        connect(state, &AccountState::stateChanged, _folderMan.get(), &FolderMan::slotAccountStateChanged);
        return state;
    }

    // A folder of the account on a fresh local directory, mirroring an empty
    // server folder of the same name.
    Folder *addFolder(AccountState *state, QString *remoteName = nullptr)
    {
        const QString name = QStringLiteral("f%1").arg(++_serial);
        // The server folder and the local directory are both made before the folder is added, so
        // the first run finds its two ends in place.
        remote(state->account()->davUser()).mkdir(name);
        QDir(_localRoot.path()).mkpath(name);
        FolderDefinition definition;
        definition.alias = name;
        definition.localPath = FolderDefinition::prepareLocalPath(_localRoot.filePath(name));
        definition.targetPath = FolderDefinition::prepareTargetPath(name);
        // Tests that write files on the server side ask for the name; the others leave the pointer
        // null.
        if (remoteName) {
            *remoteName = name;
        }
        return _folderMan->addFolder(state, definition);
    }

    // Returns true once a run has finished, whether it went well or not, and false after 60
    // seconds without one. A test that cares about the outcome must look at syncResult() itself.
    bool sync(Folder *folder)
    {
        // The spy is set up before the run is scheduled, so that the finishing signal cannot be
        // missed.
        QSignalSpy finished(folder, &Folder::syncFinished);
        _folderMan->scheduleFolder(folder);
        return finished.wait(60000);
    }

    // Gives up after 60 seconds. The state is read once more at the end, so the result tells what
    // holds on return.
    static bool waitConnected(AccountState *state)
    {
        QElapsedTimer waited;
        waited.start();
        while (!state->isConnected() && waited.elapsed() < 60000) {
            // Keeps the event loop running while waiting; without it no network reply would be
            // handled and the state could not change.
            QTest::qWait(20);
        }
        return state->isConnected();
    }

    std::unique_ptr<SyncStatusSummary> loadedSummary(AccountState *current)
    {
        // Set before load(), because the source installed in initTestCase() hands out whatever
        // this holds at the moment it is asked.
        _current = AccountStatePtr(current);
        auto summary = std::make_unique<SyncStatusSummary>();
        summary->load();
        return summary;
    }

    // The state a loaded summary comes to rest in: the file count is back at 0 even after a run
    // that moved files. The icon is ok(), while a summary not yet loaded shows syncStatusOk().
    static Shown allSynced() { return {QStringLiteral("All synced!"), QString(), Theme::instance()->ok(), false, 0}; }
    // Errors say "couldn't" where the warnings of an unresolved conflict say "could not", so the
    // two texts are not interchangeable.
    static Shown errors()
    {
        return {QStringLiteral("Some files couldn't be synced!"), QStringLiteral("See below for errors"), Theme::instance()->error(), false, 0};
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_confDir.isValid());
        QVERIFY(_localRoot.isValid());
        AccountFixture::prepareNetworkTest();
        // Amounts are written with the locale's digit grouping.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        // Moves the configuration into the temporary directory before any account is added, so the
        // tests neither read nor change the settings of the user running them. cleanup() relies on
        // this too when it empties the file.
        QVERIFY(ConfigFile::setConfDir(_confDir.path()));
        ServerFixture::Options options;
        options.users = {ServerFixture::User{QStringLiteral("alice")}, ServerFixture::User{QStringLiteral("bob")}};
        // Also fills _url, which addAccount() needs for each account.
        _server = ServerFixture::startServer(options, this, &_url);
        QVERIFY(_server);
        // The accounts connect over HTTPS, so the emulator's certificate has to be accepted before
        // init() waits for the first connection.
        ConnectionFixture::trustEverywhere(_server->certificate());
        // The tray's current account, as its account list would tell it.
        SyncStatusSummary::setCurrentAccountSource([this] { return _current; });
    }

    // Builds the folder manager first, then the accounts that are connected to it, and ends only
    // when both are online.
    void init()
    {
        _folderMan = std::make_unique<FolderMan>();
        FolderMan::Timing timing;
        // With intervals far longer than a test, no timer starts a run between two checks; the
        // tests decide when a folder syncs.
        timing.remotePollInterval = std::chrono::hours(1);
        timing.forceSyncInterval = std::chrono::hours(1);
        timing.timeSchedulerInterval = std::chrono::hours(1);
        // A failed run is not retried behind the test's back.
        timing.second = std::chrono::hours(1);
        _folderMan->setTiming(timing);
        _alice = addAccount(QStringLiteral("alice"));
        _bob = addAccount(QStringLiteral("bob"));
        QVERIFY(waitConnected(_alice));
        QVERIFY(waitConnected(_bob));
    }

    // Runs after a failed test as well, so the next one starts from the same state. The folders go
    // before the accounts they belong to.
    void cleanup()
    {
        _server->state().faults().clear();
        _current.reset();
        _folderMan.reset();
        AccountManager::instance()->shutdown();
        // Empties the configuration file so that accounts and folders of this test are not found
        // by the next; sync() writes the change out at once.
        QSettings settings(ConfigFile().configFile(), QSettings::IniFormat);
        settings.clear();
        settings.sync();
    }

    void beforeLoadingItShowsAllSynced()
    {
        Folder *folder = addFolder(_alice);
        SyncStatusSummary summary;
        // The parentheses around Shown{...} are needed here and below: the preprocessor does not
        // treat braces as grouping, so the commas inside would split the macro's arguments.
        QCOMPARE(shown(summary), (Shown{QStringLiteral("All synced!"), QString(), Theme::instance()->syncStatusOk(), false, 0}));
        QCOMPARE(summary.syncProgress(), 1.0);
        QCOMPARE(summary.needsSandboxReapproval(), false);

        // No account followed yet: folder changes are not its business.
        folder->setSyncPaused(true);
        // Were the folder followed, its pause would turn the text into "Sync paused".
        QCOMPARE(summary.syncStatusString(), QStringLiteral("All synced!"));
    }

    // The folder belongs to alice and the summary follows bob, so this also shows that folders are
    // looked up per account.
    void anAccountWithoutFolderHasNothingConfigured()
    {
        addFolder(_alice);
        auto summary = loadedSummary(_bob);
        QCOMPARE(shown(*summary), (Shown{QStringLiteral("No synchronization configured"), QString(), Theme::instance()->pause(), false, 0}));
    }

    void aRealSyncShowsItsFilesThenAllSynced()
    {
        QString name;
        Folder *folder = addFolder(_alice, &name);
        for (int i = 1; i <= 4; ++i) {
            // The files hold 100, 200, 300 and 400 bytes, which gives the total of 1,000 B
            // expected below.
            remote(QStringLiteral("alice")).writeFile(QStringLiteral("%1/file%2.txt").arg(name).arg(i), QByteArray(i * 100, 'x'));
        }
        auto summary = loadedSummary(_alice);

        // Each list gets the value read at the moment of its change signal, so the checks after
        // the run can follow the states in between and not just the last one.
        QStringList statuses;
        QStringList details;
        QList<double> progress;
        QList<bool> syncing;
        connect(summary.get(), &SyncStatusSummary::syncStatusStringChanged, this, [&] { statuses.append(summary->syncStatusString()); });
        connect(summary.get(), &SyncStatusSummary::syncStatusDetailStringChanged, this,
            [&] { details.append(summary->syncStatusDetailString()); });
        connect(summary.get(), &SyncStatusSummary::syncProgressChanged, this, [&] { progress.append(summary->syncProgress()); });
        connect(summary.get(), &SyncStatusSummary::syncingChanged, this, [&] { syncing.append(summary->syncing()); });

        // A folder waiting for its first run already counts as syncing.
        const bool syncingAtLoad = summary->syncing();
        QVERIFY(sync(folder));
        QCOMPARE(QFile(folder->path() + QStringLiteral("file4.txt")).size(), 400);

        // The run's first report says "Syncing", then which file of how many,
        // starting with the first.
        const qsizetype firstSyncing = statuses.indexOf(QStringLiteral("Syncing"));
        QVERIFY2(firstSyncing >= 0, qPrintable(statuses.join(QLatin1String(" | "))));
        // The search starts at the plain "Syncing", so a file number told before it would not
        // count.
        const auto firstFile = std::find_if(statuses.cbegin() + firstSyncing, statuses.cend(),
            [](const QString &status) { return status.startsWith(QLatin1String("Syncing file ")); });
        // The end of the list is checked first, because the iterator may only be read when a match
        // was found.
        QVERIFY2(firstFile != statuses.cend() && *firstFile == QStringLiteral("Syncing file 1 of 4"), qPrintable(statuses.join(QLatin1String(" | "))));
        QVERIFY2(statuses.contains(QStringLiteral("Syncing file 4 of 4")), qPrintable(statuses.join(QLatin1String(" | "))));
        // No "file 0": before the first transfer the status is "Syncing".
        const QRegularExpression fileOfFiles(QStringLiteral("^Syncing file [1-4] of 4$"));
        for (const QString &status : std::as_const(statuses)) {
            if (status.startsWith(QLatin1String("Syncing file"))) {
                QVERIFY2(fileOfFiles.match(status).hasMatch(), qPrintable(status));
            }
        }
        // Amounts against the whole, with the time left only when it can be trusted.
        const QRegularExpression amounts(QStringLiteral("^[0-9,]+ B of 1,000 B( \u00B7 .+ left)?$"));
        // Without this the loop below would pass on an empty list.
        QVERIFY(!details.isEmpty());
        for (const QString &detail : std::as_const(details)) {
            if (!detail.isEmpty()) {
                QVERIFY2(amounts.match(detail).hasMatch(), qPrintable(detail));
            }
        }
        // The detail is cleared when the run is over, so the empty texts are removed to make
        // last() the final amount told.
        details.removeAll(QString());
        QVERIFY2(details.last().startsWith(QLatin1String("1,000 B of 1,000 B")), qPrintable(details.last()));
        QVERIFY(progress.contains(1.0));
        // Progress may stay where it is but must not fall back during the run.
        QVERIFY(std::is_sorted(progress.cbegin(), progress.cend()));
        // If the folder counted as syncing at load, there may be no change to true left to record,
        // so either one is enough.
        QVERIFY(syncingAtLoad || syncing.contains(true));

        // Polled, since the summary may settle only after syncFinished has been seen.
        QTRY_COMPARE_WITH_TIMEOUT(shown(*summary), allSynced(), 30000);
    }

    void aKnownQueueIsToldAsItGoes_data()
    {
        QTest::addColumn<bool>("upload");
        QTest::newRow("four downloads") << false;
        QTest::newRow("four uploads") << true;
    }

    // Four files of 200 KB at 400 KB/s, told report by report as the tray
    // window and the tray icon's tool tip tell them: the bytes done never
    // run ahead of the file being worked on, and no time is told that the
    // run has not measured.
    void aKnownQueueIsToldAsItGoes()
    {
        QFETCH(bool, upload);
        // In units of 1024 bytes, so four files make exactly the 800 KB that the pattern below
        // expects.
        constexpr qint64 fileSize = 200 * 1024;
        QString name;
        Folder *folder = addFolder(_alice, &name);
        // A run over the empty folder comes first, so that the measured run has just the four
        // files to handle.
        QVERIFY(sync(folder));
        for (int i = 1; i <= 4; ++i) {
            // Each file is filled with its own letter, from 'b' to 'e', so no two have the same
            // content.
            const QByteArray content(fileSize, char('a' + i));
            if (upload) {
                QFile file(folder->path() + QStringLiteral("file%1.bin").arg(i));
                QVERIFY(file.open(QIODevice::WriteOnly) && file.write(content) == fileSize);
            } else {
                remote(QStringLiteral("alice")).writeFile(QStringLiteral("%1/file%2.bin").arg(name).arg(i), content);
            }
        }
        const AccountPtr account = _alice->account();
        // Lifts the limits on every way out, including the early return of a failed QVERIFY.
        const auto unlimited = qScopeGuard([&] {
            account->setUploadLimitSetting(Account::NoLimit);
            account->setDownloadLimitSetting(Account::NoLimit);
        });
        if (upload) {
            account->setUploadLimitSetting(Account::ManualLimit);
            // At this rate 800 KB take about two seconds, long enough for reports to arrive in the
            // middle of the transfer.
            account->setUploadLimit(400);
        } else {
            account->setDownloadLimitSetting(Account::ManualLimit);
            account->setDownloadLimit(400);
        }
        // Loaded before the connection below is made: Qt calls slots in the order they were
        // connected, so the lambda reads texts that already take in the report it was given.
        auto summary = loadedSummary(_alice);

        QStringList told;
        const QRegularExpression fileOfFiles(QStringLiteral("^Syncing file (\\d) of 4$"));
        // Group 1 is the amount done and group 3 the time left, which stays empty when no time is
        // told.
        const QRegularExpression amounts(QStringLiteral("^([0-9,]+) KB of 800 KB( \u00B7 (.+) left)?$"));
        connect(folder, &Folder::progressInfo, this, [&](const ProgressInfo &progress) {
            const QString status = summary->syncStatusString();
            const QString detail = summary->syncStatusDetailString();
            const QString toolTip = FolderMan::syncStatusText(SyncResult::SyncRunning, false, false, &progress);
            told.append(status + QStringLiteral(" / ") + detail + QStringLiteral(" / ") + toolTip);
            const auto file = fileOfFiles.match(status);
            const auto done = amounts.match(detail);
            // Reports without a file number or an amount, such as those before the first transfer,
            // are recorded but not checked.
            if (!file.hasMatch() || !done.hasMatch()) {
                return;
            }
            const int kilobytes = QLocale().toInt(done.captured(1));
            // While file 2 of 4 is worked on, at most 2 * 200 = 400 KB may be done; 401 KB would
            // mean that bytes of a later file were counted early.
            if (kilobytes > file.captured(1).toInt() * 200) {
                // QFAIL returns only from the lambda. The test is marked as failed while the run
                // goes on to its end.
                QFAIL(qPrintable(QStringLiteral("the bytes run ahead of the files: ") + told.last()));
            }
            // With all 800 KB done, no time left is a correct answer, so only earlier reports are
            // held to this.
            if (kilobytes < 800 && done.captured(3) == QLatin1String("0 second(s)")) {
                QFAIL(qPrintable(QStringLiteral("no time is left though bytes are: ") + told.last()));
            }
        });
        QVERIFY(sync(folder));
        QVERIFY2(told.size() >= 4, qPrintable(told.join(QLatin1Char('\n'))));
    }

    // A run whose only item is a name the server refuses moves nothing it
    // counts: the tool tip says the sync runs, not "Syncing 0 of 0".
    void aRunThatMovesNothingCountedSaysItRuns()
    {
        Folder *folder = addFolder(_alice);
        QVERIFY(sync(folder));
        // The name contains the control character U+0001.
        QFile refused(folder->path() + QStringLiteral("bell\u0001name.txt"));
        QVERIFY(refused.open(QIODevice::WriteOnly) && refused.write("bell") == 4);
        // Closed so that the content is on disk before the folder is scanned.
        refused.close();

        QStringList toolTips;
        connect(folder, &Folder::progressInfo, this, [&](const ProgressInfo &progress) {
            // Only the phase that moves items is of interest here; earlier phases are left out.
            if (progress.status() == ProgressInfo::Propagation) {
                toolTips.append(FolderMan::syncStatusText(SyncResult::SyncRunning, false, false, &progress));
            }
        });
        // True although the item is refused, since sync() only waits for the run to end.
        QVERIFY(sync(folder));
        QVERIFY(!toolTips.isEmpty());
        for (const QString &toolTip : std::as_const(toolTips)) {
            QCOMPARE(toolTip, QStringLiteral("Sync is running."));
        }
    }

    void progressReports_data()
    {
        // A size of -1 stands for a folder, which counts as an item but has no bytes.
        QTest::addColumn<QList<qint64>>("sizes");
        QTest::addColumn<int>("completed");
        // Bytes moved so far of the item that follows the completed ones; 0 means that none is
        // under way.
        QTest::addColumn<qint64>("inProgressBytes");
        QTest::addColumn<double>("progress");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("detail");

        // 300 of 1000 bytes and 1 of 4 files: (300 + 1) / (1000 + 4) = 29.98 %.
        // A run without rate measurements yet knows no time left: it tells none.
        QTest::newRow("bytes and files count together, rounded to whole percents")
            << QList<qint64>{200, 400, 200, 200} << 1 << qint64(100) << 0.3 << QStringLiteral("Syncing file 2 of 4")
            << QStringLiteral("300 B of 1,000 B");
        // (99 + 1) / (199 + 2) is 49.75 %, which becomes 50 %; cutting off the fraction would give
        // 49 %. One file is complete and none is under way, so the number stays at 1.
        QTest::newRow("a half percent rounds up")
            << QList<qint64>{99, 100} << 1 << qint64(0) << 0.5 << QStringLiteral("Syncing file 1 of 2")
            << QStringLiteral("99 B of 199 B");
        // (0 + 1) / (0 + 2) is 50 %: the count of items alone moves the progress when there are no
        // bytes.
        QTest::newRow("folders alone count files, and tell no amounts")
            << QList<qint64>{-1, -1} << 1 << qint64(0) << 0.5 << QStringLiteral("Syncing file 1 of 2") << QString();
        // The amount is already told here, as the total of 400 bytes is known before anything
        // moves.
        QTest::newRow("before the first file is under way no file number is told")
            << QList<qint64>{200, 200} << 0 << qint64(0) << 0.0 << QStringLiteral("Syncing") << QStringLiteral("0 B of 400 B");
        // Both totals are zero, and the progress expected is 0.0 rather than the result of a
        // division by zero.
        QTest::newRow("a report without files leaves the texts alone and shows no progress")
            << QList<qint64>{} << 0 << qint64(0) << 0.0 << QStringLiteral("All synced!") << QString();
    }

    // Feeds the summary a report built by hand. No transfer runs meanwhile, so the values depend
    // on the row alone.
    void progressReports()
    {
        QFETCH(QList<qint64>, sizes);
        QFETCH(int, completed);
        QFETCH(qint64, inProgressBytes);
        QFETCH(double, progress);
        QFETCH(QString, status);
        QFETCH(QString, detail);

        Folder *folder = addFolder(_alice);
        QVERIFY(sync(folder));
        auto summary = loadedSummary(_alice);
        // Fixes the starting point: the row without files expects this very text to remain.
        QCOMPARE(shown(*summary), allSynced());

        ProgressInfo info;
        QList<SyncFileItem> items;
        for (qsizetype i = 0; i < sizes.size(); ++i) {
            // The -1 of a folder is raised to 0, so that it does not lower the total.
            items.append(fileItem(QStringLiteral("item%1").arg(i), std::max<qint64>(sizes[i], 0),
                sizes[i] < 0 ? ItemTypeDirectory : ItemTypeFile));
            // Every item enters the totals before any is completed, as in a run whose whole queue
            // is known.
            info.adjustTotalsForFile(items.last());
        }
        for (int i = 0; i < completed; ++i) {
            info.setProgressComplete(items[i]);
        }
        // Keeps the index in range: with nothing in progress, items[completed] may lie past the
        // end. A row that gives bytes here needs more sizes than completed items.
        if (inProgressBytes > 0) {
            info.setProgressItem(items[completed], inProgressBytes);
        }
        Q_EMIT folder->progressInfo(info);

        // The values are read straight after the signal, so the summary has to take in a report
        // within the emit itself.
        QCOMPARE(summary->syncProgress(), progress);
        QCOMPARE(summary->syncStatusString(), status);
        QCOMPARE(summary->syncStatusDetailString(), detail);
        QCOMPARE(summary->totalFiles(), qint64(sizes.size()));
        // Progress alone never says a sync runs; the folder's state does.
        QCOMPARE(summary->syncing(), false);
    }

    void anotherAccountsFoldersAreIgnored()
    {
        Folder *mine = addFolder(_alice);
        Folder *theirs = addFolder(_bob);
        QVERIFY(sync(mine));
        auto summary = loadedSummary(_alice);
        QCOMPARE(shown(*summary), allSynced());

        theirs->setSyncPaused(true);
        ProgressInfo info;
        info.adjustTotalsForFile(fileItem(QStringLiteral("a"), 10));
        // The report names a file of 10 bytes with nothing done, which would pull the progress
        // down from 1.0 if it were taken in.
        Q_EMIT theirs->progressInfo(info);
        QCOMPARE(shown(*summary), allSynced());
        QCOMPARE(summary->syncProgress(), 1.0);
        QVERIFY(!summary->syncPaused());

        // Paused, the window offers to resume (not a run): only while this
        // account's own folders are.
        mine->setSyncPaused(true);
        QCOMPARE(shown(*summary), (Shown{QStringLiteral("Sync paused"), QString(), Theme::instance()->pause(), false, 0}));
        QVERIFY(summary->syncPaused());
        mine->setSyncPaused(false);
        // Only the pause flag is checked after resuming, as the folder may go on to other states
        // from here.
        QVERIFY(!summary->syncPaused());
    }

    void oneFolderFinishingWellKeepsAnothersError()
    {
        QString brokenName;
        Folder *broken = addFolder(_alice, &brokenName);
        Folder *fine = addFolder(_alice);
        remote(QStringLiteral("alice")).writeFile(brokenName + QStringLiteral("/a.txt"), "a");
        const int fault = _server->state().faults().add(Emulator::Fault::on("PROPFIND", QStringLiteral("*/") + brokenName + QStringLiteral("*")).withStatus(500));
        auto summary = loadedSummary(_alice);

        QVERIFY(sync(broken));
        // sync() returned true for a failed run too, so the error has to be checked for on its
        // own.
        QCOMPARE(broken->syncResult().status(), SyncResult::Error);
        QCOMPARE(shown(*summary), errors());

        // The other folder's run shows as running, and once it ends well
        // the error is back.
        QVERIFY(sync(fine));
        QCOMPARE(fine->syncResult().status(), SyncResult::Success);
        // Waits until the finished run no longer shows; what must come back is the other folder's
        // error, not "All synced!".
        QTRY_COMPARE_WITH_TIMEOUT(shown(*summary), errors(), 30000);

        // Loading again re-reads the folders: the broken one still is.
        summary->load();
        QCOMPARE(shown(*summary), errors());

        // Once it syncs well, nothing is left to show.
        _server->state().faults().remove(fault);
        QVERIFY(sync(broken));
        QCOMPARE(broken->syncResult().status(), SyncResult::Success);
        QTRY_COMPARE_WITH_TIMEOUT(shown(*summary), allSynced(), 30000);
    }

    void anUnresolvedConflictShowsWarnings()
    {
        QString name;
        Folder *folder = addFolder(_alice, &name);
        // Gives both sides a common version first; without one, the later edits would not be two
        // changes to the same synced file.
        remote(QStringLiteral("alice")).writeFile(name + QStringLiteral("/report.txt"), "first");
        QVERIFY(sync(folder));
        auto summary = loadedSummary(_alice);
        QCOMPARE(shown(*summary), allSynced());

        // Both sides change the file: the local copy is kept as a conflict.
        remote(QStringLiteral("alice")).writeFile(name + QStringLiteral("/report.txt"), "the server's text");
        {
            // The block closes the file at its end, so the text is written out before the run
            // starts.
            QFile local(folder->path() + QStringLiteral("report.txt"));
            QVERIFY(local.open(QIODevice::WriteOnly | QIODevice::Truncate));
            // The new texts have 17 and 21 bytes against the 5 of "first", so each change shows in
            // the size even if the modification times are equal.
            local.write("my local text, longer");
        }
        QVERIFY(sync(folder));
        // Makes sure that the run really left a conflict, so the warning below cannot have another
        // cause.
        QVERIFY(folder->syncResult().hasUnresolvedConflicts());
        QCOMPARE(shown(*summary),
            (Shown{QStringLiteral("Some files could not be synced!"), QStringLiteral("See below for warnings"), Theme::instance()->warning(),
                false, 0}));
    }

    void aDisconnectedAccountIsOffline()
    {
        Folder *folder = addFolder(_alice);
        QVERIFY(sync(folder));
        auto summary = loadedSummary(_alice);
        QCOMPARE(shown(*summary), allSynced());

        // The connection alone changes: offline, nothing more to say.
        _server->user(QStringLiteral("alice"))->termsSigned = false;
        // Emitted by hand to make the client look at the terms now instead of waiting for a
        // request to run into them.
        Q_EMIT _alice->account()->termsOfServiceNeedToBeChecked();
        QTRY_COMPARE_WITH_TIMEOUT(_alice->state(), AccountState::NeedToSignTermsOfService, 30000);
        // Waiting terms pause the folder: a state change that tells why.
        QTRY_COMPARE_WITH_TIMEOUT(shown(*summary),
            (Shown{QStringLiteral("Offline"), QStringLiteral("You need to accept the terms of service"), Theme::instance()->folderOffline(), false, 0}), 30000);

        // Signed, connected again: all synced once more.
        _server->user(QStringLiteral("alice"))->termsSigned = true;
        // The client is told to look again, as signing on the server alone does not notify it. The
        // flag set above also matters to later tests, because the server is shared.
        _alice->checkConnectivity();
        QTRY_COMPARE_WITH_TIMEOUT(_alice->isConnected(), true, 30000);
        // Any text but "Offline" will do, since the folder may be syncing again at this point.
        QTRY_VERIFY_WITH_TIMEOUT(summary->syncStatusString() != QLatin1String("Offline"), 30000);

        // Signing out gives no reason in the detail, unlike the unsigned terms above, and the
        // summary must show it without any waiting.
        _alice->signOut();
        QCOMPARE(shown(*summary), (Shown{QStringLiteral("Offline"), QString(), Theme::instance()->folderOffline(), false, 0}));
    }
};

// Supplies main() with the application object that the event loops in these tests need. The moc
// file is included after it because the Q_OBJECT class is declared in a source file and not in a
// header.
QTEST_MAIN(TestSyncStatusSummary)
#include "tst_syncstatussummary.moc"
