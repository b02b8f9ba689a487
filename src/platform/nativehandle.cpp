#include "nativehandle.h"

#include <cerrno>
#include <unistd.h>

namespace FHX::Platform {

bool closeNativeHandle(NativeHandle handle)
{
    // close() must not be retried on EINTR on Linux: the descriptor is gone.
    return ::close(static_cast<int>(handle)) == 0 || errno == EINTR;
}

} // namespace FHX::Platform
