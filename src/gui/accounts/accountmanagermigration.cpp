// Settings written by other versions: groups too new to read, the
// program-wide network settings that older versions kept outside the
// accounts, and the import of an earlier client's configuration.

#include "account/account.h"
#include "accounts/accountmanager.h"
#include "dialogs/legacyaccountselectiondialog.h"

#include "account/clientproxy.h"
#include "config/configfile.h"
#include "config/theme.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QSettings>
#include <QtCore/QStandardPaths>
#include <QtNetwork/QNetworkProxy>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>

namespace FHX {

// Brings in settings that this program did not write in their present form.
// backwardMigrationSettingsKeys only sorts groups that are too new into two lists of the caller
// and changes no setting. restoreFromLegacySettings picks a source, first the program's own
// settings group and then a list of older files, has copyGeneralSettings move the general values
// into ConfigFile, and then loads and adds one account after another. migrateNetworkSettings
// completes each of them and reads the program-wide values back from ConfigFile, so the general
// copy has to come before it.
void AccountManager::backwardMigrationSettingsKeys(QStringList *deleteKeys, QStringList *ignoreKeys)
{
    auto settings = ConfigFile::settingsWithGroup(QStringLiteral("Accounts"));
    // A missing version reads as 0, so a group that never stored one counts as old and its
    // accounts are checked one by one.
    const int accountsVersion = settings->value(QStringLiteral("version")).toInt();
    qCInfo(lcAccountManager) << "Checking for accounts versions.";
    qCInfo(lcAccountManager) << "Config accounts version:" << accountsVersion;
    qCInfo(lcAccountManager) << "Max accounts Version is set to:" << maxAccountsVersion;
    if (accountsVersion <= maxAccountsVersion) {
        const QStringList ids = settings->childGroups();
        for (const QString &accountId : ids) {
            settings->beginGroup(accountId);
            // An account without a version counts as version 1. A version equal to
            // maxAccountVersion is still accepted; only a higher one is ignored.
            const int accountVersion = settings->value(QStringLiteral("version"), 1).toInt();
            if (accountVersion > maxAccountVersion) {
                // group() gives the whole path of the open groups, so account 2 is listed as
                // Accounts/2 and not as 2. It must be taken before endGroup, after which it would
                // name the parent.
                ignoreKeys->append(settings->group());
                qCInfo(lcAccountManager) << "Ignoring account" << accountId << "because of version" << accountVersion;
            }
            settings->endGroup();
        }
    } else {
        // When the group as a whole is too new, its accounts are not examined and the one entry
        // stands for them all.
        deleteKeys->append(settings->group());
    }
}

// Gives an account its proxy and transfer limits, from its own keys or from the program-wide
// values those keys defer to. Expects settings to stand in the account's group, and the account to
// come from loadAccountHelper, which leaves the proxy keys unread but has already set the limits
// used as defaults here.
void AccountManager::migrateNetworkSettings(const AccountPtr &account, QSettings &settings)
{
    // A missing key reads as 0, which is QNetworkProxy::DefaultProxy, so an account that never
    // stored a proxy type is treated like one that stored the default.
    auto proxyType = static_cast<QNetworkProxy::ProxyType>(settings.value(QStringLiteral("networkProxyType"), 0).toInt());
    QString proxyHostName = settings.value(QStringLiteral("networkProxyHostName")).toString();
    int proxyPort = settings.value(QStringLiteral("networkProxyPort")).toInt();
    bool proxyNeedsAuth = settings.value(QStringLiteral("networkProxyNeedsAuth")).toBool();
    QString proxyUser = settings.value(QStringLiteral("networkProxyUser")).toString();

    ConfigFile config;
    // During a migration, DefaultProxy means that the account relied on the program-wide proxy.
    // All five values are replaced together, since a mixture would pair the host of one proxy with
    // the port or user of another.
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
    // The defaults are what the account already holds, so an absent key gives back the loaded
    // value instead of 0.
    int uploadSetting = settings.value(QStringLiteral("networkUploadLimitSetting"), static_cast<int>(account->uploadLimitSetting())).toInt();
    unsigned int uploadLimit = settings.value(QStringLiteral("networkUploadLimit"), account->uploadLimit()).toUInt();
    int downloadSetting = settings.value(QStringLiteral("networkDownloadLimitSetting"), static_cast<int>(account->downloadLimitSetting())).toInt();
    unsigned int downloadLimit = settings.value(QStringLiteral("networkDownloadLimit"), account->downloadLimit()).toUInt();

    // LegacyGlobalLimit refers to the program-wide setting, so both the kind of limit and the
    // number are replaced. With 50 stored for the account and 200 program-wide, 200 is used and
    // the 50 is dropped.
    if (uploadSetting == Account::LegacyGlobalLimit) {
        uploadSetting = globalUseUpload;
        uploadLimit = config.uploadLimit();
        qCDebug(lcAccountManager) << "Overriding upload limit with global setting:" << uploadSetting << "- upload limit:" << uploadLimit;
    }
    // Resolved apart from the upload, so an account can follow the program-wide limit in one
    // direction and keep its own in the other.
    if (downloadSetting == Account::LegacyGlobalLimit) {
        downloadSetting = globalUseDownload;
        downloadLimit = config.downloadLimit();
        qCDebug(lcAccountManager) << "Overriding download limit with global setting" << downloadSetting << "- download limit:" << downloadLimit;
    }
    if (uploadSetting != Account::NoLimit) {
        account->setUploadLimitSetting(static_cast<Account::AccountNetworkTransferLimitSetting>(uploadSetting));
        account->setUploadLimit(uploadLimit);
    }
    if (downloadSetting != Account::NoLimit) {
        account->setDownloadLimitSetting(static_cast<Account::AccountNetworkTransferLimitSetting>(downloadSetting));
        account->setDownloadLimit(downloadLimit);
    }
}

namespace {

// The path cut before its last "/".
QString parentOf(const QString &path)
{
    // Without a "/" lastIndexOf gives -1, and left(-1) returns the whole string, so such a path
    // comes back unchanged.
    return path.left(path.lastIndexOf(QLatin1Char('/')));
}

// Where earlier clients kept their configuration, in the order tried.
QStringList legacyConfigCandidates(const QString &settingsFileName)
{
    // Converted first because parentOf looks for "/" only. From /home/u/.config/App/app.cfg the
    // folder is /home/u/.config/App and its parent /home/u/.config, so the third candidate lies
    // beside the current file and the fourth in a sibling folder.
    const QString settingsFolder = parentOf(QDir::fromNativeSeparators(settingsFileName));
    const QString settingsParent = parentOf(settingsFolder);
    // The appended "/data" is just what parentOf cuts off again, so this is the generic data
    // location itself: /home/u/.local/share stays /home/u/.local/share.
    const QString genericData = parentOf(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/data"));
    // Here nothing is appended, so the last folder of the application's data path is really
    // dropped.
    const QString appDataParent = parentOf(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));

    QStringList candidates{
        genericData + QStringLiteral("/fernHold/fernhold.cfg"),
        appDataParent + QStringLiteral("/fernHold/fernhold.cfg"),
        settingsFolder + QStringLiteral("/fernhold.cfg"),
        settingsParent + QStringLiteral("/fernHold/fernhold.cfg"),
    };
    // Appended last, so a branded program tries these two only after the four common places.
    if (Theme::instance()->isBranded()) {
        candidates.append(settingsFolder + QStringLiteral("/stratovel.cfg"));
        candidates.append(settingsParent + QStringLiteral("/Stratovel/stratovel.cfg"));
    }
    return candidates;
}

// The general settings an earlier client kept, each read with the current
// value as its default so that an absent key changes nothing.
void copyGeneralSettings(const QSettings &settings)
{
    ConfigFile config;
    const auto flag = [&settings](const char *key, bool current) {
        return settings.value(QLatin1String(key), current).toBool();
    };
    config.setVfsEnabled(flag(ConfigFile::isVfsEnabledC, config.isVfsEnabled()));
    config.setLaunchOnSystemStartup(flag(ConfigFile::launchOnSystemStartupC, config.launchOnSystemStartup()));
    const bool monoIcons = flag(ConfigFile::monoIconsC, config.monoIcons());
    // The value goes to the running Theme as well as to the stored configuration, so that the two
    // agree without a restart.
    Theme::instance()->setSystrayUseMonoIcons(monoIcons);
    config.setMonoIcons(monoIcons);
    config.setOptionalServerNotifications(flag(ConfigFile::optionalServerNotificationsC, config.optionalServerNotifications()));
    config.setPromptDeleteFiles(flag(ConfigFile::promptDeleteC, config.promptDeleteFiles()));
    config.setShowCallNotifications(flag(ConfigFile::showCallNotificationsC, config.showCallNotifications()));
    config.setShowChatNotifications(flag(ConfigFile::showChatNotificationsC, config.showChatNotifications()));
    config.setShowInExplorerNavigationPane(flag(ConfigFile::showInExplorerNavigationPaneC, config.showInExplorerNavigationPane()));
    // Flag and size have separate keys but one setter. The current pair is fetched first so that
    // either half can fall back on its own, and toLongLong keeps sizes beyond the range of an int.
    const auto [useLimit, limit] = config.newBigFolderSizeLimit();
    config.setNewBigFolderSizeLimit(flag(ConfigFile::useNewBigFolderSizeLimitC, useLimit),
        settings.value(QLatin1String(ConfigFile::newBigFolderSizeLimitC), limit).toLongLong());
    config.setNotifyExistingFoldersOverLimit(flag(ConfigFile::notifyExistingFoldersOverLimitC, config.notifyExistingFoldersOverLimit()));
    config.setStopSyncingExistingFoldersOverLimit(
        flag(ConfigFile::stopSyncingExistingFoldersOverLimitC, config.stopSyncingExistingFoldersOverLimit()));
    config.setConfirmExternalStorage(flag(ConfigFile::confirmExternalStorageC, config.confirmExternalStorage()));
    config.setMoveToTrash(flag(ConfigFile::moveToTrashC, config.moveToTrash()));
    config.setUpdateChannel(settings.value(QLatin1String(ConfigFile::updateChannelC), config.currentUpdateChannel()).toString());

    const QString updateGroup = settings.contains(QLatin1String(ConfigFile::legacyAppName)) ? QLatin1String(ConfigFile::legacyAppName)
                                                                                            : QLatin1String(ConfigFile::unbrandedAppName);
    const QString autoUpdateKey = QStringLiteral("%1/%2").arg(updateGroup, QLatin1String(ConfigFile::autoUpdateCheckC));
    config.setAutoUpdateCheck(settings.value(autoUpdateKey, config.autoUpdateCheck(QString())).toBool(), QString());

    ClientProxy().saveProxyConfigurationFromSettings(settings);

    // migrateNetworkSettings picks these up for accounts set to LegacyGlobalLimit. The "use"
    // values are read as int and not as bool because they carry a kind of limit, which is later
    // cast to the account's enum.
    config.setUseUploadLimit(settings.value(QLatin1String(ConfigFile::useUploadLimitC), config.useUploadLimit()).toInt());
    config.setUploadLimit(settings.value(QLatin1String(ConfigFile::uploadLimitC), config.uploadLimit()).toInt());
    config.setUseDownloadLimit(settings.value(QLatin1String(ConfigFile::useDownloadLimitC), config.useDownloadLimit()).toInt());
    config.setDownloadLimit(settings.value(QLatin1String(ConfigFile::downloadLimitC), config.downloadLimit()).toInt());
}

} // namespace

// Returns true only if at least one account was loaded and added. False can mean that there was no
// source, that the user declined, or that no account could be loaded; in the last case the general
// settings have been copied all the same.
bool AccountManager::restoreFromLegacySettings()
{
    const QString appName = Theme::instance()->appName();
    qCInfo(lcAccountManager) << "Migrate: restoreFromLegacySettings, checking settings group" << appName;

    std::unique_ptr<QSettings> settings = ConfigFile::settingsWithGroup(appName);
    const bool displayDialog = Theme::instance()->displayLegacyImportDialog();
    QStringList selectedAccountIds;
    bool importPromptShown = false;

    // Keys directly in the program's own group make that group the source: no older file is
    // searched and no question asked.
    if (settings->childKeys().isEmpty()) {
        const QStringList candidates = legacyConfigCandidates(settings->fileName());
        for (const QString &candidate : candidates) {
            auto legacySettings = std::make_unique<QSettings>(candidate, QSettings::IniFormat);
            // QSettings reports no error for a file that does not exist, it merely appears empty.
            // This check catches files that fail to parse, and the QFileInfo check below catches
            // absent ones.
            if (legacySettings->status() != QSettings::NoError) {
                qCInfo(lcAccountManager) << "Error reading legacy configuration file" << legacySettings->status();
                continue;
            }

            legacySettings->beginGroup(QStringLiteral("Accounts"));
            const QStringList legacyAccountIds = legacySettings->childGroups();
            // Closed again at once, since clientVersion and the general keys are later read
            // relative to the root of the file.
            legacySettings->endGroup();

            const QFileInfo candidateInfo(candidate);
            if (!candidateInfo.exists() || !candidateInfo.isReadable()) {
                qCInfo(lcAccountManager) << "Migrate: could not read old config " << candidate;
                continue;
            }
            qCInfo(lcAccountManager) << "Migrate: checking old config " << candidate;

            // If no question is asked, selectedAccountIds stays empty, which the account loop
            // takes to mean every account in the source.
            if (!_forceLegacyImport && !legacyAccountIds.isEmpty() && displayDialog) {
                importPromptShown = true;
                if (legacyAccountIds.size() == 1) {
                    QMessageBox box(QMessageBox::Question, tr("Legacy import"),
                        tr("An account was detected from a legacy desktop client.\nShould the account be imported?"));
                    box.addButton(tr("Import"), QMessageBox::AcceptRole);
                    QPushButton *skipButton = box.addButton(tr("Skip"), QMessageBox::DestructiveRole);
                    box.exec();
                    // Skip ends the whole import, not just this candidate: later files are not
                    // tried and no general setting is copied.
                    if (box.clickedButton() == skipButton) {
                        return false;
                    }
                    selectedAccountIds = legacyAccountIds;
                } else {
                    QList<QPair<QString, QString>> accounts;
                    for (const QString &accountId : legacyAccountIds) {
                        legacySettings->beginGroup(QStringLiteral("Accounts/%1").arg(accountId));
                        const QString label = QStringLiteral("%1 - %2").arg(legacySettings->value(QStringLiteral("displayName")).toString(),
                            legacySettings->value(QStringLiteral("url")).toString());
                        // One endGroup undoes one beginGroup even if that opened two levels at
                        // once, so this is back at the root for the next id.
                        legacySettings->endGroup();
                        accounts.append({accountId, label});
                    }
                    LegacyAccountSelectionDialog dialog(accounts);
                    if (dialog.exec() != QDialog::Accepted) {
                        return false;
                    }
                    selectedAccountIds = dialog.checkedAccountIds();
                    // Accepting with nothing ticked has to stop here. Further down an empty list
                    // would pass for "not asked" and import every account.
                    if (selectedAccountIds.isEmpty()) {
                        return false;
                    }
                }
            }

            const QString previousVersion = legacySettings->value(QStringLiteral("clientVersion")).toString();
            ConfigFile().setClientPreviousVersionString(previousVersion);
            qCInfo(lcAccountManager) << "Migrating from" << previousVersion;
            qCInfo(lcAccountManager) << "Copy settings" << legacySettings->allKeys().join(QStringLiteral(", "));

            // From here on settings stands at the root of the older file. The code below handles
            // both sources alike, as it looks for general keys beside an Accounts group in either.
            settings = std::move(legacySettings);
            // canonicalPath is the folder that holds the file, with symbolic links resolved, and
            // not the path of the file itself.
            ConfigFile::setDiscoveredLegacyConfigPath(candidateInfo.canonicalPath());
            // The first readable candidate wins, so the order of legacyConfigCandidates decides
            // which of several old configurations is imported.
            break;
        }
    }

    // Without a key to import every value would only be written back as it
    // is, one settings write each: a first start had to wait for them all.
    const bool anythingToImport = !settings->childKeys().isEmpty();
    if (anythingToImport) {
        copyGeneralSettings(*settings);
    }
    // Placed ahead of the return below, so the phase is recorded even if there is nothing to
    // import.
    ConfigFile().setMigrationPhase(ConfigFile::MigrationPhase(2));

    if (!anythingToImport) {
        // Only a user who agreed to an import is told that it came to nothing; a plain first start
        // stays silent.
        if (importPromptShown) {
            QMessageBox::information(nullptr, tr("Legacy import"), tr("Could not import accounts from legacy client configuration."));
        }
        return false;
    }

    settings->beginGroup(QStringLiteral("Accounts"));
    const QStringList accountIds = selectedAccountIds.isEmpty() ? settings->childGroups() : selectedAccountIds;
    int added = 0;
    for (const QString &accountId : accountIds) {
        settings->beginGroup(accountId);
        // A null account is an entry without a URL. It is passed over and the rest still load:
        // with three entries, one of them lacking a URL, added ends at 2.
        if (const AccountPtr account = loadAccountHelper(*settings)) {
            addAccount(account);
            migrateNetworkSettings(account, *settings);
            ++added;
        }
        settings->endGroup();
    }
    settings->endGroup();

    // Kept until after the loop, because any account in it may still need the program-wide proxy
    // or limits.
    ConfigFile().cleanupGlobalNetworkConfiguration();
    ClientProxy().cleanupGlobalNetworkConfiguration();
    return added > 0;
}

} // namespace FHX
