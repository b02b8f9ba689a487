// Runs started later for files the server reports locked: one timer per
// group of files whose locks end at about the same time.

#include "engine/syncengine.h"

#include "discovery/discoveryphase.h"

#include <QtCore/QDateTime>

namespace FHX {

Q_LOGGING_CATEGORY(lcEngineDelayed, "stratovel.sync.engine.delayed", QtInfoMsg)

namespace {
    // Width in seconds of a group of lock ends. Half of it is how far a timer may lie from a
    // group's wanted time and still serve it.
    constexpr qint64 scheduledSyncGroupingSecs = 60;
}

// Sorts the delayed files into buckets by whole intervals; `interval` is in seconds and must not
// be zero. With 60, delays of 70 and 110 both give key 1 and share a wait of 110, the longer one,
// so that neither lock is still held when the run starts. A delay of 125 gives key 2 and a bucket
// of its own.
QHash<qint64, SyncEngine::ScheduledSyncBucket> SyncEngine::groupNeededScheduledSyncRuns(qint64 interval) const
{
    QHash<qint64, ScheduledSyncBucket> buckets;
    if (!_discovery || _discovery->_delayedSyncPaths.isEmpty()) {
        return buckets;
    }
    for (auto it = _discovery->_delayedSyncPaths.cbegin(); it != _discovery->_delayedSyncPaths.cend(); ++it) {
        const QString &path = it.key();
        const qint64 delay = it.value();
        const auto existing = _scheduledFileTimers.value(path);
        // interval() is the full length the timer was started with, not the time left. A file on a
        // 120 second timer is skipped for a delay of 90 but grouped anew for one of 150.
        if (existing && existing->interval() / 1000 >= delay) {
            continue;
        }
        const qint64 key = delay / interval;
        auto bucket = buckets.find(key);
        if (bucket == buckets.end()) {
            buckets.insert(key, ScheduledSyncBucket{delay, {path}});
        } else {
            bucket->syncDelaySecs = qMax(bucket->syncDelaySecs, delay);
            bucket->bucketFiles.append(path);
        }
    }
    return buckets;
}

// Returns the first timer in the list, not the closest, that fires less than half an interval from
// the wanted time. With 100 seconds wanted and an interval of 60, a timer with 120 left is used as
// it is, and one with 80 left is restarted at 100, because it would fire while the locks still
// hold. Timers with 70 or 130 left are too far off. The restart also postpones the files already
// on that timer.
QSharedPointer<SyncEngine::ScheduledSyncTimer> SyncEngine::nearbyScheduledSyncTimer(
    qint64 scheduledSyncTimerSecs, qint64 intervalSecs) const
{
    const qint64 wanted = scheduledSyncTimerSecs * 1000;
    const qint64 half = intervalSecs * 500;
    for (const auto &timer : _syncRunTimers) {
        if (!timer) {
            continue;
        }
        const qint64 diff = timer->remainingTime() - wanted;
        if (diff <= -half) {
            continue;
        }
        if (diff < 0) {
            qCDebug(lcEngineDelayed) << "Delayed sync timer with remaining time" << timer->remainingTime() / 1000 << "by"
                                     << -diff / 1000 << "seconds due to nearby new sync run needed.";
            timer->start(int(wanted));
            return timer;
        }
        if (diff < half) {
            return timer;
        }
    }
    return {};
}

void SyncEngine::slotScheduleFilesDelayedSync()
{
    // The paths belong to the discovery phase, so this has to run before releaseDiscovery() lets
    // go of it.
    if (!_discovery || _discovery->_delayedSyncPaths.isEmpty()) {
        return;
    }
    const auto buckets = groupNeededScheduledSyncRuns(scheduledSyncGroupingSecs);
    qCDebug(lcEngineDelayed) << "Active scheduled sync run timers:" << _syncRunTimers.count();

    for (const auto &bucket : buckets) {
        const auto runTime = QDateTime::currentDateTime().addSecs(bucket.syncDelaySecs);
        // Timers added earlier in this loop count too, so neighbouring buckets can merge. Buckets
        // of 55 and 70 seconds end up on one timer of 70 in either order: the 55 is restarted at
        // 70, or the 70 is taken as it is.
        auto timer = nearbyScheduledSyncTimer(bucket.syncDelaySecs, scheduledSyncGroupingSecs);
        if (timer) {
            for (const QString &file : bucket.bucketFiles) {
                // Recorded both ways: the timer's set tells the cleanup whether it is still
                // needed, and the hash finds the timer of a file.
                timer->scheduledFiles.insert(file);
                _scheduledFileTimers.insert(file, timer);
            }
            qCInfo(lcEngineDelayed) << "Using a nearby scheduled sync run at:" << runTime << "for files:" << bucket.bucketFiles
                                    << "this timer is now resoponsible for files:" << timer->scheduledFiles;
            continue;
        }

        qCInfo(lcEngineDelayed) << "Will have a new sync run in" << bucket.syncDelaySecs << "seconds, at" << runTime
                                << "for files:" << bucket.bucketFiles;
        // Deleted later: the last reference may go inside the timer's own
        // timeout handler.
        timer = QSharedPointer<ScheduledSyncTimer>(new ScheduledSyncTimer, &QObject::deleteLater);
        timer->setSingleShot(true);
        // A strong pointer in the lambda would be held by the timer's own connection and keep the
        // timer alive for good.
        QWeakPointer<ScheduledSyncTimer> weakTimer = timer;
        connect(timer.data(), &QTimer::timeout, this, [this, weakTimer] {
            // Holds the timer until the handler ends, even though the cleanup below takes it out
            // of the list.
            const auto fired = weakTimer.toStrongRef();
            if (!fired) {
                return;
            }
            qCInfo(lcEngineDelayed) << "Rescanning now that delayed sync run is scheduled for:" << fired->scheduledFiles;
            // The entries go before the run starts; otherwise a file that is still locked could
            // look scheduled on this timer, which has already fired.
            for (const QString &file : std::as_const(fired->scheduledFiles)) {
                _scheduledFileTimers.remove(file);
            }
            startSync();
            slotCleanupScheduledSyncTimers();
        });
        for (const QString &file : bucket.bucketFiles) {
            timer->scheduledFiles.insert(file);
            _scheduledFileTimers.insert(file, timer);
        }
        timer->start(int(bucket.syncDelaySecs * 1000));
        _syncRunTimers.append(timer);
    }
}

void SyncEngine::slotUnscheduleFilesDelayedSync()
{
    if (!_discovery || _discovery->_delayedSyncCancellations.isEmpty()) {
        return;
    }
    for (const QString &file : std::as_const(_discovery->_delayedSyncCancellations)) {
        // The entry goes with the file: a stale entry would make a later lock
        // of the same file look scheduled already, on a timer that is gone.
        const auto timer = _scheduledFileTimers.take(file);
        if (!timer) {
            continue;
        }
        // Other files keep the timer going. One left without files is stopped by the cleanup after
        // the loop.
        timer->scheduledFiles.remove(file);
        qCInfo(lcEngineDelayed) << "Removed" << file << "from sync run timer elapsing at"
                                << QDateTime::currentDateTime().addMSecs(timer->remainingTime())
                                << "this timer is still running for files:" << timer->scheduledFiles;
    }
    slotCleanupScheduledSyncTimers();
}

void SyncEngine::slotCleanupScheduledSyncTimers()
{
    qCDebug(lcEngineDelayed) << "Beginning scheduled sync timer cleanup.";
    auto it = _syncRunTimers.begin();
    while (it != _syncRunTimers.end()) {
        const auto &timer = *it;
        if (!timer) {
            qCInfo(lcEngineDelayed) << "Erasing a null scheduled sync run timer.";
            it = _syncRunTimers.erase(it);
        } else if (timer->scheduledFiles.isEmpty() || !timer->isActive()) {
            qCInfo(lcEngineDelayed) << "Stopping and erasing an expired/empty scheduled sync run timer.";
            // Stopped before it is erased, because another reference may outlive the one in the
            // list and an emptied timer must not start a run.
            timer->stop();
            it = _syncRunTimers.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace FHX
