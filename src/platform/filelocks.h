#pragma once

#include "platform/systemerror.h"
#include "base/result.h"
#include "base/rezirlib.h"

#include <QtCore/QString>

namespace FHX::Platform {

// What the caller means to do with the file it asks about.
enum class LockAccess {
    Read, // refused by another program's write lock only
    Write, // refused by any lock another program holds
};

// Whether another program holds a lock on the file that refuses `access`.
//
// Linux has no sharing modes that keep other programs off an open file; the
// programs that want that say so with advisory record locks (fcntl), and that
// is what is asked here: a lock over the whole file is tested for as an
// open-file-description lock, so every lock but one on this very probe counts,
// classic process locks of our own process included. Locks taken with flock()
// are a separate kind and are not seen. Nothing is held when this returns.
//
// A symbolic link is not followed. A missing file gives ENOENT or ENOTDIR.
REZIR_EXPORT Result<bool, SystemError> hasConflictingLock(const QString &path, LockAccess access);

} // namespace FHX::Platform
