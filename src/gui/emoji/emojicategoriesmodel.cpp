/*
 * Serves the catalogue's fixed category table to item views; the row count and both roles are read
 * straight from that table, so the model holds no state of its own.
 */
#include "emoji/emojicategoriesmodel.h"

#include "emoji/emojicatalogue.h"

namespace FHX {

namespace {
    // These values equal Qt::DisplayRole and Qt::DecorationRole, so a view asking for the display
    // text gets the glyph.
    enum Roles {
        EmojiRole = 0,
        LabelRole = 1,
    };
}

int EmojiCategoriesModel::rowCount(const QModelIndex &parent) const
{
    Q_UNUSED(parent)
    return EmojiCatalogue::categories().size();
}

QVariant EmojiCategoriesModel::data(const QModelIndex &index, int role) const
{
    const auto &categories = EmojiCatalogue::categories();
    if (!index.isValid() || index.row() >= categories.size()) {
        return {};
    }
    switch (role) {
    case EmojiRole:
        return categories.at(index.row()).emoji;
    case LabelRole:
        return categories.at(index.row()).label;
    default:
        return {};
    }
}

QHash<int, QByteArray> EmojiCategoriesModel::roleNames() const
{
    return {{EmojiRole, "emoji"}, {LabelRole, "label"}};
}

} // namespace FHX
