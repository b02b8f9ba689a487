#pragma once

#include <QtCore/QAbstractListModel>

namespace FHX {

// The picker's category tabs: the rows of the catalogue's category table, the
// tab glyph under role 0 ("emoji") and the key under role 1 ("label").
class EmojiCategoriesModel : public QAbstractListModel
{
public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
};

} // namespace FHX
