#include "propagator/localparentfolderaccess.h"

#include "propagator/fernholdpropagator.h"
#include "core/filesystem.h"

namespace FHX {

LocalParentFolderAccess::LocalParentFolderAccess(FernholdPropagator *propagator, const QString &fullPath)
    : _propagator(propagator)
{
    // Every folder and file a run creates passes here: the parent is found
    // on the text of the path, with no conversions on the way.
    _parentPath = FileSystem::parentFolderPath(fullPath);
    if (FileSystem::isFolderReadOnly(_parentPath)) {
        FileSystem::setFolderPermissions(_parentPath, FileSystem::FolderPermissions::ReadWrite);
        _restoreReadOnly = true;
        Q_EMIT _propagator->touchedFile(_parentPath);
    }
}

LocalParentFolderAccess::~LocalParentFolderAccess()
{
    restore();
}

void LocalParentFolderAccess::restore()
{
    if (!_restoreReadOnly) {
        return;
    }
    _restoreReadOnly = false;
    FileSystem::setFolderPermissions(_parentPath, FileSystem::FolderPermissions::ReadOnly);
    Q_EMIT _propagator->touchedFile(_parentPath);
}

} // namespace FHX
