// Process, user and desktop-shell helpers of the Utility namespace.

#include "common/utility.h"

#include "platform/currentuser.h"
#include "platform/processes.h"
#include "platform/taskbar.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryFile>

namespace FHX {

QList<Utility::ProcessInfosForOpenFile> Utility::queryProcessInfosKeepingFileOpen(const QString &filePath)
{
    QList<ProcessInfosForOpenFile> processes;
    for (const auto &holder : Platform::processesKeepingFileOpen(filePath)) {
        // Only the last path part is kept, so /opt/tool/editor becomes editor; a holder without an
        // executable path gives an empty name and is left out.
        const QString name = QFileInfo(QDir::fromNativeSeparators(holder.executablePath)).fileName();
        if (!name.isEmpty()) {
            processes.append({holder.processId, name});
        }
    }
    return processes;
}

// A failed lookup is logged and gives an empty string, so callers must cope with an empty name.
QString Utility::getCurrentUserName()
{
    const auto name = Platform::currentUserName();
    if (!name) {
        qCWarning(lcUtility).nospace() << "Could not retrieve Windows user name. errorMessage=" << formatWinError(name.error().code);
        return {};
    }
    return *name;
}

QRect Utility::getTaskbarDimensions()
{
    return Platform::taskbarGeometry();
}

bool Utility::hasDarkSystray()
{
    // registryGetKeyValue turns a four-byte number into an int, so a stored 1 equals QVariant(1)
    // and gives false, while 0 gives true.
    const QVariant usesLightTheme = registryGetKeyValue(Platform::RegistryKey::currentUser(),
        QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize"), QStringLiteral("SystemUsesLightTheme"));
    // Missing or unreadable counts as dark.
    return usesLightTheme != QVariant(1);
}

bool Utility::canCreateFileInPath(const QString &path)
{
    QString folder = path;
    if (!folder.endsWith(QLatin1Char('/'))) {
        folder.append(QLatin1Char('/'));
    }
    // Removed again when the object goes.
    QTemporaryFile testFile(folder + QStringLiteral("~$write-test-file-XXXXXX"));
    // Creating a real file is the test; random characters replace the XXXXXX, so no existing file
    // is overwritten.
    return testFile.open();
}

void Utility::UnixTimeToLargeIntegerFiletime(qint64 t, Platform::LargeInteger *hundredNSecs)
{
    // 100-nanosecond intervals from 1601-01-01 to 1970-01-01 (UTC).
    constexpr qint64 unixEpochInFiletime = 116444736000000000LL;
    // t counts whole seconds of 10,000,000 intervals each: 0 gives the constant itself, 1 gives
    // 116444736010000000.
    hundredNSecs->quadPart = t * 10000000LL + unixEpochInFiletime;
}

} // namespace FHX
