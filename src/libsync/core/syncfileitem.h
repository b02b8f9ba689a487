#pragma once

#include "tessarinesynclib.h"
#include "common/encryptionstatusenums.h"
#include "common/remotepermissions.h"
#include "common/syncfileitemenums.h"
#include "common/syncjournalfilerecord.h"
#include "core/seenentry.h"
#include "rezir/rezirenums.h"

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QLoggingCategory>
#include <QtCore/QMap>
#include <QtCore/QMetaType>
#include <QtCore/QObject>
#include <QtCore/QSharedPointer>
#include <QtCore/QString>

namespace FHX {

TESSARINESYNC_EXPORT const QLoggingCategory &lcFileItem();

class SyncFileItem;
using SyncFileItemPtr = QSharedPointer<SyncFileItem>;
using SyncFileItemVector = QList<SyncFileItemPtr>;

// The record of one file or directory in one sync run. Discovery creates it,
// the propagator and the transfer jobs fill in the outcome, the journal keeps
// its durable part. Items are shared through SyncFileItemPtr, never copied
// between their holders.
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

    // An item for one remote entry outside a sync run, from the properties of
    // its PROPFIND answer (names without namespace). Missing or malformed
    // properties leave the defaults.
    static SyncFileItemPtr fromProperties(const QString &filePath, const QMap<QString, QString> &properties,
        RemotePermissions::MountedPermissionAlgorithm algorithm);

    // An item holding what the journal knows of a path; every field the
    // journal does not keep stays at its default.
    static SyncFileItemPtr fromSyncJournalFileRecord(const SyncJournalFileRecord &rec);

    // The journal record of the item under its destination, with the inode
    // read afresh from `localFileName` (the item's own when that fails).
    SyncJournalFileRecord toSyncJournalFileRecordWithInode(const QString &localFileName) const;
    // The same with an inode its caller has just read from the file.
    SyncJournalFileRecord toSyncJournalFileRecordWithInode(quint64 inode) const;

    // Notes what identifies the local entry at `localFileName` now (inode,
    // change and birth times, the fraction of a second of its modification
    // time), for a job that has just written it: its record takes these, and
    // a later change differs from them. False, and nothing noted, when the
    // entry cannot be examined.
    bool noteLocalIdentity(const QString &localFileName);

    // What discovery saw of the local entry the item acts on, for the check
    // just before the act: the entry of the item's kind, size and time (an
    // upload's file, a removal's entry with the record's checksum).
    FileSystem::SeenEntry seenLocalEntry() const;
    // The same of the local file that a download, a dehydration or a server
    // folder is to replace: its size and time are the previous ones.
    FileSystem::SeenEntry seenLocalFileToReplace() const;
    // What an upload compares after it read the file: the size and the time
    // it sends. It destroys nothing here, and the run's own moves on the way
    // (a folder made here joined into one the server moved) give the file
    // another change time; an edit it missed differs from the record's
    // change time in the next run.
    FileSystem::SeenEntry seenLocalSizeAndTime() const;

    // Takes over what the journal's record knows of the local entry (inode,
    // change time, fraction of a second), in place of what discovery read.
    void noteRecordedLocalIdentity(const SyncJournalFileRecord &record);

    // Takes over the lock part of a journal record and nothing else.
    void updateLockStateFromDbRecord(const SyncJournalFileRecord &dbRecord);

    // Where the item is after this run: the rename target when there is one.
    QString destination() const { return _renameTarget.isEmpty() ? _file : _renameTarget; }
    bool isEmpty() const { return _file.isEmpty(); }
    bool isDirectory() const { return _type == ItemTypeDirectory || _type == ItemTypeVirtualDirectory; }
    bool isEncrypted() const { return _e2eEncryptionStatus != EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted; }

    bool hasErrorStatus() const
    {
        return _status == SoftError || _status == NormalError || _status == FatalError || !_errorString.isEmpty();
    }
    bool showInIssuesTab() const { return hasErrorStatus() || _status == Conflict; }
    // A conflict that propagation resolved is told in the issues' place, not here.
    bool showInProtocolTab() const
    {
        return (!showInIssuesTab() || _status == Restoration) && !(_instruction == REZIR_INSTRUCTION_CONFLICT && _status == Success);
    }

    // The path relative to the sync folder; for a rename, the old path.
    QString _file;
    // Where a rename moves the item; empty unless the instruction is a rename.
    QString _renameTarget;
    // The path under which discovery found the item; stays when `_file`
    // changes later, for example by a conflict rename.
    QString _originalFile;
    // The path discovery itself gave the local file, relative to the sync
    // folder, when the name it had could not be synced (blanks around it):
    // the user finds the file there now. Empty when it renamed nothing.
    QString _renamedLocallyTo;
    // The name on the server, relative to the sync folder, when it lies in an
    // encrypted folder.
    QString _encryptedFileName;

    ItemType _type : 4 = ItemTypeSkip;
    Direction _direction : 4 = None;
    // Carried unchanged between the journal and the item.
    bool _ignoredChildrenRemote : 1 = false;
    // The error blacklist holds an entry for the item.
    bool _hasBlacklistEntry : 1 = false;
    Status _status : 5 = NoStatus;
    // The item undoes a local change the server's permissions refuse, by
    // bringing back the server's version.
    bool _isRestoration : 1 = false;
    // The item lies under a folder the user excluded ("choose what to sync").
    bool _isSelectiveSync : 1 = false;

    EncryptionStatusEnums::ItemEncryptionStatus _e2eEncryptionStatus = EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted;
    // What the server reports about the encryption of the item.
    EncryptionStatusEnums::ItemEncryptionStatus _e2eEncryptionStatusRemote = EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted;
    // The status the server's end-to-end encryption version asks for.
    EncryptionStatusEnums::ItemEncryptionStatus _e2eEncryptionServerCapability = EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted;

    // HTTP status of the failed request; 0 when there was none.
    quint16 _httpErrorCode = 0;
    RemotePermissions _remotePerm;
    // User-visible error text.
    QString _errorString;
    // The exception class and message the server named in its error reply.
    QString _errorExceptionName;
    QString _errorExceptionMessage;
    // The "Date" header of the last server reply for the item.
    QByteArray _responseTimeStamp;
    // The "X-Request-ID" header of the last request for the item.
    QByteArray _requestId;
    // How many files the item stands for in the progress counts.
    quint32 _affectedItems = 1;
    // A local failure the finishing job wants suppressed with a back-off, as
    // server errors are.
    bool _errorMayBeBlacklisted = false;

    SyncInstructions _instruction = REZIR_INSTRUCTION_NONE;
    // Seconds since the Unix epoch.
    qint64 _modtime = 0;
    // Bare, without quotes.
    QByteArray _etag;
    qint64 _size = 0;
    quint64 _inode = 0;
    // The local entry's change and birth times (nanoseconds since the Unix
    // epoch) and the fraction of a second of its modification time, as
    // discovery read them, or as the journal's record has them where it read
    // no local entry (a change time of 0 then: no record, or one of an older
    // journal); a birth time of 0 where the file system tells none. A job
    // that acts on the entry later tells by them whether it was touched
    // since; a job that writes the entry reads them again after its write,
    // and the record takes them.
    qint64 _localChangeTime = 0;
    qint64 _localBirthTime = 0;
    qint32 _localModtimeNanoseconds = 0;
    QByteArray _fileId;
    // Type name, ':' and checksum.
    QByteArray _checksumHeader;

    // The version on the other side.
    qint64 _previousSize = 0;
    qint64 _previousModtime = 0;

    // Where a download fetches the content instead of the WebDAV path, and
    // the "Cookie" header it sends there.
    QString _directDownloadUrl;
    QString _directDownloadCookies;

    SyncFileItemEnums::LockStatus _locked = SyncFileItemEnums::LockStatus::UnlockedItem;
    QString _lockOwnerId;
    QString _lockOwnerDisplayName;
    SyncFileItemEnums::LockOwnerType _lockOwnerType = SyncFileItemEnums::LockOwnerType::UserLock;
    QString _lockEditorApp;
    // Seconds since the Unix epoch, and the lock's lifetime in seconds.
    qint64 _lockTime = 0;
    qint64 _lockTimeout = 0;
    QString _lockToken;

    bool _isShared = false;
    // Milliseconds since the Unix epoch.
    qint64 _lastShareStateFetchedTimestamp = 0;
    bool _sharedByMe = false;

    // An encrypted folder whose metadata holds file-drop entries; propagation
    // uploads that folder's metadata again.
    bool _isFileDropDetected = false;
    // An encrypted folder whose metadata must move to the current version.
    bool _encryptedMetadataNeedsMigration = false;
    // A directory with a child that got FileNameInvalid, or FileNameClash.
    bool _hasChildWithInvalidName = false;
    bool _hasChildWithCaseClash = false;

    bool _isLivePhoto = false;
    // The other file of the live photo.
    QString _livePhotoFile;

    // The local read-only state must be set again from `_remotePerm`.
    bool _localPermissionsInvalid = false;

    // The line discovery logged when it decided about the item; the deletion
    // jobs log it again.
    QString _discoveryLogText;

    SynchronizationOptions _synchronizationOptions = NormalSynchronization;

    // Of a directory, as the server reported it.
    FolderQuota _folderQuota;
};

// Sorts every directory right before its contents: "/" sorts before every
// other character; otherwise UTF-16 code-unit order of the destinations.
TESSARINESYNC_EXPORT bool operator<(const SyncFileItem &item1, const SyncFileItem &item2);

} // namespace FHX

Q_DECLARE_METATYPE(FHX::SyncFileItemPtr)
