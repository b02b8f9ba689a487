#pragma once

#include "folders/folder.h"

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtCore/QTimer>

#include <chrono>

namespace FHX {

class AccountState;
class SyncResult;

// Decides which sync folder runs next and when: the queue of folders waiting
// for a run, the spacing between runs and the back-off of failing folders,
// and the time scheduler that queues a folder left unsynced too long or owed
// a retry or a follow-up run. It starts at most one run at a time and none
// while any folder is busy. The folder manager owns it and wires each
// folder's run and pause signals to it.
class FolderSyncScheduler : public QObject
{
    Q_OBJECT

public:
    // The map is the folder manager's; every decision reads it as it is then.
    explicit FolderSyncScheduler(const Folder::Map &folderMap, QObject *parent = nullptr);

    // Failure back-off in seconds for so many runs in a row that failed.
    static int backoffSeconds(int consecutiveFailingSyncs);
    // Delay before the next queued run: grows with the last run's duration,
    // less the time since it ended.
    static std::chrono::milliseconds nextSyncDelay(qint64 lastSyncDurationMs, qint64 msecSinceLastSyncDone);

    // A folder not synced for longer than forceSyncInterval is queued by the
    // time scheduler, which looks every timeSchedulerInterval (restarted
    // here); second is what one second of the back-off and of the retry
    // intervals lasts.
    void setIntervals(std::chrono::milliseconds forceSyncInterval, std::chrono::milliseconds timeSchedulerInterval,
        std::chrono::milliseconds second);

    void scheduleFolder(Folder *folder);
    void scheduleFolderNext(Folder *folder);
    void scheduleFolderNow(Folder *folder);
    void scheduleEveryFolder();
    QList<Folder *> syncQueue() const { return _syncQueue; }
    void startScheduledSyncSoon();
    bool hasRunningSync() const;
    bool isSyncEnabled() const { return _syncEnabled; }
    void setSyncEnabled(bool enabled);
    Folder *currentSyncFolder() const { return _currentSyncFolder; }
    // Whether the folder is queued, or paused by the user.
    bool isQueued(Folder *folder) const { return _syncQueue.contains(folder); }
    bool isPaused(Folder *folder) const { return _disabledFolders.contains(folder); }

    // Takes every entry of the folder out of the queue; tells when it did.
    bool removeFromSyncQueue(Folder *folder);
    // Takes every folder of the account out of the queue.
    void removeAccountFromSyncQueue(const AccountState *accountState);
    // The folder left the manager: its pause is forgotten.
    void forgetFolder(Folder *folder);
    // Every folder is forgotten: the queue, the pauses, the current and the
    // last run's folder.
    void forgetAllFolders();

Q_SIGNALS:
    // A folder's sync state changed; null stands for every folder.
    void folderSyncStateChange(FHX::Folder *folder);
    void scheduleQueueChanged();
    // The folder was not queued because it cannot sync now.
    void folderNotReadyToSync(FHX::Folder *folder);
    // The folder's run starts right after this.
    void aboutToStartSync(FHX::Folder *folder);

public Q_SLOTS:
    void forceSyncForFolder(FHX::Folder *folder);
    // The manager connects these to each folder's signals.
    void slotFolderSyncPaused(FHX::Folder *folder, bool paused);
    void slotFolderSyncStarted();
    void slotFolderSyncFinished(const FHX::SyncResult &result);

private Q_SLOTS:
    void slotStartScheduledFolderSync();
    void slotScheduleFolderByTime();

private:
    // Whether the folder is one of the map's (and not one on its way out).
    bool isManaged(const Folder *folder) const;

    const Folder::Map &_folderMap;
    QSet<Folder *> _disabledFolders;
    Folder *_currentSyncFolder = nullptr;
    QPointer<Folder> _lastSyncFolder;
    bool _syncEnabled = true;
    QTimer _timeScheduler;
    QList<Folder *> _syncQueue;
    QTimer _startTimer;
    bool _startImmediately = false;
    std::chrono::milliseconds _forceSyncInterval{7200000};
    std::chrono::milliseconds _timeSchedulerInterval{5000};
    std::chrono::milliseconds _second{1000};
};

} // namespace FHX
