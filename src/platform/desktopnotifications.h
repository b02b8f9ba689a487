#pragma once

#include "base/rezirlib.h"

#include <QtCore/QString>

// Desktop notifications through the freedesktop notification service
// (org.freedesktop.Notifications on the session bus). Every Linux desktop that
// shows notifications runs one, also those without a tray area (stock GNOME),
// so messages do not depend on a tray icon.
namespace FHX::Platform {

struct DesktopNotification
{
    QString appName;
    // An icon name of the icon theme, or a file path.
    QString appIcon;
    QString summary;
    // Plain text: it is escaped where the service reads markup.
    QString body;
    // The base name of the program's .desktop file, without ".desktop"; lets
    // the desktop group the message under the program. None when empty.
    QString desktopEntry;
    int timeoutMs = 10000;
};

// True when a notification service owns its name on the session bus now.
REZIR_EXPORT bool desktopNotificationServiceAvailable();

// Hands the notification to the service and returns at once: true when a
// service is on the bus and the message went out, false when there is none
// (the caller shows it another way). The service's answer is only logged.
REZIR_EXPORT bool showDesktopNotification(const DesktopNotification &notification);

} // namespace FHX::Platform
