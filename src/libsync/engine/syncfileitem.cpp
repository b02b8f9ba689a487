/*
 * Converts sync items to and from the journal's file records, so that what one run learned about a
 * path is available to the next. Reading a record gives an item with no instruction or direction,
 * which its holders then fill in; writing goes the other way under the path the item ends up at,
 * with the inode taken from disk. Lock state can also be refreshed on its own from a record. The
 * two conversions mirror each other, so a field added to one is lost between runs unless it is
 * added to the other. A separate function maps the server's encryption API version to an item
 * status.
 */
#include "engine/syncfileitem.h"

#include "rezir/rezir_file_stat.h"
#include "rezir/vio/rezir_vio_local.h"

#include <QtCore/QLoggingCategory>

namespace FHX {

Q_LOGGING_CATEGORY(lcFileItem, "stratovel.sync.fileitem", QtInfoMsg)

namespace {
    // Queued signals carry items between the listing threads and discovery.
    const int syncFileItemPtrMetaType = qRegisterMetaType<SyncFileItemPtr>("SyncFileItemPtr");
}

SyncFileItemPtr SyncFileItem::fromSyncJournalFileRecord(const SyncJournalFileRecord &rec)
{
    // Names the constant once so that it does not count as unused. The registration itself has
    // already happened when the constant was initialised.
    Q_UNUSED(syncFileItemPtrMetaType)
    auto item = SyncFileItemPtr::create();
    // Only the path is set, not the rename target, so destination() returns this same path until a
    // rename is decided.
    item->_file = rec.path();
    item->_inode = rec._inode;
    item->_modtime = rec._modtime;
    item->_type = rec._type;
    item->_etag = rec._etag;
    item->_fileId = rec._fileId;
    item->_size = rec._fileSize;
    item->_remotePerm = rec._remotePerm;
    item->_serverHasIgnoredFiles = rec._ignoredChildrenRemote;
    item->_checksumHeader = rec._checksumHeader;
    item->_encryptedFileName = rec.e2eMangledName();
    item->_e2eEncryptionStatus = EncryptionStatusEnums::fromDbEncryptionStatus(rec._encryptionStatus);
    // The record holds no separate value for this, so the stored status serves as the starting
    // point. The server is not asked here.
    item->_e2eEncryptionServerCapability = item->_e2eEncryptionStatus;
    item->_locked = rec._lockstate._locked ? SyncFileItemEnums::LockStatus::LockedItem : SyncFileItemEnums::LockStatus::UnlockedItem;
    item->_lockOwnerDisplayName = rec._lockstate._lockOwnerDisplayName;
    item->_lockOwnerId = rec._lockstate._lockOwnerId;
    // The journal keeps the owner type as a plain integer. The cast does not check the range, so a
    // number outside the enum is passed on as it is.
    item->_lockOwnerType = static_cast<SyncFileItemEnums::LockOwnerType>(rec._lockstate._lockOwnerType);
    item->_lockEditorApp = rec._lockstate._lockOwnerEditor;
    item->_lockTime = rec._lockstate._lockTime;
    item->_lockTimeout = rec._lockstate._lockTimeout;
    item->_lockToken = rec._lockstate._lockToken;
    item->_isShared = rec._isShared;
    item->_lastShareStateFetchedTimestamp = rec._lastShareStateFetchedTimestamp;
    item->_sharedByMe = rec._sharedByMe;
    item->_isLivePhoto = rec._isLivePhoto;
    item->_livePhotoFile = rec._livePhotoFile;
    item->_folderQuota = rec._folderQuota;
    return item;
}

SyncJournalFileRecord SyncFileItem::toSyncJournalFileRecordWithInode(const QString &localFileName) const
{
    SyncJournalFileRecord rec;
    // For an item renamed from a.txt to b.txt the record is written under b.txt, the name the next
    // run will find.
    rec._path = destination().toUtf8();
    rec._modtime = _modtime;
    // The two transitional virtual-file types never reach the journal.
    rec._type = _type;
    // Each transitional type is stored as the state it leads to: a requested download becomes a
    // normal file, a dehydration becomes a virtual file.
    if (rec._type == ItemTypeVirtualFileDownload) {
        qCInfo(lcFileItem) << "Changing item type from ItemTypeVirtualFileDownload to normal file to avoid wrong record type in database" << rec.path();
        rec._type = ItemTypeFile;
    } else if (rec._type == ItemTypeVirtualFileDehydration) {
        rec._type = ItemTypeVirtualFile;
    }
    rec._etag = _etag;
    rec._fileId = _fileId;
    rec._fileSize = _size;
    rec._remotePerm = _remotePerm;
    rec._ignoredChildrenRemote = _serverHasIgnoredFiles;
    rec._checksumHeader = _checksumHeader;
    rec._e2eMangledName = _encryptedFileName.toUtf8();
    rec._encryptionStatus = EncryptionStatusEnums::toDbEncryptionStatus(_e2eEncryptionStatus);
    rec._lockstate._locked = _locked == SyncFileItemEnums::LockStatus::LockedItem;
    rec._lockstate._lockOwnerDisplayName = _lockOwnerDisplayName;
    rec._lockstate._lockOwnerId = _lockOwnerId;
    rec._lockstate._lockOwnerType = static_cast<qint64>(_lockOwnerType);
    rec._lockstate._lockOwnerEditor = _lockEditorApp;
    rec._lockstate._lockTime = _lockTime;
    rec._lockstate._lockTimeout = _lockTimeout;
    rec._lockstate._lockToken = _lockToken;
    rec._isShared = _isShared;
    rec._lastShareStateFetchedTimestamp = _lastShareStateFetchedTimestamp;
    rec._sharedByMe = _sharedByMe;
    rec._isLivePhoto = _isLivePhoto;
    rec._livePhotoFile = _livePhotoFile;
    rec._folderQuota = _folderQuota;

    rec._inode = _inode;
    rezir_file_stat_s stat;
    // Zero means success. The inode is read afresh because a file replaced during the run may have
    // a new one. The caller must pass the path where the file lies now, as _file may still be the
    // name before a rename.
    if (rezir_vio_local_stat(localFileName, &stat, false) == 0) {
        rec._inode = stat.inode;
    } else {
        qCWarning(lcFileItem) << "Failed to query the 'inode' for file " << localFileName;
    }
    return rec;
}

// Overwrites all eight lock fields, so nothing of an earlier lock remains mixed with the new
// state. The list has to stay in step with the lock fields in fromSyncJournalFileRecord.
void SyncFileItem::updateLockStateFromDbRecord(const SyncJournalFileRecord &dbRecord)
{
    _locked = dbRecord._lockstate._locked ? SyncFileItemEnums::LockStatus::LockedItem : SyncFileItemEnums::LockStatus::UnlockedItem;
    _lockOwnerId = dbRecord._lockstate._lockOwnerId;
    _lockOwnerDisplayName = dbRecord._lockstate._lockOwnerDisplayName;
    _lockOwnerType = static_cast<SyncFileItemEnums::LockOwnerType>(dbRecord._lockstate._lockOwnerType);
    _lockEditorApp = dbRecord._lockstate._lockOwnerEditor;
    _lockTime = dbRecord._lockstate._lockTime;
    _lockTimeout = dbRecord._lockstate._lockTimeout;
    _lockToken = dbRecord._lockstate._lockToken;
}

EncryptionStatusEnums::ItemEncryptionStatus itemEncryptionStatusFromApiVersion(double apiVersion)
{
    using S = EncryptionStatusEnums::ItemEncryptionStatus;
    // The thresholds are tested from the highest down, and the first match wins: 2.1 gives
    // EncryptedMigratedV2_0, 1.2 gives EncryptedMigratedV1_2, 1.1 gives Encrypted and 0 gives
    // NotEncrypted. Were 1.0 tested first, version 2.0 would come out as plain Encrypted.
    if (apiVersion >= 2.0) {
        return S::EncryptedMigratedV2_0;
    }
    if (apiVersion >= 1.2) {
        return S::EncryptedMigratedV1_2;
    }
    if (apiVersion >= 1.0) {
        return S::Encrypted;
    }
    return S::NotEncrypted;
}

} // namespace FHX
