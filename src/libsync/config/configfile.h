#pragma once

#include "common/result.h"
#include "tessarinesynclib.h"

#include <QtCore/QList>
#include <QtCore/QLoggingCategory>
#include <QtCore/QSettings>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QVariant>

#include <chrono>
#include <functional>
#include <memory>
#include <utility>

class ExcludedFiles;

namespace FHX {

TESSARINESYNC_EXPORT const QLoggingCategory &lcConfigFile();

// The one gateway to the client's settings: a single INI file in the user's
// configuration folder. The class holds no data; every operation opens the
// file anew and lets it go before returning, so any code makes a ConfigFile
// where it needs a setting and two instances are interchangeable.
//
// Lookups of some keys fall back on machine-wide defaults kept in the settings
// store of the platform layer, and a few settings can be imposed by policies
// kept there (per user first, then per machine); those beat the user's file.
//
// The settings file is kept readable by the user only: it may hold tokens.
class TESSARINESYNC_EXPORT ConfigFile
{
public:
    // Where a settings migration stands. The values have no names:
    // 0 none started, 1 the client version changed and the start-up migrates,
    // 2 account management restores the accounts, 3 accounts restored and their
    // credentials awaited, 4 finished. The phase only ever rises.
    enum class MigrationPhase : qint32 {};

    // Which exclude list a folder's matcher is told about.
    enum Scope {
        UserListScope = 0,
        SystemListScope = 1,
        LegacyListScope = 2,
    };

    static constexpr char unbrandedAppName[] = "Stratovel";
    static constexpr char legacyAppName[] = "Fernhold";
    static constexpr char clientVersionC[] = "clientVersion";
    static constexpr char isVfsEnabledC[] = "isVfsEnabled";
    static constexpr char launchOnSystemStartupC[] = "launchOnSystemStartup";
    static constexpr char monoIconsC[] = "monoIcons";
    static constexpr char optionalServerNotificationsC[] = "optionalServerNotifications";
    static constexpr char promptDeleteC[] = "promptDeleteAllFiles";
    static constexpr char showCallNotificationsC[] = "showCallNotifications";
    static constexpr char showQuotaWarningNotificationsC[] = "showQuotaWarningNotifications";
    static constexpr char showChatNotificationsC[] = "showChatNotifications";
    static constexpr char showInExplorerNavigationPaneC[] = "showInExplorerNavigationPane";
    static constexpr char confirmExternalStorageC[] = "confirmExternalStorage";
    static constexpr char useNewBigFolderSizeLimitC[] = "useNewBigFolderSizeLimit";
    static constexpr char newBigFolderSizeLimitC[] = "newBigFolderSizeLimit";
    static constexpr char notifyExistingFoldersOverLimitC[] = "notifyExistingFoldersOverLimit";
    static constexpr char stopSyncingExistingFoldersOverLimitC[] = "stopSyncingExistingFoldersOverLimit";
    static constexpr char moveToTrashC[] = "moveToTrash";
    static constexpr char updateChannelC[] = "updateChannel";
    static constexpr char autoUpdateCheckC[] = "autoUpdateCheck";
    static constexpr char useUploadLimitC[] = "BWLimit/useUploadLimit";
    static constexpr char useDownloadLimitC[] = "BWLimit/useDownloadLimit";
    static constexpr char uploadLimitC[] = "BWLimit/uploadLimit";
    static constexpr char downloadLimitC[] = "BWLimit/downloadLimit";

    ConfigFile();
    ConfigFile(const ConfigFile &) = default;
    // Instances hold nothing, so assigning one changes nothing.
    ConfigFile &operator=(const ConfigFile &) { return *this; }
    ConfigFile &operator=(ConfigFile &&) { return *this; }

    // --- location ---

    // The configuration folder, always ending in "/".
    QString configPath() const;
    QString configFile() const;
    bool exists();
    // Uses `folder` (created when missing) for the rest of the process. False,
    // and the folder in use kept, for an empty path or one that is not and
    // cannot be made a directory.
    static bool setConfDir(const QString &folder);
    // The command-line arguments that start the program on this configuration
    // folder: "--confdir" and the folder when one was set, none for the
    // default one.
    static QStringList confDirArguments();

    QString defaultConnectionGroupName() const;

    // A settings object on the settings file, inside `group`; the caller owns it.
    static std::unique_ptr<QSettings> settingsWithGroup(const QString &group, QObject *parent = nullptr);

    // --- backup ---

    // Copies the file `fileName` of the configuration folder to a time-stamped
    // backup beside it and gives the backup's full path; nothing when the copy
    // failed (a backup of that name exists already, or the source is missing).
    Optional<QString> backup(const QString &fileName) const;

    // --- client version and migration ---

    QString clientVersionString() const;
    void setClientVersionString(const QString &version);
    QString clientPreviousVersionString() const;
    void setClientPreviousVersionString(const QString &version);
    bool hasVersionChanged() const;
    bool isUpgrade() const;
    bool isDowngrade() const;
    bool shouldTryToMigrate() const;

    MigrationPhase migrationPhase() const;
    void setMigrationPhase(MigrationPhase phase);
    bool isMigrationInProgress() const;
    bool isUnbrandedToBrandedMigrationInProgress() const;
    bool shouldTryUnbrandedToBrandedMigration() const;

    // What the start of a new version records when no settings file exists
    // yet, in a single write: the previous version (none), the current one,
    // whether the program starts with the session, and that deleting all
    // files is not asked about. Nothing older is there to migrate or back up.
    void writeFirstStartSettings(const QString &version, bool launchOnStartup);

    static QString discoveredLegacyConfigPath();
    static void setDiscoveredLegacyConfigPath(const QString &path);

    void cleanUpdaterConfiguration();

    // --- settings read from the file only ---

    bool launchOnSystemStartup() const;
    void setLaunchOnSystemStartup(bool autostart);
    bool monoIcons() const;
    void setMonoIcons(bool useMonoIcons);
    bool optionalServerNotifications() const;
    void setOptionalServerNotifications(bool show);
    bool showCallNotifications() const;
    void setShowCallNotifications(bool show);
    bool showChatNotifications() const;
    void setShowChatNotifications(bool show);
    bool showQuotaWarningNotifications() const;
    void setShowQuotaWarningNotifications(bool show);
    bool showInExplorerNavigationPane() const;
    void setShowInExplorerNavigationPane(bool show);
    bool showExperimentalOptions() const;
    bool promptDeleteFiles() const;
    void setPromptDeleteFiles(bool promptDeleteFiles);
    int deleteFilesThreshold() const;
    void setDeleteFilesThreshold(int thresholdFileCount);
    bool isVfsEnabled() const;
    void setVfsEnabled(bool enabled);
    QString language() const;
    void setLanguage(const QString &language);
    unsigned int lastSelectedAccount() const;
    void setLastSelectedAccount(unsigned int accountIndex);
    QString overrideServerUrl() const;
    void setOverrideServerUrl(const QString &url);
    QString overrideLocalDir() const;
    void setOverrideLocalDir(const QString &localDir);
    bool automaticLogDir() const;
    void setAutomaticLogDir(bool enabled);
    QString logDir() const;
    void setLogDir(const QString &dir);
    int logExpire() const;
    void setLogExpire(int hours);
    bool logFlush() const;
    void setLogFlush(bool enabled);
    bool logDebug() const;
    void setLogDebug(bool enabled);
    qint64 chunkSize() const;
    qint64 minChunkSize() const;
    qint64 maxChunkSize() const;
    std::chrono::milliseconds targetChunkUploadDuration() const;
    int timeout() const;
    bool fileProviderDomainsAppSandboxMigrationCompleted() const;

    // The client certificate. Its password lives in the credential store,
    // never in the settings file.
    QString certificatePath() const;
    QString certificatePasswd() const;

    // --- settings with a machine-wide default ---

    bool forceLoginV2() const;
    void setForceLoginV2(bool forceLoginV2);
    bool moveToTrash() const;
    void setMoveToTrash(bool enable);
    bool showConfigBackupWarning() const;
    bool showMainDialogAsNormalWindow() const;

    // --- settings that a policy can impose ---

    bool confirmExternalStorage() const;
    void setConfirmExternalStorage(bool enabled);
    // Whether the limit is on, and the limit in megabytes.
    std::pair<bool, qint64> newBigFolderSizeLimit() const;
    void setNewBigFolderSizeLimit(bool enabled, qint64 megabytes);
    bool useNewBigFolderSizeLimit() const;
    bool notifyExistingFoldersOverLimit() const;
    void setNotifyExistingFoldersOverLimit(bool notify);
    bool stopSyncingExistingFoldersOverLimit() const;
    void setStopSyncingExistingFoldersOverLimit(bool stopSyncing);

    // --- intervals of a connection (the default connection when empty) ---

    std::chrono::milliseconds remotePollInterval(const QString &connection = QString()) const;
    void setRemotePollInterval(std::chrono::milliseconds interval, const QString &connection = QString());
    std::chrono::milliseconds forceSyncInterval(const QString &connection = QString()) const;
    std::chrono::milliseconds notificationRefreshInterval(const QString &connection = QString()) const;
    std::chrono::milliseconds fullLocalDiscoveryInterval() const;

    // --- proxy and bandwidth ---

    int proxyType() const;
    QString proxyHostName() const;
    int proxyPort() const;
    bool proxyNeedsAuth() const;
    QString proxyUser() const;
    // From the credential store; a password still found in the settings file
    // (older clients kept it there, Base64-encoded) is moved into the store.
    QString proxyPassword() const;
    // Stores the whole proxy configuration; the password goes to the
    // credential store only. The error tells the caller that the password
    // could not be stored (it is then stored nowhere).
    Result<void, QString> setProxyType(int proxyType,
        const QString &host = QString(),
        int port = 0,
        bool needsAuth = false,
        const QString &user = QString(),
        const QString &pass = QString());

    int useUploadLimit() const;
    int useDownloadLimit() const;
    // Kilobytes per second.
    int uploadLimit() const;
    int downloadLimit() const;
    void setUseUploadLimit(int);
    void setUseDownloadLimit(int);
    void setUploadLimit(int kbytes);
    void setDownloadLimit(int kbytes);
    void cleanupGlobalNetworkConfiguration();

    // --- updates ---

    QString currentUpdateChannel() const;
    QString defaultUpdateChannel() const;
    QList<QString> validUpdateChannels() const;
    void setUpdateChannel(const QString &channel);
    QString desktopEnterpriseChannel() const;
    void setDesktopEnterpriseChannel(const QString &channel);
    bool serverHasValidSubscription() const;
    void setServerHasValidSubscription(bool valid);
    bool autoUpdateCheck(const QString &connection = QString()) const;
    void setAutoUpdateCheck(bool enabled, const QString &connection = QString());
    bool skipUpdateCheck(const QString &connection = QString()) const;
    std::chrono::milliseconds updateCheckInterval(const QString &connection = QString()) const;
    int updateSegment() const;

    // --- exclude lists ---

    // The absolute path of the scope's list (the file need not exist); empty
    // for the legacy scope while no older configuration was discovered.
    QString excludeFile(Scope scope) const;
    static QString excludeFileFromSystem();
    // Makes sure the user has a list where possible and registers exactly one
    // list with the matcher.
    static void setupDefaultExcludeFilePaths(ExcludedFiles &excludedFiles);

    // --- window geometry ---

    // The saved geometry of the window or header view with the object name
    // `name`, which names its group; empty when none was saved. Headers are
    // read from the settings file alone, windows also from the machine store.
    QByteArray windowGeometry(const QString &name) const;
    QByteArray headerGeometry(const QString &name) const;
    void setGeometry(const QString &name, const QByteArray &geometry);

protected:
    QVariant getPolicySetting(const QString &policy, const QVariant &defaultValue = QVariant()) const;
    void storeData(const QString &group, const QString &key, const QVariant &value);
    QVariant retrieveData(const QString &group, const QString &key) const;
    void removeData(const QString &group, const QString &key);

private:
    QVariant getValue(const QString &param, const QString &group = QString(), const QVariant &defaultValue = QVariant()) const;
    void setValue(const QString &key, const QVariant &value);
    // Every write of the settings file goes through here: the file is made
    // owner-only first and the change is on disk when this returns.
    void changeSettings(const std::function<void(QSettings &)> &change) const;

    // Called before every change of the settings file: creates it owner-only
    // when missing (later writes keep a file's permissions) and takes group
    // and other access away from an older file.
    void makeSettingsFilePrivate() const;
    // The application name under which the settings store is consulted.
    QString registryAppName() const;
    QString keychainProxyPasswordKey() const;

    static QString _confDir;
    static bool _confDirSet;
    static QString _discoveredLegacyConfigPath;
    static MigrationPhase _migrationPhase;
};

} // namespace FHX
