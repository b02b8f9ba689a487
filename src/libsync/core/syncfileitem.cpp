/*
 * Builds sync items from a server answer or a journal record, turns them back into journal
 * records, and gives out snapshots of the local entry for later comparison. The two journal
 * conversions mirror each other field by field, so a durable field has to be handled in both or it
 * is lost on the way. Inode, change time, birth time and the fraction of the modification time
 * describe one look at the local entry; noteLocalIdentity and noteRecordedLocalIdentity replace
 * them together. A job that wrote the file has to call noteLocalIdentity before it makes the
 * record, because the record copies the change time and the fraction from the item. Items are
 * ordered by their destination, with a directory directly before its contents.
 */
#include "core/syncfileitem.h"

#include "common/checksums.h"
#include "core/filesystem.h"
#include "core/parseetag.h"
#include "platform/filestatus.h"

#include <QtCore/QDateTime>
#include <QtCore/QFile>

namespace FHX {

Q_LOGGING_CATEGORY(lcFileItem, "stratovel.sync.fileitem", QtInfoMsg)

namespace {
    // Queued signals carry items between the listing threads and discovery.
    const int syncFileItemPtrMetaType = qRegisterMetaType<SyncFileItemPtr>("SyncFileItemPtr");
    // Registration happens while the library's static objects are initialised. The factories below
    // mention these constants through Q_UNUSED merely to mark them as used.
    const int folderQuotaMetaType = qRegisterMetaType<FolderQuota>("FHX::FolderQuota");

    // An unsigned decimal property; 0 when it does not parse.
    qint64 unsignedProperty(const QMap<QString, QString> &properties, const QString &name)
    {
        // A missing property yields an empty string, which does not parse and therefore gives 0 as
        // well; so does a negative number.
        return static_cast<qint64>(properties.value(name).toULongLong());
    }
}

// Finds the first position where the two destinations differ and decides there. For "foo/bar" and
// "foo-bar" that is position 3, '/' against '-'; plain code-unit order would put '-' (0x2D) before
// '/' (0x2F) and so separate "foo" from its contents.
bool operator<(const SyncFileItem &item1, const SyncFileItem &item2)
{
    const QString d1 = item1.destination();
    const QString d2 = item2.destination();
    const qsizetype size = qMin(d1.size(), d2.size());
    qsizetype p = 0;
    while (p < size && d1.at(p) == d2.at(p)) {
        ++p;
    }
    // Covers equal paths and a second path that is a prefix of the first. It has to precede the
    // next test: for equal paths both conditions hold, and an ordering used for sorting must
    // answer false then. Together the two tests also keep the at(p) calls below within bounds.
    if (p == d2.size()) {
        return false;
    }
    if (p == d1.size()) {
        return true;
    }
    // A directory comes right before its contents: "foo", "foo/bar", "foo-bar".
    const QChar slash = QLatin1Char('/');
    if (d1.at(p) == slash) {
        return true;
    }
    // Both characters cannot be slashes, as they differ at this position, so the order of the two
    // slash tests does not matter.
    if (d2.at(p) == slash) {
        return false;
    }
    return d1.at(p) < d2.at(p);
}

// Each property is looked up by name and an absent one reads as an empty string. The contains()
// checks keep a default in place where an absent property should not be parsed at all.
SyncFileItemPtr SyncFileItem::fromProperties(const QString &filePath, const QMap<QString, QString> &properties,
    RemotePermissions::MountedPermissionAlgorithm algorithm)
{
    Q_UNUSED(folderQuotaMetaType)
    auto item = SyncFileItemPtr::create();
    item->_file = filePath;
    item->_originalFile = filePath;

    // A substring test on the property's text; without a resource type the entry counts as a file.
    const bool isDirectory = properties.value(QStringLiteral("resourcetype")).contains(QLatin1String("collection"));
    item->_type = isDirectory ? ItemTypeDirectory : ItemTypeFile;
    // A directory keeps size 0 even when the server sends a size for it.
    if (!isDirectory) {
        item->_size = properties.value(QStringLiteral("size")).toLongLong();
    }
    item->_fileId = properties.value(QStringLiteral("id")).toUtf8();

    if (properties.contains(QStringLiteral("permissions"))) {
        item->_remotePerm = RemotePermissions::fromServerString(properties.value(QStringLiteral("permissions")), algorithm, properties);
    }
    // Has to follow the assignment above, which would overwrite the added permission, and precede
    // the read of PermShared below. An entry with share types thus counts as shared even if its
    // permission string does not say so.
    if (!properties.value(QStringLiteral("share-types")).isEmpty()) {
        item->_remotePerm.setPermission(RemotePermissions::PermShared);
    }
    item->_isShared = item->_remotePerm.hasPermission(RemotePermissions::PermShared);
    // The share state was taken from this answer, so its age is counted from now.
    item->_lastShareStateFetchedTimestamp = QDateTime::currentMSecsSinceEpoch();

    using EncryptionStatus = EncryptionStatusEnums::ItemEncryptionStatus;
    // The property is read as a plain yes or no: "1" is mapped to this one encrypted status,
    // anything else to NotEncrypted. _e2eEncryptionServerCapability is left at its default here,
    // unlike in fromSyncJournalFileRecord.
    item->_e2eEncryptionStatus = properties.value(QStringLiteral("is-encrypted")) == QLatin1String("1")
        ? EncryptionStatus::EncryptedMigratedV2_0
        : EncryptionStatus::NotEncrypted;
    if (item->isEncrypted()) {
        item->_e2eEncryptionStatusRemote = item->_e2eEncryptionStatus;
    }

    item->_locked = properties.value(QStringLiteral("lock")) == QLatin1String("1") ? SyncFileItemEnums::LockStatus::LockedItem
                                                                                 : SyncFileItemEnums::LockStatus::UnlockedItem;
    item->_lockOwnerDisplayName = properties.value(QStringLiteral("lock-owner-displayname"));
    item->_lockOwnerId = properties.value(QStringLiteral("lock-owner"));
    item->_lockEditorApp = properties.value(QStringLiteral("lock-owner-editor"));
    item->_lockOwnerType = static_cast<SyncFileItemEnums::LockOwnerType>(unsignedProperty(properties, QStringLiteral("lock-owner-type")));
    item->_lockTime = unsignedProperty(properties, QStringLiteral("lock-time"));
    item->_lockTimeout = unsignedProperty(properties, QStringLiteral("lock-timeout"));
    item->_lockToken = properties.value(QStringLiteral("lock-token"));

    // Servers write the zone as "GMT", which the RFC 2822 reader refuses.
    QString lastModified = properties.value(QStringLiteral("getlastmodified"));
    lastModified.replace(QLatin1String("GMT"), QLatin1String("+0000"));
    const QDateTime modified = QDateTime::fromString(lastModified, Qt::RFC2822Date);
    // An unreadable date, or one at or before the epoch, leaves _modtime at 0, the value a
    // SeenEntry treats as not known.
    if (modified.isValid() && modified.toSecsSinceEpoch() > 0) {
        item->_modtime = modified.toSecsSinceEpoch();
    }

    if (properties.contains(QStringLiteral("getetag"))) {
        // The temporary byte array lives until the end of the full expression, so the pointer
        // stays valid while parseEtag copies from it.
        item->_etag = parseEtag(properties.value(QStringLiteral("getetag")).toUtf8().constData());
    }
    if (properties.contains(QStringLiteral("checksums"))) {
        item->_checksumHeader = findBestChecksum(properties.value(QStringLiteral("checksums")).toUtf8());
    }
    if (properties.contains(QStringLiteral("metadata-files-live-photo"))) {
        item->_isLivePhoto = true;
        item->_livePhotoFile = properties.value(QStringLiteral("metadata-files-live-photo"));
    }

    // Both figures are required, so the quota is never half filled. They are read as signed
    // numbers, which preserves a negative figure that unsignedProperty would turn into 0.
    if (isDirectory && properties.contains(QStringLiteral("quota-used-bytes"))
        && properties.contains(QStringLiteral("quota-available-bytes"))) {
        item->_folderQuota.bytesUsed = properties.value(QStringLiteral("quota-used-bytes")).toLongLong();
        item->_folderQuota.bytesAvailable = properties.value(QStringLiteral("quota-available-bytes")).toLongLong();
    }

    item->_direction = None;
    item->_instruction = REZIR_INSTRUCTION_NONE;
    return item;
}

SyncFileItemPtr SyncFileItem::fromSyncJournalFileRecord(const SyncJournalFileRecord &rec)
{
    Q_UNUSED(syncFileItemPtrMetaType)
    auto item = SyncFileItemPtr::create();
    item->_file = rec.path();
    item->_modtime = rec._modtime;
    // Until discovery reads the entry itself, the record's figures stand
    // for what is there.
    item->noteRecordedLocalIdentity(rec);
    item->_type = rec._type;
    item->_etag = rec._etag;
    item->_fileId = rec._fileId;
    item->_size = rec._fileSize;
    item->_remotePerm = rec._remotePerm;
    item->_ignoredChildrenRemote = rec._ignoredChildrenRemote;
    item->_checksumHeader = rec._checksumHeader;
    item->_encryptedFileName = rec.e2eMangledName();
    // The record keeps a single encryption status. The item's own, remote and server-capability
    // statuses all start from it, until fresher information replaces them.
    item->_e2eEncryptionStatus = EncryptionStatusEnums::itemEncryptionStatusFromDbStatus(rec._encryptionStatus);
    item->_e2eEncryptionStatusRemote = item->_e2eEncryptionStatus;
    item->_e2eEncryptionServerCapability = item->_e2eEncryptionStatus;
    item->updateLockStateFromDbRecord(rec);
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
    // Starting from the item's own inode gives a failed query something to fall back on; the
    // failure is logged and the record is still made. Only the inode is read afresh here, the
    // other identity figures come from the item as it stands.
    quint64 inode = _inode;
    if (!FileSystem::getInode(localFileName, &inode)) {
        qCWarning(lcFileItem) << "Failed to query the 'inode' for file " << localFileName;
    }
    return toSyncJournalFileRecordWithInode(inode);
}

SyncJournalFileRecord SyncFileItem::toSyncJournalFileRecordWithInode(quint64 inode) const
{
    SyncJournalFileRecord rec;
    // A renamed item is recorded under its new path: _file "a.txt" with _renameTarget "b/a.txt"
    // gives "b/a.txt".
    rec._path = destination().toUtf8();
    rec._modtime = _modtime;
    // What the entry was when it was last looked at: by discovery, or by
    // the job that wrote it. A change made since then differs from them.
    rec._modtimeNanoseconds = _localModtimeNanoseconds;
    rec._changeTime = _localChangeTime;

    // The two virtual-file transitions end in a plain state; the journal
    // only ever holds the end states.
    rec._type = _type;
    if (_type == ItemTypeVirtualFileDownload) {
        rec._type = ItemTypeFile;
        qCInfo(lcFileItem) << "Changing item type from ItemTypeVirtualFileDownload to normal file to avoid wrong record type in database"
                           << rec.path();
    } else if (_type == ItemTypeVirtualFileDehydration) {
        rec._type = ItemTypeVirtualFile;
    }

    rec._etag = _etag;
    rec._fileId = _fileId;
    rec._fileSize = _size;
    rec._remotePerm = _remotePerm;
    rec._ignoredChildrenRemote = _ignoredChildrenRemote;
    rec._checksumHeader = _checksumHeader;
    rec._e2eMangledName = _encryptedFileName.toUtf8();
    rec._encryptionStatus = EncryptionStatusEnums::itemEncryptionStatusToDbStatus(_e2eEncryptionStatus);
    // The lock fields are written one by one as the reverse of updateLockStateFromDbRecord; a
    // field added to one belongs in the other.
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

    // Taken from the argument, not from _inode: the method is const, so an inode read by the
    // caller reaches the record while the item keeps its old one.
    rec._inode = inode;
    return rec;
}

bool SyncFileItem::noteLocalIdentity(const QString &localFileName)
{
    Platform::FileStatus status;
    // A result other than 0 means failure. Returning before the first assignment keeps the earlier
    // figures as a consistent set instead of mixing two looks at the entry.
    if (Platform::readFileStatus(QFile::encodeName(localFileName).constData(), &status) != 0) {
        qCWarning(lcFileItem) << "Could not examine" << localFileName;
        return false;
    }
    _inode = status.inode;
    _localChangeTime = status.changeTime;
    _localBirthTime = status.birthTime;
    // Only the fraction is taken. _modtime and _size stay as they are, so the caller has to have
    // set them to match what it wrote, since the record copies them too.
    _localModtimeNanoseconds = status.modificationNanoseconds;
    return true;
}

FileSystem::SeenEntry SyncFileItem::seenLocalEntry() const
{
    FileSystem::SeenEntry seen;
    seen.isDirectory = isDirectory();
    seen.size = _size;
    seen.modtime = _modtime;
    seen.modtimeNanoseconds = _localModtimeNanoseconds;
    seen.changeTime = _localChangeTime;
    seen.birthTime = _localBirthTime;
    seen.inode = _inode;
    // A file waiting for its content is still a placeholder on disk, so it counts as one. One
    // awaiting dehydration does not: its full content is still there.
    seen.placeholder = _type == ItemTypeVirtualFile || _type == ItemTypeVirtualFileDownload;
    seen.checksumHeader = _checksumHeader;
    return seen;
}

FileSystem::SeenEntry SyncFileItem::seenLocalFileToReplace() const
{
    FileSystem::SeenEntry seen = seenLocalEntry();
    // The item may describe a server folder that takes the place of a local file, so its own kind
    // says nothing about the entry on disk. Inode and times from seenLocalEntry do belong to that
    // entry and are kept.
    seen.isDirectory = false;
    seen.size = _previousSize;
    seen.modtime = _previousModtime;
    // The item's checksum is the server's new one.
    seen.checksumHeader.clear();
    return seen;
}

FileSystem::SeenEntry SyncFileItem::seenLocalSizeAndTime() const
{
    // The other fields keep their defaults on purpose: a change time of 0 limits the comparison to
    // whole seconds, and an inode of 0 counts as not known. With size 1200 and time 1700000000,
    // another change time alone makes no difference.
    FileSystem::SeenEntry seen;
    seen.size = _size;
    seen.modtime = _modtime;
    return seen;
}

void SyncFileItem::noteRecordedLocalIdentity(const SyncJournalFileRecord &record)
{
    _inode = record._inode;
    _localChangeTime = record._changeTime;
    _localModtimeNanoseconds = record._modtimeNanoseconds;
    // Cleared because the other figures now come from the record; a birth time left from an
    // earlier look at the disk would not belong with them.
    _localBirthTime = 0;
}

void SyncFileItem::updateLockStateFromDbRecord(const SyncJournalFileRecord &dbRecord)
{
    // All lock fields are overwritten even when the record is not locked, so no owner or token of
    // an earlier lock remains on the item.
    _locked = dbRecord._lockstate._locked ? SyncFileItemEnums::LockStatus::LockedItem : SyncFileItemEnums::LockStatus::UnlockedItem;
    _lockOwnerId = dbRecord._lockstate._lockOwnerId;
    _lockOwnerDisplayName = dbRecord._lockstate._lockOwnerDisplayName;
    _lockOwnerType = static_cast<SyncFileItemEnums::LockOwnerType>(dbRecord._lockstate._lockOwnerType);
    _lockEditorApp = dbRecord._lockstate._lockOwnerEditor;
    _lockTime = dbRecord._lockstate._lockTime;
    _lockTimeout = dbRecord._lockstate._lockTimeout;
    _lockToken = dbRecord._lockstate._lockToken;
}

} // namespace FHX
