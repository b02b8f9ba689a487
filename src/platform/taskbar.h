#pragma once

#include "base/rezirlib.h"

#include <QtCore/QRect>

namespace FHX::Platform {

// Where the desktop's task bar (panel) is, in screen coordinates. Linux
// desktops do not tell other programs where their panels are, so this is
// always a null rectangle: unknown.
REZIR_EXPORT QRect taskbarGeometry();

// The screen edge that carries the desktop's panel.
enum class TaskbarEdge { Bottom = 0, Left = 1, Top = 2, Right = 3 };

// The panel's edge of one screen, read from what the window manager keeps
// free of windows: the side where the available area stops short of the
// screen's full area. With panels on several sides the widest one counts
// (Bottom before Left, Top and Right when two are equally wide); with none,
// or rectangles that make no sense, Bottom, where most desktops put it.
REZIR_EXPORT TaskbarEdge taskbarEdge(const QRect &screenGeometry, const QRect &availableGeometry);

} // namespace FHX::Platform
