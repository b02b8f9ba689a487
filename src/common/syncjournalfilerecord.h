#pragma once

#include "common/encryptionstatusenums.h"
#include "common/remotepermissions.h"
#include "common/itemtype.h"
#include "common/rezirlib.h"

#include <QtCore/QByteArray>
#include <QtCore/QDateTime>
#include <QtCore/QString>

namespace FHX {

// The server-side lock of a file as the journal keeps it.
struct REZIR_EXPORT SyncJournalFileLockInfo
{
    bool _locked = false;
    QString _lockOwnerDisplayName;
    QString _lockOwnerId;
    // A SyncFileItemEnums::LockOwnerType value.
    qint64 _lockOwnerType = 0;
    QString _lockOwnerEditor;
    qint64 _lockTime = 0;
    qint64 _lockTimeout = 0;
    QString _lockToken;
};

// A folder's quota as the server reported it; -1 means no value.
struct REZIR_EXPORT FolderQuota
{
    qint64 bytesUsed = -1;
    qint64 bytesAvailable = -1;
};

// One row of the journal's metadata table: what an item looked like locally
// and on the server when it was last in sync.
class REZIR_EXPORT SyncJournalFileRecord
{
public:
    // A record that a lookup did not find has an empty path.
    bool isValid() const { return !_path.isEmpty(); }

    QString path() const { return QString::fromUtf8(_path); }
    QString e2eMangledName() const { return QString::fromUtf8(_e2eMangledName); }

    // The leading decimal digits of the file id: the server's numeric id
    // without the instance suffix that follows it.
    QByteArray numericFileId() const;

    bool isDirectory() const { return _type == ItemTypeDirectory || _type == ItemTypeVirtualDirectory; }
    bool isFile() const { return _type == ItemTypeFile || _type == ItemTypeVirtualFileDehydration; }
    bool isVirtualFile() const { return _type == ItemTypeVirtualFile || _type == ItemTypeVirtualFileDownload; }
    bool isE2eEncrypted() const { return _encryptionStatus != EncryptionStatusEnums::JournalDbEncryptionStatus::NotEncrypted; }

    // UTF-8, relative to the sync folder, '/' between components, no leading '/'.
    QByteArray _path;
    quint64 _inode = 0;
    qint64 _modtime = 0;
    // The fraction of a second of the local modification time, and the local
    // change time in nanoseconds since the Unix epoch, as the file was when
    // its record was written. Both 0 in records of older journals, which
    // know whole seconds only.
    qint32 _modtimeNanoseconds = 0;
    qint64 _changeTime = 0;
    ItemType _type = ItemTypeSkip;
    QByteArray _etag;
    QByteArray _fileId;
    qint64 _fileSize = 0;
    RemotePermissions _remotePerm;
    bool _ignoredChildrenRemote = false;
    // Type name, ':' and checksum.
    QByteArray _checksumHeader;
    // The item's path on the server when its name there is encrypted.
    QByteArray _e2eMangledName;
    EncryptionStatusEnums::JournalDbEncryptionStatus _encryptionStatus = EncryptionStatusEnums::JournalDbEncryptionStatus::NotEncrypted;
    SyncJournalFileLockInfo _lockstate;
    bool _isShared = false;
    // Milliseconds since the Unix epoch.
    qint64 _lastShareStateFetchedTimestamp = 0;
    bool _sharedByMe = false;
    bool _isLivePhoto = false;
    QString _livePhotoFile;
    FolderQuota _folderQuota;
};

// Equal when the item is in the same sync state: path, identity, time, type,
// etag, file id, size, permissions, ignored children and checksum. Encryption,
// lock, sharing, live-photo and quota fields take no part.
REZIR_EXPORT bool operator==(const SyncJournalFileRecord &lhs, const SyncJournalFileRecord &rhs);

} // namespace FHX
