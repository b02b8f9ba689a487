/*
 * The thread alternates between watching and pausing: run() calls watchChanges(), which opens the
 * directory, turns batches of changes into signals and returns on an error or a wake-up, and then
 * waits before the next try. stop() ends both the blocking read and the pause. The done flag is
 * never cleared, so a stopped object can't be started again.
 */
#include "folders/watcherthread.h"

#include "common/utility.h"

#include <QtCore/QFile>
#include <QtCore/QLoggingCategory>
#include <QtCore/QMutexLocker>

namespace FHX {

// The thread's lines go where the watcher's own go, so one logging rule shows
// both.
Q_LOGGING_CATEGORY(lcWatcherThread, "stratovel.gui.folderwatcher", QtInfoMsg)

namespace {

    constexpr int retryDelayMs = 2000;

    // Used only in the text of the warning, so a system without this file just shows "unknown".
    QString maxUserWatchesSetting()
    {
        QFile setting(QStringLiteral("/proc/sys/fs/inotify/max_user_watches"));
        if (!setting.open(QIODevice::ReadOnly)) {
            return QStringLiteral("unknown");
        }
        return QString::fromLatin1(setting.readAll().trimmed());
    }

} // namespace

WatcherThread::WatcherThread(const QString &path)
    : _path(Utility::trailingSlashPath(path))
    , _directory(path)
{
}

// The thread must have ended by now, because QThread may not be destroyed while it runs; the owner
// calls stop() and wait() first.
WatcherThread::~WatcherThread()
{
    closeHandle();
}

void WatcherThread::stop()
{
    // The flag is set before both wake-ups, so whichever wait ends finds it set and does not begin
    // another round.
    _done.store(1);
    _directory.wake();
    QMutexLocker lock(&_stopMutex);
    _stopped.wakeAll();
}

void WatcherThread::run()
{
    if (_done.load()) {
        return;
    }
    while (!_done.load()) {
        watchChanges();
        QMutexLocker lock(&_stopMutex);
        // Tested under the mutex that stop() takes before it wakes. Otherwise a stop between this
        // test and the wait would go unnoticed for the full delay.
        if (!_done.load()) {
            _stopped.wait(&_stopMutex, retryDelayMs);
        }
    }
}

void WatcherThread::watchChanges()
{
    const auto opened = _directory.open();
    if (!opened) {
        qCWarning(lcWatcherThread) << "Failed to create handle for" << _path << ", error:" << opened.error().text();
        return;
    }
    Q_EMIT ready();

    while (!_done.load()) {
        const auto batch = _directory.read();
        if (!batch) {
            qCWarning(lcWatcherThread) << "Failed to read changes in" << _path << ", error:" << batch.error().text();
            break;
        }
        if (batch->woken) {
            qCDebug(lcWatcherThread) << "Received stop event, aborting folder watcher thread";
            break;
        }
        for (const Platform::DirectoryChange &change : batch->changes) {
            // Only the plain modification of a directory is dropped; other actions on directories
            // are reported like those on files.
            if (change.action == Platform::DirectoryChange::Modified && change.isDirectory) {
                qCDebug(lcWatcherThread) << "Skipping syncing of" << change.path;
                continue;
            }
            Q_EMIT changed(change.path);
        }
        // A batch can be both refused and overflowed. The limit report already sends lostChanges
        // and the root, so the overflow branch would only repeat them.
        if (!batch->refusedForLimit.isEmpty()) {
            reportWatchLimit(batch->refusedForLimit);
        } else if (batch->overflowed) {
            qCDebug(lcWatcherThread) << "The buffer for changes overflowed! Triggering a generic change";
            Q_EMIT lostChanges();
            Q_EMIT changed(_path);
        }
    }
    // Reached after a failed read as well as after a stop, so the next round opens the directory
    // afresh.
    closeHandle();
}

void WatcherThread::reportWatchLimit(const QStringList &refused)
{
    qCWarning(lcWatcherThread).noquote()
        << QStringLiteral("Cannot watch %1 in %2: the limit of inotify watches is reached (fs.inotify.max_user_watches = %3). "
                          "Changes there are found only by checking the whole folder; raise max_user_watches to watch every "
                          "folder.")
               .arg(refused.join(QStringLiteral(", ")), _path, maxUserWatchesSetting());
    Q_EMIT lostChanges();
    Q_EMIT changed(_path);
    Q_EMIT watchLimitReached();
}

void WatcherThread::closeHandle()
{
    _directory.close();
}

} // namespace FHX
