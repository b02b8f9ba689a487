#pragma once

#include "tessarinesynclib.h"

#include "e2ee/rootencryptedfolderinfo.h"

#include <QtCore/QByteArray>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QSharedPointer>
#include <QtCore/QString>
#include <QtCore/QStringList>

class QJsonDocument;
class QNetworkReply;

namespace FHX {

class Account;
class FolderMetadata;
class SyncJournalDb;
using AccountPtr = QSharedPointer<Account>;

// The request sequence around one encrypted folder's metadata on the server:
// find the folder's file id, download its metadata and turn it into a
// FolderMetadata; on request lock the folder, store the changed metadata and
// unlock again. Users call a few operations and wait for one of the three
// signals; one handler serves one folder and one lock cycle.
//
// Codes in the signals: 200 is success; any other value is the HTTP status of
// the reply that failed, 0 for a request that ended without a status, -1 for a
// failure the client found itself.
class TESSARINESYNC_EXPORT EncryptedFolderMetadataHandler : public QObject
{
    Q_OBJECT

public:
    enum class FetchMode {
        NonEmptyMetadata = 0,
        AllowEmptyMetadata = 1,
    };
    Q_ENUM(FetchMode)

    enum class UploadMode {
        DoNotKeepLock = 0,
        KeepLock = 1,
    };
    Q_ENUM(UploadMode)

    // Success commits the changes made under the lock; Failure asks the server
    // to roll them back, and the upload that ends with it reports the failure.
    enum class UnlockFolderWithResult {
        Success = 0,
        Failure = 1,
    };
    Q_ENUM(UnlockFolderWithResult)

    // `rootEncryptedFolderPath` is the path of the top-level folder of the
    // encrypted tree, relative to the sync root ("/" reads the folder itself
    // as the top-level folder). Sends nothing.
    EncryptedFolderMetadataHandler(const AccountPtr &account,
        const QString &folderFullRemotePath,
        const QString &remoteFolderRoot,
        SyncJournalDb *journalDb,
        const QString &rootEncryptedFolderPath,
        QObject *parent = nullptr);
    ~EncryptedFolderMetadataHandler() override;

    void fetchMetadata(FetchMode fetchMode = FetchMode::NonEmptyMetadata);
    void fetchMetadata(const RootEncryptedFolderInfo &rootEncryptedFolderInfo,
        FetchMode fetchMode = FetchMode::NonEmptyMetadata);
    void setPrefetchedMetadataAndId(const QSharedPointer<FolderMetadata> &metadata, const QByteArray &folderId);

    // Connect to uploadFinished before calling: some refusals are signalled
    // before this returns.
    void uploadMetadata(UploadMode uploadMode = UploadMode::DoNotKeepLock);
    void unlockFolder(UnlockFolderWithResult result = UnlockFolderWithResult::Success);

    QSharedPointer<FolderMetadata> folderMetadata() const;
    const QByteArray &folderId() const;
    const QByteArray &folderToken() const;
    // A token that another handler obtained; this handler then uploads without
    // locking and never unlocks.
    void setFolderToken(const QByteArray &token);

    bool isFolderLocked() const;
    bool isUnlockRunning() const;

Q_SIGNALS:
    void fetchFinished(int code, const QString &message = {});
    void uploadFinished(int code, const QString &message = {});
    void folderUnlocked(const QByteArray &folderId, int httpStatus);

private:
    void fetchFolderEncryptedId();
    void startFetchMetadata();
    void lockFolder();
    bool validateBeforeLock();
    void startUploadMetadata();
    void scheduleUploadFollowUp(UnlockFolderWithResult result);
    void emitFolderUnlocked(const QByteArray &folderId, int httpStatus);

private Q_SLOTS:
    void slotFolderEncryptedIdReceived(const QStringList &list);
    void slotFolderEncryptedIdError(QNetworkReply *reply);
    void slotMetadataReceived(const QJsonDocument &json, int statusCode);
    void slotMetadataReceivedError(const QByteArray &folderId, int httpReturnCode);
    void slotFolderLockedSuccessfully(const QByteArray &folderId, const QByteArray &token);
    void slotFolderLockedError(const QByteArray &folderId, int httpErrorCode);
    void slotUploadMetadataSuccess(const QByteArray &folderId);
    void slotUploadMetadataError(const QByteArray &folderId, int httpReturnCode);
    void slotEmitUploadSuccess();
    void slotEmitUploadError();

private:
    AccountPtr _account;
    QPointer<SyncJournalDb> _journalDb;
    QString _folderFullRemotePath;
    QString _remoteFolderRoot;
    QByteArray _folderId;
    QByteArray _folderToken;
    QSharedPointer<FolderMetadata> _folderMetadata;
    RootEncryptedFolderInfo _rootEncryptedFolderInfo;
    int _uploadErrorCode = 200;
    FetchMode _fetchMode = FetchMode::NonEmptyMetadata;
    bool _isFolderLocked = false;
    bool _isUnlockRunning = false;
    bool _isNewMetadataCreated = false;
    UploadMode _uploadMode = UploadMode::DoNotKeepLock;
    // The uploadFinished that follows the running unlock, if any; arranged
    // at most once per unlock.
    bool _uploadFollowUpPending = false;
    UnlockFolderWithResult _uploadFollowUp = UnlockFolderWithResult::Success;
};

} // namespace FHX
