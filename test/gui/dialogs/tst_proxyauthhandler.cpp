// Proxy authentication: a real tinyproxy on loopback that demands Basic
// authentication stands between the accounts and the server emulator; the
// credentials come from the real credential store or from the dialog, which
// the test answers as the user.

#include "accounts/accountmanager.h"
#include "dialogs/proxyauthdialog.h"

#include "account/account.h"
#include "common/utility.h"
#include "config/configfile.h"
#include "config/theme.h"

#include "accountfixture.h"
#include "authproxy.h"
#include "logcapture.h"
#include "windowanswerer.h"

#include <QtCore/QLoggingCategory>
#include <QtCore/QSettings>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QNetworkReply>
#include <QtTest/QtTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>

#include <qt6keychain/keychain.h>

#include <optional>

using namespace FHX;
using Fixtures::AuthProxy;
using Fixtures::WindowAnswerer;

namespace {

const QString proxyUser = QStringLiteral("puser");
const QString proxyPassword = QStringLiteral("proxy-secret");

void runJob(QKeychain::Job &job)
{
    job.setAutoDelete(false);
    QEventLoop loop;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
    job.start();
    loop.exec();
}

// The store's entries of proxies hold text.
void storePassword(const QString &proxyKey, const QString &password)
{
    QKeychain::WritePasswordJob job(Theme::instance()->appName());
    job.setKey(proxyKey + QStringLiteral("/password"));
    job.setTextData(password);
    runJob(job);
    QCOMPARE(job.error(), QKeychain::NoError);
}

std::optional<QString> storedPassword(const QString &proxyKey)
{
    QKeychain::ReadPasswordJob job(Theme::instance()->appName());
    job.setKey(proxyKey + QStringLiteral("/password"));
    runJob(job);
    if (job.error() != QKeychain::NoError) {
        return std::nullopt;
    }
    return job.textData();
}

QString userNameKey(const QString &proxyKey)
{
    return QStringLiteral("Proxy/Credentials/%1/username").arg(proxyKey);
}

// The user types into the dialog and confirms.
WindowAnswerer::Answer enter(const QString &user, const QString &password, const std::function<bool()> &when = {})
{
    return [=](QDialog *window) {
        if (when && !when()) {
            return false;
        }
        window->findChild<QLineEdit *>(QStringLiteral("usernameEdit"))->setText(user);
        window->findChild<QLineEdit *>(QStringLiteral("passwordEdit"))->setText(password);
        window->accept();
        return true;
    };
}

WindowAnswerer::Answer cancel()
{
    return [](QDialog *window) {
        window->reject();
        return true;
    };
}

} // namespace

class TestProxyAuthHandler : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir _confDir;
    Emulator::ServerEmulator *_server = nullptr;
    QUrl _url;

    // An account the way the program makes them, so the handler answers its
    // proxy's questions, whose access manager reaches the server through the
    // proxy as it would through the system's proxy: the account's own
    // settings name none. (Qt never sends a request for a loopback host
    // through the application-wide proxy, so the test gives the proxy to the
    // access manager itself.)
    AccountPtr proxiedAccount(const AuthProxy &proxy)
    {
        AccountPtr account = AccountManager::createAccount();
        account->setUrl(_url);
        account->setSslConfiguration(AccountFixture::trusting(_server->certificate()));
        account->setCredentials(new AccountFixture::TestCredentials(QStringLiteral("alice"), QStringLiteral("secret")));
        account->setDavUser(QStringLiteral("alice"));
        account->networkAccessManager()->setProxy(proxy.proxy());
        return account;
    }

    static QNetworkReply *requestStatus(const AccountPtr &account, const QUrl &url)
    {
        return account->sendRawRequest("GET", Utility::concatUrlPath(url, QStringLiteral("/status.php")));
    }

    QNetworkReply::NetworkError fetchStatus(const AccountPtr &account)
    {
        std::unique_ptr<QNetworkReply> reply(requestStatus(account, _url));
        [&] { QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 60000); }();
        return reply->error();
    }

    static QString readUserName(const QString &proxyKey)
    {
        return QSettings(ConfigFile().configFile(), QSettings::IniFormat).value(userNameKey(proxyKey)).toString();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_confDir.isValid());
        // The tests read the handler's log to see requests waiting.
        QLoggingCategory::setFilterRules(QStringLiteral("stratovel.gui.credentials.proxy.info=true"));
        AccountFixture::prepareNetworkTest();
        QVERIFY(ConfigFile::setConfDir(_confDir.path()));
        _server = AccountFixture::startAliceServer(this, &_url);
        QVERIFY(_server);
    }

    void storedCredentialsNeedNoDialog()
    {
        AuthProxy proxy;
        const QString problem = proxy.start(proxyUser, proxyPassword);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        {
            QSettings settings(ConfigFile().configFile(), QSettings::IniFormat);
            settings.setValue(userNameKey(proxy.key()), proxyUser);
        }
        storePassword(proxy.key(), proxyPassword);

        WindowAnswerer user({});
        QCOMPARE(fetchStatus(proxiedAccount(proxy)), QNetworkReply::NoError);
        QCOMPARE(user.answered(), 0);
        QCOMPARE(storedPassword(proxy.key()), std::optional<QString>(proxyPassword));
    }

    void concurrentRequestsShareOneDialogWhoseAnswerIsStored()
    {
        AuthProxy proxy;
        const QString problem = proxy.start(proxyUser, proxyPassword);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));

        // The user answers once both requests wait for the dialog.
        Fixtures::LogCapture log;
        WindowAnswerer user({enter(proxyUser, proxyPassword, [&log] {
            return log.matching(QStringLiteral("Proxy auth required for")).size() >= 2;
        })});
        const AccountPtr first = proxiedAccount(proxy);
        const AccountPtr second = proxiedAccount(proxy);
        std::unique_ptr<QNetworkReply> firstReply(requestStatus(first, _url));
        std::unique_ptr<QNetworkReply> secondReply(requestStatus(second, _url));
        QTRY_VERIFY_WITH_TIMEOUT(firstReply->isFinished() && secondReply->isFinished(), 60000);

        QCOMPARE(firstReply->error(), QNetworkReply::NoError);
        QCOMPARE(secondReply->error(), QNetworkReply::NoError);
        QCOMPARE(user.titles(), QStringList{QStringLiteral("Proxy authentication required")});
        QCOMPARE(readUserName(proxy.key()), proxyUser);
        QCOMPARE(storedPassword(proxy.key()), std::optional<QString>(proxyPassword));
    }

    void aCancelBlocksTheProxyUntilAnotherOneAsks()
    {
        AuthProxy first;
        AuthProxy second;
        QString problem = first.start(proxyUser, proxyPassword);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        problem = second.start(proxyUser, proxyPassword);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));

        WindowAnswerer user({cancel(), enter(proxyUser, proxyPassword)});
        QCOMPARE(fetchStatus(proxiedAccount(first)), QNetworkReply::ProxyAuthenticationRequiredError);
        QCOMPARE(user.answered(), 1);
        // Nothing was stored for the cancelled prompt.
        QCOMPARE(readUserName(first.key()), QString());

        // Later requests through the same proxy are not asked about.
        QCOMPARE(fetchStatus(proxiedAccount(first)), QNetworkReply::ProxyAuthenticationRequiredError);
        QCOMPARE(user.answered(), 1);

        QCOMPARE(fetchStatus(proxiedAccount(second)), QNetworkReply::NoError);
        QCOMPARE(user.answered(), 2);
    }

    void aProxyConfiguredByHandIsLeftAlone()
    {
        AuthProxy proxy;
        const QString problem = proxy.start(proxyUser, proxyPassword);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));

        WindowAnswerer user({});
        const AccountPtr account = proxiedAccount(proxy);
        // A server elsewhere, which only the proxy could reach (a server on
        // this machine is reached past any proxy): the proxy asks for its
        // login before it looks for the server.
        QUrl elsewhere = _url;
        elsewhere.setHost(QStringLiteral("tessarine.invalid"));
        account->setUrl(elsewhere);
        // The user's own choice of proxy, without a user name.
        account->setProxySettings(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), proxy.port(), false, QString(), QString());
        std::unique_ptr<QNetworkReply> reply(requestStatus(account, elsewhere));
        QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 60000);
        QCOMPARE(reply->error(), QNetworkReply::ProxyAuthenticationRequiredError);
        QCOMPARE(user.answered(), 0);
        QCOMPARE(readUserName(proxy.key()), QString());
    }

    void theDialogStartsEmptyAndHidesThePassword()
    {
        ProxyAuthDialog dialog;
        auto *userEdit = dialog.findChild<QLineEdit *>(QStringLiteral("usernameEdit"));
        auto *passwordEdit = dialog.findChild<QLineEdit *>(QStringLiteral("passwordEdit"));
        userEdit->setText(QStringLiteral("earlier"));
        passwordEdit->setText(QStringLiteral("earlier"));
        dialog.clearEntries();
        QCOMPARE(dialog.enteredUserName(), QString());
        QCOMPARE(dialog.enteredPassword(), QString());
        QCOMPARE(passwordEdit->echoMode(), QLineEdit::Password);

        // An address is text, never markup.
        dialog.setProxyAddressText(QStringLiteral("<b>proxy</b>:8080"));
        QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("proxyAddress"))->textFormat(), Qt::PlainText);

        dialog.open();
        QTest::keyClick(&dialog, Qt::Key_Escape);
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
    }
};

QTEST_MAIN(TestProxyAuthHandler)
#include "tst_proxyauthhandler.moc"
