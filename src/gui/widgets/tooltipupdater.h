#pragma once

#include <QtCore/QObject>
#include <QtCore/QPoint>

class QAbstractItemView;

namespace FHX {

// Re-shows a visible tool tip of an item view when the model changes the
// tool-tip text underneath it; Qt leaves the old text standing.
class ToolTipUpdater : public QObject
{
    Q_OBJECT

public:
    // The view must have its model already.
    explicit ToolTipUpdater(QAbstractItemView *view);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private Q_SLOTS:
    void dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles);

private:
    QAbstractItemView *_view;
    QPoint _toolTipPos;
};

} // namespace FHX
