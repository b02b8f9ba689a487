/*
 * Checks the environment against the folder the program runs in; each function builds on the one
 * before it, so a failed check ends in the caller's fallback path.
 */
#include "common/appimagepath.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>

namespace FHX::AppImagePath {

bool isCoherentAppImageRuntime(const QString &applicationDirPath)
{
    if (!qEnvironmentVariableIsSet("APPDIR")) {
        return false;
    }
    const QString appDir = qEnvironmentVariable("APPDIR");
    // With APPDIR "/tmp/m" this gives "/tmp/m/usr/bin"; cleaning both sides lets "/tmp/m/usr/bin/"
    // match too.
    const QString expected = QDir::cleanPath(QDir(appDir).absoluteFilePath(QStringLiteral("usr/bin")));
    return QDir::cleanPath(applicationDirPath) == expected;
}

QString coherentAppImagePath(const QString &applicationDirPath)
{
    if (!isCoherentAppImageRuntime(applicationDirPath) || !qEnvironmentVariableIsSet("APPIMAGE")) {
        return QString();
    }
    const QString appImage = qEnvironmentVariable("APPIMAGE");
    // A path that is gone or names a folder counts as no image.
    if (!QFileInfo(appImage).isFile()) {
        return QString();
    }
    return appImage;
}

QString resolveExecutablePath(const QString &applicationDirPath, const QString &fallbackExecutablePath)
{
    const QString appImage = coherentAppImagePath(applicationDirPath);
    return appImage.isEmpty() ? fallbackExecutablePath : appImage;
}

} // namespace FHX::AppImagePath
