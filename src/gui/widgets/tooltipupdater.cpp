/*
 * Remembers where the view last asked for a tool tip and, when the model reports new tool-tip data
 * while a tip is visible, shows the fresh text at that same place.
 */
#include "widgets/tooltipupdater.h"

#include <QtGui/QCursor>
#include <QtGui/QHelpEvent>
#include <QtWidgets/QAbstractItemView>
#include <QtWidgets/QToolTip>

namespace FHX {

ToolTipUpdater::ToolTipUpdater(QAbstractItemView *view)
    : QObject(view)
    , _view(view)
{
    // The connection is made once, to the model set at this moment; a model set later is not
    // followed.
    connect(_view->model(), &QAbstractItemModel::dataChanged, this, &ToolTipUpdater::dataChanged);
    _view->viewport()->installEventFilter(this);
}

bool ToolTipUpdater::eventFilter(QObject *, QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        _toolTipPos = static_cast<QHelpEvent *>(event)->globalPos();
    }
    // The event is only observed, so the view still shows its tip itself.
    return false;
}

void ToolTipUpdater::dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles)
{
    if (!QToolTip::isVisible() || !roles.contains(Qt::ToolTipRole) || _toolTipPos.isNull()) {
        return;
    }
    const QModelIndex index = _view->indexAt(_view->mapFromGlobal(QCursor::pos()));
    // A change to a single cell matters only if the pointer is on it; a larger range always
    // refreshes the tip.
    if (topLeft == bottomRight && index != topLeft) {
        return;
    }
    QToolTip::showText(_toolTipPos, _view->model()->data(index, Qt::ToolTipRole).toString());
}

} // namespace FHX
