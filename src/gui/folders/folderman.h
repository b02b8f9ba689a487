#pragma once

#include "accounts/accountstate.h"
#include "folders/folder.h"
#include "folders/folderdefinition.h"
#include "folders/folderhost.h"
#include "folders/folderpathchecks.h"
#include "folders/foldersyncscheduler.h"
#include "folders/remotechangewatcher.h"
#include "integration/navigationpanehelper.h"

#include "account/accountfwd.h"
#include "common/result.h"
#include "common/syncjournaldb.h"
#include "common/vfs.h"
#include "core/syncresult.h"

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtCore/QSettings>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QTimer>
#include <QtCore/QUrl>

#include <chrono>
#include <memory>
#include <utility>

namespace FHX {

class LockWatcher;
class SocketApi;

class ProgressInfo;
class RequestEtagJob;

// The keeper of all sync folders: it creates them from the settings file or
// from the user's choice, removes and wipes them and follows account events.
// Its FolderSyncScheduler decides which folder syncs next and when; its
// RemoteChangeWatcher polls the servers for remote changes and follows push
// notifications. One object per program, on the GUI thread.
class FolderMan : public QObject, public FolderHost
{
    Q_OBJECT

public:
    // The path checks' answers, under the names callers know.
    using PathValidityResult = FolderPathChecks::PathValidityResult;
    using enum FolderPathChecks::PathValidityResult;
    using NewFolderPathStrategy = FolderPathChecks::NewFolderPathStrategy;
    using enum FolderPathChecks::NewFolderPathStrategy;

    // The delays the manager works with. They come from the configuration;
    // tests shorten them so that nothing waits for real seconds.
    struct Timing
    {
        // Period of the remote ETag poll and the least time between a run's
        // end and the next poll of its folder.
        std::chrono::milliseconds remotePollInterval{30000};
        // A folder that has not synced for longer is queued by the time scheduler.
        std::chrono::milliseconds forceSyncInterval{7200000};
        // Period of the time scheduler.
        std::chrono::milliseconds timeSchedulerInterval{5000};
        // What one second of the failure back-off and of the time scheduler's
        // retry intervals lasts.
        std::chrono::milliseconds second{1000};
        // How often the files that other programs held locked are checked.
        std::chrono::milliseconds lockCheckInterval{20000};
    };

    explicit FolderMan(QObject *parent = nullptr);
    ~FolderMan() override;

    // Null before the manager is built and after it is gone.
    static FolderMan *instance();

    // Characters that a settings group name cannot hold become "__NAME__"
    // tokens. Not reversible for an alias that holds a token text itself.
    static QString escapeAlias(const QString &alias);
    static QString unescapeAlias(const QString &alias);

    const Timing &timing() const { return _timing; }
    // The side-pane entries of the folders; the settings pages switch them.
    NavigationPaneHelper &navigationPaneHelper() { return _navigationPaneHelper; }
    // Applies new delays and restarts the poll timer and the time scheduler with them.
    void setTiming(const Timing &timing);

    // --- folder set and lifecycle ---
    Folder::Map map() const { return _folderMap; }
    // The server of the file manager extensions; null only while the
    // manager is being built or torn down.
    SocketApi *socketApi() const { return _socketApi.get(); }
    Folder *folder(const QString &alias) const;
    // A folder the user has just chosen: fresh journal, saved to the settings.
    Folder *addFolder(AccountState *accountState, const FolderDefinition &folderDefinition);
    // Creates and registers a folder without saving it; takes over the backend.
    Folder *addFolderInternal(FolderDefinition folderDefinition, AccountState *accountState, std::unique_ptr<Vfs> vfs);
    void registerFolderPath(Folder *folder);
    // Journal, settings group and folder object go; the local files stay.
    void removeFolder(Folder *folder);
    // Out of the manager only: files, journal and settings stay, the object too.
    void unloadFolder(Folder *folder);
    int unloadAndDeleteAllFolders();
    // True when the file is not there or was removed; false when the user gave up.
    static bool ensureJournalGone(const QString &journalPath);
    bool ignoreHiddenFiles() const;
    void setIgnoreHiddenFiles(bool ignore);

    // --- set-up from settings and migration ---
    int setupFolders();
    void setupFoldersHelper(QSettings &settings, AccountStatePtr account, const QStringList &skipGroups,
        bool saveBackwardsCompatible, bool saveInFoldersWithPlaceholders);
    int setupFoldersMigration();
    void setupLegacyFolder(const QString &filePath, AccountState *accountState);
    static void backwardMigrationSettingsKeys(QStringList *groupsToDelete, QStringList *groupsToIgnore);

    // --- path checks and lookup ---
    std::pair<PathValidityResult, QString> checkPathValidityForNewFolder(const QString &path,
        const QUrl &serverUrl = QUrl()) const;
    static Result<void, QString> checkSingleAccountFolder(const QString &dirPath)
    {
        return FolderPathChecks::checkSingleAccountFolder(dirPath);
    }
    QString findFreeNewFolderPath(const QString &basePath, const QUrl &serverUrl,
        NewFolderPathStrategy strategy) const;
    using FolderHost::folderForPath;
    QStringList findFileInLocalFolders(const QString &relPath, const AccountPtr &account) const;
    void putPathInSelectiveSyncList(const QString &path, SyncJournalDb::SelectiveSyncListType listType);
    void excludePathFromSync(const QString &path);
    void includePathInSync(const QString &path);

    // --- leaving shares and wiping ---
    void leaveShare(const QString &localFile);
    bool startFromScratch(const QString &localFolder);
    static QString freeBackupName(const QString &path);

    // --- scheduling, done by the scheduler ---
    static int backoffSeconds(int consecutiveFailingSyncs)
    {
        return FolderSyncScheduler::backoffSeconds(consecutiveFailingSyncs);
    }
    static std::chrono::milliseconds nextSyncDelay(qint64 lastSyncDurationMs, qint64 msecSinceLastSyncDone)
    {
        return FolderSyncScheduler::nextSyncDelay(lastSyncDurationMs, msecSinceLastSyncDone);
    }
    void scheduleFolder(Folder *folder) override { _scheduler->scheduleFolder(folder); }
    void scheduleFolderNext(Folder *folder) { _scheduler->scheduleFolderNext(folder); }
    void scheduleFolderNow(Folder *folder) override { _scheduler->scheduleFolderNow(folder); }
    void scheduleEveryFolder() { _scheduler->scheduleEveryFolder(); }
    QList<Folder *> syncQueue() const { return _scheduler->syncQueue(); }
    bool hasRunningSync() const { return _scheduler->hasRunningSync(); }
    bool isSyncEnabled() const { return _scheduler->isSyncEnabled(); }
    void setSyncEnabled(bool enabled) override { _scheduler->setSyncEnabled(enabled); }

    // --- ETag polling and push notifications, done by the remote change watcher ---
    void runEtagJobIfPossible(Folder *folder) { _remoteChangeWatcher->runEtagJobIfPossible(folder); }
    static bool filesPushReady(const Account *account) { return RemoteChangeWatcher::filesPushReady(account); }

    // --- account and server events ---
    void reapplyNetworkLimits(const AccountPtr &account);

    // --- status summary ---
    // `invalidNames`, when given, gets the "file: reason" texts of the items
    // whose names were refused, of the folders that count for the conflicts.
    static void overallSyncStatus(const QList<Folder *> &folders, SyncResult::Status *status,
        bool *unresolvedConflicts, ProgressInfo **progress, QStringList *invalidNames = nullptr);
    // After a finished run without conflicts, `invalidNames` are told.
    static QString syncStatusText(SyncResult::Status status, bool unresolvedConflicts, bool paused,
        const ProgressInfo *progress, const QStringList &invalidNames = {});
    // Which items could not be synced for their names and why, the first few
    // of `invalidNames` ("file: reason") under a line that counts them all.
    static QStringList invalidNamesSummary(const QStringList &invalidNames);

    // --- FolderHost ---
    void scheduleEtagJob(const QString &alias, RequestEtagJob *job) override;
    void syncOnceFileUnlocks(const QString &path) override;
    void unregisterPath(const QString &alias) override;
    QList<Folder *> folders() const override { return _folderMap.values(); }

Q_SIGNALS:
    // A folder's sync state changed; null stands for every folder.
    void folderSyncStateChange(FHX::Folder *folder);
    void scheduleQueueChanged();
    void folderListChanged(const FHX::Folder::Map &folderMap);
    void wipeDone(FHX::AccountState *account, bool success);

public Q_SLOTS:
    void slotAccountStateChanged();
    void slotSyncOnceFileUnlocks(const QString &path);
    void slotScheduleETagJob(const QString &alias, FHX::RequestEtagJob *job)
    {
        _remoteChangeWatcher->slotScheduleETagJob(alias, job);
    }
    void slotWipeFolderForAccount(FHX::AccountState *accountState);
    void forceSyncForFolder(FHX::Folder *folder) { _scheduler->forceSyncForFolder(folder); }
    void removeE2eFiles(const FHX::AccountPtr &account);
    // Public so that the program can connect each account's version signal.
    void slotServerVersionChanged(const FHX::AccountPtr &account);

private Q_SLOTS:
    void slotFolderCanSyncChanged();
    void slotAccountRemoved(FHX::AccountState *accountState);
    void slotRemoveFoldersForAccount(FHX::AccountState *accountState);
    void slotForwardFolderSyncStateChange();
    void slotWatchedFileUnlocked(const QString &path);
    void slotLeaveShare(const QString &localFile, const QByteArray &folderToken);
    void slotLeaveShare(const QString &localFile);

private:
    // --- file manager integration ---
    // What the socket API, the navigation pane helper and the lock watcher
    // are told of the folder set.
    void socketApiRegisterPath(const QString &alias);
    void socketApiUnregisterPath(const QString &alias);
    void socketApiUpdateFolderView(Folder *folder);
    void connectFileStatusBroadcast(Folder *folder);
    void disconnectFileStatusBroadcast(Folder *folder);
    void scheduleUpdateCloudStorageRegistry();
    bool showInExplorerNavigationPane() const;
    void lockWatcherAddFile(const QString &path);

    // Deletes the folder now, or after its aborted run has reported its end.
    void releaseFolder(Folder *folder, bool waitForRunEnd);
    // Every folder of the map as the path checks see it.
    QList<FolderPathChecks::ExistingSyncFolder> existingSyncFolders() const;
    // The folder's path relative to its root, by one cut of the root's prefix.
    static QString relativePathIn(const Folder *folder, const QString &cleanLocalPath);
    void migrateLegacyGroup(QSettings &settings, const QString &groupName, AccountState *accountState);

    Folder::Map _folderMap;
    // Reads the map above; built with the manager, before anything can
    // schedule.
    std::unique_ptr<FolderSyncScheduler> _scheduler;
    std::unique_ptr<RemoteChangeWatcher> _remoteChangeWatcher;
    QString _folderConfigPath;
    QSet<QString> _blockedAliases;
    Timing _timing;
    std::unique_ptr<LockWatcher> _lockWatcher;
    std::unique_ptr<SocketApi> _socketApi;
    // Last: it reads the folder map while it is built and goes first.
    NavigationPaneHelper _navigationPaneHelper;

    static FolderMan *_instance;
};

} // namespace FHX
