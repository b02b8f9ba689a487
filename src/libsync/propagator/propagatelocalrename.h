#pragma once

#include "propagator/propagateitemjob.h"
#include "tessarinesynclib.h"

namespace FHX {

// Carries out locally a move or rename that happened on the server: renames
// the local entry, moves its journal record (for a directory, the records
// of everything below it too), keeps its pin state, and remembers a renamed
// directory so that later jobs of the run find their entries under the new
// name. Finishes inside start.
class TESSARINESYNC_EXPORT PropagateLocalRename : public PropagateItemJob
{
    Q_OBJECT

public:
    PropagateLocalRename(FernholdPropagator *propagator, const SyncFileItemPtr &item);

    // A directory's children must be renamed before jobs below the new name run.
    JobParallelism parallelism() const override;

public Q_SLOTS:
    void start() override;

private:
    // Removes the record of one path; false after ending the job.
    bool deleteOldDbRecord(const QString &fileName);
};

} // namespace FHX
