#pragma once

// The running program on a virtual X display without a window manager, as
// the benchmarks that start it see it: the windows it maps, a user's click
// on its tray icon in the tests' fake desktop, a home of its own for each
// start, and its end.

#include "fakedesktop.h"

#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QProcessEnvironment>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QTemporaryDir>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusPendingCall>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <sys/select.h>

// Sees top-level windows appear on the display: the root window's children
// being mapped, as no window manager runs.
class MapWatcher
{
public:
    bool connect()
    {
        _connection = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(_connection)) {
            return false;
        }
        _root = xcb_setup_roots_iterator(xcb_get_setup(_connection)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(_connection, _root, XCB_CW_EVENT_MASK, &mask);
        _utf8 = atom("UTF8_STRING");
        _netWmName = atom("_NET_WM_NAME");
        xcb_flush(_connection);
        return true;
    }
    ~MapWatcher()
    {
        if (_connection) {
            xcb_disconnect(_connection);
        }
    }

    // The titles of the windows mapped since the last look.
    QStringList drain()
    {
        QStringList titles;
        while (xcb_generic_event_t *event = xcb_poll_for_event(_connection)) {
            note(event);
            if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY) {
                titles.append(title(reinterpret_cast<xcb_map_notify_event_t *>(event)->window));
            }
            std::free(event);
        }
        return titles;
    }

    // The titles of the windows on the screen now: a window shown and
    // hidden again since the last look is not among them.
    QStringList mappedTitles()
    {
        drain();
        QStringList titles;
        for (const xcb_window_t window : std::as_const(_mapped)) {
            titles.append(title(window));
        }
        return titles;
    }

    // Waits for a window whose title `accept` takes to be mapped (or, with
    // `unmapped`, to leave the screen).
    template<typename Accept>
    bool waitForWindow(Accept accept, int timeoutMs, bool unmapped = false)
    {
        const uint8_t wanted = unmapped ? XCB_UNMAP_NOTIFY : XCB_MAP_NOTIFY;
        QDeadlineTimer deadline(timeoutMs);
        const int fd = xcb_get_file_descriptor(_connection);
        while (!deadline.hasExpired()) {
            xcb_generic_event_t *event = xcb_poll_for_event(_connection);
            if (!event) {
                fd_set read;
                FD_ZERO(&read);
                FD_SET(fd, &read);
                timeval wait{0, 20000};
                select(fd + 1, &read, nullptr, nullptr, &wait);
                continue;
            }
            note(event);
            // Both events have the window in the same place.
            const bool mapped = (event->response_type & 0x7f) == wanted;
            const xcb_window_t window = mapped ? reinterpret_cast<xcb_map_notify_event_t *>(event)->window : 0;
            std::free(event);
            if (mapped && accept(title(window))) {
                return true;
            }
        }
        return false;
    }

private:
    // Keeps track of which windows are on the screen.
    void note(const xcb_generic_event_t *event)
    {
        switch (event->response_type & 0x7f) {
        case XCB_MAP_NOTIFY:
            _mapped.insert(reinterpret_cast<const xcb_map_notify_event_t *>(event)->window);
            break;
        case XCB_UNMAP_NOTIFY:
            _mapped.remove(reinterpret_cast<const xcb_unmap_notify_event_t *>(event)->window);
            break;
        case XCB_DESTROY_NOTIFY:
            _mapped.remove(reinterpret_cast<const xcb_destroy_notify_event_t *>(event)->window);
            break;
        default:
            break;
        }
    }

    xcb_atom_t atom(const char *name)
    {
        xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(_connection, xcb_intern_atom(_connection, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t value = reply ? reply->atom : XCB_ATOM_NONE;
        std::free(reply);
        return value;
    }

    QString title(xcb_window_t window)
    {
        xcb_get_property_reply_t *reply =
            xcb_get_property_reply(_connection, xcb_get_property(_connection, 0, window, _netWmName, _utf8, 0, 1024), nullptr);
        QString text;
        if (reply) {
            text = QString::fromUtf8(static_cast<const char *>(xcb_get_property_value(reply)), xcb_get_property_value_length(reply));
            std::free(reply);
        }
        return text;
    }

    xcb_connection_t *_connection = nullptr;
    xcb_window_t _root = 0;
    xcb_atom_t _utf8 = XCB_ATOM_NONE;
    xcb_atom_t _netWmName = XCB_ATOM_NONE;
    QSet<xcb_window_t> _mapped;
};

// A user's click on the program's icon in the tray host, which opens or
// closes its tray window.
inline bool clickTrayIcon(const Fixtures::FakeDesktop &tray)
{
    // The running program's is the last: the account set-up's run registered one before.
    const QStringList items = tray.registeredItems();
    if (items.isEmpty()) {
        return false;
    }
    const QString item = items.constLast();
    const qsizetype slash = item.indexOf(QLatin1Char('/'));
    const QString service = slash < 0 ? item : item.left(slash);
    const QString path = slash < 0 ? QStringLiteral("/StatusNotifierItem") : item.mid(slash);
    QDBusMessage activate = QDBusMessage::createMethodCall(service, path, QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("Activate"));
    activate.setArguments({0, 0});
    // Not waited for: this process serves the tray host, which the program may call meanwhile.
    QDBusConnection::sessionBus().asyncCall(activate);
    return true;
}

// A home of its own for each start: a program without an account. The
// registry's machine-wide store is the home's too, as in the tests: the
// machine's own holds whatever earlier runs of tests and benchmarks as root
// left in it, which every start would read and parse.
inline QProcessEnvironment programEnvironment(const QString &home, const QString &runtimeBase)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("TESSARINE_REGISTRY_DIR"), home + QStringLiteral("/registry"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
    const QString runtime = runtimeBase + QLatin1Char('/') + QFileInfo(home).fileName();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.remove(QStringLiteral("QT_QPA_PLATFORMTHEME"));
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return env;
}

inline void endProgram(QProcess &process)
{
    process.terminate();
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
    }
}

// What a benchmark of the program on the virtual display needs once the
// application object exists: a D-Bus session with an unlocked keyring, a
// tray host as on a desktop (the program waits for none), a watch on the
// windows it maps, a temporary folder, and one for the programs' runtime
// folders, in memory where the machine has such a folder.
struct DesktopBench
{
    Fixtures::FakeDesktop tray;
    MapWatcher maps;
    QTemporaryDir folder;
    std::unique_ptr<QTemporaryDir> runtimeFolder;

    // Empty when all is there; else what is missing.
    QString missing()
    {
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
            return QStringLiteral("run inside a D-Bus session with an unlocked keyring (scripts/with-keyring.sh)");
        }
        if (!tray.error().isEmpty()) {
            return QStringLiteral("no tray host: ") + tray.error();
        }
        if (!maps.connect()) {
            return QStringLiteral("cannot watch the virtual display");
        }
        if (!folder.isValid()) {
            return QStringLiteral("no temporary folder");
        }
        runtimeFolder = std::make_unique<QTemporaryDir>(QDir(QStringLiteral("/dev/shm")).exists()
                ? QStringLiteral("/dev/shm/tessarine-bench-XXXXXX")
                : folder.path() + QStringLiteral("/runtime-XXXXXX"));
        if (!runtimeFolder->isValid()) {
            return QStringLiteral("no temporary runtime folder");
        }
        return {};
    }
};
