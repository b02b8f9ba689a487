#pragma once

#include "base/rezirlib.h"

#include <QtCore/QString>

// Opening a file with the application the desktop associates with its type.
// Qt hands the file's URL to xdg-open (or the desktop portal), which starts
// the user's default application for the type and returns at once, so the
// call belongs on the GUI thread.
namespace FHX::Platform {

// Whether opening the file would run it rather than show it: it has an
// execute bit, or its type is or inherits an executable, a shell script or a
// desktop entry (which xdg-open may launch).
REZIR_EXPORT bool wouldRunWhenOpened(const QString &localPath);

// Hands the file to its default application; false when the file would run
// (see above) or the desktop refused the request.
REZIR_EXPORT bool openWithDefaultApplication(const QString &localPath);

} // namespace FHX::Platform
