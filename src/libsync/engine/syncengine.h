#pragma once

#include "account/accountfwd.h"
#include "common/stopwatch.h"
#include "core/syncfileitem.h"
#include "core/syncoptions.h"
#include "core/errorcategory.h"
#include "tessarinesynclib.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QHash>
#include <QtCore/QLoggingCategory>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtCore/QSharedPointer>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QTimer>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>

class ExcludedFiles;

namespace FHX {

TESSARINESYNC_EXPORT const QLoggingCategory &lcEngine();

class DiscoveryPhase;
class FernholdPropagator;
class ProgressInfo;
class SyncFileStatusTracker;
class Vfs;
class SyncJournalDb;

// What the sync folder should do once a run has ended.
enum AnotherSyncNeeded {
    FollowUpNone = 0,
    // Run again as soon as this run ends.
    FollowUpImmediate = 1,
    // Run again after a pause.
    FollowUpDelayed = 2,
};

namespace LocalDiscoveryEnums {
Q_NAMESPACE_EXPORT(TESSARINESYNC_EXPORT)

enum LocalDiscoveryStyle {
    // Read every local directory from disk.
    FilesystemOnly = 0,
    // Read only the listed paths from disk, take the rest from the journal.
    DatabaseAndFilesystem = 1,
};
Q_ENUM_NS(LocalDiscoveryStyle)
} // namespace LocalDiscoveryEnums

// Runs the synchronisation of one sync folder, again and again: opens the
// journal, runs discovery, checks its items, hands them to a propagator and
// reports items, errors and the end of each run. Only one engine of the
// process runs at a time. GUI thread only.
class TESSARINESYNC_EXPORT SyncEngine : public QObject
{
    Q_OBJECT

public:
    // The target of a run that syncs one file.
    struct TESSARINESYNC_EXPORT SingleItemDiscoveryOptions
    {
        // Relative to the folder root; "/" stands for the root itself.
        QString targetDirectory;
        QString targetFile;
        // May be null when the directory is the root.
        SyncFileItemPtr targetDirectoryItem;

        bool isValid() const;
    };

    // A single-shot timer that starts a run once the locks of its files
    // have expired.
    struct ScheduledSyncTimer : public QTimer
    {
        QSet<QString> scheduledFiles;
    };

    // Files whose locks end within the same interval, and the wait for the
    // longest of them.
    struct ScheduledSyncBucket
    {
        qint64 syncDelaySecs = 0;
        QStringList bucketFiles;
    };

    SyncEngine(AccountPtr account, const QString &localPath, const SyncOptions &syncOptions,
        const QString &remotePath, SyncJournalDb *journal);
    ~SyncEngine() override;

    // Uploads of files changed more recently than this wait for a later run.
    static constexpr std::chrono::milliseconds minimumFileAgeForUpload{2000};

    bool isSyncRunning() const { return _running; }
    AnotherSyncNeeded isAnotherSyncNeeded() const { return _anotherSyncNeeded; }
    SyncJournalDb *journal() const { return _journal; }
    AccountPtr account() const { return _account; }
    QString localPath() const { return _localPath; }
    SyncOptions syncOptions() const { return _syncOptions; }
    // Null before a run's propagation starts and after the run.
    QSharedPointer<FernholdPropagator> getPropagator() const { return _propagator; }
    ProgressInfo *progressInfo() const { return _progressInfo.get(); }
    ExcludedFiles &excludedFiles() { return *_excludedFiles; }
    SyncFileStatusTracker &syncFileStatusTracker() { return *_statusTracker; }
    bool ignoreHiddenFiles() const { return _ignoreHiddenFiles; }
    void setFilesystemPermissionsReliable(bool reliable) { _filesystemPermissionsReliable = reliable; }
    const SingleItemDiscoveryOptions &singleItemDiscoveryOptions() const { return _singleItemDiscoveryOptions; }
    LocalDiscoveryEnums::LocalDiscoveryStyle lastLocalDiscoveryStyle() const { return _lastLocalDiscoveryStyle; }

    // Whether discovery must read the local directory at `path` from disk.
    bool shouldDiscoverLocally(const QString &path) const;
    // Turn every file the journal knows into a placeholder, or drop the
    // folder's virtual files; outside of runs, on the journal and the disk only.
    static void switchToVirtualFiles(const QString &localPath, SyncJournalDb &journal, Vfs &vfs);
    static void wipeVirtualFiles(const QString &localPath, SyncJournalDb &journal, Vfs &vfs);

    // Whether the run itself changed the file within the last few seconds.
    bool wasFileTouched(const QString &fn) const;

public Q_SLOTS:
    void setSingleItemDiscoveryOptions(const FHX::SyncEngine::SingleItemDiscoveryOptions &options);
    void startSync();
    void abort();
    void setNetworkLimits(int upload, int download);
    void setSyncOptions(const FHX::SyncOptions &options) { _syncOptions = options; }
    void setIgnoreHiddenFiles(bool ignore) { _ignoreHiddenFiles = ignore; }
    void setLocalDiscoveryOptions(FHX::LocalDiscoveryEnums::LocalDiscoveryStyle style, std::set<QString> paths = {});
    void addAcceptedInvalidFileName(const QString &filePath) { _acceptedInvalidFileNames.append(filePath); }

Q_SIGNALS:
    void rootEtag(const QByteArray &etag, const QDateTime &time);
    void rootFileIdReceived(qlonglong fileId);
    // The final item list; receivers may change it.
    void aboutToPropagate(FHX::SyncFileItemVector &items);
    void itemCompleted(const FHX::SyncFileItemPtr &item, FHX::ErrorCategory category);
    void transmissionProgress(const FHX::ProgressInfo &progress);
    void itemDiscovered(const FHX::SyncFileItemPtr &item);
    void syncError(const QString &message, FHX::ErrorCategory category);
    void addErrorToGui(FHX::SyncFileItem::Status status, const QString &errorMessage, const QString &subject,
        FHX::ErrorCategory category);
    void finished(bool success);
    void started();
    // The receiver calls `f` once: true cancels the run, false goes on.
    void aboutToRemoveAllFiles(FHX::SyncFileItem::Direction direction, std::function<void(bool)> f);
    void newBigFolder(const QString &folder, bool isExternal);
    void existingFolderNowBig(const QString &folder);
    void seenLockedFile(const QString &fileName);
    void lockFileDetected(const QString &lockFile);

private Q_SLOTS:
    void slotFolderDiscovered(bool local, const QString &folder);
    void slotRootEtagReceived(const QByteArray &etag, const QDateTime &time);
    void slotRootFileIdReceived(qlonglong fileId);
    void slotItemDiscovered(const FHX::SyncFileItemPtr &item);
    void slotNewItem(const FHX::SyncFileItemPtr &item);
    void slotItemCompleted(const FHX::SyncFileItemPtr &item, FHX::ErrorCategory category);
    void slotDiscoveryFinished();
    void slotPropagationFinished(FHX::SyncFileItem::Status status);
    void slotProgress(const FHX::SyncFileItem &item, qint64 current);
    void slotCleanPollsJobAborted(const QString &error, FHX::ErrorCategory category);
    void slotAddTouchedFile(const QString &fn);
    void slotClearTouchedFiles();
    void slotSummaryError(const QString &message);
    void slotInsufficientLocalStorage();
    void slotInsufficientRemoteStorage();
    void remnantReadOnlyFolderDiscovered(const FHX::SyncFileItemPtr &item);
    void detectFileLock(const FHX::SyncFileItemPtr &item);
    void slotScheduleFilesDelayedSync();
    void slotUnscheduleFilesDelayedSync();
    void slotCleanupScheduledSyncTimers();

private:
    // Ends every run that got past the start guard.
    void finalize(bool success);
    // Emits the error and ends the run as failed.
    void failRun(const QString &message);
    // Stops the discovery phase's work and lets go of it.
    void releaseDiscovery();

    // Asks the server to lift the encrypted-folder locks an interrupted run
    // left in the journal, throwing away what was changed under them. False
    // when a kept token could not be opened with the account's key; its entry
    // is dropped then.
    bool releaseLeftOverEncryptedFolderLocks();
    void processCaseClashConflictsBeforeDiscovery();
    void handleRemnantReadOnlyFolders();
    void updateFileMetadata(const SyncFileItemPtr &item);

    bool shouldRestartSync() const;
    bool handleMassDeletion();
    void promptUserBeforePropagation(SyncFileItem::Direction direction, const std::function<void(bool)> &callback);
    void cancelSyncOrContinue(bool cancel);
    void restoreOldFiles(SyncFileItemVector &items);
    void finishSync();

    QHash<qint64, ScheduledSyncBucket> groupNeededScheduledSyncRuns(qint64 interval) const;
    QSharedPointer<ScheduledSyncTimer> nearbyScheduledSyncTimer(qint64 scheduledSyncTimerSecs, qint64 intervalSecs) const;

    bool checkErrorBlacklisting(SyncFileItem &item);
    void deleteStaleDownloadInfos(const SyncFileItemVector &syncItems);
    void deleteStaleUploadInfos(const SyncFileItemVector &syncItems);
    void deleteStaleErrorBlacklistEntries(const SyncFileItemVector &syncItems);
    void conflictRecordMaintenance();
    void caseClashConflictRecordMaintenance();

    SyncFileItemVector _items;
    // The local removals of the run whose entries discovery read: what the
    // run did not remove is looked at once more when it ends early.
    SyncFileItemVector _localRemovals;
    AccountPtr _account;
    bool _hasItemsToPropagate = false;
    bool _running = false;
    QString _localPath;
    QString _remotePath;
    QByteArray _rootEtag;
    bool _rootFileIdSeen = false;
    qint64 _rootFileId = 0;
    SyncJournalDb *_journal;
    std::unique_ptr<DiscoveryPhase> _discovery;
    QSharedPointer<FernholdPropagator> _propagator;
    QSet<QString> _bulkUploadBlackList;
    QSet<QString> _seenConflictFiles;
    std::unique_ptr<ProgressInfo> _progressInfo;
    std::unique_ptr<ExcludedFiles> _excludedFiles;
    std::unique_ptr<SyncFileStatusTracker> _statusTracker;
    Utility::StopWatch _stopWatch;
    bool _hasUnchangedItems = false;
    bool _hasRemovals = false;
    bool _ignoreHiddenFiles = false;
    int _uploadLimit = 0;
    int _downloadLimit = 0;
    SyncOptions _syncOptions;
    AnotherSyncNeeded _anotherSyncNeeded = FollowUpNone;
    bool _restartedForIncompleteDiscovery = false;
    std::multimap<qint64, QString> _touchedFiles;
    QElapsedTimer _touchedFilesClock;
    QElapsedTimer _folderDiscoveredTimer;
    QTimer _clearTouchedFilesTimer;
    QSet<QString> _uniqueErrors;
    LocalDiscoveryEnums::LocalDiscoveryStyle _lastLocalDiscoveryStyle = LocalDiscoveryEnums::FilesystemOnly;
    LocalDiscoveryEnums::LocalDiscoveryStyle _localDiscoveryStyle = LocalDiscoveryEnums::FilesystemOnly;
    std::set<QString> _localDiscoveryPaths;
    QStringList _acceptedInvalidFileNames;
    QHash<QString, QSharedPointer<ScheduledSyncTimer>> _scheduledFileTimers;
    QList<QSharedPointer<ScheduledSyncTimer>> _syncRunTimers;
    SingleItemDiscoveryOptions _singleItemDiscoveryOptions;
    SyncFileItemVector _remnantReadOnlyFolders;
    bool _filesystemPermissionsReliable = true;
    // The guard of the open mass-deletion question; an answer counts only
    // while its guard is the current one.
    QPointer<QObject> _massDeletionGuard;

    static bool s_anySyncRunning;
};

} // namespace FHX
