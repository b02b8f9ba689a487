/*
 * Finds the panel's screen edge by measuring, on each side, the gap between a screen's full and
 * available rectangles.
 */
#include "taskbar.h"

#include <array>
#include <utility>

namespace FHX::Platform {

QRect taskbarGeometry()
{
    return {};
}

TaskbarEdge taskbarEdge(const QRect &screenGeometry, const QRect &availableGeometry)
{
    // Containment guarantees that no inset computed below is negative.
    if (!screenGeometry.isValid() || !availableGeometry.isValid() || !screenGeometry.contains(availableGeometry)) {
        return TaskbarEdge::Bottom;
    }
    // In order of preference when two panels are equally wide.
    const std::array<std::pair<TaskbarEdge, int>, 4> insets{{
        {TaskbarEdge::Bottom, screenGeometry.bottom() - availableGeometry.bottom()},
        {TaskbarEdge::Left, availableGeometry.left() - screenGeometry.left()},
        {TaskbarEdge::Top, availableGeometry.top() - screenGeometry.top()},
        {TaskbarEdge::Right, screenGeometry.right() - availableGeometry.right()},
    }};
    TaskbarEdge edge = TaskbarEdge::Bottom;
    int widest = 0;
    for (const auto &[side, inset] : insets) {
        // Strictly greater, so a tie keeps the earlier entry and all-zero insets leave Bottom:
        // insets of 0, 48, 32, 0 pick Left, then pass over Top.
        if (inset > widest) {
            edge = side;
            widest = inset;
        }
    }
    return edge;
}

} // namespace FHX::Platform
