/*
 * Shows a path by first asking the file manager over the session bus and, if that fails, by
 * letting the desktop open the folder. The path is resolved once at the start, and both ways work
 * on the resolved form.
 */
#include "integration/revealinfilemanager.h"

#include <QtCore/QFileInfo>
#include <QtCore/QLoggingCategory>
#include <QtCore/QUrl>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtGui/QDesktopServices>

namespace FHX {

Q_LOGGING_CATEGORY(lcRevealInFileManager, "stratovel.gui.revealinfilemanager", QtInfoMsg)

namespace {
    const QString fileManagerService = QStringLiteral("org.freedesktop.FileManager1");
    const QString fileManagerPath = QStringLiteral("/org/freedesktop/FileManager1");

    bool askFileManager(const QString &method, const QUrl &url)
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected()) {
            return false;
        }
        // The service name serves as the interface name too.
        QDBusMessage call = QDBusMessage::createMethodCall(fileManagerService, fileManagerPath, fileManagerService, method);
        // The second argument is a start-up notification id, which we do not have.
        call << QStringList{url.toString(QUrl::FullyEncoded)} << QString();
        // Waits without running the event loop. A missing service and a timeout both come back as
        // an error message, which sends the caller to its fallback.
        const QDBusMessage reply = bus.call(call, QDBus::Block, fileManagerCallTimeoutMs);
        if (reply.type() == QDBusMessage::ErrorMessage) {
            qCInfo(lcRevealInFileManager) << "The file manager did not take" << method << url << reply.errorName()
                                          << reply.errorMessage();
            return false;
        }
        return true;
    }
}

void revealInFileManager(const QString &localPath)
{
    const QFileInfo info(localPath);
    // Resolves symbolic links, so a link to a file shows the target in the target's own folder.
    // The result is empty for a path that does not exist.
    const QString canonical = info.canonicalFilePath();
    if (canonical.isEmpty()) {
        qCInfo(lcRevealInFileManager) << "Nothing to show, the path does not exist:" << localPath;
        return;
    }
    const bool isFolder = QFileInfo(canonical).isDir();
    const QUrl url = QUrl::fromLocalFile(canonical);
    if (askFileManager(isFolder ? QStringLiteral("ShowFolders") : QStringLiteral("ShowItems"), url)) {
        return;
    }
    // A desktop without that service can still open a folder, though it
    // cannot point at a file in it.
    const QUrl folder = isFolder ? url : QUrl::fromLocalFile(QFileInfo(canonical).path());
    if (!QDesktopServices::openUrl(folder)) {
        qCWarning(lcRevealInFileManager) << "Could not open" << folder;
    }
}

} // namespace FHX
