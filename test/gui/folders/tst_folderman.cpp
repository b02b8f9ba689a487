// The folder manager with real folders, journals and account states, two
// accounts on one server emulator over loopback HTTPS and a third on another
// server that pushes its changes: which folder syncs when, polling and push,
// account events, an account's remote wipe and leaving a share.

#include "folders/folderman.h"

#include "accounts/accountmanager.h"
#include "account/account.h"
#include "config/configfile.h"
#include "account/jsonapijob.h"

#include "accountfixture.h"
#include "connectionfixture.h"
#include "keychainfixture.h"
#include "logcapture.h"
#include "pushserver.h"
#include "remotewipehandler.h"
#include "shareregistry.h"
#include "tempfiles.h"

#include <QtCore/QDir>
#include <QtCore/QScopeGuard>
#include <QtCore/QSettings>
#include <QtCore/QTemporaryDir>
#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

using namespace FHX;

namespace {

using Fixtures::readFile;

// Makes a file undeletable even for root, as long as the file system knows
// the immutable flag. False when it does not.
bool setImmutable(const QString &path, bool immutable)
{
    // A descriptor opened for reading is enough for the flag calls, and O_NONBLOCK keeps the open
    // from hanging should the path name a pipe.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK);
    if (fd < 0) {
        return false;
    }
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        // The set call replaces the whole flag word, so the flags read just before are kept and
        // only the immutable bit changes. Setting it also needs the matching privilege; without it
        // the call fails and the function returns false, like on a file system without the flag.
        flags = immutable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
}

} // namespace

// The two servers and both temporary directories live as long as the test object, while the folder
// manager, the accounts and the stored settings are built by init() and torn down by cleanup()
// around each test function and each data row. Tests mostly hold back the queue or shorten one
// timer, act, then wait with QTRY macros for the outcome on disk, on the server or in the log.
class TestFolderMan : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir _confDir;
    QTemporaryDir _localRoot;
    Emulator::ServerEmulator *_server = nullptr;
    Emulator::ServerEmulator *_pushingServer = nullptr;
    QUrl _url;
    QUrl _pushingUrl;
    // Owns the folders' manager for one test. The two account states below are plain pointers, set
    // again by init() and not to be used once cleanup() has shut the account manager down.
    std::unique_ptr<FolderMan> _folderMan;
    AccountState *_alice = nullptr;
    AccountState *_bob = nullptr;
    // Not reset between tests: the local root and the servers' trees keep what earlier tests left,
    // so a repeated name would start from old files.
    int _serial = 0;

    AccountManager *manager() { return AccountManager::instance(); }

    Emulator::FileTree &remote(const QString &user, Emulator::ServerEmulator *server = nullptr)
    {
        // A null server means the main one, where alice, bob and dave live; carol's files need the
        // pushing server passed in. Paths in the returned tree have no leading slash, which is why
        // tests strip it from remotePath() with mid(1).
        return (server ? server : _server)->user(user)->files();
    }

    // An account of `user`, added to the account manager, followed by the
    // folder manager as the program follows it, and connected.
    AccountState *addAccount(Emulator::ServerEmulator *server, const QUrl &url, const QString &user,
        const QByteArray &appPassword = {})
    {
        // The account is complete, with URL, certificate, credentials and user, before the account
        // manager gets it, and the folder manager's slots are connected before anyone waits for
        // the connection. Those slots belong to the folder manager of this moment, so it must
        // exist already, and one built later has to be connected afresh.
        AccountPtr account = AccountManager::createAccount();
        account->setUrl(url);
        account->setSslConfiguration(AccountFixture::trusting(server->certificate()));
        // Without an app password the account logs in with the common test password. The wipe
        // tests pass one of their own, because a wipe is marked for one app password of a user.
        account->setCredentials(new AccountFixture::TestCredentials(user, QString::fromLatin1(appPassword.isEmpty() ? "secret" : appPassword)));
        account->setCredentialSetting(QStringLiteral("user"), user);
        account->setDavUser(user);
        AccountState *state = manager()->addAccount(account);
        connect(state, &AccountState::stateChanged, _folderMan.get(), &FolderMan::slotAccountStateChanged);
        connect(account.data(), &Account::serverVersionChanged, _folderMan.get(), &FolderMan::slotServerVersionChanged);
        if (!appPassword.isEmpty()) {
            account->writeAppPasswordOnce(QString::fromLatin1(appPassword));
        }
        manager()->save(true);
        KeychainFixture::stored(QStringLiteral("tessarine-test-drain"));
        return state;
    }

    // A folder of the account on a fresh local directory, mirroring a server
    // folder of the same name that holds one file.
    Folder *addFolder(AccountState *state, const QString &remoteFolder = {}, Emulator::ServerEmulator *server = nullptr)
    {
        ++_serial;
        const QString name = QStringLiteral("f%1").arg(_serial, 3, 10, QLatin1Char('0'));
        const QString remoteName = remoteFolder.isEmpty() ? name : remoteFolder;
        const QString user = state->account()->davUser();
        // The file holds the folder's own name, so comparing the downloaded text with the alias
        // proves that the folder reached its own server directory and not a neighbour's. With a
        // fixed remote folder the file is written again on each call.
        remote(user, server).writeFile(remoteName + QStringLiteral("/file.txt"), name.toUtf8());
        QDir(_localRoot.path()).mkpath(name);
        FolderDefinition definition;
        definition.alias = name;
        // Both paths go through the same preparation as a loaded definition would need: tests
        // append file names straight to path(), which therefore has to end in a slash, and strip
        // one leading slash from remotePath().
        definition.localPath = FolderDefinition::prepareLocalPath(_localRoot.filePath(name));
        definition.targetPath = FolderDefinition::prepareTargetPath(remoteName);
        return _folderMan->addFolder(state, definition);
    }

    bool accountListed(const AccountPtr &account)
    {
        // The search compares account pointers and not states, since after a wipe the state may be
        // gone while the caller's AccountPtr still keeps the account itself alive.
        for (const auto &state : manager()->accounts()) {
            if (state->account() == account) {
                return true;
            }
        }
        return false;
    }

    static bool waitConnected(AccountState *state)
    {
        QElapsedTimer waited;
        waited.start();
        // The state is polled instead of waiting for a signal, so an account that is connected
        // already returns at once and a change just before the call cannot be missed. The limit is
        // 60 seconds.
        while (!state->isConnected() && waited.elapsed() < 60000) {
            QTest::qWait(20);
        }
        return state->isConnected();
    }

    // One whole run, started through the queue.
    bool sync(Folder *folder)
    {
        // True means that the run ended, not that it succeeded; tests of failing folders rely on
        // that. The spy is in place before scheduling. The manager may still count the run as
        // running when this returns, so callers who need quiet also wait for hasRunningSync() to
        // turn false.
        QSignalSpy finished(folder, &Folder::syncFinished);
        _folderMan->scheduleFolder(folder);
        return finished.wait(60000);
    }

    // A new object on each call, returned without a copy, since QSettings cannot be copied.
    // Objects on the same file within one process share their data, so a value just set elsewhere
    // in the program is visible here before it reaches the disk.
    QSettings settings() const { return QSettings(ConfigFile().configFile(), QSettings::IniFormat); }

    QString settingsGroupOf(Folder *folder) const
    {
        // The alias is escaped because a slash in it would open another group level in QSettings:
        // a folder named a/b is stored under a__SLASH__b.
        return QStringLiteral("Accounts/%1/Folders/%2")
            .arg(folder->accountState()->account()->id(), FolderMan::escapeAlias(folder->alias()));
    }

    FolderMan::Timing quickTiming() const
    {
        // Polling, the forced interval and the scheduler all lie an hour away, longer than a test
        // lasts, so a run comes from what the test does. The shortened second scales the back-off:
        // ten of them take 50 ms.
        FolderMan::Timing timing;
        // Nothing happens by time unless a test asks for it.
        timing.remotePollInterval = std::chrono::hours(1);
        timing.forceSyncInterval = std::chrono::hours(1);
        timing.timeSchedulerInterval = std::chrono::hours(1);
        // A second of back-off lasts 5 ms.
        timing.second = std::chrono::milliseconds(5);
        return timing;
    }

    void makeFolderMan()
    {
        // The new manager is built before the assignment destroys an old one. Callers that replace
        // a manager therefore reset the pointer first, so that two never exist side by side.
        _folderMan = std::make_unique<FolderMan>();
        _folderMan->setTiming(quickTiming());
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_confDir.isValid());
        QVERIFY(_localRoot.isValid());
        AccountFixture::prepareNetworkTest();
        // The configuration directory is set before any account or folder is made, so everything
        // they store lands in the temporary directory and not in the settings of whoever runs the
        // tests.
        QVERIFY(ConfigFile::setConfDir(_confDir.path()));
        ServerFixture::Options options;
        // Alice and bob get accounts for every test. Dave is kept for the wipe tests, which take
        // his account away again.
        options.users = {ServerFixture::User{QStringLiteral("alice")}, ServerFixture::User{QStringLiteral("bob")},
            ServerFixture::User{QStringLiteral("dave")}};
        _server = ServerFixture::startServer(options, this, &_url);
        QVERIFY(_server);
        ConnectionFixture::trustEverywhere(_server->certificate());

        _pushingServer = AccountFixture::otherHostServer(this);
        QVERIFY(_pushingServer->addUser(QStringLiteral("carol"), "secret"));
        _pushingUrl = _pushingServer->listen();
        QVERIFY(_pushingUrl.isValid());
        // Push is announced at the server's own origin, which the client accepts. The test with
        // another port changes just this announcement, so the two tests differ in the address
        // alone.
        QVERIFY(_pushingServer->startPush(true, Emulator::ServerEmulator::PushAddress::ServerOrigin));
        ConnectionFixture::trustEverywhere(_pushingServer->certificate());
    }

    void init()
    {
        // Received shares sync without asking first.
        ConfigFile().setConfirmExternalStorage(false);
        // Built before the accounts, because addAccount() connects their signals to it. Both
        // accounts must then be connected before a test starts, or the folders it schedules could
        // not sync.
        makeFolderMan();
        _alice = addAccount(_server, _url, QStringLiteral("alice"));
        _bob = addAccount(_server, _url, QStringLiteral("bob"));
        QVERIFY(waitConnected(_alice));
        QVERIFY(waitConnected(_bob));
    }

    void cleanup()
    {
        // Faults go first, since those without a count would stay on the server and hit the next
        // test. Then the folder manager goes before the account manager shuts down, as its folders
        // refer to account states. This also runs after a failed or skipped test, so tests need
        // not clear their own faults.
        _server->state().faults().clear();
        _folderMan.reset();
        manager()->shutdown();
        // Through QSettings, whose cache would otherwise bring removed keys back.
        auto stored = settings();
        stored.clear();
        stored.sync();
    }

    void queueServesFoldersOfBothAccountsInOrderOneAtATime()
    {
        Folder *a = addFolder(_alice);
        Folder *b = addFolder(_bob);
        Folder *c = addFolder(_alice);
        QVERIFY(a && b && c);

        // With syncing off the queue keeps its entries and can be compared. Scheduling c and a
        // gives c, a; the second c changes nothing, as it is queued already; scheduling b as next
        // puts it in front, giving b, c, a.
        _folderMan->setSyncEnabled(false);
        _folderMan->scheduleFolder(c);
        _folderMan->scheduleFolder(a);
        _folderMan->scheduleFolder(c);
        _folderMan->scheduleFolderNext(b);
        QCOMPARE(_folderMan->syncQueue(), (QList<Folder *>{b, c, a}));

        QStringList started;
        bool overlapped = false;
        for (Folder *folder : {a, b, c}) {
            connect(folder, &Folder::syncStarted, this, [&, folder] {
                started.append(folder->alias());
                for (Folder *other : {a, b, c}) {
                    // Two runs can overlap only from the moment the later one starts, so looking
                    // at the other folders at each start is enough to notice it.
                    overlapped |= other != folder && other->isBusy();
                }
            });
        }
        _folderMan->setSyncEnabled(true);
        QTRY_COMPARE_WITH_TIMEOUT(started.size(), 3, 60000);
        QTRY_VERIFY_WITH_TIMEOUT(!_folderMan->hasRunningSync(), 60000);
        QCOMPARE(started, (QStringList{b->alias(), c->alias(), a->alias()}));
        QVERIFY(!overlapped);
        for (Folder *folder : {a, b, c}) {
            QCOMPARE(folder->syncResult().status(), SyncResult::Success);
            QCOMPARE(readFile(folder->path() + QStringLiteral("file.txt")), folder->alias().toUtf8());
        }
    }

    void forcedSyncInterruptsTheRunningOneAndRequeuesIt()
    {
        Folder *slow = addFolder(_alice);
        Folder *forced = addFolder(_bob);
        // Paused on purpose: forcing a sync has to lift the pause as well, and until then the
        // folder cannot get into the queue by itself.
        forced->setSyncPaused(true);
        // The slow folder's download hangs until its run is aborted.
        _server->addFault(Emulator::Fault::on("GET", QStringLiteral("*/%1/file.txt").arg(slow->alias())).withDelay(10000).count(1));

        QStringList started;
        for (Folder *folder : {slow, forced}) {
            connect(folder, &Folder::syncStarted, this, [&started, folder] { started.append(folder->alias()); });
        }
        _folderMan->scheduleFolder(slow);
        QTRY_VERIFY_WITH_TIMEOUT(slow->isBusy(), 60000);

        _folderMan->forceSyncForFolder(forced);
        // Checked right after the call, before the event loop runs again: the pause is lifted, the
        // forced folder heads the queue and the interrupted one is already back in it.
        QVERIFY(!forced->syncPaused());
        QCOMPARE(_folderMan->syncQueue().first(), forced);
        QVERIFY(_folderMan->syncQueue().contains(slow));

        QTRY_COMPARE_WITH_TIMEOUT(started.size(), 3, 60000);
        // The slow folder appears twice, once for the aborted run and once for the repeat. The
        // fault covered a single request, so the repeat downloads without the delay.
        QCOMPARE(started, (QStringList{slow->alias(), forced->alias(), slow->alias()}));
        QTRY_VERIFY_WITH_TIMEOUT(!_folderMan->hasRunningSync(), 60000);
        QCOMPARE(readFile(forced->path() + QStringLiteral("file.txt")), forced->alias().toUtf8());
        QCOMPARE(readFile(slow->path() + QStringLiteral("file.txt")), slow->alias().toUtf8());
    }

    void aForcedSyncIsNotSpacedAfterALongRun_data()
    {
        QTest::addColumn<bool>("paused");
        QTest::newRow("a folder that syncs") << false;
        // Unpausing schedules the folder by itself; that must not arm the
        // start timer with the spacing first.
        QTest::newRow("a paused folder") << true;
    }

    void aForcedSyncIsNotSpacedAfterALongRun()
    {
        QFETCH(bool, paused);
        Folder *folder = addFolder(_alice);
        // A run of at least 1.5 s, which an ordinary next run follows only
        // after about 1.9 s.
        _server->addFault(Emulator::Fault::on("GET", QStringLiteral("*/%1/file.txt").arg(folder->alias())).withDelay(1500).count(1));
        QVERIFY(sync(folder));
        QVERIFY(folder->lastSyncDuration() >= 1500);
        QVERIFY(FolderMan::nextSyncDelay(folder->lastSyncDuration(), 0) >= std::chrono::milliseconds(1900));
        // In the paused row the pause begins only now, after the long run, since a paused folder
        // could not have made that run.
        folder->setSyncPaused(paused);

        // Capturing starts after the first run, so its own timer lines are left out of the counts
        // below.
        Fixtures::LogCapture log;
        QSignalSpy started(folder, &Folder::syncStarted);
        _folderMan->forceSyncForFolder(folder);
        QTRY_COMPARE_WITH_TIMEOUT(started.size(), 1, 60000);
        QCOMPARE(log.matching(QStringLiteral("Next sync is marked to start immediately")).size(), 1);
        // The whole list is compared, so a second arming of the timer fails the test too, not just
        // a wrong delay. A start with the usual spacing after a run of 1.5 s would show up here as
        // a line with a delay other than 0.
        QCOMPARE(log.matching(QStringLiteral("Starting the next scheduled sync in")),
            QStringList{QStringLiteral("Starting the next scheduled sync in 0 seconds")});
        QTRY_VERIFY_WITH_TIMEOUT(!_folderMan->hasRunningSync(), 60000);
        QCOMPARE(folder->syncResult().status(), SyncResult::Success);
    }

    void backoffDelaysAFailingFolderAndForgetsARemovedOne()
    {
        Folder *removed = addFolder(_alice);
        Folder *kept = addFolder(_alice);
        for (Folder *folder : {removed, kept}) {
            // No count is given, so every request for the folder's properties fails. The three
            // runs still follow each other without back-off, because one or two failures in a row
            // wait for nothing; only the next scheduling, with three behind it, is delayed.
            _server->addFault(Emulator::Fault::on("PROPFIND", QStringLiteral("*/%1*").arg(folder->alias())).withStatus(500));
            for (int run = 0; run < 3; ++run) {
                QVERIFY(sync(folder));
            }
            QCOMPARE(folder->consecutiveFailingSyncs(), 3);
            QTRY_VERIFY_WITH_TIMEOUT(!_folderMan->hasRunningSync(), 60000);
        }
        // Syncing is off before the folders are scheduled, so a folder whose back-off ends stays
        // visible in the queue instead of starting.
        _folderMan->setSyncEnabled(false);

        // Three failures in a row: each folder joins the queue only after 10
        // "seconds". One is removed meanwhile; its back-off, which ends before
        // the other's, never queues it.
        QPointer<Folder> gone = removed;
        _folderMan->scheduleFolder(removed);
        _folderMan->removeFolder(removed);
        // An idle folder is deleted within the call, so the guarded pointer is null at once. From
        // here on the plain pointer must not be used, and the back-off still pending for the
        // folder must not use it either.
        QVERIFY(!gone);
        _folderMan->scheduleFolder(kept);
        // Still empty right after scheduling: a folder in back-off is not queued until its wait is
        // over, here 10 shortened seconds of 5 ms, or 50 ms.
        QVERIFY(_folderMan->syncQueue().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(_folderMan->syncQueue().contains(kept), 60000);
        QCOMPARE(_folderMan->syncQueue(), QList<Folder *>{kept});
    }

    // The wait before the next try grows with the runs that failed in a row.
    void backoffGrowsWithFailingRuns_data()
    {
        QTest::addColumn<int>("failures");
        QTest::addColumn<int>("seconds");
        // The rows sit on both sides of each step: the wait changes at three, five and seven
        // failures, and four and six show that it holds in between.
        QTest::newRow("two failures wait for nothing") << 2 << 0;
        QTest::newRow("three failures wait ten seconds") << 3 << 10;
        QTest::newRow("four failures still wait ten seconds") << 4 << 10;
        QTest::newRow("five failures wait half a minute") << 5 << 30;
        QTest::newRow("six failures still wait half a minute") << 6 << 30;
        QTest::newRow("seven failures wait a minute") << 7 << 60;
    }

    void backoffGrowsWithFailingRuns()
    {
        QFETCH(int, failures);
        QFETCH(int, seconds);
        QCOMPARE(FolderMan::backoffSeconds(failures), seconds);
    }

    void aFolderLeftUnsyncedLongerThanTheForcedIntervalIsSynced()
    {
        Folder *folder = addFolder(_alice);
        QVERIFY(sync(folder));
        // A check of the folder's root ETag may still be under way after the run. It has to end
        // before the server file is written, or its answer could report the change and start the
        // sync that the forced interval is meant to bring.
        QTRY_VERIFY_WITH_TIMEOUT(!_folderMan->hasRunningSync() && !folder->requestEtagJob(), 60000);
        QCOMPARE(folder->syncResult().status(), SyncResult::Success);
        // A change on the server that neither polling nor push reports.
        remote(QStringLiteral("alice")).writeFile(folder->remotePath().mid(1) + QStringLiteral("/later.txt"), "from the server");

        // The connection is tied to this local object, so it ends with the test and the lambda
        // cannot touch the local counter afterwards.
        QObject context;
        qint64 unsyncedAtStart = -1;
        connect(folder, &Folder::syncStarted, &context, [&unsyncedAtStart, folder] {
            // Only the first start is recorded, with -1 standing for none yet. At such a short
            // interval more runs may follow, and they would overwrite the value that is checked.
            if (unsyncedAtStart < 0) {
                unsyncedAtStart = folder->msecSinceLastSync().count();
            }
        });
        auto timing = quickTiming();
        // The scheduler looks every 20 ms, so the folder is found due soon after 300 ms have
        // passed. Polling stays at an hour, which leaves the forced interval as the one thing that
        // can bring the new file.
        timing.forceSyncInterval = std::chrono::milliseconds(300);
        timing.timeSchedulerInterval = std::chrono::milliseconds(20);
        _folderMan->setTiming(timing);
        // A failing check returns from the function at once; the guard restores the slow timing on
        // that path too, while the folder manager still exists.
        const auto restoreTiming = qScopeGuard([this] { _folderMan->setTiming(quickTiming()); });

        QTRY_COMPARE_WITH_TIMEOUT(readFile(folder->path() + QStringLiteral("later.txt")), QByteArray("from the server"), 30000);
        QVERIFY2(unsyncedAtStart >= 300, qPrintable(QStringLiteral("synced again after %1 ms").arg(unsyncedAtStart)));
    }

    // A folder whose directory is gone (a drive not mounted) fails its runs,
    // each asking to be tried again later. After three failures in a row only
    // that request brings the retry: the folder syncs once the directory is
    // back, without waiting for the forced interval.
    void aFolderWhoseDirectoryIsBackSyncsAfterTheRetryInterval()
    {
        Folder *folder = addFolder(_alice);
        // Removed before the first run, so no run has ever succeeded. The three below fail for the
        // missing directory, and bringing it back lets the folder download its file for the first
        // time.
        QVERIFY(QDir(folder->path()).removeRecursively());
        for (int run = 0; run < 3; ++run) {
            QVERIFY(sync(folder));
            QCOMPARE(folder->syncResult().status(), SyncResult::Error);
        }
        QCOMPARE(folder->consecutiveFailingSyncs(), 3);
        QCOMPARE(folder->syncResult().errorStrings(), QStringList{QStringLiteral("Unable to find local sync folder.")});
        QTRY_VERIFY_WITH_TIMEOUT(!_folderMan->hasRunningSync(), 60000);

        QObject context;
        qint64 unsyncedAtStart = -1;
        connect(folder, &Folder::syncStarted, &context, [&unsyncedAtStart, folder] {
            if (unsyncedAtStart < 0) {
                unsyncedAtStart = folder->msecSinceLastSync().count();
            }
        });
        // The directory returns empty, and nothing schedules the folder here. The forced interval
        // is still an hour, so a run soon after this can come only from the retry request.
        QVERIFY(QDir().mkpath(folder->path()));
        // A "second" of 10 ms: the retry comes 600 ms after the last run.
        auto timing = quickTiming();
        // The wait of 600 ms stands for sixty of these seconds. The back-off after three failures
        // is ten of them, or 100 ms, so the bound checked below tells the retry interval from the
        // shorter back-off.
        timing.second = std::chrono::milliseconds(10);
        timing.timeSchedulerInterval = std::chrono::milliseconds(20);
        _folderMan->setTiming(timing);
        const auto restoreTiming = qScopeGuard([this] { _folderMan->setTiming(quickTiming()); });

        QTRY_COMPARE_WITH_TIMEOUT(readFile(folder->path() + QStringLiteral("file.txt")), folder->alias().toUtf8(), 30000);
        QVERIFY2(unsyncedAtStart >= 600, qPrintable(QStringLiteral("tried again after %1 ms").arg(unsyncedAtStart)));
        QTRY_VERIFY_WITH_TIMEOUT(!_folderMan->hasRunningSync(), 60000);
        QCOMPARE(folder->syncResult().status(), SyncResult::Success);
        // One good run clears the count, so a later failure starts again at one and is not
        // delayed.
        QCOMPARE(folder->consecutiveFailingSyncs(), 0);
    }

    // Every run meets a file the server keeps locked and asks for another run
    // at once; after three such follow-ups the folder waits for a change.
    void aRunThatAlwaysAsksForAnotherStopsAfterThreeFollowUps()
    {
        Folder *folder = addFolder(_alice);
        // Written before the first run, which starts watching the folder: the
        // runs that follow are the folder's own follow-ups alone.
        QFile local(folder->path() + QStringLiteral("held.txt"));
        QVERIFY(local.open(QIODevice::WriteOnly));
        QVERIFY(local.write("held by another user") > 0);
        local.close();
        // The fault has no count and answers each upload of this file with 423, so no run can get
        // rid of the reason to ask for another.
        _server->addFault(Emulator::Fault::on("PUT", QStringLiteral("*/%1/held.txt").arg(folder->alias())).withStatus(423));

        QSignalSpy started(folder, &Folder::syncStarted);
        QSignalSpy finished(folder, &Folder::syncFinished);
        _folderMan->scheduleFolder(folder);
        // Four runs are the first one and its three follow-ups. The number of starts is compared
        // as well, so a fifth run that had begun by now would show.
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 4, 60000);
        QCOMPARE(started.size(), 4);
        QCOMPARE(readFile(folder->path() + QStringLiteral("file.txt")), folder->alias().toUtf8());

        // A follow-up would start 2 s after the end of the last run, once the
        // spacing after it has passed.
        const auto quiet = std::chrono::milliseconds(3500) + FolderMan::nextSyncDelay(folder->lastSyncDuration(), 0);
        QVERIFY(!started.wait(static_cast<int>(quiet.count())));
        int uploads = 0;
        for (const auto &request : AccountFixture::requestsTo(*_server, folder->alias() + QStringLiteral("/held.txt"))) {
            uploads += request.method == "PUT" ? 1 : 0;
        }
        // The first run may leave the file alone for being too young.
        QVERIFY(uploads >= 3 && uploads <= 4);
        // The uploads were really refused: the server never got the file, although file.txt came
        // down in the same runs.
        QVERIFY(!remote(QStringLiteral("alice")).find(folder->remotePath().mid(1) + QStringLiteral("/held.txt")));
    }

    void pauseIsKeptAcrossARestart()
    {
        Folder *paused = addFolder(_alice);
        Folder *other = addFolder(_bob);
        const QString alias = paused->alias();
        paused->setSyncPaused(true);

        _folderMan->setSyncEnabled(false);
        _folderMan->scheduleFolder(paused);
        _folderMan->scheduleFolder(other);
        // Asking to schedule the paused folder has no effect, and the call for the other one shows
        // that the queue does take folders while syncing is off.
        QCOMPARE(_folderMan->syncQueue(), QList<Folder *>{other});
        {
            Fixtures::LogCapture log;
            _folderMan->runEtagJobIfPossible(paused);
            QCOMPARE(log.matching(QStringLiteral("Can not run etag job: Folder is disabled")).size(), 1);
        }

        // The program starts again and restores its folders from the settings.
        _folderMan.reset();
        makeFolderMan();
        connect(_alice, &AccountState::stateChanged, _folderMan.get(), &FolderMan::slotAccountStateChanged);
        // Switched off before the folders are restored, so what the setup puts in the queue stays
        // there to be examined.
        _folderMan->setSyncEnabled(false);
        QCOMPARE(_folderMan->setupFolders(), 2);
        Folder *restored = _folderMan->folder(alias);
        QVERIFY(restored);
        QVERIFY(restored->syncPaused());
        QVERIFY(!restored->canSync());
        // Setting up queues the restored folders by itself. One entry for two folders means that
        // the pause came back from the settings before the scheduling took place.
        QCOMPARE(_folderMan->syncQueue().size(), 1);
        QVERIFY(!_folderMan->syncQueue().contains(restored));
    }

    void aRemovedPausedFolderLeavesNoTraceForALaterOne()
    {
        // A later folder may well be built at the address of a removed one;
        // try a few until one is, and make sure it is not taken as paused.
        Folder *paused = addFolder(_alice);
        // Kept as a bare address that is only compared and never followed, because the folder
        // behind it is deleted below.
        const void *address = paused;
        paused->setSyncPaused(true);
        _folderMan->removeFolder(paused);

        Folder *later = nullptr;
        for (int attempt = 0; attempt < 20 && later != address; ++attempt) {
            later = addFolder(_alice);
            // A folder at another address is removed at once, which frees its memory for the next
            // attempt. The one that matches is kept for the checks after the loop.
            if (later != address) {
                _folderMan->removeFolder(later);
            }
        }
        if (later != address) {
            QSKIP("no later folder was built at the removed folder's address");
        }
        QVERIFY(!later->syncPaused());
        Fixtures::LogCapture log;
        _folderMan->runEtagJobIfPossible(later);
        // The restart test expects this same line exactly once for a folder that is paused, so its
        // absence here means that the new folder is not taken for one.
        QVERIFY(log.matching(QStringLiteral("Can not run etag job: Folder is disabled")).isEmpty());
    }

    void aRemovedConnectionLeavesOnlyTheUsersFiles_data()
    {
        QTest::addColumn<bool>("whileRunning");
        QTest::newRow("an idle folder") << false;
        QTest::newRow("a folder removed during its run") << true;
    }

    void aRemovedConnectionLeavesOnlyTheUsersFiles()
    {
        QFETCH(bool, whileRunning);
        Folder *folder = addFolder(_alice);
        const QString path = folder->path();
        QVERIFY(sync(folder));
        // The user's own files, one of them named much like the watcher's.
        QVERIFY(Fixtures::writeFile(path + QStringLiteral("own.txt"), "mine"));
        QVERIFY(Fixtures::writeFile(path + QStringLiteral(".stratovelsync.log.mine"), "mine too"));
        // The watcher's log has to exist before the folder is removed; otherwise the list below
        // would be right without anything having been cleaned up.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(path + QStringLiteral(".stratovelsync.log")), 30000);

        QPointer<Folder> removed = folder;
        if (whileRunning) {
            // The first request of the run hangs for 1.5 s, which leaves time to remove the folder
            // while it is busy.
            _server->addFault(Emulator::Fault::on("PROPFIND", QStringLiteral("*/%1*").arg(folder->alias())).withDelay(1500).count(1));
            _folderMan->scheduleFolder(folder);
            QTRY_VERIFY_WITH_TIMEOUT(folder->isBusy(), 60000);
        }
        _folderMan->removeFolder(folder);
        // An idle folder is gone right away, but one in the middle of a run may be deleted only
        // once that run has ended, so the test waits. Listing the directory earlier could find
        // files that the run still holds.
        QTRY_VERIFY_WITH_TIMEOUT(!removed, 60000);

        // Hidden and system entries are included because the journal and the watcher's log begin
        // with a dot; a plain listing would miss them if they were left behind. The exact list
        // also catches a user's file deleted by mistake.
        const QStringList left = QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
        QCOMPARE(left, (QStringList{QStringLiteral(".stratovelsync.log.mine"), QStringLiteral("file.txt"), QStringLiteral("own.txt")}));
        QCOMPARE(readFile(path + QStringLiteral("own.txt")), QByteArray("mine"));
    }

    void aChangedRootEtagFoundByPollingLeadsToASync()
    {
        Folder *folder = addFolder(_alice);
        Folder *other = addFolder(_bob);
        QVERIFY(sync(folder));
        QVERIFY(sync(other));
        QTRY_VERIFY_WITH_TIMEOUT(!_folderMan->hasRunningSync(), 60000);

        remote(QStringLiteral("alice")).writeFile(folder->remotePath().mid(1) + QStringLiteral("/new.txt"), "from the server");
        // Cleared so that requests of the first runs do not count as polls when the other folder's
        // checks are looked for below.
        _server->state().clearRequests();
        auto timing = quickTiming();
        timing.remotePollInterval = std::chrono::milliseconds(50);
        _folderMan->setTiming(timing);

        QTRY_COMPARE_WITH_TIMEOUT(readFile(folder->path() + QStringLiteral("new.txt")), QByteArray("from the server"), 60000);
        // Both folders were polled, each with a check of its own root.
        QTRY_VERIFY_WITH_TIMEOUT(!AccountFixture::requestsTo(*_server, other->remotePath()).isEmpty(), 60000);
        _folderMan->setTiming(quickTiming());
    }

    void rootEtagChecksOfAllFoldersNeverOverlap()
    {
        Folder *first = addFolder(_alice);
        Folder *second = addFolder(_bob);
        QVERIFY(sync(first));
        QVERIFY(sync(second));
        QTRY_VERIFY_WITH_TIMEOUT(!_folderMan->hasRunningSync(), 60000);
        // Slow answers, so that checks started side by side would overlap.
        for (Folder *folder : {first, second}) {
            // Each answer takes 200 ms while polling is due every 20 ms, so several polls fall due
            // during one check. If nothing held them back, the overlap would show in the recorded
            // times.
            _server->addFault(Emulator::Fault::on("PROPFIND", QStringLiteral("*/files/*%1").arg(folder->remotePath())).withDelay(200));
        }
        _server->state().clearRequests();
        auto timing = quickTiming();
        timing.remotePollInterval = std::chrono::milliseconds(20);
        _folderMan->setTiming(timing);
        const auto restoreTiming = qScopeGuard([this] { _folderMan->setTiming(quickTiming()); });

        const auto rootChecks = [this, first, second] {
            QList<Emulator::RecordedRequest> checks;
            for (const auto &request : _server->state().requests()) {
                const bool root = request.url.path().endsWith(first->remotePath())
                    || request.url.path().endsWith(second->remotePath());
                // A check of a root asks for the folder itself, with depth 0 and a path ending in
                // the folder's name, which leaves out listings made by sync runs. Requests without
                // an end time are still open and cannot be compared yet.
                if (request.method == "PROPFIND" && request.header("Depth") == "0" && root && request.endedMs >= 0) {
                    checks.append(request);
                }
            }
            return checks;
        };
        QTRY_VERIFY_WITH_TIMEOUT(rootChecks().size() >= 6, 60000);
        auto checks = rootChecks();
        // Once sorted by start, comparing neighbours is enough: if each check starts no earlier
        // than the end of the one before, no two of them overlap.
        std::sort(checks.begin(), checks.end(), [](const auto &a, const auto &b) { return a.startedMs < b.startedMs; });
        QSet<QString> users;
        for (int i = 0; i < checks.size(); ++i) {
            users.insert(checks.at(i).user);
            if (i > 0) {
                QVERIFY2(checks.at(i).startedMs >= checks.at(i - 1).endedMs, "two root ETag checks were on the wire at once");
            }
        }
        // Both accounts must appear among the checks. Checks of one folder alone could follow each
        // other properly and say nothing about two folders.
        QCOMPARE(users.size(), 2);
    }

    void leavingAReceivedShareKeepsTheOwnersData()
    {
        Folder *folder = addFolder(_alice);
        remote(QStringLiteral("bob")).writeFile(QStringLiteral("Project/plan.txt"), "bob's plan");
        // The share is mounted inside alice's synced folder, at a path such as f012/Project, so
        // her run brings bob's file down. A share next to the folder would not be synced at all.
        const auto *share = _server->state().shares().add(QStringLiteral("bob"), QStringLiteral("Project"),
            QStringLiteral("alice"), Emulator::ShareRegistry::All, folder->remotePath().mid(1) + QStringLiteral("/Project"));
        QVERIFY(share);
        QVERIFY(sync(folder));
        QTRY_VERIFY_WITH_TIMEOUT(!_folderMan->hasRunningSync(), 60000);
        QCOMPARE(readFile(folder->path() + QStringLiteral("Project/plan.txt")), QByteArray("bob's plan"));

        _folderMan->leaveShare(folder->path() + QStringLiteral("Project/"));
        // Leaving is a request to the server, so the first sign is that alice no longer receives
        // the share. The local copy goes only with the run that follows.
        QTRY_VERIFY_WITH_TIMEOUT(_server->state().shares().receivedBy(QStringLiteral("alice")).isEmpty(), 60000);
        // The next run takes the share away locally; the owner keeps it all.
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(folder->path() + QStringLiteral("Project")), 60000);
        QVERIFY(remote(QStringLiteral("bob")).find(QStringLiteral("Project/plan.txt")));
        QCOMPARE(readFile(folder->path() + QStringLiteral("file.txt")), folder->alias().toUtf8());
    }

    void aPushedChangeLeadsToASyncWithoutPolling()
    {
        AccountState *carol = addAccount(_pushingServer, _pushingUrl, QStringLiteral("carol"));
        QVERIFY(waitConnected(carol));
        Folder *folder = addFolder(carol, {}, _pushingServer);
        QVERIFY(folder);
        // Push needs to be ready before the timing changes below. Until then the folder would be
        // polled like others, and polling could bring the change instead of the pushed message.
        QTRY_VERIFY_WITH_TIMEOUT(FolderMan::filesPushReady(carol->account().data()), 60000);
        QVERIFY(sync(folder));
        QTRY_VERIFY_WITH_TIMEOUT(!_folderMan->hasRunningSync(), 60000);

        // Polling leaves the pushing account's folders out.
        auto timing = quickTiming();
        // Polling is made fast on purpose: the folder's absence from the log then shows that it is
        // left out, not that no poll was due.
        timing.remotePollInterval = std::chrono::milliseconds(50);
        _folderMan->setTiming(timing);
        const auto restoreTiming = qScopeGuard([this] { _folderMan->setTiming(quickTiming()); });
        Fixtures::LogCapture log;

        remote(QStringLiteral("carol"), _pushingServer)
            .writeFile(folder->remotePath().mid(1) + QStringLiteral("/pushed.txt"), "pushed");
        QTRY_COMPARE_WITH_TIMEOUT(readFile(folder->path() + QStringLiteral("pushed.txt")), QByteArray("pushed"), 60000);
        QVERIFY(log.matching(QStringLiteral("Trying to check")).filter(folder->remoteUrl().toString()).isEmpty());
    }

    // A push service on another port of the account's host can be another
    // party's: it is sent nothing, not even the login, and the account's
    // folders are polled as without push.
    void aPushServiceOnAnotherPortLeavesTheFoldersPolled()
    {
        Emulator::ServerState &state = _pushingServer->state();
        // A copy of the capabilities from before the change. The guard puts them back even when a
        // check fails, as the server is shared with the other tests.
        const QJsonObject announced = state.capabilities();
        const auto restoreCapabilities = qScopeGuard([&] { state.setCapabilities(announced); });
        // Set before the account connects, so the client meets the foreign address from the start.
        // It is the push service's own URL, with its own port, where initTestCase() announces the
        // server's origin.
        state.setCapability(QStringLiteral("ruzazo_devu/endpoints/websocket"), _pushingServer->push()->url().toString());
        const QStringList receivedBefore = _pushingServer->push()->receivedMessages();

        AccountState *carol = addAccount(_pushingServer, _pushingUrl, QStringLiteral("carol"));
        QVERIFY(waitConnected(carol));
        Folder *folder = addFolder(carol, {}, _pushingServer);
        QVERIFY(folder);
        QVERIFY(sync(folder));
        QTRY_VERIFY_WITH_TIMEOUT(!_folderMan->hasRunningSync(), 60000);

        auto timing = quickTiming();
        timing.remotePollInterval = std::chrono::milliseconds(50);
        _folderMan->setTiming(timing);
        const auto restoreTiming = qScopeGuard([this] { _folderMan->setTiming(quickTiming()); });
        // This refers to the server's live list, which goes on growing, so the search further down
        // sees the later polls. The serial remembered here separates them from the requests of the
        // first sync.
        const auto &requests = _pushingServer->state().requests();
        const qint64 before = requests.isEmpty() ? 0 : requests.last().serial;

        remote(QStringLiteral("carol"), _pushingServer)
            .writeFile(folder->remotePath().mid(1) + QStringLiteral("/polled.txt"), "polled");
        QTRY_COMPARE_WITH_TIMEOUT(readFile(folder->path() + QStringLiteral("polled.txt")), QByteArray("polled"), 60000);
        // The folder's ETag was asked for: it was polled.
        const QString folderPath = QStringLiteral("/files/carol/") + folder->alias();
        const bool polled = std::any_of(requests.cbegin(), requests.cend(), [&](const Emulator::RecordedRequest &request) {
            return request.serial > before && request.method == "PROPFIND" && request.header("Depth") == "0"
                && request.url.path().endsWith(folderPath);
        });
        QVERIFY(polled);
        QVERIFY(!FolderMan::filesPushReady(carol->account().data()));
        // The messages are compared with the list from before because another test may have logged
        // in through push already; nothing may have been added to it.
        QCOMPARE(_pushingServer->push()->receivedMessages(), receivedBefore);
        QCOMPARE(_pushingServer->push()->authenticatedConnections(QStringLiteral("carol")), 0);
    }

    void anAccountGoingOfflineLeavesTheQueueAndComesBack()
    {
        Folder *a = addFolder(_alice);
        Folder *b = addFolder(_bob);
        Folder *c = addFolder(_alice);
        _folderMan->setSyncEnabled(false);
        for (Folder *folder : {a, b, c}) {
            _folderMan->scheduleFolder(folder);
        }
        // The server stops answering alice's connection checks.
        const int outage = _server->addFault(Emulator::Fault::on({}, QStringLiteral("*/files/alice/")).dropped());
        _alice->checkConnectivity();
        QTRY_VERIFY_WITH_TIMEOUT(!_alice->isConnected(), 60000);
        QCOMPARE(_folderMan->syncQueue(), QList<Folder *>{b});

        _server->state().faults().remove(outage);
        _alice->checkConnectivity();
        QVERIFY(waitConnected(_alice));
        // The queue was a, b, c; going offline takes out alice's two folders and leaves b. Once
        // she is back they are appended in their old order behind it, giving b, a, c.
        QTRY_COMPARE_WITH_TIMEOUT(_folderMan->syncQueue(), (QList<Folder *>{b, a, c}), 60000);
    }

    void serverVersionPausesTheAccountsFolders_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("paused");
        QTest::newRow("a server older than 20 pauses every folder of the account") << QStringLiteral("19.0.12") << true;
        QTest::newRow("a server of version 20 pauses nothing") << QStringLiteral("20.0.0") << false;
    }

    void serverVersionPausesTheAccountsFolders()
    {
        QFETCH(QString, version);
        QFETCH(bool, paused);
        Folder *first = addFolder(_alice);
        Folder *second = addFolder(_alice);
        Folder *others = addFolder(_bob);
        const QString before = _alice->account()->serverVersion();
        // Setting the version raises the signal that addAccount() connected to the folder manager,
        // which pauses the folders before the call returns; the checks below need no waiting. Bob
        // uses the same server, but his account keeps its version, so his folder runs on.
        _alice->account()->setServerVersion(version);
        const auto restore = qScopeGuard([&] { _alice->account()->setServerVersion(before); });

        QCOMPARE(first->syncPaused(), paused);
        QCOMPARE(second->syncPaused(), paused);
        QVERIFY(!others->syncPaused());
        // The pause is written to the settings as well as set on the folder, so it would outlast a
        // restart.
        QCOMPARE(settings().value(settingsGroupOf(first) + QStringLiteral("/paused"), false).toBool(), paused);
    }

    void aRemoteWipeRemovesTheAccountsFoldersAfterTheirRuns()
    {
        const QByteArray appPassword = "wipe-dave-0123456789";
        // The server has to know the app password before the account connects with it, and
        // markForWipe() later names the same user and password.
        _server->user(QStringLiteral("dave"))->appPasswords.append(appPassword);
        AccountState *dave = addAccount(_server, _url, QStringLiteral("dave"), appPassword);
        QVERIFY(waitConnected(dave));
        // This shared pointer keeps the account alive past the wipe, so that its absence from the
        // account manager's list can be looked for at the end.
        const AccountPtr account = dave->account();
        Folder *idle = addFolder(dave);
        Folder *running = addFolder(dave);
        Folder *kept = addFolder(_alice);
        QVERIFY(sync(idle));
        QVERIFY(sync(kept));
        QTRY_VERIFY_WITH_TIMEOUT(!_folderMan->hasRunningSync(), 60000);

        // The running folder is mid-download when the wipe comes.
        remote(QStringLiteral("dave")).writeFile(running->remotePath().mid(1) + QStringLiteral("/late.txt"), "late");
        _server->addFault(Emulator::Fault::on("GET", QStringLiteral("*/%1/*").arg(running->alias())).withDelay(3000).count(2));
        _folderMan->scheduleFolder(running);
        QTRY_VERIFY_WITH_TIMEOUT(running->isBusy(), 60000);

        // Paths, journals and settings groups are noted now, because the wipe deletes the folder
        // objects they are read from.
        const QStringList trees{idle->path(), running->path()};
        const QStringList journals{idle->journalDb().databaseFilePath(), running->journalDb().databaseFilePath()};
        const QStringList groups{settingsGroupOf(idle), settingsGroupOf(running)};
        const QString keptTree = kept->path();
        auto *wipes = _server->dispatcher().handler<Emulator::RemoteWipeHandler>();
        // The server keeps confirmations for as long as it runs, so only those added after this
        // count belong to this wipe.
        const qsizetype confirmedBefore = wipes->confirmations().size();
        QVERIFY(wipes->markForWipe(QStringLiteral("dave"), appPassword));

        QSignalSpy wipeDone(_folderMan.get(), &FolderMan::wipeDone);
        // Any request meets the refused password and starts the wipe check.
        (new JsonApiJob(account, QStringLiteral("ocs/v1.php/cloud/user")))->start();
        // Every request that meets the refused password may start a check of
        // its own; a later one finds no folders left and reports nothing
        // wiped, the one that found them reports them all gone.
        const auto wipedAll = [&wipeDone] {
            for (const auto &emitted : wipeDone) {
                // The second argument of the signal says whether everything was wiped. One true
                // among the emissions is enough, whatever order they arrive in.
                if (emitted.at(1).toBool()) {
                    return true;
                }
            }
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(wipedAll(), 60000);

        // Trees and journals are gone, also those of the run that was aborted
        // (its last writes did not bring them back).
        for (const QString &tree : trees) {
            QVERIFY2(!QDir(tree).exists(), qPrintable(tree));
        }
        for (const QString &journal : journals) {
            QVERIFY2(!QFile::exists(journal), qPrintable(journal));
        }
        for (const QString &group : groups) {
            QVERIFY2(!settings().contains(group + QStringLiteral("/localPath")), qPrintable(group));
        }
        // Alice's folder alone is left, with its tree in place: a wipe stays within the account it
        // was marked for.
        QCOMPARE(_folderMan->map().size(), 1);
        QVERIFY(QDir(keptTree).exists());
        // The client reports the finished wipe to the server, once and with the wiped password,
        // and the account itself leaves the list as well.
        QTRY_COMPARE_WITH_TIMEOUT(wipes->confirmations().mid(confirmedBefore), QList<QByteArray>{appPassword}, 60000);
        QTRY_VERIFY_WITH_TIMEOUT(!accountListed(account), 60000);
    }

    void aWipeThatLeavesATreeBehindIsNotReportedDone()
    {
        const QByteArray appPassword = "wipe-dave-abcdefghij";
        _server->user(QStringLiteral("dave"))->appPasswords.append(appPassword);
        AccountState *dave = addAccount(_server, _url, QStringLiteral("dave"), appPassword);
        QVERIFY(waitConnected(dave));
        Folder *stuck = addFolder(dave);
        Folder *removable = addFolder(dave);
        const QString stuckFile = stuck->path() + QStringLiteral("stuck.txt");
        QFile file(stuckFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        if (!setImmutable(stuckFile, true)) {
            QSKIP("the file system cannot make a file undeletable");
        }
        // The flag has to come off again whatever the outcome, or the temporary root could not be
        // deleted after the tests.
        const auto release = qScopeGuard([&] { setImmutable(stuckFile, false); });
        const QString removableTree = removable->path();

        QSignalSpy wipeDone(_folderMan.get(), &FolderMan::wipeDone);
        // Called directly, without a server request. Both folders are idle, so there is no run to
        // wait for and the signal has been emitted when the call returns.
        _folderMan->slotWipeFolderForAccount(dave);
        QCOMPARE(wipeDone.count(), 1);
        // The folder that cannot be removed was added first and the other one last. A result taken
        // from the last folder alone would be true, so this checks that one failure counts for the
        // whole wipe.
        QCOMPARE(wipeDone.first().at(1).toBool(), false);
        // The last folder went; the first one's tree did not, and that counts.
        QVERIFY(!QDir(removableTree).exists());
        QVERIFY(QFile::exists(stuckFile));
        QVERIFY(_folderMan->map().isEmpty());
    }

    void leavingAShare_data()
    {
        QTest::addColumn<QString>("remoteFolder");
        QTest::addColumn<QString>("localItem");
        QTest::addColumn<QString>("deletedOnServer");
        // The log line of a refusal, decided on the spot before any request.
        QTest::addColumn<QString>("refusal");
        QTest::newRow("a folder on a server sub-folder deletes the item's own server path")
            << QStringLiteral("sub") << QStringLiteral("Shared/Doc") << QStringLiteral("sub/Shared/Doc") << QString();
        QTest::newRow("a trailing slash leaves the directory itself")
            << QStringLiteral("sub") << QStringLiteral("Shared/") << QStringLiteral("sub/Shared") << QString();
        QTest::newRow("the folder's own path further down stays part of the item")
            << QStringLiteral("sub") << QStringLiteral("Shared/<folder>/Doc") << QStringLiteral("sub/Shared/<folder>/Doc") << QString();
        QTest::newRow("the folder's root is not a share to leave")
            << QStringLiteral("sub") << QString() << QString() << QStringLiteral("Refusing to leave a share outside the folder's items");
        // This row names no log line, so it rests on the checks that no DELETE was sent and that
        // the server's files are still there.
        QTest::newRow("a path climbing out of the folder is refused")
            << QStringLiteral("sub") << QStringLiteral("../outside") << QString() << QString();
        QTest::newRow("a path through dot segments is refused")
            << QStringLiteral("sub") << QStringLiteral("Shared/../Shared/Doc") << QString()
            << QStringLiteral("Refusing to leave a share named by a path with dot segments");
    }

    void leavingAShare()
    {
        QFETCH(QString, remoteFolder);
        QFETCH(QString, localItem);
        QFETCH(QString, deletedOnServer);
        QFETCH(QString, refusal);

        Folder *folder = addFolder(_alice, remoteFolder);
        const QString folderPath = folder->cleanPath();
        // The placeholder becomes the folder's local path without its first slash. For a folder at
        // /tmp/r/f030 the item is Shared/tmp/r/f030/Doc, and cutting that path out of the whole
        // string wherever it occurs would wrongly leave Shared/Doc.
        const QString item = QString(localItem).replace(QStringLiteral("<folder>"), folderPath.mid(1));
        const QString deleted = QString(deletedOnServer).replace(QStringLiteral("<folder>"), folderPath.mid(1));
        auto &tree = remote(QStringLiteral("alice"));
        // Decoys where a wrong path would land: the same item at the root,
        // and the item with the folder's path cut out a second time.
        tree.writeFile(remoteFolder + QStringLiteral("/Shared/Doc"), "shared");
        tree.writeFile(QStringLiteral("Shared/Doc"), "decoy at the root");
        if (!deleted.isEmpty()) {
            // When the share is the directory Shared itself, a file is put inside it, since
            // writing to the path would make it a file. The other rows write the item at its exact
            // path.
            tree.writeFile(deleted.endsWith(QStringLiteral("Shared")) ? deleted + QStringLiteral("/Doc") : deleted, "shared");
        }
        tree.writeFile(remoteFolder + QStringLiteral("/Shared/Doc2"), "stays");
        QVERIFY(sync(folder));
        QTRY_VERIFY_WITH_TIMEOUT(!_folderMan->hasRunningSync(), 60000);
        _server->state().clearRequests();

        // The spy starts after the first run has ended, so its signals belong to the sync that
        // follows the leaving.
        QSignalSpy queued(_folderMan.get(), &FolderMan::scheduleQueueChanged);
        Fixtures::LogCapture log;
        // The item is appended to the local path as it stands, so the row with an empty item
        // passes the folder's root itself.
        _folderMan->leaveShare(folder->path() + item);

        if (deleted.isEmpty()) {
            if (!refusal.isEmpty()) {
                QCOMPARE(log.matching(refusal).size(), 1);
            }
            // Gives a request that was wrongly started the chance to go out before the server's
            // list is searched for a DELETE.
            QCoreApplication::processEvents();
            for (const auto &request : _server->state().requests()) {
                QVERIFY2(request.method != "DELETE", qPrintable(request.url.path()));
            }
            QVERIFY(tree.find(remoteFolder) && tree.find(remoteFolder + QStringLiteral("/Shared/Doc")));
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(!tree.find(deleted), 60000);
            const auto deletes = AccountFixture::requestsTo(*_server, QStringLiteral("/") + deleted);
            // Exactly one request may name the item, and it has to be the DELETE with an empty
            // e2e-token header. A first lookup or a second attempt would add to the count.
            QCOMPARE(deletes.size(), 1);
            QCOMPARE(deletes.first().method, QByteArray("DELETE"));
            QVERIFY(deletes.first().headers.contains({"e2e-token", QByteArray()}));
            // The folder syncs to take the left share away locally.
            QTRY_VERIFY_WITH_TIMEOUT(queued.count() > 0, 60000);
        }
        QVERIFY(tree.find(QStringLiteral("Shared/Doc")));
        // Doc2 lies beside the item and has to survive when only Doc is left. In the row that
        // leaves the whole of sub/Shared it goes along with its directory, so it is not looked
        // for.
        if (deleted != remoteFolder + QStringLiteral("/Shared")) {
            QVERIFY(tree.find(remoteFolder + QStringLiteral("/Shared/Doc2")));
        }
    }

    void anEncryptedShareIsNotLeft()
    {
        Folder *folder = addFolder(_alice);
        remote(QStringLiteral("alice")).writeFile(folder->remotePath().mid(1) + QStringLiteral("/Secret/Doc"), "secret");
        QVERIFY(sync(folder));
        QTRY_VERIFY_WITH_TIMEOUT(!_folderMan->hasRunningSync(), 60000);
        SyncJournalFileRecord record;
        QVERIFY(folder->journalDb().getFileRecord(QStringLiteral("Secret"), &record));
        // The folder is an ordinary one on the server; only its journal record is marked as
        // encrypted, after the sync so that the run does not write over it. The refusal can
        // therefore be based on the journal alone.
        record._encryptionStatus = EncryptionStatusEnums::JournalDbEncryptionStatus::Encrypted;
        QVERIFY(folder->journalDb().setFileRecord(record));
        _server->state().clearRequests();

        Fixtures::LogCapture log;
        _folderMan->leaveShare(folder->path() + QStringLiteral("Secret"));
        QCOMPARE(log.matching(QStringLiteral("You cannot remove yourself from an encrypted share")).size(), 1);
        QCoreApplication::processEvents();
        // The list was cleared after the sync, and no polling is due for an hour, so an empty list
        // means that the refusal came before any request to the server.
        QVERIFY(_server->state().requests().isEmpty());
    }
};

QTEST_MAIN(TestFolderMan)
#include "tst_folderman.moc"
