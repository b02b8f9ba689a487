/*
 * Asks the server to lock or unlock a file, and answers from the sync journal whether a file is
 * locked and whether it may be unlocked. A request is entered in _lockStatusChangeInprogress, runs
 * as a LockFileJob and is taken out when the job ends, before the result goes out as a signal. The
 * two queries read the local journal record and send nothing.
 */
#include "account/account.h"

#include "account/lockfilejob.h"
#include "common/syncjournaldb.h"
#include "common/syncjournalfilerecord.h"

namespace FHX {

// --- file locks ---

void Account::setLockFileState(const QString &serverRelativePath, const QString &remoteSyncPathWithTrailingSlash,
    const QString &localSyncPath, const QString &etag, SyncJournalDb *const journal,
    const SyncFileItemEnums::LockStatus lockStatus, const SyncFileItemEnums::LockOwnerType lockOwnerType)
{
    // operator[] makes an empty list for a path not seen yet. Just the same status counts as a
    // duplicate: with LockedItem under way for "/a.txt", a second LockedItem returns here, while
    // UnlockedItem gets a job of its own.
    auto &lockStatusJobInProgress = _lockStatusChangeInprogress[serverRelativePath];
    if (lockStatusJobInProgress.contains(lockStatus)) {
        qCWarning(lcAccount) << "Already running a job with lockStatus:" << lockStatus << " for: " << serverRelativePath;
        return;
    }
    lockStatusJobInProgress.push_back(lockStatus);

    auto *job = new LockFileJob(sharedFromThis(), journal, serverRelativePath, remoteSyncPathWithTrailingSlash, localSyncPath,
        etag, lockStatus, lockOwnerType);
    connect(job, &LockFileJob::finishedWithoutError, this, [this, serverRelativePath, lockStatus]() {
        // The entry goes before the signal, so a receiver may ask for the same change of this path
        // at once without being turned away as a duplicate.
        removeLockStatusChangeInprogress(serverRelativePath, lockStatus);
        Q_EMIT lockFileSuccess();
    });
    connect(job, &LockFileJob::finishedWithError, this,
        [this, serverRelativePath, lockStatus](const int httpErrorCode, const QString &errorString, const QString &lockOwnerName) {
            removeLockStatusChangeInprogress(serverRelativePath, lockStatus);
            // Drops the leading slash: "/Docs/a.txt" is shown as "Docs/a.txt".
            const QString shownPath = serverRelativePath.mid(1);
            QString message;
            if (httpErrorCode == LockFileJob::LOCKED_HTTP_ERROR_CODE) {
                message = tr("File %1 is already locked by %2.").arg(shownPath, lockOwnerName);
            } else if (lockStatus == SyncFileItemEnums::LockStatus::LockedItem) {
                message = tr("Lock operation on %1 failed with error %2").arg(shownPath, errorString);
            } else {
                message = tr("Unlock operation on %1 failed with error %2").arg(shownPath, errorString);
            }
            Q_EMIT lockFileError(message);
        });
    job->start();
}

void Account::removeLockStatusChangeInprogress(const QString &serverRelativePath, const SyncFileItemEnums::LockStatus lockStatus)
{
    const auto it = _lockStatusChangeInprogress.find(serverRelativePath);
    if (it == _lockStatusChangeInprogress.end()) {
        return;
    }
    it->removeAll(lockStatus);
    // An emptied list takes its key along, so paths without a running job do not pile up in the
    // map.
    if (it->isEmpty()) {
        _lockStatusChangeInprogress.erase(it);
    }
}

SyncFileItemEnums::LockStatus Account::fileLockStatus(SyncJournalDb *const journal, const QString &folderRelativePath) const
{
    SyncJournalFileRecord record;
    // Without a journal or a record the file counts as unlocked.
    if (journal && journal->getFileRecord(folderRelativePath, &record) && record._lockstate._locked) {
        return SyncFileItemEnums::LockStatus::LockedItem;
    }
    return SyncFileItemEnums::LockStatus::UnlockedItem;
}

// Judges by who holds the lock, as the journal last recorded it. It does not look at _locked, so
// true does not mean that there is a lock; fileLockStatus() tells that.
bool Account::fileCanBeUnlocked(SyncJournalDb *const journal, const QString &folderRelativePath) const
{
    SyncJournalFileRecord record;
    if (!journal || !journal->getFileRecord(folderRelativePath, &record)) {
        return false;
    }

    const auto ownerType = record._lockstate._lockOwnerType;
    if (ownerType == static_cast<qint64>(SyncFileItemEnums::LockOwnerType::AppLock)) {
        qCWarning(lcAccount) << folderRelativePath << "cannot be unlocked: app lock";
        return false;
    }
    if (ownerType == static_cast<qint64>(SyncFileItemEnums::LockOwnerType::UserLock) && record._lockstate._lockOwnerId != davUser()) {
        qCWarning(lcAccount) << folderRelativePath << "cannot be unlocked: user lock from" << record._lockstate._lockOwnerId;
        return false;
    }
    if (ownerType == static_cast<qint64>(SyncFileItemEnums::LockOwnerType::TokenLock) && record._lockstate._lockToken.isEmpty()) {
        qCWarning(lcAccount) << folderRelativePath << "cannot be unlocked: token lock without known token";
        return false;
    }
    return true;
}

} // namespace FHX
