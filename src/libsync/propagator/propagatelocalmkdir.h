#pragma once

#include "propagator/propagateitemjob.h"
#include "tessarinesynclib.h"

namespace FHX {

// Creates in the local sync folder a directory that the server has. A file
// standing at its path is deleted (type change) or moved into a conflict
// copy (conflict); a read-only parent folder is made writable for the
// creation; the new folder is read-only when the server grants no writing.
// Finishes inside start.
class TESSARINESYNC_EXPORT PropagateLocalMkdir : public PropagateItemJob
{
    Q_OBJECT

public:
    using PropagateItemJob::PropagateItemJob;

    // Set by the propagator right after construction: a regular file at the
    // directory's path is deleted first.
    void setRemoveBlockingFile(bool enabled) { removeBlockingFile = enabled; }

public Q_SLOTS:
    void start() override;

private:
    void startLocalMkdir();

    bool removeBlockingFile = false;
};

} // namespace FHX
