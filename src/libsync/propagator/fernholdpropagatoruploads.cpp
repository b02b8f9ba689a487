// FernholdPropagator: the choice of the upload job.

#include "propagator/fernholdpropagator.h"

#include "transfers/propagateuploadfilev1.h"

namespace FHX {

std::unique_ptr<PropagateUploadFileCommon> FernholdPropagator::createUploadJob(SyncFileItemPtr item, bool deleteExisting)
{
    // Files larger than the initial chunk size go up with the newer chunked
    // protocol when the server offers it; that job is added here with it.
    // Until then every file goes up in one request or in older-style chunks.
    auto job = std::make_unique<PropagateUploadFileV1>(this, item);
    job->setDeleteRemoteFirst(deleteExisting);
    return job;
}

} // namespace FHX
