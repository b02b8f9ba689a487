/*
 * Builds the XML of a PROPFIND request in two steps: property names become element lines, which
 * are then wrapped in the propfind and prop elements. Both steps need the same `prefixes` value,
 * because a line written with "fh:" can only be resolved when the root element binds that prefix.
 */
#include "account/propfindbody.h"

#include "common/protocolconstants.h"

namespace FHX {

QByteArray propfindPropertyLines(const QList<QByteArray> &properties, PropfindPrefixes prefixes)
{
    QByteArray lines;
    for (const QByteArray &prop : properties) {
        // The namespace may hold colons itself, so the last one splits: "urn:x:size" gives "urn:x"
        // and "size".
        const qsizetype colon = prop.lastIndexOf(':');
        if (colon < 0) {
            lines += "    <d:" + prop + " />\n";
            continue;
        }
        const QByteArray ns = prop.left(colon);
        const QByteArray local = prop.mid(colon + 1);
        if (prefixes == PropfindPrefixes::DavAndFh && ns == fhNamespace) {
            lines += "    <fh:" + local + " />\n";
        } else {
            lines += "    <" + local + " xmlns=\"" + ns + "\" />\n";
        }
    }
    return lines;
}

QByteArray propfindBody(const QByteArray &propertyLines, PropfindPrefixes prefixes)
{
    QByteArray body = "<?xml version=\"1.0\" ?>\n"
                      "<d:propfind xmlns:d=\"DAV:\"";
    if (prefixes == PropfindPrefixes::DavAndFh) {
        body += " xmlns:fh=\"" + QByteArray(fhNamespace) + "\"";
    }
    body += ">\n"
            "  <d:prop>\n"
        + propertyLines
        + "  </d:prop>\n"
          "</d:propfind>\n";
    return body;
}

} // namespace FHX
