// Settings written by other versions: groups too new to read, and the
// program-wide network settings that older versions kept outside the
// accounts.

#include "accountmanager.h"

#include "config/configfile.h"

#include <QtCore/QSettings>
#include <QtNetwork/QNetworkProxy>

namespace FHX {

// Only collects group names; nothing is removed from the settings here. With both maxima at 13, an
// "Accounts" version of 14 puts that whole group into deleteKeys and its accounts are not looked
// at. With "Accounts" at 13 and account 0 at 14, only the group of account 0 goes into ignoreKeys.
void AccountManager::backwardMigrationSettingsKeys(QStringList *deleteKeys, QStringList *ignoreKeys)
{
    auto settings = ConfigFile::settingsWithGroup(QStringLiteral("Accounts"));
    // A missing version reads as 0 and so passes the check below.
    const int accountsVersion = settings->value(QStringLiteral("version")).toInt();
    qCInfo(lcAccountManager) << "Checking for accounts versions.";
    qCInfo(lcAccountManager) << "Config accounts version:" << accountsVersion;
    qCInfo(lcAccountManager) << "Max accounts Version is set to:" << maxAccountsVersion;
    if (accountsVersion <= maxAccountsVersion) {
        const QStringList ids = settings->childGroups();
        for (const QString &accountId : ids) {
            settings->beginGroup(accountId);
            const int accountVersion = settings->value(QStringLiteral("version"), 1).toInt();
            if (accountVersion > maxAccountVersion) {
                // The full group path is stored, not the bare id, because restore compares the
                // entries with its own settings->group().
                ignoreKeys->append(settings->group());
                qCInfo(lcAccountManager) << "Ignoring account" << accountId << "because of version" << accountVersion;
            }
            // Needed on each pass, or the next beginGroup would nest inside this account's group.
            settings->endGroup();
        }
    } else {
        deleteKeys->append(settings->group());
    }
}

// Expects the account's own group to be open in settings, since the keys are read relative to it.
// Values the account leaves to the program-wide configuration are taken from ConfigFile instead.
void AccountManager::migrateNetworkSettings(const AccountPtr &account, QSettings &settings)
{
    // The fallback 0 is QNetworkProxy::DefaultProxy, so an account without this key counts as one
    // that follows the global proxy.
    auto proxyType = static_cast<QNetworkProxy::ProxyType>(settings.value(QStringLiteral("networkProxyType"), 0).toInt());
    QString proxyHostName = settings.value(QStringLiteral("networkProxyHostName")).toString();
    int proxyPort = settings.value(QStringLiteral("networkProxyPort")).toInt();
    bool proxyNeedsAuth = settings.value(QStringLiteral("networkProxyNeedsAuth")).toBool();
    QString proxyUser = settings.value(QStringLiteral("networkProxyUser")).toString();

    ConfigFile config;
    // The global proxy is taken over as a whole, so host, port and user never mix two sources.
    // Outside a migration, DefaultProxy stays as it is.
    if (proxyType == QNetworkProxy::DefaultProxy && config.isMigrationInProgress()) {
        proxyType = static_cast<QNetworkProxy::ProxyType>(config.proxyType());
        proxyHostName = config.proxyHostName();
        proxyPort = config.proxyPort();
        proxyNeedsAuth = config.proxyNeedsAuth();
        proxyUser = config.proxyUser();
        qCInfo(lcAccountManager) << "Account is using global settings:" << proxyType;
    }
    account->setProxyType(proxyType);
    account->setProxyHostName(proxyHostName);
    account->setProxyPort(proxyPort);
    account->setProxyNeedsAuth(proxyNeedsAuth);
    account->setProxyUser(proxyUser);

    const int globalUseUpload = config.useUploadLimit();
    const int globalUseDownload = config.useDownloadLimit();
    // Keys missing from the group fall back to what the account object already holds.
    int uploadSetting = settings.value(QStringLiteral("networkUploadLimitSetting"), static_cast<int>(account->uploadLimitSetting())).toInt();
    unsigned int uploadLimit = settings.value(QStringLiteral("networkUploadLimit"), account->uploadLimit()).toUInt();
    int downloadSetting = settings.value(QStringLiteral("networkDownloadLimitSetting"), static_cast<int>(account->downloadLimitSetting())).toInt();
    unsigned int downloadLimit = settings.value(QStringLiteral("networkDownloadLimit"), account->downloadLimit()).toUInt();

    // LegacyGlobalLimit is a reference to the global setting, so both the kind of limit and its
    // value are replaced. Upload and download are resolved separately, and one may be global while
    // the other is the account's own.
    if (uploadSetting == Account::LegacyGlobalLimit) {
        uploadSetting = globalUseUpload;
        uploadLimit = config.uploadLimit();
        qCDebug(lcAccountManager) << "Overriding upload limit with global setting:" << uploadSetting << "- upload limit:" << uploadLimit;
    }
    if (downloadSetting == Account::LegacyGlobalLimit) {
        downloadSetting = globalUseDownload;
        downloadLimit = config.downloadLimit();
        qCDebug(lcAccountManager) << "Overriding download limit with global setting" << downloadSetting << "- download limit:" << downloadLimit;
    }
    // With NoLimit neither setter runs, and the account keeps the values it already had.
    if (uploadSetting != Account::NoLimit) {
        account->setUploadLimitSetting(static_cast<Account::AccountNetworkTransferLimitSetting>(uploadSetting));
        account->setUploadLimit(uploadLimit);
    }
    if (downloadSetting != Account::NoLimit) {
        account->setDownloadLimitSetting(static_cast<Account::AccountNetworkTransferLimitSetting>(downloadSetting));
        account->setDownloadLimit(downloadLimit);
    }
}

} // namespace FHX
