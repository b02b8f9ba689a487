#pragma once

#include "base/rezirlib.h"

namespace FHX::Platform {

// Whether the desktop has a sound server to play on: Qt plays sound through
// PulseAudio (or PipeWire's PulseAudio service), found by the PULSE_SERVER
// variable or by its socket in the user's runtime folder or the system's.
// Asking Qt itself would have it complain in the log each time there is
// none.
REZIR_EXPORT bool soundOutputAvailable();

} // namespace FHX::Platform
