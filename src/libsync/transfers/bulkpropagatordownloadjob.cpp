/*
 * Works through its whole list in one synchronous pass: the items gathered by addDownloadItem are
 * checked for name clashes, turned into placeholders by a single call, then recorded one by one.
 * scheduleSelfOrChild drives this through start, whose exits lead to done, which emits finished.
 * Errors go through abortWithError, which reports the item concerned, if there is one, and ends
 * the job. The list has to be complete before scheduling, because a job that has run is not run
 * again.
 */
#include "transfers/bulkpropagatordownloadjob.h"

#include "account/account.h"
#include "common/filesystembase.h"
#include "common/syncjournaldb.h"
#include "propagator/fernholdpropagator.h"
#include "propagator/propagatedirectory.h"

#include <QtCore/QDir>

namespace FHX {

Q_LOGGING_CATEGORY(lcBulkPropagatorDownloadJob, "stratovel.sync.propagator.bulkdownload", QtInfoMsg)

BulkPropagatorDownloadJob::BulkPropagatorDownloadJob(FernholdPropagator *propagator, PropagateDirectory *parentDirJob)
    : PropagatorJob(propagator)
    , _parentDirJob(parentDirJob)
{
}

// An item of another type is logged and dropped here; it is not reported as completed.
void BulkPropagatorDownloadJob::addDownloadItem(const SyncFileItemPtr &item)
{
    if (item->_type != ItemTypeVirtualFile && item->_type != ItemTypeVirtualFileDehydration) {
        qCWarning(lcBulkPropagatorDownloadJob) << "Failed to process bulk download for a non-virtual file" << item->_originalFile;
        return;
    }
    _filesToDownload.append(item);
}

bool BulkPropagatorDownloadJob::scheduleSelfOrChild()
{
    // With an empty list the state stays NotYetStarted, so the job can still run once items have
    // been added.
    if (_filesToDownload.isEmpty() || _state != NotYetStarted) {
        return false;
    }
    // Has to be set before start, because finished is emitted from inside it, and a slot that
    // calls back into this method must find the job already started.
    _state = Running;
    start();
    _state = Finished;
    return false;
}

void BulkPropagatorDownloadJob::start()
{
    // No item is passed, so an aborted run ends the job without reporting its files.
    if (propagator()->_aborting) {
        abortWithError(SyncFileItemPtr(), SyncFileItem::NormalError, QString());
        return;
    }

    // The whole list is checked before the plug-in is called: a clash at the last file still means
    // that no placeholder has been made.
    for (const auto &fileToDownload : std::as_const(_filesToDownload)) {
        if (propagator()->localFileNameClash(fileToDownload->_file)) {
            const QString nativePath = QDir::toNativeSeparators(fileToDownload->_file);
            qCWarning(lcBulkPropagatorDownloadJob) << "File" << nativePath
                                                   << "can not be downloaded because of a local file name clash!";
            // The item is reported once, with its message.
            abortWithError(fileToDownload, SyncFileItem::FileNameClash,
                tr("File %1 can not be downloaded because of a local file name clash!").arg(nativePath));
            return;
        }
    }

    const auto vfs = propagator()->syncOptions()._vfs;
    const auto result = vfs->createPlaceholders(_filesToDownload);
    if (!result) {
        qCCritical(lcBulkPropagatorDownloadJob) << "Could not create placholders:" << result.error();
        // Every file says why it failed, not only the log.
        for (const auto &file : std::as_const(_filesToDownload)) {
            file->_status = SyncFileItem::NormalError;
            file->_errorString = result.error();
            finalizeOneFile(file);
        }
        // The files have had their reports in the loop, so a null item is passed and just the end
        // of the job is announced.
        abortWithError(SyncFileItemPtr(), SyncFileItem::NormalError, result.error());
        return;
    }

    for (const auto &file : std::as_const(_filesToDownload)) {
        if (!updateMetadata(file)) {
            // The item is reported and the job has finished.
            return;
        }
        // Null permissions do not count as a missing write permission, so such a file is not made
        // read-only here.
        if (!file->_remotePerm.isNull() && !file->_remotePerm.hasPermission(RemotePermissions::PermWrite)) {
            FileSystem::setFileReadOnly(propagator()->fullLocalPath(file->_file), true);
        }
        file->_status = SyncFileItem::Success;
        finalizeOneFile(file);
    }

    _filesToDownload.clear();
    done(SyncFileItem::Success);
}

bool BulkPropagatorDownloadJob::updateMetadata(const SyncFileItemPtr &item)
{
    const QString fullFileName = propagator()->fullLocalPath(item->_file);
    const auto result = propagator()->updateMetadata(*item, Vfs::UpdateMetadataTypes(Vfs::DatabaseMetadata | Vfs::FileMetadata));
    if (!result) {
        abortWithError(item, SyncFileItem::FatalError, tr("Error updating metadata: %1").arg(result.error()));
        return false;
    }
    // A locked file is a value of a successful result, not an error, and needs its own check. It
    // ends as a SoftError, where a failed update is a FatalError.
    if (*result == Vfs::ConvertToPlaceholderResult::Locked) {
        abortWithError(item, SyncFileItem::SoftError, tr("The file %1 is currently in use").arg(item->_file));
        return false;
    }
    propagator()->_journalDb->commit(QStringLiteral("download file start2"));

    // Both name and type must match: a lock under the user's own name whose type is neither
    // UserLock nor TokenLock still makes the file read-only.
    const bool isLockOwnedByCurrentUser = item->_lockOwnerId == propagator()->account()->davUser()
        && (item->_lockOwnerType == SyncFileItemEnums::LockOwnerType::UserLock
            || item->_lockOwnerType == SyncFileItemEnums::LockOwnerType::TokenLock);
    if (item->_locked == SyncFileItemEnums::LockStatus::LockedItem && !isLockOwnedByCurrentUser) {
        qCDebug(lcBulkPropagatorDownloadJob) << fullFileName << "file is locked: making it read only";
        FileSystem::setFileReadOnly(fullFileName, true);
    } else {
        const bool readOnly = !item->_remotePerm.isNull() && !item->_remotePerm.hasPermission(RemotePermissions::PermWrite);
        qCDebug(lcBulkPropagatorDownloadJob) << fullFileName << "file is not locked: making it"
                                             << (readOnly ? "read only" : "read write");
        FileSystem::setFileReadOnlyWeak(fullFileName, readOnly);
    }
    return true;
}

void BulkPropagatorDownloadJob::finalizeOneFile(const SyncFileItemPtr &file)
{
    Q_EMIT propagator()->itemCompleted(file, ErrorCategory::General);
}

void BulkPropagatorDownloadJob::done(SyncFileItem::Status result)
{
    Q_EMIT finished(result);
}

// The item gets its text and status before itemCompleted is emitted, and done comes last, so the
// report of the item precedes the end of the job.
void BulkPropagatorDownloadJob::abortWithError(SyncFileItemPtr item, SyncFileItem::Status status, const QString &error)
{
    qCInfo(lcBulkPropagatorDownloadJob) << "finished with status" << status << error;
    abort(AbortType::Synchronous);
    if (item) {
        item->_errorString = error;
        item->_status = status;
        Q_EMIT propagator()->itemCompleted(item, ErrorCategory::General);
    }
    done(status);
}

} // namespace FHX
