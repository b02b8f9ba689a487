// FernholdPropagator: the choice of the upload job.

#include "propagator/fernholdpropagator.h"

#include "transfers/propagateuploadfileng.h"
#include "transfers/propagateuploadfilev1.h"

namespace FHX {

std::unique_ptr<PropagateUploadFileCommon> FernholdPropagator::createUploadJob(SyncFileItemPtr item, bool deleteExisting)
{
    // Files larger than the initial chunk size go up with the newer chunked
    // protocol when the server offers it; every other file in one request or
    // in older-style chunks.
    std::unique_ptr<PropagateUploadFileCommon> job;
    if (item->_size > _options._initialChunkSize && _account->capabilities().chunkingNg()) {
        job = std::make_unique<PropagateUploadFileNG>(this, item);
    } else {
        job = std::make_unique<PropagateUploadFileV1>(this, item);
    }
    job->setDeleteRemoteFirst(deleteExisting);
    return job;
}

} // namespace FHX
