#pragma once

#include <QtCore/QObject>

class QTreeView;

namespace FHX {

class FolderStatusModel;

// Shows a pointing hand over the parts of a folder card that react to a
// click: its message area and its more button.
class MouseCursorChanger : public QObject
{
    Q_OBJECT

public:
    explicit MouseCursorChanger(QObject *parent);

    bool eventFilter(QObject *watched, QEvent *event) override;

    QTreeView *view = nullptr;
    FolderStatusModel *model = nullptr;
};

} // namespace FHX
