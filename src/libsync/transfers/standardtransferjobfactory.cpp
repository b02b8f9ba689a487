/*
 * Chooses and creates the job that moves an item, and prepares it before the propagator gets it.
 * Single downloads and uploads come back as owning pointers, bulk jobs as plain pointers. The only
 * real choice is between the two upload protocols, which depends on file size and server
 * capability.
 */
#include "transfers/standardtransferjobfactory.h"

#include "account/account.h"
#include "propagator/fernholdpropagator.h"
#include "transfers/bandwidthmanager.h"
#include "transfers/bulkpropagatordownloadjob.h"
#include "transfers/bulkpropagatorjob.h"
#include "transfers/propagatedownload.h"
#include "transfers/propagateuploadfileng.h"
#include "transfers/propagateuploadfilev1.h"

namespace FHX {

std::shared_ptr<BandwidthManager> StandardTransferJobFactory::createBandwidthManager(FernholdPropagator *propagator) const
{
    return std::make_shared<BandwidthManager>(propagator);
}

std::unique_ptr<PropagateItemJob> StandardTransferJobFactory::createDownloadJob(FernholdPropagator *propagator,
    const SyncFileItemPtr &item, bool deleteExistingFolder) const
{
    auto job = std::make_unique<PropagateDownloadFile>(propagator, item);
    // Set before the job is handed out, so the caller gets it fully configured.
    job->setDeleteExistingFolder(deleteExistingFolder);
    return job;
}

std::unique_ptr<PropagateItemJob> StandardTransferJobFactory::createUploadJob(FernholdPropagator *propagator,
    const SyncFileItemPtr &item, bool deleteExisting) const
{
    // Files larger than the initial chunk size go up with the newer chunked
    // protocol when the server offers it; every other file in one request or
    // in older-style chunks.
    std::unique_ptr<PropagateUploadFileCommon> job;
    // The comparison is strict: with an initial chunk size of 10 MB, a file of exactly 10 MB still
    // takes the V1 job, and one byte more takes the NG job if the server offers it.
    if (item->_size > propagator->syncOptions()._initialChunkSize && propagator->account()->capabilities().chunkingNg()) {
        job = std::make_unique<PropagateUploadFileNG>(propagator, item);
    } else {
        job = std::make_unique<PropagateUploadFileV1>(propagator, item);
    }
    // Set through the common base, so it holds for both protocols.
    job->setDeleteRemoteFirst(deleteExisting);
    return job;
}

PropagatorJob *StandardTransferJobFactory::createBulkDownloadJob(FernholdPropagator *propagator, PropagateDirectory *directory) const
{
    return new BulkPropagatorDownloadJob(propagator, directory);
}

bool StandardTransferJobFactory::addBulkDownloadItem(PropagatorJob *job, const SyncFileItemPtr &item) const
{
    // The cast gives null for another kind of job and for a null pointer. False then means that
    // the item was not added, and the caller still has to place it.
    auto *bulkJob = qobject_cast<BulkPropagatorDownloadJob *>(job);
    if (!bulkJob) {
        return false;
    }
    bulkJob->addDownloadItem(item);
    return true;
}

PropagatorJob *StandardTransferJobFactory::createBulkUploadJob(FernholdPropagator *propagator, const std::deque<SyncFileItemPtr> &items) const
{
    return new BulkPropagatorJob(propagator, items);
}

} // namespace FHX
