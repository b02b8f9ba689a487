#pragma once

#include "platform/nativehandle.h"
#include "common/rezirlib.h"

#include <functional>

namespace FHX::Utility {

using Platform::NativeHandle;

// Owns one native handle and closes it once, with the function it was given.
class REZIR_EXPORT Handle
{
public:
    using CloseFunction = std::function<void(NativeHandle)>;

    Handle() = default;
    explicit Handle(NativeHandle handle);
    Handle(NativeHandle handle, CloseFunction &&closeFunction);
    Handle(Handle &&other) noexcept;
    // Exchanges with the other object, which then closes what this one held.
    Handle &operator=(Handle &&other) noexcept;
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    ~Handle();

    void close();

    // For calls that fill the handle in.
    NativeHandle &handle() { return _handle; }

    operator NativeHandle() const { return _handle; }
    // A handle of 0 counts as held: only the invalid value means "none".
    explicit operator bool() const { return _handle != Platform::InvalidNativeHandle; }

private:
    NativeHandle _handle = Platform::InvalidNativeHandle;
    CloseFunction _close;
};

// For owning smart pointers: closes a native handle unless it is the invalid one.
struct REZIR_EXPORT HandleDeleter
{
    void operator()(NativeHandle handle) const;
};

// For owning smart pointers over memory the system allocated with malloc().
struct REZIR_EXPORT LocalFreeDeleter
{
    void operator()(void *pointer) const;
};

} // namespace FHX::Utility
