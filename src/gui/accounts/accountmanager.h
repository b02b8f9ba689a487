#pragma once

#include "accounts/accountstate.h"

#include "account/accountfwd.h"

#include <QtCore/QList>
#include <QtCore/QLoggingCategory>
#include <QtCore/QObject>
#include <QtCore/QSet>
#include <QtCore/QStringList>

#include <chrono>

class QSettings;

namespace FHX {

Q_DECLARE_LOGGING_CATEGORY(lcAccountManager)

// The process-wide registry of the program's accounts: restores them from the
// "Accounts" group of the settings file, writes them back, adds and deletes
// them, and keeps the settings derived from all accounts up to date.
class AccountManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool forceLegacyImport READ forceLegacyImport WRITE setForceLegacyImport NOTIFY forceLegacyImportChanged)

public:
    enum AccountsRestoreResult {
        AccountsRestoreFailure = 0,
        AccountsNotFound = 1,
        AccountsRestoreSuccess = 2,
        AccountsRestoreSuccessFromLegacyVersion = 3,
        AccountsRestoreSuccessWithSkipped = 4,
    };
    Q_ENUM(AccountsRestoreResult)

    // The highest version of "Accounts" and of an account group this program
    // reads; saves write it.
    static constexpr int maxAccountsVersion = 13;
    static constexpr int maxAccountVersion = 13;

    static AccountManager *instance();
    ~AccountManager() override;

    QList<AccountStatePtr> accounts() const;
    AccountStatePtr accountByDisplayName(const QString &displayName) const;
    AccountStatePtr accountFromUserId(const QString &id) const;

    static AccountPtr createAccount();
    AccountState *addAccount(const AccountPtr &newAccount);
    void addAccountState(AccountState *accountState);

    AccountsRestoreResult restore(bool tryLegacyImport);

    bool forceLegacyImport() const;

    void updateServerHasValidSubscriptionConfig();
    void updateServerDesktopEnterpriseUpdateChannel();

    bool isAccountIdFree(const QString &id) const;
    QString nextFreeAccountId() const;

    // The settings groups newer than this program understands: a too-new
    // "Accounts" goes into `deleteKeys`, too-new account groups into
    // `ignoreKeys`.
    static void backwardMigrationSettingsKeys(QStringList *deleteKeys, QStringList *ignoreKeys);

    // Writes one account into the group the caller has entered.
    void saveAccountHelper(const AccountPtr &account, QSettings &settings, bool saveCredentials = true);
    // Reads the account of the group the caller has entered; null without "url".
    AccountPtr loadAccountHelper(QSettings &settings);
    // Sets the account's proxy and bandwidth settings from its open group.
    void migrateNetworkSettings(const AccountPtr &account, QSettings &settings);
    // Imports the accounts and general settings of an earlier client's
    // configuration file, asking the user which accounts to take; true when
    // at least one account was added.
    bool restoreFromLegacySettings();

    // The program's end: removes the accounts as shutdown() does, then
    // cancels the requests they still have under way and lets their network
    // managers go, with the threads that serve them, while the application
    // object still exists. The accounts may outlive it (this manager is a
    // function-level static), and a request thread still running into the
    // process's exit, in a TLS handshake say, would use what the exit frees.
    // False, and a warning, when that did not happen within `limit`.
    bool shutdownAndEndRequests(std::chrono::milliseconds limit = std::chrono::seconds(5));

public Q_SLOTS:
    void saveAccount(const FHX::AccountPtr &account);
    void saveAccountState(FHX::AccountState *accountState);
    void save(bool saveCredentials);
    void save() { save(true); }
    void deleteAccount(FHX::AccountState *accountState);
    // As deleteAccount, but the server is not asked to revoke the app
    // password: for a set-up that could not be completed on this device,
    // whose app password the user may still use for another try.
    void removeAccountKeepingAppToken(FHX::AccountState *accountState);
    void shutdown();
    void setForceLegacyImport(bool forceLegacyImport);

Q_SIGNALS:
    void accountAdded(FHX::AccountState *account);
    void accountRemoved(FHX::AccountState *account);
    void accountSyncConnectionRemoved(FHX::AccountState *account);
    void removeAccountFolders(FHX::AccountState *account);
    void forceLegacyImportChanged();
    void capabilitiesChanged();
    void accountListInitialized();

private:
    AccountManager();

    void saveProxyPassword(const AccountPtr &account);
    void readProxyPassword(const AccountPtr &account);
    // Saving writes nothing while the settings hold an "Accounts" group that a
    // newer program wrote.
    bool accountsGroupIsTooNew() const;
    void removeAccount(AccountState *accountState, bool revokeAppToken);

    QList<AccountStatePtr> _accounts;
    QSet<QString> _additionalBlockedAccountIds;
    bool _forceLegacyImport = false;
    bool _accountsGroupTooNew = false;
    // Accounts whose stored proxy password is still being read: until it
    // arrives, an empty password means "not known yet", not "none".
    QSet<const Account *> _pendingProxyPasswordReads;
};

} // namespace FHX
