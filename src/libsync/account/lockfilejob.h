#pragma once

#include "account/abstractnetworkjob.h"
#include "common/syncfileitemenums.h"
#include "common/syncjournalfilerecord.h"
#include "tessarinesynclib.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>

class QXmlStreamReader;

namespace FHX {

class SyncJournalDb;

TESSARINESYNC_EXPORT const QLoggingCategory &lcLockFileJob();

// Locks or unlocks one file on the server, writes the lock state the server
// answers into the file's journal record, and makes the local file read-only
// while somebody else (another user or an application) holds the lock.
class TESSARINESYNC_EXPORT LockFileJob : public AbstractNetworkJob
{
    Q_OBJECT

public:
    static constexpr int LOCKED_HTTP_ERROR_CODE = 423;
    static constexpr int PRECONDITION_FAILED_ERROR_CODE = 412;

    // `path` is the file's path below the WebDAV root; `remoteSyncPathWithTrailingSlash`
    // the folder's remote path, cut from `path` to get the journal's key;
    // `localSyncPath` the folder's local path. `etag` guards a lock: the
    // server refuses it when the file changed meanwhile.
    explicit LockFileJob(const AccountPtr account, SyncJournalDb *const journal, const QString &path,
        const QString &remoteSyncPathWithTrailingSlash, const QString &localSyncPath, const QString &etag,
        const SyncFileItemEnums::LockStatus requestedLockState, const SyncFileItemEnums::LockOwnerType lockOwnerType,
        QObject *parent = nullptr);

    void start() override;

Q_SIGNALS:
    void finishedWithError(int httpErrorCode, const QString &errorString, const QString &lockOwnerName);
    void finishedWithoutError();

private:
    bool finished() override;

    // Reads the lock state of the answer and records it; the record written,
    // or an invalid one when nothing was written.
    SyncJournalFileRecord handleReply();
    void decodeStartElement(const QString &name, QXmlStreamReader &reader);
    void resetState();
    void setFileRecordLocked(SyncJournalFileRecord &record) const;
    // The file's path inside the sync folder: the journal's key.
    QString relativePath() const;

    SyncJournalDb *_journal = nullptr;
    QString _remoteSyncPathWithTrailingSlash;
    QString _localSyncPath;
    QString _existingEtag;
    SyncFileItemEnums::LockStatus _requestedLockState = SyncFileItemEnums::LockStatus::LockedItem;
    SyncFileItemEnums::LockOwnerType _requestedLockOwnerType = SyncFileItemEnums::LockOwnerType::UserLock;

    SyncFileItemEnums::LockStatus _lockStatus = SyncFileItemEnums::LockStatus::UnlockedItem;
    SyncFileItemEnums::LockOwnerType _lockOwnerType = SyncFileItemEnums::LockOwnerType::UserLock;
    QString _userDisplayName;
    QString _editorName;
    QString _userId;
    QByteArray _etag;
    qint64 _lockTime = 0;
    qint64 _lockTimeout = 0;
    QString _lockToken;
};

} // namespace FHX
