/*
 * Finds the existing links folder, from an override variable or else the XDG data directory, and
 * returns its clean absolute path or a null string.
 */
#include "favouritelinks.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>

namespace FHX::Platform {

QString favouriteLinksFolder()
{
    QString folder;
    // A variable that is set but empty still counts: the result is null, with no fallback to the
    // default.
    if (qEnvironmentVariableIsSet("TESSARINE_LINKS_DIR")) {
        folder = qEnvironmentVariable("TESSARINE_LINKS_DIR");
    } else {
        QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
        // Relative values are invalid by the XDG rules and are ignored.
        if (dataHome.isEmpty() || !QDir::isAbsolutePath(dataHome)) {
            dataHome = QDir::homePath() + QStringLiteral("/.local/share");
        }
        folder = dataHome + QStringLiteral("/tessarine/Links");
    }
    if (folder.isEmpty()) {
        return {};
    }
    const QFileInfo info(folder);
    if (!info.isDir()) {
        return {};
    }
    // A relative override is resolved against the current working directory.
    return QDir::cleanPath(info.absoluteFilePath());
}

} // namespace FHX::Platform
