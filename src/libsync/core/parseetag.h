#pragma once

#include "tessarinesynclib.h"

#include <QtCore/QByteArray>

namespace FHX {

// The bare tag of an ETag as the server decorates it: a leading weak-validator
// "W/", every "-gzip" and the enclosing double quotes removed. Null gives an
// empty result. Every ETag read from the server goes through it, so the items
// and the journal always carry the same form.
TESSARINESYNC_EXPORT QByteArray parseEtag(const char *header);

} // namespace FHX
