// Untrusted server certificates: the account asks through its dialog handler
// over loopback HTTPS to the server emulator (whose certificate nobody
// trusts here), with the real settings file; and the error page the dialog
// builds for certificates made by the test.

#include "accounts/accountmanager.h"
#include "accounts/accountstate.h"
#include "dialogs/ssldialogerrorhandler.h"
#include "dialogs/sslerrordialog.h"

#include "account/account.h"
#include "config/configfile.h"

#include "accountfixture.h"
#include "logcapture.h"
#include "testcertificates.h"
#include "windowanswerer.h"

#include <QtCore/QSettings>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QHstsPolicy>
#include <QtTest/QtTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTextBrowser>

using namespace FHX;
using Fixtures::WindowAnswerer;

namespace {

// What the user found in the dialog before answering.
struct Seen
{
    // The defaults are the opposite of what the tests expect, so a dialog that never opened, or
    // was not the right one, cannot pass for a correct one.
    bool okEnabledBeforeTick = true;
    bool okEnabledAfterTick = false;
    bool okEnabledAfterUntick = true;
    QString page;
};

// The user reads the page, ticks the box (and, when asked to, unticks and
// ticks it again) and presses OK.
WindowAnswerer::Answer trust(Seen *seen)
{
    // The answer runs later, from inside the dialog, and writes through the pointer. The Seen
    // object therefore has to outlive the answerer, which is why tests declare it first.
    return [seen](QDialog *window) {
        auto *box = window->findChild<QCheckBox *>(QStringLiteral("_cbTrustConnect"));
        auto *buttons = window->findChild<QDialogButtonBox *>(QStringLiteral("_dialogButtonBox"));
        auto *browser = window->findChild<QTextBrowser *>(QStringLiteral("_tbErrors"));
        // A different window is closed with a warning instead of being left open, where it would
        // block the test. The Seen values then keep their failing defaults.
        if (!box || !buttons || !browser) {
            qWarning("not the certificate dialog: %s", qPrintable(window->windowTitle()));
            window->reject();
            return true;
        }
        QPushButton *ok = buttons->button(QDialogButtonBox::Ok);
        seen->page = browser->toPlainText();
        seen->okEnabledBeforeTick = ok->isEnabled();
        // Two clicks tick and untick the box, so what is read next is the state after unticking;
        // the third click ticks it for good.
        box->click();
        box->click();
        seen->okEnabledAfterUntick = ok->isEnabled();
        box->click();
        seen->okEnabledAfterTick = ok->isEnabled();
        ok->click();
        return true;
    };
}

// Refuses the certificate through the Cancel button. A window without that button box is rejected,
// so it cannot keep the test waiting.
WindowAnswerer::Answer cancel()
{
    return [](QDialog *window) {
        auto *buttons = window->findChild<QDialogButtonBox *>(QStringLiteral("_dialogButtonBox"));
        if (buttons) {
            buttons->button(QDialogButtonBox::Cancel)->click();
        } else {
            window->reject();
        }
        return true;
    };
}

// Makes a fresh key pair on each call, so two certificates differ even when their options are the
// same.
QSslCertificate certificateFor(const Fixtures::TestCertificateOptions &options)
{
    const auto keys = Fixtures::makeRsaKeyPair(2048);
    return QSslCertificate(Fixtures::makeCertificate(keys, options), QSsl::Pem);
}

} // namespace

// The tests count questions: WindowAnswerer holds the prepared answers, and answered() tells how
// often a dialog really came up. Requests are sent by accounts that start without any approved
// certificate, so whether the dialog appears depends on what the test has approved, refused or
// stored before.
class TestSslErrorDialog : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir _confDir;
    Emulator::ServerEmulator *_server = nullptr;
    QUrl _url;

    // An account as the program makes it, whose requests meet the emulator's
    // untrusted certificate.
    AccountPtr untrustedAccount()
    {
        AccountPtr account = AccountManager::createAccount();
        account->setUrl(_url);
        account->setCredentials(new AccountFixture::TestCredentials(QStringLiteral("alice"), QStringLiteral("secret")));
        account->setCredentialSetting(QStringLiteral("user"), QStringLiteral("alice"));
        account->setDavUser(QStringLiteral("alice"));
        return account;
    }

    // One GET of the status probe; its outcome.
    AccountFixture::Outcome fetchStatus(const AccountPtr &account, QUrl url = {})
    {
        AccountFixture::Outcome outcome;
        if (url.isEmpty()) {
            url = _url;
        }
        url.setPath(url.path() + QStringLiteral("/status.php"));
        auto *job = new AccountFixture::TestJob(account, &outcome, "GET", url);
        // QVERIFY returns without a value on failure, which a function with a result does not
        // allow, so it sits in a lambda of its own. A failure is still recorded, and the outcome
        // is returned as it stands.
        [&] { QVERIFY(AccountFixture::runJob(job, 120000)); }();
        return outcome;
    }

    // Reads the settings file itself instead of asking the account, which proves that the approval
    // was written to disk. The result is empty as long as the first account has nothing stored.
    QString storedCertificates() const
    {
        QSettings settings(ConfigFile().configFile(), QSettings::IniFormat);
        return settings.value(QStringLiteral("Accounts/0/General/CaCertificates")).toString();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_confDir.isValid());
        AccountFixture::prepareNetworkTest();
        // Comes before any ConfigFile is used, so the settings are read and written in the
        // temporary directory.
        QVERIFY(ConfigFile::setConfDir(_confDir.path()));
        ConfigFile().setMigrationPhase(ConfigFile::MigrationPhase(4));
        _server = AccountFixture::startAliceServer(this, &_url);
        QVERIFY(_server);
    }

    // Removes the accounts a test has added to the manager, so the next test does not find them
    // signed in.
    void cleanup() { AccountManager::instance()->shutdown(); }

    void anAcceptedCertificateIsStoredAndNotAskedForAgain()
    {
        // With an approval left in the file, the wait below would end at once without any question
        // having been asked.
        QFile::remove(ConfigFile().configFile());
        Seen seen;
        WindowAnswerer answerer({trust(&seen)});

        // The account's own sign-in meets the certificate first.
        AccountManager::instance()->addAccount(untrustedAccount());
        QTRY_VERIFY_WITH_TIMEOUT(!storedCertificates().isEmpty(), 120000);
        // There is one title, so one question was asked, although the sign-in may send several
        // requests.
        QCOMPARE(answerer.titles(), QStringList{QStringLiteral("Untrusted Certificate")});
        QVERIFY(!seen.okEnabledBeforeTick);
        QVERIFY(!seen.okEnabledAfterUntick);
        QVERIFY(seen.okEnabledAfterTick);
        QVERIFY(seen.page.contains(QStringLiteral("Cannot connect securely to 127.0.0.1:")));
        // The stored text is parsed back into certificates, so it must hold exactly the server's
        // one.
        QCOMPARE(QSslCertificate::fromData(storedCertificates().toLatin1()), QList<QSslCertificate>{_server->certificate()});

        const AccountPtr account = AccountManager::instance()->accounts().first()->account();
        // Succeeds on the approval given above. A second question would show in the count at the
        // end of the test.
        QCOMPARE(fetchStatus(account).status, 200);

        // A restart reads the approval back, and the account's handler lets
        // the certificate's errors pass without asking.
        AccountManager::instance()->shutdown();
        QCOMPARE(AccountManager::instance()->restore(false), AccountManager::AccountsRestoreSuccess);
        const AccountPtr restored = AccountManager::instance()->accounts().first()->account();
        QCOMPARE(restored->approvedCerts(), QList<QSslCertificate>{_server->certificate()});
        QList<QSslCertificate> approvedNow;
        // Calls the handler directly with the error the server's certificate would cause. It
        // accepts, and its list of new approvals stays empty because nothing was approved just
        // now.
        QVERIFY(SslDialogErrorHandler().handleErrors({QSslError(QSslError::SelfSignedCertificate, _server->certificate())},
            QSslConfiguration(), &approvedNow, restored));
        QVERIFY(approvedNow.isEmpty());
        QCOMPARE(answerer.answered(), 1);
    }

    void aCancelledCertificateFailsSilentlyUntilSignInAgain()
    {
        // Two answers for three requests: the second request must fail without using one up.
        WindowAnswerer answerer({cancel(), cancel()});
        const AccountPtr account = untrustedAccount();

        const auto first = fetchStatus(account);
        QCOMPARE(first.error, QNetworkReply::SslHandshakeFailedError);
        QCOMPARE(answerer.answered(), 1);

        // The refusal is remembered by the account, so the same error comes back while the number
        // of questions stays at one.
        const auto second = fetchStatus(account);
        QCOMPARE(second.error, QNetworkReply::SslHandshakeFailedError);
        QCOMPARE(answerer.answered(), 1);
        QVERIFY(account->approvedCerts().isEmpty());

        // Signing in again forgets the refusal: the question comes back.
        account->resetRejectedCertificates();
        QCOMPARE(fetchStatus(account).error, QNetworkReply::SslHandshakeFailedError);
        QCOMPARE(answerer.answered(), 2);
    }

    // The policy's end is given relative to now: an hour ahead it is in force, an hour past it no
    // longer counts.
    void strictTransportSecurity_data()
    {
        QTest::addColumn<int>("expiresInSeconds");
        QTest::addColumn<bool>("asked");
        QTest::newRow("a live policy refuses without asking") << 3600 << false;
        QTest::newRow("an expired policy lets the user decide") << -3600 << true;
    }

    void strictTransportSecurity()
    {
        QFETCH(int, expiresInSeconds);
        QFETCH(bool, asked);

        Fixtures::LogCapture log;
        // The answer is prepared in both rows. Under a live policy it has to stay unused, as the
        // error may not be offered to the user.
        WindowAnswerer answerer({cancel()});
        // Policies are kept for host names only, never for addresses.
        QUrl url = _url;
        url.setHost(QStringLiteral("localhost"));
        const AccountPtr account = untrustedAccount();
        account->setUrl(url);
        // Puts the policy straight into the account's network manager, as if the host had
        // announced it earlier; no successful connection is needed first.
        account->networkAccessManager()->addStrictTransportSecurityHosts(
            {QHstsPolicy(QDateTime::currentDateTimeUtc().addSecs(expiresInSeconds), {}, url.host())});

        QCOMPARE(fetchStatus(account, url).error, QNetworkReply::SslHandshakeFailedError);
        QCOMPARE(answerer.answered(), asked ? 1 : 0);
        // The log line and the question exclude each other, so the request's failure can be put
        // down to the policy and not to the cancelled dialog.
        QCOMPARE(log.matching(QStringLiteral("SSL certificate error, but HSTS is active. Rejecting connection.")).size(), asked ? 0 : 1);
    }

    void errorPage_data()
    {
        // errorsEach may not exceed three, the number of error kinds listed in the test.
        QTest::addColumn<int>("certificates");
        QTest::addColumn<int>("errorsEach");
        QTest::addColumn<bool>("withNullCertificate");
        QTest::newRow("one certificate has one block and no rule") << 1 << 1 << false;
        QTest::newRow("three errors of one certificate share one block") << 1 << 3 << false;
        QTest::newRow("two certificates have two blocks, each ruled off") << 2 << 1 << false;
        QTest::newRow("an error without certificate is an additional error") << 1 << 1 << true;
    }

    void errorPage()
    {
        QFETCH(int, certificates);
        QFETCH(int, errorsEach);
        QFETCH(bool, withNullCertificate);

        // The order counts: the page has to show the errors of a certificate in the order in which
        // they were passed.
        const QList<QSslError::SslError> kinds{QSslError::SelfSignedCertificate, QSslError::CertificateExpired, QSslError::HostNameMismatch};
        QList<QSslError> errors;
        QList<QSslCertificate> made;
        for (int i = 0; i < certificates; ++i) {
            Fixtures::TestCertificateOptions options;
            // Names them "server 0", "server 1" and so on; the shared first word lets the blocks
            // be counted below.
            options.commonName = "server " + QByteArray::number(i);
            made.append(certificateFor(options));
            for (int e = 0; e < errorsEach; ++e) {
                errors.append(QSslError(kinds.at(e), made.last()));
            }
        }
        if (withNullCertificate) {
            errors.append(QSslError(QSslError::UnableToGetLocalIssuerCertificate));
        }

        const AccountPtr account = untrustedAccount();
        SslErrorDialog dialog(account);
        // Besides giving its verdict, this call fills the page and the list of pending
        // certificates, so it has to come before both are read.
        QVERIFY(!dialog.errorsAlreadyApproved(errors));
        // Each certificate is pending once, in order of first appearance, even when three errors
        // name the same one.
        QCOMPARE(dialog.pendingCertificates(), made);
        const QString html = dialog.findChild<QTextBrowser *>(QStringLiteral("_tbErrors"))->toHtml();
        const QString text = dialog.findChild<QTextBrowser *>(QStringLiteral("_tbErrors"))->toPlainText();
        QCOMPARE(text.count(QStringLiteral("with Certificate server")), certificates);
        for (int e = 0; e < errorsEach; ++e) {
            const QString errorText = QSslError(kinds.at(e), made.first()).errorString();
            QVERIFY2(text.contains(errorText), qPrintable(errorText));
            if (e > 0) {
                QVERIFY(text.indexOf(errorText) > text.indexOf(QSslError(kinds.at(e - 1), made.first()).errorString()));
            }
        }
        // A single block has no rule, but with two blocks there are two rules and not one, since
        // each block gets its own.
        QCOMPARE(html.count(QStringLiteral("<hr")), certificates > 1 ? certificates : 0);
        QCOMPARE(text.contains(QStringLiteral("Additional errors:")), withNullCertificate);

        // Once approved, the same errors pass without a question, except the
        // one without a certificate, which can never be approved.
        account->addApprovedCerts(made);
        SslErrorDialog again(account);
        QCOMPARE(again.errorsAlreadyApproved(errors), !withNullCertificate);
        QVERIFY(again.pendingCertificates().isEmpty());
        // With all errors covered by approvals, the dialog counts the connection as trusted
        // although nobody ticked the box.
        QCOMPARE(again.trustConnection(), !withNullCertificate);
    }

    void certificateDetails_data()
    {
        QTest::addColumn<int>("effectiveDaysAgo");
        QTest::addColumn<bool>("showsSha1");
        // The options take an age in days, so the fixed date is turned into a distance from today;
        // the certificate stays one of 2015 whenever the test runs.
        const int daysSince2015 = QDate(2015, 6, 1).daysTo(QDate::currentDate());
        QTest::newRow("a certificate effective in 2015 shows its SHA-1 fingerprint") << daysSince2015 << true;
        QTest::newRow("a recent certificate shows only the longer fingerprints") << 1 << false;
    }

    void certificateDetails()
    {
        QFETCH(int, effectiveDaysAgo);
        QFETCH(bool, showsSha1);

        Fixtures::TestCertificateOptions options;
        // Characters with a meaning in HTML, which have to appear escaped on the page.
        options.commonName = "a<b&c";
        // Negative, because the start of validity is given in days from now and has to lie in the
        // past.
        options.notBeforeDays = -effectiveDaysAgo;
        const QSslCertificate certificate = certificateFor(options);
        SslErrorDialog dialog(untrustedAccount());
        const QString html = dialog.certificateDetailsHtml(certificate);

        QVERIFY(html.contains(QStringLiteral("with Certificate a&lt;b&amp;c")));
        QCOMPARE(html.contains(QStringLiteral("Fingerprint (SHA1): <tt>")), showsSha1);
        const QString sha256 = QString::fromLatin1(certificate.digest(QCryptographicHash::Sha256).toHex());
        // Checks the grouping by the first two bytes: a digest starting with "ab12" must be shown
        // as "ab:12".
        QVERIFY(html.contains(QStringLiteral("Fingerprint (SHA-256): <tt>%1:%2").arg(sha256.left(2), sha256.mid(2, 2))));
        // A subject without unit or country says so; an issuer without them
        // shows no label without a value.
        QVERIFY(html.contains(QStringLiteral("Organization: Tessarine Tests<br/>Unit: &lt;not specified&gt;<br/>Country: &lt;not specified&gt;")));
        QVERIFY2(html.contains(QStringLiteral("<div id=\"issuer\"><p>Organization: Tessarine Tests</p></div>")), qPrintable(html));
    }

    // Last: the server keeps its new certificate.
    void aRenewedCertificateIsAskedAboutAgain()
    {
        Seen seen;
        WindowAnswerer answerer({trust(&seen)});
        const AccountPtr account = untrustedAccount();
        const QSslCertificate first = _server->certificate();
        // With the first certificate approved beforehand the request succeeds without a question,
        // so the one asked later can only concern the new certificate.
        account->setApprovedCerts({first});
        QCOMPARE(fetchStatus(account).status, 200);
        QCOMPARE(answerer.answered(), 0);

        QVERIFY(_server->switchToSecondCertificate());
        QVERIFY(_server->certificate() != first);
        // An open connection would be reused without a new handshake, and the changed certificate
        // would go unnoticed.
        account->networkAccessManager()->clearConnectionCache();
        QCOMPARE(fetchStatus(account).status, 200);
        QCOMPARE(answerer.answered(), 1);
        // The new approval is added behind the old one and does not replace it.
        QCOMPARE(account->approvedCerts(), (QList<QSslCertificate>{first, _server->certificate()}));
    }

    // Without a list to return approvals in, or without an account to look them up, the handler
    // refuses, even though no errors are passed at all. The missing list is also reported once in
    // the log.
    void handlerWithoutOutListRefuses()
    {
        Fixtures::LogCapture log;
        SslDialogErrorHandler handler;
        QVERIFY(!handler.handleErrors({}, QSslConfiguration(), nullptr, untrustedAccount()));
        QCOMPARE(log.matching(QStringLiteral("Certs parameter required but is NULL!")).size(), 1);
        QList<QSslCertificate> out;
        QVERIFY(!handler.handleErrors({}, QSslConfiguration(), &out, AccountPtr()));
    }
};

// Creates the application object that the dialogs need and runs the private slots as tests in the
// order of their declaration, which the certificate switch near the end depends on.
QTEST_MAIN(TestSslErrorDialog)
#include "tst_sslerrordialog.moc"
