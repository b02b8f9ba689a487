// The last adjustments of an item, then its report or its directory's job.

#include "discovery/processdirectoryjob.h"

#include "account/account.h"
#include "account/capabilities.h"
#include "common/asserts.h"
#include "common/vfs.h"
#include "discovery/discoveryphase.h"
#include "e2ee/clientsideencryption.h"

namespace FHX {

// Settles an analysed item and passes it on, either reported through itemDiscovered or carried by
// a new job that walks its folder. Early exits report the item at once, so nothing below it is
// walked. The order matters: virtual file suffixes come before the path limits and the comparison
// of paths, and the instruction is final only after checkPermissions. Jobs of removed folders go
// to the phase under their journal path, where a move found later can withdraw them; the others
// are queued in this job.
void ProcessDirectoryJob::processFileFinalize(const SyncFileItemPtr &item, PathTuple path, bool recurse,
    QueryMode recurseQueryLocal, QueryMode recurseQueryServer, bool readLocalTree)
{
    if (insideDeletedTree && phase->isSuperseded(path.localPath, path.serverPath)) {
        // Its folder moved: it is judged at the folder's new place.
        qCInfo(lcDiscovery) << "Dropping an entry of a folder found moved" << item->_file << item->_instruction;
        item->_instruction = REZIR_INSTRUCTION_NONE;
        Q_EMIT phase->itemDiscovered(item);
        return;
    }

    const auto notEncrypted = EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted;
    // Without the capability an encrypted folder is left alone as a whole, as the return comes
    // before a job is made for it.
    if (item->_e2eEncryptionStatus != notEncrypted && !phase->_account->capabilities().clientSideEncryptionAvailable()) {
        item->_instruction = REZIR_INSTRUCTION_IGNORE;
        item->_direction = SyncFileItem::None;
        Q_EMIT phase->itemDiscovered(item);
        return;
    }

    const auto &vfs = phase->_options._vfs;
    if (usesSuffixVirtualFiles()) {
        if (item->_type == ItemTypeVirtualFile) {
            appendVirtualFileSuffix(path.targetPath);
            // In a rename _file names the source, so only the target takes the suffix.
            if (item->_instruction == REZIR_INSTRUCTION_RENAME) {
                appendVirtualFileSuffix(item->_renameTarget);
            } else {
                appendVirtualFileSuffix(item->_file);
            }
        }
        // A rename target already set has its suffix: the local case of a file renamed to its
        // placeholder's name fills it in, and a second suffix would make a wrong name.
        if (item->_type == ItemTypeVirtualFileDehydration && item->_instruction == REZIR_INSTRUCTION_SYNC
            && item->_renameTarget.isEmpty()) {
            item->_renameTarget = item->_file;
            appendVirtualFileSuffix(item->_renameTarget);
        }
    }

    // What would be made here must fit the file system; a folder that does
    // not is not walked either, so a server tree deeper than any local path
    // can be ends there.
    if (const QString limitError = localPathLimitError(path.targetPath); !limitError.isEmpty()) {
        qCWarning(lcDiscovery) << "Not syncing an item whose local path passes the file system's limits:" << item->_file.left(256)
                               << limitError;
        item->_instruction = REZIR_INSTRUCTION_ERROR;
        item->_status = SyncFileItem::NormalError;
        item->_errorString = limitError;
        item->_direction = SyncFileItem::None;
        anyChildIgnored = true;
        Q_EMIT phase->itemDiscovered(item);
        return;
    }

    if (vfs && vfs->mode() != Vfs::Off && (item->_type == ItemTypeFile || item->_type == ItemTypeDirectory)
        && item->_instruction == REZIR_INSTRUCTION_NONE && !vfs->isPlaceHolderInSync(phase->_localRootPath + path.localPath)) {
        item->_instruction = REZIR_INSTRUCTION_UPDATE_VFS_METADATA;
    }

    if (item->_instruction == REZIR_INSTRUCTION_NONE && !item->isDirectory() && vfs && vfs->mode() == Vfs::Off
        && (item->_type == ItemTypeVirtualFile || item->_type == ItemTypeVirtualFileDownload
            || item->_type == ItemTypeVirtualFileDehydration)) {
        item->_instruction = REZIR_INSTRUCTION_UPDATE_METADATA;
        item->_direction = SyncFileItem::Down;
        item->_type = ItemTypeFile;
    }

    // The paths differ when a folder above was moved. With "a" renamed to "b", an unchanged
    // "a/f.txt" has the target "b/f.txt": it becomes a rename in its parent's direction, noted in
    // the map for the side that made the move.
    if (path.dbPath != path.targetPath
        && (item->_instruction == REZIR_INSTRUCTION_NONE || item->_instruction == REZIR_INSTRUCTION_UPDATE_METADATA
            || item->_instruction == REZIR_INSTRUCTION_UPDATE_VFS_METADATA)) {
        FHX_ASSERT(_dirItem && _dirItem->_instruction == REZIR_INSTRUCTION_RENAME);
        // Only a renamed parent can move an unchanged item; without a parent
        // item there is no direction to inherit, and the item stays as it is.
        if (_dirItem) {
            if (_dirItem->_direction == SyncFileItem::Down) {
                phase->_serverRenames[path.dbPath] = path.targetPath;
            } else {
                phase->_localRenames[path.dbPath] = path.targetPath;
            }
            item->_instruction = REZIR_INSTRUCTION_RENAME;
            item->_renameTarget = path.targetPath;
            item->_direction = _dirItem->_direction;
        }
    }

    if (item->_instruction != REZIR_INSTRUCTION_NONE) {
        ensureDiscoveryLogText(item);
        qCInfo(lcDiscovery).noquote() << item->_discoveryLogText;
        qCInfo(lcDiscovery) << "discovered" << item->_file << item->_instruction << item->_direction << item->_type;
    } else {
        qCDebug(lcDiscovery).noquote() << item->_discoveryLogText;
        qCDebug(lcDiscovery) << "discovered" << item->_file << item->_instruction << item->_direction << item->_type;
    }

    const auto *e2e = phase->_account->e2e();
    if (item->_direction == SyncFileItem::Up && item->_e2eEncryptionStatus != notEncrypted && (!e2e || !e2e->canEncrypt())) {
        // Without keys that can encrypt, what would be uploaded into an
        // encrypted folder cannot be made unreadable to the server.
        item->_instruction = REZIR_INSTRUCTION_ERROR;
        item->_errorString = tr("Cannot modify encrypted item because the selected certificate is not valid.");
        item->_status = SyncFileItem::NormalError;
    }

    // A folder has no content to transfer. Done before checkPermissions, whose SYNC case would
    // make a conflict of a folder without the write permission.
    if (item->isDirectory() && item->_instruction == REZIR_INSTRUCTION_SYNC) {
        item->_instruction = REZIR_INSTRUCTION_UPDATE_METADATA;
    }

    // Kept because checkPermissions may rewrite the item: a refused removal reads NEW afterwards,
    // but its job and its entry in _deletedItems must still be handled as a removal's.
    const SyncInstructions instruction = item->_instruction;
    bool descend = false;
    if (checkPermissions(item)) {
        // A restored folder is walked even where recurse is false, so that its contents come back
        // too.
        descend = recurse || (item->_isRestoration && item->isDirectory());
    }
    if (item->_type == ItemTypeVirtualDirectory) {
        qCDebug(lcDiscovery) << "do not recurse inside a virtual folder" << item->_file;
        descend = false;
    }

    if (insideDeletedTree) {
        phase->noteItemInDeletedFolder(path.localPath, path.serverPath, item);
    }

    if (descend) {
        auto *job = new ProcessDirectoryJob(path, item, recurseQueryLocal, recurseQueryServer, lastSyncTime, this);
        // Each of these marks passes down: it holds below once this job has it or this item starts
        // it.
        job->insideEncryptedTree = insideEncryptedTree || item->_e2eEncryptionStatus != notEncrypted;
        job->readsLocalTree = readsLocalTree || readLocalTree;
        job->insideDeletedTree = insideDeletedTree || instruction == REZIR_INSTRUCTION_REMOVE;
        if (instruction == REZIR_INSTRUCTION_TYPE_CHANGE && !item->isDirectory()) {
            phase->_foldersReplacedByFiles[path.dbPath] = item;
        }
        if (instruction == REZIR_INSTRUCTION_REMOVE) {
            // The phase runs this job later, perhaps after the present one is gone; as its child
            // the job would be deleted along with it.
            job->setParent(phase);
            phase->_deletedItems[path.dbPath] = item;
            phase->queueDeletedDirectoryJob(path.dbPath, job);
        } else {
            connect(job, &ProcessDirectoryJob::finished, this, &ProcessDirectoryJob::subJobFinished);
            queuedSubJobs.push_back(job);
        }
        // Not reported here: the new job has the item and answers for it.
        return;
    }

    // The first test reads the kept instruction, so a removal turned into a restoration is entered
    // too; the second reads the current one, for placeholders still to be made.
    if (instruction == REZIR_INSTRUCTION_REMOVE
        || (item->_type == ItemTypeVirtualFile && item->_instruction == REZIR_INSTRUCTION_NEW)) {
        phase->_deletedItems[path.dbPath] = item;
    }
    Q_EMIT phase->itemDiscovered(item);
}

} // namespace FHX
