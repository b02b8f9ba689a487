#pragma once

#include "base/rezirlib.h"

#include <QtCore/QString>

namespace FHX::Platform {

// Bytes free on the file system holding `path` that the calling user may use
// (the reserve kept for root not counted); -1 when it cannot be told.
REZIR_EXPORT qint64 freeDiskSpace(const QString &path);

} // namespace FHX::Platform
