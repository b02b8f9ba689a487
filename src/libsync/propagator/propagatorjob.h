#pragma once

#include "core/syncfileitem.h"
#include "core/errorcategory.h"
#include "tessarinesynclib.h"

#include <QtCore/QObject>
#include <QtNetwork/QNetworkReply>

namespace FHX {

class FernholdPropagator;
class LocalTreeRemoval;
class PropagatorCompositeJob;

// A node of the job tree of one sync run. The propagator's scheduler asks the
// root for a job to start until it answers false; every job tells its parent
// through `finished` when it is done.
//
// Every job belongs to the propagator: a job that still exists when the
// propagator goes away is deleted with it, in the order the jobs were made.
// The propagator keeps them in a list of its own rather than as QObject
// children: a run makes and deletes tens of thousands of jobs, and each
// deletion would search and shift QObject's list of children, so a run's cost
// would grow with the square of its size.
class TESSARINESYNC_EXPORT PropagatorJob : public QObject
{
    Q_OBJECT

public:
    enum AbortType {
        Synchronous = 0,
        Asynchronous = 1,
    };
    Q_ENUM(AbortType)

    enum JobState {
        NotYetStarted = 0,
        Running = 1,
        Finished = 2,
    };
    Q_ENUM(JobState)

    enum JobParallelism {
        // Siblings may run beside the job.
        FullParallelism = 0,
        // No later sibling starts before the job finished.
        WaitForFinished = 1,
    };
    Q_ENUM(JobParallelism)

    explicit PropagatorJob(FernholdPropagator *propagator);
    ~PropagatorJob() override;

    virtual JobParallelism parallelism() const { return FullParallelism; }

    // Jobs likely to finish quickly may run beyond the transfer limit, so
    // that small work does not wait behind large transfers.
    virtual bool isLikelyFinishedQuickly() { return false; }

    // The bytes the job is about to write to the local disk.
    virtual qint64 committedDiskSpace() const { return 0; }

    // The removal of the local folder tree the job removes or replaces, which
    // learns what discovery saw inside the tree while the job tree is built;
    // null for a job that removes no local tree.
    virtual LocalTreeRemoval *localTreeRemoval() { return nullptr; }

    // The composite that queued the job, not owned.
    void setAssociatedComposite(PropagatorCompositeJob *job) { _associatedComposite = job; }

    // The propagator the job was made for; null when there is none.
    FernholdPropagator *propagator() const { return _propagator; }

    static ErrorCategory errorCategoryFromNetworkError(QNetworkReply::NetworkError error);

    JobState _state = NotYetStarted;

public Q_SLOTS:
    // Asynchronous: ends with `abortFinished`. Synchronous: the job stops
    // at once and reports nothing more.
    virtual void abort(FHX::PropagatorJob::AbortType abortType);

    // Starts this job or one of its descendants and returns true, or returns
    // false when nothing can start now.
    virtual bool scheduleSelfOrChild() = 0;

Q_SIGNALS:
    void finished(FHX::SyncFileItem::Status status);
    void abortFinished(FHX::SyncFileItem::Status status = SyncFileItem::NormalError);

protected:
    PropagatorCompositeJob *_associatedComposite = nullptr;

private:
    friend class FernholdPropagator;
    FernholdPropagator *_propagator = nullptr;
    // Neighbours in the propagator's list of its jobs.
    PropagatorJob *_previousJob = nullptr;
    PropagatorJob *_nextJob = nullptr;
};

} // namespace FHX
