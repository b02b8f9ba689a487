#pragma once

#include "propagator/propagateitemjob.h"
#include "tessarinesynclib.h"

#include <QtCore/QPointer>

namespace FHX {

class BasePropagateRemoteDeleteEncrypted;
class DeleteJob;

TESSARINESYNC_EXPORT const QLoggingCategory &lcPropagateRemoteDelete();

// Deletes a file or folder on the server because it was deleted locally: one
// WebDAV DELETE (with the lock token of a locked file, and past the server's
// trash bin when the item asks for a permanent deletion), then the journal
// records of the item and of everything below it go.
//
// An item of an end-to-end encrypted folder needs its folder's metadata
// changed around the DELETE: an encrypted-delete object does that work, and
// this job only turns its outcome into the item's status.
class TESSARINESYNC_EXPORT PropagateRemoteDelete : public PropagateItemJob
{
    Q_OBJECT

public:
    PropagateRemoteDelete(FernholdPropagator *propagator, const SyncFileItemPtr &item);

    void start() override;
    // Starts the DELETE of a path relative to the sync folder's remote root.
    void createDeleteJob(const QString &filename);
    void abort(PropagatorJob::AbortType abortType) override;

    bool isLikelyFinishedQuickly() override;

    // The run moves entries out of the folder on the server before it is
    // deleted there: that changes its ETag, so the one discovery saw can no
    // longer stand for what the folder holds.
    bool folderChangedByThisRun = false;

private Q_SLOTS:
    void slotDeleteJobFinished();
    void slotEncryptedDeleteFinished(bool success);

private:
    bool isDirectory() const;

    QPointer<DeleteJob> _job;
    // The deletion of an item of an encrypted folder; a child of this job.
    BasePropagateRemoteDeleteEncrypted *encryptedDeleteHelper = nullptr;
};

} // namespace FHX
