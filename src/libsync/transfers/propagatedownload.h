#pragma once

#include "tessarinesynclib.h"

#include <QtCore/QString>

namespace FHX {

// The hidden file beside the target into which a download is written before
// it takes the target's name: "docs/report.pdf" gives "docs/.report.pdf.~1a2b".
// Only the name is cut to stay within the usual 255-byte limit of a name; the
// folders are kept whole. Two calls may give the same name.
TESSARINESYNC_EXPORT QString createDownloadTmpFileName(const QString &previous);

} // namespace FHX
