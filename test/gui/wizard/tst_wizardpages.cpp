// The set-up wizard's pages and the controller's helpers on their own: the
// server page's address handling, the connection dialog, the reading of the
// server's WebDAV errors, the folder page's checks and the terms countdown.

#include "account/account.h"
#include "accounts/accountmanager.h"
#include "folders/folderman.h"
#include "wizard/fernholdsetupwizard.h"
#include "wizard/fernholdadvancedsetuppage.h"
#include "wizard/fernholdconnectionmethoddialog.h"
#include "wizard/fernholdsetuppage.h"
#include "wizard/fernholdwizard.h"
#include "wizard/termsofservicecheckwidget.h"

#include "common/vfs.h"
#include "common/vfspluginloader.h"
#include "config/configfile.h"
#include "config/tessarinetheme.h"
#include "creds/dummycredentials.h"
#include "jobs/propfindjob.h"

#include "accountfixture.h"

#include <QtCore/QProcess>
#include <QtCore/QScopeGuard>
#include <QtCore/QTemporaryDir>
#include <QtGui/QDesktopServices>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QSslConfiguration>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QRadioButton>
#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>

#include <cstdio>

using namespace FHX;

namespace {

// A finished reply with a status, headers and a body, as the network
// would have delivered it.
class CannedReply : public QNetworkReply
{
public:
    // A subclass is needed because the setters used here are protected in QNetworkReply. Neither
    // finished() nor errorOccurred() is emitted, so the reply suits code that is handed it and
    // reads it directly, not code that waits for a signal.
    CannedReply(const QUrl &url, QNetworkReply::NetworkError error, int status, const QByteArray &body,
        const QList<QPair<QByteArray, QByteArray>> &headers = {})
        : _body(body)
    {
        setUrl(url);
        setError(error, QString());
        setAttribute(QNetworkRequest::HttpStatusCodeAttribute, status);
        for (const auto &header : headers) {
            setRawHeader(header.first, header.second);
        }
        // QIODevice refuses to read or peek until it is open, so without this the parsing code
        // would see an empty body.
        open(QIODevice::ReadOnly);
    }
    void abort() override {}
    // The base count is what QIODevice holds in its own buffer. A peek moves bytes there and
    // advances _offset although nobody has consumed them: after peeking a whole 10-byte body this
    // gives 0 + 10, still 10. webDavExceptions relies on that sum.
    qint64 bytesAvailable() const override { return _body.size() - _offset + QIODevice::bytesAvailable(); }
    bool isSequential() const override { return true; }

protected:
    // Called by QIODevice to fill a read or its buffer. Once the body is used up the count is 0,
    // which for a sequential device means that nothing more is there now, and readAll() stops.
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 count = qMin(maxSize, qint64(_body.size() - _offset));
        memcpy(data, _body.constData() + _offset, count);
        _offset += count;
        return count;
    }

private:
    QByteArray _body;
    // Bytes handed to QIODevice so far, from 0 to the body's size. It can run ahead of what the
    // reader has consumed, because peeked bytes count too.
    qint64 _offset = 0;
};

// Which of the start's costly plug-ins this process has loaded so far.
QByteArray loadedPlugins()
{
    // Linux lists here each file mapped into the process, so a plug-in's path turns up as soon as
    // its library is loaded.
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly)) {
        // Differs from the empty list on purpose: the parent test looks for "[]", so a system
        // without this file fails the test instead of passing it unseen.
        return "unreadable";
    }
    const QByteArray content = maps.readAll();
    QByteArrayList loaded;
    // The fixed order makes the joined text predictable. With both loaded it is
    // "plugins/tls/,tessarinesync_vfs_", which the parent test compares literally, and a library
    // mapped in several pieces is still listed once.
    for (const QByteArray &name : {QByteArray("plugins/tls/"), QByteArray("tessarinesync_vfs_")}) {
        if (content.contains(name)) {
            loaded.append(name);
        }
    }
    return loaded.join(',');
}

// The wizard of a first start, made and shown as the program does, in a
// process of its own (the test's other cases load the plug-ins): what its
// first page loaded, then what its advanced page and the first TLS set-up
// of a connection load.
int showFirstPage(int argc, char **argv)
{
    // Takes the "-platform offscreen" arguments the parent test passes. main() has not made an
    // application object on this path, as a process may hold only one.
    QApplication app(argc, argv);
    // The baseline: it shows that neither linking nor starting the application has loaded the
    // plug-ins, so whatever appears later comes from the wizard's steps.
    std::printf("before: [%s]\n", loadedPlugins().constData());
    {
        FernholdWizard wizard;
        wizard.setAccount(AccountManager::createAccount());
        wizard.setStartId(FernholdWizard::PageServerSetup);
        wizard.restart();
        wizard.show();
        // Printing before the window is exposed could miss what showing the page loads. The exit
        // code 1 reaches the parent test, which expects 0.
        if (!QTest::qWaitForWindowExposed(&wizard)) {
            return 1;
        }
        std::printf("first page: [%s]\n", loadedPlugins().constData());
        wizard.setStartId(FernholdWizard::PageAdvancedSetup);
        // setStartId() alone does not change the page on display; restart() goes back to the start
        // page and initialises it.
        wizard.restart();
        QCoreApplication::processEvents();
        // Only the side effect counts here: asking for the configuration makes the account set up
        // TLS, which brings in the back end. The value itself is not used.
        [[maybe_unused]] const QSslConfiguration tls = wizard.account()->getOrCreateSslConfig();
        std::printf("later: [%s]\n", loadedPlugins().constData());
    }
    std::fflush(stdout);
    return 0;
}

// Searches the page's whole widget tree by object name. It gives null when the label is missing or
// renamed, and the callers use the result without checking it.
QLabel *errorLabel(QWidget *page)
{
    return page->findChild<QLabel *>(QStringLiteral("errorLabel"));
}

// The client's branding, which takes any server address: the build's own,
// unless the build starts with the hosted service's (whose pages
// tst_wizardpagestenant tests).
struct ClientBranding : TessarineTheme
{
    // Hands the outcome of the installation back, so that initTestCase can stop the run when the
    // branding did not take effect.
    static bool install() { return installInstance(new ClientBranding); }
};

} // namespace

// Qt Test runs the private slots in the order of their declaration, initTestCase first, and calls
// a test once for each row of the "_data" slot of the same name. The tests share the temporary
// home, the FolderMan and the process-wide Theme; wizards are made afresh for each run.
class TestWizardPages : public QObject
{
    Q_OBJECT

    QTemporaryDir _home;
    // Made in initTestCase, once the configuration folder is set. Being declared after _home it is
    // destroyed first, while the temporary folder still exists.
    std::unique_ptr<FolderMan> _folderMan;

    // Gives each run its own wizard, so that text, errors and busy states of one page do not leak
    // into the next test. The user name "alice" matters as well: addressEndingsAreTrimmed expects
    // that user's WebDAV path to be cut off.
    std::unique_ptr<FernholdWizard> makeWizard()
    {
        auto wizard = std::make_unique<FernholdWizard>();
        // Nothing listens there: requests fail at once.
        AccountPtr account = AccountFixture::makeAccount({.url = QUrl(QStringLiteral("https://127.0.0.1:1")),
            .credentials = new DummyCredentials,
            .davUser = QStringLiteral("alice")});
        wizard->setAccount(account);
        return wizard;
    }

    // The page asks the server for the folder's size on entry; the tests set
    // sizes themselves once that request has failed.
    static void settleSizeRequest(QWidget *page)
    {
        // QPointer becomes null when the job is deleted, so waiting for null means waiting for the
        // request to be over. If the page has no such job it is null from the start and the wait
        // ends at once.
        QPointer<PropfindJob> request = page->findChild<PropfindJob *>();
        // On a timeout the macro returns from this helper only: the failure is recorded, but the
        // calling test goes on with its next line.
        QTRY_VERIFY_WITH_TIMEOUT(!request, 30000);
    }

private Q_SLOTS:
    // The order counts: the branding comes before any page is built, and the home and
    // configuration folders are redirected before FolderMan is made, so that the user's own
    // settings stay out of the tests.
    void initTestCase()
    {
#ifdef TESSARINE_TENANT_BRANDING
        QVERIFY(ClientBranding::install());
#endif
        QVERIFY(_home.isValid());
        // QDir::homePath() follows HOME on Unix, so default folders are looked up below the
        // temporary folder. Child processes started later inherit the value too.
        qputenv("HOME", _home.path().toLocal8Bit());
        QVERIFY(ConfigFile::setConfDir(_home.filePath(QStringLiteral("conf"))));
        _folderMan = std::make_unique<FolderMan>();
    }

    void addressEndingsAreTrimmed_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("kept");

        // Only "index.php" is cut and the slash before it stays, whereas the WebDAV rows below
        // lose the slash in front of "remote.php" as well.
        QTest::newRow("the script name goes") << "https://acme.tessarine.com.br/index.php" << "https://acme.tessarine.com.br/";
        QTest::newRow("the WebDAV path goes") << "https://acme.tessarine.com.br/remote.php/dav/files/alice/" << "https://acme.tessarine.com.br";
        QTest::newRow("the WebDAV path without its slash goes") << "https://acme.tessarine.com.br/remote.php/dav/files/alice" << "https://acme.tessarine.com.br";
        // The comparison is case-sensitive, since a path on the server may differ by case alone.
        QTest::newRow("another letter case stays") << "https://acme.tessarine.com.br/Index.php" << "https://acme.tessarine.com.br/Index.php";
        // Only the path of the account's own user is cut. makeWizard sets "alice", so "bob" is
        // left as an ordinary part of the address.
        QTest::newRow("another user's path stays") << "https://acme.tessarine.com.br/remote.php/dav/files/bob/" << "https://acme.tessarine.com.br/remote.php/dav/files/bob/";
    }

    void addressEndingsAreTrimmed()
    {
        QFETCH(QString, typed);
        QFETCH(QString, kept);
        auto wizard = makeWizard();
        // page() returns the page whether or not it is on display, so the wizard need not be shown
        // for this test.
        auto *leUrl = wizard->page(FernholdWizard::PageServerSetup)->findChild<QLineEdit *>(QStringLiteral("leUrl"));
        leUrl->setText(typed);
        // Compared right after setText() without waiting: the trimming has to happen while the
        // text change is being handled.
        QCOMPARE(leUrl->text(), kept);
    }

    void anyServerAddressIsProbed_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("probed");

        QTest::newRow("the test server's loopback address is probed as typed") << "https://127.0.0.1:8443" << "https://127.0.0.1:8443";
        QTest::newRow("an address without a scheme is probed over https") << "cloud.example.org" << "https://cloud.example.org";
        QTest::newRow("plain http stays as typed") << "http://cloud.example.org/sub" << "http://cloud.example.org/sub";
        QTest::newRow("a bare host name is a host, not a company name") << "acme" << "https://acme";
    }

    // Follows an address from the field to the probe: next() lets the page validate itself, and
    // the page sends determineAuthType with the completed URL instead of moving on.
    void anyServerAddressIsProbed()
    {
        QFETCH(QString, typed);
        QFETCH(QString, probed);

        auto wizard = makeWizard();
        wizard->show();
        wizard->setStartId(FernholdWizard::PageServerSetup);
        wizard->restart();
        auto *page = qobject_cast<FernholdSetupPage *>(wizard->currentPage());
        QVERIFY(page);
        // The label for the domain suffix belongs to the hosted service's branding. Its absence
        // shows that the page was built with the client's branding.
        QVERIFY(!page->findChild<QLabel *>(QStringLiteral("tenantDomainSuffixLabel")));
        QCOMPARE(page->findChild<QLabel *>(QStringLiteral("serverAddressDescriptionLabel"))->text(),
            QStringLiteral("The link to your Tessarine web interface when you open it in the browser."));
        // The spy has to exist before next() is called, since it records only signals sent after
        // its creation.
        QSignalSpy probes(page, &FernholdSetupPage::determineAuthType);
        page->findChild<QLineEdit *>(QStringLiteral("leUrl"))->setText(typed);
        wizard->next();
        // The probe may be sent only after control has returned to the event loop, so the test
        // waits for it instead of comparing at once.
        QTRY_COMPARE_WITH_TIMEOUT(probes.size(), 1, 30000);
        QCOMPARE(probes.first().first().toUrl(), QUrl(probed));
        QVERIFY(!errorLabel(page)->isVisible());
        // Waiting for the server: Next is off.
        QVERIFY(!page->isComplete());
        // QWizard updates the button when the page sends completeChanged(). Checking the button as
        // well as isComplete() shows that the page also announced its change of state.
        QVERIFY(!wizard->button(QWizard::NextButton)->isEnabled());
    }

    // "--overrideserverurl": the page checks the one server on entry; when
    // the server cannot be reached the user sees why and can try again.
    void aForcedServerThatFailsShowsWhyAndOffersNext()
    {
        Theme *theme = Theme::instance();
        const QString forced = QStringLiteral("http://127.0.0.1:1");
        theme->setOverrideServerUrl(forced);
        theme->setForceOverrideServerUrl(true);
        // The theme is shared by the whole process, and a failing QVERIFY leaves the function
        // early. The guard undoes the override on each way out, so later tests do not start with a
        // forced server.
        const auto restore = qScopeGuard([theme] {
            theme->setOverrideServerUrl(QString());
            theme->setForceOverrideServerUrl(false);
        });

        auto wizard = makeWizard();
        wizard->setFHUrl(forced);
        // The page probes as it is entered, so the spy must be in place before the wizard is
        // shown. It listens on the wizard, which passes the page's request on to the controller.
        QSignalSpy probes(wizard.get(), &FernholdWizard::determineAuthType);
        wizard->show();
        wizard->setStartId(FernholdWizard::PageServerSetup);
        wizard->restart();
        auto *page = qobject_cast<FernholdSetupPage *>(wizard->currentPage());
        QVERIFY(page);
        // No wait here: by the time restart() returns the probe must be out, and only once
        // although the wizard had been shown before.
        QCOMPARE(probes.size(), 1);
        QCOMPARE(probes.first().first().toUrl(), QUrl(forced));

        // The controller's answer.
        wizard->displayError(QStringLiteral("Connection refused"), false);
        QVERIFY(page->isVisible());
        QVERIFY(errorLabel(page)->isVisible());
        QCOMPARE(errorLabel(page)->text(), QStringLiteral("Connection refused"));
        // On this path the page is a commit page, so QWizard shows its commit button in place of
        // Next. The text is checked below because that button would otherwise carry its own
        // standard label.
        QAbstractButton *next = wizard->button(QWizard::CommitButton);
        QVERIFY(next->isVisible());
        QVERIFY(next->isEnabled());
        QCOMPARE(next->text(), QStringLiteral("&Next >"));
        next->click();
        // The spy still holds the probe sent on entry, so the retry caused by the click brings the
        // count from 1 to 2.
        QCOMPARE(probes.size(), 2);
    }

    void clientCertificateBundleIsImported_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("imported");

        QTest::newRow("the right password loads the bundle") << "bundle-password" << true;
        QTest::newRow("a wrong password says so") << "wrong" << false;
    }

    // Needs the openssl command in the search path. QProcess::execute() returns a negative value
    // when a program cannot be started, so a missing tool fails the comparison with 0.
    void clientCertificateBundleIsImported()
    {
        QFETCH(QString, password);
        QFETCH(bool, imported);

        // A bundle as OpenSSL 3 writes it by default.
        QTemporaryDir folder;
        const QString key = folder.filePath(QStringLiteral("key.pem"));
        const QString cert = folder.filePath(QStringLiteral("cert.pem"));
        const QString bundle = folder.filePath(QStringLiteral("client.p12"));
        // Makes a self-signed certificate and its key. "-nodes" leaves the key unencrypted, so the
        // export below needs no password for it, and the name "alice-client" is what the test
        // later looks for in the imported certificate.
        QCOMPARE(QProcess::execute(QStringLiteral("openssl"), {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                     QStringLiteral("-nodes"), QStringLiteral("-keyout"), key, QStringLiteral("-out"), cert, QStringLiteral("-subj"),
                     QStringLiteral("/CN=alice-client"), QStringLiteral("-days"), QStringLiteral("2")}),
            0);
        // Packs key and certificate into one PKCS#12 file. Giving the password on the command line
        // keeps openssl from prompting for it, which would block the test.
        QCOMPARE(QProcess::execute(QStringLiteral("openssl"), {QStringLiteral("pkcs12"), QStringLiteral("-export"), QStringLiteral("-inkey"), key,
                     QStringLiteral("-in"), cert, QStringLiteral("-out"), bundle, QStringLiteral("-passout"), QStringLiteral("pass:bundle-password")}),
            0);

        auto wizard = makeWizard();
        wizard->show();
        wizard->setStartId(FernholdWizard::PageServerSetup);
        wizard->restart();
        auto *page = qobject_cast<FernholdSetupPage *>(wizard->currentPage());
        // The page needs an address before the bundle is accepted, because a successful import
        // goes on to probe what the field holds.
        page->findChild<QLineEdit *>(QStringLiteral("leUrl"))->setText(QStringLiteral("acme"));
        QSignalSpy probes(page, &FernholdSetupPage::determineAuthType);
        // Tried by object name among the direct children first. Failing that, the dialog is
        // recognised by its certificate path field, at whatever depth it sits below the page.
        auto *dialog = page->findChild<QDialog *>(QStringLiteral("AddCertificateDialog"), Qt::FindDirectChildrenOnly);
        if (!dialog) {
            for (QDialog *candidate : page->findChildren<QDialog *>()) {
                if (candidate->findChild<QLineEdit *>(QStringLiteral("lineEditCertificatePath"))) {
                    dialog = candidate;
                }
            }
        }
        QVERIFY(dialog);
        dialog->findChild<QLineEdit *>(QStringLiteral("lineEditCertificatePath"))->setText(bundle);
        dialog->findChild<QLineEdit *>(QStringLiteral("lineEditPWDCertificate"))->setText(password);
        // Stands for pressing OK. The page reacts to the acceptance by reading the bundle, so the
        // results can be checked on the wizard right afterwards.
        dialog->accept();

        if (imported) {
            QCOMPARE(wizard->clientCertificate().subjectInfo(QSslCertificate::CommonName), QStringList{QStringLiteral("alice-client")});
            // The bundle must yield the private key as well as the certificate; a certificate
            // alone could not prove the client's identity in a TLS handshake.
            QVERIFY(!wizard->clientKey().isNull());
            QCOMPARE(wizard->certificateBundlePassword, QByteArray("bundle-password"));
            // Accepting the bundle tries the address again with it.
            QTRY_COMPARE_WITH_TIMEOUT(probes.size(), 1, 30000);
        } else {
            QVERIFY(wizard->clientCertificate().isNull());
            // After a failed import no part of the bundle may stay in the wizard, or a later step
            // could work with a bundle that was not accepted.
            QVERIFY(wizard->certificateBundle.isEmpty());
            QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("labelErrorCertif"))->text(), QStringLiteral("Could not load certificate. Maybe wrong password?"));
            // The test itself does not open the dialog, so being visible now means that the page
            // brought it up again for another try.
            QVERIFY(dialog->isVisible());
        }
    }

    void connectionDialogShowsTheAddressAsText()
    {
        FernholdConnectionMethodDialog dialog;
        dialog.setUrl(QUrl(QStringLiteral("https://host.example/a&b")));
        auto *label = dialog.findChild<QLabel *>(QStringLiteral("label"));
        // The label shows rich text, so the "&" of the address must arrive as "&amp;". Unescaped,
        // characters of a URL could be taken for markup.
        QVERIFY2(label->text().contains(QLatin1String("<em>https://host.example/a&amp;b</em>")), qPrintable(label->text()));
        dialog.setHttpRetryEnabled(false);
        QVERIFY(!dialog.findChild<QAbstractButton *>(QStringLiteral("btnNoTLS"))->isEnabled());
        // exec() blocks until the dialog closes, so the click is queued beforehand and runs inside
        // the dialog's own event loop.
        QTimer::singleShot(0, &dialog, [&dialog] { dialog.findChild<QAbstractButton *>(QStringLiteral("btnClientSideTLS"))->click(); });
        // The button's choice comes back as the dialog's result code, which the caller has to
        // compare with the dialog's own values.
        QCOMPARE(dialog.exec(), int(FernholdConnectionMethodDialog::ClientSideTlsCertificate));
    }

    void httpRetryAdvice_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<int>("error");
        QTest::addColumn<bool>("hsts");
        QTest::addColumn<bool>("advised");

        // Going back to http is worth offering when the https connection itself failed. In the
        // "not found" and "authentication asked" rows the server did answer, and for an unknown
        // host another scheme changes nothing.
        QTest::newRow("refused https connection") << "https://h.example/status.php" << int(QNetworkReply::ConnectionRefusedError) << false << true;
        QTest::newRow("TLS handshake failure") << "https://h.example/status.php" << int(QNetworkReply::SslHandshakeFailedError) << false << true;
        // By this header a site asks to be reached over https only, so it overrules an error that
        // would otherwise bring the advice, as the same error does in the first row.
        QTest::newRow("with HSTS never") << "https://h.example/status.php" << int(QNetworkReply::ConnectionRefusedError) << true << false;
        QTest::newRow("unknown host") << "https://h.example/status.php" << int(QNetworkReply::HostNotFoundError) << false << false;
        QTest::newRow("not found") << "https://h.example/status.php" << int(QNetworkReply::ContentNotFoundError) << false << false;
        QTest::newRow("authentication asked") << "https://h.example/status.php" << int(QNetworkReply::AuthenticationRequiredError) << false << false;
        QTest::newRow("plain http never") << "http://h.example/status.php" << int(QNetworkReply::ConnectionRefusedError) << false << false;
    }

    void httpRetryAdvice()
    {
        QFETCH(QString, url);
        QFETCH(int, error);
        QFETCH(bool, hsts);
        QFETCH(bool, advised);
        QList<QPair<QByteArray, QByteArray>> headers;
        if (hsts) {
            headers.append(qMakePair(QByteArray("Strict-Transport-Security"), QByteArray("max-age=31536000")));
        }
        // The status is 0 in each row, so the answer can depend only on the scheme, the network
        // error and the header.
        CannedReply reply(QUrl(url), static_cast<QNetworkReply::NetworkError>(error), 0, {}, headers);
        QCOMPARE(httpDowngradeAdvised(&reply), advised);
    }

    void webDavExceptions_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("exception");
        QTest::addColumn<QByteArray>("message");

        // Each doubled backslash in the literal is a single one in the body, and the expected
        // class name is written the same way.
        const QByteArray terms = "<?xml version=\"1.0\"?><d:error xmlns:d=\"DAV:\" xmlns:s=\"http://x\">"
                                 "<s:exception>FHA\\TermsOfService\\TermsNotSignedException</s:exception>"
                                 "<s:message>Sign first</s:message></d:error>";
        QTest::newRow("403 with exception and message") << 403 << terms << QByteArray("FHA\\TermsOfService\\TermsNotSignedException") << QByteArray("Sign first");
        QTest::newRow("400 is read too") << 400 << terms << QByteArray("FHA\\TermsOfService\\TermsNotSignedException") << QByteArray("Sign first");
        QTest::newRow("415 is read too") << 415 << terms << QByteArray("FHA\\TermsOfService\\TermsNotSignedException") << QByteArray("Sign first");
        // The body is the one that yields both values under 403, so the empty result comes from
        // the status alone.
        QTest::newRow("another status is never read") << 500 << terms << QByteArray() << QByteArray();
        QTest::newRow("no exception element") << 403 << QByteArray("<d:error/>") << QByteArray() << QByteArray();
        // A cut-off element counts as no exception at all; the text "Broken" must not be returned.
        QTest::newRow("exception without a closing tag") << 403 << QByteArray("<s:exception>Broken") << QByteArray() << QByteArray();
        // The message is optional: the exception's name is returned even if nothing follows it.
        QTest::newRow("exception without a message") << 403 << QByteArray("<s:exception>Some\\Exception</s:exception>") << QByteArray("Some\\Exception") << QByteArray();
    }

    void webDavExceptions()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, exception);
        QFETCH(QByteArray, message);
        // The network error is the same for each row and only the status attribute varies, which
        // shows that the parser goes by the status.
        CannedReply reply(QUrl(QStringLiteral("https://h.example/remote.php/dav/files/alice/")), QNetworkReply::ContentAccessDenied, status, body);
        const auto parsed = getExceptionFromReply(&reply);
        QCOMPARE(parsed.first, exception);
        QCOMPARE(parsed.second, message);
        // Parsing leaves the body for whoever reads it next.
        QCOMPARE(reply.bytesAvailable(), qint64(body.size()));
    }

    // Takes one page through a new folder, a refused one, one with files and finally the disk
    // space check. Each step starts from the state the previous one left, so their order cannot be
    // changed freely.
    void folderPageChecksTheLocalFolder()
    {
        auto wizard = makeWizard();
        const QString existingSync = _home.filePath(QStringLiteral("existing"));
        QDir().mkpath(existingSync);
        // A journal marks the folder as some sync folder's.
        QFile journal(existingSync + QStringLiteral("/.sync_0123456789ab.db"));
        QVERIFY(journal.open(QIODevice::WriteOnly));
        journal.close();

        const QString fresh = _home.filePath(QStringLiteral("fresh"));
        // Set before the page is entered, since the page takes its proposed folder from the
        // wizard. The folder does not exist yet, and that is acceptable.
        wizard->setProperty("localFolder", fresh);
        wizard->show();
        wizard->setStartId(FernholdWizard::PageAdvancedSetup);
        wizard->restart();
        auto *page = qobject_cast<FernholdAdvancedSetupPage *>(wizard->currentPage());
        QVERIFY(page);
        settleSizeRequest(page);
        QVERIFY(page->isComplete());
        QVERIFY(!page->findChild<QRadioButton *>(QStringLiteral("rKeepLocal"))->isVisible());

        // A refused folder keeps its reason on screen.
        FernholdAdvancedSetupPage::setFolderChooser([existingSync] { return existingSync; });
        // The slot is called by name through the meta-object. Page and test live in the same
        // thread, so it has finished when this line returns and the page can be checked at once.
        QMetaObject::invokeMethod(page, "slotSelectFolder");
        // The chooser is static and so shared by all pages; it is cleared straight away to keep it
        // from answering for a later test.
        FernholdAdvancedSetupPage::setFolderChooser({});
        QVERIFY(!page->isComplete());
        QVERIFY(errorLabel(page)->isVisible());
        QVERIFY(!errorLabel(page)->text().isEmpty());

        // A folder with files offers to keep or erase them.
        const QString withFiles = _home.filePath(QStringLiteral("withfiles"));
        QDir().mkpath(withFiles);
        QFile file(withFiles + QStringLiteral("/a.txt"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        FernholdAdvancedSetupPage::setFolderChooser([withFiles] { return withFiles; });
        QMetaObject::invokeMethod(page, "slotSelectFolder");
        FernholdAdvancedSetupPage::setFolderChooser({});
        QVERIFY(page->isComplete());
        QVERIFY(page->findChild<QRadioButton *>(QStringLiteral("rKeepLocal"))->isVisible());
        QVERIFY(page->findChild<QRadioButton *>(QStringLiteral("cbSyncFromScratch"))->isVisible());

        // More on the server than fits on the disk, when everything is to
        // be downloaded. (With the Cloud Files plug-in at hand virtual files
        // are the proposed choice, which downloads nothing up front.)
        QCOMPARE(page->virtualFilesEnabled(), bestAvailableVfsMode() == Vfs::WindowsCfApi);
        page->findChild<QRadioButton *>(QStringLiteral("rSyncEverything"))->click();
        QVERIFY(!page->virtualFilesEnabled());
        // 1e18 bytes is about a million terabytes, more than the disk can have free. The extra
        // parentheses keep the macro from splitting the map at its commas.
        QMetaObject::invokeMethod(page, "slotQuotaRetrieved", Q_ARG(QVariantMap, (QVariantMap{{QStringLiteral("size"), 1e18}})));
        QCOMPARE(errorLabel(page)->text(), QStringLiteral("There isn't enough free space in the local folder!"));
        // 1000 bytes fit, so the new answer has to take the earlier error away.
        QMetaObject::invokeMethod(page, "slotQuotaRetrieved", Q_ARG(QVariantMap, (QVariantMap{{QStringLiteral("size"), 1000.0}})));
        QVERIFY(!errorLabel(page)->isVisible());
    }

    // Guards against a second folder request while the first is running: the page must stay busy
    // until the controller reports an error or success.
    void connectStartsOneFolderStep()
    {
        auto wizard = makeWizard();
        wizard->setProperty("localFolder", _home.filePath(QStringLiteral("once")));
        wizard->show();
        wizard->setStartId(FernholdWizard::PageAdvancedSetup);
        wizard->restart();
        auto *page = qobject_cast<FernholdAdvancedSetupPage *>(wizard->currentPage());
        settleSizeRequest(page);
        QSignalSpy requested(page, &FernholdAdvancedSetupPage::createLocalAndRemoteFolders);
        // false keeps the wizard on this page. The work is only requested by the signal, and the
        // wizard moves on after the controller has answered.
        QVERIFY(!page->validatePage());
        QCOMPARE(requested.size(), 1);
        // A late size answer must not make the page look idle.
        QMetaObject::invokeMethod(page, "slotQuotaRetrieved", Q_ARG(QVariantMap, (QVariantMap{{QStringLiteral("size"), 10.0}})));
        QVERIFY(!page->isComplete());
        QVERIFY(!page->validatePage());
        QCOMPARE(requested.size(), 1);
        // The controller's error lets the user try again.
        page->setErrorString(QStringLiteral("Remote folder /x creation failed"));
        QVERIFY(page->isComplete());
        // The controller's success report. After it validatePage() lets the wizard go on and sends
        // no second request, so the count stays at 1.
        page->markFoldersCreated();
        QVERIFY(page->validatePage());
        QCOMPARE(requested.size(), 1);
    }

    void termsCountdown()
    {
        // The countdown works in whole seconds: 5500 ms gives 5, so the first tick shows 4 and a
        // restarted countdown shows 5.
        ConfigFile().setRemotePollInterval(std::chrono::milliseconds(5500));
        TermsOfServiceCheckWidget widget;
        // start() opens the address in the browser. With this handler https links go to ignoreUrl
        // instead, and no browser appears during the test.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "ignoreUrl");
        widget.setUrl(QUrl(QStringLiteral("https://acme.tessarine.com.br")));
        widget.start();
        QSignalSpy polls(&widget, &TermsOfServiceCheckWidget::pollNow);
        auto *status = widget.findChild<QLabel *>(QStringLiteral("statusLabel"));
        // Ticks are made by hand. No event loop runs in this test, so the widget's real timer
        // cannot add ticks of its own.
        QMetaObject::invokeMethod(&widget, "slotPollTimerTimeout");
        QCOMPARE(status->text(), QStringLiteral("Waiting for terms to be accepted… (4)"));
        // The count goes from 4 to 3, 2, 1 and 0. Reaching 0 sends one pollNow and changes the
        // text.
        for (int tick = 0; tick < 4; ++tick) {
            QMetaObject::invokeMethod(&widget, "slotPollTimerTimeout");
        }
        QCOMPARE(status->text(), QStringLiteral("Polling…"));
        QCOMPARE(polls.size(), 1);
        // While the check is out, the countdown waits.
        QMetaObject::invokeMethod(&widget, "slotPollTimerTimeout");
        QCOMPARE(polls.size(), 1);
        // No answer, or still unsigned: the countdown starts again.
        widget.termsNotAcceptedYet();
        QCOMPARE(status->text(), QStringLiteral("Waiting for terms to be accepted… (5)"));
        // URL handlers are set for the whole process, and this one points to the test object, so
        // it is taken out again.
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    }

    // The first page makes no connection and offers no virtual files: the
    // TLS back end and the virtual-files plug-ins are loaded when needed.
    void firstPageLoadsNoTlsNorVirtualFilesPlugin()
    {
        // Starts this same program again; the variable set below makes its main() run
        // showFirstPage instead of the tests.
        QProcess child;
        // Starting from the current environment keeps library paths and the temporary HOME for the
        // child; a bare environment would lose them.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TESSARINE_WIZARD_FIRST_PAGE"), QStringLiteral("1"));
        child.setProcessEnvironment(env);
        // The offscreen platform lets the child show its window without a display.
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("-platform"), QStringLiteral("offscreen")});
        QVERIFY(child.waitForFinished(60000));
        const QByteArray output = child.readAllStandardOutput();
        // Also covers the window: showFirstPage returns 1 if it was not exposed in time.
        QCOMPARE(child.exitCode(), 0);
        QVERIFY2(output.contains("before: []\n"), output.constData());
        QVERIFY2(output.contains("first page: []\n"), output.constData());
        // The probe sees them once they are needed.
        QVERIFY2(output.contains("later: [plugins/tls/,tessarinesync_vfs_]\n"), output.constData());
    }

public Q_SLOTS:
    // A public slot, because the URL handler finds it by name through the meta-object, while a
    // private slot would be run by Qt Test as a test of its own.
    void ignoreUrl(const QUrl &) {}
};

// Written out in place of QTEST_MAIN so that the variable is looked at before an application
// object exists. The child process must load nothing beyond what its own start needs.
int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet("TESSARINE_WIZARD_FIRST_PAGE")) {
        return showFirstPage(argc, argv);
    }
    QApplication app(argc, argv);
    TestWizardPages test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_wizardpages.moc"
