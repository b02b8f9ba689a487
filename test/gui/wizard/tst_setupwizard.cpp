// The account set-up wizard end to end: the controller drives its pages
// against the server emulator over loopback HTTPS with the real credential
// store, account manager and folder manager, from startWizard to the result
// its caller gets.

#include "accounts/accountmanager.h"
#include "accounts/accountstate.h"
#include "wizard/fernholdsetupwizard.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "folderwizard/selectivesyncdialog.h"
#include "wizard/fernholdadvancedsetuppage.h"
#include "wizard/fernholdsetuppage.h"
#include "wizard/fernholdwizard.h"

#include "account/account.h"
#include "config/configfile.h"
#include "config/tessarinetheme.h"
#include "config/theme.h"
#include "core/abstractcredentials.h"
#include "jobs/checkserverjob.h"
#include "account/simplenetworkjob.h"

#include "accountfixture.h"
#include "authproxy.h"
#include "connectionfixture.h"
#include "keychainfixture.h"
#include "playedbrowser.h"
#include "programprocess.h"
#include "serverfixture.h"
#include "windowanswerer.h"

#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QNetworkReply>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QRadioButton>
#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>

using namespace FHX;
using namespace FHX::Emulator;

namespace {

// Takes the set-up wizard through its pages against two loopback emulators, one on https and one
// on plain http, and checks the accounts, folders, stored secrets and error texts that result.
// Tests arm an emulator with options or faults, open the wizard and wait for its pages; where a
// run goes to the end, finish presses the last button and wizardDone records the result. init
// gives each test a new folder manager, and cleanup closes the wizard, then clears faults, folders
// and accounts. The emulators, the home directory and the credential store are shared by the
// tests, so one test's leftovers can reach the next.
FernholdWizard *openWizard()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        auto *wizard = qobject_cast<FernholdWizard *>(widget);
        // A closed wizard stays among the top-level widgets until it is deleted, so only a visible
        // one counts as open.
        if (wizard && wizard->isVisible()) {
            return wizard;
        }
    }
    return nullptr;
}

// Installed by initTestCase in tenant-branded builds only, before any wizard is started.
struct ClientBranding : TessarineTheme
{
    static bool install() { return installInstance(new ClientBranding); }
};

// Gives an empty string both when the page has no such label and when the label is hidden, so a
// caller polling for the start of a message just keeps waiting until it shows.
QString visibleError(QWizardPage *page)
{
    auto *label = page->findChild<QLabel *>(QStringLiteral("errorLabel"));
    return label && label->isVisible() ? label->text() : QString();
}

// The credential store's entries of the program whose key names this
// server, found by their attributes as the store keeps them. The listing
// covers every entry the suite's tests left in the shared store, which takes
// a while on a loaded machine: the waits for it are long.
QStringList storedKeysFor(const QUrl &server)
{
    QProcess search;
    search.start(QStringLiteral("secret-tool"), {QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("server"), KeychainFixture::service()});
    search.waitForFinished(60000);
    // Both streams are read, so an attribute line is found whichever of the two it was printed on.
    const QString listing = QString::fromUtf8(search.readAllStandardOutput() + search.readAllStandardError());
    QStringList keys;
    const QString hostPort = QStringLiteral("%1:%2").arg(server.host()).arg(server.port());
    for (const QString &line : listing.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("attribute.user = ")) && line.contains(hostPort)) {
            // The matched prefix is 17 characters long, so what is left is the bare key.
            keys.append(line.mid(17));
        }
    }
    return keys;
}

} // namespace

class TestSetupWizard : public QObject
{
    Q_OBJECT

    QTemporaryDir _home;
    // Parent of the controllers, so the test can find their requests.
    QWidget _owner;
    // Both emulators are started once, in initTestCase, and serve all tests; what a test changes
    // in their options and faults has to be undone in init or cleanup.
    ServerEmulator *_server = nullptr;
    QUrl _url;
    ServerEmulator *_httpServer = nullptr;
    QUrl _httpUrl;
    // Made anew in init and destroyed in cleanup. wizardDone uses it without a check, so a running
    // wizard has to end before it is reset.
    std::unique_ptr<FolderMan> _folderMan;
    // One dialog code for each wizard run that has ended since init.
    QList<int> _results;
    // Counts up over the whole run and is not set back between tests, which keeps folder names and
    // redirect paths distinct.
    int _round = 0;

    ServerUser *alice() const { return _server->user(QStringLiteral("alice")); }

    // Only makes up a path, sync1 on the first call, and creates nothing on disk. Each call moves
    // _round on.
    QString freshLocalFolder()
    {
        return _home.filePath(QStringLiteral("sync%1").arg(++_round));
    }

    // The wizard on its server page, the address typed and Next pressed.
    FernholdWizard *startAt(const QUrl &url)
    {
        FernholdSetupWizard::startWizard(this, [this](int result) { wizardDone(result); }, &_owner);
        // Looked up at once, with no waiting, so startWizard has to have shown the wizard by the
        // time it returns.
        FernholdWizard *wizard = openWizard();
        if (!wizard) {
            return nullptr;
        }
        // Set before Next is pressed, so the run works on a folder of its own; a test can read the
        // property back to learn where the files should land.
        wizard->setProperty("localFolder", freshLocalFolder());
        // Typed as the user would, and Next pressed: the server page takes
        // the test server's own address.
        auto *page = qobject_cast<FernholdSetupPage *>(wizard->page(FernholdWizard::PageServerSetup));
        // With a page on show this also catches a failed cast, since a null page cannot equal it;
        // the lookup below then has a real page to search.
        if (wizard->currentPage() != page) {
            return nullptr;
        }
        page->findChild<QLineEdit *>(QStringLiteral("leUrl"))->setText(url.toString());
        wizard->next();
        return wizard;
    }

    // Runs the event loop while it polls, so that requests can proceed, and gives false after 60
    // seconds. It sees only the page current at each poll, so wait for pages where the wizard
    // rests.
    static bool reaches(FernholdWizard *wizard, int pageId)
    {
        return QTest::qWaitFor([&] { return wizard->currentId() == pageId; }, 60000);
    }

    // Call it only while the credentials page is showing: the fields are found by page id, but
    // next() acts on whichever page is current. It does not wait for the server, so the caller has
    // to wait for the next page or the error.
    void logInWithPassword(FernholdWizard *wizard, const QString &password = QStringLiteral("secret"))
    {
        QWizardPage *page = wizard->page(FernholdWizard::PageHttpCreds);
        page->findChild<QLineEdit *>(QStringLiteral("leUsername"))->setText(QStringLiteral("alice"));
        page->findChild<QLineEdit *>(QStringLiteral("lePassword"))->setText(password);
        wizard->next();
    }

    // Everything is downloaded, also where the Cloud Files plug-in makes
    // virtual files the proposed choice.
    static void syncEverything(FernholdWizard *wizard)
    {
        // A click also emits clicked(), as a user's would; setChecked() would emit only toggled().
        wizard->currentPage()->findChild<QRadioButton *>(QStringLiteral("rSyncEverything"))->click();
    }

    bool finish(FernholdWizard *wizard)
    {
        // Counted before the click, so a result delivered while click() is still running is seen
        // too: the size goes from 0 to 1 and the wait ends at once.
        const int before = _results.size();
        // Qt ignores click() on a disabled button, so without this wait the press could be lost.
        if (!QTest::qWaitFor([&] { return wizard->button(QWizard::FinishButton)->isEnabled(); }, 30000)) {
            return false;
        }
        wizard->button(QWizard::FinishButton)->click();
        return QTest::qWaitFor([&] { return _results.size() > before; }, 60000);
    }

public Q_SLOTS:
    // Runs for accepted and rejected wizards alike, and turns syncing on after either.
    void wizardDone(int result)
    {
        _results.append(result);
        _folderMan->setSyncEnabled(true);
    }

private Q_SLOTS:
    void initTestCase()
    {
#ifdef TESSARINE_TENANT_BRANDING
        // The journeys here are the client's, for any server.
        QVERIFY(ClientBranding::install());
#endif
        QVERIFY(_home.isValid());
        // The home and configuration directories are moved into the temporary directory before any
        // account exists, so the tests leave the user's own settings alone.
        qputenv("HOME", _home.path().toLocal8Bit());
        QVERIFY(ConfigFile::setConfDir(_home.filePath(QStringLiteral("conf"))));
        ConfigFile().setRemotePollInterval(std::chrono::milliseconds(5000));
        _server = ServerFixture::startAliceServer(this, &_url);
        QVERIFY(_server);
        // Needed for the https emulator only; the one started below speaks plain http.
        ConnectionFixture::trustEverywhere(_server->certificate());
        ServerFixture::Options plain;
        plain.scheme = LoopbackServer::Scheme::Http;
        _httpServer = ServerFixture::startServer(plain, this, &_httpUrl);
        QVERIFY(_httpServer);
    }

    void init()
    {
        _folderMan = std::make_unique<FolderMan>();
        FolderMan::Timing timing;
        // An hour is far longer than any single wait in these tests, the longest being two
        // minutes, so these timers do not start work of their own in the middle of a test. The
        // second is cut to 5 ms, 200 times shorter than a real one.
        timing.remotePollInterval = std::chrono::hours(1);
        timing.forceSyncInterval = std::chrono::hours(1);
        timing.timeSchedulerInterval = std::chrono::hours(1);
        timing.second = std::chrono::milliseconds(5);
        _folderMan->setTiming(timing);
        // Passes the state changes of accounts added later on to the folder manager. It is the
        // context object of both connections, so Qt drops them when it is destroyed.
        connect(AccountManager::instance(), &AccountManager::accountAdded, _folderMan.get(), [this](AccountState *state) {
            connect(state, &AccountState::stateChanged, _folderMan.get(), &FolderMan::slotAccountStateChanged);
        });
        _results.clear();
        // Without the basic challenge the wizard comes to the browser login. Tests that want the
        // password page set this to true before they call startAt.
        _server->state().options().basicChallengeOnRoot = false;
        alice()->termsSigned = true;
    }

    void cleanup()
    {
        // Tests that stop half-way leave their wizard open. Rejecting it leads to wizardDone, so
        // this has to come before the folder manager is reset.
        if (FernholdWizard *wizard = openWizard()) {
            wizard->reject();
        }
        // The next test starts a controller of its own only once this one
        // is gone.
        QTRY_VERIFY_WITH_TIMEOUT(!FernholdSetupWizard::raiseWizardIfRunning(), 30000);
        _server->state().faults().clear();
        _httpServer->state().faults().clear();
        _httpServer->state().options().basicChallengeOnRoot = false;
        // Cut before the accounts are deleted, so nothing the account manager emits meanwhile
        // reaches the folder manager.
        disconnect(AccountManager::instance(), nullptr, _folderMan.get(), nullptr);
        for (const AccountStatePtr &state : AccountManager::instance()->accounts()) {
            // Removes the folders of all accounts, not just this one's, and does so before the
            // account itself is deleted.
            for (Folder *folder : _folderMan->map()) {
                _folderMan->removeFolder(folder);
            }
            AccountManager::instance()->deleteAccount(state.data());
        }
        _folderMan.reset();
    }

    void basicLoginSetsUpAnAccountWhoseFolderSyncs()
    {
        _server->state().options().basicChallengeOnRoot = true;
        // Put on the server before the set-up, so that the sync at the end has known bytes to
        // fetch.
        alice()->files().writeFile(QStringLiteral("hello.txt"), "hello");

        FernholdWizard *wizard = startAt(_url);
        QVERIFY(wizard);
        QVERIFY(reaches(wizard, FernholdWizard::PageHttpCreds));
        logInWithPassword(wizard);
        QVERIFY(reaches(wizard, FernholdWizard::PageAdvancedSetup));
        syncEverything(wizard);
        // Read while the wizard is still open; after finish only this copy is used.
        const QString localFolder = wizard->property("localFolder").toString();
        QVERIFY(finish(wizard));
        QCOMPARE(_results, QList<int>{QDialog::Accepted});

        const auto accounts = AccountManager::instance()->accounts();
        QCOMPARE(accounts.size(), 1);
        const AccountPtr account = accounts.first()->account();
        QCOMPARE(account->davUser(), QStringLiteral("alice"));
        QCOMPARE(account->url().adjusted(QUrl::StripTrailingSlash), _url.adjusted(QUrl::StripTrailingSlash));
        QCOMPARE(_folderMan->map().size(), 1);
        Folder *folder = _folderMan->map().first();
        // The folder reports its path with a closing slash that the wizard's property lacks: sync1
        // becomes sync1/.
        QCOMPARE(folder->path(), localFolder + QLatin1Char('/'));

        // The password went to the credential store under the account's id.
        const QString passwordKey = AbstractCredentials::keychainKey(account->url().toString(), QStringLiteral("alice"), account->id());
        // The store may still be writing when the wizard reports its result, so the entry is
        // waited for.
        QTRY_VERIFY_WITH_TIMEOUT(KeychainFixture::stored(passwordKey).has_value(), 60000);
        // A password filed under any other id would show up here. This relies on the test being
        // the first to log in on this server, as an earlier account's leftover key would end in a
        // different id.
        for (const QString &key : storedKeysFor(_url)) {
            QVERIFY2(key.endsWith(QLatin1Char(':') + account->id()), qPrintable(key));
        }

        QTRY_VERIFY_WITH_TIMEOUT(accounts.first()->isConnected(), 60000);
        // Created before the folder is scheduled, so the signal cannot slip by between the two
        // steps.
        QSignalSpy synced(folder, &Folder::syncFinished);
        _folderMan->scheduleFolder(folder);
        QVERIFY(synced.wait(60000));
        QFile local(localFolder + QStringLiteral("/hello.txt"));
        QVERIFY(local.open(QIODevice::ReadOnly));
        QCOMPARE(local.readAll(), QByteArray("hello"));
    }

    void browserLoginWithTermsToAcceptSetsUpAnAccount()
    {
        // Unsigned terms are what put the terms page between the login and the advanced page.
        alice()->termsSigned = false;
        Fixtures::PlayedBrowser browser;
        // The login has to be ready before the wizard starts, because the login page opens the
        // browser without any click from the test.
        browser.logInAs(QStringLiteral("alice"), "secret", _server->certificate());

        FernholdWizard *wizard = startAt(_url);
        QVERIFY(wizard);
        QVERIFY(reaches(wizard, FernholdWizard::PageFlow2AuthCreds));
        // The user granted access in the browser; coming back to the wizard
        // makes it ask the server at once.
        QTRY_VERIFY_WITH_TIMEOUT(!browser.loadedStatuses().isEmpty(), 30000);
        // Calling by name through the meta-object also works for a slot that is not public.
        QMetaObject::invokeMethod(wizard, "onActivate");
        QVERIFY(reaches(wizard, FernholdWizard::PageTermsOfService));
        QVERIFY(wizard->termsOfServicePending);

        // The terms page sent the browser to the server.
        const auto openedServer = [&browser, this] {
            for (const QUrl &opened : browser.opened()) {
                if (opened.adjusted(QUrl::StripTrailingSlash) == _url.adjusted(QUrl::StripTrailingSlash)) {
                    return true;
                }
            }
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(openedServer(), 30000);
        // This changes the server's side only; the wizard finds out when it is activated again,
        // and then moves on.
        alice()->termsSigned = true;
        QMetaObject::invokeMethod(wizard, "onActivate");
        QVERIFY(reaches(wizard, FernholdWizard::PageAdvancedSetup));
        QVERIFY(finish(wizard));
        QCOMPARE(_results, QList<int>{QDialog::Accepted});

        const auto accounts = AccountManager::instance()->accounts();
        QCOMPARE(accounts.size(), 1);
        // Shows that the account kept the browser login and did not end up with password
        // credentials.
        QCOMPARE(accounts.first()->account()->credentials()->authType(), QStringLiteral("webflow"));
        QCOMPARE(_folderMan->map().size(), 1);
    }

    void theProgramStartedOnTheNewAccountConnectsWithoutAPrompt()
    {
        // The program runs as a process of its own, which trusts no test
        // certificate: this server speaks plain http.
        _httpServer->state().options().basicChallengeOnRoot = true;
        FernholdWizard *wizard = startAt(_httpUrl);
        QVERIFY(wizard);
        QVERIFY(reaches(wizard, FernholdWizard::PageHttpCreds));
        logInWithPassword(wizard);
        QVERIFY(reaches(wizard, FernholdWizard::PageAdvancedSetup));
        // The program is killed at the end: it must hold no on-demand folder
        // mounted then.
        syncEverything(wizard);
        QVERIFY(finish(wizard));
        QCOMPARE(_results, QList<int>{QDialog::Accepted});
        // Read the one entry by its key: listing the whole shared store is
        // slow under load.
        const AccountPtr account = AccountManager::instance()->accounts().first()->account();
        const QString passwordKey = AbstractCredentials::keychainKey(account->url().toString(), QStringLiteral("alice"), account->id());
        // The program logs in with this entry, so it must be in the store before the program
        // starts.
        QTRY_VERIFY_WITH_TIMEOUT(KeychainFixture::stored(passwordKey).has_value(), 60000);
        // A separate process can learn of the account only from what is saved, so this has to
        // happen before the start below.
        AccountManager::instance()->save(false);
        // The program syncs the folder from now on, not this process.
        _folderMan->unloadAndDeleteAllFolders();

        Fixtures::ProgramProcess program(_home.path());
        program.start({});
        // Connected with the app's stored secret: nobody was asked for a
        // password, which no one could have typed here.
        QVERIFY2(program.waitForOutput("-> \"Connected\"", 120000), program.outputAndErrors().constData());
    }

    void selectiveSyncAcceptedWithEverythingTickedSyncsEverything()
    {
        _server->state().options().basicChallengeOnRoot = true;
        // Gives the dialog a folder to list, so that an empty blacklist means everything was left
        // ticked and not that there was nothing to choose.
        alice()->files().mkdir(QStringLiteral("Photos"));
        FernholdWizard *wizard = startAt(_url);
        QVERIFY(wizard);
        QVERIFY(reaches(wizard, FernholdWizard::PageHttpCreds));
        logInWithPassword(wizard);
        QVERIFY(reaches(wizard, FernholdWizard::PageAdvancedSetup));
        QWizardPage *page = wizard->currentPage();
        // The dialog has to open without blocking, or click() would not return and the polling
        // below would never start.
        page->findChild<QAbstractButton *>(QStringLiteral("bSelectiveSync"))->click();
        QDialog *dialog = nullptr;
        // The pointer is assigned anew on each poll, as the dialog may not exist yet on the first
        // ones; it also has to be visible before it is accepted.
        QVERIFY(QTest::qWaitFor([&] { return (dialog = page->findChild<SelectiveSyncDialog *>()) != nullptr && dialog->isVisible(); }, 30000));
        dialog->accept();
        QTRY_VERIFY_WITH_TIMEOUT(page->findChild<QRadioButton *>(QStringLiteral("rSyncEverything"))->isChecked(), 30000);
        QCOMPARE(wizard->selectiveSyncBlackList(), QStringList());
    }

    void cancelLeavesNoAccountAndNoStoredSecret()
    {
        _server->state().options().basicChallengeOnRoot = true;
        // Compared with the state before, not with an empty list, because earlier tests may have
        // left keys for this same server.
        const QStringList keysBefore = storedKeysFor(_url);
        FernholdWizard *wizard = startAt(_url);
        QVERIFY(wizard);
        QVERIFY(reaches(wizard, FernholdWizard::PageHttpCreds));
        logInWithPassword(wizard);
        QVERIFY(reaches(wizard, FernholdWizard::PageAdvancedSetup));
        // Cancelled on the last page, after the login has succeeded, when there is already a
        // secret that could have been stored.
        wizard->reject();
        QTRY_COMPARE_WITH_TIMEOUT(_results, QList<int>{QDialog::Rejected}, 30000);
        QVERIFY(AccountManager::instance()->accounts().isEmpty());
        QVERIFY(_folderMan->map().isEmpty());
        QCOMPARE(storedKeysFor(_url), keysBefore);
    }

    void wrongPasswordStaysOnTheLoginPage()
    {
        _server->state().options().basicChallengeOnRoot = true;
        FernholdWizard *wizard = startAt(_url);
        QVERIFY(wizard);
        QVERIFY(reaches(wizard, FernholdWizard::PageHttpCreds));
        logInWithPassword(wizard, QStringLiteral("wrong"));
        QWizardPage *page = wizard->page(FernholdWizard::PageHttpCreds);
        // The message is awaited before the page is checked: the wizard is already on this page,
        // so checking the id alone would pass before the server had answered.
        QTRY_VERIFY_WITH_TIMEOUT(visibleError(page).startsWith(QLatin1String("Access forbidden by server.")), 30000);
        QCOMPARE(wizard->currentId(), int(FernholdWizard::PageHttpCreds));
    }

    void typedUserInformationFillsTheFieldsAndLeavesTheAddress()
    {
        _server->state().options().basicChallengeOnRoot = true;
        QUrl withUser = _url;
        withUser.setUserName(QStringLiteral("alice"));
        withUser.setPassword(QStringLiteral("secret"));
        FernholdWizard *wizard = startAt(withUser);
        QVERIFY(wizard);
        // The page logs in by itself with what the address carried.
        QVERIFY(reaches(wizard, FernholdWizard::PageAdvancedSetup));
        // Name and password may serve the login but must not live on in the account's address, the
        // wizard's address or the log.
        QCOMPARE(wizard->account()->url().userInfo(), QString());
        QVERIFY(!wizard->fhUrl().contains(QLatin1String("secret")));
        for (const QString &entry : wizard->setupLog()) {
            QVERIFY2(!entry.contains(QLatin1String("secret")), qPrintable(entry));
        }
    }

    void redirectChainsMoveTheAccountOnlyWhilePermanent_data()
    {
        QTest::addColumn<QList<int>>("codes");
        // The number of permanent redirects (301 or 308) before the first temporary one, which is
        // also the index of the hop where the account must end. For 301, 302, 301 it is 1: the 302
        // stops the count, and the later 301 no longer matters.
        QTest::addColumn<int>("adopted");

        QTest::newRow("301 then 308 moves twice") << QList<int>{301, 308} << 2;
        QTest::newRow("302 then 301 leaves the address") << QList<int>{302, 301} << 0;
        QTest::newRow("301, 302, 301 adopts only the first") << QList<int>{301, 302, 301} << 1;
    }

    void redirectChainsMoveTheAccountOnlyWhilePermanent()
    {
        QFETCH(QList<int>, codes);
        QFETCH(int, adopted);

        // No status.php anywhere: after the first probe the controller
        // follows the typed address's redirects, and the second probe shows
        // where the account ended up.
        _server->addFault(Fault::on("GET", QStringLiteral("*/status.php")).withStatus(404));
        // Holds one path more than there are codes. With _round at 7 and the codes 301 and 308 it
        // becomes /start7, /hop7-0, /hop7-1, where code i leads from path i to path i + 1.
        QStringList hops{QStringLiteral("/start%1").arg(_round)};
        for (int i = 0; i < codes.size(); ++i) {
            hops.append(QStringLiteral("/hop%1-%2").arg(_round).arg(i));
        }
        for (int i = 0; i < codes.size(); ++i) {
            _server->addFault(Fault::on("GET", hops.at(i)).redirected(hops.at(i + 1), codes.at(i)));
        }
        // The chain ends in a plain answer with no further redirect.
        _server->addFault(Fault::on("GET", hops.last()).withStatus(200, "ok", "text/plain"));
        // In place before the wizard starts, so that the failure dialog finds its answer. The
        // handler returns false for a dialog without the back button, which leaves that one to the
        // next handler.
        Fixtures::WindowAnswerer answerer({[](QDialog *dialog) {
            auto *back = dialog->findChild<QAbstractButton *>(QStringLiteral("btnBack"));
            if (!back) {
                return false;
            }
            back->click();
            return true;
        },
            // The wizard stays open for the test to read.
            Fixtures::WindowAnswerer::leaveOpen()});

        QUrl typed = _url;
        typed.setPath(hops.first());
        FernholdWizard *wizard = startAt(typed);
        QVERIFY(wizard);
        QWizardPage *page = wizard->page(FernholdWizard::PageServerSetup);
        QTRY_VERIFY_WITH_TIMEOUT(visibleError(page).startsWith(QLatin1String("Failed to connect to")), 30000);
        QUrl expected = _url;
        // For 302 then 301 the index is 0, so the typed address has to stay; for 301 then 308 it
        // is 2, the last path.
        expected.setPath(hops.at(adopted));
        QCOMPARE(wizard->account()->url(), expected);
    }

    void probeTimeOutsFollowTheScheme_data()
    {
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<int>("statusTimeout");

        QTest::newRow("https waits 30 s") << QStringLiteral("https") << 30000;
        QTest::newRow("http waits 10 s") << QStringLiteral("http") << 10000;
    }

    void probeTimeOutsFollowTheScheme()
    {
        QFETCH(QString, scheme);
        QFETCH(int, statusTimeout);

        // A server that never answers: the probe's own timer decides, and
        // the test moves it instead of waiting.
        ServerEmulator *server = scheme == QLatin1String("https") ? _server : _httpServer;
        // Ten minutes, far beyond both expected time-outs and the waits here, so the server's
        // answer cannot come first.
        server->addFault(Fault::on("GET", QStringLiteral("*/status.php")).withDelay(600000));
        FernholdWizard *wizard = startAt(scheme == QLatin1String("https") ? _url : _httpUrl);
        QVERIFY(wizard);
        CheckServerJob *probe = nullptr;
        QVERIFY(QTest::qWaitFor([&] { return (probe = _owner.findChild<CheckServerJob *>()) != nullptr; }, 30000));
        // The cast is there because QCOMPARE wants the same type on both sides.
        QCOMPARE(probe->timeoutMsec(), qint64(statusTimeout));
        // An https failure first asks how to go on; a time-out offers no
        // plain http. The answer has to be ready before the timer fires.
        bool httpOffered = false;
        Fixtures::WindowAnswerer answerer({[&httpOffered](QDialog *dialog) {
            if (!dialog->findChild<QAbstractButton *>(QStringLiteral("btnBack"))) {
                return false;
            }
            httpOffered = dialog->findChild<QAbstractButton *>(QStringLiteral("btnNoTLS"))->isEnabled();
            dialog->findChild<QAbstractButton *>(QStringLiteral("btnBack"))->click();
            return true;
        },
            // The wizard stays open for the test to read.
            Fixtures::WindowAnswerer::leaveOpen()});
        QVERIFY(QMetaObject::invokeMethod(probe, "slotTimeout"));
        QWizardPage *page = wizard->page(FernholdWizard::PageServerSetup);
        QTRY_VERIFY_WITH_TIMEOUT(visibleError(page).startsWith(QLatin1String("Timeout while trying to connect to")), 30000);
        // Only https asks how to go on. Over http the error goes straight to the page, with no
        // dialog to answer.
        QCOMPARE(answerer.answered(), scheme == QLatin1String("https") ? 1 : 0);
        QVERIFY(!httpOffered);
    }

    void httpIsOfferedAfterAnHttpsFailureOnlyWithoutHsts_data()
    {
        QTest::addColumn<bool>("hsts");
        QTest::newRow("without HSTS the retry over http is offered") << false;
        QTest::newRow("with HSTS it is not") << true;
    }

    void httpIsOfferedAfterAnHttpsFailureOnlyWithoutHsts()
    {
        QFETCH(bool, hsts);
        // Matches every GET, so whatever the wizard asks for while probing fails in the same way.
        Fault fault = Fault::on("GET", QStringLiteral("*")).withStatus(500, "broken", "text/plain");
        if (hsts) {
            fault.withHeader("Strict-Transport-Security", "max-age=31536000");
        }
        _server->addFault(fault);
        bool offered = !hsts;
        Fixtures::WindowAnswerer answerer({[&offered](QDialog *dialog) {
            if (!dialog->findChild<QAbstractButton *>(QStringLiteral("btnBack"))) {
                return false;
            }
            offered = dialog->findChild<QAbstractButton *>(QStringLiteral("btnNoTLS"))->isEnabled();
            dialog->findChild<QAbstractButton *>(QStringLiteral("btnBack"))->click();
            return true;
        },
            // The wizard stays open for the test to read.
            Fixtures::WindowAnswerer::leaveOpen()});
        FernholdWizard *wizard = startAt(_url);
        QVERIFY(wizard);
        QWizardPage *page = wizard->page(FernholdWizard::PageServerSetup);
        QTRY_VERIFY_WITH_TIMEOUT(visibleError(page).startsWith(QLatin1String("Failed to connect to")), 30000);
        // The flag starts out at the value expected below, so this count is what proves that a
        // dialog came and that the flag was read from its button.
        QCOMPARE(answerer.answered(), 1);
        QCOMPARE(offered, !hsts);
    }

    // The proxy given by hand in the wizard's dialog carries the probe of a
    // server elsewhere (one only the proxy could reach, whose name it cannot
    // resolve here); a server on this machine is probed directly, as the
    // dialog's note says.
    void theProxyChosenInTheDialogCarriesTheProbe_data()
    {
        QTest::addColumn<bool>("serverHere");
        QTest::newRow("a server elsewhere is probed through the proxy") << false;
        QTest::newRow("a server on this machine is probed directly") << true;
    }

    void theProxyChosenInTheDialogCarriesTheProbe()
    {
        QFETCH(bool, serverHere);
        Fixtures::AuthProxy proxy;
        const QString started = proxy.start(QStringLiteral("proxyuser"), QStringLiteral("proxypass"));
        // A non-empty string says why the proxy could not start; the test is then skipped, not
        // failed.
        if (!started.isEmpty()) {
            QSKIP(qPrintable(started));
        }
        FernholdSetupWizard::startWizard(this, [this](int result) { wizardDone(result); });
        FernholdWizard *wizard = openWizard();
        QVERIFY(wizard);
        WizardProxySettingsDialog::WizardProxySettings settings;
        settings.proxyType = QNetworkProxy::HttpProxy;
        settings.host = QStringLiteral("127.0.0.1");
        settings.port = proxy.port();
        settings.authRequirement = 0;
        settings.user = QStringLiteral("proxyuser");
        settings.password = QStringLiteral("proxypass");
        QUrl server = _httpUrl;
        if (!serverHere) {
            // Only the host changes. The .invalid domain is reserved and never resolves, so a
            // probe that bypassed the proxy would get nowhere.
            server.setHost(QStringLiteral("tessarine.invalid"));
        }
        // Earlier tests have used this emulator too, so only a rise in the count shows that a new
        // probe arrived.
        const qsizetype probesBefore = AccountFixture::requestsTo(*_httpServer, QStringLiteral("/status.php")).size();
        // Emitting the wizard's own signal hands over address and proxy settings together, without
        // filling in the server page or the proxy dialog.
        Q_EMIT wizard->determineAuthType(server, settings);
        if (serverHere) {
            QTRY_VERIFY_WITH_TIMEOUT(AccountFixture::requestsTo(*_httpServer, QStringLiteral("/status.php")).size() > probesBefore, 30000);
            // The probe has reached the server by now, so any trace of it in the proxy's log would
            // mean that it took the detour.
            QVERIFY2(!proxy.log().contains(QStringLiteral("status.php")), qPrintable(proxy.log()));
        } else {
            // It is enough that the proxy was asked for this name; whether it could reach the
            // server does not matter.
            QTRY_VERIFY_WITH_TIMEOUT(proxy.log().contains(QStringLiteral("tessarine.invalid")), 30000);
        }
    }
};

QTEST_MAIN(TestSetupWizard)
#include "tst_setupwizard.moc"
