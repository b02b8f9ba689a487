#pragma once

#include <QtCore/QSortFilterProxyModel>

namespace FHX {

// The order of the sharing page: the row that offers a new link first, then
// the links by label, then the other shares by type and sharee, the internal
// link last.
class SortedShareModel : public QSortFilterProxyModel
{
    Q_OBJECT

public:
    explicit SortedShareModel(QObject *parent = nullptr);

protected:
    bool lessThan(const QModelIndex &sourceLeft, const QModelIndex &sourceRight) const override;
};

} // namespace FHX
