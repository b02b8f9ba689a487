#pragma once

#include "common/vfs.h"
#include "propagator/propagatorjob.h"
#include "tessarinesynclib.h"

#include <optional>

namespace FHX {

// The job for one sync item. `start` does the work; `done` is the only way it
// ends: it records the outcome on the item, keeps the journal's error
// blacklist, reports the item to the engine and aborts the run on a fatal
// error.
class TESSARINESYNC_EXPORT PropagateItemJob : public PropagatorJob
{
    Q_OBJECT

public:
    PropagateItemJob(FernholdPropagator *propagator, const SyncFileItemPtr &item);
    ~PropagateItemJob() override;

    JobParallelism parallelism() const override { return _jobParallelism; }
    bool scheduleSelfOrChild() override;

    // Ends the job; called exactly once. Jobs that override it add their own
    // clean-up and then call this implementation.
    virtual void done(SyncFileItem::Status status, const QString &errorString = QString(),
        ErrorCategory category = ErrorCategory::Unspecified);

    // Whether an ancestor folder of the item is end-to-end encrypted.
    bool hasEncryptedAncestor() const;

    SyncFileItemPtr _item;

public Q_SLOTS:
    // Public and a slot so the scheduler can invoke it by name.
    virtual void start() = 0;

protected:
    // Writes `item`'s metadata through the propagator. When that fails, or the
    // file is in use, the job ends with the matching error and false comes back.
    // `knownInode` as for FernholdPropagator::updateMetadata.
    bool updateMetadataOrFinish(const SyncFileItem &item, Vfs::UpdateMetadataTypes updateType = Vfs::AllMetadata,
        ErrorCategory category = ErrorCategory::General, std::optional<quint64> knownInode = {});

    // Fixed at construction: encrypted items never run beside their siblings.
    JobParallelism _jobParallelism = FullParallelism;

private:
    // Tells the server's client-status collection about problem outcomes.
    void reportItemClientStatus() const;
};

} // namespace FHX
