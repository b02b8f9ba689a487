/*
 * Narrows the tree view's geometry and hit test for rows with AddButtonRole: indexAt takes the row
 * from the base class, then checks the point against visualRect, which returns the button's area
 * for such a row.
 */
#include "settings/folderstatusview.h"

#include "settings/folderstatusdelegate.h"
#include "settings/folderstatusmodel.h"

namespace FHX {

FolderStatusView::FolderStatusView(QWidget *parent)
    : QTreeView(parent)
{
}

QRect FolderStatusView::visualRect(const QModelIndex &index) const
{
    const QRect rect = QTreeView::visualRect(index);
    if (index.data(FolderStatusModel::AddButtonRole).toBool()) {
        return FolderStatusDelegate::addFolderButtonRect(rect, layoutDirection());
    }
    return rect;
}

QModelIndex FolderStatusView::indexAt(const QPoint &point) const
{
    QModelIndex index = QTreeView::indexAt(point);
    // Off any row the index is invalid and its data empty, so it is returned unchanged.
    if (index.data(FolderStatusModel::AddButtonRole).toBool() && !visualRect(index).contains(point)) {
        return {};
    }
    return index;
}

} // namespace FHX
