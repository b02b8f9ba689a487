#include "errortext.h"

#include <cstring>

namespace FHX::Platform {

QString systemErrorText(long code)
{
    // errno values are small positive numbers; anything else (HRESULT-like
    // codes with the top bit set, huge values) has no system text here.
    if (code <= 0 || code >= 4096) {
        return {};
    }
    char buffer[256];
    // GNU strerror_r returns a pointer that may or may not be the buffer.
    const char *text = strerror_r(static_cast<int>(code), buffer, sizeof(buffer));
    if (!text || std::strncmp(text, "Unknown error", 13) == 0) {
        return {};
    }
    return QString::fromLocal8Bit(text);
}

} // namespace FHX::Platform
