/*
 * Filters hover events and gives the view a pointing hand over the message area and the more
 * button of a root folder row, and an arrow elsewhere.
 */
#include "settings/mousecursorchanger.h"

#include "settings/folderstatusdelegate.h"
#include "settings/folderstatusmodel.h"

#include <QtCore/QEvent>
#include <QtGui/QCursor>
#include <QtWidgets/QTreeView>

namespace FHX {

MouseCursorChanger::MouseCursorChanger(QObject *parent)
    : QObject(parent)
{
}

bool MouseCursorChanger::eventFilter(QObject *watched, QEvent *event)
{
    // Until the owner has set both view and model, hover moves leave the cursor alone.
    if (event->type() == QEvent::HoverMove && view && model) {
        Qt::CursorShape shape = Qt::ArrowCursor;
        const QPoint pos = view->mapFromGlobal(QCursor::pos());
        const QModelIndex index = view->indexAt(pos);
        if (index.isValid() && model->classify(index) == FolderStatusModel::RootFolder
            && (FolderStatusDelegate::messageAreaRect(view->visualRect(index)).contains(pos)
                || FolderStatusDelegate::moreButtonRect(view->visualRect(index), view->layoutDirection())
                       .contains(pos))) {
            shape = Qt::PointingHandCursor;
        }
        view->setCursor(shape);
    }
    // The base class returns false, so the watched object still gets the event.
    return QObject::eventFilter(watched, event);
}

} // namespace FHX
