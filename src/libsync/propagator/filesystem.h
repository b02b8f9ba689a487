#pragma once

// The sync library's own file-system helpers, beside those of the base
// library in filesystembase.h.

#include "common/filesystembase.h"
#include "tessarinesynclib.h"

#include <QtCore/QString>

namespace FHX::FileSystem {

// The size of the entry in bytes; 0 when it does not exist or cannot be
// examined. A symbolic link gives its own size, never that of its target.
TESSARINESYNC_EXPORT qint64 getSize(const QString &filename);

// The entry's file id (inode). False, with `inode` untouched, when the entry
// cannot be examined. A symbolic link gives its own id.
TESSARINESYNC_EXPORT bool getInode(const QString &filename, quint64 *inode);

} // namespace FHX::FileSystem
