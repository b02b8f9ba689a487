/*
 * Stores the four given values unchecked; the kind alone decides what isGroupFolder() answers.
 */
#include "tray/trayfolderinfo.h"

namespace FHX {

TrayFolderInfo::TrayFolderInfo(const QString &name, const QString &parentPath, const QString &fullPath, Kind kind)
    : name(name)
    , parentPath(parentPath)
    , fullPath(fullPath)
    , kind(kind)
{
}

} // namespace FHX
