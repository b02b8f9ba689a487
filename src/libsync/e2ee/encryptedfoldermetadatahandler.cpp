#include "e2ee/encryptedfoldermetadatahandler.h"

#include "account/account.h"
#include "common/syncjournaldb.h"
#include "e2ee/foldermetadata.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QLoggingCategory>
#include <QtNetwork/QNetworkReply>

namespace FHX {

Q_LOGGING_CATEGORY(lcFetchAndUploadE2eeFolderMetadataJob, "stratovel.sync.propagator.encryptedfoldermetadatahandler", QtInfoMsg)

EncryptedFolderMetadataHandler::EncryptedFolderMetadataHandler(const AccountPtr &account,
    const QString &folderFullRemotePath,
    const QString &remoteFolderRoot,
    SyncJournalDb *journalDb,
    const QString &rootEncryptedFolderPath,
    QObject *parent)
    : QObject(parent)
    , _account(account)
    , _journalDb(journalDb)
    , _folderFullRemotePath(folderFullRemotePath)
    , _remoteFolderRoot(remoteFolderRoot)
{
    Q_UNUSED(rootEncryptedFolderPath)
}

EncryptedFolderMetadataHandler::~EncryptedFolderMetadataHandler() = default;

void EncryptedFolderMetadataHandler::fetchMetadata(FetchMode fetchMode)
{
    _fetchMode = fetchMode;
    Q_EMIT fetchFinished(-1, tr("Error fetching metadata."));
}

void EncryptedFolderMetadataHandler::fetchMetadata(const RootEncryptedFolderInfo &rootEncryptedFolderInfo, FetchMode fetchMode)
{
    _rootEncryptedFolderInfo = rootEncryptedFolderInfo;
    fetchMetadata(fetchMode);
}

void EncryptedFolderMetadataHandler::setPrefetchedMetadataAndId(const QSharedPointer<FolderMetadata> &metadata, const QByteArray &folderId)
{
    Q_UNUSED(metadata)
    Q_UNUSED(folderId)
}

void EncryptedFolderMetadataHandler::uploadMetadata(UploadMode uploadMode)
{
    _uploadMode = uploadMode;
    Q_EMIT uploadFinished(-1, tr("Error locking folder."));
}

void EncryptedFolderMetadataHandler::unlockFolder(UnlockFolderWithResult result)
{
    Q_UNUSED(result)
    Q_EMIT folderUnlocked(_folderId, 204);
}

QSharedPointer<FolderMetadata> EncryptedFolderMetadataHandler::folderMetadata() const
{
    return _folderMetadata;
}

const QByteArray &EncryptedFolderMetadataHandler::folderId() const
{
    return _folderId;
}

const QByteArray &EncryptedFolderMetadataHandler::folderToken() const
{
    return _folderToken;
}

void EncryptedFolderMetadataHandler::setFolderToken(const QByteArray &token)
{
    _folderToken = token;
}

bool EncryptedFolderMetadataHandler::isFolderLocked() const
{
    return _isFolderLocked;
}

bool EncryptedFolderMetadataHandler::isUnlockRunning() const
{
    return _isUnlockRunning;
}

void EncryptedFolderMetadataHandler::fetchFolderEncryptedId() {}
void EncryptedFolderMetadataHandler::startFetchMetadata() {}
void EncryptedFolderMetadataHandler::lockFolder() {}
bool EncryptedFolderMetadataHandler::validateBeforeLock() { return false; }
void EncryptedFolderMetadataHandler::startUploadMetadata() {}
void EncryptedFolderMetadataHandler::scheduleUploadFollowUp(UnlockFolderWithResult result) { Q_UNUSED(result) }
void EncryptedFolderMetadataHandler::slotFolderEncryptedIdReceived(const QStringList &list) { Q_UNUSED(list) }
void EncryptedFolderMetadataHandler::slotFolderEncryptedIdError(QNetworkReply *reply) { Q_UNUSED(reply) }
void EncryptedFolderMetadataHandler::slotMetadataReceived(const QJsonDocument &json, int statusCode) { Q_UNUSED(json) Q_UNUSED(statusCode) }
void EncryptedFolderMetadataHandler::slotMetadataReceivedError(const QByteArray &folderId, int httpReturnCode) { Q_UNUSED(folderId) Q_UNUSED(httpReturnCode) }
void EncryptedFolderMetadataHandler::slotFolderLockedSuccessfully(const QByteArray &folderId, const QByteArray &token) { Q_UNUSED(folderId) Q_UNUSED(token) }
void EncryptedFolderMetadataHandler::slotFolderLockedError(const QByteArray &folderId, int httpErrorCode) { Q_UNUSED(folderId) Q_UNUSED(httpErrorCode) }
void EncryptedFolderMetadataHandler::slotUploadMetadataSuccess(const QByteArray &folderId) { Q_UNUSED(folderId) }
void EncryptedFolderMetadataHandler::slotUploadMetadataError(const QByteArray &folderId, int httpReturnCode) { Q_UNUSED(folderId) Q_UNUSED(httpReturnCode) }
void EncryptedFolderMetadataHandler::slotEmitUploadSuccess() {}
void EncryptedFolderMetadataHandler::slotEmitUploadError() {}

} // namespace FHX
