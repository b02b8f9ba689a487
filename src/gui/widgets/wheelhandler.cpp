/*
 * Filters the wheel events of a target item and turns them into direct changes of the content
 * position. Each event goes from the filter to the item that really scrolls, is converted from
 * wheel angle to distance for both axes, and is then reported and consumed.
 */
#include "widgets/wheelhandler.h"

#include <QtGui/QGuiApplication>
#include <QtGui/QStyleHints>
#include <QtGui/QWheelEvent>

#include <algorithm>

namespace FHX {

namespace {

    // One notch of a common mouse wheel.
    constexpr qreal notch = 120.0;

    // With a system setting of 3 lines per notch this gives a step of 60.
    qreal defaultStep()
    {
        return 20.0 * QGuiApplication::styleHints()->wheelScrollLines();
    }

    // Moves one content coordinate by `delta`, kept inside the content.
    bool scroll(QQuickItem *flickable, const char *content, const char *contentSize, const char *viewSize, const char *origin, qreal delta)
    {
        const qreal position = flickable->property(content).toReal();
        const qreal start = flickable->property(origin).toReal();
        // Content smaller than the view would put the end before the start, which std::clamp does
        // not allow; the maximum with 0 pins such content to its origin.
        const qreal end = start + std::max<qreal>(0, flickable->property(contentSize).toReal() - flickable->property(viewSize).toReal());
        const qreal target = std::clamp(position + delta, start, end);
        // qFuzzyCompare is unreliable when one value is 0, a common position here, hence the 1
        // added to both sides.
        if (qFuzzyCompare(target + 1, position + 1)) {
            return false;
        }
        flickable->setProperty(content, target);
        return true;
    }

} // namespace

WheelHandler::WheelHandler(QObject *parent)
    : QObject(parent)
    , _verticalStepSize(defaultStep())
    , _horizontalStepSize(defaultStep())
{
}

WheelHandler::~WheelHandler()
{
    // The guarded pointer turns null when the target is destroyed first, so a dead item is not
    // touched.
    if (_target) {
        _target->removeEventFilter(this);
    }
}

void WheelHandler::setTarget(QQuickItem *target)
{
    if (_target == target) {
        return;
    }
    // The filter has to leave the old target before the pointer moves on, or that item would keep
    // sending its events here.
    if (_target) {
        _target->removeEventFilter(this);
    }
    _target = target;
    if (_target) {
        _target->installEventFilter(this);
    }
    Q_EMIT targetChanged();
}

void WheelHandler::setVerticalStepSize(qreal step)
{
    if (qFuzzyCompare(_verticalStepSize, step)) {
        return;
    }
    _verticalStepSize = step;
    Q_EMIT verticalStepSizeChanged();
}

void WheelHandler::setHorizontalStepSize(qreal step)
{
    if (qFuzzyCompare(_horizontalStepSize, step)) {
        return;
    }
    _horizontalStepSize = step;
    Q_EMIT horizontalStepSizeChanged();
}

QQuickItem *WheelHandler::flickable() const
{
    if (!_target) {
        return nullptr;
    }
    // Having a contentY property is what marks an item as scrollable; the test needs no access to
    // the Flickable's C++ type.
    if (_target->property("contentY").isValid()) {
        return _target;
    }
    auto *content = qvariant_cast<QQuickItem *>(_target->property("contentItem"));
    return content && content->property("contentY").isValid() ? content : nullptr;
}

bool WheelHandler::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != _target || event->type() != QEvent::Wheel) {
        return QObject::eventFilter(watched, event);
    }
    QQuickItem *item = flickable();
    // Without anything to scroll, the event passes on untouched.
    if (!item) {
        return QObject::eventFilter(watched, event);
    }
    auto *wheelEvent = static_cast<QWheelEvent *>(event);
    QPointF angle = wheelEvent->angleDelta();
    // Shift turns a vertical wheel into a horizontal one, as in most views.
    if (wheelEvent->modifiers() & Qt::ShiftModifier) {
        angle = QPointF(angle.y(), angle.x());
    }
    // Wheel up (a positive angle) shows what is above.
    scroll(item, "contentY", "contentHeight", "height", "originY", -angle.y() / notch * _verticalStepSize);
    // Both axes move in one event. With a step of 60, an angle of -120 gives +60 and moves the
    // content from 100 to 160, if it reaches that far.
    scroll(item, "contentX", "contentWidth", "width", "originX", -angle.x() / notch * _horizontalStepSize);
    // Listeners get the angles as they came, before the Shift swap, and also when the content
    // already stood at its edge.
    Q_EMIT wheel(wheelEvent->angleDelta());
    // Accepting and returning true keep the event from the target, which would otherwise scroll a
    // second time.
    event->accept();
    return true;
}

} // namespace FHX
