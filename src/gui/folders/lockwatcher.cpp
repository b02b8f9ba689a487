#include "folders/lockwatcher.h"

#include "common/filesystembase.h"

#include <QtCore/QLoggingCategory>

namespace FHX {

Q_LOGGING_CATEGORY(lcLockWatcher, "stratovel.gui.lockwatcher", QtInfoMsg)

LockWatcher::LockWatcher(QObject *parent)
    : QObject(parent)
{
    connect(&_checkTimer, &QTimer::timeout, this, &LockWatcher::checkFiles);
    _checkTimer.start(defaultCheckInterval);
}

void LockWatcher::addFile(const QString &path)
{
    qCInfo(lcLockWatcher) << "Watching for lock of" << path << "being released";
    _watchedPaths.insert(path);
}

void LockWatcher::setCheckInterval(std::chrono::milliseconds interval)
{
    _checkTimer.start(interval);
}

std::chrono::milliseconds LockWatcher::checkInterval() const
{
    return _checkTimer.intervalAsDuration();
}

void LockWatcher::checkFiles()
{
    // A receiver may hand us a path again within the same call chain: walk a
    // copy and drop only what this pass found free.
    const QSet<QString> watched = _watchedPaths;
    QSet<QString> released;
    for (const QString &path : watched) {
        if (!FileSystem::isFileLocked(path, FileSystem::LockMode::SharedRead)) {
            qCInfo(lcLockWatcher) << "Lock of" << path << "was released";
            Q_EMIT fileUnlocked(path);
            released.insert(path);
        }
    }
    _watchedPaths -= released;
}

} // namespace FHX
