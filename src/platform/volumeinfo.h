#pragma once

#include "base/rezirlib.h"

#include <QtCore/QString>

#include <optional>

namespace FHX::Platform {

// The name of the file system that holds `path`, spelt the way Windows names
// the ones both systems share ("FAT32", "exFAT", "NTFS") and by its Linux name
// otherwise ("ext4", "btrfs", "tmpfs", ...). Code above this layer tells FAT
// media (no shared memory for journals) and NTFS apart by these spellings.
//
// A path that does not exist yet is answered for the nearest folder above it
// that does, since that is where the entry will be created. Empty for a
// relative path and when the file system cannot be told.
REZIR_EXPORT QString fileSystemName(const QString &path);

// The name for a file-system type number as statfs() reports it; empty for a
// type this layer does not know.
REZIR_EXPORT QString fileSystemNameForType(quint32 type);

// The type number statfs() reports for the file system that holds `path`,
// looked up as fileSystemName() does: for a path that does not exist yet, the
// nearest folder above it that does. None for a relative path and when the
// file system cannot be told.
REZIR_EXPORT std::optional<quint32> fileSystemType(const QString &path);

} // namespace FHX::Platform
