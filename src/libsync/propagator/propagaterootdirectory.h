#pragma once

#include "propagator/propagatedirectory.h"
#include "tessarinesynclib.h"

namespace FHX {

// The root of a run's job tree. Its contents run first; the directory
// deletions are held back until everything else is done, so that moves out of
// a deleted directory happen before it goes.
class TESSARINESYNC_EXPORT PropagateRootDirectory : public PropagateDirectory
{
    Q_OBJECT

public:
    explicit PropagateRootDirectory(FernholdPropagator *propagator);

    JobParallelism parallelism() const override { return WaitForFinished; }
    qint64 committedDiskSpace() const override;
    void abort(FHX::PropagatorJob::AbortType abortType) override;
    bool scheduleSelfOrChild() override;
    // Runs the uploads set aside for a bulk upload as one job among the
    // contents.
    bool scheduleDelayedJobs();

    // The deferred directory deletions.
    PropagatorCompositeJob _deletionJobs;

public Q_SLOTS:
    void appendDirDeletionJob(FHX::PropagatorJob *job);

private Q_SLOTS:
    void slotSubJobsFinished(FHX::SyncFileItem::Status status) override;
    void slotDirDeletionJobsFinished(FHX::SyncFileItem::Status status);

private:
    // The first non-fatal error of the contents, reported when the run ends.
    SyncFileItem::Status _firstErrorStatus = SyncFileItem::NoStatus;
};

} // namespace FHX
