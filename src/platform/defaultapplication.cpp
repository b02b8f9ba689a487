/*
 * Opens local files through the desktop, but first checks permissions and MIME type and refuses
 * those that would run.
 */
#include "platform/defaultapplication.h"

#include <QtCore/QFileInfo>
#include <QtCore/QLoggingCategory>
#include <QtCore/QMimeDatabase>
#include <QtCore/QUrl>
#include <QtGui/QDesktopServices>

namespace FHX::Platform {

Q_LOGGING_CATEGORY(lcDefaultApplication, "stratovel.platform.defaultapplication", QtInfoMsg)

bool wouldRunWhenOpened(const QString &localPath)
{
    const QFileInfo info(localPath);
    // Only regular files count here, because on a directory the execute bits mean permission to
    // enter it.
    if (info.isFile() && (info.permissions() & (QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther))) {
        return true;
    }
    // By name and by content: a script renamed to .txt still starts with "#!".
    const QMimeType type = QMimeDatabase().mimeTypeForFile(info);
    // The inherits() call also matches the type itself, so both a plain shell script and a type
    // derived from one are caught.
    for (const char *runnable : {"application/x-executable", "application/x-shellscript", "application/x-desktop"}) {
        if (type.inherits(QLatin1String(runnable))) {
            return true;
        }
    }
    return false;
}

bool openWithDefaultApplication(const QString &localPath)
{
    if (wouldRunWhenOpened(localPath)) {
        qCWarning(lcDefaultApplication) << "Not opening a file that would run:" << localPath;
        return false;
    }
    // The result tells whether the request was accepted, not whether the application managed to
    // show the file.
    return QDesktopServices::openUrl(QUrl::fromLocalFile(localPath));
}

} // namespace FHX::Platform
