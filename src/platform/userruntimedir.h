#pragma once

#include "base/rezirlib.h"

#include <QtCore/QString>

namespace FHX::Platform {

// The per-user folder for files that no other user may read, replace or plant
// for us (the crash log, the temporary log folder): mode 0700, owned by this
// user, never a symbolic link.
//
// It is "Tessarine" inside $XDG_RUNTIME_DIR when that is a private folder of
// this user. Otherwise it is a fresh folder that mkdtemp creates in the
// system's temporary directory, once per process: a fixed name there could be
// taken first by another user. Empty when neither can be had.
REZIR_EXPORT QString userRuntimeDir();

// The same choice for the given runtime folder (may be empty) and temporary
// directory, made afresh on every call. A fallback folder is created anew each
// time.
REZIR_EXPORT QString makeUserRuntimeDir(const QString &xdgRuntimeDir, const QString &tempDir);

} // namespace FHX::Platform
