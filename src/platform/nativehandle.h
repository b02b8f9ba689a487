#pragma once

#include "base/rezirlib.h"

#include <cstdint>

namespace FHX::Platform {

// What the base library holds where the Windows code held a HANDLE: a file
// descriptor (or another small integer resource), with -1 for "none".
using NativeHandle = std::intptr_t;
inline constexpr NativeHandle InvalidNativeHandle = -1;

// Closes a file descriptor; the counterpart of CloseHandle.
REZIR_EXPORT bool closeNativeHandle(NativeHandle handle);

// Reads up to `size` bytes at `offset` without moving the handle's own
// position, so several threads can read one file at once; the counterpart of
// ReadFile with an offset. The bytes read, 0 at the end of the file, or -1
// with errno telling why. An interrupted read is retried.
REZIR_EXPORT std::int64_t readAt(NativeHandle handle, void *buffer, std::int64_t size, std::int64_t offset);

} // namespace FHX::Platform
