#include "core/parseetag.h"

namespace FHX {

QByteArray parseEtag(const char *header)
{
    if (!header) {
        return QByteArray();
    }
    QByteArray arr = header;
    // The weak prefix and the compression suffix go before the quotes are
    // looked at, so "W/\"abc-gzip\"" ends as abc.
    if (arr.startsWith("W/")) {
        arr = arr.mid(2);
    }
    arr.replace("-gzip", "");
    if (arr.length() >= 2 && arr.startsWith('"') && arr.endsWith('"')) {
        arr = arr.mid(1, arr.length() - 2);
    }
    return arr;
}

} // namespace FHX
