#include "folderwizard/selectivesynctreeviewitem.h"

#include <QtCore/QCollator>
#include <QtCore/QLocale>

namespace FHX {

namespace {

// Names in the order the listing was sorted in ("folder 9" before "folder
// 10", any case), so that the tree's own sorting keeps it. Made once: a
// folder of thousands of sub-folders is compared many times over.
const QCollator &nameCollator()
{
    static const QCollator collator = [] {
        QLocale locale;
        // The "C" locale ignores numeric mode.
        if (locale.language() == QLocale::C) {
            locale = QLocale(QLocale::English, QLocale::UnitedStates);
        }
        QCollator result(locale);
        result.setNumericMode(true);
        result.setCaseSensitivity(Qt::CaseInsensitive);
        return result;
    }();
    return collator;
}

} // namespace

SelectiveSyncTreeViewItem::SelectiveSyncTreeViewItem(QTreeWidget *view, int type)
    : QTreeWidgetItem(view, type)
{
}

SelectiveSyncTreeViewItem::SelectiveSyncTreeViewItem(QTreeWidgetItem *parent, int type)
    : QTreeWidgetItem(parent, type)
{
}

bool SelectiveSyncTreeViewItem::operator<(const QTreeWidgetItem &other) const
{
    const int column = treeWidget() ? treeWidget()->sortColumn() : 0;
    if (column == 1) {
        // A folder whose size the server did not report counts as empty.
        return data(1, Qt::UserRole).toLongLong() < other.data(1, Qt::UserRole).toLongLong();
    }
    if (column == 0) {
        return nameCollator().compare(text(0), other.text(0)) < 0;
    }
    return QTreeWidgetItem::operator<(other);
}

} // namespace FHX
