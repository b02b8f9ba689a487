#pragma once

#include <QtWidgets/QTreeView>

namespace FHX {

// The folder list. On the add-folder row only the button itself is a hit,
// for clicks, the hover cursor and the pressed look alike.
class FolderStatusView : public QTreeView
{
    Q_OBJECT

public:
    explicit FolderStatusView(QWidget *parent = nullptr);

    QRect visualRect(const QModelIndex &index) const override;
    QModelIndex indexAt(const QPoint &point) const override;
};

} // namespace FHX
