#pragma once

#include <QtWidgets/QTreeWidgetItem>

namespace FHX {

// One folder of the selective-sync tree. Sorting by name keeps numbers in
// their order; sorting by size compares bytes rather than texts.
class SelectiveSyncTreeViewItem : public QTreeWidgetItem
{
public:
    explicit SelectiveSyncTreeViewItem(QTreeWidget *view, int type = QTreeWidgetItem::Type);
    explicit SelectiveSyncTreeViewItem(QTreeWidgetItem *parent, int type = QTreeWidgetItem::Type);

    bool operator<(const QTreeWidgetItem &other) const override;
};

} // namespace FHX
