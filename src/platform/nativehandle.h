#pragma once

#include "common/rezirlib.h"

#include <cstdint>

namespace FHX::Platform {

// What the base library holds where the Windows code held a HANDLE: a file
// descriptor (or another small integer resource), with -1 for "none".
using NativeHandle = std::intptr_t;
inline constexpr NativeHandle InvalidNativeHandle = -1;

// Closes a file descriptor; the counterpart of CloseHandle.
REZIR_EXPORT bool closeNativeHandle(NativeHandle handle);

} // namespace FHX::Platform
