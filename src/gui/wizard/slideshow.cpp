/*
 * Shows captioned pictures and animates the change between them. Timer ticks and callers both end
 * in setCurrentSlide(), which starts an animation from the old index to the new one and moves
 * _currentIndex at once. The animation's value is not used for drawing: each change only schedules
 * a repaint, and paintEvent() works out the progress from the animation's clock. When the
 * animation ends it deletes itself, the guarded pointer turns null and painting falls back to the
 * single current slide.
 */
#include "wizard/slideshow.h"

#include <QtCore/QVariantAnimation>
#include <QtGui/QGuiApplication>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QStyleHints>
#include <QtWidgets/QStyle>

namespace FHX {

namespace {
    // Pixels between picture and caption; sizeHint() and drawSlide() must use the same value.
    constexpr int spacing = 6;
    // Pixels a slide travels during a change, whatever the width of the widget.
    constexpr int slideDistance = 400;
    constexpr int slideDurationMs = 1000;
}

SlideShow::SlideShow(QWidget *parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
    setStyleSheet(QStringLiteral("font: bold 18pt"));
}

SlideShow::~SlideShow() = default;

void SlideShow::addSlide(const QPixmap &pixmap, const QString &label)
{
    // Caption and picture of a slide share one index, so both lists must grow together.
    _labels += label;
    _pixmaps += pixmap;
    updateGeometry();
}

void SlideShow::setInterval(int interval)
{
    if (_interval == interval) {
        return;
    }
    _interval = interval;
    maybeRestartTimer();
    Q_EMIT intervalChanged();
}

void SlideShow::setCurrentSlide(int index)
{
    if (_currentIndex == index) {
        return;
    }
    // A change during a running animation keeps its start slide and clock and swaps only the
    // target: going to 2 halfway through 0 to 1 blends 0 with 2 from there on.
    if (!_animation) {
        _animation = new QVariantAnimation(this);
        _animation->setDuration(slideDurationMs);
        _animation->setEasingCurve(QEasingCurve::OutCubic);
        _animation->setStartValue(static_cast<qreal>(_currentIndex));
        connect(_animation.data(), &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
    }
    _animation->setEndValue(static_cast<qreal>(index));
    _animation->start(QAbstractAnimation::DeleteWhenStopped);

    _reverse = index < _currentIndex;
    _currentIndex = index;
    // Gives the new slide a full interval, even when it was picked by hand just before a tick.
    maybeRestartTimer();
    update();
    Q_EMIT currentSlideChanged(index);
}

QSize SlideShow::sizeHint() const
{
    const QFontMetrics fm = fontMetrics();
    QSize labelSize(-1, -1);
    for (const QString &label : _labels) {
        const QRect labelRect = fm.boundingRect(rect(), Qt::TextWordWrap, label);
        labelSize = labelSize.expandedTo(labelRect.size());
    }
    QSize pixmapSize(-1, -1);
    for (const QPixmap &pixmap : _pixmaps) {
        pixmapSize = pixmapSize.expandedTo(pixmap.size());
    }
    // Takes the largest extents over all slides, so the hint does not change from slide to slide.
    // Captions of at most 200x24 and pictures of at most 300x180 give 300 x (24 + 6 + 180), that
    // is 300x210.
    return {qMax(labelSize.width(), pixmapSize.width()), labelSize.height() + spacing + pixmapSize.height()};
}

void SlideShow::startShow(int interval)
{
    if (interval > 0) {
        _interval = interval;
    }
    _timer.start(_interval, this);
}

void SlideShow::stopShow()
{
    _timer.stop();
}

void SlideShow::nextSlide()
{
    if (_labels.isEmpty()) {
        return;
    }
    setCurrentSlide((_currentIndex + 1) % _labels.size());
    // Wrapping from the last slide to 0 looks like a step back to setCurrentSlide(), so the
    // direction is corrected here. This is in time, as update() only schedules the painting.
    _reverse = false;
}

void SlideShow::prevSlide()
{
    // Slide 0 wraps to the last one: with three slides, from is 3 and the target 2. The direction
    // then has to be set to backwards by hand.
    const int from = _currentIndex > 0 ? _currentIndex : _labels.size();
    setCurrentSlide(from - 1);
    _reverse = true;
}

void SlideShow::reset()
{
    stopShow();
    _pixmaps.clear();
    _labels.clear();
    updateGeometry();
    update();
}

void SlideShow::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == _timer.timerId()) {
        nextSlide();
    }
}

void SlideShow::mousePressEvent(QMouseEvent *event)
{
    _pressPoint = event->position().toPoint();
}

void SlideShow::mouseReleaseEvent(QMouseEvent *event)
{
    // A release during a change, or one that ends a drag, is no click.
    if (!_animation && QLineF(_pressPoint, event->position()).length() < QGuiApplication::styleHints()->startDragDistance()) {
        Q_EMIT clicked();
    }
}

void SlideShow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    if (_animation) {
        const int from = _animation->startValue().toInt();
        const int to = _animation->endValue().toInt();
        const qreal progress = _animation->easingCurve().valueForProgress(_animation->currentTime() / static_cast<qreal>(_animation->duration()));

        painter.save();
        painter.setOpacity(1.0 - progress);
        // At progress 0.25 going forwards, the old slide is at -100 with opacity 0.75 and the new
        // one at +300 with opacity 0.25; _reverse mirrors both offsets. At progress 1 the new
        // slide stands still and opaque, just as it is drawn without an animation.
        painter.translate(progress * (_reverse ? slideDistance : -slideDistance), 0);
        drawSlide(&painter, from);
        // Undoes the shift, which would otherwise add to the one for the new slide.
        painter.restore();

        painter.setOpacity(progress);
        painter.translate((1.0 - progress) * (_reverse ? -slideDistance : slideDistance), 0);
        drawSlide(&painter, to);
    } else {
        drawSlide(&painter, _currentIndex);
    }
}

void SlideShow::maybeRestartTimer()
{
    // A stopped show must stay stopped, so only a running timer is started afresh.
    if (_timer.isActive()) {
        startShow();
    }
}

void SlideShow::drawSlide(QPainter *painter, int index)
{
    // value() gives an empty caption and a null picture for an index without a slide, so a show
    // with no slides can be painted.
    const QString label = _labels.value(index);
    const QRect labelRect = style()->itemTextRect(fontMetrics(), rect(), Qt::AlignHCenter | Qt::AlignBottom | Qt::TextWordWrap, isEnabled(), label);
    style()->drawItemText(painter, labelRect, Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextWordWrap, palette(), isEnabled(), label, QPalette::WindowText);

    const QPixmap pixmap = _pixmaps.value(index);
    // The caption is placed first because the picture gets the height left above it: a caption
    // starting at 216 leaves 210.
    const QRect pixmapRect = style()->itemPixmapRect(QRect(0, 0, width(), labelRect.top() - spacing), Qt::AlignHCenter | Qt::AlignVCenter, pixmap);
    style()->drawItemPixmap(painter, pixmapRect, Qt::AlignHCenter | Qt::AlignVCenter, pixmap);
}

} // namespace FHX
