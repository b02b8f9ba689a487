/*
 * Turns the raw change notifications of one sync folder into a signal per changed path and into
 * sets of documents that were locked or released. init() creates the part that listens to the
 * system; reported paths enter through changeDetected(), which expands directories, compares the
 * batch with the previous one and looks for lock files. Path changes go out at once, while lock
 * changes gather in two sets until a short timer empties them. Two probes use a test file: one
 * waits for its own change to return through changeDetected(), the other tries out the read-only
 * flag.
 */
#include "folders/folderwatcher.h"

#include "account/account.h"
#include "folders/folderwatcherprivate.h"

#include "account/capabilities.h"
#include "common/filesystembase.h"
#include "common/utility.h"
#include "core/filesystem.h"

#include <QtCore/QDirIterator>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QLoggingCategory>

namespace FHX {

Q_LOGGING_CATEGORY(lcFolderWatcher, "stratovel.gui.folderwatcher", QtInfoMsg)

namespace {

    constexpr qint64 repeatedBatchWindowMs = 1000;
    constexpr int lockChangeDebounceMs = 500;
    constexpr int notReadyRetryMs = 1000;
    constexpr int notificationTestTimeoutMs = 5000;

    // Counts from the first call, and all watchers share that start. Only differences between two
    // readings mean anything; changes to the system's time do not disturb them.
    qint64 monotonicMsecs()
    {
        static QElapsedTimer clock = [] {
            QElapsedTimer started;
            started.start();
            return started;
        }();
        return clock.elapsed();
    }

    // A directory that is really one, not a link to one: a link is reported
    // as an entry of its own, and what it points to is not the folder's.
    bool isRealDirectory(const QString &path, const QFileInfo &info)
    {
        return FileSystem::isDir(path, info) && !FileSystem::isSymLink(path, info);
    }

    // Everything below the directory, depth first in listing order.
    void appendSubPaths(const QString &directory, QStringList &paths)
    {
        QDirIterator entries(directory, QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot);
        // Both "/a/b" and "/a/b/" have to give "/a/b/c.txt", with a single slash.
        const QString base = directory.endsWith(QLatin1Char('/')) ? directory : directory + QLatin1Char('/');
        while (entries.hasNext()) {
            const QFileInfo info = entries.nextFileInfo();
            const QString path = base + info.fileName();
            paths.append(path);
            // A linked directory is listed but not entered, so a link to one of its own parents
            // cannot make the recursion endless.
            if (isRealDirectory(path, info)) {
                appendSubPaths(path, paths);
            }
        }
    }

} // namespace

FolderWatcher::FolderWatcher(QObject *folder, const AccountPtr &account)
    : QObject(folder)
    , _clock(monotonicMsecs)
    , _account(account)
{
    _lockChangeDebouncingTimer.setInterval(lockChangeDebounceMs);
    // Without an account _shouldWatchForFileUnlocking stays false: released documents are then not
    // collected, though locked ones still are.
    if (account) {
        connect(account.data(), &Account::capabilitiesChanged, this, &FolderWatcher::folderAccountCapabilitiesChanged);
        // The signal tells only of later changes, so the present capabilities are read once here.
        folderAccountCapabilitiesChanged();
    }
}

// Defined here because deleting through the unique_ptr needs the complete FolderWatcherPrivate,
// which the header only declares.
FolderWatcher::~FolderWatcher() = default;

void FolderWatcher::init(const QString &root)
{
    // Ends the old watch before the new one is built; the assignment alone would have both alive
    // for a moment.
    _d.reset();
    _d = std::make_unique<FolderWatcherPrivate>(this, root);
    restartBatchTimer();
}

void FolderWatcher::startNotificationTest(const QString &path)
{
    _testNotificationPath = path;
    startNotificationTestWhenReady();
}

void FolderWatcher::startNotificationTestWhenReady()
{
    // Asks again every second until the watch is ready, since a change made earlier could go
    // unreported. The path is read from the member afterwards, so a newer request replaces a
    // waiting one.
    if (!_d || !_d->isReady()) {
        QTimer::singleShot(notReadyRetryMs, this, &FolderWatcher::startNotificationTestWhenReady);
        return;
    }

    const QString path = _testNotificationPath;
    if (QFile::exists(path)) {
        const qint64 modTime = FileSystem::getModTime(path);
        qCDebug(lcFolderWatcher) << "setModTime" << path << modTime + 1;
        // One more than the present value is certain to be a change, whereas the current time
        // might equal it.
        FileSystem::setModTime(path, modTime + 1);
    } else {
        // Opening for append creates the missing file; its appearance is the change to be noticed,
        // so nothing is written.
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Append) || !file.isOpen()) {
            qCWarning(lcFolderWatcher) << "Failed to create test file: " << path;
            return;
        }
    }
    FileSystem::setFileHidden(path, true);

    QTimer::singleShot(notificationTestTimeoutMs, this, [this]() {
        // changeDetected() clears the path when the test file is reported, so a path still set
        // here means that no notification came.
        if (!_testNotificationPath.isEmpty()) {
            Q_EMIT becameUnreliable(tr("The watcher did not receive a test notification."));
        }
        _testNotificationPath.clear();
    });
}

void FolderWatcher::performSetPermissionsTest(const QString &path)
{
    // Stays true if the test file cannot be created, as that says nothing about the read-only
    // flag.
    _permissionsReliable = true;

    if (!QFile::exists(path)) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) {
            qCWarning(lcFolderWatcher) << "Failed to create test file: " << path;
            return;
        }
        file.write("test");
        file.close();
    }

    // A test file left from before may still be read-only. It must be writable first, or the check
    // after setting the flag would prove nothing.
    if (!FileSystem::isWritable(path)) {
        FileSystem::setFileReadOnly(path, false);
    }
    if (!FileSystem::isWritable(path)) {
        qCWarning(lcFolderWatcher) << "Cannot make file readable: " << path;
        _permissionsReliable = false;
        QFile::remove(path);
        return;
    }

    FileSystem::setFileReadOnly(path, true);
    if (FileSystem::isWritable(path)) {
        qCWarning(lcFolderWatcher) << "Cannot make file read-only: " << path;
        _permissionsReliable = false;
    }

    qCInfo(lcFolderWatcher) << "Permissions in file system for" << path
                            << (_permissionsReliable ? "works as expected" : "are not reliable");

    // Windows refuses to delete a read-only file, so the flag is taken off before removal.
    FileSystem::setFileReadOnly(path, false);
    QFile::remove(path);
}

bool FolderWatcher::isReliable() const
{
    return _reliable;
}

bool FolderWatcher::canSetPermissions() const
{
    return _permissionsReliable;
}

void FolderWatcher::setClockForTesting(std::function<qint64()> clock)
{
    _clock = std::move(clock);
    // The old start was read from another clock. If it were 50000 and the new clock began at 0,
    // the elapsed time would be -50000 and equal batches would count as repeats for far too long.
    restartBatchTimer();
}

void FolderWatcher::slotLockFileDetectedExternally(const QString &lockFile)
{
    qCInfo(lcFolderWatcher) << "Lock file detected externally, probably a newly-uploaded office file: " << lockFile;
    changeDetected(lockFile);
}

void FolderWatcher::changeDetected(const QString &path)
{
    QStringList paths{path};
    const QFileInfo info(path);
    // A directory moved into the folder may be reported as a single path, so its contents are
    // added here.
    if (isRealDirectory(path, info)) {
        appendSubPaths(path, paths);
    }
    changeDetected(paths);
}

void FolderWatcher::changeDetected(const QStringList &paths)
{
    // As sets, batches compare equal regardless of order and duplicates: a, b, a matches b, a.
    const QSet<QString> pathSet(paths.cbegin(), paths.cend());
    // A repeat is not reported again, but a lock file in it still counts: an
    // office program that removes its lock file within the second would
    // otherwise leave its document locked on the server.
    const bool repeated = pathSet == _lastPaths && elapsedSinceBatch() < repeatedBatchWindowMs;
    // A repeat does not restart the window, which runs from the last accepted batch. With one
    // accepted at 0 ms, repeats at 400 and 900 ms are dropped and one at 1100 ms is reported
    // again.
    if (!repeated) {
        _lastPaths = pathSet;
        restartBatchTimer();
    }

    QSet<QString> changedPaths;
    bool lockChanged = false;
    for (const QString &path : paths) {
        if (!repeated && !_testNotificationPath.isEmpty() && Utility::fileNamesEqual(path, _testNotificationPath)) {
            _testNotificationPath.clear();
        }

        const QString lockFilePrefix = FileSystem::filePathLockFilePatternMatch(path);
        const FileSystem::FileLockingInfo lockInfo = FileSystem::lockFileTargetFilePath(path, lockFilePrefix);
        if (_shouldWatchForFileUnlocking && lockInfo.lockState == 1 && !lockInfo.lockedFilePath.isEmpty()) {
            // Taking the document out of the other set lets the latest state win. One locked and
            // then released 300 ms later is reported only as released.
            _lockedFiles.remove(lockInfo.lockedFilePath);
            _unlockedFiles.insert(lockInfo.lockedFilePath);
            lockChanged = true;
        }
        if (lockInfo.lockState == 0 && !lockInfo.lockedFilePath.isEmpty()) {
            _unlockedFiles.remove(lockInfo.lockedFilePath);
            _lockedFiles.insert(lockInfo.lockedFilePath);
            lockChanged = true;
        }

        if (!repeated && !pathIsIgnored(path)) {
            changedPaths.insert(path);
        }
    }

    // Restarting the timer puts the report off until 500 ms after the last batch that gets here. A
    // repeat without lock news must not delay it further.
    if ((!repeated || lockChanged) && (!_lockedFiles.isEmpty() || !_unlockedFiles.isEmpty())) {
        if (_lockChangeDebouncingTimer.isActive()) {
            _lockChangeDebouncingTimer.stop();
        }
        _lockChangeDebouncingTimer.setSingleShot(true);
        _lockChangeDebouncingTimer.start();
        // Reached for many batches; without the unique connection the slot would run several times
        // per timeout.
        connect(&_lockChangeDebouncingTimer, &QTimer::timeout, this, &FolderWatcher::lockChangeDebouncingTimerTimedOut,
            Qt::UniqueConnection);
    }

    for (const QString &path : std::as_const(changedPaths)) {
        qCInfo(lcFolderWatcher) << "change on path" << path;
        Q_EMIT pathChanged(path);
    }
}

void FolderWatcher::lockChangeDebouncingTimerTimedOut()
{
    if (!_unlockedFiles.isEmpty()) {
        // The set is emptied before the signal goes out, so changes that arrive while receivers
        // run land in a fresh set and wait for the next timeout.
        const QSet<QString> unlocked = std::exchange(_unlockedFiles, {});
        Q_EMIT filesLockReleased(unlocked);
    }
    if (!_lockedFiles.isEmpty()) {
        const QSet<QString> locked = std::exchange(_lockedFiles, {});
        Q_EMIT filesLockImposed(locked);
        Q_EMIT lockedFilesFound(locked);
    }
}

void FolderWatcher::folderAccountCapabilitiesChanged()
{
    // The account is held weakly and may be gone; the last known answer then stays.
    if (const AccountPtr account = _account.toStrongRef()) {
        _shouldWatchForFileUnlocking = account->capabilities().filesLockAvailable();
    }
}

void FolderWatcher::watchLimitReached()
{
    // Changes below the unwatched directories are found only by reading the
    // whole folder, so every later run must do that.
    if (!_reliable) {
        return;
    }
    // Set before the signal, so that a receiver asking isReliable() already gets false.
    _reliable = false;
    Q_EMIT becameUnreliable(tr("Not every folder can be watched for changes because the system's limit of watched "
                               "folders is reached. Changes will be found by checking the whole folder."));
}

bool FolderWatcher::pathIsIgnored(const QString &path) const
{
    return path.isEmpty();
}

qint64 FolderWatcher::elapsedSinceBatch() const
{
    return _clock() - _batchStart;
}

void FolderWatcher::restartBatchTimer()
{
    _batchStart = _clock();
}

} // namespace FHX
