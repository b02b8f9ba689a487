/*
 * Reads and writes the client's general settings, with the way of reading deciding who may
 * override the user. fileValue() sees the settings file alone, getValue() can fall back on
 * machine-wide defaults, and getPolicySetting() wrapped around getValue() lets a policy beat both.
 * Setters write to the user's file, so a value can be saved and still have no effect while a
 * policy is in force. Intervals live in a connection's group and are mostly corrected on reading,
 * since the file can be edited by hand.
 */
#include "config/configfile.h"
#include "config/configfile_p.h"

#include "config/keychainchunk.h"
#include "config/theme.h"

#include <QtCore/QCoreApplication>

namespace FHX {

using namespace ConfigFilePrivate;
using namespace std::chrono_literals;

// --- settings read from the file only ---

bool ConfigFile::launchOnSystemStartup() const
{
    // The fallback counts only until a choice is stored; writeFirstStartSettings() already records
    // one when there is no settings file yet.
    return fileValue(configFile(), QLatin1String(launchOnSystemStartupC), true).toBool();
}

void ConfigFile::setLaunchOnSystemStartup(bool autostart)
{
    setValue(QLatin1String(launchOnSystemStartupC), autostart);
}

bool ConfigFile::monoIcons() const
{
    return fileValue(configFile(), QLatin1String(monoIconsC), false).toBool();
}

void ConfigFile::setMonoIcons(bool useMonoIcons)
{
    setValue(QLatin1String(monoIconsC), useMonoIcons);
}

bool ConfigFile::optionalServerNotifications() const
{
    return fileValue(configFile(), QLatin1String(optionalServerNotificationsC), true).toBool();
}

void ConfigFile::setOptionalServerNotifications(bool show)
{
    setValue(QLatin1String(optionalServerNotificationsC), show);
}

bool ConfigFile::showCallNotifications() const
{
    return fileValue(configFile(), QLatin1String(showCallNotificationsC), true).toBool();
}

void ConfigFile::setShowCallNotifications(bool show)
{
    setValue(QLatin1String(showCallNotificationsC), show);
}

bool ConfigFile::showChatNotifications() const
{
    return fileValue(configFile(), QLatin1String(showChatNotificationsC), true).toBool();
}

void ConfigFile::setShowChatNotifications(bool show)
{
    setValue(QLatin1String(showChatNotificationsC), show);
}

bool ConfigFile::showQuotaWarningNotifications() const
{
    return fileValue(configFile(), QLatin1String(showQuotaWarningNotificationsC), true).toBool();
}

void ConfigFile::setShowQuotaWarningNotifications(bool show)
{
    setValue(QLatin1String(showQuotaWarningNotificationsC), show);
}

bool ConfigFile::showInExplorerNavigationPane() const
{
    // No file manager here has such a pane of its own: off unless chosen.
    return fileValue(configFile(), QLatin1String(showInExplorerNavigationPaneC), false).toBool();
}

void ConfigFile::setShowInExplorerNavigationPane(bool show)
{
    setValue(QLatin1String(showInExplorerNavigationPaneC), show);
}

bool ConfigFile::showExperimentalOptions() const
{
    return fileValue(configFile(), QStringLiteral("showExperimentalOptions"), false).toBool();
}

bool ConfigFile::promptDeleteFiles() const
{
    // A missing key means no question, the same answer that the first start records explicitly.
    return fileValue(configFile(), QLatin1String(promptDeleteC), false).toBool();
}

void ConfigFile::setPromptDeleteFiles(bool promptDeleteFiles)
{
    setValue(QLatin1String(promptDeleteC), promptDeleteFiles);
}

int ConfigFile::deleteFilesThreshold() const
{
    // Counts files. Neither this getter nor its setter checks the range, so zero and negative
    // numbers come back unchanged.
    return fileValue(configFile(), QStringLiteral("deleteFilesThreshold"), 100).toInt();
}

void ConfigFile::setDeleteFilesThreshold(int thresholdFileCount)
{
    setValue(QStringLiteral("deleteFilesThreshold"), thresholdFileCount);
}

bool ConfigFile::isVfsEnabled() const
{
    return fileValue(configFile(), QLatin1String(isVfsEnabledC), false).toBool();
}

void ConfigFile::setVfsEnabled(bool enabled)
{
    setValue(QLatin1String(isVfsEnabledC), enabled);
}

QString ConfigFile::language() const
{
    // Empty when no language was stored, which callers cannot tell from a stored empty string.
    return fileValue(configFile(), QStringLiteral("language"), QString()).toString();
}

void ConfigFile::setLanguage(const QString &language)
{
    setValue(QStringLiteral("language"), language);
}

unsigned int ConfigFile::lastSelectedAccount() const
{
    // The empty fallback string converts to 0, so without a stored choice the index is 0. Text
    // that is not a number gives 0 too.
    return fileValue(configFile(), QStringLiteral("lastSelectedAccount"), QString()).toUInt();
}

void ConfigFile::setLastSelectedAccount(unsigned int accountIndex)
{
    setValue(QStringLiteral("lastSelectedAccount"), accountIndex);
}

QString ConfigFile::overrideServerUrl() const
{
    return fileValue(configFile(), QStringLiteral("overrideServerUrl"), QString()).toString();
}

void ConfigFile::setOverrideServerUrl(const QString &url)
{
    setValue(QStringLiteral("overrideServerUrl"), url);
}

QString ConfigFile::overrideLocalDir() const
{
    return fileValue(configFile(), QStringLiteral("overrideLocalDir"), QString()).toString();
}

void ConfigFile::setOverrideLocalDir(const QString &localDir)
{
    setValue(QStringLiteral("overrideLocalDir"), localDir);
}

bool ConfigFile::automaticLogDir() const
{
    return fileValue(configFile(), QStringLiteral("logToTemporaryLogDir"), false).toBool();
}

void ConfigFile::setAutomaticLogDir(bool enabled)
{
    setValue(QStringLiteral("logToTemporaryLogDir"), enabled);
}

QString ConfigFile::logDir() const
{
    // Worked out on each call and not saved, so an unset log folder follows the configuration
    // folder when setConfDir() changes it.
    const QString defaultLogDir = configPath() + QStringLiteral("/logs");
    return fileValue(configFile(), QStringLiteral("logDir"), defaultLogDir).toString();
}

void ConfigFile::setLogDir(const QString &dir)
{
    setValue(QStringLiteral("logDir"), dir);
}

int ConfigFile::logExpire() const
{
    // In hours: log files get one day unless the user's file says otherwise.
    return fileValue(configFile(), QStringLiteral("logExpire"), 24).toInt();
}

void ConfigFile::setLogExpire(int hours)
{
    setValue(QStringLiteral("logExpire"), hours);
}

bool ConfigFile::logFlush() const
{
    return fileValue(configFile(), QStringLiteral("logFlush"), false).toBool();
}

void ConfigFile::setLogFlush(bool enabled)
{
    setValue(QStringLiteral("logFlush"), enabled);
}

bool ConfigFile::logDebug() const
{
    return fileValue(configFile(), QStringLiteral("logDebug"), false).toBool();
}

void ConfigFile::setLogDebug(bool enabled)
{
    setValue(QStringLiteral("logDebug"), enabled);
}

qint64 ConfigFile::chunkSize() const
{
    // In bytes, 104857600 by default. The product is computed as int before the cast, so a default
    // of 2048 MiB or more would overflow; widen the first factor before raising it that far.
    return fileValue(configFile(), QStringLiteral("chunkSize"), qlonglong(100 * 1024 * 1024)).toLongLong();
}

qint64 ConfigFile::minChunkSize() const
{
    // 5242880 bytes by default. The three chunk sizes are read independently and not compared
    // here, so a hand-edited file can give a minimum above the maximum.
    return fileValue(configFile(), QStringLiteral("minChunkSize"), qlonglong(5 * 1024 * 1024)).toLongLong();
}

qint64 ConfigFile::maxChunkSize() const
{
    // The same default as chunkSize(), so an untouched configuration starts at the upper bound.
    return fileValue(configFile(), QStringLiteral("maxChunkSize"), qlonglong(100 * 1024 * 1024)).toLongLong();
}

std::chrono::milliseconds ConfigFile::targetChunkUploadDuration() const
{
    QSettings settings(configFile(), QSettings::IniFormat);
    // One minute by default. A stored 0 or negative number is passed on, as no lower bound is
    // applied.
    return millisecondsValue(settings, QStringLiteral("targetChunkUploadDuration"), 60000ms);
}

int ConfigFile::timeout() const
{
    return fileValue(configFile(), QStringLiteral("timeout"), 300).toInt();
}

bool ConfigFile::fileProviderDomainsAppSandboxMigrationCompleted() const
{
    return fileValue(configFile(), QStringLiteral("fileProviderDomainsAppSandboxMigrationCompleted"), false).toBool();
}

// The path is read and written in the same place, the default connection group.
QString ConfigFile::certificatePath() const
{
    return retrieveData(QString(), certPath).toString();
}

QString ConfigFile::certificatePasswd() const
{
    KeychainChunk::ReadJob job(certPasswd);
    job.setAutoDelete(false);
    // A failed read gives an empty string, so callers cannot tell a missing password from a store
    // that did not answer.
    return job.exec() ? job.textData() : QString();
}

// --- settings with a machine-wide default ---

bool ConfigFile::forceLoginV2() const
{
    // Unlike the settings above, this lookup can find a machine-wide default before it settles for
    // false.
    return getValue(QStringLiteral("forceLoginV2"), QString(), false).toBool();
}

void ConfigFile::setForceLoginV2(bool forceLoginV2)
{
    setValue(QStringLiteral("forceLoginV2"), forceLoginV2);
}

bool ConfigFile::moveToTrash() const
{
    return getValue(QLatin1String(moveToTrashC), QString(), false).toBool();
}

void ConfigFile::setMoveToTrash(bool enable)
{
    setValue(QLatin1String(moveToTrashC), enable);
}

bool ConfigFile::showConfigBackupWarning() const
{
    return getValue(QStringLiteral("showConfigBackupWarning"), QString(), false).toBool();
}

bool ConfigFile::showMainDialogAsNormalWindow() const
{
    return getValue(QStringLiteral("showMainDialogAsNormalWindow"), QString(), false).toBool();
}

// --- settings that a policy can impose ---

bool ConfigFile::confirmExternalStorage() const
{
    const QString key = QLatin1String(confirmExternalStorageC);
    // The user's value is looked up first and handed over as the default, so it counts only when
    // no policy is set. With a policy of false and a stored true, the answer is false.
    return getPolicySetting(key, getValue(key, QString(), true)).toBool();
}

void ConfigFile::setConfirmExternalStorage(bool enabled)
{
    setValue(QLatin1String(confirmExternalStorageC), enabled);
}

std::pair<bool, qint64> ConfigFile::newBigFolderSizeLimit() const
{
    const QString key = QLatin1String(newBigFolderSizeLimitC);
    // Without a stored or machine-wide limit the theme supplies the number. With 250 in the file
    // and a policy of 100, fallback is 250 and value becomes 100.
    const qint64 fallback = getValue(key, QString(), qlonglong(Theme::instance()->newBigFolderSizeLimit())).toLongLong();
    const qint64 value = getPolicySetting(key, qlonglong(fallback)).toLongLong();
    // A negative limit switches it off.
    const bool use = value >= 0 && useNewBigFolderSizeLimit();
    // The limit is reported even while it is switched off, so a caller can still show it. A value
    // of -1 gives false and 0; a value of 500 with the switch off gives false and 500.
    return { use, qMax<qint64>(0, value) };
}

void ConfigFile::setNewBigFolderSizeLimit(bool enabled, qint64 megabytes)
{
    // The number is written before the switch, so the limit is never turned on in the file with
    // the previous number still beside it. A negative number keeps the limit off whatever the
    // switch says.
    setValue(QLatin1String(newBigFolderSizeLimitC), qlonglong(megabytes));
    setValue(QLatin1String(useNewBigFolderSizeLimitC), enabled);
}

bool ConfigFile::useNewBigFolderSizeLimit() const
{
    const QString key = QLatin1String(useNewBigFolderSizeLimitC);
    // The switch has its own policy, separate from the one for the number: either can be imposed
    // while the user keeps control of the other. It is on by default.
    return getPolicySetting(key, getValue(key, QString(), true)).toBool();
}

bool ConfigFile::notifyExistingFoldersOverLimit() const
{
    const QString key = QLatin1String(notifyExistingFoldersOverLimitC);
    return getPolicySetting(key, getValue(key, QString(), false)).toBool();
}

void ConfigFile::setNotifyExistingFoldersOverLimit(bool notify)
{
    setValue(QLatin1String(notifyExistingFoldersOverLimitC), notify);
}

bool ConfigFile::stopSyncingExistingFoldersOverLimit() const
{
    // Without a choice of its own it follows the notification setting.
    const bool notify = notifyExistingFoldersOverLimit();
    const QString key = QLatin1String(stopSyncingExistingFoldersOverLimitC);
    // The order is policy, then stored or machine-wide value, then notify. If a policy turns
    // notifications on and nothing is set for this key, the answer is true as well; a stored false
    // still wins over notify.
    return getPolicySetting(key, getValue(key, QString(), notify)).toBool();
}

void ConfigFile::setStopSyncingExistingFoldersOverLimit(bool stopSyncing)
{
    setValue(QLatin1String(stopSyncingExistingFoldersOverLimitC), stopSyncing);
}

// --- intervals ---

std::chrono::milliseconds ConfigFile::remotePollInterval(const QString &connection) const
{
    QSettings settings(configFile(), QSettings::IniFormat);
    // Each connection keeps its own intervals; an empty name selects the default connection's
    // group.
    settings.beginGroup(groupOrDefault(connection, defaultConnectionGroupName()));

    auto interval = millisecondsValue(settings, remotePollIntervalC, defaultRemotePollInterval);
    // Guards against polling the server too often. A stored 3000 becomes 30000, not 5000, while
    // exactly 5000 is accepted.
    if (interval < minimumRemotePollInterval) {
        qCWarning(lcConfigFile) << "Remote Interval is less than 5 seconds, reverting to" << qlonglong(defaultRemotePollInterval.count());
        interval = defaultRemotePollInterval;
    }
    return interval;
}

void ConfigFile::setRemotePollInterval(std::chrono::milliseconds interval, const QString &connection)
{
    // A value that is too small is refused, not adjusted: asking for 4000 leaves the earlier
    // interval in the file. Without this check the file would hold a number that
    // remotePollInterval() then replaces with its default.
    if (interval < minimumRemotePollInterval) {
        qCWarning(lcConfigFile).nospace() << "Remote Poll interval of " << qlonglong(interval.count()) << " is below five seconds.";
        return;
    }
    // Stored as a plain count of milliseconds, the form that millisecondsValue() reads back.
    storeData(connection, remotePollIntervalC, qlonglong(interval.count()));
}

std::chrono::milliseconds ConfigFile::forceSyncInterval(const QString &connection) const
{
    // Already corrected by remotePollInterval(), so the bound used below is at least five seconds.
    const auto pollInterval = remotePollInterval(connection);

    QSettings settings(configFile(), QSettings::IniFormat);
    settings.beginGroup(groupOrDefault(connection, defaultConnectionGroupName()));
    auto interval = millisecondsValue(settings, forceSyncIntervalC, defaultForceSyncInterval);
    // A forced sync never comes more often than a poll. A stored 10000 with a 30000 poll gives
    // 30000, and a three-hour poll lifts the two-hour default to three hours.
    if (interval < pollInterval) {
        qCWarning(lcConfigFile) << "Force sync interval is less than the remote poll interval, reverting to" << qlonglong(pollInterval.count());
        interval = pollInterval;
    }
    return interval;
}

std::chrono::milliseconds ConfigFile::notificationRefreshInterval(const QString &connection) const
{
    QSettings settings(configFile(), QSettings::IniFormat);
    settings.beginGroup(groupOrDefault(connection, defaultConnectionGroupName()));
    auto interval = millisecondsValue(settings, notificationRefreshIntervalC, defaultNotificationRefreshInterval);
    // The default doubles as the lower bound: 45000 is raised to 60000, and so is the 0 that
    // unreadable text yields.
    if (interval < defaultNotificationRefreshInterval) {
        qCWarning(lcConfigFile) << "Notification refresh interval smaller than one minute, setting to one minute";
        interval = defaultNotificationRefreshInterval;
    }
    return interval;
}

std::chrono::milliseconds ConfigFile::fullLocalDiscoveryInterval() const
{
    QSettings settings(configFile(), QSettings::IniFormat);
    // Takes no connection: the value in the default connection's group serves the whole client.
    settings.beginGroup(defaultConnectionGroupName());
    // One hour by default. No lower bound applies here, so a stored 0 or negative number reaches
    // the caller, which has to cope with it.
    return millisecondsValue(settings, fullLocalDiscoveryIntervalC, defaultFullLocalDiscoveryInterval);
}

} // namespace FHX
