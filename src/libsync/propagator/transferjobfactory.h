#pragma once

#include "core/syncfileitem.h"
#include "tessarinesynclib.h"

#include <deque>
#include <memory>

namespace FHX {

class BandwidthManager;
class FernholdPropagator;
class PropagateDirectory;
class PropagateItemJob;
class PropagatorJob;

// Makes the jobs that carry file contents between the disk and the server
// (downloads, uploads and their bulk forms) and the bandwidth manager they
// share. Those jobs work through the propagator, so the propagator only
// schedules them and gets them from here; whoever sets a propagator up to
// transfer files hands it a factory (see FernholdPropagator::setTransferJobFactory).
class TESSARINESYNC_EXPORT TransferJobFactory
{
public:
    virtual ~TransferJobFactory() = default;

    // The bandwidth manager of the propagator's run, made with the
    // propagator's address; the propagator is its only owner.
    virtual std::shared_ptr<BandwidthManager> createBandwidthManager(FernholdPropagator *propagator) const = 0;

    // Downloads the item; with `deleteExistingFolder` a local folder in the
    // file's place is removed first.
    virtual std::unique_ptr<PropagateItemJob> createDownloadJob(FernholdPropagator *propagator, const SyncFileItemPtr &item,
        bool deleteExistingFolder) const = 0;
    // Uploads the item; with `deleteExisting` the remote entry in its place is
    // deleted first.
    virtual std::unique_ptr<PropagateItemJob> createUploadJob(FernholdPropagator *propagator, const SyncFileItemPtr &item,
        bool deleteExisting) const = 0;

    // A job that makes the new placeholders of `directory` all at once; the
    // items come through addBulkDownloadItem.
    virtual PropagatorJob *createBulkDownloadJob(FernholdPropagator *propagator, PropagateDirectory *directory) const = 0;
    // Hands the item to `job` when it is such a bulk placeholder job; false
    // when it is another job.
    virtual bool addBulkDownloadItem(PropagatorJob *job, const SyncFileItemPtr &item) const = 0;

    // Uploads the items in bulk requests.
    virtual PropagatorJob *createBulkUploadJob(FernholdPropagator *propagator, const std::deque<SyncFileItemPtr> &items) const = 0;
};

} // namespace FHX
