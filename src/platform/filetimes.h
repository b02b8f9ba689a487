#pragma once

#include "base/rezirlib.h"

#include <cstdint>

namespace FHX::Platform {

// Sets the last-access and last-modification times of the path itself to the
// given whole second. A symbolic link gets the time on the link: its target may
// lie outside the sync folder and is never touched.
// Returns 0, or the errno value of the failure.
REZIR_EXPORT int setFileTimes(const char *path, std::int64_t unixSeconds);

} // namespace FHX::Platform
