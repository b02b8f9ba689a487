#include "propagator/localparentfolderaccess.h"

#include "propagator/fernholdpropagator.h"
#include "propagator/filesystem.h"

#include <QtCore/QFile>

#include <filesystem>

namespace FHX {

LocalParentFolderAccess::LocalParentFolderAccess(FernholdPropagator *propagator, const QString &fullPath)
    : _propagator(propagator)
{
    const auto parent = std::filesystem::path(QFile::encodeName(fullPath).toStdString()).parent_path();
    _parentPath = QFile::decodeName(QByteArray::fromStdString(parent.native()));
    if (FileSystem::isFolderReadOnly(parent)) {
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
