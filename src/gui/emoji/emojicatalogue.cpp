/*
 * Supplies the emoji picker's categories and the emoji of each. Rows from an include file are
 * expanded into constant lists held by one static object, which the named accessors and the lookup
 * by key share. The first request for a list builds them all; asking for the categories alone
 * builds none.
 */
#include "emoji/emojicatalogue.h"

namespace FHX {

namespace {

    // The meta-type is registered by name before anything can read a stored
    // recently used list: QSettings finds "FHX::Emoji" values by that name.
    const int emojiTypeId = qRegisterMetaType<Emoji>("FHX::Emoji");

    // Each key except "history" has a list of the same name in the lookup below, so a key changed
    // here must change there too.
    const QList<EmojiCategory> categoryTable = {
        {QString::fromUtf8("\u231B\uFE0F"), QStringLiteral("history")},
        {QString::fromUtf8("\U0001F60F"), QStringLiteral("people")},
        {QString::fromUtf8("\U0001F332"), QStringLiteral("nature")},
        {QString::fromUtf8("\U0001F35B"), QStringLiteral("food")},
        {QString::fromUtf8("\U0001F681"), QStringLiteral("activity")},
        {QString::fromUtf8("\U0001F685"), QStringLiteral("travel")},
        {QString::fromUtf8("\U0001F4A1"), QStringLiteral("objects")},
        {QString::fromUtf8("\U0001F523"), QStringLiteral("symbols")},
        {QString::fromUtf8("\U0001F3C1"), QStringLiteral("flags")},
    };

    // Wrapped in a QVariant because the lists are QVariantList; the custom flag keeps its default,
    // false.
    QVariant row(const char *shortname, const char8_t *text)
    {
        return QVariant::fromValue(Emoji(QString::fromUtf8(text), QString::fromLatin1(shortname)));
    }

// The trailing comma lets rows stand side by side inside the braces below. The macro has to stay
// defined until the struct has used it.
#define EMOJI_ROW(shortname, text) row(shortname, text),
#include "emoji/emojirows.inc"

    // The lists are made together, each in one step from its rows, the first
    // time one is asked for: built with the library, the some 1,400 emoji
    // would be made before main in every start of the program.
    struct EmojiLists
    {
        const QVariantList people = {EMOJI_ROWS_PEOPLE};
        const QVariantList nature = {EMOJI_ROWS_NATURE};
        const QVariantList food = {EMOJI_ROWS_FOOD};
        const QVariantList activity = {EMOJI_ROWS_ACTIVITY};
        const QVariantList travel = {EMOJI_ROWS_TRAVEL};
        const QVariantList objects = {EMOJI_ROWS_OBJECTS};
        const QVariantList symbols = {EMOJI_ROWS_SYMBOLS};
        const QVariantList flags = {EMOJI_ROWS_FLAGS};
    };

#undef EMOJI_ROW

    const EmojiLists &emojiLists()
    {
        // Initialised once, even if several threads arrive together; the references and pointers
        // handed out stay valid until static destruction.
        static const EmojiLists lists;
        return lists;
    }

} // namespace

const QList<EmojiCategory> &EmojiCatalogue::categories()
{
    // The constant matters for the registration that its initialiser performs; naming it here
    // avoids an unused-variable warning.
    Q_UNUSED(emojiTypeId)
    return categoryTable;
}

const QVariantList *EmojiCatalogue::list(const QString &key)
{
    const EmojiLists &all = emojiLists();
    // Only pointers are collected here, so no list is copied. The key must match exactly,
    // including case: "food" gives the food list, "Food" gives null.
    const std::pair<QString, const QVariantList *> lists[] = {
        {QStringLiteral("people"), &all.people},
        {QStringLiteral("nature"), &all.nature},
        {QStringLiteral("food"), &all.food},
        {QStringLiteral("activity"), &all.activity},
        {QStringLiteral("travel"), &all.travel},
        {QStringLiteral("objects"), &all.objects},
        {QStringLiteral("symbols"), &all.symbols},
        {QStringLiteral("flags"), &all.flags},
    };
    for (const auto &[name, list] : lists) {
        if (name == key) {
            return list;
        }
    }
    // Reached for "history" as well, which is a category without a list here, so callers must
    // check for null.
    return nullptr;
}

const QVariantList &EmojiCatalogue::people() { return emojiLists().people; }
const QVariantList &EmojiCatalogue::nature() { return emojiLists().nature; }
const QVariantList &EmojiCatalogue::food() { return emojiLists().food; }
const QVariantList &EmojiCatalogue::activity() { return emojiLists().activity; }
const QVariantList &EmojiCatalogue::travel() { return emojiLists().travel; }
const QVariantList &EmojiCatalogue::objects() { return emojiLists().objects; }
const QVariantList &EmojiCatalogue::symbols() { return emojiLists().symbols; }
const QVariantList &EmojiCatalogue::flags() { return emojiLists().flags; }

} // namespace FHX
