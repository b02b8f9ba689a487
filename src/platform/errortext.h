#pragma once

#include "base/rezirlib.h"

#include <QtCore/QString>

namespace FHX::Platform {

// The system's message for an error code the platform layer reported (an errno
// value), or a null string when the system has none.
REZIR_EXPORT QString systemErrorText(long code);

} // namespace FHX::Platform
