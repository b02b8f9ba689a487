/*
 * Keeps the list of account states and ties it to the settings file, the cookie files and the
 * network managers. At start, restore turns each readable settings group into an account and
 * passes it to addAccountState, which addAccount also uses for new ones. Ids are settings group
 * names, so they must stay unique, also against groups too new to load. Removal takes the state
 * off the list first and then clears what was stored for it. The subscription flag and update
 * channel are recomputed from the whole list after each addition or removal.
 */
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

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QFile>
#include <QtCore/QLoggingCategory>
#include <QtCore/QPointer>
#include <QtCore/QSettings>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>

#include <algorithm>

namespace FHX {

Q_LOGGING_CATEGORY(lcAccountManager, "stratovel.gui.account.manager", QtInfoMsg)

namespace {
const QString accountsC = QStringLiteral("Accounts");

// The account's saved cookies; a file an earlier start kept outside the
// configuration folder is moved into it first, so no other account of the
// same id can read it later.
void restoreCookies(Account &account, CookieJar &jar)
{
    // The move happens only when the new path is still free, so a current cookie file is not
    // replaced by an older one. After a failed move the jar is still restored from the new path.
    const QString path = account.cookieJarPath();
    const QString earlier = account.earlierCookieJarPath();
    if (!earlier.isEmpty() && !QFile::exists(path) && QFile::exists(earlier) && !QFile::rename(earlier, path)) {
        qCWarning(lcAccountManager) << "Could not move the cookie file" << earlier << "to" << path;
    }
    jar.restore(path);
}
}

AccountManager *AccountManager::instance()
{
    // Built on the first call and destroyed during process exit, after main has returned.
    static AccountManager manager;
    return &manager;
}

AccountManager::AccountManager() = default;

AccountManager::~AccountManager() = default;

QList<AccountStatePtr> AccountManager::accounts() const
{
    return _accounts;
}

// Display names are not checked for uniqueness here; the first match in list order wins, and null
// means none matched.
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
    // The handler is one shared instance for all accounts, unlike the certificate handler above.
    connect(account.data(), &Account::proxyAuthenticationRequired, ProxyAuthHandler::instance(),
        &ProxyAuthHandler::handleProxyAuthenticationRequired);
    return account;
}

// Keeps the account's id if it is set and free, otherwise assigns a new one. The id is settled
// before the state is created and announced, so listeners to accountAdded see the final one.
AccountState *AccountManager::addAccount(const AccountPtr &newAccount)
{
    QString id = newAccount->id();
    if (id.isEmpty() || !isAccountIdFree(id)) {
        id = nextFreeAccountId();
        newAccount->_id = id;
    }
    auto *state = new AccountState(newAccount);
    addAccountState(state);
    // True only when this account is the first in the list, which is when the list becomes usable
    // for listeners.
    if (_accounts.size() == 1) {
        Q_EMIT accountListInitialized();
    }
    return state;
}

// Takes ownership of the raw pointer through AccountStatePtr, so the caller must not delete it.
void AccountManager::addAccountState(AccountState *accountState)
{
    const AccountPtr account = accountState->account();
    connect(account.data(), &Account::wantsAccountSaved, this, &AccountManager::saveAccount);
    connect(account.data(), &Account::capabilitiesChanged, this, &AccountManager::capabilitiesChanged);

    // Must come before the two updates below, which loop over the list and would otherwise leave
    // the new account out.
    _accounts.append(AccountStatePtr(accountState));
    accountState->trySignIn();

    updateServerHasValidSubscriptionConfig();
    updateServerDesktopEnterpriseUpdateChannel();
    Q_EMIT accountAdded(accountState);
}

// Blocked ids belong to groups that restore skipped as too new; giving one out again would let a
// new account share a newer program's group.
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

// Returns the lowest free number, so gaps are reused: with "0" and "2" taken, the result is "1".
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
    // One list serves for both kinds of keys, as the group paths tell them apart: the whole
    // "Accounts" group is checked first, single accounts in the loop.
    backwardMigrationSettingsKeys(&skipSettingsKeys, &skipSettingsKeys);

    auto settings = ConfigFile::settingsWithGroup(accountsC);
    if (settings->status() != QSettings::NoError || !settings->isWritable()) {
        qCWarning(lcAccountManager) << "Could not read settings from" << settings->fileName() << settings->status();
        return AccountsRestoreFailure;
    }

    // Remembered beyond this call because saving must leave a newer program's group alone.
    _accountsGroupTooNew = skipSettingsKeys.contains(settings->group());
    if (_accountsGroupTooNew) {
        qCWarning(lcAccountManager) << "Accounts structure is too new, ignoring";
        Q_EMIT accountListInitialized();
        return AccountsRestoreSuccessWithSkipped;
    }

    const QStringList accountIds = settings->childGroups();
    if (accountIds.isEmpty()) {
        // A version key without any accounts means this program's format was already written, so
        // the older configuration is not imported again.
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
            // The group name is the id; it is set before the state and the cookie path are asked
            // for.
            account->_id = accountId;
            auto *state = new AccountState(account);
            if (auto *jar = qobject_cast<CookieJar *>(account->networkAccessManager()->cookieJar())) {
                restoreCookies(*account, *jar);
            }
            addAccountState(state);
            migrateNetworkSettings(account, *settings);
        }
        settings->endGroup();
    }

    Q_EMIT accountListInitialized();

    // Only after the loop, because migrateNetworkSettings reads the global values for each
    // account.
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

// Does nothing for a state that is not in the list, so a repeated call is harmless.
void AccountManager::removeAccount(AccountState *accountState, bool revokeAppToken)
{
    const auto it = std::find_if(_accounts.begin(), _accounts.end(), [accountState](const AccountStatePtr &state) {
        return state.data() == accountState;
    });
    if (it == _accounts.end()) {
        return;
    }
    // This copy keeps the state alive after the erase, until the signals at the end have passed
    // its pointer on.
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
        // The lambda holds the account pointer, which keeps the account alive until the answer
        // arrives.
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

    // The account has already left the list, so both values now reflect the remaining ones;
    // without any, the subscription flag becomes false.
    updateServerHasValidSubscriptionConfig();
    updateServerDesktopEnterpriseUpdateChannel();

    Q_EMIT accountSyncConnectionRemoved(kept.data());
    Q_EMIT accountRemoved(kept.data());

    settings.reset();
}

// Empties the list before the signals go out, so a slot that asks for accounts() sees none, while
// the local copy keeps the states alive. Unlike removeAccount, it leaves settings, cookies and
// credentials in place for the next start.
void AccountManager::shutdown()
{
    const auto states = _accounts;
    _accounts.clear();
    for (const auto &state : states) {
        Q_EMIT accountRemoved(state.data());
        Q_EMIT removeAccountFolders(state.data());
    }
}

bool AccountManager::shutdownAndEndRequests(std::chrono::milliseconds limit)
{
    // Collected first, because shutdown empties the list.
    QList<AccountPtr> accounts;
    for (const auto &state : std::as_const(_accounts)) {
        accounts.append(state->account());
    }
    shutdown();

    const auto isBusy = [](const QNetworkAccessManager *manager) {
        const auto replies = manager->findChildren<QNetworkReply *>(Qt::FindDirectChildrenOnly);
        return std::any_of(replies.cbegin(), replies.cend(), [](const QNetworkReply *reply) { return reply->isRunning(); });
    };
    const QDeadlineTimer deadline(limit);
    // Grows over all rounds; a QPointer turns null once its manager is destroyed, which is how
    // anyLeft notices.
    QList<QPointer<QNetworkAccessManager>> letGo;
    const auto anyLeft = [&letGo] { return std::any_of(letGo.cbegin(), letGo.cend(), [](const auto &manager) { return !manager.isNull(); }); };
    // Each round gives the accounts fresh managers and lets the used ones
    // go: their requests are cancelled first. A job that ends with the
    // cancellation may send another request; it goes out on a fresh manager,
    // which then goes in the next round.
    QList<AccountPtr> renew = accounts;
    while (!renew.isEmpty() && !deadline.hasExpired()) {
        // Context object for this round's connections: its destruction ends them, so no lambda
        // outlives the set it refers to.
        QObject round;
        QSet<const QNetworkAccessManager *> served;
        for (const auto &account : std::as_const(renew)) {
            QNetworkAccessManager *used = account->networkAccessManager();
            account->resetNetworkAccessManager();
            const QNetworkAccessManager *fresh = account->networkAccessManager();
            // Without credentials an account has no manager of its own yet.
            if (!used || fresh == used) {
                continue;
            }
            letGo.append(used);
            connect(fresh, &QNetworkAccessManager::finished, &round, [&served, fresh] { served.insert(fresh); });
        }
        // Deferred deletions are delivered to the managers alone: the rest of
        // the program's goes with the application object as before.
        do {
            // Runs at least once, and for up to about 50 ms at a time, so the deadline is checked
            // regularly.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            for (const auto &manager : std::as_const(letGo)) {
                if (manager) {
                    QCoreApplication::sendPostedEvents(manager, QEvent::DeferredDelete);
                }
            }
        } while (anyLeft() && !deadline.hasExpired());
        renew.clear();
        for (const auto &account : std::as_const(accounts)) {
            const QNetworkAccessManager *manager = account->networkAccessManager();
            // Counts a fresh manager as used if a request finished on it during the round or is
            // still running. If a cancelled upload sends one more request, its manager is renewed
            // in round two; once a round passes without requests, the list stays empty and the
            // loop ends.
            if (manager && (served.contains(manager) || isBusy(manager))) {
                renew.append(account);
            }
        }
    }
    if (!renew.isEmpty() || anyLeft()) {
        qCWarning(lcAccountManager) << "The accounts' requests did not end within" << limit.count() << "ms";
        return false;
    }
    return true;
}

bool AccountManager::forceLegacyImport() const
{
    return _forceLegacyImport;
}

void AccountManager::setForceLegacyImport(bool forceLegacyImport)
{
    // Keeps the change signal to real changes, as a property's notify signal should be.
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
    // Writes only on a difference, so repeated calls with the same outcome leave the configuration
    // untouched.
    if (config.serverHasValidSubscription() != hasValidSubscription) {
        config.setServerHasValidSubscription(hasValidSubscription);
    }
}

// Picks the highest channel among accounts with a valid subscription. If there is none, Invalid is
// stored, which replaces a channel left by a removed account.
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
