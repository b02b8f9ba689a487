/*
 * Drives the server requests for an encrypted folder's metadata as a chain in which the signal of
 * one network job starts the next step. A fetch lists the folder to learn its id, downloads the
 * metadata and waits for FolderMetadata to finish its set-up. An upload takes the lock unless a
 * token is already there, stores or updates the document, then unlocks or keeps the lock according
 * to the upload mode. The id, token and metadata left in the members by one step are what the next
 * one sends, so an upload needs metadata that was fetched or handed over before.
 */
#include "e2ee/encryptedfoldermetadatahandler.h"

#include "account/account.h"
#include "account/capabilities.h"
#include "common/protocolconstants.h"
#include "common/syncjournaldb.h"
#include "common/utility.h"
#include "e2ee/clientsideencryption.h"
#include "e2ee/foldermetadata.h"
#include "e2ee/getmetadataapijob.h"
#include "e2ee/lockencryptfolderapijob.h"
#include "e2ee/storemetadataapijob.h"
#include "e2ee/unlockencryptfolderapijob.h"
#include "e2ee/updatemetadataapijob.h"
#include "account/lscoljob.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QLoggingCategory>
#include <QtNetwork/QNetworkReply>

namespace FHX {

Q_LOGGING_CATEGORY(lcFetchAndUploadE2eeFolderMetadataJob, "stratovel.sync.propagator.encryptedfoldermetadatahandler", QtInfoMsg)

namespace {

    // Both remote paths pass through here, so the prefix test in fetchMetadata compares two paths
    // of the same form.
    QString normalisedPath(const QString &path)
    {
        return Utility::noLeadingSlashPath(Utility::noTrailingSlashPath(path));
    }

} // namespace

EncryptedFolderMetadataHandler::EncryptedFolderMetadataHandler(const AccountPtr &account,
    const QString &folderFullRemotePath,
    const QString &remoteFolderRoot,
    SyncJournalDb *journalDb,
    const QString &rootEncryptedFolderPath,
    QObject *parent)
    : QObject(parent)
    , _account(account)
    , _journalDb(journalDb)
    , _folderFullRemotePath(normalisedPath(folderFullRemotePath))
    , _remoteFolderRoot(normalisedPath(remoteFolderRoot))
{
    // Only the path of the top-level folder can be worked out at this point. The other fields
    // start empty, and the fetchMetadata overload that takes a RootEncryptedFolderInfo replaces
    // the whole value.
    const QString relativePath = Utility::fullRemotePathToRemoteSyncRootRelative(_folderFullRemotePath, _remoteFolderRoot);
    _rootEncryptedFolderInfo = RootEncryptedFolderInfo(RootEncryptedFolderInfo::createRootPath(relativePath, rootEncryptedFolderPath),
        QByteArray(),
        QByteArray(),
        QSet<QByteArray>(),
        0);
}

EncryptedFolderMetadataHandler::~EncryptedFolderMetadataHandler() = default;

// Refusals are signalled before this returns, with code -1 and without a request, so fetchFinished
// must be connected before the call.
void EncryptedFolderMetadataHandler::fetchMetadata(const RootEncryptedFolderInfo &rootEncryptedFolderInfo, FetchMode fetchMode)
{
    if (rootEncryptedFolderInfo.path.isEmpty()) {
        qCWarning(lcFetchAndUploadE2eeFolderMetadataJob) << "Error fetching metadata for" << _folderFullRemotePath
                                                         << ". Invalid rootEncryptedFolderInfo!";
        Q_EMIT fetchFinished(-1, tr("Error fetching metadata."));
        return;
    }

    // slotMetadataReceived reads this value later, both to choose the folder type and to build the
    // FolderMetadata.
    _rootEncryptedFolderInfo = rootEncryptedFolderInfo;

    if (_remoteFolderRoot != QStringLiteral("/") && !_folderFullRemotePath.startsWith(_remoteFolderRoot)) {
        qCWarning(lcFetchAndUploadE2eeFolderMetadataJob) << "Error fetching metadata for" << _folderFullRemotePath << " and remote root"
                                                         << _remoteFolderRoot << ". Invalid _remoteFolderRoot or _folderFullRemotePath!";
        Q_EMIT fetchFinished(-1, tr("Error fetching metadata."));
        return;
    }

    fetchMetadata(fetchMode);
}

void EncryptedFolderMetadataHandler::fetchMetadata(FetchMode fetchMode)
{
    // Kept in a member because it matters only when the download fails, two requests later, in
    // slotMetadataReceivedError.
    _fetchMode = fetchMode;
    fetchFolderEncryptedId();
}

void EncryptedFolderMetadataHandler::fetchFolderEncryptedId()
{
    qCDebug(lcFetchAndUploadE2eeFolderMetadataJob) << "Folder is encrypted, let's get the Id from it.";
    auto *job = new LsColJob(_account, _folderFullRemotePath);
    // The file id asked for here is what slotFolderEncryptedIdReceived looks up in the job's
    // folderInfos.
    job->setProperties({"resourcetype", QByteArray(fhNamespace) + ":fileid"});
    connect(job, &LsColJob::directoryListingSubfolders, this, &EncryptedFolderMetadataHandler::slotFolderEncryptedIdReceived);
    connect(job, &LsColJob::finishedWithError, this, &EncryptedFolderMetadataHandler::slotFolderEncryptedIdError);
    job->start();
}

void EncryptedFolderMetadataHandler::slotFolderEncryptedIdReceived(const QStringList &list)
{
    qCDebug(lcFetchAndUploadE2eeFolderMetadataJob) << "Received id of folder. Fetching metadata...";
    // The ids are held by the job and not by the signal's arguments, so this slot works only when
    // a LsColJob signal runs it; a direct call ends in the error branch.
    const auto *job = qobject_cast<LsColJob *>(sender());
    if (!job || list.isEmpty()) {
        // A listing of an existing folder always names the folder itself
        // first; without it there is no id to ask for.
        qCWarning(lcFetchAndUploadE2eeFolderMetadataJob) << "Error retrieving the Id of the encrypted folder.";
        Q_EMIT fetchFinished(-1, tr("Error fetching encrypted folder ID."));
        return;
    }
    _folderId = job->folderInfos.value(list.first()).fileId;
    startFetchMetadata();
}

void EncryptedFolderMetadataHandler::slotFolderEncryptedIdError(QNetworkReply *reply)
{
    qCWarning(lcFetchAndUploadE2eeFolderMetadataJob) << "Error retrieving the Id of the encrypted folder.";
    if (!reply) {
        Q_EMIT fetchFinished(-1, tr("Error fetching encrypted folder ID."));
        return;
    }
    // A request that broke off before a reply has no status attribute; the invalid variant then
    // converts to 0.
    const int errorCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    Q_EMIT fetchFinished(errorCode, reply->errorString());
}

// A refused download arrives through the error signal, yet it can still continue in
// slotMetadataReceived when empty metadata is allowed.
void EncryptedFolderMetadataHandler::startFetchMetadata()
{
    auto *job = new GetMetadataApiJob(_account, _folderId);
    connect(job, &GetMetadataApiJob::jsonReceived, this, &EncryptedFolderMetadataHandler::slotMetadataReceived);
    connect(job, &GetMetadataApiJob::error, this, &EncryptedFolderMetadataHandler::slotMetadataReceivedError);
    job->start();
}

// Reached in two ways: from the job's signal with a downloaded document, and by a direct call from
// slotMetadataReceivedError with a null document. Success is not reported here but after the
// FolderMetadata has completed its set-up.
void EncryptedFolderMetadataHandler::slotMetadataReceived(const QJsonDocument &json, int statusCode)
{
    qCDebug(lcFetchAndUploadE2eeFolderMetadataJob) << "Metadata Received, parsing it and decrypting" << json.toVariant();

    // This also works for the direct call from slotMetadataReceivedError, since that slot is still
    // being run by the same job's signal and sender() still names the job.
    const auto *job = qobject_cast<GetMetadataApiJob *>(sender());
    if (!job) {
        qCDebug(lcFetchAndUploadE2eeFolderMetadataJob) << "slotMetadataReceived must be called from GetMetadataApiJob's signal";
        Q_EMIT fetchFinished(statusCode, tr("Error fetching metadata."));
        return;
    }

    // Permission for empty metadata covers one fetch; a later one has to ask for it again.
    _fetchMode = FetchMode::NonEmptyMetadata;

    // Status 404 passes as "no metadata yet". With empty metadata allowed, a 404 goes on to build
    // a new document, while a 500 stops here and is reported as fetchFinished(500).
    if (statusCode != 200 && statusCode != 404) {
        qCWarning(lcFetchAndUploadE2eeFolderMetadataJob) << "Error fetching metadata for folder" << _folderFullRemotePath;
        Q_EMIT fetchFinished(statusCode, tr("Error fetching metadata."));
        return;
    }

    // An empty array, rather than the text of a null document, tells FolderMetadata that there is
    // nothing to parse.
    const QByteArray rawMetadata = statusCode == 404 ? QByteArray() : json.toJson(QJsonDocument::Compact);
    const auto folderType = _rootEncryptedFolderInfo.path == QStringLiteral("/") ? FolderMetadata::FolderType::Root
                                                                                 : FolderMetadata::FolderType::Nested;
    const QSharedPointer<FolderMetadata> metadata(
        new FolderMetadata(_account, _remoteFolderRoot, rawMetadata, _rootEncryptedFolderInfo, job->signature(), folderType));
    // The connection holds the only reference until the set-up has ended; the
    // metadata is taken only when it proves valid.
    connect(metadata.data(), &FolderMetadata::setupComplete, this, [this, metadata] {
        // On failure _folderMetadata is left as it was, so a fetch that fails does not replace
        // metadata taken earlier.
        if (!metadata->isValid()) {
            qCWarning(lcFetchAndUploadE2eeFolderMetadataJob) << "Error parsing or decrypting metadata for folder" << _folderFullRemotePath;
            Q_EMIT fetchFinished(-1, tr("Error parsing or decrypting metadata."));
            return;
        }
        _folderMetadata = metadata;
        // The code is 200 even when the server answered 404 and the metadata was started from
        // nothing.
        Q_EMIT fetchFinished(200);
    });
}

void EncryptedFolderMetadataHandler::slotMetadataReceivedError(const QByteArray &folderId, int httpReturnCode)
{
    Q_UNUSED(folderId)
    if (_fetchMode == FetchMode::AllowEmptyMetadata) {
        qCWarning(lcFetchAndUploadE2eeFolderMetadataJob)
            << "Error Getting the encrypted metadata. Pretend we got empty metadata. In case when posting it for the first time.";
        // Makes startUploadMetadata create the document with StoreMetaDataApiJob instead of
        // updating one.
        _isNewMetadataCreated = true;
        // The original status goes along, so the check there still decides: 404 continues with
        // empty metadata, other failures end the fetch.
        slotMetadataReceived(QJsonDocument(), httpReturnCode);
        return;
    }
    qCWarning(lcFetchAndUploadE2eeFolderMetadataJob) << "Error Getting the encrypted metadata.";
    Q_EMIT fetchFinished(httpReturnCode, tr("Error fetching metadata."));
}

// Stands in for a fetch when the caller already has the metadata and the id. Invalid arguments are
// only logged: no signal is sent and the members keep their values, so the caller has to check its
// arguments beforehand.
void EncryptedFolderMetadataHandler::setPrefetchedMetadataAndId(const QSharedPointer<FolderMetadata> &metadata, const QByteArray &folderId)
{
    if (!metadata || !metadata->isValid()) {
        qCWarning(lcFetchAndUploadE2eeFolderMetadataJob) << "invalid metadata argument";
        return;
    }
    if (folderId.isEmpty()) {
        qCWarning(lcFetchAndUploadE2eeFolderMetadataJob) << "invalid id argument";
        return;
    }
    _folderId = folderId;
    _folderMetadata = metadata;
    // Metadata that began without a server document has to be created by the upload, not updated.
    _isNewMetadataCreated = metadata->initialMetadata().isEmpty();
}

// The token decides whether a lock request is needed. For example, a first upload with KeepLock
// locks the folder and stores; a second one with DoNotKeepLock finds the token, stores at once and
// then unlocks.
void EncryptedFolderMetadataHandler::uploadMetadata(UploadMode uploadMode)
{
    // Set before anything is sent, because the result slots and unlockFolder read it to decide who
    // releases the lock.
    _uploadMode = uploadMode;
    if (_folderToken.isEmpty()) {
        lockFolder();
        return;
    }
    startUploadMetadata();
}

void EncryptedFolderMetadataHandler::lockFolder()
{
    // The check has already sent uploadFinished when it returns false, so nothing more is reported
    // here.
    if (!validateBeforeLock()) {
        return;
    }
    // Without an e2e object the lock request is still made, with an empty fingerprint and a null
    // key.
    const auto *e2e = _account->e2e();
    auto *job = new LockEncryptFolderApiJob(_account, _folderId, e2e ? e2e->certificateSha256Fingerprint() : QByteArray(), _journalDb.data(),
        e2e ? e2e->getPublicKey() : QSslKey(), this);
    connect(job, &LockEncryptFolderApiJob::success, this, &EncryptedFolderMetadataHandler::slotFolderLockedSuccessfully);
    connect(job, &LockEncryptFolderApiJob::error, this, &EncryptedFolderMetadataHandler::slotFolderLockedError);
    // From version 2.0 of the API on, the lock request carries the counter of the metadata to be
    // stored. The pointer can be used here because validateBeforeLock has checked it.
    if (_account->capabilities().clientSideEncryptionVersion() >= 2.0) {
        job->setCounter(_folderMetadata->newCounter());
    }
    job->start();
}

// Reports its own refusals through uploadFinished(-1), so a caller must not signal a second time.
bool EncryptedFolderMetadataHandler::validateBeforeLock()
{
    if (_isFolderLocked) {
        qCWarning(lcFetchAndUploadE2eeFolderMetadataJob) << "Error locking folder" << _folderId << "already locked";
        Q_EMIT uploadFinished(-1, tr("Error locking folder."));
        return false;
    }
    if (!_folderMetadata || !_folderMetadata->isValid()) {
        qCWarning(lcFetchAndUploadE2eeFolderMetadataJob) << "Error locking folder" << _folderId << "invalid or null metadata";
        Q_EMIT uploadFinished(-1, tr("Error locking folder."));
        return false;
    }
    return true;
}

void EncryptedFolderMetadataHandler::slotFolderLockedSuccessfully(const QByteArray &folderId, const QByteArray &token)
{
    qCDebug(lcFetchAndUploadE2eeFolderMetadataJob) << "Folder" << folderId << "Locked Successfully for Upload, Fetching Metadata";
    // The token is what later requests present; the flag records that this handler took the lock
    // itself and therefore has to release it.
    _folderToken = token;
    _isFolderLocked = true;
    startUploadMetadata();
}

void EncryptedFolderMetadataHandler::slotFolderLockedError(const QByteArray &folderId, int httpErrorCode)
{
    qCWarning(lcFetchAndUploadE2eeFolderMetadataJob) << "Error locking folder" << folderId;
    // No lock was obtained, so there is nothing to unlock before the upload is reported as failed.
    Q_EMIT uploadFinished(httpErrorCode, tr("Error locking folder."));
}

void EncryptedFolderMetadataHandler::startUploadMetadata()
{
    qCDebug(lcFetchAndUploadE2eeFolderMetadataJob) << "Metadata created, sending to the server.";
    // Clears the code of an earlier failed upload, since slotEmitUploadSuccess reports whatever
    // this member holds.
    _uploadErrorCode = 200;

    // Checked again because an upload with an existing token skips validateBeforeLock. Going
    // through slotUploadMetadataError also releases a lock that was already taken.
    if (!_folderMetadata || !_folderMetadata->isValid()) {
        slotUploadMetadataError(_folderId, -1);
        return;
    }

    // Has to come before encryptedMetadata(), which builds the document that is sent.
    _folderMetadata->updateSelfCertificate();
    const QByteArray encryptedMetadata = _folderMetadata->encryptedMetadata();
    if (encryptedMetadata.isEmpty()) {
        // The writer found a fault it could not get past. An empty document
        // on the server would lose the key of every entry of the folder.
        qCWarning(lcFetchAndUploadE2eeFolderMetadataJob) << "Could not build the metadata of" << _folderFullRemotePath << "; nothing is uploaded";
        slotUploadMetadataError(_folderId, -1);
        return;
    }
    const QByteArray signature = _folderMetadata->metadataSignature();

    // The two jobs take their arguments in different orders: the store job wants the token before
    // the metadata, the update job the metadata before the token. Both are byte arrays, so the
    // compiler would not notice a swap.
    if (_isNewMetadataCreated) {
        auto *job = new StoreMetaDataApiJob(_account, _folderId, _folderToken, encryptedMetadata, signature);
        connect(job, &StoreMetaDataApiJob::success, this, &EncryptedFolderMetadataHandler::slotUploadMetadataSuccess);
        connect(job, &StoreMetaDataApiJob::error, this, &EncryptedFolderMetadataHandler::slotUploadMetadataError);
        job->start();
        return;
    }
    auto *job = new UpdateMetadataApiJob(_account, _folderId, encryptedMetadata, _folderToken, signature);
    connect(job, &UpdateMetadataApiJob::success, this, &EncryptedFolderMetadataHandler::slotUploadMetadataSuccess);
    connect(job, &UpdateMetadataApiJob::error, this, &EncryptedFolderMetadataHandler::slotUploadMetadataError);
    job->start();
}

void EncryptedFolderMetadataHandler::slotUploadMetadataSuccess(const QByteArray &folderId)
{
    Q_UNUSED(folderId)
    qCDebug(lcFetchAndUploadE2eeFolderMetadataJob) << "Uploading of the metadata success.";
    // With a kept lock, or one this handler did not take, the upload ends here. Otherwise success
    // is reported only after the unlock, whose own failure can still turn it into an error.
    if (_uploadMode == UploadMode::KeepLock || !_isFolderLocked) {
        slotEmitUploadSuccess();
        return;
    }
    unlockFolder(UnlockFolderWithResult::Success);
}

void EncryptedFolderMetadataHandler::slotUploadMetadataError(const QByteArray &folderId, int httpReturnCode)
{
    qCWarning(lcFetchAndUploadE2eeFolderMetadataJob) << "Update metadata error for folder" << folderId << "with error" << httpReturnCode;
    qCDebug(lcFetchAndUploadE2eeFolderMetadataJob) << "Unlocking the folder.";
    _uploadErrorCode = httpReturnCode;
    // With KeepLock the folder stays locked after a failure; the caller must then call
    // unlockFolder with Failure to have the changes rolled back.
    if (!_isFolderLocked || _uploadMode == UploadMode::KeepLock) {
        Q_EMIT uploadFinished(httpReturnCode);
        return;
    }
    unlockFolder(UnlockFolderWithResult::Failure);
}

void EncryptedFolderMetadataHandler::unlockFolder(UnlockFolderWithResult result)
{
    // The second call gets no signal of its own; folderUnlocked from the running request answers
    // both.
    if (_isUnlockRunning) {
        qCWarning(lcFetchAndUploadE2eeFolderMetadataJob) << "Double-call to unlockFolder.";
        return;
    }

    if (!_isFolderLocked) {
        qCWarning(lcFetchAndUploadE2eeFolderMetadataJob) << "Folder is not locked.";
        // Sent directly and not through emitFolderUnlocked, so it cannot set off a pending
        // uploadFinished.
        Q_EMIT folderUnlocked(_folderId, 204);
        return;
    }

    // In this mode the unlock is the last step of the upload, so uploadFinished has to follow it.
    // With KeepLock that signal was sent when the store ended.
    if (_uploadMode == UploadMode::DoNotKeepLock) {
        scheduleUploadFollowUp(result);
    }

    if (_folderToken.isEmpty()) {
        emitFolderUnlocked(_folderId, 200);
        return;
    }

    // Set before the job starts, so a repeated call during the request is turned away above.
    _isUnlockRunning = true;
    qCDebug(lcFetchAndUploadE2eeFolderMetadataJob) << "Calling Unlock";
    auto *job = new UnlockEncryptFolderApiJob(_account, _folderId, _folderToken, _journalDb.data(), this);
    // A failed change is rolled back on the server, so the folder keeps the
    // metadata it had before the lock rather than a half-done change.
    job->setShouldRollbackMetadataChanges(result == UnlockFolderWithResult::Failure);
    if (result == UnlockFolderWithResult::Success && _journalDb) {
        // Everything under the lock went through. Should this unlock not, the
        // release at the start of the next run must keep those changes: a
        // roll-back would drop entries whose content the server already has.
        _journalDb->setE2EeLockedFolderCommitted(_folderId);
    }
    // The job is sender and context of these lambdas and is created with this handler as its
    // parent, which ties the captured pointer to the handler's lifetime.
    connect(job, &UnlockEncryptFolderApiJob::success, job, [this](const QByteArray &folderId) {
        qCDebug(lcFetchAndUploadE2eeFolderMetadataJob) << "Successfully Unlocked";
        // Both flags change before the signal goes out, so a slot that asks for the state, or
        // starts another operation, sees the lock as released.
        _isFolderLocked = false;
        _isUnlockRunning = false;
        emitFolderUnlocked(folderId, 200);
    });
    connect(job, &UnlockEncryptFolderApiJob::error, job, [this](const QByteArray &folderId, int httpStatus) {
        qCDebug(lcFetchAndUploadE2eeFolderMetadataJob) << "Unlock Error";
        // The folder still counts as locked, so unlockFolder can be called again and will send a
        // new request.
        _isUnlockRunning = false;
        emitFolderUnlocked(folderId, httpStatus);
    });
    job->start();
}

void EncryptedFolderMetadataHandler::scheduleUploadFollowUp(UnlockFolderWithResult result)
{
    // Arranged again for the same unlock, the follow-up still fires once.
    _uploadFollowUpPending = true;
    _uploadFollowUp = result;
}

void EncryptedFolderMetadataHandler::emitFolderUnlocked(const QByteArray &folderId, int httpStatus)
{
    // Every slot connected to folderUnlocked has run before the upload's end
    // is reported; a slot may delete this handler.
    const QPointer<EncryptedFolderMetadataHandler> self(this);
    Q_EMIT folderUnlocked(folderId, httpStatus);
    if (!self || !_uploadFollowUpPending) {
        return;
    }
    // Cleared before uploadFinished is sent, so a slot that unlocks again does not trigger the
    // same report twice.
    _uploadFollowUpPending = false;
    // The upload's own error wins over the unlock's status. A store that failed with 500 and was
    // unlocked with 200 gives folderUnlocked(id, 200), then uploadFinished(500).
    if (_uploadFollowUp == UnlockFolderWithResult::Failure) {
        slotEmitUploadError();
        return;
    }
    // For example, a store that succeeded followed by an unlock refused with 503 ends as
    // uploadFinished(503), not as success.
    if (httpStatus != 200) {
        // A refused unlock leaves the folder locked on the server: the upload
        // has not ended well, whatever the store said.
        _uploadErrorCode = httpStatus;
        Q_EMIT uploadFinished(_uploadErrorCode, tr("Error unlocking folder."));
        return;
    }
    slotEmitUploadSuccess();
}

void EncryptedFolderMetadataHandler::slotEmitUploadSuccess()
{
    Q_EMIT uploadFinished(_uploadErrorCode);
}

void EncryptedFolderMetadataHandler::slotEmitUploadError()
{
    Q_EMIT uploadFinished(_uploadErrorCode, tr("Failed to upload metadata"));
}

// Null until a fetch has succeeded or prefetched metadata was accepted. The object is shared:
// changes made through it are what the next upload sends.
QSharedPointer<FolderMetadata> EncryptedFolderMetadataHandler::folderMetadata() const
{
    return _folderMetadata;
}

// Refers to the member itself: it changes with the next fetch and must not be used after the
// handler is gone.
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

// Tells only of a lock taken by this handler; a token given through setFolderToken leaves it
// false.
bool EncryptedFolderMetadataHandler::isFolderLocked() const
{
    return _isFolderLocked;
}

bool EncryptedFolderMetadataHandler::isUnlockRunning() const
{
    return _isUnlockRunning;
}

} // namespace FHX
