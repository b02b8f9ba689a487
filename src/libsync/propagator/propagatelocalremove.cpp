#include "propagator/propagatelocalremove.h"

#include "common/syncjournaldb.h"
#include "common/vfs.h"
#include "propagator/fernholdpropagator.h"
#include "core/filesystem.h"
#include "platform/filestatus.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QLoggingCategory>

namespace FHX {

Q_LOGGING_CATEGORY(lcPropagateLocalRemove, "stratovel.sync.propagator.localremove", QtInfoMsg)

namespace {
    // Every deletion is also written to the permanent-delete log.
    Q_LOGGING_CATEGORY(lcPermanentLog, "stratovel.log.permanent", QtDebugMsg)

    std::filesystem::path toStdPath(const QString &path)
    {
        return std::filesystem::path(QFile::encodeName(path).toStdString());
    }

}

PropagateLocalRemove::PropagateLocalRemove(FernholdPropagator *propagator, const SyncFileItemPtr &item)
    : PropagateItemJob(propagator, item)
    , LocalTreeRemoval(propagator)
{
}

void PropagateLocalRemove::start()
{
    qCInfo(lcPropagateLocalRemove) << "Start propagate local remove job";
    qCInfo(lcPermanentLog) << "delete" << _item->_file << _item->_discoveryLogText;

    trashRequested = propagator()->syncOptions()._moveFilesToTrash
        || _item->_synchronizationOptions == SyncFileItem::MoveToClientTrashBin;

    if (propagator()->_aborting) {
        return;
    }

    const QString filename = propagator()->fullLocalPath(_item->_file);
    qCInfo(lcPropagateLocalRemove) << "Going to delete:" << filename;

    if (propagator()->localFileNameClash(_item->_file)) {
        done(SyncFileItem::FileNameClash,
            tr("Could not remove %1 because of a local file name clash").arg(QDir::toNativeSeparators(filename)), ErrorCategory::General);
        return;
    }

    bool trashAllowed = false;
    const auto vfs = propagator()->syncOptions()._vfs;
    if (vfs && vfs->mode() == Vfs::WindowsCfApi) {
        const QFileInfo info(filename);
        if (info.isDir() && !info.isSymLink()) {
            trashAllowed = !FileSystem::isFolderReadOnly(toStdPath(info.absoluteFilePath()));
        } else {
            trashAllowed = FileSystem::isWritable(filename);
        }
    }

    const QString removedFromServer = tr("Temporary error when removing local item removed from server.");
    // Each entry is compared with what discovery saw right before it goes:
    // the time since discovery, as long as the queue before this job, is the
    // user's too, and nothing written in it is removed.
    const FileSystem::SeenEntry seen = _item->seenLocalEntry();
    // What discovery set aside for the trash holds local work nobody
    // deleted: it goes there whatever the virtual-files mode.
    const bool keepInTrash = _item->_synchronizationOptions == SyncFileItem::MoveToClientTrashBin;
    if (trashRequested && (trashAllowed || keepInTrash)) {
        if (FileSystem::fileExists(filename)) {
            // The trash takes a folder whole, so all of it is looked at first.
            if (!isItemAsSeen(filename, seen) || (_item->isDirectory() && !mayRemoveEverythingIn(filename))) {
                keepForTheNextRun();
                return;
            }
            FileSystem::FilePermissionsRestore parentFolder(QFileInfo(filename).absolutePath(), FileSystem::FolderPermissions::ReadWrite);
            QString removeError;
            if (!FileSystem::moveToTrash(filename, &removeError)) {
                qCWarning(lcPropagateLocalRemove) << "move to trash failed" << filename << removeError;
                done(SyncFileItem::NormalError, removedFromServer, ErrorCategory::General);
                return;
            }
        } else {
            qCWarning(lcPropagateLocalRemove) << "move to trash failed" << filename << "was already deleted";
        }
    } else if (_item->isDirectory()) {
        if (FileSystem::fileExists(filename)) {
            // The folder's own entry first: a file put in its place since
            // discovery is no folder to empty.
            const bool folderAsSeen = isItemAsSeen(filename, seen);
            if (!folderAsSeen) {
                keepForTheNextRun();
                return;
            }
            if (!removeTree(filename)) {
                if (keptChanged() && !removalFailed()) {
                    keepForTheNextRun();
                    return;
                }
                markChangedEntriesForTheNextRun();
                propagator()->_needsAnotherSync |= keptChanged();
                done(SyncFileItem::NormalError, removedFromServer, ErrorCategory::General);
                return;
            }
        }
    } else if (FileSystem::fileExists(filename)) {
        if (!isItemAsSeen(filename, seen)) {
            keepForTheNextRun();
            return;
        }
        FileSystem::FilePermissionsRestore parentFolder(QFileInfo(filename).absolutePath(), FileSystem::FolderPermissions::ReadWrite);
        QString removeError;
        if (!FileSystem::remove(filename, &removeError)) {
            qCWarning(lcPropagateLocalRemove) << "remove failed" << filename << removeError;
            done(SyncFileItem::NormalError, removedFromServer, ErrorCategory::General);
            return;
        }
    }

    propagator()->reportProgress(*_item, 0);
    const QString recorded = propagator()->recordPathOf(*_item);
    if (!propagator()->_journalDb->deleteFileRecord(recorded, _item->isDirectory())) {
        qCWarning(lcPropagateLocalRemove) << "could not delete file from local DB" << recorded;
        done(SyncFileItem::NormalError, tr("Could not delete file record %1 from local DB").arg(recorded), ErrorCategory::General);
        return;
    }
    propagator()->_journalDb->commit(QStringLiteral("Local remove"));
    done(SyncFileItem::Success, QString(), ErrorCategory::Unspecified);
}

bool PropagateLocalRemove::isItemAsSeen(const QString &path, const FileSystem::SeenEntry &seen)
{
    if (isAsSeen(path, seen)) {
        return true;
    }
    noteChanged(propagator()->recordPathOf(*_item));
    return false;
}

void PropagateLocalRemove::markForTheNextRun(SyncJournalDb &journal, const QString &relative)
{
    // What changed since discovery is new content to the next run, which
    // wins over the deletion. Judged by its record there, a file told from
    // the recorded one only by its change time or its inode would look
    // unchanged, and go: its record gets a size no file has. A folder that
    // replaced the recorded one would pass the records below it on to what
    // was written in it: its records go, and all in it is new.
    SyncJournalFileRecord record;
    if (!journal.getFileRecord(relative, &record) || !record.isValid()) {
        return;
    }
    bool marked = false;
    if (record.isDirectory()) {
        marked = journal.deleteFileRecord(relative, true);
    } else {
        record._fileSize = -1;
        marked = bool(journal.setFileRecord(record));
    }
    if (!marked) {
        qCWarning(lcPropagateLocalRemove) << "could not mark the record of an entry changed since discovery" << relative;
    }
}

void PropagateLocalRemove::markWhatChangedBeforeItsRemoval(const FernholdPropagator &propagator, const SyncFileItemVector &removals)
{
    bool marked = false;
    for (const auto &item : removals) {
        if (item->_status == SyncFileItem::Success || item->_status == SyncFileItem::SoftError) {
            continue;
        }
        // Where the run's moves took the entry, as they took its record; a
        // move the run never made left both where discovery saw them, and a
        // move made here before the run has the entry at the item's path.
        const QString recorded = propagator.recordPathOf(*item);
        const QString moved = propagator.localPath() + recorded;
        const QString path = FileSystem::fileExists(moved) ? moved : propagator.localPath() + item->_file;
        if (!FileSystem::isUnchangedSinceDiscovery(path, item->seenLocalEntry(), propagator.syncOptions()._vfs.data())) {
            qCInfo(lcPropagateLocalRemove) << "changed since discovery, before its removal:" << path;
            markForTheNextRun(*propagator._journalDb, recorded);
            marked = true;
        }
    }
    if (marked) {
        propagator._journalDb->commit(QStringLiteral("Local remove: kept what changed before the removal"));
    }
}

void PropagateLocalRemove::keepForTheNextRun()
{
    // The next run judges what was written; there new content wins over the
    // deletion.
    markChangedEntriesForTheNextRun();
    propagator()->_needsAnotherSync = true;
    done(SyncFileItem::SoftError,
        _item->isDirectory() ? tr("Folder has new or changed content since discovery") : tr("File has changed since discovery"),
        ErrorCategory::General);
}

} // namespace FHX
