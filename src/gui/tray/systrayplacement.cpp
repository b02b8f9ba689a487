// Where the tray's windows open: the tray window at the icon, notification
// windows in the screen corner nearest to it. The computing is
// TrayPlacement's; here the tray takes the picture of the desktop it works
// on and moves the windows.

#include "tray/systray.h"
#include "tray/trayplacement.h"

#include <QtGui/QCursor>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtQuick/QQuickWindow>

#include <utility>

namespace FHX {

namespace {

    // The desktop as it is now, with the screens in the order of `screens`.
    TrayPlacement liveDesktop(const QSystemTrayIcon &icon, QList<QScreen *> *screens)
    {
        TrayPlacement::Desktop desktop;
        *screens = QGuiApplication::screens();
        for (QScreen *screen : std::as_const(*screens)) {
            desktop.screens.append({screen->geometry(), screen->availableGeometry()});
        }
        desktop.primaryScreen = int(screens->indexOf(QGuiApplication::primaryScreen()));
        desktop.cursor = QCursor::pos();
        desktop.trayIconGeometry = icon.geometry();
        return TrayPlacement(desktop);
    }

    QScreen *screenAt(const QList<QScreen *> &screens, int index)
    {
        return index >= 0 && index < screens.size() ? screens.at(index) : nullptr;
    }

    // Puts the window on the screen under the cursor; returns the desktop's
    // picture that placed it there.
    TrayPlacement moveToCursorScreen(const QSystemTrayIcon &icon, QQuickWindow *window)
    {
        QList<QScreen *> screens;
        TrayPlacement placement = liveDesktop(icon, &screens);
        if (QScreen *screen = screenAt(screens, placement.screenAtCursor())) {
            window->setScreen(screen);
        }
        return placement;
    }

} // namespace

void Systray::positionWindowAtTray(QQuickWindow *window) const
{
    if (!window || useNormalWindow()) {
        return;
    }
    placeAtTray(window);
}

void Systray::positionWindowAtScreenCenter(QQuickWindow *window) const
{
    if (!window || useNormalWindow()) {
        return;
    }
    placeAtScreenCenter(window);
}

void Systray::placeTrayWindow(WindowPosition position)
{
    // Asking whether there is a tray is a call over the session bus: the
    // window keeps the kind it was built as, so that answer stands.
    if (!_trayWindow || _trayWindowIsNormal) {
        return;
    }
    if (position == WindowPosition::Center) {
        placeAtScreenCenter(_trayWindow.get());
    } else {
        placeAtTray(_trayWindow.get());
    }
}

void Systray::placeAtTray(QQuickWindow *window) const
{
    QList<QScreen *> screens;
    const TrayPlacement placement = liveDesktop(*this, &screens);
    const QSize size = window->size();
    window->setPosition(placement.computeWindowPosition(size.width(), size.height()));
    if (QScreen *screen = screenAt(screens, placement.screenAtCursor())) {
        window->setScreen(screen);
    }
    window->resize(size);
}

void Systray::placeAtScreenCenter(QQuickWindow *window) const
{
    const TrayPlacement placement = moveToCursorScreen(*this, window);
    const QRect geometry = window->geometry();
    window->setPosition(placement.screenCenterPosition(geometry.width(), geometry.height()));
}

void Systray::positionNotificationWindow(QQuickWindow *window) const
{
    if (!window || useNormalWindow()) {
        return;
    }
    const TrayPlacement placement = moveToCursorScreen(*this, window);
    window->setPosition(placement.notificationWindowPosition(window->width(), window->height(), qEnvironmentVariable("XDG_CURRENT_DESKTOP")));
}

} // namespace FHX
