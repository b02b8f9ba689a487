#pragma once

#include "tessarinesynclib.h"

#include <QtCore/QByteArrayView>
#include <QtCore/QString>

namespace FHX {

// How much of an answer a log line may quote: enough to see what a server
// sent, never the whole of a large answer.
constexpr qsizetype logExcerptBytes = 4096;

// The start of `body` for a log line: at most logExcerptBytes bytes, cut at a
// character boundary, followed by how many bytes were left out. `totalSize`
// is the size of the whole answer when `body` is only its start (-1: `body`
// is all of it).
TESSARINESYNC_EXPORT QString logExcerpt(QByteArrayView body, qint64 totalSize = -1);

} // namespace FHX
