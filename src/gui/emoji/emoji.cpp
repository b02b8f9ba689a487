/*
 * Stores an emoji as two strings and derives its custom flag from the first on reading.
 */
#include "emoji/emoji.h"

namespace FHX {

namespace {
    const QString customPrefix = QStringLiteral("image://");
}

QDataStream &operator<<(QDataStream &stream, const Emoji &emoji)
{
    stream << emoji.unicode << emoji.shortname;
    return stream;
}

QDataStream &operator>>(QDataStream &stream, Emoji &emoji)
{
    // Must read in the order written above.
    stream >> emoji.unicode >> emoji.shortname;
    emoji.isCustom = emoji.unicode.startsWith(customPrefix);
    return stream;
}

} // namespace FHX
