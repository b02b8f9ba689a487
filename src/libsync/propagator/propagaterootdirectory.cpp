/*
 * Takes a sync run through its stages at the root of the job tree: the contents, then any uploads
 * set aside, then the folder deletions. Scheduling passes move on to the next stage once the
 * contents have finished, and appending a bulk job to the contents opens that stage again. A fatal
 * error in the contents ends the run at once, while the first lesser error is kept and reported
 * after the deletions. Both exits check and set _state, so the finished signal goes out once.
 */
#include "propagator/propagaterootdirectory.h"

#include "common/asserts.h"
#include "propagator/fernholdpropagator.h"
#include "propagator/propagateitemjob.h"
#include "propagator/transferjobfactory.h"

#include <memory>

namespace FHX {

Q_LOGGING_CATEGORY(lcRootDirectory, "stratovel.sync.propagator.root.directory", QtInfoMsg)

PropagateRootDirectory::PropagateRootDirectory(FernholdPropagator *propagator)
    : PropagateDirectory(propagator, SyncFileItemPtr::create())
    , _deletionJobs(propagator)
{
    // The deletions are a composite of their own beside _children, so their end needs its own
    // slot; that slot closes a run without a fatal error.
    connect(&_deletionJobs, &PropagatorJob::finished, this, &PropagateRootDirectory::slotDirDeletionJobsFinished);
}

bool PropagateRootDirectory::scheduleSelfOrChild()
{
    if (_state == Finished) {
        qCDebug(lcRootDirectory) << "root folder fully propagated";
        return false;
    }

    // With uploads set aside, a true result from the base class does not return here; the checks
    // below decide instead.
    if (PropagateDirectory::scheduleSelfOrChild() && propagator()->delayedTasks().empty()) {
        qCDebug(lcRootDirectory) << "root folder has more jobs to do";
        return true;
    }
    // Deletions must not start while content jobs are still running, so this pass offers nothing
    // and a later one tries again.
    if (_children._state != Finished) {
        qCDebug(lcRootDirectory) << "root folder has running jobs to do";
        return false;
    }
    // Uploads set aside for a bulk upload go after the contents and before
    // the deletions. The propagator sets none aside, so this stays idle
    // unless a caller queued some.
    if (!propagator()->delayedTasks().empty()) {
        return scheduleDelayedJobs();
    }
    qCDebug(lcRootDirectory) << "schedule folder deletions step";
    return _deletionJobs.scheduleSelfOrChild();
}

bool PropagateRootDirectory::scheduleDelayedJobs()
{
    qCInfo(lcPropagator) << "PropagateRootDirectory::scheduleDelayedJobs";
    const TransferJobFactory *transferJobs = propagator()->transferJobFactory();
    FHX_ASSERT(transferJobs);
    if (!transferJobs) {
        propagator()->clearDelayedTasks();
        return _deletionJobs.scheduleSelfOrChild();
    }
    // The bulk job is built from the queued tasks before they are cleared. Clearing them lets the
    // next pass get past this stage to the deletions.
    propagator()->setScheduleDelayedTasks(true);
    auto *bulkPropagatorJob = transferJobs->createBulkUploadJob(propagator(), propagator()->delayedTasks());
    propagator()->clearDelayedTasks();
    _children.appendJob(bulkPropagatorJob);
    // The contents had already finished when this stage was reached, so they are set running again
    // to take in the appended job.
    _children._state = Running;
    return _children.scheduleSelfOrChild();
}

void PropagateRootDirectory::slotSubJobsFinished(SyncFileItem::Status status)
{
    if (_state == Finished) {
        return;
    }
    // A fatal error skips the deletions. Setting _state before the signal makes later calls of
    // either finish slot return early.
    if (status == SyncFileItem::FatalError) {
        abort(AbortType::Synchronous);
        _state = Finished;
        qCInfo(lcPropagator) << "PropagateRootDirectory::slotSubJobsFinished"
                             << "emit finished" << status;
        Q_EMIT finished(status);
        return;
    }
    // Keeps the first error and ignores later ones; ignored files and restorations do not count as
    // errors here. The run goes on, and the next job is asked for in any case.
    if (_firstErrorStatus == SyncFileItem::NoStatus && status >= SyncFileItem::FatalError
        && status <= SyncFileItem::BlacklistedError && status != SyncFileItem::FileIgnored
        && status != SyncFileItem::Restoration) {
        _firstErrorStatus = status;
    }
    propagator()->scheduleNextJob();
}

void PropagateRootDirectory::appendDirDeletionJob(PropagatorJob *job)
{
    // The cast serves the log line alone; a job of another type is queued just the same.
    if (auto *dir = qobject_cast<PropagateDirectory *>(job)) {
        qCDebug(lcRootDirectory) << "new folder deletion job" << dir->_item->_file;
    }
    _deletionJobs.appendJob(job);
}

void PropagateRootDirectory::slotDirDeletionJobsFinished(SyncFileItem::Status status)
{
    if (_state == Finished) {
        return;
    }
    _state = Finished;
    // A kept error replaces Success and nothing else: contents with BlacklistedError and deletions
    // with Success report BlacklistedError, but deletions ending in FatalError report FatalError.
    Q_EMIT finished(status == SyncFileItem::Success && _firstErrorStatus != SyncFileItem::NoStatus ? _firstErrorStatus
                                                                                                  : status);
}

void PropagateRootDirectory::abort(PropagatorJob::AbortType abortType)
{
    if (_dirJob) {
        _dirJob->abort(AbortType::Synchronous);
    }
    if (abortType == AbortType::Asynchronous) {
        // Both composites must report their abort before the root does.
        struct AbortsFinished {
            bool children = false;
            bool deletions = false;
            bool reported = false;
        };
        // Shared by the lambdas, so it outlives this call until both single-shot connections have
        // fired. They are made before the aborts below, so a composite that reports at once is
        // still heard.
        auto state = std::make_shared<AbortsFinished>();
        const auto reportWhenBoth = [this, state] {
            if (state->children && state->deletions && !state->reported) {
                state->reported = true;
                Q_EMIT abortFinished();
            }
        };
        connect(&_children, &PropagatorJob::abortFinished, this, [state, reportWhenBoth] {
            state->children = true;
            reportWhenBoth();
        }, Qt::SingleShotConnection);
        connect(&_deletionJobs, &PropagatorJob::abortFinished, this, [state, reportWhenBoth] {
            state->deletions = true;
            reportWhenBoth();
        }, Qt::SingleShotConnection);
    }
    _children.abort(abortType);
    _deletionJobs.abort(abortType);
}

qint64 PropagateRootDirectory::committedDiskSpace() const
{
    return _deletionJobs.committedDiskSpace() + PropagateDirectory::committedDiskSpace();
}

} // namespace FHX
