// The password prompt of basic-authentication accounts: the probe of the
// server's login type against the emulator over loopback HTTPS, the dialog
// answered from a timer, and the password stored in the real credential store.

#include "creds/httpcredentialsgui.h"

#include "account/account.h"
#include "config/configfile.h"

#include "accountfixture.h"
#include "keychainfixture.h"

#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QInputDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>

using namespace FHX;

namespace {

// The prompt with a keychain failure recorded, as a failed read leaves it.
class PromptedCredentials : public HttpCredentialsGui
{
public:
    using HttpCredentialsGui::HttpCredentialsGui;
    // Both setters write fields of the base class that the prompt reads, which spares the tests a
    // real failed keychain read. They have effect only if called before askFromUser().
    void setFetchError(const QString &error) { _fetchErrorString = error; }
    void setPreviousPassword(const QString &password) { _previousPassword = password; }
};

// Finds the prompt among the top-level widgets, as the credentials open it themselves and hand out
// no pointer. The result is null while none is open.
QInputDialog *openPrompt()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        auto *dialog = qobject_cast<QInputDialog *>(widget);
        // A dialog already closed may still be in the list until it is deleted, so only a visible
        // one counts.
        if (dialog && dialog->isVisible()) {
            return dialog;
        }
    }
    return nullptr;
}

} // namespace

// The tests share one server, whose front page either asks for basic authentication or does not;
// that option decides whether a prompt appears. Each test sets the option first, lets the
// credentials probe the server and waits for the asked signal, with a timer answering the dialog
// meanwhile.
class TestHttpCredentialsGui : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir _confDir;
    Emulator::ServerEmulator *_server = nullptr;
    QUrl _url;
    // The account's id is part of the keychain key. Counting up keeps the entries of different
    // accounts apart in the real credential store.
    int _nextId = 300;
    // Holding the shared pointers keeps the accounts alive after the test that made them has
    // returned.
    QList<AccountPtr> _accounts;

    AccountPtr makeAccount(const QUrl &url, const QString &user, const QString &version)
    {
        auto account = Account::create();
        account->setUrl(url);
        account->setProperty("id", QString::number(_nextId++));
        account->setServerVersion(version);
        account->setSslConfiguration(AccountFixture::trusting(_server->certificate()));
        account->setCredentials(new PromptedCredentials);
        // The user name is stored as a setting of the credentials and then fetched by them, so
        // this order matters: credentials, setting, fetchUser().
        account->setCredentialSetting(QStringLiteral("user"), user);
        qobject_cast<HttpCredentials *>(account->credentials())->fetchUser();
        _accounts.append(account);
        return account;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_confDir.isValid());
        AccountFixture::prepareNetworkTest();
        QVERIFY(ConfigFile::setConfDir(_confDir.path()));
        // Fills in the address as well. The data functions run after this one and can therefore
        // build their expected links from it.
        _server = AccountFixture::startAliceServer(this, &_url);
        QVERIFY(_server);
    }

    void aServerWithoutBasicLoginGetsNoDialog()
    {
        // Without a challenge on the front page, the probe finds no basic login for which a
        // password could be asked.
        _server->state().options().basicChallengeOnRoot = false;
        auto account = makeAccount(_url, QStringLiteral("alice"), QStringLiteral("30.0.5"));
        QSignalSpy asked(account->credentials(), &AbstractCredentials::asked);
        account->credentials()->askFromUser();
        // The signal has to come even though nobody was asked, since whoever started the request
        // waits for it.
        QTRY_COMPARE_WITH_TIMEOUT(asked.size(), 1, 30000);
        QVERIFY(!openPrompt());
        QVERIFY(!account->credentials()->ready());
    }

    void thePromptAsksForThePasswordAndStoresIt_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("keychainError");
        QTest::addColumn<QStringList>("expectedParts");
        QTest::addColumn<QStringList>("absentParts");

        // The trailing slash is removed so that the expected links have exactly one before
        // index.php. The first row sets the path to a slash and so checks that the program does
        // not double it.
        const QString base = _url.toString(QUrl::StripTrailingSlash);
        QTest::newRow("a server of version 12 links its personal security page")
            << QStringLiteral("/") << QStringLiteral("alice") << QStringLiteral("12.0.3") << QString()
            << QStringList{QStringLiteral("Username: alice<br>"),
                   QStringLiteral("<a href=\"%1/index.php/settings/personal#security\">Click here</a>").arg(base)}
            << QStringList{QStringLiteral("Reading from keychain")};
        // The label names the account in any case, but the sentence with the link has to be
        // missing.
        QTest::newRow("a server of version 10 has no app-password link")
            << QString() << QStringLiteral("alice") << QStringLiteral("10.0.0") << QString() << QStringList{QStringLiteral("Account: alice@")}
            << QStringList{QStringLiteral("Click here")};
        // The label is rich text, so a name with markup must be escaped: the < becomes &lt; and
        // the & becomes &amp;. The raw form may not occur anywhere.
        QTest::newRow("markup in names and the link is shown as text")
            << QString() << QStringLiteral("<b>al&ice") << QStringLiteral("30.0.5") << QString()
            << QStringList{QStringLiteral("Username: &lt;b&gt;al&amp;ice<br>"),
                   QStringLiteral("href=\"%1/index.php/settings/user/security\"").arg(base)}
            << QStringList{QStringLiteral("<b>al")};
        // The error text comes from outside the program and is escaped in the same way as the
        // names.
        QTest::newRow("a failed keychain read is quoted")
            << QString() << QStringLiteral("alice") << QStringLiteral("30.0.5") << QStringLiteral("locked <store>")
            << QStringList{QStringLiteral("<br>Reading from keychain failed with error: \"locked &lt;store&gt;\"<br>")} << QStringList{};
    }

    void thePromptAsksForThePasswordAndStoresIt()
    {
        QFETCH(QString, path);
        QFETCH(QString, user);
        QFETCH(QString, version);
        QFETCH(QString, keychainError);
        QFETCH(QStringList, expectedParts);
        QFETCH(QStringList, absentParts);

        // The front page asks for a password: basic authentication.
        _server->state().options().basicChallengeOnRoot = true;
        QUrl url = _url;
        url.setPath(path);
        auto account = makeAccount(url, user, version);
        // The cast needs no check, because makeAccount() gives each account credentials of this
        // class.
        auto *credentials = static_cast<PromptedCredentials *>(account->credentials());
        credentials->setFetchError(keychainError);
        credentials->setPreviousPassword(QStringLiteral("old-password"));

        QString labelText;
        QString prefilled;
        QLineEdit::EchoMode echo = QLineEdit::Normal;
        Qt::TextFormat format = Qt::AutoText;
        // The dialog opens only after the server has answered the probe, at a time the test cannot
        // know. The timer therefore looks for it every 10 ms, and it goes on running while the
        // dialog has its own event loop.
        QTimer answer;
        answer.setInterval(10);
        connect(&answer, &QTimer::timeout, this, [&] {
            QInputDialog *dialog = openPrompt();
            if (!dialog) {
                return;
            }
            // Stopped first, so that a further tick cannot answer the same dialog twice.
            answer.stop();
            // Everything is copied out before accept(), as the dialog may no longer exist when the
            // checks run.
            labelText = dialog->labelText();
            prefilled = dialog->textValue();
            echo = dialog->textEchoMode();
            format = dialog->findChild<QLabel *>()->textFormat();
            dialog->setTextValue(QStringLiteral("typed password"));
            dialog->accept();
        });
        answer.start();

        QSignalSpy asked(credentials, &AbstractCredentials::asked);
        credentials->askFromUser();
        QTRY_COMPARE_WITH_TIMEOUT(asked.size(), 1, 30000);
        // Switched back before the first check, because a failing check returns at once and would
        // leave the challenge on for the next test.
        _server->state().options().basicChallengeOnRoot = false;

        QVERIFY(labelText.startsWith(QStringLiteral("Please enter Tessarine password:<br><br>")));
        for (const QString &part : expectedParts) {
            QVERIFY2(labelText.contains(part), qPrintable(labelText));
        }
        for (const QString &part : absentParts) {
            QVERIFY2(!labelText.contains(part), qPrintable(labelText));
        }
        QCOMPARE(prefilled, QStringLiteral("old-password"));
        QCOMPARE(echo, QLineEdit::Password);
        // The format is set explicitly. With automatic detection, the content of the label would
        // decide whether its tags are interpreted.
        QCOMPARE(format, Qt::RichText);

        QVERIFY(credentials->ready());
        QCOMPARE(credentials->password(), QStringLiteral("typed password"));
        // The key is built from the row's own URL with its path, the user and the id, so it must
        // match what the credentials were made with.
        const QString passwordKey = AbstractCredentials::keychainKey(url.toString(), user, account->id());
        // The password is written in the background after asked was sent, hence the wait.
        QTRY_COMPARE_WITH_TIMEOUT(KeychainFixture::stored(passwordKey), std::optional<QByteArray>("typed password"), 30000);
        // The store is the real one and outlives the test, so the entry is taken out again.
        KeychainFixture::remove(passwordKey);
    }

    // The rows give the base address with and without a trailing slash, and the link must have a
    // single slash in both cases. The page also depends on the major version: 13 gets the plain
    // page, 11 the same page with an anchor.
    void theAppPasswordLinkFollowsTheServerVersion_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("expected");
        const QString text = QStringLiteral("<a href=\"%1\">Click here</a> to request an app password from the web interface.");
        QTest::newRow("13 and later link the user security page") << QStringLiteral("https://h.example/") << QStringLiteral("13.0.0")
                                                                   << text.arg(QStringLiteral("https://h.example/index.php/settings/user/security"));
        QTest::newRow("11 links the security anchor") << QStringLiteral("https://h.example") << QStringLiteral("11.0.2")
                                                     << text.arg(QStringLiteral("https://h.example/index.php/settings/user/security#security"));
        QTest::newRow("no version, no link") << QStringLiteral("https://h.example/") << QString() << QString();
        // Inside the href attribute the & of the path has to appear as &amp;, while the rest of
        // the address stays as it is.
        QTest::newRow("an ampersand in the account URL cannot end the link's attribute")
            << QStringLiteral("https://h.example/a&b/") << QStringLiteral("30.0.0")
            << text.arg(QStringLiteral("https://h.example/a&amp;b/index.php/settings/user/security"));
    }

    void theAppPasswordLinkFollowsTheServerVersion()
    {
        QFETCH(QString, url);
        QFETCH(QString, version);
        QFETCH(QString, expected);
        // The link text depends on URL and version alone, so a bare account without credentials or
        // server will do.
        auto account = Account::create();
        account->setUrl(QUrl(url));
        account->setServerVersion(version);
        QCOMPARE(HttpCredentialsGui::appPasswordLinkText(account.data()), expected);
    }

    // Goes the same way as the test that types a password, up to the open dialog, and then rejects
    // it.
    void cancellingChangesNothing()
    {
        _server->state().options().basicChallengeOnRoot = true;
        auto account = makeAccount(_url, QStringLiteral("alice"), QStringLiteral("30.0.5"));
        QTimer answer;
        answer.setInterval(10);
        connect(&answer, &QTimer::timeout, this, [&] {
            if (QInputDialog *dialog = openPrompt()) {
                answer.stop();
                dialog->reject();
            }
        });
        answer.start();
        QSignalSpy asked(account->credentials(), &AbstractCredentials::asked);
        account->credentials()->askFromUser();
        // The signal must follow a cancelled prompt too; otherwise the side that asked would wait
        // forever.
        QTRY_COMPARE_WITH_TIMEOUT(asked.size(), 1, 30000);
        _server->state().options().basicChallengeOnRoot = false;
        // No password was typed, so the credentials must neither count as ready nor hold one.
        QVERIFY(!account->credentials()->ready());
        QVERIFY(account->credentials()->password().isEmpty());
    }
};

QTEST_MAIN(TestHttpCredentialsGui)
#include "tst_httpcredentialsgui.moc"
