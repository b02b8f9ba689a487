#pragma once

#include "base/rezirlib.h"

#include <QtCore/QRect>

namespace FHX::Platform {

// Where the desktop's task bar (panel) is, in screen coordinates. Linux
// desktops do not tell other programs where their panels are, so this is
// always a null rectangle: unknown.
REZIR_EXPORT QRect taskbarGeometry();

} // namespace FHX::Platform
