#pragma once

#include "tessarinesynclib.h"
#include "common/encryptionstatusenums.h"
#include "common/remotepermissions.h"
#include "common/syncfileitemenums.h"
#include "common/syncjournalfilerecord.h"
#include "rezir/rezirenums.h"

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QMetaType>
#include <QtCore/QObject>
#include <QtCore/QSharedPointer>

namespace FHX {

// The record of one file or directory in one sync run. Discovery creates it,
// the propagator and the transfer jobs fill in the outcome. Items are shared
// through SyncFileItemPtr, never copied between their holders.
//
// The enums are stored and compared as numbers; their values never change.
class TESSARINESYNC_EXPORT SyncFileItem
{
    Q_GADGET

public:
    enum Direction {
        None = 0,
        Up = 1, // local to server
        Down = 2, // server to local
    };
    Q_ENUM(Direction)

    enum SynchronizationOptions {
        NormalSynchronization = 0,
        // The server deletion is requested as a permanent deletion.
        WantsPermanentDeletion = 1,
        // The local deletion moves the file to the desktop trash.
        MoveToClientTrashBin = 2,
    };
    Q_ENUM(SynchronizationOptions)

    enum Status {
        NoStatus = 0,
        FatalError = 1,
        NormalError = 2,
        SoftError = 3,
        Conflict = 4,
        FileIgnored = 5,
        FileLocked = 6,
        Restoration = 7,
        FileNameInvalid = 8,
        FileNameInvalidOnServer = 9,
        FileNameClash = 10,
        DetailError = 11,
        BlacklistedError = 12,
        Success = 13,
    };
    Q_ENUM(Status)

    // A new item: nothing to do, no direction, type unknown.
    SyncFileItem() = default;

    // An item holding what the journal knows of a path; every field the
    // journal does not keep stays at its default.
    static QSharedPointer<SyncFileItem> fromSyncJournalFileRecord(const SyncJournalFileRecord &rec);

    bool isDirectory() const { return _type == ItemTypeDirectory || _type == ItemTypeVirtualDirectory; }

    // Where the item is after this run: the rename target when there is one,
    // else the path. Journal records are written under this path.
    QString destination() const { return _renameTarget.isEmpty() ? _file : _renameTarget; }

    // The journal record of the item, its inode read from the local file
    // (kept from the item when the file cannot be examined).
    SyncJournalFileRecord toSyncJournalFileRecordWithInode(const QString &localFileName) const;

    // Copies the lock state of a journal record into the item.
    void updateLockStateFromDbRecord(const SyncJournalFileRecord &dbRecord);

    // The path relative to the sync folder after this run.
    QString _file;
    // Where a rename moves the item; empty unless the instruction is a rename.
    QString _renameTarget;
    // The path before this run's renames.
    QString _originalFile;
    // The name on the server, relative to the sync folder, when it is encrypted.
    QString _encryptedFileName;

    ItemType _type = ItemTypeSkip;
    Direction _direction = None;
    SyncInstructions _instruction = REZIR_INSTRUCTION_NONE;
    Status _status = NoStatus;
    QString _errorString;
    // The HTTP status of the failed request; 0 when there was none.
    quint16 _httpErrorCode = 0;
    // What the server named in its error reply body.
    QString _errorExceptionName;
    QString _errorExceptionMessage;
    // The "Date" header of the last server reply for the item.
    QByteArray _responseTimeStamp;
    // The "X-Request-ID" of the last request made for the item.
    QByteArray _requestId;
    // A local failure the finishing job wants suppressed with a back-off, as
    // server errors are.
    bool _errorMayBeBlacklisted = false;
    // The journal's error blacklist holds an entry for the item.
    bool _hasBlacklistEntry = false;
    // How many files the item stands for in the progress counts.
    quint32 _affectedItems = 1;

    qint64 _modtime = 0;
    qint64 _size = 0;
    quint64 _inode = 0;
    // The local values before a download replaces them.
    qint64 _previousSize = 0;
    qint64 _previousModtime = 0;

    QByteArray _etag;
    QByteArray _fileId;
    QByteArray _checksumHeader;
    RemotePermissions _remotePerm;
    QString _directDownloadUrl;
    QString _directDownloadCookies;

    bool _isShared = false;
    // Milliseconds since the Unix epoch.
    qint64 _lastShareStateFetchedTimestamp = 0;
    bool _sharedByMe = false;

    SyncFileItemEnums::LockStatus _locked = SyncFileItemEnums::LockStatus::UnlockedItem;
    QString _lockOwnerDisplayName;
    QString _lockOwnerId;
    SyncFileItemEnums::LockOwnerType _lockOwnerType = SyncFileItemEnums::LockOwnerType::UserLock;
    QString _lockEditorApp;
    qint64 _lockTime = 0;
    qint64 _lockTimeout = 0;
    QString _lockToken;

    bool _isLivePhoto = false;
    QString _livePhotoFile;

    EncryptionStatusEnums::ItemEncryptionStatus _e2eEncryptionStatus = EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted;
    // What the server's listing says about the encryption of the item.
    EncryptionStatusEnums::ItemEncryptionStatus _e2eEncryptionStatusRemote = EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted;
    // The status the server's encryption version asks for.
    EncryptionStatusEnums::ItemEncryptionStatus _e2eEncryptionServerCapability = EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted;
    bool _isFileDropDetected = false;
    bool _isEncryptedMetadataNeedUpdate = false;

    // The item undoes a local change the server refused.
    bool _isRestoration = false;
    // The item lies in the "choose what to sync" black list.
    bool _isSelectiveSync = false;
    // A directory that holds an ignored child with an invalid name, or a
    // case-clash copy.
    bool _isAnyInvalidCharChild = false;
    bool _isAnyCaseClashChild = false;
    // The server holds children of the directory that this client ignores.
    bool _serverHasIgnoredFiles = false;
    // The local entry's placeholder metadata needs a repair.
    bool _isMetadataRepair = false;

    FolderQuota _folderQuota;

    // One line on the journal record, local entry and server entry from which
    // discovery decided the item; printed when the item is logged or deleted.
    QString _discoveryResult;

    SynchronizationOptions _wantsSpecificActions = NormalSynchronization;
};

// The encryption status that the server's end-to-end encryption API version
// gives new items.
TESSARINESYNC_EXPORT EncryptionStatusEnums::ItemEncryptionStatus itemEncryptionStatusFromApiVersion(double apiVersion);

using SyncFileItemPtr = QSharedPointer<SyncFileItem>;
using SyncFileItemVector = QList<SyncFileItemPtr>;

} // namespace FHX

Q_DECLARE_METATYPE(FHX::SyncFileItemPtr)
