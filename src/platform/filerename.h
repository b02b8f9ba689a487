#pragma once

#include "platform/systemerror.h"
#include "base/result.h"
#include "base/rezirlib.h"

#include <QtCore/QString>

namespace FHX::Platform {

// Renames an entry (file, folder or symbolic link itself) and never replaces
// what already stands at the destination: not a file, not an empty folder, not
// a symbolic link, dangling or not. The check and the rename are one step in
// the kernel, so nothing that appears at the destination meanwhile is lost.
// An existing destination gives EEXIST.
REZIR_EXPORT Result<void, SystemError> renameWithoutReplacing(const QString &from, const QString &to);

// Who waits until the change of the destination's folder is on the disk.
enum class FolderFlush {
    // The rename itself, before it returns.
    Now,
    // The caller, through flushFolder, before it records anything that
    // relies on the new name; many renames into one folder then share one
    // flush. Across file systems the rename still flushes at once.
    ByCaller,
};

// Renames an entry over the destination, replacing a file (or a symbolic link
// itself) that stands there in one atomic step, and waits until the change of
// the destination's folder is on the disk (or leaves that to the caller).
// Between two file systems a regular file is copied under a temporary name
// beside the destination, flushed, renamed over it, and only then is the
// origin removed.
REZIR_EXPORT Result<void, SystemError> renameReplacing(const QString &from, const QString &to, FolderFlush flush = FolderFlush::Now);

// Waits until the entries of the folder (names added, replaced or removed)
// are on the disk.
REZIR_EXPORT Result<void, SystemError> flushFolder(const QString &folder);

} // namespace FHX::Platform
