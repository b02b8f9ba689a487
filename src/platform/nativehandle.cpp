#include "nativehandle.h"

#include <cerrno>
#include <unistd.h>

namespace FHX::Platform {

bool closeNativeHandle(NativeHandle handle)
{
    // close() must not be retried on EINTR on Linux: the descriptor is gone.
    return ::close(static_cast<int>(handle)) == 0 || errno == EINTR;
}

std::int64_t readAt(NativeHandle handle, void *buffer, std::int64_t size, std::int64_t offset)
{
    for (;;) {
        const ssize_t read = ::pread(static_cast<int>(handle), buffer, static_cast<size_t>(size), static_cast<off_t>(offset));
        if (read < 0 && errno == EINTR) {
            continue;
        }
        return read;
    }
}

} // namespace FHX::Platform
