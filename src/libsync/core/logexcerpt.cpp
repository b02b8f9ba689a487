#include "core/logexcerpt.h"

namespace FHX {

QString logExcerpt(QByteArrayView body, qint64 totalSize)
{
    const qint64 total = totalSize < 0 ? body.size() : totalSize;
    qsizetype shown = qMin(body.size(), logExcerptBytes);
    if (shown < body.size()) {
        // Not in the middle of a UTF-8 sequence: back up over continuation
        // bytes to the start of the cut character.
        while (shown > 0 && (static_cast<unsigned char>(body.at(shown)) & 0xC0) == 0x80) {
            --shown;
        }
    }
    QString text = QString::fromUtf8(body.first(shown));
    if (shown < total) {
        text += QStringLiteral("…(%1 more bytes)").arg(total - shown);
    }
    return text;
}

} // namespace FHX
