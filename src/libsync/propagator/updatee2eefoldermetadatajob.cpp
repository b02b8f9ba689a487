/*
 * Takes one encrypted folder's metadata through fetch, adjustment and upload, one asynchronous
 * step handing over to the next. start() looks up the top-level encrypted folder in the journal
 * and creates the handler that the later steps share. The fetch result either ends the job, goes
 * to unlockFolder(), or leads to an upload whose answer ends the job. The outcome is reported
 * through finished(), with details left in the sync item.
 */
#include "propagator/updatee2eefoldermetadatajob.h"

#include "account/account.h"
#include "account/capabilities.h"
#include "common/syncjournaldb.h"
#include "common/syncjournalfilerecord.h"
#include "common/utility.h"
#include "e2ee/foldermetadata.h"
#include "propagator/fernholdpropagator.h"
#include "core/clientstatusreportingcommon.h"

#include <QtCore/QLoggingCategory>

namespace FHX {

Q_LOGGING_CATEGORY(lcUpdateFileDropMetadataJob, "stratovel.sync.propagator.updatee2eefoldermetadatajob", QtInfoMsg)

namespace {

using UnlockResult = EncryptedFolderMetadataHandler::UnlockFolderWithResult;

} // namespace

// Unlike the base class, this needs a propagator that is not null, since the remote path is built
// from it. The path is kept without its leading slash.
UpdateE2eeFolderMetadataJob::UpdateE2eeFolderMetadataJob(FernholdPropagator *propagator, const SyncFileItemPtr &item, const QString &path)
    : PropagatorJob(propagator)
    , _item(item)
    , _encryptedRemotePath(Utility::noLeadingSlashPath(propagator->fullRemotePath(path)))
{
}

UpdateE2eeFolderMetadataJob::~UpdateE2eeFolderMetadataJob() = default;

bool UpdateE2eeFolderMetadataJob::scheduleSelfOrChild()
{
    if (_state == Finished) {
        return false;
    }
    if (_state == NotYetStarted) {
        // Set before start(), which can emit finished() before it returns; code run from there
        // must not find a job that still looks unstarted.
        _state = Running;
        start();
    }
    return true;
}

bool UpdateE2eeFolderMetadataJob::findRootEncryptedFolder(QString *rootPath) const
{
    SyncJournalFileRecord rootRecord;
    const QString relativePath = Utility::fullRemotePathToRemoteSyncRootRelative(_encryptedRemotePath, propagator()->remotePath());
    // A failed query and a record that is not valid both count as unknown, and rootPath is written
    // only on success. The journal is asked with the path relative to the sync root, not with the
    // full remote path.
    if (!propagator()->_journalDb->getRootE2eFolderRecord(relativePath, &rootRecord) || !rootRecord.isValid()) {
        return false;
    }
    *rootPath = rootRecord.path();
    return true;
}

void UpdateE2eeFolderMetadataJob::start()
{
    qCDebug(lcUpdateFileDropMetadataJob) << "Folder is encrypted, let's fetch metadata.";

    QString rootPath;
    if (!findRootEncryptedFolder(&rootPath)) {
        _item->_errorString = tr("Failed to update folder metadata.");
        Q_EMIT finished(SyncFileItem::FatalError);
        return;
    }

    _encryptedFolderMetadataHandler = std::make_unique<EncryptedFolderMetadataHandler>(propagator()->account(), _encryptedRemotePath,
        propagator()->remotePath(), propagator()->_journalDb, rootPath);
    connect(_encryptedFolderMetadataHandler.get(), &EncryptedFolderMetadataHandler::fetchFinished, this,
        &UpdateE2eeFolderMetadataJob::slotFetchMetadataJobFinished);
    _encryptedFolderMetadataHandler->fetchMetadata(EncryptedFolderMetadataHandler::FetchMode::AllowEmptyMetadata);
}

void UpdateE2eeFolderMetadataJob::slotFetchMetadataJobFinished(int statusCode, const QString &message)
{
    if (statusCode != 200) {
        qCWarning(lcUpdateFileDropMetadataJob) << "Error Getting the encrypted metadata.";
        _item->_status = SyncFileItem::FatalError;
        _item->_errorString = message;
        Q_EMIT finished(SyncFileItem::FatalError);
        return;
    }

    QString rootPath;
    // The journal may have changed while the fetch was running, so the root must be found again.
    // From here on, refusals go through unlockFolder(), which ends the job whether or not the
    // folder is locked.
    if (!findRootEncryptedFolder(&rootPath)) {
        unlockFolder(UnlockResult::Failure);
        return;
    }

    const auto metadata = _encryptedFolderMetadataHandler->folderMetadata();
    if (!metadata || !metadata->isValid()) {
        unlockFolder(UnlockResult::Failure);
        return;
    }

    // Moving changes the metadata in memory, so it comes before the checks. Drops moved: upload.
    // None moved but some present: failure. None moved and none present, but an update needed:
    // upload as well.
    const bool dropsMoved = metadata->moveFromFileDropToFiles();
    if (!dropsMoved && metadata->isFileDropPresent()) {
        // Drops that cannot be taken over are a failure, not "nothing to do".
        unlockFolder(UnlockResult::Failure);
        return;
    }
    if (!dropsMoved && !metadata->encryptedMetadataNeedUpdate()) {
        // Current format and no drops: there is nothing to write, which is
        // no failure. Nothing was uploaded, so the folder keeps the status
        // of the metadata as it was read.
        qCDebug(lcUpdateFileDropMetadataJob) << "Nothing to update in the metadata of" << _encryptedRemotePath;
        _item->_e2eEncryptionStatus = metadata->existingMetadataEncryptionStatus();
        if (_item->_e2eEncryptionStatus != EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted) {
            _item->_e2eEncryptionServerCapability = EncryptionStatusEnums::itemEncryptionStatusFromApiVersion(
                propagator()->account()->capabilities().clientSideEncryptionVersion());
        }
        Q_EMIT finished(SyncFileItem::Success);
        return;
    }

    // Sent after the drops are taken over and before the upload; it also goes out when only the
    // format changes. Receivers get a bare pointer and do not own the metadata.
    Q_EMIT fileDropMetadataParsedAndAdjusted(metadata.data());
    // Some refusals come before uploadMetadata returns.
    connect(_encryptedFolderMetadataHandler.get(), &EncryptedFolderMetadataHandler::uploadFinished, this,
        &UpdateE2eeFolderMetadataJob::slotUpdateMetadataFinished);
    // DoNotKeepLock leaves the release of the lock to the handler, which is why
    // slotUpdateMetadataFinished() ends the job without calling unlockFolder().
    _encryptedFolderMetadataHandler->uploadMetadata(EncryptedFolderMetadataHandler::UploadMode::DoNotKeepLock);
}

void UpdateE2eeFolderMetadataJob::slotUpdateMetadataFinished(int statusCode, const QString &message)
{
    if (statusCode == 200) {
        qCDebug(lcUpdateFileDropMetadataJob) << "Uploading of the metadata success, Encrypting the file";
    } else {
        _item->_errorString = message;
        qCWarning(lcUpdateFileDropMetadataJob) << "Update metadata error for folder" << _encryptedFolderMetadataHandler->folderId()
                                               << "with error" << statusCode << message;
    }
    // Done after a failed upload too: the path is marked for a new remote listing, and the flag
    // below asks for the sync run that does it.
    propagator()->_journalDb->schedulePathForRemoteDiscovery(_item->_file);
    propagator()->_needsAnotherSync = true;
    _item->_status = statusCode == 200 ? SyncFileItem::Success : SyncFileItem::FatalError;
    Q_EMIT finished(_item->_status);
}

void UpdateE2eeFolderMetadataJob::unlockFolder(EncryptedFolderMetadataHandler::UnlockFolderWithResult result)
{
    // The handler exists only once start() got past its root lookup, so this must not be called
    // earlier. A second call during an unlock is dropped, since another connection below would end
    // the job twice.
    if (_encryptedFolderMetadataHandler->isUnlockRunning()) {
        qCWarning(lcUpdateFileDropMetadataJob) << "Double-call to unlockFolder.";
        return;
    }
    const bool success = result == UnlockResult::Success;
    if (!success) {
        _item->_errorString = tr("Failed to update folder metadata.");
    }

    const auto metadata = _encryptedFolderMetadataHandler->folderMetadata();
    // Without a lock there is no request to wait for: the result passed in decides the status at
    // once.
    if (!_encryptedFolderMetadataHandler->isFolderLocked()) {
        if (success && metadata) {
            _item->_e2eEncryptionStatus = metadata->encryptedMetadataEncryptionStatus();
            if (_item->_e2eEncryptionStatus != EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted) {
                _item->_e2eEncryptionServerCapability = EncryptionStatusEnums::itemEncryptionStatusFromApiVersion(
                    propagator()->account()->capabilities().clientSideEncryptionVersion());
            }
        }
        Q_EMIT finished(success ? SyncFileItem::Success : SyncFileItem::FatalError);
        return;
    }

    qCDebug(lcUpdateFileDropMetadataJob) << "Calling Unlock";
    // Connected before the unlock is sent, so an answer that comes at once is not missed. With
    // this job as context, the connection goes away with it.
    connect(_encryptedFolderMetadataHandler.get(), &EncryptedFolderMetadataHandler::folderUnlocked, this,
        [this](const QByteArray &folderId, int httpStatus) {
            if (httpStatus != 200) {
                qCWarning(lcUpdateFileDropMetadataJob) << "Unlock Error" << folderId << httpStatus;
                propagator()->account()->reportClientStatus(ClientStatusReportingStatus::E2EeError_General);
                _item->_errorString = tr("Failed to unlock encrypted folder.");
                Q_EMIT finished(SyncFileItem::FatalError);
                return;
            }
            qCDebug(lcUpdateFileDropMetadataJob) << "Successfully Unlocked";
            const auto unlockedMetadata = _encryptedFolderMetadataHandler->folderMetadata();
            if (!unlockedMetadata || !unlockedMetadata->isValid()) {
                qCWarning(lcUpdateFileDropMetadataJob) << "Failed to finalize item. Invalid metadata.";
                _item->_errorString = tr("Failed to finalize item.");
                Q_EMIT finished(SyncFileItem::FatalError);
                return;
            }
            _item->_e2eEncryptionStatus = unlockedMetadata->encryptedMetadataEncryptionStatus();
            _item->_e2eEncryptionStatusRemote = unlockedMetadata->encryptedMetadataEncryptionStatus();
            Q_EMIT finished(SyncFileItem::Success);
        });
    _encryptedFolderMetadataHandler->unlockFolder(result);
}

} // namespace FHX
