/*
 * Runs an ordered list of children inside one node of the job tree. A scheduling pass first offers
 * the running children a turn; if none starts anything, it turns at most one waiting item into a
 * job and starts the next queued job. A child's finished() comes back to slotSubJobFinished(),
 * which retires the child, remembers errors and name problems, and either finalizes or asks for
 * another pass. Once the three lists are empty the composite ends, with the last failing status or
 * Success.
 */
#include "propagator/propagatorcompositejob.h"

#include "common/asserts.h"
#include "propagator/fernholdpropagator.h"
#include "propagator/propagatedirectory.h"
#include "propagator/propagateignorejob.h"
#include "propagator/propagateitemjob.h"

namespace FHX {

Q_LOGGING_CATEGORY(lcDirectory, "stratovel.sync.propagator.directory", QtInfoMsg)

PropagatorCompositeJob::PropagatorCompositeJob(FernholdPropagator *propagator)
    : PropagatorJob(propagator)
{
}

void PropagatorCompositeJob::appendJob(PropagatorJob *job)
{
    job->setAssociatedComposite(this);
    _queuedJobs.append(job);
}

void PropagatorCompositeJob::appendTask(const SyncFileItemPtr &item)
{
    _queuedItems.append(item);
}

bool PropagatorCompositeJob::scheduleSelfOrChild()
{
    if (_state == Finished) {
        return false;
    }
    if (_state == NotYetStarted) {
        _state = Running;
    }

    // A copy: starting a child may finish another one synchronously.
    const auto startedJobs = _startedJobs;
    for (auto *runningJob : startedJobs) {
        FHX_ASSERT(runningJob->_state == Running);
        if (possiblyRunNextJob(runningJob)) {
            return true;
        }
        // No later sibling may start while this one runs.
        if (runningJob->parallelism() == WaitForFinished) {
            return false;
        }
    }

    // Items wait until no ready job is queued, and the loop stops at the first item that gives a
    // job. With items A, B and C where A gives none, B becomes the job and C stays an item.
    while (_queuedJobs.isEmpty() && !_queuedItems.isEmpty()) {
        const SyncFileItemPtr nextTask = _queuedItems.takeFirst();
        if (auto job = propagator()->createJob(nextTask)) {
            appendJob(job.release());
            break;
        }
        if (!propagator()->isDelayedUploadItem(nextTask)) {
            qCWarning(lcDirectory) << "Useless task found for file" << nextTask->destination() << "instruction"
                                   << nextTask->_instruction;
        }
    }

    if (!_queuedJobs.isEmpty()) {
        auto *nextJob = _queuedJobs.takeFirst();
        // Listed as started before it runs: a child may finish inside the call below, and
        // slotSubJobFinished() looks it up in this list.
        _startedJobs.append(nextJob);
        return possiblyRunNextJob(nextJob);
    }

    if (_queuedJobs.isEmpty() && _queuedItems.isEmpty() && _startedJobs.isEmpty() && !_finalizeQueued) {
        // Finish from the event loop, after the current scheduling pass.
        _finalizeQueued = true;
        QMetaObject::invokeMethod(this, &PropagatorCompositeJob::finalize, Qt::QueuedConnection);
    }
    return false;
}

bool PropagatorCompositeJob::possiblyRunNextJob(PropagatorJob *next)
{
    // Running children come through here again on later passes; connecting only before the first
    // start keeps one finished() from being handled twice.
    if (next->_state == NotYetStarted) {
        connect(next, &PropagatorJob::finished, this, &PropagatorCompositeJob::slotSubJobFinished);
    }
    return next->scheduleSelfOrChild();
}

void PropagatorCompositeJob::slotSubJobFinished(SyncFileItem::Status status)
{
    auto *subJob = qobject_cast<PropagatorJob *>(sender());
    FHX_ASSERT(subJob);

    // A child that reports its end twice is counted once.
    const auto index = _startedJobs.indexOf(subJob);
    if (subJob && index < 0) {
        FHX_ASSERT_X(index >= 0, QStringLiteral("a job that is not running reported its end"));
        return;
    }

    if (subJob && !(_childCaseClash && _childInvalidName)) {
        SyncFileItemPtr item;
        if (auto *dir = qobject_cast<PropagateDirectory *>(subJob)) {
            item = dir->_item;
        } else if (auto *ignore = qobject_cast<PropagateIgnoreJob *>(subJob)) {
            item = ignore->_item;
        } else if (auto *itemJob = qobject_cast<PropagateItemJob *>(subJob);
                   itemJob && itemJob->_item->_status == SyncFileItem::FileNameInvalid) {
            // A job that refused its item's name: unless the folder is listed
            // again next run, a change the server made is reported once and
            // then forgotten.
            item = itemJob->_item;
        }
        if (item) {
            if (item->_status == SyncFileItem::FileNameClash || item->_hasChildWithCaseClash) {
                _childCaseClash = true;
            }
            if (item->_status == SyncFileItem::FileNameInvalid || item->_hasChildWithInvalidName) {
                _childInvalidName = true;
            }
        }
    }

    if (subJob) {
        propagator()->retireJob(subJob);
        _startedJobs.remove(index);
    }

    // Other statuses leave _errorStatus alone, so a later success does not hide an earlier
    // failure: SoftError, Success, NormalError ends as NormalError.
    switch (status) {
    case SyncFileItem::FatalError:
    case SyncFileItem::NormalError:
    case SyncFileItem::SoftError:
    case SyncFileItem::DetailError:
    case SyncFileItem::BlacklistedError:
        _errorStatus = status;
        break;
    default:
        break;
    }

    if (_queuedJobs.isEmpty() && _queuedItems.isEmpty() && _startedJobs.isEmpty()) {
        finalize();
    } else {
        propagator()->scheduleNextJob();
    }
}

void PropagatorCompositeJob::finalize()
{
    _finalizeQueued = false;
    // A finalize queued by scheduleSelfOrChild() may arrive after the composite has already ended;
    // finished() must go out only once.
    if (_state == Finished) {
        return;
    }
    _state = Finished;
    Q_EMIT finished(_errorStatus == SyncFileItem::NoStatus ? SyncFileItem::Success : _errorStatus);
}

void PropagatorCompositeJob::abort(PropagatorJob::AbortType abortType)
{
    if (!_startedJobs.isEmpty()) {
        // Counted before the first child is told to stop: a child may emit abortFinished() from
        // inside abort(), and counting up in the loop could reach zero with children still
        // running. Three children count 3, 2, 1, 0, and only the last answer is passed on.
        _abortsPending = _startedJobs.size();
        // A copy: a synchronous abort may finish children.
        const auto startedJobs = _startedJobs;
        for (auto *job : startedJobs) {
            if (abortType == AbortType::Asynchronous) {
                connect(job, &PropagatorJob::abortFinished, this, &PropagatorCompositeJob::slotSubJobAbortFinished);
            }
            job->abort(abortType);
        }
    } else if (abortType == AbortType::Asynchronous) {
        Q_EMIT abortFinished();
    }
}

void PropagatorCompositeJob::slotSubJobAbortFinished()
{
    // A child that reports its abort twice must not end ours early.
    if (auto *subJob = qobject_cast<PropagatorJob *>(sender())) {
        disconnect(subJob, &PropagatorJob::abortFinished, this, &PropagatorCompositeJob::slotSubJobAbortFinished);
    }
    if (_abortsPending <= 0) {
        return;
    }
    if (--_abortsPending == 0) {
        Q_EMIT abortFinished();
    }
}

PropagatorJob::JobParallelism PropagatorCompositeJob::parallelism() const
{
    // The first started child that is not FullParallelism decides for the whole composite. Queued
    // children do not count, so a composite with nothing started lets its siblings run beside it.
    for (auto *job : _startedJobs) {
        if (job->parallelism() != FullParallelism) {
            return job->parallelism();
        }
    }
    return FullParallelism;
}

qint64 PropagatorCompositeJob::committedDiskSpace() const
{
    // Queued children add nothing until they start.
    qint64 needed = 0;
    for (auto *job : _startedJobs) {
        needed += job->committedDiskSpace();
    }
    return needed;
}

} // namespace FHX
