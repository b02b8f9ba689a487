#include "emoji/emojicatalogue.h"

namespace FHX {

namespace {

    // The meta-type is registered by name before anything can read a stored
    // recently used list: QSettings finds "FHX::Emoji" values by that name.
    const int emojiTypeId = qRegisterMetaType<Emoji>("FHX::Emoji");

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

    QVariant row(const char *shortname, const char8_t *text)
    {
        return QVariant::fromValue(Emoji(QString::fromUtf8(text), QString::fromLatin1(shortname)));
    }

#define EMOJI_ROW(shortname, text) row(shortname, text),
#include "emoji/emojirows.inc"

    // Each list is made in one step from its rows, so it never exists half built.
    const QVariantList peopleList = {EMOJI_ROWS_PEOPLE};
    const QVariantList natureList = {EMOJI_ROWS_NATURE};
    const QVariantList foodList = {EMOJI_ROWS_FOOD};
    const QVariantList activityList = {EMOJI_ROWS_ACTIVITY};
    const QVariantList travelList = {EMOJI_ROWS_TRAVEL};
    const QVariantList objectsList = {EMOJI_ROWS_OBJECTS};
    const QVariantList symbolsList = {EMOJI_ROWS_SYMBOLS};
    const QVariantList flagsList = {EMOJI_ROWS_FLAGS};

#undef EMOJI_ROW

} // namespace

const QList<EmojiCategory> &EmojiCatalogue::categories()
{
    Q_UNUSED(emojiTypeId)
    return categoryTable;
}

const QVariantList *EmojiCatalogue::list(const QString &key)
{
    static const std::pair<QString, const QVariantList *> lists[] = {
        {QStringLiteral("people"), &peopleList},
        {QStringLiteral("nature"), &natureList},
        {QStringLiteral("food"), &foodList},
        {QStringLiteral("activity"), &activityList},
        {QStringLiteral("travel"), &travelList},
        {QStringLiteral("objects"), &objectsList},
        {QStringLiteral("symbols"), &symbolsList},
        {QStringLiteral("flags"), &flagsList},
    };
    for (const auto &[name, list] : lists) {
        if (name == key) {
            return list;
        }
    }
    return nullptr;
}

const QVariantList &EmojiCatalogue::people() { return peopleList; }
const QVariantList &EmojiCatalogue::nature() { return natureList; }
const QVariantList &EmojiCatalogue::food() { return foodList; }
const QVariantList &EmojiCatalogue::activity() { return activityList; }
const QVariantList &EmojiCatalogue::travel() { return travelList; }
const QVariantList &EmojiCatalogue::objects() { return objectsList; }
const QVariantList &EmojiCatalogue::symbols() { return symbolsList; }
const QVariantList &EmojiCatalogue::flags() { return flagsList; }

} // namespace FHX
