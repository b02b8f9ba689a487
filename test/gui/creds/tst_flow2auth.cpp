// The browser login (login flow v2) against the server emulator over loopback
// HTTPS: the engine, its widget and the browser helper. The test plays the
// user's browser through the desktop's link handlers.

#include "creds/flow2auth.h"
#include "creds/webflowcredentials.h"
#include "widgets/browserlauncher.h"
#include "widgets/guiutility.h"
#include "widgets/qprogressindicator.h"
#include "wizard/flow2authwidget.h"

#include "account/account.h"
#include "account/cookiejar.h"
#include "common/utility.h"
#include "config/configfile.h"
#include "account/simplenetworkjob.h"
#include "loginflowhandler.h"

#include "accountfixture.h"
#include "playedbrowser.h"

#include <QtCore/QScopeGuard>
#include <QtCore/QTemporaryDir>
#include <QtGui/QClipboard>
#include <QtGui/QDesktopServices>
#include <QtNetwork/QNetworkCookie>
#include <QtNetwork/QNetworkReply>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>

using namespace FHX;

// Lets value<>() take these enums out of the variants a signal spy records. The macro has to stand
// outside any namespace and before its first use.
Q_DECLARE_METATYPE(FHX::Flow2Auth::Result)
Q_DECLARE_METATYPE(FHX::Flow2Auth::PollStatus)

namespace {

// The texts in this block are compared word for word with the second argument of the result
// signal, so a change of wording in the program has to be repeated here.
const QString unexpectedErrorText = QStringLiteral(
    "An unexpected error occurred when trying to access the server. Please try to access it again later or contact your server administrator if the issue continues.");
const QString maintenanceText = QStringLiteral(
    "The server is temporarily unavailable because it is in maintenance mode. Please try again once maintenance has finished.");
const QString unparsableText = QStringLiteral(
    "We couldn't parse the server response. Please try connecting again later or contact your server administrator if the issue continues.");
const QString httpsText = QStringLiteral(
    "The returned server URL does not start with HTTPS despite the login URL started with HTTPS. Login will not be possible because this might be a security issue. Please contact your administrator.");

} // namespace

// One emulator and one configuration directory serve all the tests, while accounts, flows and
// browsers are made anew in each. A flow asks the server for a login link, hands it to the
// browser, counts down to the next poll and ends with one result signal. That signal carries the
// result, an error text, the user and the app password, in this order.
class TestFlow2Auth : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir _confDir;
    Emulator::ServerEmulator *_server = nullptr;
    QUrl _url;

    // Looks the handler up by its type at each call. It needs a running server, so it may be used
    // only after initTestCase() has started one.
    Emulator::LoginFlowHandler *flows() const { return _server->dispatcher().handler<Emulator::LoginFlowHandler>(); }

    // An account of alice at the emulator whose stored app password the
    // server no longer knows, with a session cookie: what a re-login starts
    // from.
    AccountPtr makeAccount()
    {
        auto account = Account::create();
        account->setUrl(_url);
        // The emulator shows a certificate of its own, so the account is told to trust it; the
        // HTTPS requests of the tests depend on this.
        account->setSslConfiguration(AccountFixture::trusting(_server->certificate()));
        // The credentials are set before the cookie jar is fetched, so the cookie goes into the
        // jar of the network manager the account has from then on.
        account->setCredentials(new WebFlowCredentials(QStringLiteral("alice"), QStringLiteral("revoked-app-password")));
        auto *jar = qobject_cast<CookieJar *>(account->networkAccessManager()->cookieJar());
        // No response is behind this cookie that could supply defaults, so domain and path are set
        // by hand to match the emulator. Without a cookie that would normally be sent, the later
        // check that polls carry none would prove nothing.
        QNetworkCookie cookie("session", "alice-session");
        cookie.setDomain(_url.host());
        cookie.setPath(QStringLiteral("/"));
        cookie.setExpirationDate(QDateTime::currentDateTimeUtc().addDays(1));
        jar->insertCookie(cookie);
        return account;
    }

    // The status the server answered one request of the account with.
    int requestStatus(const AccountPtr &account, const QString &path)
    {
        // Counting first tells a new request from older ones to the same path. If two were logged
        // before and still only two afterwards, the answer is -1 and not the status of the second.
        const auto before = AccountFixture::requestsTo(*_server, path).size();
        auto *job = account->sendRequest("GET", Utility::concatUrlPath(account->url(), path));
        QSignalSpy finished(job, &SimpleNetworkJob::finishedSignal);
        // Network answers arrive through the event loop, which runs inside wait(). A timeout gives
        // -1, a value no HTTP status can have, so the caller's comparison fails visibly.
        if (!finished.wait(30000)) {
            return -1;
        }
        const auto seen = AccountFixture::requestsTo(*_server, path);
        return seen.size() > before ? seen.last().status : -1;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Registers the enums at run time as well, so that the spies can record signal arguments
        // of these types.
        qRegisterMetaType<Flow2Auth::Result>();
        qRegisterMetaType<Flow2Auth::PollStatus>();
        QVERIFY(_confDir.isValid());
        AccountFixture::prepareNetworkTest();
        // Set before the server and any account exist, so that settings written by the tests land
        // in the temporary directory and not in the user's own configuration.
        QVERIFY(ConfigFile::setConfDir(_confDir.path()));
        _server = AccountFixture::startAliceServer(this, &_url);
        QVERIFY(_server);
        QVERIFY(flows());
    }

    // Runs after each test and each data row, also after one that failed half way. Faults and
    // overrides live in the shared server and would otherwise reach the next test.
    void cleanup()
    {
        _server->state().faults().clear();
        flows()->setPollEndpoint(QString());
        flows()->setServerUrl(QString());
    }

    void theBrowserLoginBringsAnAppPasswordAndTheAccountConnects()
    {
        Fixtures::PlayedBrowser browser;
        // The browser is prepared before the flow starts, since its link handler must be in place
        // when the link is handed over.
        browser.logInAs(QStringLiteral("alice"), "secret", _server->certificate());
        auto account = makeAccount();
        // Shows that the stored password is really refused. Only then does the 200 at the end of
        // the test prove that the new app password made the difference.
        QCOMPARE(requestStatus(account, QStringLiteral("ocs/v1.php/cloud/user")), 401);
        _server->state().clearRequests();

        Flow2Auth flow(account.data());
        // Both spies are connected before start(), so that the first status is recorded too.
        QSignalSpy result(&flow, &Flow2Auth::result);
        QSignalSpy status(&flow, &Flow2Auth::statusChanged);
        flow.start();

        // The browser got the login link and the user granted access there.
        QTRY_COMPARE_WITH_TIMEOUT(browser.loadedStatuses(), QList<int>{200}, 30000);
        QCOMPARE(browser.opened().size(), 1);
        QCOMPARE(browser.opened().first(), flow.loginLink());
        QVERIFY(browser.opened().first().path().startsWith(QStringLiteral("/index.php/login/v2/flow/")));
        QCOMPARE(status.first().first().value<Flow2Auth::PollStatus>(), Flow2Auth::FetchingToken);
        QCOMPARE(status.at(1).first().value<Flow2Auth::PollStatus>(), Flow2Auth::Countdown);
        // The second argument of a Countdown status is the number of seconds left, which starts at
        // the default interval of 30.
        QCOMPARE(status.at(1).at(1).toInt(), 30);

        // Saves the wait for the countdown. It has to follow the loaded page: a poll before the
        // user grants access gets a 404 and merely starts the next round.
        flow.slotPollNow();
        QTRY_COMPARE_WITH_TIMEOUT(result.size(), 1, 30000);
        QCOMPARE(result.first().at(0).value<Flow2Auth::Result>(), Flow2Auth::LoggedIn);
        QCOMPARE(result.first().at(2).toString(), QStringLiteral("alice"));
        const QString appPassword = result.first().at(3).toString();
        // The password handed to the client must be one the server has listed for alice, so a
        // made-up or garbled value fails here.
        QVERIFY(_server->user(QStringLiteral("alice"))->appPasswords.contains(appPassword.toUtf8()));
        QCOMPARE(account->url(), _url);
        // The link is spent after the login, and the flow must not offer it again.
        QVERIFY(flow.loginLink().isEmpty());

        // Polls went out as a stranger's: no password, no session.
        const auto polls = AccountFixture::requestsTo(*_server, QStringLiteral("/index.php/login/v2/poll"));
        // A single poll also shows that the countdown sent none of its own beside the requested
        // one.
        QCOMPARE(polls.size(), 1);
        QVERIFY(!polls.first().header("Authorization").size());
        QVERIFY(!polls.first().header("Cookie").size());
        QCOMPARE(polls.first().header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));

        // Puts the new password in place of the revoked one and repeats the request that was
        // refused at the start.
        account->setCredentials(new WebFlowCredentials(result.first().at(2).toString(), appPassword));
        QCOMPARE(requestStatus(account, QStringLiteral("ocs/v1.php/cloud/user")), 200);
    }

    // This browser was given no login, so the link is opened but nobody grants access, and the
    // poll has to come back empty.
    void pollsBeforeTheLoginFindNothing()
    {
        Fixtures::PlayedBrowser browser;
        auto account = makeAccount();
        Flow2Auth flow(account.data());
        QSignalSpy result(&flow, &Flow2Auth::result);
        QSignalSpy status(&flow, &Flow2Auth::statusChanged);
        flow.start();
        QTRY_COMPARE_WITH_TIMEOUT(browser.opened().size(), 1, 30000);
        // Drops the request that fetched the link, so the wait below sees only what the poll
        // sends.
        _server->state().clearRequests();

        flow.slotPollNow();
        QTRY_COMPARE_WITH_TIMEOUT(AccountFixture::requestsTo(*_server, QStringLiteral("/login/v2/poll")).size(), 1, 30000);
        // The 404 restarts the countdown quietly; polling goes on.
        status.clear();
        QTRY_VERIFY_WITH_TIMEOUT(!status.isEmpty(), 30000);
        QCOMPARE(status.first().first().value<Flow2Auth::PollStatus>(), Flow2Auth::Countdown);
        // A full countdown is 30, and the first update reports it after one second has passed: 30
        // - 1 = 29.
        QCOMPARE(status.first().at(1).toInt(), 29);
        QCOMPARE(AccountFixture::requestsTo(*_server, QStringLiteral("/login/v2/poll")).first().status, 404);
        // A 404 means not granted yet. It must not end the flow, so no result may have been sent.
        QVERIFY(result.isEmpty());
    }

    // A status of 0 stands for no injected fault; in that row the server answers normally and the
    // failure comes from the poll endpoint alone. The other rows replace the answer to the very
    // first request.
    void startFailuresAreReported_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("pollEndpoint");
        QTest::addColumn<QString>("expected");
        QTest::newRow("a server without login flow says so instead of fetching forever")
            << 404 << QByteArray() << QString() << unexpectedErrorText;
        QTest::newRow("maintenance has its own text") << 503 << QByteArray() << QString() << maintenanceText;
        QTest::newRow("a server error is unexpected") << 500 << QByteArray("{\"error\":\"boom\"}") << QString() << unexpectedErrorText;
        // The status is a success here, so only reading the body can reveal the failure.
        QTest::newRow("a page that is no JSON cannot be parsed") << 200 << QByteArray("<html></html>") << QString() << unparsableText;
        QTest::newRow("an https flow refuses a plain http poll endpoint")
            << 0 << QByteArray() << QStringLiteral("http://127.0.0.1:9/index.php/login/v2/poll") << httpsText;
    }

    void startFailuresAreReported()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, pollEndpoint);
        QFETCH(QString, expected);

        if (status) {
            // The fault catches the POST that starts the flow, so the client sees the chosen
            // status and body in place of a login link.
            _server->addFault(Emulator::Fault::on("POST", QStringLiteral("*/index.php/login/v2")).withStatus(status, body, "text/plain"));
        }
        // Set in every row, which keeps the emulator's own endpoint wherever the column is empty.
        flows()->setPollEndpoint(pollEndpoint);
        Fixtures::PlayedBrowser browser;
        auto account = makeAccount();
        Flow2Auth flow(account.data());
        QSignalSpy result(&flow, &Flow2Auth::result);
        QSignalSpy statuses(&flow, &Flow2Auth::statusChanged);
        flow.start();

        QTRY_COMPARE_WITH_TIMEOUT(result.size(), 1, 30000);
        QCOMPARE(result.first().at(0).value<Flow2Auth::Result>(), Flow2Auth::Error);
        QCOMPARE(result.first().at(1).toString(), expected);
        // Only the status of fetching was reported. A flow that went on to its countdown would
        // have sent a second one.
        QCOMPARE(statuses.size(), 1);
        // The refusal comes before the link is handed over, so the user is not sent to a login
        // that cannot finish.
        QVERIFY(browser.opened().isEmpty());
        QVERIFY(flow.loginLink().isEmpty());
    }

    // The start of this flow is in order and the user logs in. Only the answer to the poll names a
    // server URL with plain http, so the check has to happen at the very end of the login.
    void anHttpsAccountNeverMovesToHttp()
    {
        Fixtures::PlayedBrowser browser;
        browser.logInAs(QStringLiteral("alice"), "secret", _server->certificate());
        QUrl plain = _url;
        plain.setScheme(QStringLiteral("http"));
        // The address differs from the real one in its scheme alone, so nothing but the lost HTTPS
        // can cause the error.
        flows()->setServerUrl(plain.toString());
        auto account = makeAccount();
        Flow2Auth flow(account.data());
        QSignalSpy result(&flow, &Flow2Auth::result);
        flow.start();
        QTRY_COMPARE_WITH_TIMEOUT(browser.loadedStatuses(), QList<int>{200}, 30000);

        flow.slotPollNow();
        QTRY_COMPARE_WITH_TIMEOUT(result.size(), 1, 30000);
        QCOMPARE(result.first().at(0).value<Flow2Auth::Result>(), Flow2Auth::Error);
        QCOMPARE(result.first().at(1).toString(), httpsText);
        // The URL from the answer must not have been stored before it was checked.
        QCOMPARE(account->url(), _url);
    }

    void copyLinkFillsTheClipboard()
    {
        Fixtures::PlayedBrowser browser;
        auto account = makeAccount();
        // Removes text left by an earlier test, which could look like a valid login link.
        QGuiApplication::clipboard()->clear();
        Flow2Auth flow(account.data());
        QSignalSpy statuses(&flow, &Flow2Auth::statusChanged);
        // There is no call of start(): copying fetches a link by itself and then waits for the
        // login like the other way does.
        flow.copyLinkToClipboard();

        QTRY_COMPARE_WITH_TIMEOUT(statuses.size(), 3, 30000);
        QCOMPARE(statuses.at(0).first().value<Flow2Auth::PollStatus>(), Flow2Auth::FetchingToken);
        QCOMPARE(statuses.at(1).first().value<Flow2Auth::PollStatus>(), Flow2Auth::Countdown);
        QCOMPARE(statuses.at(2).first().value<Flow2Auth::PollStatus>(), Flow2Auth::LinkCopied);
        // The fully encoded form is the one that can be pasted into a browser unchanged, whatever
        // characters the link holds.
        QCOMPARE(QGuiApplication::clipboard()->text(), flow.loginLink().toString(QUrl::FullyEncoded));
        const QUrl copied(QGuiApplication::clipboard()->text());
        QCOMPARE(copied.scheme(), QStringLiteral("https"));
        QCOMPARE(copied.port(), _url.port());
        QVERIFY(copied.path().startsWith(QStringLiteral("/index.php/login/v2/flow/")));
        // Copying is meant for users who choose their browser themselves, so none may be opened
        // for them.
        QVERIFY(browser.opened().isEmpty());
    }

    void theCountdownFollowsThePollInterval_data()
    {
        QTest::addColumn<qint64>("intervalMs");
        QTest::addColumn<int>("seconds");
        QTest::newRow("the default interval counts 30 seconds") << qint64(0) << 30;
        // The milliseconds are divided and the rest dropped: 7500 / 1000 gives 7, not 8.
        QTest::newRow("7500 ms count whole seconds") << qint64(7500) << 7;
    }

    void theCountdownFollowsThePollInterval()
    {
        QFETCH(qint64, intervalMs);
        QFETCH(int, seconds);
        // A 0 leaves the configuration untouched, so that row tests the built-in default.
        if (intervalMs) {
            ConfigFile().setRemotePollInterval(std::chrono::milliseconds(intervalMs));
        }
        Fixtures::PlayedBrowser browser;
        auto account = makeAccount();
        Flow2Auth flow(account.data());
        QSignalSpy statuses(&flow, &Flow2Auth::statusChanged);
        flow.start();
        QTRY_COMPARE_WITH_TIMEOUT(statuses.size(), 2, 30000);
        // The status at index 0 is the fetching one. Index 1 is the first countdown and carries
        // the full number of seconds.
        QCOMPARE(statuses.at(1).at(1).toInt(), seconds);
        // The interval was written to the configuration file all tests share. Removing the file
        // brings the default back for the following rows and tests.
        QFile::remove(ConfigFile().configFile());
    }

    void theUserIsPrefilledOnNewerServers_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("user");
        QTest::newRow("a server of version 24 gets the user") << QStringLiteral("24.0.0") << QStringLiteral("alice");
        QTest::newRow("a server of version 23 does not") << QStringLiteral("23.0.4") << QString();
    }

    // The version is set before start(), because it decides how the link for the browser is built.
    // A missing query item reads as an empty string, which is what the row for version 23 expects.
    void theUserIsPrefilledOnNewerServers()
    {
        QFETCH(QString, version);
        QFETCH(QString, user);
        Fixtures::PlayedBrowser browser;
        auto account = makeAccount();
        account->setServerVersion(version);
        Flow2Auth flow(account.data());
        flow.start();
        QTRY_COMPARE_WITH_TIMEOUT(browser.opened().size(), 1, 30000);
        QCOMPARE(QUrlQuery(browser.opened().first()).queryItemValue(QStringLiteral("user")), user);
    }

    void openBrowserOnlyHandsOverWebLinks_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<bool>("opened");
        QTest::newRow("an https link opens") << QUrl(QStringLiteral("https://cloud.example/index.php")) << true;
        // QUrl turns the scheme into lower case while parsing, so HTTP and http are the same to
        // the code that checks it.
        QTest::newRow("a scheme in capitals is still http") << QUrl(QStringLiteral("HTTP://cloud.example/")) << true;
        QTest::newRow("a local file is refused") << QUrl(QStringLiteral("file:///etc/passwd")) << false;
        QTest::newRow("a mail link is refused") << QUrl(QStringLiteral("mailto:alice@cloud.example")) << false;
        // Without a scheme, QUrl takes the whole text for a relative path, even though it looks
        // like a host name.
        QTest::newRow("a link without scheme is refused") << QUrl(QStringLiteral("cloud.example/index.php")) << false;
        // The bracket of the IPv6 address is never closed, so QUrl yields an invalid URL.
        QTest::newRow("an invalid link is refused") << QUrl(QStringLiteral("http://[::1")) << false;
    }

    void openBrowserOnlyHandsOverWebLinks()
    {
        QFETCH(QUrl, url);
        QFETCH(bool, opened);
        Fixtures::PlayedBrowser browser;
        QCOMPARE(Utility::openBrowser(url), opened);
        // The return value alone is not enough: a refused link must not have reached the desktop's
        // handlers either.
        QCOMPARE(browser.opened().size(), opened ? 1 : 0);
    }

    void theWidgetShowsTheCountdownAndCopiesTheLink()
    {
        Fixtures::PlayedBrowser browser;
        auto account = makeAccount();
        Flow2AuthWidget widget;
        widget.show();
        // The children are found by their object names, so renaming them in the widget breaks
        // these tests.
        auto *status = widget.findChild<QLabel *>(QStringLiteral("statusLabel"));
        auto *copyButton = widget.findChild<QPushButton *>(QStringLiteral("copyLinkButton"));
        auto *openButton = widget.findChild<QPushButton *>(QStringLiteral("openLinkButton"));
        QVERIFY(status && copyButton && openButton);
        QCOMPARE(copyButton->text(), QStringLiteral("Copy Link"));
        QCOMPARE(openButton->text(), QStringLiteral("Open Browser"));
        QVERIFY(!widget.findChild<QLabel *>(QStringLiteral("logoLabel"))->pixmap().isNull());

        widget.startAuth(account.data());
        QTRY_COMPARE_WITH_TIMEOUT(browser.opened().size(), 1, 30000);
        // Only the beginning is compared, since the number behind it changes every second.
        QTRY_VERIFY_WITH_TIMEOUT(status->text().startsWith(QStringLiteral("Waiting for authorization… (")), 30000);
        QVERIFY(copyButton->isEnabled());

        QGuiApplication::clipboard()->clear();
        QTest::mouseClick(copyButton, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(status->text(), QStringLiteral("Link copied to clipboard."), 30000);
        QVERIFY(QGuiApplication::clipboard()->text().contains(QStringLiteral("/index.php/login/v2/flow/")));
        // The button is disabled while the message shows, and it comes back together with the
        // countdown text.
        QVERIFY(!copyButton->isEnabled());

        // The message stays for three countdown updates, the fourth replaces it.
        for (int tick = 0; tick < 3; ++tick) {
            // The slot is called directly, and no event loop runs between the calls. Real
            // countdown updates therefore cannot slip in and upset the counting.
            widget.slotStatusChanged(Flow2Auth::Countdown, 5);
            QCOMPARE(status->text(), QStringLiteral("Link copied to clipboard."));
            QVERIFY(!openButton->isEnabled());
        }
        widget.slotStatusChanged(Flow2Auth::Countdown, 5);
        QCOMPARE(status->text(), QStringLiteral("Waiting for authorization… (5)"));
        QVERIFY(openButton->isEnabled());
    }

    // Back from the browser, the user need not wait for the countdown: a
    // button asks at once. The countdown says its number counts seconds.
    void checkNowAsksTheServerAtOnce()
    {
        Fixtures::PlayedBrowser browser;
        browser.logInAs(QStringLiteral("alice"), "secret", _server->certificate());
        auto account = makeAccount();
        Flow2AuthWidget widget;
        widget.show();
        QSignalSpy result(&widget, &Flow2AuthWidget::authResult);
        widget.startAuth(account.data());
        auto *status = widget.findChild<QLabel *>(QStringLiteral("statusLabel"));
        auto *checkNow = widget.findChild<QPushButton *>(QStringLiteral("pollNowButton"));
        QVERIFY(status && checkNow);
        QTRY_VERIFY_WITH_TIMEOUT(status->text().startsWith(QStringLiteral("Waiting for authorization… (")), 30000);
        // The user must have granted access before the button is clicked, or the poll would find
        // nothing and the countdown would begin anew.
        QTRY_COMPARE_WITH_TIMEOUT(browser.loadedStatuses().size(), 1, 30000);
        QCOMPARE(status->toolTip(), QStringLiteral("Seconds until the next check whether you have logged in"));
        QVERIFY(checkNow->isVisible() && checkNow->isEnabled());
        QCOMPARE(checkNow->text(), QStringLiteral("Check now"));
        // Long before the countdown (30 seconds) ends.
        QTest::mouseClick(checkNow, Qt::LeftButton);
        // The limit of 10 seconds is shorter than the countdown of 30, so a result in time can
        // only come from the click.
        QTRY_COMPARE_WITH_TIMEOUT(result.size(), 1, 10000);
        QCOMPARE(result.first().first().value<Flow2Auth::Result>(), Flow2Auth::LoggedIn);
    }

    // Handed to the desktop, the link goes to xdg-open; one that ends with
    // an error (no browser to start) is told as a browser that cannot open.
    void aDesktopWithoutABrowserIsTold()
    {
        QTemporaryDir bin;
        QVERIFY(bin.isValid());
        QFile xdgOpen(bin.filePath(QStringLiteral("xdg-open")));
        QVERIFY(xdgOpen.open(QIODevice::WriteOnly));
        // As xdg-open ends when it finds no way to open a link.
        xdgOpen.write("#!/bin/sh\nexit 3\n");
        // Closed before use, because Linux refuses to run a file that is still open for writing.
        xdgOpen.close();
        QVERIFY(xdgOpen.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        const QByteArray path = qgetenv("PATH");
        // The directory goes in front of the old value, so the script is found before an installed
        // xdg-open. The rest of the path stays usable.
        qputenv("PATH", QFile::encodeName(bin.path()) + ':' + path);
        BrowserLauncher::instance()->install();
        // The environment and the URL handlers belong to the whole process. The guard puts them
        // back on every way out, also when a check below returns early.
        auto restore = qScopeGuard([&path] {
            qputenv("PATH", path);
            QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
            QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        });

        auto account = makeAccount();
        Flow2AuthWidget widget;
        QSignalSpy result(&widget, &Flow2AuthWidget::authResult);
        widget.startAuth(account.data());
        QTRY_COMPARE_WITH_TIMEOUT(result.size(), 1, 30000);
        QCOMPARE(result.first().first().value<Flow2Auth::Result>(), Flow2Auth::NotSupported);
        auto *error = widget.findChild<QLabel *>(QStringLiteral("errorLabel"));
        QCOMPARE(error->text(), QStringLiteral("Unable to open the Browser, please copy the link to your Browser."));
        // The widget was never shown, so isVisible() would be false for each child. isHidden()
        // tells whether the label itself was hidden.
        QVERIFY(!error->isHidden());
    }

    void aBrowserThatCannotOpenLeavesTheCopyHint()
    {
        // A handler without the slot: the desktop cannot open the link.
        QObject noBrowser;
        // QDesktopServices calls the handler's slot by name. As the object has none of that name,
        // the call fails and openUrl() returns false, without any process being started.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &noBrowser, "noSuchSlot");
        auto account = makeAccount();
        Flow2AuthWidget widget;
        QSignalSpy result(&widget, &Flow2AuthWidget::authResult);
        widget.startAuth(account.data());
        QTRY_COMPARE_WITH_TIMEOUT(result.size(), 1, 30000);
        // Taken out as soon as the result is there, since the handler points to a local object
        // that goes with this test.
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QCOMPARE(result.first().first().value<Flow2Auth::Result>(), Flow2Auth::NotSupported);
        auto *error = widget.findChild<QLabel *>(QStringLiteral("errorLabel"));
        QCOMPARE(error->text(), QStringLiteral("Unable to open the Browser, please copy the link to your Browser."));
        QVERIFY(!error->isHidden());
        // The error text tells the user to copy the link, so the button for it must be usable.
        QVERIFY(widget.findChild<QPushButton *>(QStringLiteral("copyLinkButton"))->isEnabled());
    }

    void theSpinnerTurnsOneSpokePerTick()
    {
        QProgressIndicator indicator;
        QCOMPARE(indicator.sizeHint(), QSize(20, 20));
        QCOMPARE(indicator.animationDelay(), 40);
        QVERIFY(!indicator.isAnimated());

        // Changing the delay of a spinner at rest must not set it going. The short delay also
        // keeps the wait for the first turn brief.
        indicator.setAnimationDelay(5);
        QVERIFY(!indicator.isAnimated());
        indicator.startAnimation();
        QVERIFY(indicator.isAnimated());
        // The waiting macro runs the event loop, which the timer behind the animation needs in
        // order to tick.
        QTRY_VERIFY_WITH_TIMEOUT(indicator.angle() != 0, 30000);
        // Each tick turns by 30 degrees, so whatever number of ticks has passed, the angle is a
        // multiple such as 30, 60 or 90.
        QCOMPARE(indicator.angle() % 30, 0);
        indicator.stopAnimation();
        const int stoppedAt = indicator.angle();
        QVERIFY(!indicator.isAnimated());
        QCOMPARE(indicator.angle(), stoppedAt);

        // Painted only while running or when asked to show when stopped.
        indicator.resize(32, 32);
        indicator.setColor(Qt::black);
        // The spinner is stopped here and not asked to stay on display, so the image should hold
        // nothing but background.
        const QImage hidden = indicator.grab().toImage();
        indicator.setDisplayedWhenStopped(true);
        const QImage shown = indicator.grab().toImage();
        // A spoke always points to twelve o'clock, whatever the angle.
        QCOMPARE(hidden.pixelColor(16, 3), hidden.pixelColor(1, 1));
        // In the 32 by 32 image, the point (16, 3) lies on the middle column near the top, where a
        // spoke is drawn, and (1, 1) in a corner that no spoke reaches. A difference between them
        // means that something was painted.
        QVERIFY(shown.pixelColor(16, 3) != shown.pixelColor(1, 1));
    }
};

// The macro supplies the application object that widgets and the clipboard need. The moc file
// follows because a class with Q_OBJECT in a source file needs its generated code included there.
QTEST_MAIN(TestFlow2Auth)
#include "tst_flow2auth.moc"
