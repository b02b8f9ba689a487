/*
 * Computes window positions from one snapshot of the desktop; moving the windows is left to the
 * caller. The cursor picks the screen, and that screen's full and available rectangles feed the
 * later steps. From them and the tray icon come the taskbar's edge, then a reference point beside
 * it, then a top-left corner, which is finally shifted back onto the screen if it sticks out.
 * Notifications take the same path but may be anchored to a named screen corner instead of the
 * icon. A changed desktop needs a new object.
 */
#include "tray/trayplacement.h"

#include "platform/taskbar.h"

#include <algorithm>
#include <array>
#include <utility>

namespace FHX {

TrayPlacement::TrayPlacement(Desktop desktop)
    : _desktop(std::move(desktop))
{
}

// The cursor can lie on no listed screen, for instance in a gap between screens. The primary
// screen then stands in, or the first one if the primary index is out of range; -1 means there are
// no screens, and callers must check for it before indexing.
int TrayPlacement::screenAtCursor() const
{
    for (int i = 0; i < _desktop.screens.size(); ++i) {
        if (_desktop.screens.at(i).geometry.contains(_desktop.cursor)) {
            return i;
        }
    }
    if (_desktop.primaryScreen >= 0 && _desktop.primaryScreen < _desktop.screens.size()) {
        return _desktop.primaryScreen;
    }
    return _desktop.screens.isEmpty() ? -1 : 0;
}

QRect TrayPlacement::screenAvailableRect() const
{
    const int screen = screenAtCursor();
    return screen < 0 ? QRect() : _desktop.screens.at(screen).availableGeometry;
}

QRect TrayPlacement::screenFullRect() const
{
    const int screen = screenAtCursor();
    return screen < 0 ? QRect() : _desktop.screens.at(screen).geometry;
}

// Without a valid icon geometry the cursor stands in for the icon.
QPoint TrayPlacement::trayIconCenter() const
{
    return _desktop.trayIconGeometry.isValid() ? _desktop.trayIconGeometry.center() : _desktop.cursor;
}

Systray::TaskBarPosition TrayPlacement::taskbarScreenEdge() const
{
    const QRect full = screenFullRect();
    // Equal rectangles mean that no panel has reserved room. The icon can then decide the edge,
    // but only if its geometry is known.
    if (full.isValid() && full == screenAvailableRect() && _desktop.trayIconGeometry.isValid()) {
        // A panel that reserves no room (one that hides, or lies over the
        // windows) tells nothing by the available area; the icon on it does:
        // its panel is at the screen's edge nearest to it.
        const QPoint c = trayIconCenter();
        // On a 1920x1080 screen at (0, 0), an icon centred at (1900, 1060) is 19 from the bottom
        // and 19 from the right. The first smallest entry wins, so the order of this list settles
        // the tie: Bottom.
        const std::array<std::pair<Systray::TaskBarPosition, int>, 4> distances{{
            {Systray::TaskBarPosition::Bottom, full.bottom() - c.y()},
            {Systray::TaskBarPosition::Left, c.x() - full.left()},
            {Systray::TaskBarPosition::Top, c.y() - full.top()},
            {Systray::TaskBarPosition::Right, full.right() - c.x()},
        }};
        const auto nearest = std::min_element(distances.cbegin(), distances.cend(),
            [](const auto &first, const auto &second) { return first.second < second.second; });
        return nearest->first;
    }
    switch (Platform::taskbarEdge(full, screenAvailableRect())) {
    case Platform::TaskbarEdge::Left:
        return Systray::TaskBarPosition::Left;
    case Platform::TaskbarEdge::Top:
        return Systray::TaskBarPosition::Top;
    case Platform::TaskbarEdge::Right:
        return Systray::TaskBarPosition::Right;
    case Platform::TaskbarEdge::Bottom:
        break;
    }
    return Systray::TaskBarPosition::Bottom;
}

// The point lies windowSpacing inside the available area at the taskbar's edge; along that edge it
// follows the icon, so the window opens beside it.
QPoint TrayPlacement::computeWindowReferencePoint() const
{
    const QPoint c = trayIconCenter();
    const QRect a = screenAvailableRect();
    const Systray::TaskBarPosition edge = taskbarScreenEdge();
    qCDebug(lcSystray) << "screenRect:" << a;
    qCDebug(lcSystray) << "taskbarScreenEdge:" << edge;
    qCDebug(lcSystray) << "trayIconCenter:" << c;

    switch (edge) {
    case Systray::TaskBarPosition::Left:
        return {a.left() + windowSpacing, c.y()};
    case Systray::TaskBarPosition::Top:
        return {c.x(), a.top() + windowSpacing};
    case Systray::TaskBarPosition::Right:
        return {a.right() - windowSpacing, c.y()};
    case Systray::TaskBarPosition::Bottom:
        break;
    }
    return {c.x(), a.bottom() - windowSpacing};
}

// Left and Top let the window grow away from the reference point, Right and Bottom subtract its
// size; at Top and Bottom it is centred on the icon. With the taskbar at the bottom, a reference
// point of (1800, 1036) and a 400x500 window give (1600, 536). On a 1920 wide screen that sticks
// out on the right, so the last step shifts it left.
QPoint TrayPlacement::computeWindowPosition(int width, int height) const
{
    const QPoint r = computeWindowReferencePoint();
    const Systray::TaskBarPosition edge = taskbarScreenEdge();
    QPoint topLeft;
    switch (edge) {
    case Systray::TaskBarPosition::Left:
        topLeft = r;
        break;
    case Systray::TaskBarPosition::Top:
        topLeft = {r.x() - width / 2, r.y()};
        break;
    case Systray::TaskBarPosition::Right:
        topLeft = {r.x() - width, r.y()};
        break;
    case Systray::TaskBarPosition::Bottom:
        topLeft = {r.x() - width / 2, r.y() - height};
        break;
    }
    const QPoint bottomRight(topLeft.x() + width, topLeft.y() + height);
    const QRect adjusted = keepRectOnScreen(windowSpacing, topLeft, bottomRight);
    qCDebug(lcSystray) << "taskbarScreenEdge:" << edge;
    qCDebug(lcSystray) << "screenRect:" << screenFullRect();
    qCDebug(lcSystray) << "windowRect (reference)" << QRect(topLeft, bottomRight);
    qCDebug(lcSystray) << "windowRect (adjusted)" << adjusted;
    return adjusted.topLeft();
}

// Shifts the rectangle without resizing it, each axis by itself. The spacing counts only when a
// side sticks out: with a screen right of 1919, a spacing of 10 and a rectangle right of 2000, dx
// is -91 and the right side lands on 1909. A rectangle already within the full screen stays where
// it is.
QRect TrayPlacement::keepRectOnScreen(int spacing, const QPoint &topLeft, const QPoint &bottomRight) const
{
    const QRect s = screenFullRect();
    const QRect r(topLeft, bottomRight);
    int dx = 0;
    int dy = 0;
    if (r.left() < s.left()) {
        dx = spacing + s.left() - r.left();
    } else if (r.right() > s.right()) {
        dx = s.right() - spacing - r.right();
    }
    if (r.top() < s.top()) {
        dy = spacing + s.top() - r.top();
    } else if (r.bottom() > s.bottom()) {
        dy = s.bottom() - spacing - r.bottom();
    }
    return r.translated(dx, dy);
}

// Gives the point and the edge a notification is aligned to. Named corners count as Top or Bottom,
// so their left or right half is found by comparing x; Default ignores the area and uses the icon
// and the detected taskbar edge.
std::pair<QPoint, Systray::TaskBarPosition> TrayPlacement::anchorFor(Systray::NotificationPosition position, const QRect &area) const
{
    // The corners are those of the screen itself, wherever it sits on the
    // desktop: a second screen's origin is not (0, 0).
    switch (position) {
    case Systray::NotificationPosition::TopLeft:
        return {area.topLeft(), Systray::TaskBarPosition::Top};
    case Systray::NotificationPosition::TopRight:
        return {QPoint(area.left() + area.width(), area.top()), Systray::TaskBarPosition::Top};
    case Systray::NotificationPosition::BottomLeft:
        return {QPoint(area.left(), area.top() + area.height()), Systray::TaskBarPosition::Bottom};
    case Systray::NotificationPosition::BottomRight:
        return {QPoint(area.left() + area.width(), area.top() + area.height()), Systray::TaskBarPosition::Bottom};
    case Systray::NotificationPosition::Default:
        break;
    }
    return {trayIconCenter(), taskbarScreenEdge()};
}

QPoint TrayPlacement::computeNotificationReferencePoint(int spacing, Systray::NotificationPosition position) const
{
    const QRect a = screenAvailableRect();
    const auto [c, edge] = anchorFor(position, a);
    const QPoint m = a.center();
    qCDebug(lcSystray) << "screenRect:" << a;
    qCDebug(lcSystray) << "taskbarScreenEdge:" << edge;
    qCDebug(lcSystray) << "trayIconCenter:" << c;

    // Only one of these two is used: the side for a taskbar at the top or bottom, the end for one
    // at the left or right. In an area 1920 wide from 0 the middle is 959, so an anchor at x 1800
    // with spacing 10 gives 1909.
    const int nearerSide = c.x() < m.x() ? a.left() + spacing : a.right() - spacing;
    const int nearerEnd = c.y() < m.y() ? a.top() + spacing : a.bottom() - spacing;
    switch (edge) {
    case Systray::TaskBarPosition::Left:
        return {a.left() + spacing, nearerEnd};
    case Systray::TaskBarPosition::Top:
        return {nearerSide, a.top() + spacing};
    case Systray::TaskBarPosition::Right:
        return {a.right() - spacing, nearerEnd};
    case Systray::TaskBarPosition::Bottom:
        break;
    }
    return {nearerSide, a.bottom() - spacing};
}

// The reference point becomes the window corner nearest to the chosen screen corner, so width and
// height are subtracted where the window must grow left or up. At the bottom right, a point of
// (1909, 1029) and a 300x100 window give (1609, 929).
QPoint TrayPlacement::computeNotificationPosition(int width, int height, int spacing, Systray::NotificationPosition position) const
{
    const QPoint r = computeNotificationReferencePoint(spacing, position);
    const QRect s = screenFullRect();
    const auto [c, edge] = anchorFor(position, s);
    const QPoint m = s.center();

    QPoint topLeft;
    switch (edge) {
    case Systray::TaskBarPosition::Left:
        topLeft = c.y() < m.y() ? r : QPoint(r.x(), r.y() - height);
        break;
    case Systray::TaskBarPosition::Top:
        topLeft = c.x() < m.x() ? r : QPoint(r.x() - width, r.y());
        break;
    case Systray::TaskBarPosition::Right:
        topLeft = c.y() < m.y() ? QPoint(r.x() - width, r.y()) : QPoint(r.x() - width, r.y() - height);
        break;
    case Systray::TaskBarPosition::Bottom:
        topLeft = c.x() < m.x() ? QPoint(r.x(), r.y() - height) : QPoint(r.x() - width, r.y() - height);
        break;
    }
    const QPoint bottomRight(topLeft.x() + width, topLeft.y() + height);
    const QRect adjusted = keepRectOnScreen(spacing, topLeft, bottomRight);
    qCDebug(lcSystray) << "taskbarScreenEdge:" << edge;
    qCDebug(lcSystray) << "screenRect:" << s;
    qCDebug(lcSystray) << "windowRect (reference)" << QRect(topLeft, bottomRight);
    qCDebug(lcSystray) << "windowRect (adjusted)" << adjusted;
    qCDebug(lcSystray) << "referencePoint" << r;
    return adjusted.topLeft();
}

// Centres in the available area, so room reserved by panels is left out: 1920x1040 at (0, 0) has
// its centre at (959, 519), and a 400x300 window goes to (759, 369).
QPoint TrayPlacement::screenCenterPosition(int width, int height) const
{
    const QPoint centre = screenAvailableRect().center();
    return {centre.x() - width / 2, centre.y() - height / 2};
}

// The order matters: a known icon position wins on every desktop, GNOME included.
QPoint TrayPlacement::notificationWindowPosition(int width, int height, const QString &currentDesktop) const
{
    if (_desktop.trayIconGeometry.isValid()) {
        return computeNotificationPosition(width, height, notificationSpacing, Systray::NotificationPosition::Default);
    }
    // The variable can be a colon-separated list such as "ubuntu:GNOME", so the name is searched
    // for, not compared. With no icon to go by, the window sits at the top right with no spacing.
    if (currentDesktop.contains(QLatin1String("GNOME"))) {
        return computeNotificationPosition(width, height, 0, Systray::NotificationPosition::TopRight);
    }
    return screenCenterPosition(width, height);
}

} // namespace FHX
