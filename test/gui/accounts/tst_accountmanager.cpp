// The account manager with its settings storage: accounts saved to a real
// settings file and the real credential store, restored from it, and deleted
// against the server emulator over loopback HTTPS.

#include "accounts/accountmanager.h"

#include "account/account.h"
#include "account/cookiejar.h"
#include "config/configfile.h"
#include "core/abstractcredentials.h"

#include "accountfixture.h"
#include "connectionfixture.h"
#include "keychainfixture.h"

#include <QtCore/QFile>
#include <QtCore/QPointer>
#include <QtCore/QScopeGuard>
#include <QtCore/QSettings>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkCookie>
#include <QtNetwork/QNetworkReply>
#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>

#include <algorithm>

using namespace FHX;

using SettingsValues = QMap<QString, QVariant>;

namespace {

const QByteArray appPassword = "app-password-of-alice";

// Waits until every credential-store job started before has been served: the
// store answers in order.
void drainStore()
{
    KeychainFixture::stored(QStringLiteral("tessarine-test-drain"));
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

} // namespace

class TestAccountManager : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir _confDir;
    Emulator::ServerEmulator *_server = nullptr;
    QUrl _url;

    AccountManager *manager() { return AccountManager::instance(); }

    QString settingsFile() const { return ConfigFile().configFile(); }

    // An empty settings file and an empty manager.
    void startAfresh()
    {
        manager()->shutdown();
        QFile::remove(settingsFile());
        QCOMPARE(manager()->restore(false), AccountManager::AccountsNotFound);
    }

    void writeSettings(const QMap<QString, QVariant> &values)
    {
        QSettings settings(settingsFile(), QSettings::IniFormat);
        for (auto it = values.cbegin(); it != values.cend(); ++it) {
            settings.setValue(it.key(), it.value());
        }
    }

    AccountPtr aliceAccount()
    {
        auto account = AccountFixture::makeAccount(*_server, _url, QStringLiteral("alice"), QString::fromLatin1(appPassword));
        account->setDavDisplayName(QStringLiteral("Alice"));
        return account;
    }

    // A session cookie of the server's that is kept for a day.
    QNetworkCookie lastingCookie(const QByteArray &value) const
    {
        QNetworkCookie cookie("session", value);
        cookie.setDomain(_url.host());
        cookie.setExpirationDate(QDateTime::currentDateTimeUtc().addDays(1));
        return cookie;
    }

    // The cookie file that another configuration keeps, with one cookie, for
    // an account of id 0 in the standard place (the tests' standard locations
    // are apart from the user's own); empty when it cannot be written.
    QString othersCookieFile() const
    {
        const QString path = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) + QStringLiteral("/cookies0.db");
        CookieJar jar;
        if (!jar.insertCookie(lastingCookie("another configuration's")) || !jar.save(path)) {
            QFile::remove(path);
            return {};
        }
        return path;
    }

    QString proxyPasswordKey(const QString &port) const
    {
        return QStringLiteral("alice@127.0.0.1:%1_proxy_password").arg(port);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_confDir.isValid());
        AccountFixture::prepareNetworkTest();
        QVERIFY(ConfigFile::setConfDir(_confDir.path()));
        // The start-up has finished any configuration migration before the
        // accounts are used: a restore that finds none, or imports from an
        // earlier client, raises the phase only while the start-up runs.
        ConfigFile().setMigrationPhase(ConfigFile::MigrationPhase(4));
        _server = AccountFixture::startAliceServer(this, &_url);
        QVERIFY(_server);
        // Every account's connection check starts from the default TLS
        // configuration.
        ConnectionFixture::trustEverywhere(_server->certificate());
    }

    void cleanup()
    {
        manager()->shutdown();
        drainStore();
    }

    void saveAndRestoreKeepEveryField()
    {
        startAfresh();
        const QString proxyKey = proxyPasswordKey(QString::number(_url.port()));
        KeychainFixture::remove(proxyKey);

        auto account = aliceAccount();
        account->setProxyType(QNetworkProxy::HttpProxy);
        account->setProxyHostName(QStringLiteral("proxy.example"));
        account->setProxyPort(3128);
        account->setProxyNeedsAuth(true);
        account->setProxyUser(QStringLiteral("puser"));
        account->setProxyPassword(QStringLiteral("proxy-sécret"));
        account->setUploadLimitSetting(Account::ManualLimit);
        account->setUploadLimit(120);
        account->setApprovedCerts({_server->certificate()});
        AccountState *state = manager()->addAccount(account);
        QCOMPARE(state->account()->id(), QStringLiteral("0"));
        manager()->save(false);
        drainStore();
        QCOMPARE(KeychainFixture::stored(proxyKey), std::optional<QByteArray>(QStringLiteral("proxy-sécret").toUtf8()));

        manager()->shutdown();
        QSignalSpy initialized(manager(), &AccountManager::accountListInitialized);
        QCOMPARE(manager()->restore(false), AccountManager::AccountsRestoreSuccess);
        QCOMPARE(initialized.count(), 1);
        QCOMPARE(manager()->accounts().size(), 1);
        const AccountPtr restored = manager()->accounts().first()->account();
        QCOMPARE(restored->id(), QStringLiteral("0"));
        QCOMPARE(restored->url(), _url);
        QCOMPARE(restored->davUser(), QStringLiteral("alice"));
        QCOMPARE(restored->davDisplayName(), QStringLiteral("Alice"));
        QCOMPARE(restored->proxyType(), QNetworkProxy::HttpProxy);
        QCOMPARE(restored->proxyHostName(), QStringLiteral("proxy.example"));
        QCOMPARE(restored->proxyPort(), 3128);
        QVERIFY(restored->proxyNeedsAuth());
        QCOMPARE(restored->proxyUser(), QStringLiteral("puser"));
        QCOMPARE(restored->uploadLimitSetting(), Account::ManualLimit);
        QCOMPARE(restored->uploadLimit(), 120u);
        QCOMPARE(restored->approvedCerts(), QList<QSslCertificate>{_server->certificate()});
        QCOMPARE(restored->credentialSetting(QStringLiteral("user")).toString(), QStringLiteral("alice"));
        QTRY_COMPARE_WITH_TIMEOUT(restored->proxyPassword(), QStringLiteral("proxy-sécret"), 30000);

        // An empty password removes the stored one.
        restored->setProxyPassword(QString());
        manager()->saveAccount(restored);
        drainStore();
        QCOMPARE(KeychainFixture::stored(proxyKey), std::nullopt);
    }

    void restoreResults_data()
    {
        QTest::addColumn<SettingsValues>("settings");
        QTest::addColumn<int>("result");
        QTest::addColumn<QStringList>("loadedIds");
        QTest::addColumn<bool>("listInitialized");

        const QString url = QStringLiteral("https://cloud.example/");
        QTest::newRow("an empty file has no accounts") << QMap<QString, QVariant>{} << int(AccountManager::AccountsNotFound)
                                                       << QStringList{} << false;
        QTest::newRow("a version without account groups has no accounts")
            << QMap<QString, QVariant>{{QStringLiteral("Accounts/version"), 13}} << int(AccountManager::AccountsNotFound)
            << QStringList{} << true;
        QTest::newRow("every readable group is loaded and a group without url is skipped")
            << QMap<QString, QVariant>{{QStringLiteral("Accounts/version"), 13},
                   {QStringLiteral("Accounts/0/url"), url},
                   {QStringLiteral("Accounts/1/dav_user"), QStringLiteral("nourl")},
                   {QStringLiteral("Accounts/2/url"), url}}
            << int(AccountManager::AccountsRestoreSuccess) << QStringList{QStringLiteral("0"), QStringLiteral("2")} << true;
        QTest::newRow("a too new account group is skipped")
            << QMap<QString, QVariant>{{QStringLiteral("Accounts/version"), 13},
                   {QStringLiteral("Accounts/0/url"), url},
                   {QStringLiteral("Accounts/0/version"), 14},
                   {QStringLiteral("Accounts/1/url"), url}}
            << int(AccountManager::AccountsRestoreSuccessWithSkipped) << QStringList{QStringLiteral("1")} << true;
        QTest::newRow("a too new accounts group is skipped whole")
            << QMap<QString, QVariant>{{QStringLiteral("Accounts/version"), 14}, {QStringLiteral("Accounts/0/url"), url}}
            << int(AccountManager::AccountsRestoreSuccessWithSkipped) << QStringList{} << true;
    }

    void restoreResults()
    {
        QFETCH(SettingsValues, settings);
        QFETCH(int, result);
        QFETCH(QStringList, loadedIds);
        QFETCH(bool, listInitialized);

        startAfresh();
        QFile::remove(settingsFile());
        writeSettings(settings);
        QSignalSpy initialized(manager(), &AccountManager::accountListInitialized);
        QCOMPARE(int(manager()->restore(true)), result);
        QCOMPARE(initialized.count() > 0, listInitialized);
        QStringList ids;
        for (const auto &state : manager()->accounts()) {
            ids.append(state->account()->id());
        }
        QCOMPARE(ids, loadedIds);
    }

    void restoreFailsOnUnreadableSettings()
    {
        startAfresh();
        // A folder where the settings file should be cannot be read as one.
        QFile::remove(settingsFile());
        QVERIFY(QDir().mkpath(settingsFile()));
        const auto result = manager()->restore(true);
        QVERIFY(QDir(settingsFile()).removeRecursively());
        QCOMPARE(result, AccountManager::AccountsRestoreFailure);
    }

    void skippedGroupsAreNeverOverwritten()
    {
        startAfresh();
        writeSettings({{QStringLiteral("Accounts/version"), 13},
            {QStringLiteral("Accounts/0/url"), QStringLiteral("https://newer.example/")},
            {QStringLiteral("Accounts/0/version"), 14}});
        QCOMPARE(manager()->restore(false), AccountManager::AccountsRestoreSuccessWithSkipped);
        AccountState *state = manager()->addAccount(aliceAccount());
        QCOMPARE(state->account()->id(), QStringLiteral("1"));
        manager()->save();
        QSettings settings(settingsFile(), QSettings::IniFormat);
        QCOMPARE(settings.value(QStringLiteral("Accounts/0/url")).toString(), QStringLiteral("https://newer.example/"));
        QCOMPARE(settings.value(QStringLiteral("Accounts/1/url")).toUrl(), _url);
    }

    void aTooNewAccountsGroupIsNeverRewritten()
    {
        startAfresh();
        writeSettings({{QStringLiteral("Accounts/version"), 14},
            {QStringLiteral("Accounts/0/url"), QStringLiteral("https://newer.example/")},
            {QStringLiteral("Accounts/0/newKey"), QStringLiteral("kept")}});
        QFile file(settingsFile());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray before = file.readAll();
        file.close();

        QCOMPARE(manager()->restore(false), AccountManager::AccountsRestoreSuccessWithSkipped);
        auto account = aliceAccount();
        manager()->addAccount(account);
        manager()->save();
        manager()->saveAccount(account);
        manager()->saveAccountState(manager()->accounts().first().data());

        // Other groups may change; the accounts group stays as the newer
        // version wrote it.
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray after = file.readAll();
        QCOMPARE(after.mid(after.indexOf("[Accounts]")), before);
    }

    void anEarlySaveKeepsTheStoredProxyPassword()
    {
        startAfresh();
        const QString proxyKey = proxyPasswordKey(QString::number(_url.port()));
        KeychainFixture::store(proxyKey, "stored-proxy-password");
        writeSettings({{QStringLiteral("Accounts/version"), 13},
            {QStringLiteral("Accounts/0/url"), _url.toString()},
            {QStringLiteral("Accounts/0/dav_user"), QStringLiteral("alice")}});

        QCOMPARE(manager()->restore(false), AccountManager::AccountsRestoreSuccess);
        const AccountPtr account = manager()->accounts().first()->account();
        // Saved before the password read has come back, as a redirect or a
        // changed user would.
        QVERIFY(account->proxyPassword().isEmpty());
        manager()->saveAccount(account);
        manager()->save(false);

        QTRY_COMPARE_WITH_TIMEOUT(account->proxyPassword(), QStringLiteral("stored-proxy-password"), 30000);
        drainStore();
        QCOMPARE(KeychainFixture::stored(proxyKey), std::optional<QByteArray>("stored-proxy-password"));
        KeychainFixture::remove(proxyKey);
    }

    void deleteRemovesEverythingAndRevokesTheAppToken()
    {
        startAfresh();
        _server->user(QStringLiteral("alice"))->appPasswords.append(appPassword);

        auto account = aliceAccount();
        AccountState *state = manager()->addAccount(account);
        const QString id = account->id();
        const QString passwordKey = AbstractCredentials::keychainKey(_url.toString(), QStringLiteral("alice"), id);
        auto *jar = qobject_cast<CookieJar *>(account->networkAccessManager()->cookieJar());
        QVERIFY(jar);
        QVERIFY(jar->insertCookie(lastingCookie("s1")));
        manager()->save(true);
        drainStore();
        QVERIFY(QFile::exists(account->cookieJarPath()));
        QCOMPARE(KeychainFixture::stored(passwordKey), std::optional<QByteArray>(appPassword));

        QSignalSpy removed(manager(), &AccountManager::accountRemoved);
        QSignalSpy connectionRemoved(manager(), &AccountManager::accountSyncConnectionRemoved);
        QStringList order;
        connect(manager(), &AccountManager::accountSyncConnectionRemoved, this, [&order] { order << QStringLiteral("sync connection"); });
        connect(manager(), &AccountManager::accountRemoved, this, [&order] { order << QStringLiteral("account"); });
        manager()->deleteAccount(state);
        disconnect(manager(), nullptr, this, nullptr);

        QCOMPARE(order, (QStringList{QStringLiteral("sync connection"), QStringLiteral("account")}));
        QVERIFY(manager()->accounts().isEmpty());
        QVERIFY(!QFile::exists(account->cookieJarPath()));
        QSettings settings(settingsFile(), QSettings::IniFormat);
        QVERIFY(!settings.childGroups().contains(QStringLiteral("Accounts")) || !QSettings(settingsFile(), QSettings::IniFormat).value(QStringLiteral("Accounts/%1/url").arg(id)).isValid());

        QTRY_VERIFY_WITH_TIMEOUT(!_server->user(QStringLiteral("alice"))->appPasswords.contains(appPassword), 30000);
        const auto deletes = AccountFixture::requestsTo(*_server, QStringLiteral("/core/apppassword"));
        QCOMPARE(deletes.size(), 1);
        QCOMPARE(deletes.first().status, 200);
        QVERIFY(deletes.first().header("Authorization").startsWith("Basic "));

        QTRY_VERIFY_WITH_TIMEOUT(!KeychainFixture::stored(passwordKey).has_value(), 30000);

        // Deleting it again does nothing.
        manager()->deleteAccount(state);
    }

    // A configuration of its own ("--confdir") keeps its cookies beside its
    // settings: it neither reads nor overwrites the cookies another
    // configuration keeps for an account of the same id in the standard
    // place.
    void aConfigurationKeepsItsOwnCookies()
    {
        const QString others = othersCookieFile();
        const auto removeOthers = qScopeGuard([&others] { QFile::remove(others); });
        QVERIFY(!others.isEmpty());
        const QByteArray othersFile = readAll(others);

        startAfresh();
        AccountPtr account = aliceAccount();
        manager()->addAccount(account);
        QCOMPARE(account->id(), QStringLiteral("0"));
        auto *jar = qobject_cast<CookieJar *>(account->networkAccessManager()->cookieJar());
        QVERIFY(jar);
        QVERIFY(jar->insertCookie(lastingCookie("mine")));
        manager()->save(true);
        QVERIFY2(account->cookieJarPath().startsWith(_confDir.path() + QLatin1Char('/')), qPrintable(account->cookieJarPath()));
        QCOMPARE(readAll(others), othersFile);

        manager()->shutdown();
        QCOMPARE(manager()->restore(false), AccountManager::AccountsRestoreSuccess);
        QCOMPARE(manager()->accounts().size(), 1);
        const QList<QNetworkCookie> cookies = manager()->accounts().constFirst()->account()->networkAccessManager()->cookieJar()->cookiesForUrl(_url);
        QCOMPARE(cookies.size(), 1);
        QCOMPARE(cookies.constFirst().value(), QByteArray("mine"));
        QCOMPARE(readAll(others), othersFile);
    }

    // Nor does it take that file over while it has no cookie file of its
    // own: only the standard configuration moves a file from there, the
    // place where it kept its own cookies before.
    void aConfigurationWithoutCookiesLeavesTheOthersWhereTheyAre()
    {
        const QString others = othersCookieFile();
        const auto removeOthers = qScopeGuard([&others] { QFile::remove(others); });
        QVERIFY(!others.isEmpty());
        const QByteArray othersFile = readAll(others);

        startAfresh();
        AccountPtr account = aliceAccount();
        manager()->addAccount(account);
        QCOMPARE(account->id(), QStringLiteral("0"));
        manager()->save(true);
        const QString own = account->cookieJarPath();
        QVERIFY(QFile::remove(own));
        account.reset();

        manager()->shutdown();
        QCOMPARE(manager()->restore(false), AccountManager::AccountsRestoreSuccess);
        QCOMPARE(manager()->accounts().size(), 1);
        QVERIFY(manager()->accounts().constFirst()->account()->networkAccessManager()->cookieJar()->cookiesForUrl(_url).isEmpty());
        QCOMPARE(readAll(others), othersFile);
        QVERIFY(!QFile::exists(own));
    }

    void newIdsSkipTakenAndBlockedIds_data()
    {
        QTest::addColumn<QStringList>("stored");
        QTest::addColumn<QStringList>("tooNew");
        QTest::addColumn<QString>("expected");
        QTest::newRow("an empty manager gives the first id") << QStringList{} << QStringList{} << QStringLiteral("0");
        QTest::newRow("a gap is filled") << QStringList{QStringLiteral("0"), QStringLiteral("2")} << QStringList{} << QStringLiteral("1");
        QTest::newRow("the id of a too new group is never given")
            << QStringList{QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2")} << QStringList{QStringLiteral("3")}
            << QStringLiteral("4");
    }

    void newIdsSkipTakenAndBlockedIds()
    {
        QFETCH(QStringList, stored);
        QFETCH(QStringList, tooNew);
        QFETCH(QString, expected);
        startAfresh();
        QMap<QString, QVariant> settings{{QStringLiteral("Accounts/version"), 13}};
        for (const QString &id : stored + tooNew) {
            settings.insert(QStringLiteral("Accounts/%1/url").arg(id), QStringLiteral("https://cloud.example/"));
        }
        for (const QString &id : tooNew) {
            settings.insert(QStringLiteral("Accounts/%1/version").arg(id), 14);
        }
        writeSettings(settings);
        manager()->restore(false);
        QCOMPARE(manager()->accounts().size(), stored.size());
        QCOMPARE(manager()->addAccount(Account::create())->account()->id(), expected);
    }

    void accountFromUserIdAppendsOnlyUnusualPorts_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("userId");
        QTest::addColumn<bool>("found");
        const QString withPort = QStringLiteral("https://h.example:8443/");
        const QString withoutPort = QStringLiteral("https://h.example/");
        QTest::newRow("without a colon the port is left out") << withPort << QStringLiteral("u@h.example") << true;
        QTest::newRow("the account's own port matches") << withPort << QStringLiteral("u@h.example:8443") << true;
        QTest::newRow("port 443 is never appended") << withPort << QStringLiteral("u@h.example:443") << false;
        QTest::newRow("a port matches no account without one") << withoutPort << QStringLiteral("u@h.example:8443") << false;
        QTest::newRow("no port matches an account without one") << withoutPort << QStringLiteral("u@h.example") << true;
        QTest::newRow("the comparison minds letter case") << withoutPort << QStringLiteral("U@h.example") << false;
    }

    void accountFromUserIdAppendsOnlyUnusualPorts()
    {
        QFETCH(QString, url);
        QFETCH(QString, userId);
        QFETCH(bool, found);
        startAfresh();
        writeSettings({{QStringLiteral("Accounts/version"), 13}, {QStringLiteral("Accounts/0/url"), url},
            {QStringLiteral("Accounts/0/dav_user"), QStringLiteral("u")}});
        QCOMPARE(manager()->restore(false), AccountManager::AccountsRestoreSuccess);
        QCOMPARE(bool(manager()->accountFromUserId(userId)), found);
    }

    void theMostStableSubscribedChannelIsStored_data()
    {
        QTest::addColumn<QStringList>("channels");
        QTest::addColumn<QList<bool>>("subscribed");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no subscribed server gives invalid")
            << QStringList{QStringLiteral("stable")} << QList<bool>{false} << QStringLiteral("invalid");
        QTest::newRow("beta and stable give stable")
            << QStringList{QStringLiteral("beta"), QStringLiteral("stable")} << QList<bool>{true, true} << QStringLiteral("stable");
    }

    void theMostStableSubscribedChannelIsStored()
    {
        QFETCH(QStringList, channels);
        QFETCH(QList<bool>, subscribed);
        QFETCH(QString, expected);
        startAfresh();
        SettingsValues settings{{QStringLiteral("Accounts/version"), 13}};
        for (int i = 0; i < channels.size(); ++i) {
            settings.insert(QStringLiteral("Accounts/%1/url").arg(i), QStringLiteral("https://cloud.example/"));
            settings.insert(QStringLiteral("Accounts/%1/desktopEnterpriseChannel").arg(i), channels.at(i));
            settings.insert(QStringLiteral("Accounts/%1/serverHasValidSubscription").arg(i), subscribed.at(i));
        }
        writeSettings(settings);
        QCOMPARE(manager()->restore(false), AccountManager::AccountsRestoreSuccess);
        QSettings stored(settingsFile(), QSettings::IniFormat);
        QCOMPARE(stored.value(QStringLiteral("desktopEnterpriseChannel")).toString(), expected);
        QCOMPARE(stored.value(QStringLiteral("serverHasValidSubscription"), false).toBool(), subscribed.contains(true));
    }

    void shutdownRemovesEachAccountInOrder()
    {
        startAfresh();
        AccountState *first = manager()->addAccount(Account::create());
        AccountState *second = manager()->addAccount(Account::create());
        QList<QPair<QString, AccountState *>> events;
        connect(manager(), &AccountManager::accountRemoved, this, [&events](AccountState *s) { events.append({QStringLiteral("removed"), s}); });
        connect(manager(), &AccountManager::removeAccountFolders, this, [&events](AccountState *s) { events.append({QStringLiteral("folders"), s}); });
        manager()->shutdown();
        manager()->shutdown();
        disconnect(manager(), nullptr, this, nullptr);
        const QList<QPair<QString, AccountState *>> expected{{QStringLiteral("removed"), first}, {QStringLiteral("folders"), first},
            {QStringLiteral("removed"), second}, {QStringLiteral("folders"), second}};
        QCOMPARE(events, expected);
        QVERIFY(manager()->accounts().isEmpty());
    }

    // The program's end: the account's connection check, held by the
    // server, is cancelled and the manager that carried it goes, with its
    // thread; so does a request sent as the check ended, on the account's
    // fresh manager.
    void shutdownAndEndRequestsEndsWhatIsUnderWay()
    {
        startAfresh();
        _server->state().clearRequests();
        _server->addFault(Emulator::Fault::on("GET", QStringLiteral("*/status.php")).withDelay(600000));
        const auto restoreServer = qScopeGuard([this] { _server->state().faults().clear(); });
        const AccountPtr account = AccountFixture::makeAccount(*_server, _url, QStringLiteral("alice"), QStringLiteral("secret"));
        manager()->addAccount(account);
        const auto checking = [&]() -> QNetworkReply * {
            const auto replies = account->networkAccessManager()->findChildren<QNetworkReply *>();
            const auto found = std::find_if(replies.cbegin(), replies.cend(), [](const QNetworkReply *reply) {
                return reply->isRunning() && reply->url().path().endsWith(QLatin1String("/status.php"));
            });
            return found == replies.cend() ? nullptr : *found;
        };
        QVERIFY(QTest::qWaitFor([&] { return checking() && !AccountFixture::requestsTo(*_server, QStringLiteral("/status.php")).isEmpty(); }, 30000));

        QList<QNetworkReply::NetworkError> ends;
        QList<QPointer<QNetworkAccessManager>> carriers{account->networkAccessManager()};
        QNetworkReply *check = checking();
        connect(check, &QNetworkReply::finished, this, [&, check] {
            ends.append(check->error());
            carriers.append(account->networkAccessManager());
            QNetworkReply *next = account->sendRawRequest("GET", QUrl(_url.toString() + QStringLiteral("/status.php")));
            connect(next, &QNetworkReply::finished, this, [&, next] { ends.append(next->error()); });
        });

        QVERIFY(manager()->shutdownAndEndRequests());
        QVERIFY(manager()->accounts().isEmpty());
        const QList<QNetworkReply::NetworkError> cancelled{QNetworkReply::OperationCanceledError, QNetworkReply::OperationCanceledError};
        QCOMPARE(ends, cancelled);
        QCOMPARE(carriers.size(), 2);
        QVERIFY(carriers.at(0).isNull());
        QVERIFY(carriers.at(1).isNull());
        QVERIFY(account->networkAccessManager()->findChildren<QNetworkReply *>().isEmpty());
    }
};

QTEST_MAIN(TestAccountManager)
#include "tst_accountmanager.moc"
