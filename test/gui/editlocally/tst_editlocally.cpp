// Editing a server file locally, in the program's own process: a link goes to
// the edit-locally manager, the emulator on loopback HTTPS confirms its token,
// a real folder with its journal and engine brings the file down, the server
// locks it, and the desktop's opener (played by this test) receives it. Every
// failure ends in one error display: a message on the desktop's notification
// service and a warning box.

#include "editlocally/editlocallyjob.h"
#include "editlocally/editlocallymanager.h"
#include "editlocally/editlocallyverificationjob.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "tray/systray.h"

#include "accounts/accountmanager.h"
#include "account/account.h"
#include "common/syncjournaldb.h"
#include "config/configfile.h"

#include "accountfixture.h"
#include "connectionfixture.h"
#include "fakedesktop.h"
#include "logcapture.h"
#include "openedfiles.h"
#include "openlocaleditorhandler.h"
#include "tempfiles.h"

#include <QtCore/QDateTime>
#include <QtCore/QLoggingCategory>
#include <QtCore/QScopeGuard>
#include <QtCore/QTemporaryDir>
#include <QtDBus/QDBusConnection>
#include <QtGui/QGuiApplication>
#include <QtGui/QWindow>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMessageBox>
#include <QtTest/QtTest>

using namespace FHX;
using namespace std::chrono_literals;

namespace {

using Fixtures::readFile;

QList<QMessageBox *> messageBoxes()
{
    QList<QMessageBox *> boxes;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->isVisible()) {
            boxes.append(box);
        }
    }
    return boxes;
}

// The loading dialog is a QML window, not a widget, so it is looked for among the QWindows by its
// object name. It counts as open for as long as it exists, visible or not.
bool loadingDialogOpen()
{
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        if (window->objectName() == QLatin1String("editFileLocallyLoadingDialog")) {
            return true;
        }
    }
    return false;
}

// Seven rows of failures_data() expect this one text, from a malformed token to an account that is
// not known.
const QString genericError = QStringLiteral("Could not validate the request to open a file from server.");

} // namespace

// Server, account and folder manager are created once in initTestCase(). The folder alone is
// replaced for each test function and data row.
class TestEditLocally : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir _confDir;
    QTemporaryDir _localRoot;
    Emulator::ServerEmulator *_server = nullptr;
    // Belongs to the server's dispatcher and is only borrowed here. It mints the tokens for the
    // links and records which ones the client asked about.
    Emulator::OpenLocalEditorHandler *_tokens = nullptr;
    QUrl _url;
    std::unique_ptr<Fixtures::FakeDesktop> _desktop;
    std::unique_ptr<FolderMan> _folderMan;
    AccountState *_alice = nullptr;
    // Null between tests: cleanup() clears it after removing the folder, and skips the removal if
    // init() never got as far as adding one.
    Folder *_folder = nullptr;
    int _serial = 0;

    Emulator::FileTree &files(const QString &user = QStringLiteral("alice")) { return _server->user(user)->files(); }

    // Filtered by this process's unique name on the session bus, so messages sent by others on the
    // same bus are not counted.
    QList<Fixtures::RecordedNotification> notifications() const
    {
        return _desktop->notificationsFrom(QDBusConnection::sessionBus().baseService());
    }

    // Puts the account's user id first and the path after it, as the parser expects: Docs1/a.txt
    // with the token T ends in /Docs1/a.txt?token=T.
    QUrl link(const QString &relPath, const QString &token) const
    {
        QUrl url;
        url.setScheme(QStringLiteral("sv"));
        url.setHost(QStringLiteral("open"));
        url.setPath(QLatin1Char('/') + _alice->account()->userIdAtHostWithPort() + QLatin1Char('/') + relPath);
        url.setQuery(QStringLiteral("token=") + token);
        return url;
    }

    QUrl localUrl(const QString &folderRelativePath) const { return QUrl::fromLocalFile(_folder->path() + folderRelativePath); }

    // A whole run of the folder that starts after this call: the end of a run
    // still going (the one-item run an edit asked for) does not count.
    bool sync()
    {
        bool started = false;
        bool finished = false;
        // Owns both connections. Declared after the two flags, it is destroyed before them, so no
        // lambda can touch a flag that has gone once the function returns, after a time-out too.
        QObject context;
        connect(_folder, &Folder::syncStarted, &context, [&started] { started = true; });
        // Copies the started flag instead of setting true: the end of an older run arrives while
        // started is still false and leaves finished false.
        connect(_folder, &Folder::syncFinished, &context, [&started, &finished] { finished = started; });
        _folderMan->scheduleFolder(_folder);
        return QTest::qWaitFor([&finished] { return finished; }, 60000);
    }

    // The server announces file locking or not, and the account knows it.
    bool setLocking(bool available)
    {
        // Nothing to do when the account already has the wanted state, which is the usual case in
        // init().
        if (_alice->account()->capabilities().filesLockAvailable() == available) {
            return true;
        }
        if (available) {
            _server->state().setCapability(QStringLiteral("files/locking"), QStringLiteral("1.0"));
        } else {
            _server->state().removeCapability(QStringLiteral("files/locking"));
        }
        // As the account's next connection check would read them.
        _alice->account()->setCapabilities(_server->state().capabilities().toVariantMap());
        // Reads the value back from the account, so a caller's QVERIFY fails if the capability did
        // not arrive there.
        return _alice->account()->capabilities().filesLockAvailable() == available;
    }

    // Waits until the job is over: the file opened, or an error box shown.
    bool waitForOutcome(const Fixtures::OpenedFiles &opener)
    {
        // True for success and for failure alike; the caller has to look at the opener and at the
        // boxes to learn which one it was.
        return QTest::qWaitFor([&] { return !opener.opened().isEmpty() || !messageBoxes().isEmpty(); }, 60000);
    }

    void closeBoxes()
    {
        for (QMessageBox *box : messageBoxes()) {
            box->close();
        }
        // Lets the event loop run once, so that what the closing queued is done before the next
        // test starts.
        QTest::qWait(0);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The fake notification service needs a session bus. Without one the whole class is
        // skipped and not failed.
        if (!QDBusConnection::sessionBus().isConnected()) {
            QSKIP("No D-Bus session bus: run the test inside dbus-run-session");
        }
        QVERIFY(_confDir.isValid() && _localRoot.isValid());
        AccountFixture::prepareNetworkTest();
        QVERIFY(ConfigFile::setConfDir(_confDir.path()));
        _desktop = std::make_unique<Fixtures::FakeDesktop>();
        QVERIFY2(_desktop->error().isEmpty(), qPrintable(_desktop->error()));

        ServerFixture::Options options;
        // Bob is there for the lock of another user; his display name has to come back in the
        // message about it.
        options.users = {ServerFixture::User{QStringLiteral("alice")}, ServerFixture::User{QStringLiteral("bob"), "secret", QStringLiteral("Bob Builder")}};
        _server = ServerFixture::startServer(options, this, &_url);
        QVERIFY(_server);
        _tokens = _server->dispatcher().handler<Emulator::OpenLocalEditorHandler>();
        QVERIFY(_tokens);
        ConnectionFixture::trustEverywhere(_server->certificate());
        // Announced before the account connects, so the capabilities it reads first already
        // include locking.
        _server->state().setCapability(QStringLiteral("files/locking"), QStringLiteral("1.0"));

        _folderMan = std::make_unique<FolderMan>();
        FolderMan::Timing timing;
        // Hour-long intervals keep timers from starting a run that the tests, which count runs and
        // wait for particular ones, did not ask for.
        timing.remotePollInterval = std::chrono::hours(1);
        timing.forceSyncInterval = std::chrono::hours(1);
        timing.timeSchedulerInterval = std::chrono::hours(1);
        _folderMan->setTiming(timing);

        AccountPtr account = AccountManager::createAccount();
        account->setUrl(_url);
        account->setSslConfiguration(AccountFixture::trusting(_server->certificate()));
        account->setCredentials(new AccountFixture::TestCredentials(QStringLiteral("alice"), QStringLiteral("secret")));
        account->setCredentialSetting(QStringLiteral("user"), QStringLiteral("alice"));
        account->setDavUser(QStringLiteral("alice"));
        _alice = AccountManager::instance()->addAccount(account);
        // Connected ahead of the wait, so that the folder manager is told when the account becomes
        // connected.
        connect(_alice, &AccountState::stateChanged, _folderMan.get(), &FolderMan::slotAccountStateChanged);
        QVERIFY(QTest::qWaitFor([this] { return _alice->isConnected(); }, 60000));
        Systray::instance();
    }

    void init()
    {
        // Each test its own folder, so what one leaves on disk or in the
        // journal never meets the next.
        ++_serial;
        const QString name = QStringLiteral("Docs%1").arg(_serial);
        // Gives the first run something to bring down, which shows that the folder works before
        // the test proper begins.
        files().writeFile(name + QStringLiteral("/synced.txt"), "synced");
        // The data row without locking turns the capability off for the shared server and account;
        // here it comes back for the next test.
        QVERIFY(setLocking(true));
        QDir(_localRoot.path()).mkpath(name);
        FolderDefinition definition;
        definition.alias = name;
        definition.localPath = FolderDefinition::prepareLocalPath(_localRoot.filePath(name));
        definition.targetPath = FolderDefinition::prepareTargetPath(QLatin1Char('/') + name);
        _folder = _folderMan->addFolder(_alice, definition);
        QVERIFY(_folder);
        QVERIFY(sync());
        QCOMPARE(readFile(_folder->path() + QStringLiteral("synced.txt")), QByteArray("synced"));
        // A run that brought changes is followed by a check of the server's
        // folder: it must end before a test changes the server, or it finds
        // that change and starts a run through the whole folder meanwhile.
        QTRY_VERIFY_WITH_TIMEOUT(!_folder->requestEtagJob(), 30000);
        // The wait time is a static setting for all jobs, and the time-out row shortens it to half
        // a second, so it is set back before each test.
        EditLocallyJob::setWaitTimeout(2min);
    }

    void cleanup()
    {
        closeBoxes();
        _server->state().faults().clear();
        if (_folder) {
            _folderMan->removeFolder(_folder);
            _folder = nullptr;
        }
        // A loading dialog left behind would make the next test's loadingDialogOpen() true for the
        // wrong reason.
        QTRY_VERIFY_WITH_TIMEOUT(!loadingDialogOpen(), 30000);
    }

    void parsesLinks_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("userId");
        QTest::addColumn<QString>("relPath");
        QTest::addColumn<QString>("token");

        QTest::newRow("user, path and token") << "sv://open/alice@h/Docs/a.txt?token=T" << "alice@h" << "Docs/a.txt" << "T";
        // Empty segments are dropped before the split into user and path: alice, Docs and a.txt
        // remain, the first being the user and the rest, joined again, the path.
        QTest::newRow("doubled slashes leave no segment") << "sv://open//alice//Docs//a.txt?token=T" << "alice" << "Docs/a.txt" << "T";
        // The path is decoded before it is split, so %2F counts as a separator and the result
        // equals that of a plain slash.
        QTest::newRow("an encoded slash separates") << "sv://open/alice/Docs%2Fa.txt?token=T" << "alice" << "Docs/a.txt" << "T";
        QTest::newRow("the first of two tokens counts") << "sv://open/alice/a.txt?token=A&token=B" << "alice" << "a.txt" << "A";
        QTest::newRow("without a token only the token is empty") << "sv://open/alice/a.txt" << "alice" << "a.txt" << "";
        // A user without a path is no usable link. All three fields come back empty, the token
        // included, although the link does carry one.
        QTest::newRow("one segment is malformed") << "sv://open/alice?token=T" << "" << "" << "";
    }

    void parsesLinks()
    {
        QFETCH(QString, link);
        const auto data = EditLocallyManager::parseEditLocallyUrl(QUrl(link));
        QTEST(data.userId, "userId");
        QTEST(data.relPath, "relPath");
        QTEST(data.token, "token");
    }

    void checksTokenAndPath_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("relPath");
        QTest::addColumn<bool>("tokenValid");
        QTest::addColumn<bool>("pathValid");

        // 64 times a and 64 times Z make 128 characters, the length the check wants; the rows
        // below go one under and one over it.
        const QString good = QString(64, QLatin1Char('a')) + QString(64, QLatin1Char('Z'));
        QTest::newRow("mixed case letters and the plain path") << good << "Docs/a.txt" << true << true;
        QTest::newRow("127 characters") << good.left(127) << "a.txt" << false << true;
        QTest::newRow("129 characters") << good + QLatin1Char('1') << "a.txt" << false << true;
        // The hyphen takes the place of the last letter, so the length stays at 128 and only the
        // character can be the reason for refusal.
        QTest::newRow("a hyphen") << good.left(127) + QLatin1Char('-') << "a.txt" << false << true;
        // The character is a letter in Unicode, so a check with QChar::isLetter() alone would let
        // it through; the token has to stay within ASCII.
        QTest::newRow("a non-ASCII letter") << good.left(127) + QChar(0xe9) << "a.txt" << false << true;
        QTest::newRow("empty") << QString() << "a.txt" << false << true;
        QTest::newRow("a dot segment") << good << "Docs/./a.txt" << true << false;
        QTest::newRow("a parent segment") << good << "Docs/../a.txt" << true << false;
        QTest::newRow("a trailing slash") << good << "Docs/" << true << false;
        // Escaped for C++, so the path holds a single backslash.
        QTest::newRow("a backslash") << good << "Docs\\a.txt" << true << false;
        QTest::newRow("an empty path") << good << "" << true << false;
    }

    void checksTokenAndPath()
    {
        QFETCH(QString, token);
        QFETCH(QString, relPath);
        // Both checks are static and run for each row, independent of each other: a bad token
        // leaves the path's verdict as it was, and the other way round.
        QTEST(EditLocallyVerificationJob::isTokenValid(token), "tokenValid");
        QTEST(EditLocallyVerificationJob::isRelPathValid(relPath), "pathValid");
    }

    void lockMinutes_data()
    {
        QTest::addColumn<qint64>("secondsLeft");
        QTest::addColumn<int>("minutes");
        // A lock that ended 30 seconds ago gives 0 and not a negative number of minutes.
        QTest::newRow("ended") << qint64(-30) << 0;
        // 1799 seconds are 29 minutes and 59 seconds, and the started minute is dropped.
        QTest::newRow("1799 seconds") << qint64(1799) << 29;
        QTest::newRow("60 seconds") << qint64(60) << 1;
    }

    void lockMinutes()
    {
        QFETCH(qint64, secondsLeft);
        // Read again until the clock stayed within one second around the
        // call, so that exactly `secondsLeft` were left when it looked.
        int minutes = -1;
        qint64 before = 0;
        qint64 after = 0;
        do {
            before = QDateTime::currentSecsSinceEpoch();
            // Passes the lock's start and its duration, so the lock ends at before + secondsLeft.
            // Had the clock moved on by a second, the 60-second row would see 59 seconds left and
            // get 0 instead of 1.
            minutes = EditLocallyJob::minutesUntilLockExpires(before, secondsLeft);
            after = QDateTime::currentSecsSinceEpoch();
        } while (before != after);
        QTEST(minutes, "minutes");
    }

    void editsAFileNotYetLocal()
    {
        // Drops the leading slash of the remote path, as the emulator's tree, the tokens and the
        // links use relative ones: "/Docs5" becomes "Docs5".
        const QString folderName = _folder->remotePath().mid(1);
        const QString relPath = folderName + QStringLiteral("/Reports/q1 plan.txt");
        // Written after the sync in init(), so neither the file nor its Reports folder is known
        // locally when the link arrives.
        files().writeFile(relPath, "quarterly");
        const QString token = _tokens->mintToken(QStringLiteral("alice"), relPath);
        Fixtures::OpenedFiles opener;
        const qsizetype notificationsBefore = notifications().size();
        // Every line, debug included: the token opens the file to whoever
        // reads it.
        Fixtures::LogCapture logs;
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=true\n*.info=true"));
        // Puts the logging rules back on each way out, also when a failed check returns early.
        const auto quiet = qScopeGuard([] { QLoggingCategory::setFilterRules(QString()); });

        EditLocallyManager::instance()->handleRequest(link(relPath, token));
        // The dialog is there as soon as handleRequest() returns, before any answer of the server
        // could have come in.
        QVERIFY(loadingDialogOpen());
        QVERIFY(waitForOutcome(opener));

        // Comparing the whole list also proves that the file was opened exactly once.
        QCOMPARE(opener.opened(), QList<QUrl>{localUrl(QStringLiteral("Reports/q1 plan.txt"))});
        // Two runs of this file alone: the one that brought it down, and the
        // one that brought its lock, also when the lock came while the first
        // was still ending; never one through the whole folder.
        QCOMPARE(logs.matching(QStringLiteral("Going to sync just one file")).size(), 2);
        QCOMPARE(logs.matching(QStringLiteral("local discovery to read from the database")), QStringList());
        QVERIFY(messageBoxes().isEmpty());
        QCOMPARE(readFile(_folder->path() + QStringLiteral("Reports/q1 plan.txt")), QByteArray("quarterly"));
        // A token lock of alice's, on the server.
        const Emulator::FileNode *node = files().find(relPath);
        QVERIFY(node && node->lock.locked);
        QCOMPARE(node->lock.owner, QStringLiteral("alice"));
        QCOMPARE(node->lock.ownerType, int(Emulator::LockInfo::TokenLock));
        // The message travels over D-Bus and may arrive after the file was opened, hence the wait.
        QTRY_COMPARE_WITH_TIMEOUT(notifications().size(), notificationsBefore + 1, 30000);
        QCOMPARE(notifications().last().summary, QStringLiteral("File q1 plan.txt now locked."));
        QVERIFY(notifications().last().body.startsWith(QStringLiteral("Lock will last for ")));
        QTRY_VERIFY_WITH_TIMEOUT(!loadingDialogOpen(), 30000);
        QCOMPARE(_tokens->askedTokens().last(), token);
        // Shows that the request was logged at all, with a placeholder for the token. Without this
        // the next check would also pass on an empty log.
        QVERIFY(!logs.matching(QStringLiteral("openlocaleditor/[redacted]")).isEmpty());
        QCOMPARE(logs.matching(token), QStringList());

        // The folder syncs on.
        files().writeFile(folderName + QStringLiteral("/later.txt"), "later");
        QVERIFY(sync());
        QCOMPARE(readFile(_folder->path() + QStringLiteral("later.txt")), QByteArray("later"));
    }

    void aRunningSyncIsStoppedAndStartedAgain()
    {
        const QString folderName = _folder->remotePath().mid(1);
        const QString relPath = folderName + QStringLiteral("/a.txt");
        files().writeFile(relPath, "a");
        // Twenty files whose downloads are each slowed by 1.5 seconds keep the folder's run going.
        // The pattern covers the bulk folder only, so a.txt itself is not delayed.
        for (int i = 0; i < 20; ++i) {
            files().writeFile(folderName + QStringLiteral("/bulk/%1.txt").arg(i), QByteArray(1000, 'x'));
        }
        // The folder's run stays busy on a slow file until the job stops it.
        _server->addFault(Emulator::Fault::on("GET", QStringLiteral("*/bulk/*")).withDelay(1500));
        const QString token = _tokens->mintToken(QStringLiteral("alice"), relPath);
        Fixtures::OpenedFiles opener;
        // Counts starts of the engine, so that a start after the opening can be told from the run
        // that was stopped.
        QSignalSpy started(&_folder->syncEngine(), &SyncEngine::started);
        _folderMan->scheduleFolder(_folder);
        // The link must meet a run that is under way; without this wait the request could come
        // first and nothing would be stopped.
        QTRY_VERIFY_WITH_TIMEOUT(_folder->isBusy(), 30000);

        EditLocallyManager::instance()->handleRequest(link(relPath, token));
        QVERIFY(waitForOutcome(opener));
        QCOMPARE(opener.opened(), QList<QUrl>{localUrl(QStringLiteral("a.txt"))});
        QVERIFY(messageBoxes().isEmpty());
        // The stopped run is started again once the file is open, and ends.
        const qsizetype startedWhenOpened = started.size();
        // The number of starts was noted just before. With the delay gone, the run that starts
        // again can finish the bulk files quickly.
        _server->state().faults().clear();
        QTRY_VERIFY_WITH_TIMEOUT(started.size() > startedWhenOpened, 60000);
        // A full-sized file out of the bulk folder shows that the run was really taken up again
        // and not merely started.
        QTRY_VERIFY_WITH_TIMEOUT(readFile(_folder->path() + QStringLiteral("bulk/19.txt")).size() == 1000, 60000);
    }

    void aRunStoppedForTheLockLeavesTheLockToAOneItemRun()
    {
        const QString folderName = _folder->remotePath().mid(1);
        const QString relPath = folderName + QStringLiteral("/Reports/a.txt");
        files().writeFile(relPath, "a");
        // The lock's answer comes late, while an ordinary run of the folder
        // is busy; that run is stopped to learn the lock.
        _server->addFault(Emulator::Fault::on("LOCK", QStringLiteral("*/Reports/a.txt")).withDelay(3000));
        const QString token = _tokens->mintToken(QStringLiteral("alice"), relPath);
        Fixtures::OpenedFiles opener;
        Fixtures::LogCapture logs;
        // Created before the request, so that the end of the one-item download is caught even if
        // it comes quickly.
        QSignalSpy finished(_folder, &Folder::syncFinished);

        EditLocallyManager::instance()->handleRequest(link(relPath, token));
        // The run that brought the file down has ended; the lock is on its
        // way. The next run stays busy listing the file's folder.
        QVERIFY(finished.wait(60000));
        // The file is already local here, but its lock is still pending for up to three seconds:
        // opening waits for the lock's answer.
        QVERIFY(opener.opened().isEmpty());
        // The listing takes 30 seconds, far longer than the lock's three, so the run is surely
        // busy when the answer comes. once() limits the delay to one request, and the runs that
        // follow are not held up.
        _server->addFault(Emulator::Fault::on("PROPFIND", QStringLiteral("*/Reports")).withDelay(30000).once());
        _folderMan->scheduleFolderNow(_folder);
        QTRY_VERIFY_WITH_TIMEOUT(_folder->isBusy(), 30000);

        QVERIFY(waitForOutcome(opener));
        QCOMPARE(opener.opened(), QList<QUrl>{localUrl(QStringLiteral("Reports/a.txt"))});
        QVERIFY(messageBoxes().isEmpty());
        QVERIFY(files().find(relPath)->lock.locked);
        // One run of the single file for the download and one for the lock. The ordinary run in
        // between, which was stopped, does not add to the count.
        QCOMPARE(logs.matching(QStringLiteral("Going to sync just one file")).size(), 2);
    }

    void failures_data()
    {
        // Names the branch in failures() that spoils the request. In the next two columns an empty
        // text means that no box or no message may appear.
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<QString>("boxText");
        QTest::addColumn<QString>("balloonTitle");
        QTest::addColumn<bool>("opened");

        QTest::newRow("a malformed token") << "badToken" << genericError << genericError << false;
        QTest::newRow("a path with a dot segment") << "dot" << genericError << genericError << false;
        QTest::newRow("a path with a parent segment") << "dotdot" << genericError << genericError << false;
        QTest::newRow("a path with a backslash") << "backslash" << genericError << genericError << false;
        QTest::newRow("an unknown account") << "account" << genericError << genericError << false;
        QTest::newRow("a link of another scheme") << "scheme" << genericError << genericError << false;
        QTest::newRow("a token the server refuses") << "refused" << genericError << genericError << false;
        QTest::newRow("a file in a deselected folder") << "deselected"
            << "Could not find a file for local editing. Make sure it is not excluded via selective sync." 
            << "Could not find a file for local editing. Make sure it is not excluded via selective sync." << false;
        // The one row with a message but no box: the lock fails, yet the file is still opened.
        QTest::newRow("a file another user locked is opened with a warning") << "otherLock" << QString()
            << "File plan.txt could not be locked." << true;
        QTest::newRow("a server without locking opens unlocked") << "noLocking" << QString() << QString() << true;
        QTest::newRow("the opener refuses a script") << "script" << "Could not open run.sh" << "Could not open run.sh" << false;
        QTest::newRow("a failed download is not opened") << "failedDownload"
            << "Could not start editing locally." << "Could not start editing locally." << false;
        QTest::newRow("no item within the time-out") << "timeout"
            << "Could not start editing locally." << "Could not start editing locally." << false;
    }

    void failures()
    {
        QFETCH(QString, scenario);
        QFETCH(QString, boxText);
        QFETCH(QString, balloonTitle);
        QFETCH(bool, opened);
        const QString folderName = _folder->remotePath().mid(1);
        QString relPath = folderName + QStringLiteral("/plan.txt");
        QByteArray content = "plan";
        if (scenario == QLatin1String("script")) {
            relPath = folderName + QStringLiteral("/run.sh");
            content = "#!/bin/sh\necho hello\n";
        } else if (scenario == QLatin1String("deselected")) {
            relPath = folderName + QStringLiteral("/Hidden/plan.txt");
            // The entry has to be in the journal before the link is handled, since the job looks
            // there to learn that the folder is deselected.
            _folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, {QStringLiteral("Hidden/")});
        }
        files().writeFile(relPath, content);
        // Starts from a token and a link that are valid, so that each branch below breaks just one
        // thing.
        QString token = _tokens->mintToken(QStringLiteral("alice"), relPath);
        QUrl url = link(relPath, token);

        if (scenario == QLatin1String("badToken")) {
            // Swaps the character at index 100 for an underscore. The length is unchanged, so it
            // is the character that gets the token refused.
            url = link(relPath, token.left(100) + QStringLiteral("_") + token.mid(101));
        } else if (scenario == QLatin1String("dot")) {
            url = link(folderName + QStringLiteral("/./plan.txt"), token);
        } else if (scenario == QLatin1String("dotdot")) {
            url = link(folderName + QStringLiteral("/x/../plan.txt"), token);
        } else if (scenario == QLatin1String("backslash")) {
            url = link(folderName + QStringLiteral("\\plan.txt"), token);
        } else if (scenario == QLatin1String("account")) {
            // Names a user no account belongs to, while path and token stay good, so the request
            // fails at the search for the account.
            url.setPath(QStringLiteral("/nobody@%1/%2").arg(_url.host(), relPath));
        } else if (scenario == QLatin1String("scheme")) {
            url.setScheme(QStringLiteral("https"));
        } else if (scenario == QLatin1String("refused")) {
            // Well formed and known to the server, but minted for other.txt, so only the server
            // can tell that it does not fit this path.
            url = link(relPath, _tokens->mintToken(QStringLiteral("alice"), folderName + QStringLiteral("/other.txt")));
        } else if (scenario == QLatin1String("otherLock")) {
            Emulator::FileNode *node = files().find(relPath);
            // Sets bob's lock straight on the server's node, begun now and lasting 1800 seconds,
            // so it is still in force when alice asks. The tree is told afterwards that the node's
            // metadata changed.
            node->lock.locked = true;
            node->lock.owner = QStringLiteral("bob");
            node->lock.ownerDisplayName = QStringLiteral("Bob Builder");
            node->lock.ownerType = Emulator::LockInfo::UserLock;
            node->lock.time = QDateTime::currentSecsSinceEpoch();
            node->lock.timeout = 1800;
            files().metadataChanged(node);
        } else if (scenario == QLatin1String("noLocking")) {
            QVERIFY(setLocking(false));
        } else if (scenario == QLatin1String("failedDownload")) {
            _server->addFault(Emulator::Fault::on("GET", QStringLiteral("*/plan.txt")).withStatus(500));
        } else if (scenario == QLatin1String("timeout")) {
            // The job gives up after half a second, while the answer to the download would take
            // ten.
            EditLocallyJob::setWaitTimeout(500ms);
            _server->addFault(Emulator::Fault::on("GET", QStringLiteral("*/plan.txt")).withDelay(10000));
        }

        // In place before the request is sent, so that an opening cannot be missed or reach the
        // real desktop.
        Fixtures::OpenedFiles opener;
        const qsizetype notificationsBefore = notifications().size();
        EditLocallyManager::instance()->handleRequest(url);
        QVERIFY(waitForOutcome(opener));
        // Nothing more comes after the outcome.
        QTest::qWait(200);

        QCOMPARE(!opener.opened().isEmpty(), opened);
        const QList<QMessageBox *> boxes = messageBoxes();
        if (boxText.isEmpty()) {
            QVERIFY(boxes.isEmpty());
        } else {
            // Each failure has to end in exactly one box, however many steps of the job noticed
            // it.
            QCOMPARE(boxes.size(), 1);
            QCOMPARE(boxes.first()->text(), boxText);
            QCOMPARE(boxes.first()->icon(), QMessageBox::Warning);
        }
        // A lock taken before the failure has its own message first.
        const auto newMessages = [&] {
            // Reads the service again at each call, because the messages arrive over the bus and
            // the checks below poll it.
            QStringList titles;
            for (const auto &notification : notifications().mid(notificationsBefore)) {
                titles.append(notification.summary);
            }
            return titles;
        };
        if (balloonTitle.isEmpty()) {
            QCOMPARE(newMessages(), QStringList());
        } else {
            // Waits for the expected message, then wants it once and last. For the script, the
            // note about the lock may come before "Could not open run.sh", but nothing may follow
            // it.
            QTRY_VERIFY_WITH_TIMEOUT(newMessages().contains(balloonTitle), 30000);
            QCOMPARE(newMessages().count(balloonTitle), 1);
            QCOMPARE(newMessages().last(), balloonTitle);
        }
        QTRY_VERIFY_WITH_TIMEOUT(!loadingDialogOpen(), 30000);

        if (scenario == QLatin1String("otherLock")) {
            QCOMPARE(notifications().last().body, QStringLiteral("File %1 is already locked by Bob Builder.").arg(relPath));
            // The failed attempt must leave the lock with bob and not take it over for alice.
            QCOMPARE(files().find(relPath)->lock.owner, QStringLiteral("bob"));
        } else if (scenario == QLatin1String("noLocking")) {
            // Without the capability, the client must not have asked for a lock, so the server's
            // node stays unlocked.
            QVERIFY(!files().find(relPath)->lock.locked);
        }
    }
};

QTEST_MAIN(TestEditLocally)
#include "tst_editlocally.moc"
