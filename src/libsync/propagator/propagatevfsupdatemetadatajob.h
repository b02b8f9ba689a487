#pragma once

#include "propagator/propagateitemjob.h"
#include "tessarinesynclib.h"

namespace FHX {

// Brings a placeholder's in-sync mark up to date; it always succeeds.
class TESSARINESYNC_EXPORT PropagateVfsUpdateMetadataJob : public PropagateItemJob
{
    Q_OBJECT

public:
    using PropagateItemJob::PropagateItemJob;

public Q_SLOTS:
    void start() override;
};

} // namespace FHX
