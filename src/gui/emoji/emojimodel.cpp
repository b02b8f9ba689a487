/*
 * Answers the picker's requests from two sources: the fixed catalogue and the recently used list,
 * which is read from QSettings on demand and written back whole. setCategory() stores a key, and
 * model() uses it to choose between the two.
 */
#include "emoji/emojimodel.h"

#include "emoji/emojicatalogue.h"

namespace FHX {

namespace {
    const QString historyKey = QStringLiteral("Editor/emojis");

    // Gives an empty string for a value that can't become an Emoji, so emojiUsed() treats such
    // entries as equal to one another.
    QString textOf(const QVariant &value)
    {
        if (value.canConvert<Emoji>()) {
            return value.value<Emoji>().unicode;
        }
        return {};
    }
}

EmojiModel::EmojiModel(QObject *parent)
    : QObject(parent)
{
}

QVariantList EmojiModel::history() const
{
    return _settings.value(historyKey, QVariantList()).toList();
}

void EmojiModel::setCategory(const QString &category)
{
    if (_category == category) {
        return;
    }
    _category = category;
    Q_EMIT modelChanged();
}

void EmojiModel::emojiUsed(const QVariant &modelData)
{
    QVariantList list = history();
    const QString used = textOf(modelData);
    // Removing before prepending leaves one entry per text: with A, B, C stored, using C gives C,
    // A, B.
    list.removeIf([&used](const QVariant &element) { return textOf(element) == used; });
    list.prepend(modelData);
    _settings.setValue(historyKey, list);
    Q_EMIT historyChanged();
}

QVariantList EmojiModel::model() const
{
    // A key the catalogue doesn't know, "history" among them, falls through to the recently used
    // list.
    if (const QVariantList *list = EmojiCatalogue::list(_category)) {
        return *list;
    }
    return history();
}

QAbstractListModel *EmojiModel::emojiCategoriesModel()
{
    return &_emojiCategoriesModel;
}

QVariantList EmojiModel::people() const { return EmojiCatalogue::people(); }
QVariantList EmojiModel::nature() const { return EmojiCatalogue::nature(); }
QVariantList EmojiModel::food() const { return EmojiCatalogue::food(); }
QVariantList EmojiModel::activity() const { return EmojiCatalogue::activity(); }
QVariantList EmojiModel::travel() const { return EmojiCatalogue::travel(); }
QVariantList EmojiModel::objects() const { return EmojiCatalogue::objects(); }
QVariantList EmojiModel::symbols() const { return EmojiCatalogue::symbols(); }
QVariantList EmojiModel::flags() const { return EmojiCatalogue::flags(); }

} // namespace FHX
