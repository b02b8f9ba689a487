#include "accounts/accountmanager.h"
#include "dialogs/proxyauthhandler.h"
#include "dialogs/ssldialogerrorhandler.h"

#include "account/account.h"
#include "account/clientproxy.h"
#include "account/cookiejar.h"
#include "config/configfile.h"
#include "config/updatechannel.h"
#include "core/abstractcredentials.h"
#include "e2ee/clientsideencryption.h"

#include <QtCore/QFile>
#include <QtCore/QLoggingCategory>
#include <QtCore/QSettings>

namespace FHX {

Q_LOGGING_CATEGORY(lcAccountManager, "stratovel.gui.account.manager", QtInfoMsg)

namespace {
const QString accountsC = QStringLiteral("Accounts");
}

AccountManager *AccountManager::instance()
{
    static AccountManager manager;
    return &manager;
}

AccountManager::AccountManager() = default;

AccountManager::~AccountManager() = default;

QList<AccountStatePtr> AccountManager::accounts() const
{
    return _accounts;
}

AccountStatePtr AccountManager::accountByDisplayName(const QString &displayName) const
{
    for (const auto &state : _accounts) {
        if (state->account()->displayName() == displayName) {
            return state;
        }
    }
    return {};
}

AccountStatePtr AccountManager::accountFromUserId(const QString &id) const
{
    for (const auto &state : _accounts) {
        const AccountPtr account = state->account();
        const QUrl url = account->url();
        QString candidate = QStringLiteral("%1@%2").arg(account->davUser(), url.host());
        const int port = url.port();
        if (id.contains(QLatin1Char(':')) && port >= 1 && port != 80 && port != 443) {
            candidate.append(QStringLiteral(":%1").arg(port));
        }
        if (candidate == id) {
            return state;
        }
    }
    return {};
}

AccountPtr AccountManager::createAccount()
{
    // Each account asks its own questions about untrusted certificates.
    AccountPtr account = Account::create();
    account->setSslErrorHandler(new SslDialogErrorHandler);
    connect(account.data(), &Account::proxyAuthenticationRequired, ProxyAuthHandler::instance(),
        &ProxyAuthHandler::handleProxyAuthenticationRequired);
    return account;
}

AccountState *AccountManager::addAccount(const AccountPtr &newAccount)
{
    QString id = newAccount->id();
    if (id.isEmpty() || !isAccountIdFree(id)) {
        id = nextFreeAccountId();
        newAccount->_id = id;
    }
    auto *state = new AccountState(newAccount);
    addAccountState(state);
    if (_accounts.size() == 1) {
        Q_EMIT accountListInitialized();
    }
    return state;
}

void AccountManager::addAccountState(AccountState *accountState)
{
    const AccountPtr account = accountState->account();
    connect(account.data(), &Account::wantsAccountSaved, this, &AccountManager::saveAccount);
    connect(account.data(), &Account::capabilitiesChanged, this, &AccountManager::capabilitiesChanged);

    _accounts.append(AccountStatePtr(accountState));
    accountState->trySignIn();

    updateServerHasValidSubscriptionConfig();
    updateServerDesktopEnterpriseUpdateChannel();
    Q_EMIT accountAdded(accountState);
}

bool AccountManager::isAccountIdFree(const QString &id) const
{
    if (_additionalBlockedAccountIds.contains(id)) {
        return false;
    }
    for (const auto &state : _accounts) {
        if (state->account()->id() == id) {
            return false;
        }
    }
    return true;
}

QString AccountManager::nextFreeAccountId() const
{
    for (qint64 i = 0;; ++i) {
        const QString id = QString::number(i);
        if (isAccountIdFree(id)) {
            return id;
        }
    }
}

AccountManager::AccountsRestoreResult AccountManager::restore(bool tryLegacyImport)
{
    QStringList skipSettingsKeys;
    backwardMigrationSettingsKeys(&skipSettingsKeys, &skipSettingsKeys);

    auto settings = ConfigFile::settingsWithGroup(accountsC);
    if (settings->status() != QSettings::NoError || !settings->isWritable()) {
        qCWarning(lcAccountManager) << "Could not read settings from" << settings->fileName() << settings->status();
        return AccountsRestoreFailure;
    }

    _accountsGroupTooNew = skipSettingsKeys.contains(settings->group());
    if (_accountsGroupTooNew) {
        qCWarning(lcAccountManager) << "Accounts structure is too new, ignoring";
        Q_EMIT accountListInitialized();
        return AccountsRestoreSuccessWithSkipped;
    }

    const QStringList accountIds = settings->childGroups();
    if (accountIds.isEmpty()) {
        if (tryLegacyImport && !settings->contains(QStringLiteral("version"))) {
            // The import reads and writes the same file: this object must not
            // write its view of it back afterwards.
            settings.reset();
            if (restoreFromLegacySettings()) {
                Q_EMIT accountListInitialized();
                return AccountsRestoreSuccessFromLegacyVersion;
            }
            return AccountsNotFound;
        }
        Q_EMIT accountListInitialized();
        return AccountsNotFound;
    }

    // The file is read anew, and so are the ids it holds too new to load.
    _additionalBlockedAccountIds.clear();
    auto result = AccountsRestoreSuccess;
    for (const QString &accountId : accountIds) {
        settings->beginGroup(accountId);
        if (skipSettingsKeys.contains(settings->group())) {
            qCInfo(lcAccountManager) << "Account" << accountId << "is too new, ignoring";
            _additionalBlockedAccountIds.insert(accountId);
            result = AccountsRestoreSuccessWithSkipped;
        } else if (const AccountPtr account = loadAccountHelper(*settings)) {
            account->_id = accountId;
            auto *state = new AccountState(account);
            if (auto *jar = qobject_cast<CookieJar *>(account->networkAccessManager()->cookieJar())) {
                jar->restore(account->cookieJarPath());
            }
            addAccountState(state);
            migrateNetworkSettings(account, *settings);
        }
        settings->endGroup();
    }

    Q_EMIT accountListInitialized();

    ConfigFile().cleanupGlobalNetworkConfiguration();
    ClientProxy().cleanupGlobalNetworkConfiguration();
    return result;
}

void AccountManager::deleteAccount(AccountState *accountState)
{
    removeAccount(accountState, true);
}

void AccountManager::removeAccountKeepingAppToken(AccountState *accountState)
{
    removeAccount(accountState, false);
}

void AccountManager::removeAccount(AccountState *accountState, bool revokeAppToken)
{
    const auto it = std::find_if(_accounts.begin(), _accounts.end(), [accountState](const AccountStatePtr &state) {
        return state.data() == accountState;
    });
    if (it == _accounts.end()) {
        return;
    }
    const AccountStatePtr kept = *it;
    _accounts.erase(it);
    const AccountPtr account = kept->account();
    // The account lives on until the server answers the token revocation; a
    // late save request of its own must not write its settings and cookies
    // back.
    disconnect(account.data(), nullptr, this, nullptr);

    // The server only revokes the app token for a request that authenticates
    // with it, and forgetting the credentials drops the password, the cookies
    // and the open connections; so they are forgotten once the server has
    // answered.
    if (revokeAppToken) {
        account->deleteAppToken([account] {
            if (account->credentials()) {
                account->credentials()->forgetSensitiveData();
            }
        });
    } else if (account->credentials()) {
        account->credentials()->forgetSensitiveData();
    }
    QFile::remove(account->cookieJarPath());

    auto settings = ConfigFile::settingsWithGroup(accountsC);
    settings->remove(account->id());

    if (account->e2e()) {
        account->e2e()->forgetSensitiveData();
    }

    updateServerHasValidSubscriptionConfig();
    updateServerDesktopEnterpriseUpdateChannel();

    Q_EMIT accountSyncConnectionRemoved(kept.data());
    Q_EMIT accountRemoved(kept.data());

    settings.reset();
}

void AccountManager::shutdown()
{
    const auto states = _accounts;
    _accounts.clear();
    for (const auto &state : states) {
        Q_EMIT accountRemoved(state.data());
        Q_EMIT removeAccountFolders(state.data());
    }
}

bool AccountManager::forceLegacyImport() const
{
    return _forceLegacyImport;
}

void AccountManager::setForceLegacyImport(bool forceLegacyImport)
{
    if (_forceLegacyImport == forceLegacyImport) {
        return;
    }
    _forceLegacyImport = forceLegacyImport;
    Q_EMIT forceLegacyImportChanged();
}

void AccountManager::updateServerHasValidSubscriptionConfig()
{
    bool hasValidSubscription = false;
    for (const auto &state : _accounts) {
        if (state->account()->serverHasValidSubscription()) {
            hasValidSubscription = true;
            break;
        }
    }
    ConfigFile config;
    if (config.serverHasValidSubscription() != hasValidSubscription) {
        config.setServerHasValidSubscription(hasValidSubscription);
    }
}

void AccountManager::updateServerDesktopEnterpriseUpdateChannel()
{
    UpdateChannel channel = UpdateChannel::Invalid;
    for (const auto &state : _accounts) {
        const AccountPtr account = state->account();
        if (!account->serverHasValidSubscription()) {
            continue;
        }
        const UpdateChannel announced = account->enterpriseUpdateChannel();
        if (announced > channel) {
            channel = announced;
        }
    }
    ConfigFile().setDesktopEnterpriseChannel(channel.toString());
}

} // namespace FHX
