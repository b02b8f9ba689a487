#pragma once

#include "tessarinesynclib.h"

#include <QtCore/QByteArray>
#include <QtCore/QList>

namespace FHX {

// Whether a PROPFIND body binds the prefix "fh" to the fh namespace and
// writes that namespace's properties with it.
enum class PropfindPrefixes {
    DavOnly,
    DavAndFh,
};

// One line per property, in list order, each ending with a line feed. A
// property without ":" is a DAV property ("    <d:getetag />"); any other is
// split at its last ":" into namespace URI and local name and written with an
// xmlns attribute ("    <size xmlns=\"URI\" />"), or with the prefix "fh"
// when the URI is the fh namespace and `prefixes` binds it.
TESSARINESYNC_EXPORT QByteArray propfindPropertyLines(const QList<QByteArray> &properties, PropfindPrefixes prefixes);

// The whole request body around `propertyLines`: the XML declaration, the
// propfind element with the prefixes, and the prop element.
TESSARINESYNC_EXPORT QByteArray propfindBody(const QByteArray &propertyLines, PropfindPrefixes prefixes);

} // namespace FHX
