#pragma once

#include "propagator/propagateitemjob.h"
#include "tessarinesynclib.h"

namespace FHX {

// Reports an item that is only ignored or in error; nothing is changed on
// either side.
class TESSARINESYNC_EXPORT PropagateIgnoreJob : public PropagateItemJob
{
    Q_OBJECT

public:
    using PropagateItemJob::PropagateItemJob;

public Q_SLOTS:
    void start() override;
};

} // namespace FHX
