#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointF>
#include <QtCore/QPointer>
#include <QtQuick/QQuickItem>

namespace FHX {

// Scrolls a Flickable (or the Flickable inside a ScrollView) by fixed steps
// on every mouse wheel turn, the same distance on every platform, instead of
// the Flickable's own momentum, and tells QML of every wheel event it took.
//
//     WheelHandler { target: listView; onWheel: listView.cancelScrollToTop() }
class WheelHandler : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QQuickItem *target READ target WRITE setTarget NOTIFY targetChanged)
    Q_PROPERTY(qreal verticalStepSize READ verticalStepSize WRITE setVerticalStepSize NOTIFY verticalStepSizeChanged)
    Q_PROPERTY(qreal horizontalStepSize READ horizontalStepSize WRITE setHorizontalStepSize NOTIFY horizontalStepSizeChanged)

public:
    explicit WheelHandler(QObject *parent = nullptr);
    ~WheelHandler() override;

    QQuickItem *target() const { return _target; }
    void setTarget(QQuickItem *target);
    qreal verticalStepSize() const { return _verticalStepSize; }
    void setVerticalStepSize(qreal step);
    qreal horizontalStepSize() const { return _horizontalStepSize; }
    void setHorizontalStepSize(qreal step);

Q_SIGNALS:
    void targetChanged();
    void verticalStepSizeChanged();
    void horizontalStepSizeChanged();
    // A wheel turn scrolled the target: `angleDelta` in eighths of a degree.
    void wheel(QPointF angleDelta);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The item whose content moves: the target, or the Flickable a
    // ScrollView holds.
    QQuickItem *flickable() const;

    QPointer<QQuickItem> _target;
    qreal _verticalStepSize;
    qreal _horizontalStepSize;
};

} // namespace FHX
