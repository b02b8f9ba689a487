/*
 * Carries out the remote deletion of an item in an encrypted folder and drops its journal record
 * afterwards. fetchMetadataForPath() creates the handler that gives access to the folder's
 * metadata, lock and token, so it has to succeed before uploadMetadata(), folderMetadata() or
 * folderToken() is used. deleteRemoteItem() sends the request, and its slot judges the answer,
 * updates the journal and goes on to unlockFolder(). Failures meet in taskFailed(), which tries to
 * release a held lock before it reports. The first error is kept along the way, and emitFinished()
 * lets a single result out.
 */
#include "propagator/basepropagateremotedeleteencrypted.h"

#include "common/syncjournaldb.h"
#include "common/syncjournalfilerecord.h"
#include "common/utility.h"
#include "e2ee/foldermetadata.h"
#include "account/deletejob.h"
#include "propagator/fernholdpropagator.h"

namespace FHX {

Q_LOGGING_CATEGORY(lcBasePropagateRemoteDeleteEncrypted, "stratovel.sync.propagator.remove.encrypted", QtDebugMsg)

BasePropagateRemoteDeleteEncrypted::BasePropagateRemoteDeleteEncrypted(FernholdPropagator *propagator, SyncFileItemPtr item,
    QObject *parent)
    : QObject(parent)
    , _propagator(propagator)
    , _item(std::move(item))
{
}

BasePropagateRemoteDeleteEncrypted::~BasePropagateRemoteDeleteEncrypted() = default;

// Virtual directories count as directories too, so the journal deletion gets the same flag for
// both kinds.
bool BasePropagateRemoteDeleteEncrypted::isDirectory() const
{
    return _item->_type == ItemTypeDirectory || _item->_type == ItemTypeVirtualDirectory;
}

// NoError doubles as the "nothing recorded yet" mark: the first real error stays, and passing
// NoError changes nothing.
void BasePropagateRemoteDeleteEncrypted::keepFirstNetworkError(QNetworkReply::NetworkError error)
{
    if (_networkError == QNetworkReply::NoError) {
        _networkError = error;
    }
}

// Later failures are often consequences of the first, so they do not replace its text. An empty
// string leaves the place open for the next caller.
void BasePropagateRemoteDeleteEncrypted::keepFirstErrorString(const QString &errorString)
{
    if (_errorString.isEmpty()) {
        _errorString = errorString;
    }
}

// Starts the asynchronous fetch; the outcome arrives through the handler's signals, or through
// taskFailed() when the fetch cannot even start. Calling it again replaces the handler, and with
// it the lock state and token that the other methods read.
void BasePropagateRemoteDeleteEncrypted::fetchMetadataForPath(const QString &path)
{
    qCDebug(lcBasePropagateRemoteDeleteEncrypted) << "Folder is encrypted, let's fetch its metadata.";

    auto *p = propagator();
    if (!p) {
        taskFailed();
        return;
    }
    SyncJournalFileRecord rootRecord;
    // A failed query and a query that finds no valid record end the same way. The leading slash is
    // stripped for the lookup, so "/a/b" is searched as "a/b".
    if (!p->_journalDb->getRootE2eFolderRecord(Utility::noLeadingSlashPath(path), &rootRecord) || !rootRecord.isValid()) {
        // Without the top of the encrypted tree the metadata cannot be read,
        // and the item is not deleted behind its metadata's back.
        keepFirstErrorString(tr("The encrypted folder that holds %1 is not known.").arg(_item->_file));
        taskFailed();
        return;
    }

    if (_encryptedFolderMetadataHandler) {
        // A signal of the old handler may be on its way up the stack.
        _encryptedFolderMetadataHandler.release()->deleteLater();
    }
    _encryptedFolderMetadataHandler = std::make_unique<EncryptedFolderMetadataHandler>(p->account(), p->fullRemotePath(path),
        p->remotePath(), p->_journalDb, rootRecord.path());

    // All connections are made before the fetch starts, so no answer can arrive without a
    // receiver.
    auto *handler = _encryptedFolderMetadataHandler.get();
    connect(handler, &EncryptedFolderMetadataHandler::fetchFinished, this,
        &BasePropagateRemoteDeleteEncrypted::slotFetchMetadataJobFinished);
    connect(handler, &EncryptedFolderMetadataHandler::uploadFinished, this,
        &BasePropagateRemoteDeleteEncrypted::slotUpdateMetadataJobFinished);
    // Connected once: every unlock of this handler answers here exactly once.
    connect(handler, &EncryptedFolderMetadataHandler::folderUnlocked, this,
        &BasePropagateRemoteDeleteEncrypted::slotFolderUnLockFinished);

    handler->fetchMetadata(EncryptedFolderMetadataHandler::FetchMode::NonEmptyMetadata);
}

// Needs the handler from fetchMetadataForPath(), which is not checked here. The result comes back
// in slotUpdateMetadataJobFinished().
void BasePropagateRemoteDeleteEncrypted::uploadMetadata(EncryptedFolderMetadataHandler::UploadMode uploadMode)
{
    _encryptedFolderMetadataHandler->uploadMetadata(uploadMode);
}

// May return null, which is only logged, so callers have to test the result. The handler itself
// must exist already.
QSharedPointer<FolderMetadata> BasePropagateRemoteDeleteEncrypted::folderMetadata() const
{
    const auto metadata = _encryptedFolderMetadataHandler->folderMetadata();
    if (!metadata) {
        qCWarning(lcBasePropagateRemoteDeleteEncrypted) << "Metadata is null!";
    }
    return metadata;
}

QByteArray BasePropagateRemoteDeleteEncrypted::folderToken() const
{
    return _encryptedFolderMetadataHandler->folderToken();
}

// The null test makes this callable at any stage, even when the task fails before a handler was
// created.
bool BasePropagateRemoteDeleteEncrypted::isFolderLocked() const
{
    return _encryptedFolderMetadataHandler && _encryptedFolderMetadataHandler->isFolderLocked();
}

void BasePropagateRemoteDeleteEncrypted::deleteRemoteItem(const QString &filename, const QByteArray &ifMatch)
{
    qCInfo(lcBasePropagateRemoteDeleteEncrypted) << "Deleting nested encrypted item" << filename;

    auto *p = propagator();
    if (!p || filename.isEmpty()) {
        // An empty name would address the sync folder itself.
        qCWarning(lcBasePropagateRemoteDeleteEncrypted) << "Refusing to delete an item without a name";
        taskFailed();
        return;
    }

    QMap<QByteArray, QByteArray> headers;
    // With the header set, the server deletes only the version the caller knows; a mismatch comes
    // back as an error and fails the task. Without it the deletion is unconditional.
    if (!ifMatch.isEmpty()) {
        headers[QByteArrayLiteral("If-Match")] = ifMatch;
    }
    auto *job = new DeleteJob(p->account(), p->fullRemotePath(filename), headers, this);
    job->setSkipTrashbin(true);
    // The token ties the request to the folder's lock. It is sent only when valid metadata is at
    // hand; otherwise the request goes out without one.
    if (_encryptedFolderMetadataHandler) {
        const auto metadata = _encryptedFolderMetadataHandler->folderMetadata();
        if (metadata && metadata->isValid()) {
            job->setFolderToken(_encryptedFolderMetadataHandler->folderToken());
        }
    }
    connect(job, &DeleteJob::finishedSignal, this, &BasePropagateRemoteDeleteEncrypted::slotDeleteRemoteItemFinished);
    job->start();
    if (!job->reply()) {
        // The account sent nothing (it has no credentials yet): no answer
        // will come.
        keepFirstErrorString(job->errorString());
        taskFailed();
    }
}

void BasePropagateRemoteDeleteEncrypted::slotDeleteRemoteItemFinished()
{
    // sender() is only meaningful while a signal is being delivered, so this slot must be reached
    // through the job's signal and not by a direct call.
    auto *job = qobject_cast<DeleteJob *>(sender());
    if (!job || !job->reply()) {
        qCCritical(lcBasePropagateRemoteDeleteEncrypted) << "Sender is not a DeleteJob instance.";
        taskFailed();
        return;
    }

    QNetworkReply *reply = job->reply();
    const QNetworkReply::NetworkError err = reply->error();
    const int httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Stored before the checks below, so that a failed deletion also leaves its status, time stamp
    // and request id on the item.
    _item->_httpErrorCode = httpStatus;
    _item->_responseTimeStamp = job->responseTimestamp();
    _item->_requestId = job->requestId();

    // Qt reports a 404 as ContentNotFoundError, so that one is let through to the status check. A
    // 403 stops here with its network error recorded, while a 200 passes here and is turned down
    // below because only 204 and 404 count.
    if (err != QNetworkReply::NoError && err != QNetworkReply::ContentNotFoundError) {
        keepFirstErrorString(job->errorString());
        keepFirstNetworkError(err);
        taskFailed();
        return;
    }

    // A 404 means the item is gone already, which is what was asked for.
    if (httpStatus != 204 && httpStatus != 404) {
        keepFirstErrorString(tr("Wrong HTTP code returned by server. Expected 204, but received \"%1 %2\".")
                                 .arg(httpStatus)
                                 .arg(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString()));
        taskFailed();
        return;
    }

    auto *p = propagator();
    if (p) {
        // Where a folder move earlier in this run took it.
        const QString recorded = p->recordPathOf(*_item);
        // The item is already gone on the server at this point, so a journal failure is logged and
        // does not fail the task.
        if (!p->_journalDb->deleteFileRecord(recorded, isDirectory())) {
            qCWarning(lcBasePropagateRemoteDeleteEncrypted) << "Failed to delete file record from local DB" << recorded;
        }
        p->_journalDb->commit(QStringLiteral("Remote Remove"));
    }

    unlockFolder(EncryptedFolderMetadataHandler::UnlockFolderWithResult::Success);
}

// Releases the lock if one is held; the answer then arrives in slotFolderUnLockFinished(). Without
// a handler isFolderLocked() is false, so the handler is not touched after the warning.
void BasePropagateRemoteDeleteEncrypted::unlockFolder(EncryptedFolderMetadataHandler::UnlockFolderWithResult result)
{
    if (!_encryptedFolderMetadataHandler) {
        qCWarning(lcBasePropagateRemoteDeleteEncrypted) << "Null _encryptedFolderMetadataHandler";
    }

    if (isFolderLocked()) {
        if (_encryptedFolderMetadataHandler->isUnlockRunning()) {
            // The running unlock answers for this one too.
            return;
        }
        qCDebug(lcBasePropagateRemoteDeleteEncrypted) << "Unlocking folder" << _encryptedFolderMetadataHandler->folderId();
        // Counts every unlock request sent, whichever result it carries; taskFailed() compares the
        // count with its limit. A call that finds an unlock already running is not counted.
        ++_unlockAttempts;
        _encryptedFolderMetadataHandler->unlockFolder(result);
        return;
    }

    // Nothing is locked, so the task ends at once. taskFailed() checks for the lock before it
    // calls this method, so its failures do not come out here as a success.
    emitFinished(true);
}

void BasePropagateRemoteDeleteEncrypted::slotFolderUnLockFinished(const QByteArray &folderId, int statusCode)
{
    if (statusCode != 200) {
        // Replaces the status of the deletion: after a 204 and a refused unlock with 500, the item
        // shows 500.
        _item->_httpErrorCode = statusCode;
        // A failed unlock is what the user must hear of, whatever came before.
        _errorString = tr("\"%1 Failed to unlock encrypted folder %2\".").arg(statusCode).arg(QString::fromUtf8(folderId));
        _item->_errorString = _errorString;
        // If the folder still counts as locked, this sends another unlock, whose answer comes back
        // to this slot. The attempt limit ends that circle.
        taskFailed();
        return;
    }

    qCDebug(lcBasePropagateRemoteDeleteEncrypted) << "Folder id" << folderId << "successfully unlocked";
}

// The common end of every error path; callers record their error first and return right after.
// While a lock is held and attempts remain, it requests an unlock instead of reporting the failure
// at once.
void BasePropagateRemoteDeleteEncrypted::taskFailed()
{
    qCWarning(lcBasePropagateRemoteDeleteEncrypted) << "Task failed for job" << sender();
    _isTaskFailed = true;

    if (isFolderLocked()) {
        if (_unlockAttempts < maxUnlockAttempts) {
            // Failure asks the server to roll back what changed under the lock.
            unlockFolder(EncryptedFolderMetadataHandler::UnlockFolderWithResult::Failure);
            return;
        }
        // The server keeps refusing; its lock runs out on its own and the
        // next sync run lifts what the journal still records.
        qCWarning(lcBasePropagateRemoteDeleteEncrypted) << "Giving up unlocking folder"
                                                        << _encryptedFolderMetadataHandler->folderId() << "after"
                                                        << _unlockAttempts << "attempts";
    }

    emitFinished(false);
}

// Several paths can lead here, for instance a failure after the result was already reported. The
// first result stands and later ones are dropped.
void BasePropagateRemoteDeleteEncrypted::emitFinished(bool success)
{
    if (_finishedEmitted) {
        return;
    }
    // Set before the signal, so a receiver that calls back into this object cannot cause a second
    // one.
    _finishedEmitted = true;
    Q_EMIT finished(success);
}

} // namespace FHX
