#include "desktopnotifications.h"

#include <QtCore/QLoggingCategory>
#include <QtCore/QVariantMap>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusConnectionInterface>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusPendingCallWatcher>
#include <QtDBus/QDBusPendingReply>

#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace FHX::Platform {

Q_LOGGING_CATEGORY(lcDesktopNotifications, "stratovel.platform.desktopnotifications", QtInfoMsg)

namespace {
    const QString notificationService = QStringLiteral("org.freedesktop.Notifications");
    const QString notificationPath = QStringLiteral("/org/freedesktop/Notifications");
    const QString notificationInterface = QStringLiteral("org.freedesktop.Notifications");
    // A service that does not answer within this time is taken as one that
    // reads no markup; the message is not lost to a hanging service.
    constexpr int callTimeoutMs = 5000;

    void sendNotify(QDBusConnection bus, const DesktopNotification &notification, bool bodyMarkup)
    {
        QDBusMessage notify = QDBusMessage::createMethodCall(notificationService, notificationPath, notificationInterface, QStringLiteral("Notify"));
        QVariantMap hints;
        if (!notification.desktopEntry.isEmpty()) {
            hints.insert(QStringLiteral("desktop-entry"), notification.desktopEntry);
        }
        // A service that reads markup would take a "<" or "&" of a file name
        // as the start of a tag; the text must reach the user as it is.
        const QString body = bodyMarkup ? notification.body.toHtmlEscaped() : notification.body;
        notify << notification.appName << uint(0) << notification.appIcon << notification.summary << body << QStringList() << hints
               << notification.timeoutMs;
        auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(notify, callTimeoutMs));
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [](QDBusPendingCallWatcher *call) {
            call->deleteLater();
            const QDBusPendingReply<uint> reply = *call;
            if (reply.isError()) {
                qCWarning(lcDesktopNotifications) << "The notification service refused the message:" << reply.error().name()
                                                  << reply.error().message();
            }
        });
    }
}

namespace {
    // Messages waiting for the service's answer about its capabilities.
    struct QueuedNotification
    {
        DesktopNotification notification;
        std::optional<bool> bodyMarkup; // known once the service answered
    };
    std::mutex queueMutex;
    std::deque<std::shared_ptr<QueuedNotification>> queue;
}

bool desktopNotificationServiceAvailable()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface()) {
        return false;
    }
    return bus.interface()->isServiceRegistered(notificationService).value();
}

bool showDesktopNotification(const DesktopNotification &notification)
{
    if (!desktopNotificationServiceAvailable()) {
        return false;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Whether the body is read as markup is the service's choice; it says so
    // among its capabilities.
    const QDBusMessage capabilities =
        QDBusMessage::createMethodCall(notificationService, notificationPath, notificationInterface, QStringLiteral("GetCapabilities"));
    auto entry = std::make_shared<QueuedNotification>(QueuedNotification{notification, std::nullopt});
    {
        std::lock_guard lock(queueMutex);
        queue.push_back(entry);
    }
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(capabilities, callTimeoutMs));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [bus, entry](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        const QDBusPendingReply<QStringList> reply = *call;
        if (reply.isError()) {
            qCInfo(lcDesktopNotifications) << "The notification service did not tell its capabilities:" << reply.error().name();
        }
        std::lock_guard lock(queueMutex);
        entry->bodyMarkup = !reply.isError() && reply.value().contains(QStringLiteral("body-markup"));
        // Messages go out in the order they were given, whichever answer
        // about the service came first.
        while (!queue.empty() && queue.front()->bodyMarkup.has_value()) {
            sendNotify(bus, queue.front()->notification, *queue.front()->bodyMarkup);
            queue.pop_front();
        }
    });
    return true;
}

} // namespace FHX::Platform
