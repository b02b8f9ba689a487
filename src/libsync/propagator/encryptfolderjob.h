#pragma once

#include "tessarinesynclib.h"

#include "common/encryptionstatusenums.h"

#include <QtCore/QByteArray>
#include <QtCore/QObject>
#include <QtCore/QSharedPointer>
#include <QtCore/QString>

#include <memory>

namespace FHX {

class Account;
class EncryptedFolderMetadataHandler;
class FernholdPropagator;
class SyncFileItem;
class SyncJournalDb;
using AccountPtr = QSharedPointer<Account>;
using SyncFileItemPtr = QSharedPointer<SyncFileItem>;

// Turns one existing remote folder into an end-to-end encrypted folder: sets
// its encryption flag on the server, marks its journal record encrypted, and
// stores its first, empty metadata under a lock. Ends with one finished().
// The owner deletes the job; it never deletes itself.
class TESSARINESYNC_EXPORT EncryptFolderJob : public QObject
{
    Q_OBJECT

public:
    enum Status {
        Success = 0,
        Error = 1,
    };
    Q_ENUM(Status)

    // `path` is the folder's remote form relative to the sync folder,
    // `pathNonEncrypted` the same with plain names (may be empty). A
    // propagator and an item let a folder without journal record get one.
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
    SyncJournalDb *_journal = nullptr;
    QString _path;
    QString _pathNonEncrypted;
    QString _remoteSyncRootPath;
    QByteArray _fileId;
    QString _errorString;
    FernholdPropagator *_propagator = nullptr;
    SyncFileItemPtr _item;
    std::unique_ptr<EncryptedFolderMetadataHandler> _encryptedFolderMetadataHandler;
};

} // namespace FHX
