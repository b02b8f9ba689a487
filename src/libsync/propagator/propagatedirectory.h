#pragma once

#include "propagator/propagatorcompositejob.h"
#include "tessarinesynclib.h"

#include <memory>

namespace FHX {

class PropagateItemJob;

// One directory of the run: first the job for the directory itself, then its
// contents. When the contents succeeded, the directory's journal record, time
// and permissions are brought up to date.
class TESSARINESYNC_EXPORT PropagateDirectory : public PropagatorJob
{
    Q_OBJECT

public:
    PropagateDirectory(FernholdPropagator *propagator, const SyncFileItemPtr &item);
    ~PropagateDirectory() override;

    void appendJob(PropagatorJob *job) { _children.appendJob(job); }
    void appendTask(const SyncFileItemPtr &item) { _children.appendTask(item); }

    // One more item that the directory's own job stands for in progress reports.
    void increaseAffectedCount();

    // The item is moved to the trash bin instead of being deleted when the
    // directory's own job removes the directory.
    void willDeleteItemToClientTrashBin(const SyncFileItemPtr &item);

    // An item inside the directory that discovery judged to go with it: what
    // discovery saw of it is what the directory's own job may remove, here
    // or on the server.
    void willDeleteItemWithFolder(const SyncFileItemPtr &item);

    // An item inside the directory is moved out of it on the server before
    // the directory's own job deletes it there.
    void willMoveItemOutOfFolder(const SyncFileItemPtr &item);

    LocalTreeRemoval *localTreeRemoval() override;
    JobParallelism parallelism() const override;
    qint64 committedDiskSpace() const override;
    void abort(FHX::PropagatorJob::AbortType abortType) override;
    bool scheduleSelfOrChild() override;

    SyncFileItemPtr _item;
    // The job for the directory item itself; null when it needs none.
    std::unique_ptr<PropagateItemJob> _dirJob;
    // The directory's contents.
    PropagatorCompositeJob _children;
    // For a removal deferred to the end of the run: the folder around it that
    // this run moves. Its path is the folder's new one, which exists on the
    // server only once that move succeeded.
    SyncFileItemPtr _enclosingMove;

private Q_SLOTS:
    virtual void slotSubJobsFinished(FHX::SyncFileItem::Status status);
    void slotFirstJobFinished(FHX::SyncFileItem::Status status);

private:
    // Makes the directory read-only or writable as the server's permissions say.
    void applyServerPermissions();
};

} // namespace FHX
