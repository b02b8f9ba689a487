#pragma once

#include "emoji/emoji.h"

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QVariantList>

namespace FHX {

// One tab of the emoji picker: the glyph on the tab and the key of its list.
struct EmojiCategory
{
    QString emoji;
    QString label;
};

// The picker's fixed emoji: the nine category tabs and the eight lists behind
// every tab but "history" (the recently used emoji, kept by EmojiModel). The
// lists are built when one is first asked for and never change; a list
// handed out shares its elements.
class EmojiCatalogue
{
public:
    static const QList<EmojiCategory> &categories();

    // The list of a key from "people" to "flags"; null for any other key.
    static const QVariantList *list(const QString &key);

    static const QVariantList &people();
    static const QVariantList &nature();
    static const QVariantList &food();
    static const QVariantList &activity();
    static const QVariantList &travel();
    static const QVariantList &objects();
    static const QVariantList &symbols();
    static const QVariantList &flags();
};

} // namespace FHX
