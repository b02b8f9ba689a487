// Permission, quota and restoration checks.

#include "discovery/processdirectoryjob.h"

#include "common/conflictrecord.h"
#include "common/syncjournaldb.h"
#include "discovery/discoveryphase.h"

#include <QtCore/QFileInfo>

namespace FHX {

// Holds discovered items against the server's permissions, the space left and the journal's
// records, and rewrites those that may not go ahead. processFileFinalize calls checkPermissions
// near its end: the answer says whether the item's folder may be walked, while the verdict sits in
// the item's instruction, direction and error text. A refused removal becomes a download through
// restoreFromServer. finishLocalAnalysis asks folderBytesAvailable before that. The phase holds
// the blocked removals and restored folders that these checks read.
bool ProcessDirectoryJob::checkPermissions(const SyncFileItemPtr &item)
{
    if (item->_direction != SyncFileItem::Up) {
        return true;
    }
    switch (item->_instruction) {
    case REZIR_INSTRUCTION_TYPE_CHANGE:
    case REZIR_INSTRUCTION_NEW: {
        // Where the server has a file in the place of this folder, the
        // file's permissions say nothing of what may be added to a folder:
        // the folder goes to a conflict copy, or takes the file's place.
        const auto perms = !listedFolderPermissions.isNull() ? listedFolderPermissions
            : _dirItem && _dirItem->isDirectory()            ? _dirItem->_remotePerm
                                                             : RemotePermissions();
        // Null means that nothing is known of the folder, unlike a known set that lacks the right
        // to add, so the item passes.
        if (perms.isNull()) {
            return true;
        }
        if (item->isDirectory() && !perms.hasPermission(RemotePermissions::PermAddFolder)) {
            qCWarning(lcDiscovery) << "checkForPermission: Not allowed because you don't have permission to add subfolders to that folder:" << item->_file;
            // Set before the signal, so that its receivers find the verdict in the item. The false
            // returned below keeps the caller from walking a refused folder.
            item->_instruction = REZIR_INSTRUCTION_IGNORE;
            item->_errorString = tr("Not allowed because you don't have permission to add subfolders to that folder");
            Q_EMIT phase->remnantReadOnlyFolderDiscovered(item);
            return false;
        }
        if (!item->isDirectory() && !perms.hasPermission(RemotePermissions::PermAddFile)) {
            qCWarning(lcDiscovery) << "checkForPermission: Not allowed because you don't have permission to add files in that folder:" << item->_file;
            item->_instruction = REZIR_INSTRUCTION_IGNORE;
            item->_errorString = tr("Not allowed because you don't have permission to add files in that folder");
            Q_EMIT phase->remnantReadOnlyFolderDiscovered(item);
            return false;
        }
        return true;
    }
    case REZIR_INSTRUCTION_SYNC: {
        const auto perms = item->_remotePerm;
        if (perms.isNull() || perms.hasPermission(RemotePermissions::PermWrite)) {
            return true;
        }
        item->_instruction = REZIR_INSTRUCTION_CONFLICT;
        item->_errorString = tr("Not allowed to upload this file because it is read-only on the server, restoring");
        item->_direction = SyncFileItem::Down;
        item->_isRestoration = true;
        qCWarning(lcDiscovery) << "checkForPermission: RESTORING" << item->_file << item->_errorString;
        // The item now goes down, where the previous values stand for the local file, as in
        // processFileConflict. An upload of 10 bytes with a _previousSize of 7 becomes a download
        // with _size 7 and _previousSize 10.
        std::swap(item->_size, item->_previousSize);
        std::swap(item->_modtime, item->_previousModtime);
        return false;
    }
    case REZIR_INSTRUCTION_REMOVE: {
        // A removal is blocked by the path the journal knows the entry by;
        // a folder the server moved in this run has another one here.
        const auto blocked = [this](const QString &path) {
            // The slash ends the path at a folder boundary: "a/b/" begins with a blocked "a/", but
            // "ab/" does not.
            const QString fileSlash = path + QLatin1Char('/');
            auto forbiddenIt = phase->_removalBlockedFolders.upper_bound(fileSlash);
            if (forbiddenIt != phase->_removalBlockedFolders.begin()) {
                --forbiddenIt;
            }
            return forbiddenIt != phase->_removalBlockedFolders.end() && fileSlash.startsWith(forbiddenIt->first);
        };
        if (blocked(item->_file) || (!item->_originalFile.isEmpty() && blocked(item->_originalFile))) {
            // processLocalNewOrMove blocks the source of a move that the server does not permit.
            // This comes before the look at the permissions, as it holds also where none are
            // known.
            restoreFromServer(item, tr("Moved to invalid target, restoring"));
            return true;
        }
        const auto perms = item->_remotePerm;
        if (perms.isNull()) {
            return true;
        }
        // Even an entry that may be deleted comes back when a folder above it is being restored,
        // or that folder would return without it.
        if (!perms.hasPermission(RemotePermissions::PermDelete) || isAnyParentBeingRestored(item->_file)) {
            restoreFromServer(item, tr("Not allowed to remove, restoring"));
        }
        // True for a restored entry as well: the contents of its folder are still to be walked and
        // judged one by one.
        return true;
    }
    default:
        return true;
    }
}

// Turns the removal of an entry that is missing here into a new download of it.
// processFileFinalize keeps the earlier instruction aside, and still queues a restored folder's
// job among the removals.
void ProcessDirectoryJob::restoreFromServer(const SyncFileItemPtr &item, const QString &reason)
{
    item->_instruction = REZIR_INSTRUCTION_NEW;
    item->_direction = SyncFileItem::Down;
    item->_isRestoration = true;
    item->_errorString = reason;
    qCWarning(lcDiscovery) << "checkForPermission: RESTORING" << item->_file << item->_errorString;
    // What is restored stays on the server: a folder around it that was
    // deleted here must stay there too, or its deletion takes it along.
    anyChildModified = true;
}

// The slash leaves out the folder itself and names that only begin alike: with "a" being restored,
// "a/x" is inside, while "a" and "ab/x" are not.
bool ProcessDirectoryJob::isAnyParentBeingRestored(const QString &file) const
{
    for (const auto &directory : std::as_const(phase->_restoredDirectories)) {
        if (file.startsWith(directory + QLatin1Char('/'))) {
            qCWarning(lcDiscovery) << "File" << file << " is within the tree that's being restored" << directory;
            return true;
        }
    }
    return false;
}

bool ProcessDirectoryJob::canRemoveCaseClashConflictedCopy(const QString &path, const EntryTable &allEntries)
{
    const ConflictRecord conflictRecord = phase->_journal->caseConflictRecordByPath(QString::fromUtf8(path.toUtf8()));
    if (!conflictRecord.isValid()) {
        // Without its record nothing says which file the copy belongs to, and
        // it may hold the only local version of its data: keep it.
        qCInfo(lcDiscovery) << "no case clash conflict record for" << path << ", keeping the conflicted copy";
        return false;
    }
    // The record keeps a path, but the table is looked up by bare name: "A/b.txt" becomes "b.txt".
    const QString baseName = QFileInfo(phase->_localRootPath + QLatin1Char('/') + QString::fromUtf8(conflictRecord.basePath)).fileName();
    if (allEntries.find(baseName) == allEntries.end()) {
        qCDebug(lcDiscovery) << "original entry:" << baseName << "is no longer on the server, remove conflicted copy:" << path;
        return true;
    }
    int count = 0;
    for (const auto &entry : allEntries) {
        // Entries without a server side do not count. With "Test.txt" and "test.txt" both on the
        // server the count reaches 2 and the copy stays; with "Test.txt" alone it ends at 1 and
        // the copy may go.
        if (entry.first.compare(baseName, Qt::CaseInsensitive) == 0 && entry.second.serverEntry.isValid()) {
            if (++count > 1) {
                return false;
            }
        }
    }
    qCDebug(lcDiscovery) << "original entry:" << baseName
                         << "is present on the server, but there is no case-clas conflict anymore, remove conflicted copy:" << path;
    phase->_followUpSyncNeeded = true;
    return true;
}

// finishLocalAnalysis refuses the item when the result is not negative and below _size: with 100
// bytes left, a file of 100 passes and one of 101 does not.
qint64 ProcessDirectoryJob::folderBytesAvailable(const SyncFileItemPtr &item, ServerEntryKind serverEntry) const
{
    const bool isTypeChange = item->_instruction == REZIR_INSTRUCTION_TYPE_CHANGE;
    // True for every instruction but SYNC and NEW, hence also for a removal, a conflict or a type
    // change.
    const bool isUpdateMetadataOrRename = item->_instruction != REZIR_INSTRUCTION_SYNC && item->_instruction != REZIR_INSTRUCTION_NEW;
    const bool isFileDownloadOrDirectory = item->_direction != SyncFileItem::Up || item->isDirectory();
    qCDebug(lcDiscovery) << "Checking quota for item:" << item->_file << "isTypeChange?" << isTypeChange
                         << "isUpdateMetadataOrRename?" << isUpdateMetadataOrRename << "isFileDownloadOrDirectory?"
                         << isFileDownloadOrDirectory << "_dirItem?" << _dirItem.data() << "_dirParentItem?" << _dirParentItem.data()
                         << "item->_size:" << item->_size << "_folderQuota.bytesAvailable:" << _folderQuota.bytesAvailable
                         << "_folderQuota.bytesUsed:" << _folderQuota.bytesUsed;
    if (item->_size == 0 || isTypeChange || isUpdateMetadataOrRename || isFileDownloadOrDirectory) {
        qCDebug(lcDiscovery) << "Returning unlimited free space (-3) for item quota.";
        return -3;
    }
    if (serverEntry == ServerEntryKind::HasServerEntry) {
        qCDebug(lcDiscovery) << "Returning cached _folderQuota.bytesAvailable for item quota.";
        return _folderQuota.bytesAvailable;
    }
    if (_dirItem) {
        qCDebug(lcDiscovery) << "_dirItem->_folderQuota.bytesAvailable:" << _dirItem->_folderQuota.bytesAvailable;
        SyncJournalFileRecord dirItemDbRecord;
        // A failed read and a missing row both fall back to the value the folder's item carries.
        if (phase->_journal->getFileRecord(_dirItem->_file, &dirItemDbRecord) && dirItemDbRecord.isValid()) {
            qCDebug(lcDiscovery) << "Returning for item quota db value dirItemDbRecord._folderQuota.bytesAvailable"
                                 << dirItemDbRecord._folderQuota.bytesAvailable;
            return dirItemDbRecord._folderQuota.bytesAvailable;
        }
        qCDebug(lcDiscovery) << "Returning _dirItem->_folderQuota.bytesAvailable for item quota.";
        return _dirItem->_folderQuota.bytesAvailable;
    }
    qCDebug(lcDiscovery) << "Returning unlimited free space (-3) for item quota with no _dirItem.";
    return -3;
}

} // namespace FHX
