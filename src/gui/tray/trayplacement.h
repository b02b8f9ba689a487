#pragma once

#include "tray/systray.h"

#include <QtCore/QList>
#include <QtCore/QPoint>
#include <QtCore/QRect>
#include <QtCore/QString>

#include <utility>

namespace FHX {

// Where the tray window and the small notification windows (the incoming
// call) open: next to the tray icon, on the side of the screen that carries
// the panel, kept on the screen. It works on one picture of the desktop
// (screens, cursor, the icon's geometry) taken by the tray before each
// placement, so it can be given any desktop; nothing is read twice.
//
// Points and rectangles are in global desktop pixels; rectangles include
// both corners, as QRect does.
class TrayPlacement
{
public:
    struct Screen
    {
        QRect geometry;
        // The geometry less the panels and docked bars.
        QRect availableGeometry;
    };

    struct Desktop
    {
        QList<Screen> screens;
        // Index in `screens` of the one taken when the cursor is on none.
        int primaryScreen = 0;
        QPoint cursor;
        // Invalid when the tray does not tell (a StatusNotifierItem host).
        QRect trayIconGeometry;
    };

    explicit TrayPlacement(Desktop desktop);

    // Index of the screen under the cursor, else of the primary one; -1
    // without screens.
    int screenAtCursor() const;
    QRect screenAvailableRect() const;
    QRect screenFullRect() const;
    // The centre of the icon, or the cursor when the tray gives no geometry.
    QPoint trayIconCenter() const;
    // The panel's edge of the screen under the cursor.
    Systray::TaskBarPosition taskbarScreenEdge() const;

    // The tray window: its anchor and its top-left corner.
    QPoint computeWindowReferencePoint() const;
    QPoint computeWindowPosition(int width, int height) const;
    // A notification window: its anchor in the corner nearest to the icon,
    // or in the given corner, and its top-left corner.
    QPoint computeNotificationReferencePoint(int spacing, Systray::NotificationPosition position) const;
    QPoint computeNotificationPosition(int width, int height, int spacing, Systray::NotificationPosition position) const;
    // The rectangle from topLeft to bottomRight moved back onto the screen,
    // `spacing` away from the edge it crossed. One larger than the screen
    // keeps to the left or top edge.
    QRect keepRectOnScreen(int spacing, const QPoint &topLeft, const QPoint &bottomRight) const;

    // Top-left corner of a window centred on the available area.
    QPoint screenCenterPosition(int width, int height) const;
    // Top-left corner of a notification window: at the icon when the tray
    // tells where it is, in the top right corner on a desktop whose
    // XDG_CURRENT_DESKTOP (`currentDesktop`) names GNOME (its notifications
    // come from the top), else centred.
    QPoint notificationWindowPosition(int width, int height, const QString &currentDesktop) const;

    // Gap between a notification window and the screen's edges.
    static constexpr int notificationSpacing = 20;
    // Gap between the tray window and the panel or the screen's edges.
    static constexpr int windowSpacing = 4;

private:
    // The icon's centre and the panel's edge, or those of a fixed corner of
    // `area` (TopLeft ... BottomRight).
    std::pair<QPoint, Systray::TaskBarPosition> anchorFor(Systray::NotificationPosition position, const QRect &area) const;

    Desktop _desktop;
};

} // namespace FHX
