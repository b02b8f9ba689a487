/*
 * Decides which folder syncs next and when, starting one queued run at a time. Requests put a
 * folder into _syncQueue and arm the single-shot _startTimer; when it fires, the first folder able
 * to sync is taken out and started. The end of that run clears _currentSyncFolder and arms the
 * timer for the next one. A second, repeating timer queues folders whose last sync is too old or
 * needs another try. The queue holds plain pointers, so a folder has to be taken out of it before
 * it is deleted.
 */
#include "folders/foldersyncscheduler.h"

#include "account/account.h"
#include "common/asserts.h"
#include "engine/syncengine.h"

#include <QtCore/QLoggingCategory>
#include <QtCore/QtMath>

namespace FHX {

namespace {
Q_LOGGING_CATEGORY(lcFolderMan, "stratovel.gui.folder.manager", QtInfoMsg)
} // namespace

FolderSyncScheduler::FolderSyncScheduler(const Folder::Map &folderMap, QObject *parent)
    : QObject(parent)
    , _folderMap(folderMap)
{
    // Single-shot, so that an active timer means exactly one start is pending;
    // startScheduledSyncSoon relies on this.
    _startTimer.setSingleShot(true);
    connect(&_startTimer, &QTimer::timeout, this, &FolderSyncScheduler::slotStartScheduledFolderSync);

    _timeScheduler.setInterval(_timeSchedulerInterval);
    _timeScheduler.setSingleShot(false);
    connect(&_timeScheduler, &QTimer::timeout, this, &FolderSyncScheduler::slotScheduleFolderByTime);
    _timeScheduler.start();
}

// The last argument is the length of one "second" for the back-off and the retries: with 10 ms, a
// back-off of 30 lasts 300 ms. The spacing from nextSyncDelay is not scaled by it.
void FolderSyncScheduler::setIntervals(std::chrono::milliseconds forceSyncInterval,
    std::chrono::milliseconds timeSchedulerInterval, std::chrono::milliseconds second)
{
    _forceSyncInterval = forceSyncInterval;
    _timeSchedulerInterval = timeSchedulerInterval;
    _second = second;
    _timeScheduler.start(_timeSchedulerInterval);
}

// The steps by failures in a row: up to 2 give no delay, 3 and 4 give 10, 5 and 6 give 30, and 7
// or more give 60.
int FolderSyncScheduler::backoffSeconds(int consecutiveFailingSyncs)
{
    if (consecutiveFailingSyncs <= 2) {
        return 0;
    }
    if (consecutiveFailingSyncs <= 4) {
        return 10;
    }
    if (consecutiveFailingSyncs <= 6) {
        return 30;
    }
    return 60;
}

// Spaces runs by the square root of the last duration, so long syncs earn a longer pause, but not
// in proportion. A run of 10000 ms gives 100 / 20 * 1000 = 5000 ms; if it ended 2000 ms ago, 3000
// ms remain.
std::chrono::milliseconds FolderSyncScheduler::nextSyncDelay(qint64 lastSyncDurationMs, qint64 msecSinceLastSyncDone)
{
    const qint64 base = qMax<qint64>(100, static_cast<qint64>(std::sqrt(static_cast<double>(lastSyncDurationMs)) / 20.0 * 1000.0));
    // The pause is capped at 60000 ms, reached by a run of 24 minutes, and the time already waited
    // is taken off after the cap.
    qint64 delay = qMin<qint64>(base, 60000) - msecSinceLastSyncDone;
    // A pause that has already passed would come out negative, which is no valid timer interval;
    // it becomes 1 ms.
    if (delay < 2) {
        delay = 1;
    }
    return std::chrono::milliseconds(delay);
}

// Queues a folder at the end, at most once, and sees to it that a start is pending. Repeated
// failures delay the queueing itself, so a folder in back-off does not hold a place in the queue.
void FolderSyncScheduler::scheduleFolder(Folder *folder)
{
    if (!folder) {
        qCCritical(lcFolderMan) << "slotScheduleSync called with null folder";
        return;
    }
    // A folder on its way out (its aborted run still ending) is not queued:
    // the queue would outlive it.
    if (!isManaged(folder)) {
        qCInfo(lcFolderMan) << "Folder" << folder->alias() << "is no longer managed, not scheduled";
        return;
    }
    const QString alias = folder->alias();
    qCInfo(lcFolderMan) << "Schedule folder " << alias << " to sync!";
    const int delaySeconds = backoffSeconds(folder->consecutiveFailingSyncs());
    const auto delay = _second * delaySeconds;

    if (!_syncQueue.contains(folder)) {
        // A folder that cannot sync is reported through the signal and then dropped; nothing here
        // tries it again.
        if (!folder->canSync()) {
            qCInfo(lcFolderMan) << "Folder is not ready to sync, not scheduled!";
            Q_EMIT folderNotReadyToSync(folder);
            return;
        }
        if (delaySeconds > 0) {
            qCWarning(lcFolderMan) << "going to delay the next sync run due to too many synchronization errors"
                                   << QStringLiteral("%1s").arg(delaySeconds);
            // Tied to the folder: a folder deleted meanwhile cancels it, and
            // one that left the manager or was queued meanwhile is not queued
            // (again).
            QTimer::singleShot(delay, folder, [this, folder] {
                if (isManaged(folder) && !_syncQueue.contains(folder)) {
                    folder->prepareToSync();
                    Q_EMIT folderSyncStateChange(folder);
                    _syncQueue.append(folder);
                    Q_EMIT scheduleQueueChanged();
                }
                // Runs even if this folder was not added, since others may be waiting in the
                // queue.
                startScheduledSyncSoon();
            });
            return;
        }
        folder->prepareToSync();
        Q_EMIT folderSyncStateChange(folder);
        _syncQueue.append(folder);
        Q_EMIT scheduleQueueChanged();
    } else {
        qCInfo(lcFolderMan) << "Sync for folder " << alias << " already scheduled, do not enqueue!";
        if (delaySeconds > 0) {
            qCWarning(lcFolderMan) << "going to delay the next sync run due to too many synchronization errors"
                                   << QStringLiteral("%1s").arg(delaySeconds);
            // The folder keeps its place and only the wake-up is delayed. The callback touches no
            // folder, so the scheduler itself can be its context.
            QTimer::singleShot(delay, this, &FolderSyncScheduler::startScheduledSyncSoon);
            return;
        }
    }
    startScheduledSyncSoon();
}

// Puts the folder at the front and, unlike scheduleFolder, applies no back-off after failures.
void FolderSyncScheduler::scheduleFolderNext(Folder *folder)
{
    if (!folder) {
        qCCritical(lcFolderMan) << "slotScheduleSync called with null folder";
        return;
    }
    qCInfo(lcFolderMan) << "Schedule folder " << folder->alias() << " to sync! Front-of-queue.";
    if (!isManaged(folder) || !folder->canSync()) {
        qCInfo(lcFolderMan) << "Folder is not ready to sync, not scheduled!";
        return;
    }
    // Dropping the old entry first keeps the folder in the queue only once while it moves to the
    // front.
    _syncQueue.removeAll(folder);
    folder->prepareToSync();
    Q_EMIT folderSyncStateChange(folder);
    _syncQueue.prepend(folder);
    Q_EMIT scheduleQueueChanged();
    startScheduledSyncSoon();
}

void FolderSyncScheduler::scheduleFolderNow(Folder *folder)
{
    // Set before the call, because scheduleFolder may arm the start timer right away and that is
    // where the flag is read. It stays set until a start is armed.
    _startImmediately = true;
    scheduleFolder(folder);
}

void FolderSyncScheduler::scheduleEveryFolder()
{
    for (Folder *folder : std::as_const(_folderMap)) {
        // Testing here keeps scheduleFolder from emitting folderNotReadyToSync for folders that
        // cannot sync.
        if (folder->canSync()) {
            scheduleFolder(folder);
        }
    }
}

void FolderSyncScheduler::startScheduledSyncSoon()
{
    // A pending start is not pushed back by new requests. While a sync runs nothing is armed;
    // slotFolderSyncFinished calls this again when it ends.
    if (_startTimer.isActive() || _syncQueue.isEmpty() || hasRunningSync()) {
        return;
    }

    qint64 lastDuration = 0;
    qint64 elapsed = 0;
    if (_lastSyncFolder) {
        lastDuration = _lastSyncFolder->lastSyncDuration();
        elapsed = _lastSyncFolder->msecSinceLastSync().count();
    }
    // Before any run has finished there is nothing to space from, and the minimum of 100 ms
    // applies.
    auto delay = _lastSyncFolder ? nextSyncDelay(lastDuration, elapsed) : nextSyncDelay(0, 0);
    if (_startImmediately) {
        _startImmediately = false;
        qCInfo(lcFolderMan) << "Next sync is marked to start immediately, so setting the delay to '0'";
        delay = std::chrono::milliseconds(0);
    }
    qCInfo(lcFolderMan) << "Starting the next scheduled sync in" << (delay.count() / 1000) << "seconds";
    _startTimer.start(delay);
}

bool FolderSyncScheduler::hasRunningSync() const
{
    // Set from just before startSync until the finished signal is handled, so it also covers the
    // short gap in which the engine has ended but syncFinished has not been emitted. The loop
    // below finds busy folders that were not started from the queue.
    if (_currentSyncFolder) {
        return true;
    }
    for (const Folder *folder : _folderMap) {
        if (folder->isBusy()) {
            return true;
        }
    }
    return false;
}

void FolderSyncScheduler::slotStartScheduledFolderSync()
{
    // Checked again because a sync may have begun after the timer was armed. The queue is kept, as
    // it is when syncing is disabled.
    if (hasRunningSync()) {
        for (const Folder *folder : std::as_const(_folderMap)) {
            if (folder->isBusy()) {
                qCInfo(lcFolderMan) << "Currently folder " << folder->remoteUrl().toString()
                                    << " is running, wait for finish!";
            }
        }
        return;
    }
    if (!_syncEnabled) {
        qCInfo(lcFolderMan) << "FolderMan: Syncing is disabled, no scheduling.";
        return;
    }
    qCDebug(lcFolderMan) << "folderQueue size:" << _syncQueue.size();
    if (_syncQueue.isEmpty()) {
        return;
    }

    Folder *found = nullptr;
    // Folders that can no longer sync are discarded on the way: with A unable to sync and B and C
    // able, A is dropped, B starts and C stays queued.
    while (!_syncQueue.isEmpty()) {
        Folder *candidate = _syncQueue.takeFirst();
        if (candidate->canSync()) {
            found = candidate;
            break;
        }
    }
    Q_EMIT scheduleQueueChanged();
    if (!found) {
        return;
    }

    found->registerFolderWatcher();
    Q_EMIT aboutToStartSync(found);
    // Has to be set before startSync, so that anything reacting to that call already finds a sync
    // running.
    _currentSyncFolder = found;
    found->startSync();
}

void FolderSyncScheduler::slotFolderSyncStarted()
{
    // Works only when called through a signal of a Folder; in a direct call sender() is null.
    auto *folder = qobject_cast<Folder *>(sender());
    FHX_ASSERT(folder);
    if (!folder) {
        return;
    }
    qCInfo(lcFolderMan, ">========== Sync started for folder [%s] of account [%s] with remote [%s]",
        qPrintable(folder->shortGuiLocalPath()), qPrintable(folder->accountState()->account()->displayName()),
        qPrintable(folder->remoteUrl().toString()));
}

void FolderSyncScheduler::slotFolderSyncFinished(const SyncResult &result)
{
    Q_UNUSED(result)
    auto *f = qobject_cast<Folder *>(sender());
    FHX_ASSERT(f);
    if (!f) {
        return;
    }
    qCInfo(lcFolderMan, "<========== Sync finished for folder [%s] of account [%s] with remote [%s]",
        qPrintable(f->shortGuiLocalPath()), qPrintable(f->accountState()->account()->displayName()),
        qPrintable(f->remoteUrl().toString()));

    // Only the folder started from the queue frees the slot and becomes the basis for the next
    // spacing. The end of any other run still leads to the check below.
    if (f == _currentSyncFolder) {
        _lastSyncFolder = f;
        _currentSyncFolder = nullptr;
    }
    if (!hasRunningSync()) {
        startScheduledSyncSoon();
    }
}

// Looks the folder up by alias and compares pointers, so an object whose alias now belongs to
// another folder does not count. The alias is read from the folder, so the pointer must still be
// valid.
bool FolderSyncScheduler::isManaged(const Folder *folder) const
{
    return folder && _folderMap.value(folder->alias(), nullptr) == folder;
}

// Returns whether the folder was queued. A run in progress is not stopped.
bool FolderSyncScheduler::removeFromSyncQueue(Folder *folder)
{
    return _syncQueue.removeAll(folder) > 0;
}

void FolderSyncScheduler::removeAccountFromSyncQueue(const AccountState *accountState)
{
    _syncQueue.removeIf([accountState](Folder *folder) { return folder->accountState() == accountState; });
}

void FolderSyncScheduler::forgetFolder(Folder *folder)
{
    // Compared by identity only: an entry left behind would match a later
    // folder that happens to get the same address.
    _disabledFolders.remove(folder);
}

void FolderSyncScheduler::forgetAllFolders()
{
    // The start timer may still be active; when it fires it finds an empty queue and returns.
    _syncQueue.clear();
    _disabledFolders.clear();
    _currentSyncFolder = nullptr;
    _lastSyncFolder = nullptr;
}

void FolderSyncScheduler::slotFolderSyncPaused(Folder *folder, bool paused)
{
    if (!folder) {
        qCCritical(lcFolderMan) << "slotFolderSyncPaused called with empty folder";
        return;
    }
    // Pausing leaves a queued folder in place; canSync is asked again when its turn comes.
    if (paused) {
        _disabledFolders.insert(folder);
    } else {
        _disabledFolders.remove(folder);
        scheduleFolder(folder);
    }
}

void FolderSyncScheduler::setSyncEnabled(bool enabled)
{
    if (!_syncEnabled && enabled && !_syncQueue.isEmpty()) {
        // Set the flag first: the start timer may fire at once.
        _syncEnabled = enabled;
        startScheduledSyncSoon();
    }
    _syncEnabled = enabled;
    // A null folder means that the change concerns no single folder, so receivers have to accept
    // it.
    Q_EMIT folderSyncStateChange(nullptr);
}

void FolderSyncScheduler::forceSyncForFolder(Folder *folder)
{
    if (!folder) {
        return;
    }
    // Works on a copy of the map, so that changes made while folders are stopped and queued cannot
    // disturb the loop.
    const auto folders = _folderMap;
    for (Folder *other : folders) {
        if (other->isBusy()) {
            other->slotTerminateSync();
            // Interrupted folders are queued again to resume later. If the requested folder is
            // among them, scheduleFolderNext moves it to the front.
            scheduleFolder(other);
        }
    }
    folder->slotWipeErrorBlacklist();
    // A run the user asked for (sync now, edit locally) starts as soon as
    // the runs it interrupts have ended, without the spacing that follows a
    // long run. Set before the folder is unpaused: its own scheduling would
    // otherwise arm the start timer with that spacing.
    const bool wasImmediate = _startImmediately;
    _startImmediately = true;
    folder->setSyncPaused(false);
    scheduleFolderNext(folder);
    if (_syncQueue.isEmpty() || _syncQueue.first() != folder) {
        // Not queued (it cannot sync): there is no run to hurry.
        _startImmediately = wasImmediate;
        return;
    }
    // If the flag is still set, scheduleFolderNext did not arm the timer. Either one was active
    // already and is replaced here, or a sync is still ending and the flag waits for its finish.
    if (_startImmediately && _startTimer.isActive()) {
        // A start timer armed earlier with the spacing is cut short too.
        _startTimer.stop();
        startScheduledSyncSoon();
    }
}

void FolderSyncScheduler::slotScheduleFolderByTime()
{
    const auto folders = _folderMap;
    for (Folder *folder : folders) {
        // A folder whose requestEtagJob returns true is left alone for this tick.
        if (!folder->canSync() || folder->requestEtagJob()) {
            continue;
        }
        const qint64 msecsSinceSync = folder->msecSinceLastSync().count();
        const qint64 forceInterval = _forceSyncInterval.count();
        if (msecsSinceSync > forceInterval) {
            qCInfo(lcFolderMan) << "Scheduling folder" << folder->alias() << "because it has been" << msecsSinceSync
                                << "ms " << "since the last sync";
            scheduleFolder(folder);
            continue;
        }

        const int failures = folder->consecutiveFailingSyncs();
        const auto anotherSyncNeeded = folder->syncEngine().isAnotherSyncNeeded();
        // Only the first two failures are retried this way. From the third on, a delayed follow-up
        // or the force interval has to bring the folder back, and scheduleFolder adds its
        // back-off.
        const bool syncAgain = (failures > 0 && failures < 3) || anotherSyncNeeded == FollowUpDelayed;
        // One failure waits for more than 10 units and two for more than 60; a delayed follow-up
        // without failures also waits for 10.
        const qint64 retryInterval = (failures <= 1 ? 10 : 60) * _second.count();
        if (syncAgain && msecsSinceSync > retryInterval) {
            qCInfo(lcFolderMan) << "Scheduling folder" << folder->alias() << ", the last" << failures << "syncs failed"
                                << ", anotherSyncNeeded" << anotherSyncNeeded << ", last status:"
                                << folder->syncResult().statusString() << ", time since last sync:" << msecsSinceSync;
            scheduleFolder(folder);
        }
    }
}

} // namespace FHX
