#pragma once

#include "base/rezirlib.h"

namespace FHX::Platform {

// Gives the memory the allocator holds free back to the system, so that a
// process that needed much for a while (a large sync) does not keep it
// resident once it is idle. Takes a few milliseconds; call it when a burst
// of work has ended, not in a loop.
REZIR_EXPORT void returnFreeMemory();

} // namespace FHX::Platform
