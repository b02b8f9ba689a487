/*
 * Pairs a native handle with its closing function; moves transfer both, and destruction goes
 * through close(). The two deleters give smart pointers the same cleanup for handles and malloc()
 * memory.
 */
#include "common/handle.h"

#include <cstdlib>

namespace FHX::Utility {

Handle::Handle(NativeHandle handle)
    : _handle(handle)
    , _close([](NativeHandle h) { Platform::closeNativeHandle(h); })
{
}

Handle::Handle(NativeHandle handle, CloseFunction &&closeFunction)
    : _handle(handle)
    , _close(std::move(closeFunction))
{
}

// The source is left invalid, so its destructor closes nothing.
Handle::Handle(Handle &&other) noexcept
    : _handle(std::exchange(other._handle, Platform::InvalidNativeHandle))
    , _close(std::exchange(other._close, {}))
{
}

Handle &Handle::operator=(Handle &&other) noexcept
{
    if (this != &other) {
        // Value and closer swap together, so each handle is still closed by its own function.
        std::swap(_handle, other._handle);
        std::swap(_close, other._close);
    }
    return *this;
}

Handle::~Handle()
{
    close();
}

void Handle::close()
{
    if (_handle == Platform::InvalidNativeHandle) {
        return;
    }
    // A handle stored through handle() without a closing function is closed
    // like a descriptor rather than leaked.
    if (_close) {
        _close(_handle);
    } else {
        Platform::closeNativeHandle(_handle);
    }
    // A second close(), such as the destructor's after an explicit one, then returns early.
    _handle = Platform::InvalidNativeHandle;
}

void HandleDeleter::operator()(NativeHandle handle) const
{
    if (handle != Platform::InvalidNativeHandle) {
        Platform::closeNativeHandle(handle);
    }
}

void LocalFreeDeleter::operator()(void *pointer) const
{
    if (pointer) {
        std::free(pointer);
    }
}

} // namespace FHX::Utility
