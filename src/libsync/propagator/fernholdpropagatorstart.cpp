// Building the job tree of a run from its sorted items.

#include "propagator/fernholdpropagator.h"

#include "common/syncjournaldb.h"

#include "propagator/updatee2eefoldermetadatajob.h"
#include "propagator/updatemigratede2eemetadatajob.h"
#include "propagator/localtreeremoval.h"
#include "propagator/propagatedirectory.h"
#include "propagator/propagateitemjob.h"
#include "propagator/propagaterootdirectory.h"
#include "propagator/transferjobfactory.h"

#include <QtCore/QSet>

namespace FHX {

namespace {

    bool isDirectoryItem(const SyncFileItemPtr &item)
    {
        return item->_type == ItemTypeDirectory || item->_type == ItemTypeVirtualDirectory;
    }

    // Keeps only the items whose path matches, with all their ancestors.
    void applyFileFilter(SyncFileItemVector &items, const QRegularExpression &regex)
    {
        QSet<QString> names;
        for (const auto &item : std::as_const(items)) {
            if (regex.match(item->_file).hasMatch()) {
                QString path = item->_file;
                names.insert(path);
                int slash;
                while ((slash = path.lastIndexOf(QLatin1Char('/'))) > 0) {
                    path = path.left(slash);
                    names.insert(path);
                }
            }
        }
        items.erase(std::remove_if(items.begin(), items.end(),
                        [&names](const SyncFileItemPtr &item) { return !names.contains(item->_file); }),
            items.end());
    }

    // For a change deferred to the end of the run (a folder's removal, a file
    // taking a folder's place): the enclosing directories' records are not
    // refreshed in this run, so that their old ETags make the next run list
    // them again to see the change, should this run not get to it. A folder
    // moved in this run writes its record all the same, with the ETag the
    // server gave it after the change; it is kept invalid instead, or the
    // next run would not look below it and the folders between would keep
    // stale ETags.
    void holdBackEnclosingFolderEtags(const QString &path, const QList<QPair<QString, PropagateDirectory *>> &directories,
        SyncJournalDb *journal)
    {
        bool enclosingFolderWritesItsRecord = false;
        for (const auto &dir : directories) {
            const auto instruction = dir.second->_item->_instruction;
            if (instruction == REZIR_INSTRUCTION_UPDATE_METADATA) {
                dir.second->_item->_instruction = REZIR_INSTRUCTION_NONE;
            } else if (instruction == REZIR_INSTRUCTION_RENAME) {
                enclosingFolderWritesItsRecord = true;
            }
        }
        if (enclosingFolderWritesItsRecord) {
            journal->schedulePathForRemoteDiscovery(path);
        }
    }

} // namespace

void FernholdPropagator::start(SyncFileItemVector &&syncItems)
{
    _aborting = false;

    const auto regex = _options.fileRegex();
    if (regex.isValid()) {
        applyFileFilter(syncItems, regex);
    }

    adjustDeletedFoldersWithNewChildren(syncItems);

    resetDelayedUploadTasks();
    _rootDirJob = std::make_unique<PropagateRootDirectory>(this);

    QList<QPair<QString, PropagateDirectory *>> directories;
    directories.append(qMakePair(QString(), static_cast<PropagateDirectory *>(_rootDirJob.get())));
    QList<PropagatorJob *> directoriesToRemove;
    QString removedDirectory;
    QString maybeConflictDirectory;

    for (const auto &item : std::as_const(syncItems)) {
        if (!removedDirectory.isEmpty() && item->_file.startsWith(removedDirectory)) {
            // The item lies inside a directory that will be deleted, or that
            // a file from the server replaces.
            auto *delDirJob = directoriesToRemove.isEmpty() ? nullptr : qobject_cast<PropagateDirectory *>(directoriesToRemove.first());
            LocalTreeRemoval *replacedTree = directoriesToRemove.isEmpty() || delDirJob ? nullptr : directoriesToRemove.first()->localTreeRemoval();
            const bool isNewDirectory = isDirectoryItem(item)
                && (item->_instruction == REZIR_INSTRUCTION_NEW || item->_instruction == REZIR_INSTRUCTION_TYPE_CHANGE);
            if (item->_instruction == REZIR_INSTRUCTION_REMOVE || isNewDirectory) {
                if (item->_synchronizationOptions == SyncFileItem::MoveToClientTrashBin) {
                    qCInfo(lcPropagator) << "special handling for delete/new conflict" << item->_file;
                    if (delDirJob) {
                        delDirJob->willDeleteItemToClientTrashBin(item);
                    } else if (replacedTree) {
                        replacedTree->trashBinPaths.insert(fullLocalPath(item->_file));
                    }
                }
                if (delDirJob) {
                    delDirJob->increaseAffectedCount();
                    if (item->_instruction == REZIR_INSTRUCTION_REMOVE) {
                        delDirJob->willDeleteItemWithFolder(item);
                    }
                } else if (replacedTree && item->_instruction == REZIR_INSTRUCTION_REMOVE) {
                    replacedTree->seenEntries.insert(fullLocalPath(item->_file), item->seenLocalEntry());
                }
                continue;
            } else if (item->_instruction == REZIR_INSTRUCTION_IGNORE) {
                continue;
            } else if (item->_instruction == REZIR_INSTRUCTION_RENAME) {
                // The move runs before the deletion.
                if (delDirJob && item->_direction == SyncFileItem::Up) {
                    delDirJob->willMoveItemOutOfFolder(item);
                }
            } else {
                qCWarning(lcPropagator) << "WARNING:  Job within a removed directory?  This should not happen!"
                                        << item->_file << item->_instruction;
            }
        }

        if (!maybeConflictDirectory.isEmpty()) {
            if (item->destination().startsWith(maybeConflictDirectory)) {
                qCInfo(lcPropagator) << "Skipping job inside CONFLICT directory" << item->_file << item->_instruction;
                item->_instruction = REZIR_INSTRUCTION_NONE;
                continue;
            }
            maybeConflictDirectory.clear();
        }

        while (!item->destination().startsWith(directories.last().first)) {
            directories.removeLast();
        }

        if (isDirectoryItem(item)) {
            startDirectoryPropagation(item, directories, directoriesToRemove, removedDirectory, syncItems);
        } else if (!directories.last().second->_item->_isFileDropDetected) {
            startFilePropagation(item, directories, directoriesToRemove, removedDirectory, maybeConflictDirectory);
        }
    }

    for (auto *job : std::as_const(directoriesToRemove)) {
        _rootDirJob->appendDirDeletionJob(job);
    }

    connect(_rootDirJob.get(), &PropagatorJob::finished, this, &FernholdPropagator::emitFinished);

    _scheduleQueued = false;
    scheduleNextJob();
}

void FernholdPropagator::startDirectoryPropagation(const SyncFileItemPtr &item,
    QList<QPair<QString, PropagateDirectory *>> &directories, QList<PropagatorJob *> &directoriesToRemove,
    QString &removedDirectory, const SyncFileItemVector &items)
{
    auto *currentDirJob = directories.last().second;
    auto *directoryPropagationJob = new PropagateDirectory(this, item);

    if (item->_instruction == REZIR_INSTRUCTION_TYPE_CHANGE && item->_direction == SyncFileItem::Up) {
        // A local folder takes the place of a server file: the folder is
        // made in this run, its contents go up in the next one.
        const QString prefix = item->destination() + QLatin1Char('/');
        for (const auto &dirItem : items) {
            if (dirItem->destination().startsWith(prefix)) {
                dirItem->_instruction = REZIR_INSTRUCTION_NONE;
            }
        }
        _needsAnotherSync = true;
    }

    if (item->_instruction == REZIR_INSTRUCTION_REMOVE) {
        // Deleted at the very end, after the moves out of it.
        directoriesToRemove.prepend(directoryPropagationJob);
        removedDirectory = item->_file + QLatin1Char('/');
        for (auto dir = directories.crbegin(); dir != directories.crend(); ++dir) {
            if (dir->second->_item->_instruction == REZIR_INSTRUCTION_RENAME) {
                directoryPropagationJob->_enclosingMove = dir->second->_item;
                break;
            }
        }

        holdBackEnclosingFolderEtags(item->_file, directories, _journalDb);
    } else {
        currentDirJob->appendJob(directoryPropagationJob);
    }

    directories.append(qMakePair(item->destination() + QLatin1Char('/'), directoryPropagationJob));

    if (item->_isFileDropDetected) {
        // The dropped files become entries of the folder's metadata; the next
        // run then sees them under their names.
        directoryPropagationJob->appendJob(new UpdateE2eeFolderMetadataJob(this, item, encryptedServerPath(item)));
        item->_instruction = REZIR_INSTRUCTION_UPDATE_METADATA;
        _needsAnotherSync = true;
    } else if (item->_encryptedMetadataNeedsMigration) {
        processE2eeMetadataMigration(item, directories);
    }
}

QString FernholdPropagator::encryptedServerPath(const SyncFileItemPtr &item)
{
    // A nested encrypted folder exists on the server under its encrypted
    // name only; its plain path would address nothing there.
    return item->_encryptedFileName.isEmpty() ? item->_file : item->_encryptedFileName;
}

void FernholdPropagator::processE2eeMetadataMigration(const SyncFileItemPtr &item,
    QList<QPair<QString, PropagateDirectory *>> &directories)
{
    auto *currentDirJob = directories.last().second;
    if (item->_e2eEncryptionServerCapability < EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV2_0) {
        currentDirJob->appendJob(new UpdateE2eeFolderMetadataJob(this, item, encryptedServerPath(item)));
    } else {
        // The whole tree below the top-level folder moves to format 2 in one
        // job; nested folders ride along as sub-items.
        const QString topLevelName = item->_file.section(QLatin1Char('/'), 0, 0);
        const QString topLevelKey = topLevelName + QLatin1Char('/');
        PropagateDirectory *topLevelDirJob = nullptr;
        for (auto dir = directories.crbegin(); dir != directories.crend(); ++dir) {
            if (dir->first == topLevelKey) {
                topLevelDirJob = dir->second;
                break;
            }
        }
        const SyncFileItemPtr topLevelItem = topLevelDirJob ? topLevelDirJob->_item : item;

        UpdateMigratedE2eeMetadataJob *existing = nullptr;
        if (topLevelDirJob) {
            for (auto *child : std::as_const(topLevelDirJob->_children._queuedJobs)) {
                if ((existing = qobject_cast<UpdateMigratedE2eeMetadataJob *>(child))) {
                    break;
                }
            }
        }
        auto *migrationJob = existing;
        if (!migrationJob) {
            migrationJob = new UpdateMigratedE2eeMetadataJob(this, topLevelItem, fullRemotePath(topLevelName), remotePath());
        }
        if (item != topLevelItem) {
            migrationJob->addSubJobItem(item->_encryptedFileName, item);
        }
        if (!existing) {
            currentDirJob->appendJob(migrationJob);
        }
    }
    item->_instruction = REZIR_INSTRUCTION_UPDATE_METADATA;
}

void FernholdPropagator::startFilePropagation(const SyncFileItemPtr &item,
    QList<QPair<QString, PropagateDirectory *>> &directories, QList<PropagatorJob *> &directoriesToRemove,
    QString &removedDirectory, QString &maybeConflictDirectory)
{
    auto *directoryPropagationJob = directories.last().second;

    if (item->_instruction == REZIR_INSTRUCTION_TYPE_CHANGE) {
        // A file takes the place of a folder: the folder goes first, at the
        // end, and the file with it.
        if (auto job = createJob(item)) {
            directoriesToRemove.prepend(job.release());
        }
        const QString &replacedFolder = item->_file;
        removedDirectory = replacedFolder + QLatin1Char('/');
        holdBackEnclosingFolderEtags(replacedFolder, directories, _journalDb);
    } else if (item->_direction == SyncFileItem::Down
        && (item->_instruction == REZIR_INSTRUCTION_NEW || item->_instruction == REZIR_INSTRUCTION_SYNC)
        && item->_type == ItemTypeVirtualFile && item->_e2eEncryptionStatus == EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted
        && _options._vfs && _options._vfs->mode() == Vfs::WindowsCfApi) {
        // The new placeholders of one folder are made by one job in the
        // Cloud Files mode.
        addBulkPropagateDownloadItem(item, directories);
    } else {
        directoryPropagationJob->appendTask(item);
    }

    if (item->_instruction == REZIR_INSTRUCTION_CONFLICT) {
        // A conflicting item may be a directory the server replaced; what is
        // below it waits for the next run.
        maybeConflictDirectory = item->_file + QLatin1Char('/');
    }
}

void FernholdPropagator::adjustDeletedFoldersWithNewChildren(SyncFileItemVector &items)
{
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
        const auto &item = *it;
        if (!isDirectoryItem(item) || item->_instruction != REZIR_INSTRUCTION_NEW || item->_direction != SyncFileItem::Up
            || item->_file == QLatin1String("/")) {
            continue;
        }
        const auto segments = item->_file.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        if (segments.isEmpty() || segments.first().isEmpty()) {
            continue;
        }
        const QString topLevel = segments.first();

        auto topIt = it;
        while (topIt != items.rend() && (*topIt)->_file != topLevel) {
            ++topIt;
        }
        if (topIt == items.rend()) {
            continue;
        }
        // From the top-level folder forwards up to the new folder itself.
        for (auto fwd = topIt.base() - 1; fwd != it.base() - 1; ++fwd) {
            const auto &candidate = *fwd;
            if (isDirectoryItem(candidate) && candidate->_instruction == REZIR_INSTRUCTION_REMOVE
                && candidate->_direction == SyncFileItem::Down
                && item->_file.startsWith(candidate->_file + QLatin1Char('/'))) {
                qCWarning(lcPropagator) << "WARNING: New directory to upload " << item->_file << "is in the removed directories tree "
                                        << candidate->_file
                                        << " This should not happen! But, we are going to reupload the entire folder structure.";
                candidate->_instruction = REZIR_INSTRUCTION_NEW;
                candidate->_direction = SyncFileItem::Up;
            }
        }
    }
}

} // namespace FHX

namespace FHX {

void FernholdPropagator::addBulkPropagateDownloadItem(const SyncFileItemPtr &item,
    QList<QPair<QString, PropagateDirectory *>> &directories)
{
    PropagateDirectory *directoryJob = directories.last().second;
    if (!_transferJobs) {
        // Its job reports that no transfer job could be made.
        directoryJob->appendTask(item);
        return;
    }
    for (PropagatorJob *job : std::as_const(directoryJob->_children._queuedJobs)) {
        if (_transferJobs->addBulkDownloadItem(job, item)) {
            return;
        }
    }
    PropagatorJob *bulkJob = _transferJobs->createBulkDownloadJob(this, directoryJob);
    directoryJob->appendJob(bulkJob);
    _transferJobs->addBulkDownloadItem(bulkJob, item);
}

} // namespace FHX
