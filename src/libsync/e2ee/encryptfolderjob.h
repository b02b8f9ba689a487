#pragma once

#include "common/encryptionstatusenums.h"
#include "engine/syncfileitem.h"
#include "tessarinesynclib.h"

#include <QtCore/QByteArray>
#include <QtCore/QObject>
#include <QtCore/QString>

#include <memory>

namespace FHX {

class Account;
class EncryptedFolderMetadataHandler;
class FernholdPropagator;
class SyncJournalDb;
using AccountPtr = QSharedPointer<Account>;

TESSARINESYNC_EXPORT const QLoggingCategory &lcEncryptFolderJob();

// Turns one existing remote folder into an end-to-end encrypted folder: sets
// its encryption flag on the server, marks its journal record encrypted
// (writing the record from the sync item when a sync run made the folder),
// and stores its first, empty metadata under a lock. Ends with one `finished`.
//
// Nothing is undone after a failure: once the flag is set, the server keeps
// it and the journal keeps the record marked encrypted.
class TESSARINESYNC_EXPORT EncryptFolderJob : public QObject
{
    Q_OBJECT

public:
    enum Status {
        Success = 0,
        Error = 1,
    };
    Q_ENUM(Status)

    // `path` is the folder's remote form relative to the sync folder (or its
    // full remote path without the leading "/"), `pathNonEncrypted` its plain
    // path, which the journal look-ups use when given. `propagator` and
    // `item` are given by a sync run and may be null. Sends nothing.
    EncryptFolderJob(const AccountPtr &account,
        SyncJournalDb *journal,
        const QString &path,
        const QString &pathNonEncrypted,
        const QString &remoteSyncRootPath,
        const QByteArray &fileId,
        FernholdPropagator *propagator = nullptr,
        SyncFileItemPtr item = {},
        QObject *parent = nullptr);
    ~EncryptFolderJob() override;

    void start();
    QString errorString() const;

Q_SIGNALS:
    void finished(int status, FHX::EncryptionStatusEnums::ItemEncryptionStatus encryptionStatus);

private Q_SLOTS:
    void slotSetEncryptionFlag();
    void slotEncryptionFlagSuccess(const QByteArray &folderId);
    void slotEncryptionFlagError(const QByteArray &folderId, int httpReturnCode, const QString &errorMessage);
    void slotUploadMetadataFinished(int statusCode, const QString &message);

private:
    void uploadMetadata();
    QString currentPath() const;

    AccountPtr _account;
    SyncJournalDb *_journal;
    QString _path;
    QString _pathNonEncrypted;
    QString _remoteSyncRootPath;
    QByteArray _fileId;
    QString _errorString;
    FernholdPropagator *_propagator;
    SyncFileItemPtr _item;
    std::unique_ptr<EncryptedFolderMetadataHandler> _encryptedFolderMetadataHandler;
};

} // namespace FHX
