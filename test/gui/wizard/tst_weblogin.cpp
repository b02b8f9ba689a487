// The embedded web login: the server's login page in the program's own web
// view, against the server emulator over loopback HTTP and HTTPS, and the
// re-login dialog that hosts the same view. Every test that needs the web
// engine lives in this one program: the engine, its scheme registry and its
// default profile exist once per process.

#include "creds/webflowcredentials.h"
#include "creds/webflowcredentialsdialog.h"
#include "wizard/flow2authwidget.h"
#include "wizard/webview.h"
#include "webview/webviewpageurlschemehandler.h"

#include "account/account.h"
#include "common/utility.h"
#include "config/configfile.h"

#include "accountfixture.h"
#include "keychainfixture.h"
#include "logcapture.h"
#include "playedbrowser.h"
#include "windowanswerer.h"

#include <QtCore/QPointer>
#include <QtCore/QTemporaryDir>
#include <QtWebEngineCore/QWebEnginePage>
#include <QtWebEngineWidgets/QWebEngineView>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>

#include <memory>

using namespace FHX;
using Fixtures::WindowAnswerer;

namespace {

// Starts with a slash because it is appended as text to a server's base address. The same value
// later picks the matching requests out of the emulator's record.
const QString loginPath = QStringLiteral("/index.php/login/flow");

// Gives null when the view holds no engine view. The script helpers below use the result
// unchecked, so call them only on a view whose engine view exists.
QWebEnginePage *pageOf(QWidget *view)
{
    auto *engineView = view->findChild<QWebEngineView *>();
    return engineView ? engineView->page() : nullptr;
}

// Runs a script in the page, as a user's click or typing would act.
void runScript(QWidget *view, const QString &script)
{
    pageOf(view)->runJavaScript(script);
}

// Asks the page whether it shows the login form; the answer arrives later
// and sets `shown` when it does.
void askForLoginForm(QWidget *view, const std::shared_ptr<bool> &shown)
{
    // The answer comes through the event loop, possibly after the asking test has returned. The
    // lambda therefore shares ownership of the flag instead of pointing at a local. It never sets
    // the flag back to false, so one positive answer is enough however many questions are under
    // way.
    pageOf(view)->runJavaScript(QStringLiteral("document.getElementById('login') !== null"), [shown](const QVariant &result) {
        if (result.toBool()) {
            *shown = true;
        }
    });
}

// The user fills in the form and submits it.
QString logInScript(const QString &user, const QString &password)
{
    // Both values land unescaped inside single-quoted script strings, so they must hold no quote
    // or backslash. The two-argument arg() fills both places in one pass, so a percent sign in the
    // user name is not taken for a place marker.
    return QStringLiteral("document.getElementById('user').value = '%1';"
                          "document.getElementById('password').value = '%2';"
                          "document.getElementById('login').submit();")
        .arg(user, password);
}

} // namespace

// Drives a real login view against one emulator that listens over both HTTP and HTTPS. The usual
// path is to load the login page, run a script that acts as the user, then wait for the view's
// signal, a log line or a message box. The emulator, with its recorded requests and capabilities,
// is shared by all tests, so a test that counts requests clears the record first, and one that
// sets a capability takes it back. Spies and window answerers have to exist before the action they
// observe.
class TestWebLogin : public QObject
{
    Q_OBJECT

private:
    // A member, so that the folder outlives every test; it is deleted together with the test
    // object.
    QTemporaryDir _confDir;
    Emulator::ServerEmulator *_server = nullptr;
    // Both addresses lead to the same emulator but differ in scheme and port. The tests about
    // foreign origins build their refused addresses from that difference.
    QUrl _https;
    QUrl _http;
    // Store jobs use their account until they are done.
    QList<AccountPtr> _accounts;

    static QString origin(const QUrl &url) { return url.toString(QUrl::RemovePath | QUrl::StripTrailingSlash); }

    // Loads the login page of `base` into the view; answers the certificate
    // prompt with `answer` when one comes.
    static bool load(WebView *view, const QUrl &base, const QString &answer = QStringLiteral("&Yes"))
    {
        // In place before the load starts, because the prompt appears while the wait below runs
        // the event loop. Over plain HTTP no prompt comes and the answer goes unused.
        WindowAnswerer answerer({WindowAnswerer::clickButton(answer)});
        QSignalSpy loaded(pageOf(view), &QWebEnginePage::loadFinished);
        view->setUrl(QUrl(base.toString() + loginPath));
        // False stands both for a load that failed and for one that did not finish within a
        // minute.
        return loaded.wait(60000) && loaded.last().at(0).toBool();
    }

    static QList<WebFlowCredentialsDialog *> openDialogs()
    {
        QList<WebFlowCredentialsDialog *> dialogs;
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            auto *dialog = qobject_cast<WebFlowCredentialsDialog *>(widget);
            // A closed dialog can remain a top-level widget until its deferred deletion runs, so
            // hidden ones are left out.
            if (dialog && dialog->isVisible()) {
                dialogs.append(dialog);
            }
        }
        return dialogs;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_confDir.isValid());
        AccountFixture::prepareNetworkTest();
        // Set before any test makes an account or a view, so that configuration goes to the
        // temporary folder.
        QVERIFY(ConfigFile::setConfDir(_confDir.path()));
        _server = AccountFixture::startAliceServer(this, &_https);
        QVERIFY(_server);
        _http = _server->listen(Emulator::LoopbackServer::Scheme::Http);
        QVERIFY(_http.isValid());
        // Name and password are full of characters that mean something in a URL or a form: plus,
        // ampersand, at sign, blank and percent. A login with them succeeds only if every step
        // escapes and unescapes them correctly.
        _server->addUser(QStringLiteral("a+b&c@example.org"), "pass word&+%");
    }

    void cleanup()
    {
        // Qt Test runs this after each data row, also after a failed check has left the test early
        // with its dialog still open.
        for (auto *dialog : openDialogs()) {
            dialog->close();
        }
        // Deferred deletions otherwise wait for an event loop. Carrying them out here, for all
        // objects, keeps a closed dialog from reaching into the next test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void theLoginPageRequestCarriesTheClientsHeaders()
    {
        _server->state().clearRequests();
        WebView view;
        QVERIFY(load(&view, _http));

        const auto requests = AccountFixture::requestsTo(*_server, loginPath);
        // Exactly one request: the page must not be fetched a second time to add the headers.
        QCOMPARE(requests.size(), 1);
        const auto &request = requests.first();
        QCOMPARE(request.method, QByteArray("GET"));
        QCOMPARE(request.url.path(), loginPath);
        QVERIFY(!request.url.hasQuery());
        QCOMPARE(request.header("OCS-APIREQUEST"), QByteArray("true"));
        QCOMPARE(request.header("User-Agent"), Utility::userAgentString());
        // The suite runs in the C locale.
        QCOMPARE(request.header("Accept-Language"), QByteArray("en,*"));
    }

    void acceptLanguageFollowsTheLocale_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("header");
        QTest::newRow("the C locale asks for English") << QStringLiteral("C") << QStringLiteral("en,*");
        // The underscore of the locale name becomes a hyphen, then English follows as fallback and
        // the asterisk accepts anything else. For en_GB the English entry is dropped, as the
        // variant already asks for English.
        QTest::newRow("another language falls back to English") << QStringLiteral("pt_BR") << QStringLiteral("pt-BR,en,*");
        QTest::newRow("an English variant needs no fallback") << QStringLiteral("en_GB") << QStringLiteral("en-GB,*");
    }

    void acceptLanguageFollowsTheLocale()
    {
        QFETCH(QString, locale);
        QFETCH(QString, header);
        QCOMPARE(WebView::acceptLanguage(locale), header);
    }

    void aUserWhoFillsInTheFormIsLoggedIn_data()
    {
        QTest::addColumn<bool>("overHttps");
        QTest::newRow("http") << false;
        QTest::newRow("https") << true;
    }

    void aUserWhoFillsInTheFormIsLoggedIn()
    {
        QFETCH(bool, overHttps);
        const QUrl base = overHttps ? _https : _http;
        WebView view;
        QSignalSpy caught(&view, &WebView::urlCatched);
        QVERIFY(load(&view, base));

        runScript(&view, logInScript(QStringLiteral("a+b&c@example.org"), QStringLiteral("pass word&+%")));
        QVERIFY(caught.wait(60000));
        QCOMPARE(caught.size(), 1);
        QCOMPARE(caught.first().at(0).toString(), QStringLiteral("a+b&c@example.org"));
        const QByteArray appPassword = caught.first().at(1).toString().toUtf8();
        // The callback brings a password the emulator issued for this login, not the typed one. It
        // cannot be known beforehand, so it is looked up among the user's app passwords.
        QVERIFY(_server->user(QStringLiteral("a+b&c@example.org"))->appPasswords.contains(appPassword));
        QCOMPARE(caught.first().at(2).toString(), origin(base));
    }

    void callbacks_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("taken");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");

        const QString server = QString::fromLatin1(QUrl::toPercentEncoding(origin(_http)));
        QTest::newRow("a complete callback") << QStringLiteral("server:%1&user:alice&password:secret").arg(server) << true
                                             << QStringLiteral("alice") << QStringLiteral("secret");
        QTest::newRow("parts in any order") << QStringLiteral("password:secret&user:alice&server:%1").arg(server) << true
                                            << QStringLiteral("alice") << QStringLiteral("secret");
        QTest::newRow("unknown parts are ignored and the last repeat wins")
            << QStringLiteral("server:%1&color:red&user:bob&user:alice&password:secret").arg(server) << true << QStringLiteral("alice")
            << QStringLiteral("secret");
        // The capitalised user stands last on purpose: if case were ignored, bob would win as the
        // last repeat.
        QTest::newRow("a capitalised key is no key")
            << QStringLiteral("Server:http%3A%2F%2Fother.example&server:%1&user:alice&password:secret&User:bob").arg(server) << true
            << QStringLiteral("alice") << QStringLiteral("secret");
        // In a+b%2Fc the plus turns into a blank and %2F into a slash. In p%2Bw%2525 the escaped
        // plus stays a plus, and %2525 becomes %25, which must not be resolved again to a bare
        // percent sign. The escapes also look like place markers to arg(), but it replaces only
        // the lowest number, here %1.
        QTest::newRow("a plus is a blank, escapes resolve once")
            << QStringLiteral("server:%1&user:a+b%2Fc&password:p%2Bw%2525").arg(server) << true << QStringLiteral("a b/c")
            << QStringLiteral("p+w%25");
        // The path has to be split at ampersands before escapes are resolved. In the other order
        // x%26password:y would fall into two password parts, and the later one, y, would win.
        QTest::newRow("an escaped ampersand stays in its value")
            << QStringLiteral("server:%1&user:a%2Bb%26c%40example.org&password:x%26password:y").arg(server) << true
            << QStringLiteral("a+b&c@example.org") << QStringLiteral("x&password:y");
        QTest::newRow("a server on another host is refused")
            << QStringLiteral("server:http%3A%2F%2Fother.example&user:alice&password:secret") << false << QString() << QString();
        QTest::newRow("a server with another scheme is refused")
            << QStringLiteral("server:https%3A%2F%2F%1&user:alice&password:secret").arg(_http.host()) << false << QString() << QString();
        QTest::newRow("no server part is refused") << QStringLiteral("user:alice&password:secret") << false << QString() << QString();
    }

    void callbacks()
    {
        QFETCH(QString, path);
        QFETCH(bool, taken);
        QFETCH(QString, user);
        QFETCH(QString, password);

        WebView view;
        QSignalSpy caught(&view, &WebView::urlCatched);
        QVERIFY(load(&view, _http));
        // Started after the page has loaded, so that the messages counted below come from the
        // callback.
        Fixtures::LogCapture log;
        runScript(&view, QStringLiteral("location.href = 'sv://login/%1';").arg(path));
        if (!taken) {
            // A refusal sends no signal. Waiting for its log line proves that the callback was
            // handled, and only then does an empty spy mean anything.
            QTRY_COMPARE_WITH_TIMEOUT(log.matching(QStringLiteral("Ignoring a login callback")).size(), 1, 60000);
            QVERIFY(caught.isEmpty());
            return;
        }
        QVERIFY(caught.wait(60000));
        QCOMPARE(caught.size(), 1);
        QCOMPARE(caught.first().at(0).toString(), user);
        QCOMPARE(caught.first().at(1).toString(), password);
        QCOMPARE(caught.first().at(2).toString(), origin(_http));
        // The password never reaches the log.
        QVERIFY(log.matching(password).isEmpty());
    }

    // Another port of the page's host, or its port over another scheme, is
    // another origin: a callback naming it would point the account at a
    // service of another party.
    void callbacksNamingAnotherOriginOfTheHostAreRefused_data()
    {
        QTest::addColumn<bool>("pageOverHttps");
        QTest::addColumn<QString>("server");

        QTest::newRow("a server on another port of the page's host") << false << QStringLiteral("http://%1:%2").arg(_http.host()).arg(_https.port());
        // Host and port are those of the page, so the scheme alone makes this another origin.
        QTest::newRow("a server over plain http on the port of an https page")
            << true << QStringLiteral("http://%1:%2").arg(_https.host()).arg(_https.port());
    }

    void callbacksNamingAnotherOriginOfTheHostAreRefused()
    {
        QFETCH(bool, pageOverHttps);
        QFETCH(QString, server);

        WebView view;
        QSignalSpy caught(&view, &WebView::urlCatched);
        QVERIFY(load(&view, pageOverHttps ? _https : _http));
        Fixtures::LogCapture log;
        const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(server));
        runScript(&view, QStringLiteral("location.href = 'sv://login/server:%1&user:alice&password:secret';").arg(encoded));
        QTRY_COMPARE_WITH_TIMEOUT(log.matching(QStringLiteral("Ignoring a login callback")).size(), 1, 60000);
        QVERIFY(caught.isEmpty());
    }

    void aServerWithoutSchemeMeansHttps()
    {
        // Calls the parser directly, without a page whose origin could refuse the result. The
        // slash in example.org/cloud stays part of the value, so a server in a subfolder keeps its
        // path.
        const auto callback = WebViewPageUrlSchemeHandler::parseCallback(QUrl(QStringLiteral("sv://login/server:example.org/cloud&user:alice")));
        QCOMPARE(callback.server, QStringLiteral("https://example.org/cloud"));
        QCOMPARE(callback.user, QStringLiteral("alice"));
        QCOMPARE(callback.password, QString());
        // A part without a colon contributes nothing, and the https prefix is put even before an
        // empty server.
        QCOMPARE(WebViewPageUrlSchemeHandler::parseCallback(QUrl(QStringLiteral("sv://login/nothing"))).server, QStringLiteral("https://"));
    }

    void navigationAfterAnHttpsStart_data()
    {
        QTest::addColumn<bool>("startOverHttps");
        QTest::addColumn<bool>("followed");
        QTest::newRow("an https login refuses a plain http link") << true << false;
        QTest::newRow("an http login follows any link") << false << true;
    }

    void navigationAfterAnHttpsStart()
    {
        QFETCH(bool, startOverHttps);
        QFETCH(bool, followed);
        const QUrl base = startOverHttps ? _https : _http;
        WebView view;
        QVERIFY(load(&view, base));
        QWebEnginePage *page = pageOf(&view);
        const QUrl loginUrl = page->url();

        const QUrl plainLink(_http.toString() + QStringLiteral("/status.php"));
        // Made after the load, whose own answerer dealt with the certificate prompt, so this one
        // counts just the windows that the link brings up.
        WindowAnswerer answerer({WindowAnswerer::clickButton(QStringLiteral("&OK"))});
        QSignalSpy loaded(page, &QWebEnginePage::loadFinished);
        runScript(&view, QStringLiteral("location.href = '%1';").arg(plainLink.toString()));
        if (followed) {
            QTRY_COMPARE_WITH_TIMEOUT(page->url(), plainLink, 60000);
            // The address can change before the load is over; waiting for the end gives a warning
            // time to appear before the count is checked.
            QTRY_VERIFY_WITH_TIMEOUT(!loaded.isEmpty(), 60000);
            QCOMPARE(answerer.answered(), 0);
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(answerer.answered(), 1, 60000);
        QCOMPARE(answerer.titles(), QStringList{QStringLiteral("Security warning")});
        QCOMPARE(answerer.texts(),
            QStringList{QStringLiteral("Can not follow non https link on a https website. This might be a security issue. Please contact your administrator")});
        // Checked after the warning was answered, when the refused link has had its chance to
        // replace the page.
        QCOMPARE(page->url(), loginUrl);

        // The login callback is still followed, and a server named without
        // scheme is the https one.
        QSignalSpy caught(&view, &WebView::urlCatched);
        const QString server = origin(_https).mid(QStringLiteral("https://").size());
        runScript(&view, QStringLiteral("location.href = 'sv://login/server:%1&user:alice&password:secret';").arg(server));
        QVERIFY(caught.wait(60000));
        QCOMPARE(caught.first().at(2).toString(), origin(_https));
        // Still the one warning from the plain link: the callback's own scheme is not https
        // either, yet must not set off the check.
        QCOMPARE(answerer.answered(), 1);
    }

    void aCertificateProblemIsAskedAbout_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("loads");
        QTest::newRow("yes continues") << QStringLiteral("&Yes") << true;
        QTest::newRow("no stops the load") << QStringLiteral("&No") << false;
    }

    void aCertificateProblemIsAskedAbout()
    {
        QFETCH(QString, answer);
        QFETCH(bool, loads);
        _server->state().clearRequests();
        WebView view;
        QString informativeText;
        // Reads the text before clicking, since the click closes the box. The string is declared
        // ahead of the answerer that refers to it, so it lives longer.
        WindowAnswerer answerer({[answer, &informativeText](QDialog *window) {
            if (auto *box = qobject_cast<QMessageBox *>(window)) {
                informativeText = box->informativeText();
            }
            return WindowAnswerer::clickButton(answer)(window);
        }});
        QSignalSpy loaded(pageOf(&view), &QWebEnginePage::loadFinished);
        view.setUrl(QUrl(_https.toString() + loginPath));
        QVERIFY(loaded.wait(60000));
        // A fresh view has to ask again, even though earlier tests in this process accepted the
        // same certificate.
        QCOMPARE(answerer.texts(), QStringList{QStringLiteral("Invalid certificate detected")});
        QCOMPARE(informativeText, QStringLiteral("The host \"127.0.0.1\" provided an invalid certificate. Continue?"));
        QCOMPARE(loaded.last().at(0).toBool(), loads);
        // After a No the server must not have seen the request at all, which is stricter than a
        // load that merely reports failure.
        QCOMPARE(AccountFixture::requestsTo(*_server, loginPath).size(), loads ? 1 : 0);
    }

    void newWindowsGoToTheBrowser()
    {
        Fixtures::PlayedBrowser browser;
        WebView view;
        QVERIFY(load(&view, _http));
        const QUrl loginUrl = pageOf(&view)->url();

        const QUrl help(_http.toString() + QStringLiteral("/index.php/help"));
        runScript(&view, QStringLiteral("window.open('%1');").arg(help.toString()));
        QTRY_COMPARE_WITH_TIMEOUT(browser.opened(), QList<QUrl>{help}, 60000);
        QCOMPARE(pageOf(&view)->url(), loginUrl);
    }

    void aLaterVisitTakesTheCallbackOfTheNewerPage()
    {
        WebView view;
        QSignalSpy caught(&view, &WebView::urlCatched);
        QVERIFY(load(&view, _http));
        QUrl other = _http;
        // The same emulator and port under another host name: enough to make a different origin
        // without a second server.
        other.setHost(QStringLiteral("localhost"));
        QVERIFY(load(&view, other));

        Fixtures::LogCapture log;
        const auto callbackTo = [](const QUrl &server) {
            // Both values have to go in with one arg() call. The escaped address contains %2F, and
            // a second, chained call would replace the %2 in it with the host name as well. The
            // host doubles as the user name, so the signal tells which callback got through.
            return QStringLiteral("location.href = 'sv://login/server:%1&user:%2';")
                .arg(QString::fromLatin1(QUrl::toPercentEncoding(origin(server))), server.host());
        };
        runScript(&view, callbackTo(_http));
        QTRY_COMPARE_WITH_TIMEOUT(log.matching(QStringLiteral("Ignoring a login callback")).size(), 1, 60000);
        runScript(&view, callbackTo(other));
        QVERIFY(caught.wait(60000));
        // One signal for two callbacks: the one naming the earlier page's origin was refused for
        // good, not merely delayed.
        QCOMPARE(caught.size(), 1);
        QCOMPARE(caught.first().at(0).toString(), QStringLiteral("localhost"));
        QCOMPARE(caught.first().at(2).toString(), origin(other));
    }

    void onlyTheFirstContentsSizeSetsTheSizeHint()
    {
        WebView view;
        view.show();
        QVERIFY(!view.minimumSizeHint().isValid());
        QVERIFY(load(&view, _http));
        QTRY_VERIFY_WITH_TIMEOUT(view.minimumSizeHint().isValid(), 60000);
        const QSize first = view.minimumSizeHint();

        QSignalSpy grown(pageOf(&view), &QWebEnginePage::contentsSizeChanged);
        runScript(&view, QStringLiteral("document.body.style.height = '5000px';"));
        // Waits until the page has reported its new size; without that, an unchanged hint would
        // prove nothing.
        QVERIFY(grown.wait(60000));
        QCOMPARE(view.minimumSizeHint(), first);
    }

    // The re-login dialog of an account on a server with the embedded login.

    void aServerWithTheEmbeddedLoginSignsInAgainInTheWebView()
    {
        // Has to be set before the credentials ask the user, as it decides which login the dialog
        // offers. It is removed once the dialog is open, so that later tests do not meet it on the
        // shared server.
        _server->state().setCapability(QStringLiteral("globalscale/desktoplogin"), 1);
        auto account = Account::create();
        account->setUrl(_https);
        account->setProperty("id", QStringLiteral("310"));
        account->setServerVersion(_server->state().versionString());
        // Covers the account's own requests. The web engine does not use this configuration, so
        // its certificate prompt still comes and is answered below.
        account->setSslConfiguration(AccountFixture::trusting(_server->certificate()));
        // The capabilities that tell about the embedded login need a login
        // the server accepts.
        account->setCredentials(new WebFlowCredentials(QStringLiteral("alice"), QStringLiteral("secret")));
        account->setCredentialSetting(QStringLiteral("user"), QStringLiteral("alice"));
        account->setDavUser(QStringLiteral("alice"));
        _accounts.append(account);
        auto *credentials = account->credentials();

        _server->state().clearRequests();
        // The certificate prompt; the re-login dialog itself stays open.
        WindowAnswerer answerer({[](QDialog *window) {
            // Gives false for any window that is not a message box, without clicking in it, so the
            // re-login dialog is not answered by mistake.
            return qobject_cast<QMessageBox *>(window) && WindowAnswerer::clickButton(QStringLiteral("&Yes"))(window);
        },
            WindowAnswerer::leaveOpen()});
        QSignalSpy asked(credentials, &AbstractCredentials::asked);
        credentials->askFromUser();
        QTRY_COMPARE_WITH_TIMEOUT(openDialogs().size(), 1, 60000);
        // Turns null when the dialog is deleted, which is how the end of the login is recognised
        // further down.
        QPointer<WebFlowCredentialsDialog> dialog = openDialogs().first();
        _server->state().removeCapability(QStringLiteral("globalscale"));
        QVERIFY(!dialog->findChild<Flow2AuthWidget *>());
        auto *view = dialog->findChild<WebView *>();
        QVERIFY(view);
        QTRY_COMPARE_WITH_TIMEOUT(AccountFixture::requestsTo(*_server, loginPath).size(), 1, 60000);
        QCOMPARE(AccountFixture::requestsTo(*_server, loginPath).first().url.path(), loginPath);
        // The page shows its address as its title until the document is
        // there: the user types once the form is.
        const auto formShown = std::make_shared<bool>(false);
        // Each round first makes sure that the page is at the login address, then asks again and
        // reads the flag. The answer to one round's question usually shows in a later round, as it
        // needs the event loop in between.
        QTRY_VERIFY_WITH_TIMEOUT(pageOf(view)->url().path() == loginPath && (askForLoginForm(view, formShown), *formShown), 60000);

        runScript(view, logInScript(QStringLiteral("alice"), QStringLiteral("secret")));
        QTRY_COMPARE_WITH_TIMEOUT(asked.size(), 2, 60000);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog, 60000);
        QCOMPARE(credentials->user(), QStringLiteral("alice"));
        const QByteArray appPassword = credentials->password().toUtf8();
        // The typed password must have been exchanged for one issued by the server, not kept.
        QVERIFY(appPassword != "secret");
        QVERIFY(_server->user(QStringLiteral("alice"))->appPasswords.contains(appPassword));
        const QString passwordKey = AbstractCredentials::keychainKey(_https.toString(), QStringLiteral("alice"), account->id());
        // The keychain is written by a job that can end after the dialog has gone, so the entry is
        // polled for. It is then removed, so that it does not outlast the test.
        QTRY_COMPARE_WITH_TIMEOUT(KeychainFixture::stored(passwordKey), std::optional<QByteArray>(appPassword), 30000);
        KeychainFixture::remove(passwordKey);
    }

    void closingTheWebViewDialogRemovesTheView()
    {
        auto account = Account::create();
        // With false the dialog hosts the web view rather than the Flow2AuthWidget. It is made on
        // the heap and deleted at the end, so closing it must not delete it.
        auto *dialog = new WebFlowCredentialsDialog(account.data(), false);
        QPointer<WebView> view = dialog->findChild<WebView *>();
        QVERIFY(view);
        dialog->setLoginUrl(QUrl(_http.toString() + loginPath));
        dialog->show();
        QSignalSpy closed(dialog, &WebFlowCredentialsDialog::onClose);
        dialog->close();
        QCOMPARE(closed.size(), 1);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The dialog still exists here, so the view has gone because of the closing and not along
        // with its parent.
        QVERIFY(!view);
        delete dialog;
    }

    void errorsShowInTheDialogWithoutLoginWidget_data()
    {
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("shown");
        QTest::newRow("a text is shown") << QStringLiteral("Something failed") << true;
        QTest::newRow("an empty text hides the label") << QString() << false;
    }

    void errorsShowInTheDialogWithoutLoginWidget()
    {
        QFETCH(QString, error);
        QFETCH(bool, shown);
        auto account = Account::create();
        WebFlowCredentialsDialog dialog(account.data(), false);
        dialog.setMessage(QStringLiteral("message"));
        dialog.show();
        QVERIFY(!dialog.findChild<Flow2AuthWidget *>());
        // Shows an error first, so that the row with the empty text tests hiding a visible label
        // and not one that was never shown.
        dialog.showError(QStringLiteral("first"));
        dialog.showError(error);
        QLabel *errorLabel = nullptr;
        for (auto *label : dialog.findChildren<QLabel *>()) {
            // The error label is recognised by not carrying the known message. With several such
            // labels the last one would be taken, so a further label in the dialog would need a
            // stricter test.
            if (label->text() != QStringLiteral("message")) {
                errorLabel = label;
            }
        }
        QVERIFY(errorLabel);
        QCOMPARE(errorLabel->isVisible(), shown);
        if (shown) {
            QCOMPARE(errorLabel->text(), error);
        }
    }
};

int main(int argc, char **argv)
{
    // As in the program's main, nothing is prepared for the web engine: the
    // login view does that itself.
    QApplication app(argc, argv);
    // Declared after the application, so it is destroyed first: the accounts it holds go while the
    // application object still exists.
    TestWebLogin test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_weblogin.moc"
