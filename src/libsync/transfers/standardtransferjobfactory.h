#pragma once

#include "propagator/transferjobfactory.h"
#include "tessarinesynclib.h"

namespace FHX {

// The transfer jobs of this library: GET downloads, uploads in one request or
// in chunks as the server allows, bulk placeholders and bulk uploads, limited
// by one BandwidthManager per propagator.
class TESSARINESYNC_EXPORT StandardTransferJobFactory : public TransferJobFactory
{
public:
    std::shared_ptr<BandwidthManager> createBandwidthManager(FernholdPropagator *propagator) const override;
    std::unique_ptr<PropagateItemJob> createDownloadJob(FernholdPropagator *propagator, const SyncFileItemPtr &item,
        bool deleteExistingFolder) const override;
    std::unique_ptr<PropagateItemJob> createUploadJob(FernholdPropagator *propagator, const SyncFileItemPtr &item,
        bool deleteExisting) const override;
    PropagatorJob *createBulkDownloadJob(FernholdPropagator *propagator, PropagateDirectory *directory) const override;
    bool addBulkDownloadItem(PropagatorJob *job, const SyncFileItemPtr &item) const override;
    PropagatorJob *createBulkUploadJob(FernholdPropagator *propagator, const std::deque<SyncFileItemPtr> &items) const override;
};

} // namespace FHX
