/*
 * Leaves shares on the server, wipes the synced folders of an account, and clears a local
 * directory for a fresh start. Leaving a share sends a DELETE for the item and schedules its
 * folder once the reply is in; nothing local is removed here. The wipe deletes local files and
 * drops the folders from the manager, holding back the files of a folder whose sync still runs,
 * and reports through wipeDone. A fresh start renames old content aside instead of deleting it.
 */
#include "folders/folderman.h"

#include "account/account.h"
#include "common/filesystembase.h"
#include "common/syncjournalfilerecord.h"
#include "common/utility.h"
#include "account/simpleapijob.h"
#include "core/filesystem.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QLoggingCategory>

#include <memory>

namespace FHX {

namespace {
Q_LOGGING_CATEGORY(lcFolderMan, "stratovel.gui.folder.manager", QtInfoMsg)

// A path whose segments climb or stand still means something else to the
// kernel (through links) than to a lexical clean-up; such input is refused.
bool hasDotSegment(const QString &path)
{
    // Whole segments are compared, so "a/../b" is caught while ".hidden" and "a..b" pass.
    const auto segments = path.split(QLatin1Char('/'));
    for (const QString &segment : segments) {
        if (segment == QLatin1String(".") || segment == QLatin1String("..")) {
            return true;
        }
    }
    return false;
}

QString withoutTrailingSlash(QString path)
{
    if (path.endsWith(QLatin1Char('/'))) {
        path.chop(1);
    }
    return path;
}

// Journal files first, then the local tree. False when some of it stayed.
bool wipeFolderFiles(Folder *folder)
{
    folder->wipeForRemoval();
    const QString path = folder->path();
    // A directory that is already gone counts as wiped, so it does not turn the account's wipe
    // into a failure.
    if (!QDir(path).exists()) {
        qCWarning(lcFolderMan) << "folder does not exist, can not remove.";
        return true;
    }
    const bool removed = FileSystem::removeRecursively(path);
    if (removed) {
        qCInfo(lcFolderMan) << "wipe: Removed  file " << path;
    } else {
        qCWarning(lcFolderMan) << "Failed to remove existing folder " << path;
    }
    return removed;
}
} // namespace

void FolderMan::leaveShare(const QString &localFile)
{
    const QString path = withoutTrailingSlash(localFile);
    Folder *folder = folderForPath(path);
    if (!folder) {
        return;
    }
    // Tested before the journal is asked, since the record is looked up by the relative path and
    // one with dot segments might not match the item's own entry.
    if (hasDotSegment(path)) {
        qCWarning(lcFolderMan) << "Refusing to leave a share named by a path with dot segments:" << path;
        return;
    }
    const QString relative = relativePathIn(folder, path);
    SyncJournalFileRecord record;
    if (folder->journalDb().getFileRecord(relative, &record) && record.isValid() && record.isE2eEncrypted()) {
        qCWarning(lcFolderMan) << "You cannot remove yourself from an encrypted share";
        return;
    }
    slotLeaveShare(path, QByteArray());
}

void FolderMan::slotLeaveShare(const QString &localFile)
{
    slotLeaveShare(localFile, QByteArray());
}

void FolderMan::slotLeaveShare(const QString &localFile, const QByteArray &folderToken)
{
    Folder *folder = folderForPath(localFile);
    if (!folder) {
        qCWarning(lcFolderMan) << "Could not find a folder for localFile:" << localFile;
        return;
    }
    // Only an item inside the folder can be a share to leave: the folder's
    // own root, or anything named through dot segments, would have the
    // DELETE name the synced folder itself or another item.
    const QString relative = relativePathIn(folder, localFile);
    if (relative.isEmpty() || hasDotSegment(localFile)) {
        qCWarning(lcFolderMan) << "Refusing to leave a share outside the folder's items:" << localFile;
        return;
    }

    // The item's own server path: the folder's remote root, then the path
    // below the folder's local root.
    const AccountPtr account = folder->accountState()->account();
    auto *job = new SimpleApiJob(account, account->davPath());
    const QString serverPath = folder->remotePathTrailingSlash() + relative;
    // Each name becomes a segment of its own, and the empty parts between slashes are skipped: a
    // remote root "/Docs/" and the item "a/b" give Docs, a and b.
    for (const QString &segment : serverPath.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        job->appendPathSegment(segment);
    }
    job->setVerb(SimpleApiJob::Verb::Delete);
    // Sent also when empty: a null value would drop the header.
    job->addRawHeader("e2e-token", folderToken.isNull() ? QByteArray("") : folderToken);

    // The folder can be deleted before the reply comes, and the connection is bound to the
    // manager, not to the folder; the guarded pointer is then null. The folder is scheduled
    // whatever the status code is.
    QPointer<Folder> guardedFolder = folder;
    connect(job, &SimpleApiJob::resultReceived, this, [this, guardedFolder](int statusCode) {
        qCDebug(lcFolderMan) << "slotLeaveShare callback statusCode" << statusCode;
        if (guardedFolder) {
            scheduleFolder(guardedFolder);
        }
    });
    job->start();
}

void FolderMan::slotWipeFolderForAccount(AccountState *accountState)
{
    // Collected first because the loop below unloads folders, and _folderMap should not change
    // while it is walked.
    QList<Folder *> foldersToRemove;
    for (Folder *folder : std::as_const(_folderMap)) {
        if (folder->accountState() == accountState) {
            foldersToRemove.append(folder);
        }
    }

    // The wipe is done when the last folder's files went; a folder whose run
    // is being aborted goes after that run has ended. It succeeded only when
    // every folder went.
    struct Progress
    {
        AccountStatePtr accountState;
        int pending = 0;
        bool success = false;
    };
    auto progress = std::make_shared<Progress>();
    progress->accountState = AccountStatePtr(accountState);
    // An account without folders therefore reports failure, at once.
    progress->success = !foldersToRemove.isEmpty();

    for (Folder *folder : std::as_const(foldersToRemove)) {
        qCInfo(lcFolderMan) << "Removing " << folder->alias();
        // Read before the sync is terminated, since that can change both tests, and one answer
        // must steer the wipe, the callback and the release.
        const bool running = folder == _scheduler->currentSyncFolder() || folder->isBusy();
        if (running) {
            folder->slotTerminateSync();
        }
        if (_scheduler->removeFromSyncQueue(folder)) {
            Q_EMIT scheduleQueueChanged();
        }
        if (!running && !wipeFolderFiles(folder)) {
            progress->success = false;
        }
        // Done even when the wipe failed: the folder still leaves the settings and the manager,
        // and only the success flag tells that files stayed.
        folder->setSyncPaused(true);
        folder->removeFromSettings();
        unloadFolder(folder);

        if (running) {
            ++progress->pending;
            // The callback uses the folder after this loop, so the folder has to outlive its
            // aborted run; releaseFolder is passed running for that case. With three folders of
            // which one runs, two are wiped at once, pending is 1, and wipeDone comes from here.
            connect(folder, &Folder::syncFinished, this, [this, folder, progress] {
                if (!wipeFolderFiles(folder)) {
                    progress->success = false;
                }
                if (--progress->pending == 0) {
                    Q_EMIT wipeDone(progress->accountState.data(), progress->success);
                }
            });
        }
        releaseFolder(folder, running);
        scheduleUpdateCloudStorageRegistry();
    }

    Q_EMIT folderListChanged(_folderMap);
    if (progress->pending == 0) {
        Q_EMIT wipeDone(accountState, progress->success);
    }
}

bool FolderMan::startFromScratch(const QString &localFolder)
{
    if (localFolder.isEmpty()) {
        return false;
    }
    const QFileInfo info(localFolder);
    QDir parentDir(info.dir());
    QString folderName = info.fileName();
    // For "/home/u/Sync/" fileName() is empty and dir() is the directory itself, so the name is
    // taken from dir() and the parent lies one level up.
    if (info.isDir()) {
        folderName = parentDir.dirName();
        parentDir.cdUp();
    }

    if (info.exists()) {
        // Hidden and system entries count, so a directory holding only a dot file is moved aside,
        // not taken as empty.
        if (info.isDir() && QDir(localFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System).isEmpty()) {
            qCDebug(lcFolderMan) << "startFromScratch: Directory is empty!";
            return true;
        }
        // The journal and the sync work on files in the tree about to move, so both are stopped
        // before the rename; on Windows an open file can also block it.
        if (Folder *folder = folderForPath(localFolder)) {
            if (localFolder.startsWith(folder->path())) {
                socketApiUnregisterPath(folder->alias());
            }
            folder->journalDb().close();
            folder->slotTerminateSync();
        }
        const QString newName = freeBackupName(parentDir.absoluteFilePath(folderName));
        QString error;
        if (!FileSystem::rename(info.absoluteFilePath(), newName, &error)) {
            qCWarning(lcFolderMan) << "startFromScratch: Could not rename" << info.absoluteFilePath() << "to"
                                   << newName << "error:" << error;
            return false;
        }
    }

    // The path is absolute, so parentDir does not affect the outcome. mkdir creates one level
    // only: with a missing parent the answer is false.
    if (!parentDir.mkdir(info.absoluteFilePath())) {
        qCWarning(lcFolderMan) << "startFromScratch: Could not mkdir" << info.absoluteFilePath();
        return false;
    }
    return true;
}

// For "Sync" the tries are "Sync (backup)", "Sync (backup 2)", "Sync (backup 3)" and so on, until
// a name is not on disk. A bare "/" leaves no base and gives a null string.
QString FolderMan::freeBackupName(const QString &path)
{
    const QString base = withoutTrailingSlash(path);
    if (base.isEmpty()) {
        return QString();
    }
    QString candidate = base + tr(" (backup)");
    int attempt = 2;
    while (QFileInfo::exists(candidate)) {
        candidate = base + tr(" (backup %1)").arg(attempt);
        ++attempt;
    }
    return candidate;
}

} // namespace FHX
