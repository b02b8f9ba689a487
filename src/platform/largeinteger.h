#pragma once

#include <QtCore/QtGlobal>

namespace FHX::Platform {

static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "the halves of LargeInteger are laid out for little-endian machines");

// A signed 64-bit count that can also be handed over as its two 32-bit halves,
// the form in which placeholder times and sizes travel in the Windows FILETIME
// scale (100-nanosecond intervals since 1601-01-01 UTC).
union LargeInteger {
    struct
    {
        quint32 lowPart;
        qint32 highPart;
    } parts;
    qint64 quadPart;
};

} // namespace FHX::Platform
