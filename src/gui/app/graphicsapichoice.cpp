/*
 * Decides, before any OpenGL driver is loaded, whether Qt Quick should use its software renderer.
 * The checks run from cheap to costly: environment variables, then device files, then a query to
 * the X server. One sign of CPU drawing settles it, and with none Qt's default stays untouched.
 */
#include "app/graphicsapichoice.h"

#include <QtCore/QDir>
#include <QtCore/QLoggingCategory>
#include <QtGui/QGuiApplication>
#include <QtGui/qguiapplication_platform.h>
#include <QtQuick/QQuickWindow>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace FHX {

Q_LOGGING_CATEGORY(lcGraphicsApiChoice, "stratovel.gui.graphicsapichoice", QtInfoMsg)

namespace {

    bool environmentAsksForSoftwareGl()
    {
        const QByteArray value = qgetenv("LIBGL_ALWAYS_SOFTWARE");
        // "0" and "FALSE" count as off, but any other non-empty value, even "no", counts as on.
        return !value.isEmpty() && value != "0" && value.toLower() != "false";
    }

    bool mayOpen(const QString &path)
    {
        return ::access(QFile::encodeName(path).constData(), R_OK | W_OK) == 0;
    }

} // namespace

bool GraphicsApiChoice::apply()
{
    // Being set is enough: an empty value also keeps this code out.
    if (qEnvironmentVariableIsSet("QT_QUICK_BACKEND") || qEnvironmentVariableIsSet("QSG_RHI_BACKEND")) {
        return false;
    }
    xcb_connection_t *xServer = nullptr;
    // Stays null without an application object or on another platform such as Wayland, which skips
    // the X server test.
    if (auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr) {
        xServer = x11->connection();
    }
    if (!openGlDrawsOnCpu(QStringLiteral("/dev"), xServer)) {
        return false;
    }
    qCInfo(lcGraphicsApiChoice) << "OpenGL would draw on the CPU here: Qt Quick draws with its software renderer";
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    return true;
}

bool GraphicsApiChoice::openGlDrawsOnCpu(const QString &deviceFolder, xcb_connection_t *xServer)
{
    return environmentAsksForSoftwareGl() || !hasGraphicsDevice(deviceFolder) || (xServer && !xServerRendersDirectly(xServer));
}

bool GraphicsApiChoice::hasGraphicsDevice(const QString &deviceFolder)
{
    const QDir dri(deviceFolder + QStringLiteral("/dri"));
    // Device nodes are not regular files, so without QDir::System they would be missing from the
    // list.
    const QStringList nodes = dri.entryList({QStringLiteral("renderD*"), QStringLiteral("card*")}, QDir::System | QDir::Files);
    for (const QString &node : nodes) {
        if (mayOpen(dri.filePath(node))) {
            return true;
        }
    }
    return mayOpen(deviceFolder + QStringLiteral("/nvidiactl"));
}

bool GraphicsApiChoice::xServerRendersDirectly(xcb_connection_t *xServer)
{
    // Asked all at once: one round trip.
    const char *const names[] = {"DRI3", "DRI2", "NV-GLX"};
    xcb_query_extension_cookie_t cookies[std::size(names)];
    for (size_t i = 0; i < std::size(names); ++i) {
        cookies[i] = xcb_query_extension(xServer, uint16_t(std::strlen(names[i])), names[i]);
    }
    bool direct = false;
    for (const xcb_query_extension_cookie_t &cookie : cookies) {
        // Every reply is fetched, even once one extension is found, so none stays queued on the
        // connection. A failed query gives null, which counts as absent and is harmless to free.
        xcb_query_extension_reply_t *reply = xcb_query_extension_reply(xServer, cookie, nullptr);
        direct = direct || (reply && reply->present);
        std::free(reply);
    }
    return direct;
}

} // namespace FHX
