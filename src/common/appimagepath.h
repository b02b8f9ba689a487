#pragma once

#include "common/rezirlib.h"

#include <QtCore/QString>

// Where the program runs from when it is packaged as an AppImage. The runtime
// mounts the image and names it in APPIMAGE and its mount point in APPDIR; the
// executable path of the process then lies inside the mount, which is useless
// for launching the program again later.
namespace FHX::AppImagePath {

// Whether APPDIR is set and `applicationDirPath` is its "usr/bin" folder.
REZIR_EXPORT bool isCoherentAppImageRuntime(const QString &applicationDirPath);

// The image file named by APPIMAGE when the runtime is coherent and the file
// exists; a null string otherwise.
REZIR_EXPORT QString coherentAppImagePath(const QString &applicationDirPath);

// The image file when there is one, else `fallbackExecutablePath`.
REZIR_EXPORT QString resolveExecutablePath(const QString &applicationDirPath, const QString &fallbackExecutablePath);

} // namespace FHX::AppImagePath
