#include "config/configfile.h"

#include "common/asserts.h"
#include "creds/keychainchunk.h"
#include "rezir/excludedfiles.h"
#include "platform/registry.h"
#include "config/theme.h"
#include "config/updatechannel.h"
#include "common/utility.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QGlobalStatic>
#include <QtCore/QOperatingSystemVersion>
#include <QtCore/QStandardPaths>
#include <QtCore/QVersionNumber>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QWidget>

using namespace std::chrono_literals;

namespace FHX {

Q_LOGGING_CATEGORY(lcConfigFile, "stratovel.sync.configfile", QtInfoMsg)

namespace {

    const QString vendorName = QStringLiteral("Tinderbough");

    const QString remotePollIntervalC = QStringLiteral("remotePollInterval");
    const QString forceSyncIntervalC = QStringLiteral("forceSyncInterval");
    const QString fullLocalDiscoveryIntervalC = QStringLiteral("fullLocalDiscoveryInterval");
    const QString notificationRefreshIntervalC = QStringLiteral("notificationRefreshInterval");
    const QString updateCheckIntervalC = QStringLiteral("updateCheckInterval");
    const QString skipUpdateCheckC = QStringLiteral("skipUpdateCheck");
    const QString updateSegmentC = QStringLiteral("updateSegment");
    const QString desktopEnterpriseChannelC = QStringLiteral("desktopEnterpriseChannel");
    const QString serverHasValidSubscriptionC = QStringLiteral("serverHasValidSubscription");
    const QString clientPreviousVersionC = QStringLiteral("clientPreviousVersion");
    const QString geometryC = QStringLiteral("geometry");
    const QString certPath = QStringLiteral("http_certificatePath");
    const QString certPasswd = QStringLiteral("http_certificatePasswd");

    const QString proxyTypeC = QStringLiteral("Proxy/type");
    const QString proxyHostC = QStringLiteral("Proxy/host");
    const QString proxyPortC = QStringLiteral("Proxy/port");
    const QString proxyUserC = QStringLiteral("Proxy/user");
    const QString proxyPassC = QStringLiteral("Proxy/pass");
    const QString proxyNeedsAuthC = QStringLiteral("Proxy/needsAuth");

    const QString excludeFileNameC = QStringLiteral("sync-exclude.lst");
    const QString legacyExcludeFileNameC = QStringLiteral("exclude.lst");

    constexpr auto defaultRemotePollInterval = 30000ms;
    constexpr auto minimumRemotePollInterval = 5000ms;
    constexpr auto defaultForceSyncInterval = 7200000ms;
    constexpr auto defaultNotificationRefreshInterval = 60000ms;
    constexpr auto defaultFullLocalDiscoveryInterval = 3600000ms;
    constexpr auto defaultUpdateCheckInterval = 36000000ms;
    constexpr auto minimumUpdateCheckInterval = 300000ms;

    // QNetworkProxy::Socks5Proxy and HttpProxy: the types that carry a host.
    constexpr int socks5ProxyType = 1;
    constexpr int httpProxyType = 3;

    std::chrono::milliseconds millisecondsValue(const QSettings &setting, const QString &key, std::chrono::milliseconds defaultValue)
    {
        return std::chrono::milliseconds(setting.value(key, qlonglong(defaultValue.count())).toLongLong());
    }

    QString groupOrDefault(const QString &group, const QString &defaultGroup)
    {
        return group.isEmpty() ? defaultGroup : group;
    }

    // A value of the platform's settings store. As with settings keys, every "/"
    // in the group or the key goes one key deeper, so "Proxy/type" is the value
    // "type" of the subkey "Proxy".
    QVariant storeValue(const Platform::RegistryKey &root, const QString &keyPath, const QString &group, const QString &key)
    {
        QString subKey = keyPath;
        if (!group.isEmpty()) {
            subKey += QLatin1Char('\\') + QString(group).replace(QLatin1Char('/'), QLatin1Char('\\'));
        }
        QString valueName = key;
        const auto slash = valueName.lastIndexOf(QLatin1Char('/'));
        if (slash >= 0) {
            subKey += QLatin1Char('\\') + valueName.left(slash).replace(QLatin1Char('/'), QLatin1Char('\\'));
            valueName = valueName.mid(slash + 1);
        }
        return Utility::registryGetKeyValue(root, subKey, valueName);
    }

    // Files that hold tokens stay readable by their owner only. A file that
    // exists keeps its permissions when the settings are written to it again,
    // so creating it owner-only before the first write is enough; a file an
    // older client left open to others is closed.
    void makeFilePrivate(const QString &path)
    {
        constexpr auto ownerBits = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
        const QFileInfo info(path);
        if (!info.exists()) {
            QDir().mkpath(info.absolutePath());
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
                qCWarning(lcConfigFile) << "Could not create the settings file" << path << file.errorString();
            }
            return;
        }
        const auto permissions = QFile::permissions(path);
        if (info.isFile() && (permissions & ~(ownerBits | QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser))) {
            if (!QFile::setPermissions(path, permissions & ownerBits)) {
                qCWarning(lcConfigFile) << "Could not make the settings file private" << path;
            }
        }
    }

    bool copyDirectoryRecursively(QString from, QString to)
    {
        const QString separator = QDir::separator();
        from += separator;
        to += separator;

        const QDir fromDir(from);
        const auto files = fromDir.entryList(QDir::Files, QDir::Unsorted);
        for (const auto &name : files) {
            if (!QFile::copy(from + name, to + name)) {
                return false;
            }
        }
        const auto dirs = fromDir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted);
        for (const auto &name : dirs) {
            if (!QDir().mkpath(to + name) || !copyDirectoryRecursively(from + name, to + name)) {
                return false;
            }
        }
        return true;
    }

    QVersionNumber currentVersion()
    {
        return QVersionNumber::fromString(Theme::instance()->version());
    }

    qint32 phaseValue(ConfigFile::MigrationPhase phase)
    {
        return static_cast<qint32>(phase);
    }

    // The settings file's path for settingsWithGroup, taken once per process.
    struct CachedConfigFileName
    {
        QString path = ConfigFile().configFile();
    };
    Q_GLOBAL_STATIC(CachedConfigFileName, cachedConfigFileName)

} // namespace

QString ConfigFile::_confDir;
QString ConfigFile::_discoveredLegacyConfigPath;
ConfigFile::MigrationPhase ConfigFile::_migrationPhase{0};

ConfigFile::ConfigFile()
{
    QCoreApplication::setApplicationName(Theme::instance()->appNameGUI());
    QSettings::setDefaultFormat(QSettings::IniFormat);

    QSettings settings(configFile(), QSettings::IniFormat);
    settings.beginGroup(defaultConnectionGroupName());
}

// --- location ---

QString ConfigFile::configPath() const
{
    if (_confDir.isEmpty()) {
        const QString newLocation = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        if (!QFileInfo(newLocation).isDir()) {
            const QString oldLocation = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
            if (QFileInfo(oldLocation).isDir() && QDir().mkpath(newLocation)) {
                // Best effort: the old folder stays as it is, and the new one is
                // used whatever the copy achieved.
                copyDirectoryRecursively(oldLocation, newLocation);
            }
        }
        _confDir = newLocation;
    }
    return Utility::trailingSlashPath(_confDir);
}

QString ConfigFile::configFile() const
{
    return configPath() + Theme::instance()->configFileName();
}

bool ConfigFile::exists()
{
    return QFile::exists(configFile());
}

bool ConfigFile::setConfDir(const QString &folder)
{
    if (folder.isEmpty()) {
        return false;
    }

    QFileInfo info(folder);
    if (!info.exists()) {
        QDir().mkpath(folder);
        info.refresh();
    }
    if (info.exists() && info.isDir()) {
        const QString absolute = info.absoluteFilePath();
        qCInfo(lcConfigFile).nospace() << "Using custom config dir " << absolute;
        _confDir = absolute;
        return true;
    }
    return false;
}

QString ConfigFile::defaultConnectionGroupName() const
{
    return Theme::instance()->appName();
}

std::unique_ptr<QSettings> ConfigFile::settingsWithGroup(const QString &group, QObject *parent)
{
    // While the library unloads, the cached name is gone; ask afresh then.
    const QString path = cachedConfigFileName.isDestroyed() ? ConfigFile().configFile() : cachedConfigFileName->path;
    // Callers write accounts and credentials' settings through this object.
    makeFilePrivate(path);
    auto settings = std::make_unique<QSettings>(path, QSettings::IniFormat, parent);
    settings->beginGroup(group);
    return settings;
}

void ConfigFile::makeSettingsFilePrivate() const
{
    makeFilePrivate(configFile());
}

QString ConfigFile::registryAppName() const
{
    return isUnbrandedToBrandedMigrationInProgress() ? QString::fromLatin1(unbrandedAppName) : Theme::instance()->appNameGUI();
}

// --- generic access ---

QVariant ConfigFile::getValue(const QString &param, const QString &group, const QVariant &defaultValue) const
{
    const QString machineKey = QStringLiteral("Software\\") + vendorName + QLatin1Char('\\') + registryAppName();
    QVariant machineValue = storeValue(Platform::RegistryKey::localMachine(), machineKey, group, param);
    if (!machineValue.isValid()) {
        machineValue = defaultValue;
    }

    QSettings settings(configFile(), QSettings::IniFormat);
    if (!group.isEmpty()) {
        settings.beginGroup(group);
    }
    return settings.value(param, machineValue);
}

QVariant ConfigFile::getPolicySetting(const QString &policy, const QVariant &defaultValue) const
{
    const QString policyKey = QStringLiteral("Software\\Policies\\") + vendorName + QLatin1Char('\\') + registryAppName();

    const QVariant userPolicy = storeValue(Platform::RegistryKey::currentUser(), policyKey, QString(), policy);
    if (userPolicy.isValid()) {
        return userPolicy;
    }
    const QVariant machinePolicy = storeValue(Platform::RegistryKey::localMachine(), policyKey, QString(), policy);
    if (machinePolicy.isValid()) {
        return machinePolicy;
    }
    return defaultValue;
}

void ConfigFile::setValue(const QString &key, const QVariant &value)
{
    makeSettingsFilePrivate();
    QSettings settings(configFile(), QSettings::IniFormat);
    settings.setValue(key, value);
}

void ConfigFile::storeData(const QString &group, const QString &key, const QVariant &value)
{
    makeSettingsFilePrivate();
    QSettings settings(configFile(), QSettings::IniFormat);
    settings.beginGroup(groupOrDefault(group, defaultConnectionGroupName()));
    settings.setValue(key, value);
    settings.sync();
}

QVariant ConfigFile::retrieveData(const QString &group, const QString &key) const
{
    QSettings settings(configFile(), QSettings::IniFormat);
    settings.beginGroup(groupOrDefault(group, defaultConnectionGroupName()));
    return settings.value(key);
}

void ConfigFile::removeData(const QString &group, const QString &key)
{
    makeSettingsFilePrivate();
    QSettings settings(configFile(), QSettings::IniFormat);
    settings.beginGroup(groupOrDefault(group, defaultConnectionGroupName()));
    settings.remove(key);
}

bool ConfigFile::dataExists(const QString &group, const QString &key) const
{
    QSettings settings(configFile(), QSettings::IniFormat);
    settings.beginGroup(groupOrDefault(group, defaultConnectionGroupName()));
    return settings.contains(key);
}

// --- backup ---

Optional<QString> ConfigFile::backup(const QString &fileName) const
{
    const QString source = configPath() + fileName;

    QString versionSuffix = clientVersionString();
    if (!versionSuffix.isEmpty()) {
        versionSuffix.prepend(QLatin1Char('_'));
    }
    const QString target = QStringLiteral("%1.backup_%2%3")
                               .arg(source, QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss")), versionSuffix);

    // QFile::copy never replaces a file: a second backup within the same second
    // fails instead of overwriting the first.
    if (!QFile::copy(source, target)) {
        qCWarning(lcConfigFile) << "Failed to create a backup of the config file" << source;
        return {};
    }
    // The copy takes the source's permissions, which may be an older client's.
    QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return target;
}

// --- client version and migration ---

QString ConfigFile::clientVersionString() const
{
    QSettings settings(configFile(), QSettings::IniFormat);
    return settings.value(QLatin1String(clientVersionC), QString()).toString();
}

void ConfigFile::setClientVersionString(const QString &version)
{
    setValue(QLatin1String(clientVersionC), version);
}

QString ConfigFile::clientPreviousVersionString() const
{
    QSettings settings(configFile(), QSettings::IniFormat);
    return settings.value(clientPreviousVersionC, QString()).toString();
}

void ConfigFile::setClientPreviousVersionString(const QString &version)
{
    setValue(clientPreviousVersionC, version);
}

bool ConfigFile::hasVersionChanged() const
{
    const auto stored = QVersionNumber::fromString(clientVersionString());
    const auto current = currentVersion();
    return !(stored.segmentCount() == current.segmentCount() && stored == current);
}

bool ConfigFile::isUpgrade() const
{
    return currentVersion() > QVersionNumber::fromString(clientPreviousVersionString());
}

bool ConfigFile::isDowngrade() const
{
    return QVersionNumber::fromString(clientPreviousVersionString()) > currentVersion();
}

bool ConfigFile::shouldTryToMigrate() const
{
    return hasVersionChanged() && (isUpgrade() || isDowngrade());
}

ConfigFile::MigrationPhase ConfigFile::migrationPhase() const
{
    return _migrationPhase;
}

void ConfigFile::setMigrationPhase(MigrationPhase phase)
{
    if (phaseValue(phase) > phaseValue(_migrationPhase)) {
        _migrationPhase = phase;
    }
}

bool ConfigFile::isMigrationInProgress() const
{
    const auto phase = phaseValue(_migrationPhase);
    return phase != 0 && phase != 4;
}

bool ConfigFile::isUnbrandedToBrandedMigrationInProgress() const
{
    return isMigrationInProgress() && Theme::instance()->appName() != QLatin1String(unbrandedAppName);
}

bool ConfigFile::shouldTryUnbrandedToBrandedMigration() const
{
    return phaseValue(_migrationPhase) == 3 && Theme::instance()->appName() != QLatin1String(unbrandedAppName)
        && !discoveredLegacyConfigPath().isEmpty();
}

QString ConfigFile::discoveredLegacyConfigPath()
{
    return _discoveredLegacyConfigPath;
}

void ConfigFile::setDiscoveredLegacyConfigPath(const QString &path)
{
    if (_discoveredLegacyConfigPath == path) {
        return;
    }
    _discoveredLegacyConfigPath = path;
}

void ConfigFile::cleanUpdaterConfiguration()
{
    makeSettingsFilePrivate();
    QSettings settings(configFile(), QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("Updater"));
    settings.remove(QStringLiteral("autoUpdateAttempted"));
    settings.remove(QStringLiteral("updateTargetVersion"));
    settings.remove(QStringLiteral("updateTargetVersionString"));
    settings.remove(QStringLiteral("updateAvailable"));
    settings.sync();
}

// --- settings read from the file only ---

namespace {

    QVariant fileValue(const QString &configFile, const QString &key, const QVariant &defaultValue)
    {
        QSettings settings(configFile, QSettings::IniFormat);
        return settings.value(key, defaultValue);
    }

} // namespace

bool ConfigFile::launchOnSystemStartup() const
{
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
    makeSettingsFilePrivate();
    QSettings settings(configFile(), QSettings::IniFormat);
    settings.setValue(QLatin1String(optionalServerNotificationsC), show);
    settings.sync();
}

bool ConfigFile::showCallNotifications() const
{
    return fileValue(configFile(), QLatin1String(showCallNotificationsC), true).toBool();
}

void ConfigFile::setShowCallNotifications(bool show)
{
    makeSettingsFilePrivate();
    QSettings settings(configFile(), QSettings::IniFormat);
    settings.setValue(QLatin1String(showCallNotificationsC), show);
    settings.sync();
}

bool ConfigFile::showChatNotifications() const
{
    return fileValue(configFile(), QLatin1String(showChatNotificationsC), true).toBool();
}

void ConfigFile::setShowChatNotifications(bool show)
{
    makeSettingsFilePrivate();
    QSettings settings(configFile(), QSettings::IniFormat);
    settings.setValue(QLatin1String(showChatNotificationsC), show);
    settings.sync();
}

bool ConfigFile::showQuotaWarningNotifications() const
{
    return fileValue(configFile(), QLatin1String(showQuotaWarningNotificationsC), true).toBool();
}

void ConfigFile::setShowQuotaWarningNotifications(bool show)
{
    makeSettingsFilePrivate();
    QSettings settings(configFile(), QSettings::IniFormat);
    settings.setValue(QLatin1String(showQuotaWarningNotificationsC), show);
    settings.sync();
}

bool ConfigFile::showInExplorerNavigationPane() const
{
    // Only Windows 10 and later have such a pane.
    const bool defaultValue = QOperatingSystemVersion::currentType() == QOperatingSystemVersion::Windows
        && QOperatingSystemVersion::current() >= QOperatingSystemVersion::Windows10;
    return fileValue(configFile(), QLatin1String(showInExplorerNavigationPaneC), defaultValue).toBool();
}

void ConfigFile::setShowInExplorerNavigationPane(bool show)
{
    makeSettingsFilePrivate();
    QSettings settings(configFile(), QSettings::IniFormat);
    settings.setValue(QLatin1String(showInExplorerNavigationPaneC), show);
    settings.sync();
}

bool ConfigFile::showExperimentalOptions() const
{
    return fileValue(configFile(), QStringLiteral("showExperimentalOptions"), false).toBool();
}

bool ConfigFile::promptDeleteFiles() const
{
    return fileValue(configFile(), QLatin1String(promptDeleteC), false).toBool();
}

void ConfigFile::setPromptDeleteFiles(bool promptDeleteFiles)
{
    setValue(QLatin1String(promptDeleteC), promptDeleteFiles);
}

int ConfigFile::deleteFilesThreshold() const
{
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
    return fileValue(configFile(), QStringLiteral("language"), QString()).toString();
}

void ConfigFile::setLanguage(const QString &language)
{
    setValue(QStringLiteral("language"), language);
}

unsigned int ConfigFile::lastSelectedAccount() const
{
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
    const QString defaultLogDir = configPath() + QStringLiteral("/logs");
    return fileValue(configFile(), QStringLiteral("logDir"), defaultLogDir).toString();
}

void ConfigFile::setLogDir(const QString &dir)
{
    setValue(QStringLiteral("logDir"), dir);
}

int ConfigFile::logExpire() const
{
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
    return fileValue(configFile(), QStringLiteral("chunkSize"), qlonglong(100 * 1024 * 1024)).toLongLong();
}

qint64 ConfigFile::minChunkSize() const
{
    return fileValue(configFile(), QStringLiteral("minChunkSize"), qlonglong(5 * 1024 * 1024)).toLongLong();
}

qint64 ConfigFile::maxChunkSize() const
{
    return fileValue(configFile(), QStringLiteral("maxChunkSize"), qlonglong(100 * 1024 * 1024)).toLongLong();
}

std::chrono::milliseconds ConfigFile::targetChunkUploadDuration() const
{
    QSettings settings(configFile(), QSettings::IniFormat);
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

void ConfigFile::setFileProviderDomainsAppSandboxMigrationCompleted(bool completed)
{
    setValue(QStringLiteral("fileProviderDomainsAppSandboxMigrationCompleted"), completed);
}

void ConfigFile::removeFileProviderDomainMapping()
{
    makeSettingsFilePrivate();
    QSettings settings(configFile(), QSettings::IniFormat);
    settings.remove(QStringLiteral("FileProviderDomainUuids"));
    settings.remove(QStringLiteral("FileProviderAccountIds"));
    settings.sync();
}

// The path is read and written in the same place, the default connection group.
QString ConfigFile::certificatePath() const
{
    return retrieveData(QString(), certPath).toString();
}

void ConfigFile::setCertificatePath(const QString &certificatePath)
{
    storeData(QString(), certPath, certificatePath);
}

QString ConfigFile::certificatePasswd() const
{
    KeychainChunk::ReadJob job(certPasswd);
    job.setAutoDelete(false);
    return job.exec() ? job.textData() : QString();
}

Result<void, QString> ConfigFile::setCertificatePasswd(const QString &certificatePasswd)
{
    // A password never stays in the settings file, where older clients put it.
    removeData(QString(), certPasswd);
    {
        makeSettingsFilePrivate();
        QSettings settings(configFile(), QSettings::IniFormat);
        settings.remove(certPasswd);
        settings.sync();
    }

    if (certificatePasswd.isEmpty()) {
        KeychainChunk::DeleteJob job(certPasswd);
        job.setAutoDelete(false);
        job.exec();
        return {};
    }

    KeychainChunk::WriteJob job(certPasswd, certificatePasswd.toUtf8());
    job.setAutoDelete(false);
    if (!job.exec()) {
        return QCoreApplication::translate("ConfigFile", "The certificate password could not be stored in the credential store: %1")
            .arg(job.errorString());
    }
    return {};
}

// --- settings with a machine-wide default ---

bool ConfigFile::forceLoginV2() const
{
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
    return getPolicySetting(key, getValue(key, QString(), true)).toBool();
}

void ConfigFile::setConfirmExternalStorage(bool enabled)
{
    setValue(QLatin1String(confirmExternalStorageC), enabled);
}

std::pair<bool, qint64> ConfigFile::newBigFolderSizeLimit() const
{
    const QString key = QLatin1String(newBigFolderSizeLimitC);
    const qint64 fallback = getValue(key, QString(), qlonglong(Theme::instance()->newBigFolderSizeLimit())).toLongLong();
    const qint64 value = getPolicySetting(key, qlonglong(fallback)).toLongLong();
    // A negative limit switches it off.
    const bool use = value >= 0 && useNewBigFolderSizeLimit();
    return { use, qMax<qint64>(0, value) };
}

void ConfigFile::setNewBigFolderSizeLimit(bool enabled, qint64 megabytes)
{
    setValue(QLatin1String(newBigFolderSizeLimitC), qlonglong(megabytes));
    setValue(QLatin1String(useNewBigFolderSizeLimitC), enabled);
}

bool ConfigFile::useNewBigFolderSizeLimit() const
{
    const QString key = QLatin1String(useNewBigFolderSizeLimitC);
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
    settings.beginGroup(groupOrDefault(connection, defaultConnectionGroupName()));

    auto interval = millisecondsValue(settings, remotePollIntervalC, defaultRemotePollInterval);
    if (interval < minimumRemotePollInterval) {
        qCWarning(lcConfigFile) << "Remote Interval is less than 5 seconds, reverting to" << qlonglong(defaultRemotePollInterval.count());
        interval = defaultRemotePollInterval;
    }
    return interval;
}

void ConfigFile::setRemotePollInterval(std::chrono::milliseconds interval, const QString &connection)
{
    if (interval < minimumRemotePollInterval) {
        qCWarning(lcConfigFile).nospace() << "Remote Poll interval of " << qlonglong(interval.count()) << " is below five seconds.";
        return;
    }
    makeSettingsFilePrivate();
    QSettings settings(configFile(), QSettings::IniFormat);
    settings.beginGroup(groupOrDefault(connection, defaultConnectionGroupName()));
    settings.setValue(remotePollIntervalC, qlonglong(interval.count()));
    settings.sync();
}

std::chrono::milliseconds ConfigFile::forceSyncInterval(const QString &connection) const
{
    const auto pollInterval = remotePollInterval(connection);

    QSettings settings(configFile(), QSettings::IniFormat);
    settings.beginGroup(groupOrDefault(connection, defaultConnectionGroupName()));
    auto interval = millisecondsValue(settings, forceSyncIntervalC, defaultForceSyncInterval);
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
    if (interval < defaultNotificationRefreshInterval) {
        qCWarning(lcConfigFile) << "Notification refresh interval smaller than one minute, setting to one minute";
        interval = defaultNotificationRefreshInterval;
    }
    return interval;
}

std::chrono::milliseconds ConfigFile::fullLocalDiscoveryInterval() const
{
    QSettings settings(configFile(), QSettings::IniFormat);
    settings.beginGroup(defaultConnectionGroupName());
    return millisecondsValue(settings, fullLocalDiscoveryIntervalC, defaultFullLocalDiscoveryInterval);
}

// --- proxy and bandwidth ---

QString ConfigFile::keychainProxyPasswordKey() const
{
    return QStringLiteral("proxy-password");
}

int ConfigFile::proxyType() const
{
    if (Theme::instance()->forceSystemNetworkProxy()) {
        return 0;
    }
    return getValue(proxyTypeC, QString(), 0).toInt();
}

QString ConfigFile::proxyHostName() const
{
    return getValue(proxyHostC).toString();
}

int ConfigFile::proxyPort() const
{
    return getValue(proxyPortC).toInt();
}

bool ConfigFile::proxyNeedsAuth() const
{
    return getValue(proxyNeedsAuthC).toBool();
}

QString ConfigFile::proxyUser() const
{
    return getValue(proxyUserC).toString();
}

QString ConfigFile::proxyPassword() const
{
    // Older clients kept the password in the file, as Base64 of its UTF-8 form.
    const QByteArray encoded = getValue(proxyPassC).toByteArray();
    QString password = QString::fromUtf8(QByteArray::fromBase64(encoded));
    const QString key = keychainProxyPasswordKey();

    if (password.isEmpty()) {
        KeychainChunk::ReadJob job(key);
        job.setAutoDelete(false);
        if (job.exec()) {
            password = job.textData();
        }
    } else {
        KeychainChunk::WriteJob job(key, password.toUtf8());
        job.setAutoDelete(false);
        if (job.exec()) {
            makeSettingsFilePrivate();
            QSettings settings(configFile(), QSettings::IniFormat);
            settings.remove(proxyPassC);
            settings.sync();
            qCInfo(lcConfigFile) << "Migrated proxy password to keychain";
        }
        // Otherwise it stays in the file and moves on the next read.
    }
    return password;
}

Result<void, QString> ConfigFile::setProxyType(int proxyType, const QString &host, int port, bool needsAuth, const QString &user, const QString &pass)
{
    Result<void, QString> result;

    makeSettingsFilePrivate();
    QSettings settings(configFile(), QSettings::IniFormat);
    settings.setValue(proxyTypeC, proxyType);

    if (proxyType == httpProxyType || proxyType == socks5ProxyType) {
        settings.setValue(proxyHostC, host);
        settings.setValue(proxyPortC, port);
        settings.setValue(proxyNeedsAuthC, needsAuth);
        settings.setValue(proxyUserC, user);

        const QString key = keychainProxyPasswordKey();
        if (pass.isEmpty()) {
            settings.remove(proxyPassC);
            KeychainChunk::DeleteJob job(key);
            job.setAutoDelete(false);
            job.exec();
        } else {
            KeychainChunk::WriteJob job(key, pass.toUtf8());
            job.setAutoDelete(false);
            if (job.exec()) {
                settings.remove(proxyPassC);
            } else {
                // The password is stored nowhere: whoever asked must know.
                result = QCoreApplication::translate("ConfigFile", "The proxy password could not be stored in the credential store: %1")
                             .arg(job.errorString());
            }
        }
    }
    settings.sync();
    return result;
}

int ConfigFile::useUploadLimit() const
{
    return getValue(QLatin1String(useUploadLimitC), QString(), 0).toInt();
}

int ConfigFile::useDownloadLimit() const
{
    return getValue(QLatin1String(useDownloadLimitC), QString(), 0).toInt();
}

int ConfigFile::uploadLimit() const
{
    return getValue(QLatin1String(uploadLimitC), QString(), 10).toInt();
}

int ConfigFile::downloadLimit() const
{
    return getValue(QLatin1String(downloadLimitC), QString(), 80).toInt();
}

void ConfigFile::setUseUploadLimit(int val)
{
    setValue(QLatin1String(useUploadLimitC), val);
}

void ConfigFile::setUseDownloadLimit(int val)
{
    setValue(QLatin1String(useDownloadLimitC), val);
}

void ConfigFile::setUploadLimit(int kbytes)
{
    setValue(QLatin1String(uploadLimitC), kbytes);
}

void ConfigFile::setDownloadLimit(int kbytes)
{
    setValue(QLatin1String(downloadLimitC), kbytes);
}

void ConfigFile::cleanupGlobalNetworkConfiguration()
{
    makeSettingsFilePrivate();
    QSettings settings(configFile(), QSettings::IniFormat);
    settings.remove(QLatin1String(useUploadLimitC));
    settings.remove(QLatin1String(useDownloadLimitC));
    settings.remove(QLatin1String(uploadLimitC));
    settings.remove(QLatin1String(downloadLimitC));
    settings.sync();
}

// --- updates ---

QList<QString> ConfigFile::validUpdateChannels() const
{
    return UpdateChannel::validUpdateChannels(Theme::instance()->isBranded(), serverHasValidSubscription());
}

QString ConfigFile::defaultUpdateChannel() const
{
    const auto validChannels = validUpdateChannels();
    const bool branded = Theme::instance()->isBranded();

    if (serverHasValidSubscription() && !branded) {
        const auto enterpriseChannel = desktopEnterpriseChannel();
        if (validChannels.contains(enterpriseChannel)) {
            qCInfo(lcConfigFile) << "Default update channel is" << enterpriseChannel
                                 << "because that is the desktop enterprise channel returned by the server.";
            return enterpriseChannel;
        }
    }

    const auto versionSuffix = Theme::instance()->versionSuffix();
    if (validChannels.contains(versionSuffix) && !branded) {
        qCInfo(lcConfigFile) << "Default update channel is" << versionSuffix << "because of the version suffix of the current client.";
        return versionSuffix;
    }

    const auto channel = UpdateChannel::defaultUpdateChannel().toString();
    qCInfo(lcConfigFile) << "Default update channel is" << channel;
    return channel;
}

QString ConfigFile::currentUpdateChannel() const
{
    if (Theme::instance()->isBranded()) {
        return UpdateChannel::defaultUpdateChannel().toString();
    }

    auto channel = UpdateChannel::fromString(fileValue(configFile(), QLatin1String(updateChannelC), defaultUpdateChannel()).toString());
    if (serverHasValidSubscription()) {
        channel = UpdateChannel::mostStable(channel, UpdateChannel::fromString(desktopEnterpriseChannel()));
    }
    return channel.toString();
}

void ConfigFile::setUpdateChannel(const QString &channel)
{
    const auto validChannels = validUpdateChannels();
    if (!validChannels.contains(channel)) {
        qCWarning(lcConfigFile) << "Received invalid update channel:" << channel << "can only accept" << validChannels << ". Ignoring.";
        return;
    }
    setValue(QLatin1String(updateChannelC), channel);
}

QString ConfigFile::desktopEnterpriseChannel() const
{
    return fileValue(configFile(), desktopEnterpriseChannelC, UpdateChannel::defaultUpdateChannel().toString()).toString();
}

void ConfigFile::setDesktopEnterpriseChannel(const QString &channel)
{
    setValue(desktopEnterpriseChannelC, UpdateChannel::fromString(channel).toString());
}

bool ConfigFile::serverHasValidSubscription() const
{
    return fileValue(configFile(), serverHasValidSubscriptionC, false).toBool();
}

void ConfigFile::setServerHasValidSubscription(bool valid)
{
    setValue(serverHasValidSubscriptionC, valid);
}

bool ConfigFile::autoUpdateCheck(const QString &connection) const
{
    const QString key = QLatin1String(autoUpdateCheckC);
    QVariant value = getValue(key, groupOrDefault(connection, defaultConnectionGroupName()), true);
    // A value at the top level, of the file or of the machine, beats the group's.
    value = getValue(key, QString(), value);
    return getPolicySetting(key, value).toBool();
}

void ConfigFile::setAutoUpdateCheck(bool enabled, const QString &connection)
{
    storeData(connection, QLatin1String(autoUpdateCheckC), enabled);
}

bool ConfigFile::skipUpdateCheck(const QString &connection) const
{
    QVariant value = getValue(skipUpdateCheckC, groupOrDefault(connection, defaultConnectionGroupName()), false);
    value = getValue(skipUpdateCheckC, QString(), value);
    return getPolicySetting(skipUpdateCheckC, value).toBool();
}

void ConfigFile::setSkipUpdateCheck(bool skip, const QString &connection)
{
    storeData(connection, skipUpdateCheckC, skip);
}

std::chrono::milliseconds ConfigFile::updateCheckInterval(const QString &connection) const
{
    QSettings settings(configFile(), QSettings::IniFormat);
    settings.beginGroup(groupOrDefault(connection, defaultConnectionGroupName()));
    auto interval = millisecondsValue(settings, updateCheckIntervalC, defaultUpdateCheckInterval);
    if (interval < minimumUpdateCheckInterval) {
        qCWarning(lcConfigFile) << "Update check interval less than five minutes, resetting to 5 minutes";
        interval = minimumUpdateCheckInterval;
    }
    return interval;
}

int ConfigFile::updateSegment() const
{
    int segment = fileValue(configFile(), updateSegmentC, -1).toInt();
    // Drawn once per machine, then kept.
    if (segment < 0 || segment > 99) {
        segment = Utility::rand() % 99;
        makeSettingsFilePrivate();
        QSettings settings(configFile(), QSettings::IniFormat);
        settings.setValue(updateSegmentC, segment);
    }
    return segment;
}

// --- exclude lists ---

QString ConfigFile::excludeFileFromSystem()
{
    // The program's data lies in share/tessarine beside its bin folder, both
    // installed and in the build tree.
    return QFileInfo(QCoreApplication::applicationDirPath() + QStringLiteral("/../share/tessarine/") + excludeFileNameC).absoluteFilePath();
}

QString ConfigFile::excludeFile(Scope scope) const
{
    if (scope == SystemListScope) {
        return excludeFileFromSystem();
    }

    QString folder;
    if (scope == LegacyListScope) {
        // Without a discovered older configuration there is no legacy list. An
        // empty folder would name the working directory, and whatever list lay
        // there would decide which files are never synced.
        folder = discoveredLegacyConfigPath();
        if (folder.isEmpty()) {
            return QString();
        }
        folder = Utility::trailingSlashPath(folder);
    } else {
        folder = configPath();
    }

    QString path = folder + excludeFileNameC;
    if (!QFileInfo(path).isReadable()) {
        path = folder + legacyExcludeFileNameC;
    }
    if (!QFileInfo(path).isReadable()) {
        path = folder + excludeFileNameC;
    }
    return QFileInfo(path).absoluteFilePath();
}

void ConfigFile::setupDefaultExcludeFilePaths(ExcludedFiles &excludedFiles)
{
    const ConfigFile config;
    const QString systemList = config.excludeFile(SystemListScope);
    const QString userList = config.excludeFile(UserListScope);
    const QString legacyList = config.excludeFile(LegacyListScope);

    // QFile::copy never replaces the target, so none of this touches a list the
    // user already has.
    if (Theme::instance()->isBranded() && QFile::exists(systemList) && QFile::copy(systemList, userList)) {
        qCInfo(lcConfigFile) << "Overwriting user list" << userList << "with system list" << systemList;
        excludedFiles.addExcludeFilePath(systemList);
        return;
    }

    if (!QFile::exists(userList)) {
        qCInfo(lcConfigFile) << "User defined ignore list does not exist:" << userList;
        if (!legacyList.isEmpty() && QFile::exists(legacyList) && QFile::copy(legacyList, userList)) {
            qCInfo(lcConfigFile) << "Migrating legacy list" << legacyList << "to user list" << userList;
        } else if (QFile::copy(systemList, userList)) {
            qCInfo(lcConfigFile) << "Migrating system list" << systemList << "to user list" << userList;
        }
    }

    if (QFile::exists(userList)) {
        qCInfo(lcConfigFile) << "Adding user defined ignore list to rezir:" << userList;
        excludedFiles.addExcludeFilePath(userList);
    } else {
        qCInfo(lcConfigFile) << "Adding system ignore list to rezir:" << systemList;
        excludedFiles.addExcludeFilePath(systemList);
    }
}

// --- window geometry ---

void ConfigFile::saveGeometry(QWidget *w)
{
    FHX_ASSERT(!w->objectName().isNull());
    makeSettingsFilePrivate();
    QSettings settings(configFile(), QSettings::IniFormat);
    settings.beginGroup(w->objectName());
    settings.setValue(geometryC, w->saveGeometry());
    settings.sync();
}

void ConfigFile::restoreGeometry(QWidget *w)
{
    w->restoreGeometry(getValue(geometryC, w->objectName()).toByteArray());
}

void ConfigFile::saveGeometryHeader(QHeaderView *header)
{
    if (!header) {
        return;
    }
    FHX_ASSERT(!header->objectName().isEmpty());
    makeSettingsFilePrivate();
    QSettings settings(configFile(), QSettings::IniFormat);
    settings.beginGroup(header->objectName());
    settings.setValue(geometryC, header->saveState());
    settings.sync();
}

void ConfigFile::restoreGeometryHeader(QHeaderView *header)
{
    if (!header) {
        return;
    }
    FHX_ASSERT(!header->objectName().isNull());
    QSettings settings(configFile(), QSettings::IniFormat);
    settings.beginGroup(header->objectName());
    header->restoreState(settings.value(geometryC).toByteArray());
}

} // namespace FHX
