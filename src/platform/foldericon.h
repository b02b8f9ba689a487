#pragma once

#include "base/rezirlib.h"

#include <QtCore/QString>

// A folder's own icon and display name, as a file manager shows them.
//
// Some file managers read them from a "Desktop.ini" file in the folder, which
// only counts once the folder and the file carry the system (and the file the
// hidden) attribute. No Linux file manager reads such a file and Linux has no
// such attributes: the marks below only check that the entry is there, and
// writing the file would leave a visible file without any use in every folder.
namespace FHX::Platform {

// Whether the file manager shows a folder icon set with "Desktop.ini".
REZIR_EXPORT bool desktopIniShowsFolderIcon();

// Marks the folder so that its "Desktop.ini" is read, or removes the mark.
// False when the folder is not there.
REZIR_EXPORT bool markFolderForDesktopIni(const QString &folder);
REZIR_EXPORT bool unmarkFolderForDesktopIni(const QString &folder);

// Hides the "Desktop.ini" file and marks it as the system's. False when the
// file is not there. Symbolic links are not followed.
REZIR_EXPORT bool markDesktopIniFile(const QString &file);

} // namespace FHX::Platform
