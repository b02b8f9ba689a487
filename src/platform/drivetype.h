#pragma once

#include "base/rezirlib.h"

#include <QtCore/QString>

namespace FHX::Platform {

// Whether the folder is the top of a mounted file system ("/" or a mount
// point): what a drive's root folder is elsewhere. False when the folder
// cannot be examined. Links are not followed.
REZIR_EXPORT bool isVolumeRoot(const QString &folderPath);

// Whether the file system that holds the path is reached over the network
// (NFS, SMB/CIFS, AFS, Ceph, 9P and the like). A path that does not exist yet
// is answered for the nearest folder above it that does; false when nothing
// can be told.
REZIR_EXPORT bool isNetworkVolume(const QString &path);

} // namespace FHX::Platform
