/*
 * Deletes the top folder of an encrypted tree on the server, contents first. The journal supplies
 * the children by encrypted name; the folder's metadata is emptied and uploaded with the lock
 * kept, then a DELETE goes out for each child. _nestedItems holds the children still waiting for
 * an outcome, and the sequence moves on once it is empty. If no child failed, the folder is
 * unlocked, its encryption flag is cleared and the folder itself is deleted, in that order. A
 * folder without metadata skips the upload and the unlock.
 */
#include "propagator/propagateremotedeleteencryptedrootfolder.h"

#include "common/asserts.h"
#include "common/syncjournaldb.h"
#include "e2ee/foldermetadata.h"
#include "e2ee/setencryptionflagapijob.h"
#include "account/deletejob.h"
#include "propagator/fernholdpropagator.h"

namespace FHX {

Q_LOGGING_CATEGORY(lcPropagateRemoteDeleteEncryptedRootFolder, "stratovel.sync.propagator.remove.encrypted.rootfolder", QtDebugMsg)

namespace {
    // Carries a child's encrypted name from its request to the answer, where it is the key into
    // _nestedItems.
    const char encryptedFileNameProperty[] = "encryptedFileName";
}

PropagateRemoteDeleteEncryptedRootFolder::PropagateRemoteDeleteEncryptedRootFolder(FernholdPropagator *propagator,
    SyncFileItemPtr item, QObject *parent)
    : BasePropagateRemoteDeleteEncrypted(propagator, std::move(item), parent)
{
}

void PropagateRemoteDeleteEncryptedRootFolder::start()
{
    FHX_ASSERT(_item->isEncrypted());

    // The children live on the server under encrypted names below the
    // folder's plain path.
    const QString folderPrefix = _item->_file + QLatin1Char('/');
    QList<QString> unnamed;
    const bool listed = propagator()->_journalDb->listFilesInPath(_item->_file.toUtf8(), [&](const SyncJournalFileRecord &record) {
        const QString encryptedName = record.e2eMangledName();
        // For a folder "Docs" the prefix is "Docs/", 5 characters: "Docs/3fa9" is kept, while an
        // empty name or a bare "Docs/" is not. Those would aim a child's DELETE outside the folder
        // or at the folder itself.
        if (encryptedName.size() <= folderPrefix.size() || !encryptedName.startsWith(folderPrefix)) {
            unnamed.append(record.path());
            return;
        }
        _nestedItems.insert(encryptedName, record);
    });
    for (const QString &path : std::as_const(unnamed)) {
        qCWarning(lcPropagateRemoteDeleteEncryptedRootFolder) << "No encrypted name inside the folder for" << path
                                                              << "; it goes with the folder";
    }

    // With no child to delete one by one, the metadata is not fetched and the last step follows at
    // once.
    if (listed && !_nestedItems.isEmpty()) {
        fetchMetadataForPath(_item->_file);
        return;
    }
    clearEncryptionFlagAndDelete();
}

void PropagateRemoteDeleteEncryptedRootFolder::slotFetchMetadataJobFinished(int statusCode, const QString &message)
{
    if (statusCode == 404) {
        qCDebug(lcPropagateRemoteDeleteEncryptedRootFolder) << "There is no metadata for this folder. Just remove it's nested items.";
        deleteNestedRemoteItems();
        return;
    }

    const auto metadata = folderMetadata();
    if (!metadata || !metadata->isValid()) {
        keepFirstErrorString(message);
        taskFailed();
        return;
    }

    qCDebug(lcPropagateRemoteDeleteEncryptedRootFolder) << "It's a root encrypted folder. Let's remove nested items first.";
    // The entries leave the metadata before the children leave the server, so that the metadata
    // never names a file already deleted. The lock has to outlast the upload because the
    // children's requests carry its token.
    metadata->removeAllEncryptedFiles();
    qCDebug(lcPropagateRemoteDeleteEncryptedRootFolder) << "Metadata updated, sending to the server.";
    uploadMetadata(EncryptedFolderMetadataHandler::UploadMode::KeepLock);
}

void PropagateRemoteDeleteEncryptedRootFolder::slotUpdateMetadataJobFinished(int statusCode, const QString &message)
{
    if (statusCode != 200) {
        // A refused lock lands here too: nothing was deleted, and asking
        // again would only repeat the refusal.
        keepFirstErrorString(message);
        taskFailed();
        return;
    }

    deleteNestedRemoteItems();
}

void PropagateRemoteDeleteEncryptedRootFolder::deleteNestedRemoteItems()
{
    // All at once; the replies come back in any order.
    const QList<QString> names = _nestedItems.keys();
    // The loop runs over a copy of the keys: a request that cannot be sent removes its child from
    // _nestedItems before the call returns.
    for (const QString &name : names) {
        deleteNestedRemoteItem(name);
    }
}

void PropagateRemoteDeleteEncryptedRootFolder::deleteNestedRemoteItem(const QString &encryptedName)
{
    qCInfo(lcPropagateRemoteDeleteEncryptedRootFolder) << "Deleting nested encrypted remote item" << encryptedName;

    auto *job = new DeleteJob(propagator()->account(), propagator()->fullRemotePath(encryptedName), {}, this);
    job->setFolderToken(folderToken());
    job->setProperty(encryptedFileNameProperty, encryptedName);
    // Children go past the trash bin whatever the item's own deletion option says.
    job->setSkipTrashbin(true);
    connect(job, &DeleteJob::finishedSignal, this, &PropagateRemoteDeleteEncryptedRootFolder::slotDeleteNestedRemoteItemFinished);
    job->start();
    if (!job->reply()) {
        // The account sent nothing: no answer will come for this child.
        keepFirstErrorString(job->errorString());
        // Counting the child as failed here keeps the sequence from waiting forever for
        // _nestedItems to become empty.
        nestedRemoteItemDone(encryptedName, false);
    }
}

void PropagateRemoteDeleteEncryptedRootFolder::slotDeleteNestedRemoteItemFinished()
{
    // All children share this slot, so the sender tells which one was answered; it works only when
    // invoked by the signal.
    auto *job = qobject_cast<DeleteJob *>(sender());
    if (!job || !job->reply()) {
        return;
    }

    const QString encryptedName = job->property(encryptedFileNameProperty).toString();
    QNetworkReply *reply = job->reply();
    const QNetworkReply::NetworkError err = reply->error();
    const int httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Each answer overwrites these two, so the item ends up with those of the last child answered.
    _item->_responseTimeStamp = job->responseTimestamp();
    _item->_requestId = job->requestId();

    // A 204 or a 404 counts as deleted. The 404 matters because requests run side by side: a
    // nested folder may go before the file inside it. A 200 without a network error still fails,
    // as nothing proves the deletion.
    bool deleted = true;
    if (err != QNetworkReply::NoError && err != QNetworkReply::ContentNotFoundError) {
        // PropagateRemoteDelete derives the item's status from this first network error; a merely
        // wrong HTTP code leaves it unset and gives a normal error.
        keepFirstNetworkError(err);
        keepFirstErrorString(job->errorString());
        qCWarning(lcPropagateRemoteDeleteEncryptedRootFolder) << "Delete nested item finished with error" << err << ".";
        deleted = false;
    } else if (httpStatus != 204 && httpStatus != 404) {
        keepFirstErrorString(tr("Wrong HTTP code returned by server. Expected 204, but received \"%1 %2\".")
                                 .arg(httpStatus)
                                 .arg(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString()));
        // Only the first unexpected code is kept: after a 200, a later 202 changes nothing.
        if (_item->_httpErrorCode == 0) {
            _item->_httpErrorCode = httpStatus;
        }
        qCWarning(lcPropagateRemoteDeleteEncryptedRootFolder) << "Delete nested item finished with error" << httpStatus << ".";
        deleted = false;
    }

    nestedRemoteItemDone(encryptedName, deleted);
}

// Settles one child, whether answered or never sent, and the call that settles the last one picks
// the next step. A failure does not stop the siblings, so the task fails only after all have
// reported.
void PropagateRemoteDeleteEncryptedRootFolder::nestedRemoteItemDone(const QString &encryptedName, bool deleted)
{
    // A second report for the same child must not run the final step again.
    if (!_nestedItems.contains(encryptedName)) {
        return;
    }
    const SyncJournalFileRecord record = _nestedItems.take(encryptedName);
    if (!deleted) {
        // The child is still on the server: its record stays so the next
        // run knows what it is.
        _nestedDeleteFailed = true;
    } else if (record.isValid()) {
        auto *journal = propagator()->_journalDb;
        if (!journal->deleteFileRecord(record.path(), record._type == ItemTypeDirectory)) {
            qCWarning(lcPropagateRemoteDeleteEncryptedRootFolder) << "Failed to delete file record from local DB" << record.path();
        }
        // Committed child by child, so the records of deleted children stay gone even if a sibling
        // fails.
        journal->commit(QStringLiteral("Remote Remove"));
    }

    if (!_nestedItems.isEmpty()) {
        return;
    }

    if (_nestedDeleteFailed) {
        qCCritical(lcPropagateRemoteDeleteEncryptedRootFolder)
            << "Delete of nested items finished with error"
            << (firstNetworkError() != QNetworkReply::NoError ? QVariant::fromValue(firstNetworkError()) : QVariant(_item->_httpErrorCode))
            << ". Failing the entire sequence.";
        taskFailed();
        return;
    }

    if (isFolderLocked()) {
        unlockFolder(EncryptedFolderMetadataHandler::UnlockFolderWithResult::Success);
        return;
    }
    // No metadata on the server, so nothing was locked; the folder itself
    // must still go, or the item would count as deleted while it stays.
    clearEncryptionFlagAndDelete();
}

// Both outcomes pass through here: a failed task ends once its lock is released, a successful one
// still has the folder itself to delete.
void PropagateRemoteDeleteEncryptedRootFolder::slotFolderUnLockFinished(const QByteArray &folderId, int statusCode)
{
    BasePropagateRemoteDeleteEncrypted::slotFolderUnLockFinished(folderId, statusCode);
    if (statusCode != 200) {
        return;
    }
    if (isTaskFailed()) {
        emitFinished(false);
        return;
    }
    clearEncryptionFlagAndDelete();
}

// Last step, reached with no lock held by this sequence: after the unlock, or directly when there
// was no child or no metadata. The DELETE waits for the server to confirm the cleared flag; if
// that is refused, the folder stays and the task fails.
void PropagateRemoteDeleteEncryptedRootFolder::clearEncryptionFlagAndDelete()
{
    auto *job = new SetEncryptionFlagApiJob(propagator()->account(), _item->_fileId, SetEncryptionFlagApiJob::Clear, this);
    connect(job, &SetEncryptionFlagApiJob::success, this, [this](const QByteArray &) {
        deleteRemoteItem(_item->_file);
    });
    connect(job, &SetEncryptionFlagApiJob::error, this, [this](const QByteArray &, int httpReturnCode, const QString &errorMessage) {
        _item->_httpErrorCode = httpReturnCode;
        keepFirstErrorString(errorMessage);
        taskFailed();
    });
    job->start();
}

} // namespace FHX
