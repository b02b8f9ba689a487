#pragma once

#include "propagator/propagatorjob.h"
#include "tessarinesynclib.h"

#include <QtCore/QList>

namespace FHX {

// An ordered set of jobs run in parallel or one after another, as each
// child's parallelism allows. Items may be queued instead of jobs; they become
// jobs only when their turn comes, so a large directory costs one job object
// at a time.
//
// The composite deletes its children (deferred) when they finish, never in
// its destructor: jobs still alive go with the propagator.
class TESSARINESYNC_EXPORT PropagatorCompositeJob : public PropagatorJob
{
    Q_OBJECT

public:
    explicit PropagatorCompositeJob(FernholdPropagator *propagator);

    void appendJob(PropagatorJob *job);
    void appendTask(const SyncFileItemPtr &item);

    JobParallelism parallelism() const override;
    qint64 committedDiskSpace() const override;
    void abort(FHX::PropagatorJob::AbortType abortType) override;
    bool scheduleSelfOrChild() override;

    // Jobs not yet started.
    QList<PropagatorJob *> _queuedJobs;
    // Items whose jobs are not created yet.
    SyncFileItemVector _queuedItems;
    // Jobs started and not finished.
    QList<PropagatorJob *> _startedJobs;
    // NoStatus until a child fails; then the last failing status.
    SyncFileItem::Status _errorStatus = SyncFileItem::NoStatus;
    // Children whose asynchronous abort has not finished.
    int _abortsPending = 0;
    // A finished child directory or ignored item reported a case clash or an
    // invalid name.
    bool _childCaseClash = false;
    bool _childInvalidName = false;

private:
    // A finalize is waiting in the event loop; passes over an empty composite
    // until then ask for none more.
    bool _finalizeQueued = false;

private Q_SLOTS:
    void slotSubJobAbortFinished();
    bool possiblyRunNextJob(FHX::PropagatorJob *next);
    void slotSubJobFinished(FHX::SyncFileItem::Status status);
    void finalize();
};

} // namespace FHX
