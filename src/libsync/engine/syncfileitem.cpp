#include "engine/syncfileitem.h"

namespace FHX {

namespace {
    // Queued signals carry items between the listing threads and discovery.
    const int syncFileItemPtrMetaType = qRegisterMetaType<SyncFileItemPtr>("SyncFileItemPtr");
}

SyncFileItemPtr SyncFileItem::fromSyncJournalFileRecord(const SyncJournalFileRecord &rec)
{
    Q_UNUSED(syncFileItemPtrMetaType)
    auto item = SyncFileItemPtr::create();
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
    item->_e2eEncryptionServerCapability = item->_e2eEncryptionStatus;
    item->_locked = rec._lockstate._locked ? SyncFileItemEnums::LockStatus::LockedItem : SyncFileItemEnums::LockStatus::UnlockedItem;
    item->_lockOwnerDisplayName = rec._lockstate._lockOwnerDisplayName;
    item->_lockOwnerId = rec._lockstate._lockOwnerId;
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

EncryptionStatusEnums::ItemEncryptionStatus itemEncryptionStatusFromApiVersion(double apiVersion)
{
    using S = EncryptionStatusEnums::ItemEncryptionStatus;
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
