// Remote wipe against the server emulator over loopback HTTPS: the test marks
// an app password for wiping on the server, the account meets a 401 with it,
// and the account, its settings and its secrets go; the server hears of the
// wipe once. Without a mark, nothing stored is removed and the user is asked.

#include "accounts/accountmanager.h"

#include "account/account.h"
#include "config/configfile.h"
#include "core/abstractcredentials.h"
#include "account/jsonapijob.h"

#include "accountfixture.h"
#include "connectionfixture.h"
#include "keychainfixture.h"
#include "logcapture.h"
#include "remotewipehandler.h"

#include <QtCore/QSettings>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

using namespace FHX;

namespace {

const QByteArray appPassword = "wipe-me-0123456789";

} // namespace

class TestRemoteWipe : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir _confDir;
    Emulator::ServerEmulator *_server = nullptr;
    QUrl _url;

    AccountManager *manager() { return AccountManager::instance(); }
    Emulator::RemoteWipeHandler *wipes() { return _server->dispatcher().handler<Emulator::RemoteWipeHandler>(); }

    // An account of alice whose credentials and stored app password are
    // `password`, added to the manager and saved.
    AccountState *addAlice(const QUrl &url, const QByteArray &password)
    {
        AccountPtr account = AccountManager::createAccount();
        account->setUrl(url);
        account->setSslConfiguration(AccountFixture::trusting(_server->certificate()));
        account->setCredentials(new AccountFixture::TestCredentials(QStringLiteral("alice"), QString::fromLatin1(password)));
        account->setCredentialSetting(QStringLiteral("user"), QStringLiteral("alice"));
        account->setDavUser(QStringLiteral("alice"));
        AccountState *state = manager()->addAccount(account);
        account->writeAppPasswordOnce(QString::fromLatin1(password));
        manager()->save(true);
        KeychainFixture::stored(QStringLiteral("tessarine-test-drain"));
        return state;
    }

    static QString appPasswordKey(const AccountPtr &account)
    {
        return AbstractCredentials::keychainKey(account->url().toString(), QStringLiteral("alice_app-password"), account->id());
    }

    // Where the account's credentials keep the password they log in with.
    static QString credentialsKey(const AccountPtr &account)
    {
        return AbstractCredentials::keychainKey(account->url().toString(), QStringLiteral("alice"), account->id());
    }

    // A request that the server refuses with 401 when the password no longer
    // logs in, as any job of the account may meet.
    static void meetTheServer(const AccountPtr &account)
    {
        auto *job = new JsonApiJob(account, QStringLiteral("ocs/v1.php/cloud/user"));
        job->start();
    }

    bool accountListed(const AccountPtr &account)
    {
        for (const auto &state : manager()->accounts()) {
            if (state->account() == account) {
                return true;
            }
        }
        return false;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_confDir.isValid());
        AccountFixture::prepareNetworkTest();
        QVERIFY(ConfigFile::setConfDir(_confDir.path()));
        _server = AccountFixture::startAliceServer(this, &_url);
        QVERIFY(_server);
        ConnectionFixture::trustEverywhere(_server->certificate());
        QVERIFY(wipes());
    }

    void init()
    {
        manager()->shutdown();
        QFile::remove(ConfigFile().configFile());
        _server->state().clearRequests();
    }

    void cleanupTestCase() { manager()->shutdown(); }

    void aMarkedAppPasswordWipesOnlyItsOwnAccount()
    {
        _server->user(QStringLiteral("alice"))->appPasswords.append(appPassword);
        // The same user on the same host under another path: it shares the
        // display name, and must survive.
        QUrl otherUrl = _url;
        otherUrl.setPath(QStringLiteral("/other"));
        AccountState *other = addAlice(otherUrl, "other-app-password");
        AccountState *wiped = addAlice(_url, appPassword);
        const AccountPtr account = wiped->account();
        QCOMPARE(other->account()->displayName(), account->displayName());
        const QString id = account->id();
        const QString storedKey = credentialsKey(account);
        QCOMPARE(KeychainFixture::stored(storedKey), std::optional<QByteArray>(appPassword));
        const qsizetype confirmedBefore = wipes()->confirmations().size();

        QVERIFY(wipes()->markForWipe(QStringLiteral("alice"), appPassword));
        Fixtures::LogCapture log;
        meetTheServer(account);

        QTRY_VERIFY_WITH_TIMEOUT(!accountListed(account), 60000);
        QCOMPARE(log.matching(QStringLiteral("Starting remote wipe for")).size(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(wipes()->confirmations().mid(confirmedBefore), QList<QByteArray>{appPassword}, 60000);
        QVERIFY(!wipes()->isPending(appPassword));

        // The other account is untouched.
        QVERIFY(accountListed(other->account()));
        QSettings settings(ConfigFile().configFile(), QSettings::IniFormat);
        QVERIFY(!settings.contains(QStringLiteral("Accounts/%1/url").arg(id)));
        QVERIFY(settings.contains(QStringLiteral("Accounts/%1/url").arg(other->account()->id())));

        // Both requests prove the device with the app password alone.
        const auto requests = AccountFixture::requestsTo(*_server, QStringLiteral("/core/wipe/check"))
            + AccountFixture::requestsTo(*_server, QStringLiteral("/core/wipe/success"));
        QVERIFY(requests.size() >= 2);
        for (const auto &request : requests) {
            QCOMPARE(request.body, QByteArray("token=") + appPassword);
            QCOMPARE(request.header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
            QVERIFY(request.header("Authorization").isEmpty());
            QVERIFY(request.header("Cookie").isEmpty());
        }

        // Later removals, here of every account at shutdown, confirm nothing
        // more.
        manager()->shutdown();
        QCOMPARE(log.matching(QStringLiteral("Notifying server about successful remote wipe for")).size(), 1);
        // The password the account logged in with went with it.
        QTRY_VERIFY_WITH_TIMEOUT(!KeychainFixture::stored(storedKey).has_value(), 60000);
    }

    void aRemoteWipeOfAnAccountAlreadyGoneDoesNothing()
    {
        _server->user(QStringLiteral("alice"))->appPasswords.append(appPassword);
        AccountState *state = addAlice(_url, appPassword);
        const AccountPtr account = state->account();
        QVERIFY(wipes()->markForWipe(QStringLiteral("alice"), appPassword));

        // The user removed the account, while a folder still holds its
        // state; then a request of the account meets the rejection, and the
        // server answers the check with a wipe.
        const AccountStatePtr stillHeld(state);
        manager()->deleteAccount(state);
        Fixtures::LogCapture log;
        account->handleInvalidCredentials();
        QTRY_VERIFY_WITH_TIMEOUT(!log.matching(QStringLiteral("is no longer known")).isEmpty(), 60000);
        QVERIFY(log.matching(QStringLiteral("Starting remote wipe")).isEmpty());
        QVERIFY(log.matching(QStringLiteral("Notifying server")).isEmpty());
        QVERIFY(wipes()->isPending(appPassword));
    }

    void aRejectedPasswordWithoutAWipeKeepsTheAppPasswordAndAsksTheUser()
    {
        // The server no longer knows this password, and no wipe is marked.
        const QByteArray revoked = "revoked-app-password";
        AccountState *state = addAlice(_url, revoked);
        const AccountPtr account = state->account();
        const QString storedKey = appPasswordKey(account);
        const qsizetype confirmedBefore = wipes()->confirmations().size();
        QList<AccountState::State> states;
        connect(state, &AccountState::stateChanged, this, [&states](AccountState::State s) { states.append(s); });

        meetTheServer(account);
        QTRY_VERIFY_WITH_TIMEOUT(states.contains(AccountState::AskingCredentials), 60000);
        disconnect(state, nullptr, this, nullptr);

        QVERIFY(!wipes()->checks().isEmpty());
        QVERIFY(wipes()->checks().contains(revoked));
        QCOMPARE(wipes()->confirmations().size(), confirmedBefore);
        QVERIFY(accountListed(account));
        KeychainFixture::stored(QStringLiteral("tessarine-test-drain"));
        QCOMPARE(KeychainFixture::stored(storedKey), std::optional<QByteArray>(revoked));
    }
};

QTEST_MAIN(TestRemoteWipe)
#include "tst_remotewipe.moc"
