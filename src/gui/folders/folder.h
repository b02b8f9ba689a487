#pragma once

#include "accounts/accountstate.h"
#include "common/syncjournaldb.h"
#include "common/vfs.h"
#include "engine/syncengine.h"
#include "core/syncresult.h"
#include "folders/folderdefinition.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QMap>
#include <QtCore/QMetaObject>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtCore/QSharedPointer>
#include <QtCore/QStringList>
#include <QtCore/QTimer>

#include <functional>
#include <memory>

namespace FHX {

class FolderHost;
class FolderWatcher;
class LocalDiscoveryTracker;
class ProgressInfo;
class RequestEtagJob;
class SyncRunFileLog;

// One sync folder of one account: its journal, its sync engine and its
// virtual-files backend, the result of its last run, and the reactions to
// local and remote changes. The folder manager creates it from a definition
// and queues its runs; everything runs on the GUI thread.
class Folder : public QObject
{
    Q_OBJECT

public:
    using Map = QMap<QString, Folder *>;

    // Why a watched path is reported.
    enum class ChangeReason {
        Other = 0,
        // A file another program held locked has been released.
        UnLock = 1,
    };
    Q_ENUM(ChangeReason)

    // `vfs` must not be null: a folder whose backend cannot be had is not
    // created (a null one leaves the folder in SetupError on the "off" backend).
    Folder(const FolderDefinition &definition, AccountState *accountState, std::unique_ptr<Vfs> vfs,
        FolderHost *host, QObject *parent = nullptr);
    ~Folder() override;

    // --- state ---
    AccountState *accountState() const { return _accountState.data(); }
    SyncJournalDb &journalDb() { return _journal; }
    SyncEngine &syncEngine() { return *_engine; }
    Vfs &vfs() { return *_vfs; }
    bool hasVfs() const { return !_vfs.isNull(); }
    FolderWatcher *folderWatcher() const { return _folderWatcher.get(); }
    const FolderDefinition &definition() const { return _definition; }

    bool canSync() const;
    virtual bool isBusy() const;
    bool syncPaused() const { return _definition.paused; }
    void setSyncPaused(bool paused);
    void setIgnoreHiddenFiles(bool ignore) { _definition.ignoreHiddenFiles = ignore; }
    void setNavigationPaneClsid(const QUuid &clsid) { _definition.navigationPaneClsid = clsid; }
    void setSyncState(SyncResult::Status state);
    void prepareToSync();
    SyncResult syncResult() const { return _syncResult; }
    bool checkLocalPath();
    bool reloadExcludes();
    void applyNetworkLimits();
    SyncOptions buildSyncOptions() const;
    void registerFolderWatcher();

    QByteArray lastEtag() const { return _lastEtag; }
    // The ETag check waiting for its turn or on the wire; null when none is.
    RequestEtagJob *requestEtagJob() const;
    int consecutiveFailingSyncs() const { return _consecutiveFailingSyncs; }
    std::chrono::milliseconds msecSinceLastSync() const;
    qint64 lastSyncDuration() const { return _lastSyncDuration; }

    // --- accessors ---
    QString alias() const { return _definition.alias; }
    QString path() const { return _canonicalLocalPath; }
    QString cleanPath() const;
    QString shortGuiLocalPath() const;
    QString remotePath() const { return _definition.targetPath; }
    QString remotePathTrailingSlash() const;
    QUrl remoteUrl() const;
    QString shortGuiRemotePathOrAppName() const;
    QString sidebarDisplayName() const;
    QString filePath(const QString &fileName) const;
    QString relativePathOf(const QString &localPath) const;
    bool isPathExcluded(const QString &fullPath) const;
    bool isRelativePathExcluded(const QString &relativePath) const;
    bool hasFileIds(const QList<qint64> &fileIds);

    // --- settings ---
    void saveToSettings() const;
    void removeFromSettings() const;
    void setSaveBackwardsCompatible(bool save) { _saveBackwardsCompatible = save; }
    void setSaveInFoldersWithPlaceholders() { _saveInFoldersWithPlaceholders = true; }

    // --- selective sync lists (paths relative to the root) ---
    void appendPathToSelectiveSyncList(const QString &path, SyncJournalDb::SelectiveSyncListType listType);
    void removePathFromSelectiveSyncList(const QString &path, SyncJournalDb::SelectiveSyncListType listType);
    void blacklistPath(const QString &path);
    void whitelistPath(const QString &path);
    void migrateBlackListPath(const QString &legacyPath);

    // --- local changes ---
    bool pathIsIgnored(const QString &path) const;

    // --- virtual files ---
    bool virtualFilesEnabled() const;
    // On-demand files exist on this computer only while the folder is
    // connected: those not downloaded go with the connection.
    bool placeholdersGoWithConnection() const;
    // What a question about removing connections says becomes of the files.
    static QString connectionRemovalNote(bool placeholdersGo);
    bool supportsSelectiveSync() const;
    bool isVfsOnOffSwitchPending() const { return _vfsOnOffPending; }
    void setVfsOnOffSwitchPending(bool pending) { _vfsOnOffPending = pending; }
    void setVirtualFilesEnabled(bool enabled);
    void setRootPinState(PinState state);
    void switchToVirtualFiles();
    void processSwitchedToVirtualFiles();
    void correctPlaceholderFiles();

    // --- conflicts and removal ---
    // Drops the record and the local file of a case clash the user resolved.
    // Refuses a path that would leave the folder.
    bool acceptCaseClashConflictFileName(const QString &relativePath);
    virtual void wipeForRemoval();

Q_SIGNALS:
    void syncStateChange();
    void syncStarted();
    void syncFinished(const FHX::SyncResult &result);
    void progressInfo(const FHX::ProgressInfo &progress);
    void newBigFolderDiscovered(const QString &folder);
    void syncPausedChanged(FHX::Folder *folder, bool paused);
    void canSyncChanged();
    void watchedFileChangedExternally(const QString &path);

public Q_SLOTS:
    // --- sync run ---
    void slotTerminateSync();
    void startSync();
    void setSilenceErrorsUntilNextSync(bool silenceErrors);
    void slotScheduleThisFolder();
    // Queues the folder a little later, so that changes coming in a burst
    // share one run.
    void startScheduleSelfTimer() { _scheduleSelfTimer.start(); }
    void disconnectFolderWatcher();
    // Asks the server whether the folder changed; the remote change watcher
    // runs it when the folder's turn comes.
    void slotRunEtagJob();
    // The file the watcher touches in the folder's root to see that it hears
    // of changes; it stays between runs.
    QString watcherTestFilePath() const { return path() + QStringLiteral(".stratovelsync.log"); }

    // --- changes ---
    void slotWatchedPathChanged(QStringView path, FHX::Folder::ChangeReason reason);
    void schedulePathForLocalDiscovery(const QString &relativePath);
    void slotNextSyncFullLocalDiscovery();
    void slotWatcherUnreliable(const QString &message);
    int slotDiscardDownloadProgress();
    int downloadInfoCount();
    int slotWipeErrorBlacklist();
    int errorBlackListEntryCount();
    void slotCapabilitiesChanged();
    void slotFilesLockReleased(const QSet<QString> &files);
    void slotFilesLockImposed(const QSet<QString> &files);
    void slotLockedFilesFound(const QSet<QString> &files);

    // --- virtual files ---
    void implicitlyHydrateFile(const QString &relativePath);

    // --- removal ---
    void removeLocalE2eFiles();
    void slotAboutToRemoveAllFiles(FHX::SyncFileItem::Direction direction, std::function<void(bool)> callback);

private Q_SLOTS:
    void slotSyncStarted();
    void slotSyncFinished(bool success);
    void slotSyncError(const QString &message, FHX::ErrorCategory category);
    void slotAddErrorToGui(FHX::SyncFileItem::Status status, const QString &errorMessage, const QString &subject,
        FHX::ErrorCategory category);
    void slotTransmissionProgress(const FHX::ProgressInfo &progress);
    void slotItemCompleted(const FHX::SyncFileItemPtr &item, FHX::ErrorCategory category);
    void slotEmitFinishedDelayed();
    void slotLogPropagationStart();
    void slotFolderConflicts(const QString &folder, const QStringList &conflictPaths);

    void etagRetrieved(const QByteArray &etag, const QDateTime &tp);
    void etagRetrievedFromSyncEngine(const QByteArray &etag, const QDateTime &time);
    void rootFileIdReceivedFromSyncEngine(qlonglong fileId);

    void warnOnNewExcludedItem(const FHX::SyncJournalFileRecord &record, QStringView path);
    void slotNewBigFolderDiscovered(const QString &newFolder, bool isExternal);
    void slotExistingFolderNowBig(const QString &folderPath);

    void slotHydrationStarts();
    void slotHydrationDone();
    void slotHydrationFailed(int errorCode, int statusCode, const QString &errorString, const QString &fileName);

    void slotAccountStateChanged(FHX::AccountState::State state);

private:
    // Replaces the result with a fresh one of the folder, in that status.
    void startSyncResult(SyncResult::Status status);
    void showSyncResultPopup();
    void postResultLog(const QString &file, bool conflict, int count);
    void startVfs();
    // Connects the watcher's lock reports, once each.
    void connectLockReports();

    AccountStatePtr _accountState;
    FolderDefinition _definition;
    QString _canonicalLocalPath;
    SyncResult _syncResult;
    FolderHost *_host;
    QPointer<RequestEtagJob> _requestEtagJob;
    QByteArray _lastEtag;
    QElapsedTimer _timeSinceLastSyncDone;
    QElapsedTimer _timeSinceLastSyncStart;
    QElapsedTimer _timeSinceLastFullLocalDiscovery;
    qint64 _lastSyncDuration = 0;
    int _consecutiveFailingSyncs = 0;
    int _consecutiveFollowUpSyncs = 0;
    mutable SyncJournalDb _journal;
    std::unique_ptr<SyncRunFileLog> _fileLog;
    QTimer _scheduleSelfTimer;
    bool _saveBackwardsCompatible = false;
    bool _saveInFoldersWithPlaceholders = false;
    bool _vfsOnOffPending = false;
    bool _hasSwitchedToVfs = false;
    bool _silenceErrorsUntilNextSync = false;
    // The pause that waiting terms of service imposed, not the user: only this
    // one is lifted when the terms are settled.
    bool _pausedForTermsOfService = false;
    std::unique_ptr<FolderWatcher> _folderWatcher;
    std::unique_ptr<LocalDiscoveryTracker> _localDiscoveryTracker;
    QSharedPointer<Vfs> _vfs;
    // One pending request of each kind; a new one replaces (and disconnects)
    // the old, so handlers never pile up on the account's signals.
    struct PendingLockRequest
    {
        QMetaObject::Connection success;
        QMetaObject::Connection error;
    };
    PendingLockRequest _pendingUnlock;
    PendingLockRequest _pendingLock;
    // Asks the server to lock or unlock a file; a sync follows a success.
    void sendLockState(const SyncJournalFileRecord &record, SyncFileItemEnums::LockStatus status,
        SyncFileItemEnums::LockOwnerType ownerType, PendingLockRequest &pending, const char *succeededText,
        const char *failedText);
    qint64 _rootFileId = 0;
    // Declared last so that it goes first: its jobs use the journal and the backend.
    std::unique_ptr<SyncEngine> _engine;
};

} // namespace FHX
