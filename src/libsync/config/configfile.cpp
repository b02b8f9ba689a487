/*
 * Locates the client's INI settings file and reads and writes it, with machine-wide values and
 * policies from the platform's store as further sources. Reads open a fresh QSettings, and the
 * setters here go through changeSettings, so a ConfigFile object holds no settings of its own. The
 * config folder, the legacy path and the migration phase are static and shared by all instances.
 * Call setConfDir before the first settingsWithGroup, because that method caches the file path for
 * the rest of the process. The remaining code handles backups, version checks and the choice of
 * exclude list.
 */
#include "config/configfile.h"
#include "config/configfile_p.h"

#include "common/asserts.h"
#include "rezir/excludedfiles.h"
#include "platform/registry.h"
#include "config/theme.h"
#include "common/utility.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QGlobalStatic>
#include <QtCore/QStandardPaths>
#include <QtCore/QVersionNumber>

namespace FHX {

Q_LOGGING_CATEGORY(lcConfigFile, "stratovel.sync.configfile", QtInfoMsg)

using namespace ConfigFilePrivate;

namespace {

    // A value of the platform's settings store. As with settings keys, every "/"
    // in the group or the key goes one key deeper, so "Proxy/type" is the value
    // "type" of the subkey "Proxy".
    QVariant storeValue(const Platform::RegistryKey &root, const QString &keyPath, const QString &group, const QString &key)
    {
        // With the group "A/B" and the key "Proxy/type", the subkey becomes keyPath followed by
        // "\A\B\Proxy" and the value name is "type". Only the last slash of the key separates the
        // value name; earlier ones become levels of the path.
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
            // Opening a file does not create missing parent folders, so the folder has to come
            // first.
            QDir().mkpath(info.absolutePath());
            QFile file(path);
            // Passing the permissions to open means the file never exists with wider ones. NewOnly
            // makes the call fail if another process created the file after the check above, so
            // its content is not truncated.
            if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
                qCWarning(lcConfigFile) << "Could not create the settings file" << path << file.errorString();
            }
            return;
        }
        const auto permissions = QFile::permissions(path);
        // The User bits describe the current user's own access and can be reported beside the
        // Owner bits, so they do not count as access by others. A file with mode 0644 has the
        // group and other read bits left over and is cut down to 0600; the mask only removes
        // rights and never adds any.
        if (info.isFile() && (permissions & ~(ownerBits | QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser))) {
            if (!QFile::setPermissions(path, permissions & ownerBits)) {
                qCWarning(lcConfigFile) << "Could not make the settings file private" << path;
            }
        }
    }

    // The target folder must already exist. The copy stops at the first failure and leaves what it
    // has copied so far; since QFile::copy does not replace files, a name already present in the
    // target counts as a failure.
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

    // Parsing stops at the first part that is not numeric, so "4.1.0-beta" compares as 4.1.0.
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
    // Built on first use, which runs the ConfigFile constructor and fixes the path as it stands at
    // that moment.
    Q_GLOBAL_STATIC(CachedConfigFileName, cachedConfigFileName)

} // namespace

QString ConfigFile::_confDir;
bool ConfigFile::_confDirSet = false;
QString ConfigFile::_discoveredLegacyConfigPath;
ConfigFile::MigrationPhase ConfigFile::_migrationPhase{0};

ConfigFile::ConfigFile()
{
    // The name must be set before configFile is called below, because the standard locations that
    // configPath asks for are derived from the application name.
    QCoreApplication::setApplicationName(Theme::instance()->appNameGUI());
    QSettings::setDefaultFormat(QSettings::IniFormat);

    QSettings settings(configFile(), QSettings::IniFormat);
    settings.beginGroup(defaultConnectionGroupName());
}

// --- location ---

QString ConfigFile::configPath() const
{
    // The folder is worked out once and then kept in the static member; a folder given to
    // setConfDir skips the lookup and the copying altogether.
    if (_confDir.isEmpty()) {
        const QString newLocation = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        // The existence of the new folder marks the move as done, so the old one is copied at most
        // until that folder has been created.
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
        // QFileInfo caches what it found, so without the refresh a folder just created would still
        // look missing.
        info.refresh();
    }
    if (info.exists() && info.isDir()) {
        // Stored as an absolute path so that a later change of the working directory does not move
        // the configuration.
        const QString absolute = info.absoluteFilePath();
        qCInfo(lcConfigFile).nospace() << "Using custom config dir " << absolute;
        _confDir = absolute;
        _confDirSet = true;
        return true;
    }
    return false;
}

// Depends on _confDirSet and not on _confDir, because configPath also fills the latter with the
// default folder. Only a folder chosen through setConfDir produces arguments.
QStringList ConfigFile::confDirArguments()
{
    if (!_confDirSet) {
        return {};
    }
    return {QStringLiteral("--confdir"), _confDir};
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
    // The returned pointer owns the object even when a parent is passed, so the parent must not be
    // destroyed while the pointer still holds it. The group stays open, which makes the caller's
    // keys relative to it.
    auto settings = std::make_unique<QSettings>(path, QSettings::IniFormat, parent);
    settings->beginGroup(group);
    return settings;
}

void ConfigFile::makeSettingsFilePrivate() const
{
    makeFilePrivate(configFile());
}

// While a branded client is migrating, the platform's store is read under the unbranded name, so
// getValue and getPolicySetting see the values set for that earlier name.
QString ConfigFile::registryAppName() const
{
    return isUnbrandedToBrandedMigrationInProgress() ? QString::fromLatin1(unbrandedAppName) : Theme::instance()->appNameGUI();
}

// --- generic access ---

QVariant ConfigFile::getValue(const QString &param, const QString &group, const QVariant &defaultValue) const
{
    const QString machineKey = QStringLiteral("Software\\") + vendorName + QLatin1Char('\\') + registryAppName();
    // The machine-wide value only replaces the default, and the user's file still wins. With a
    // default of 10 and a machine value of 30, the result is 30, but a 5 in the file gives 5.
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

    // The user's policy goes before the machine's, and the settings file is not consulted at all.
    // A policy counts as set as soon as its value is valid, even if that value is false or zero.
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

// Every call opens its own QSettings, so a group entered by the callback needs no endGroup and
// cannot leak into the next change. The file is made private first because QSettings would
// otherwise create a missing one with default permissions. Putting several values in one callback
// writes the file once.
void ConfigFile::changeSettings(const std::function<void(QSettings &)> &change) const
{
    makeSettingsFilePrivate();
    QSettings settings(configFile(), QSettings::IniFormat);
    change(settings);
    settings.sync();
}

// Enters no group, unlike storeData, so the key is read back through getValue with an empty group.
void ConfigFile::setValue(const QString &key, const QVariant &value)
{
    changeSettings([&](QSettings &settings) {
        settings.setValue(key, value);
    });
}

void ConfigFile::storeData(const QString &group, const QString &key, const QVariant &value)
{
    changeSettings([&](QSettings &settings) {
        settings.beginGroup(groupOrDefault(group, defaultConnectionGroupName()));
        settings.setValue(key, value);
    });
}

QVariant ConfigFile::retrieveData(const QString &group, const QString &key) const
{
    QSettings settings(configFile(), QSettings::IniFormat);
    settings.beginGroup(groupOrDefault(group, defaultConnectionGroupName()));
    return settings.value(key);
}

void ConfigFile::removeData(const QString &group, const QString &key)
{
    changeSettings([&](QSettings &settings) {
        settings.beginGroup(groupOrDefault(group, defaultConnectionGroupName()));
        // QSettings also removes the keys below the given one, and an empty key clears the whole
        // group, so callers must not pass an empty key by accident.
        settings.remove(key);
    });
}

// --- backup ---

Optional<QString> ConfigFile::backup(const QString &fileName) const
{
    const QString source = configPath() + fileName;

    // This is the version recorded in the settings file, not that of the running client, so take
    // the backup before the new version is stored if the name is to show the old one.
    QString versionSuffix = clientVersionString();
    if (!versionSuffix.isEmpty()) {
        versionSuffix.prepend(QLatin1Char('_'));
    }
    // For "app.cfg" and a stored version 3.2.1, the name is "app.cfg.backup_", the date and time,
    // then "_3.2.1". Passing all three values to one arg call keeps a "%2" inside the path from
    // being replaced.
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

// The number of segments must match too, so 3.1 and 3.1.0 count as different. With no stored
// version the parsed number has no segments, which counts as a change.
bool ConfigFile::hasVersionChanged() const
{
    const auto stored = QVersionNumber::fromString(clientVersionString());
    const auto current = currentVersion();
    return !(stored.segmentCount() == current.segmentCount() && stored == current);
}

// Compares with the previous version, not with the one hasVersionChanged reads. An empty previous
// version sorts below any real one, so it looks like an upgrade.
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
    // With 3.1 stored, 3.0 as previous and 3.2 running, both parts hold. Once the stored version
    // equals the running one, the first part is false and blocks migration even though isUpgrade
    // may still be true.
    return hasVersionChanged() && (isUpgrade() || isDowngrade());
}

void ConfigFile::writeFirstStartSettings(const QString &version, bool launchOnStartup)
{
    // One write instead of one per setting: each write of the file takes a
    // lock file and two flushes to disk, on the way to the first window.
    changeSettings([&](QSettings &settings) {
        settings.setValue(clientPreviousVersionC, QString());
        settings.setValue(QLatin1String(launchOnSystemStartupC), launchOnStartup);
        settings.setValue(QLatin1String(promptDeleteC), false);
        settings.setValue(QLatin1String(clientVersionC), version);
    });
}

ConfigFile::MigrationPhase ConfigFile::migrationPhase() const
{
    return _migrationPhase;
}

// The phase only moves forward: after 3, a request for 2 is ignored. It is static and not saved,
// so it starts again at 0 with each process.
void ConfigFile::setMigrationPhase(MigrationPhase phase)
{
    if (phaseValue(phase) > phaseValue(_migrationPhase)) {
        _migrationPhase = phase;
    }
}

bool ConfigFile::isMigrationInProgress() const
{
    const auto phase = phaseValue(_migrationPhase);
    // Phase 0 is the initial value; it and phase 4 count as no migration running, while the phases
    // between them do.
    return phase != 0 && phase != 4;
}

bool ConfigFile::isUnbrandedToBrandedMigrationInProgress() const
{
    return isMigrationInProgress() && Theme::instance()->appName() != QLatin1String(unbrandedAppName);
}

bool ConfigFile::shouldTryUnbrandedToBrandedMigration() const
{
    // Holds only in phase 3, so the legacy path must have been set through
    // setDiscoveredLegacyConfigPath by then.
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

// Removes only these four values; whatever else the Updater group holds is kept.
void ConfigFile::cleanUpdaterConfiguration()
{
    changeSettings([&](QSettings &settings) {
        settings.beginGroup(QStringLiteral("Updater"));
        settings.remove(QStringLiteral("autoUpdateAttempted"));
        settings.remove(QStringLiteral("updateTargetVersion"));
        settings.remove(QStringLiteral("updateTargetVersionString"));
        settings.remove(QStringLiteral("updateAvailable"));
    });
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
    // A readable list under the current name wins, then one under the legacy name. If neither can
    // be read, the path goes back to the current name, so the result may name a file that does not
    // exist yet and can serve as a copy target.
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
        // The legacy list is preferred over the system one, which also steps in when copying the
        // legacy list fails.
        if (!legacyList.isEmpty() && QFile::exists(legacyList) && QFile::copy(legacyList, userList)) {
            qCInfo(lcConfigFile) << "Migrating legacy list" << legacyList << "to user list" << userList;
        } else if (QFile::copy(systemList, userList)) {
            qCInfo(lcConfigFile) << "Migrating system list" << systemList << "to user list" << userList;
        }
    }

    // Checked again because the copies above may have failed. Whichever branch runs, exactly one
    // list is added per call.
    if (QFile::exists(userList)) {
        qCInfo(lcConfigFile) << "Adding user defined ignore list to rezir:" << userList;
        excludedFiles.addExcludeFilePath(userList);
    } else {
        qCInfo(lcConfigFile) << "Adding system ignore list to rezir:" << systemList;
        excludedFiles.addExcludeFilePath(systemList);
    }
}

// --- window geometry ---

QByteArray ConfigFile::windowGeometry(const QString &name) const
{
    // Goes through getValue, so a machine-wide value can supply the geometry; headerGeometry reads
    // the settings file alone.
    return getValue(geometryC, name).toByteArray();
}

QByteArray ConfigFile::headerGeometry(const QString &name) const
{
    QSettings settings(configFile(), QSettings::IniFormat);
    settings.beginGroup(name);
    return settings.value(geometryC).toByteArray();
}

// Serves both windows and headers, which share the same key and differ only by group, so a window
// and a header must not use the same name.
void ConfigFile::setGeometry(const QString &name, const QByteArray &geometry)
{
    changeSettings([&](QSettings &settings) {
        settings.beginGroup(name);
        settings.setValue(geometryC, geometry);
    });
}

} // namespace FHX
