#include "common/pinstate.h"

namespace FHX {

namespace {

    // Queued signals carry these by value; they must be known by name before
    // the first such connection is made.
    void registerPinStateMetaTypes()
    {
        qRegisterMetaType<PinState>();
        qRegisterMetaType<VfsItemAvailability>();
    }

} // namespace

Q_CONSTRUCTOR_FUNCTION(registerPinStateMetaTypes)

} // namespace FHX
