/*
 * Draws and turns a busy spinner. Starting it creates a timer, each tick moves the angle and asks
 * for a repaint, and painting derives the whole shape from the widget's size. The timer id doubles
 * as the running flag, with -1 for stopped.
 */
#include "widgets/qprogressindicator.h"

#include <QtGui/QPainter>

#include <cmath>

namespace FHX {

namespace {
    // Halves away from zero, as the spinner's geometry is defined.
    int roundHalfAway(double value)
    {
        return int(std::lround(value));
    }
}

QProgressIndicator::QProgressIndicator(QWidget *parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFocusPolicy(Qt::NoFocus);
}

bool QProgressIndicator::isAnimated() const
{
    return _timerId != -1;
}

bool QProgressIndicator::isDisplayedWhenStopped() const
{
    return _displayedWhenStopped;
}

void QProgressIndicator::setDisplayedWhenStopped(bool state)
{
    _displayedWhenStopped = state;
    update();
}

void QProgressIndicator::startAnimation()
{
    _angle = 0;
    // A second start must not create another timer, since only one id is kept and the earlier
    // timer could no longer be killed.
    if (_timerId == -1) {
        _timerId = startTimer(_delay);
    }
}

void QProgressIndicator::stopAnimation()
{
    if (_timerId != -1) {
        killTimer(_timerId);
    }
    _timerId = -1;
    update();
}

void QProgressIndicator::setAnimationDelay(int delay)
{
    // The old id stays in place after the kill, because the check below uses it to tell whether a
    // timer has to be started with the new delay.
    if (_timerId != -1) {
        killTimer(_timerId);
    }
    _delay = delay;
    if (_timerId != -1) {
        _timerId = startTimer(_delay);
    }
}

void QProgressIndicator::setColor(const QColor &color)
{
    _color = color;
    update();
}

QSize QProgressIndicator::sizeHint() const
{
    return {20, 20};
}

int QProgressIndicator::heightForWidth(int w) const
{
    return w;
}

void QProgressIndicator::timerEvent(QTimerEvent *)
{
    // The modulo wraps 330 to 0, so twelve ticks make one full turn.
    _angle = (_angle + 30) % 360;
    update();
}

void QProgressIndicator::paintEvent(QPaintEvent *)
{
    if (!_displayedWhenStopped && !isAnimated()) {
        return;
    }

    const int width = qMin(this->width(), this->height());

    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);

    const double outerRadius = (width - 1) * 0.5;
    const double innerRadius = outerRadius * 0.38;

    // For a width of 20 the radii are 9.5 and 3.61, rounded to 10 and 4: spokes 6 long, 2 wide (6
    // * 0.35 = 2.1), with corner radius 1.
    const int capsuleHeight = roundHalfAway(outerRadius) - roundHalfAway(innerRadius);
    const int capsuleWidth = roundHalfAway(capsuleHeight * (width > 32 ? 0.23 : 0.35));
    const int capsuleRadius = capsuleWidth / 2;

    for (int i = 0; i < 12; ++i) {
        QColor color = _color;
        // Opacity drops by a twelfth per spoke, from 1 for the leading one to 1/12 for the last.
        color.setAlphaF(1.0f - (float(i) / 12.0f));
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.save();
        p.translate(rect().center());
        // Each spoke is drawn pointing up in a turned coordinate system; restoring the painter
        // afterwards keeps the turns from adding up.
        p.rotate(_angle - i * 30.0);
        p.drawRoundedRect(roundHalfAway(-capsuleWidth * 0.5), -roundHalfAway(outerRadius), capsuleWidth, capsuleHeight, capsuleRadius,
            capsuleRadius, Qt::AbsoluteSize);
        p.restore();
    }
}

} // namespace FHX
