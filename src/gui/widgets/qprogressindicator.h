#pragma once

#include <QtGui/QColor>
#include <QtWidgets/QWidget>

namespace FHX {

// A busy spinner: twelve rounded spokes around the centre, the leading one
// opaque and the following ones fading, turned one spoke further on every
// tick of its animation timer.
class QProgressIndicator : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(int delay READ animationDelay WRITE setAnimationDelay)
    Q_PROPERTY(bool displayedWhenStopped READ isDisplayedWhenStopped WRITE setDisplayedWhenStopped)
    Q_PROPERTY(QColor color READ color WRITE setColor)

public:
    explicit QProgressIndicator(QWidget *parent = nullptr);

    // Milliseconds between two ticks.
    int animationDelay() const { return _delay; }
    bool isAnimated() const;
    bool isDisplayedWhenStopped() const;
    const QColor &color() const { return _color; }
    // Rotation of the leading spoke in degrees, a multiple of 30 below 360.
    int angle() const { return _angle; }

    QSize sizeHint() const override;
    int heightForWidth(int w) const override;

public Q_SLOTS:
    // Restarts from the top; a running spinner keeps its timer.
    void startAnimation();
    // Keeps the angle it stopped at.
    void stopAnimation();
    void setAnimationDelay(int delay);
    void setDisplayedWhenStopped(bool state);
    void setColor(const QColor &color);

protected:
    void timerEvent(QTimerEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    int _angle = 0;
    int _timerId = -1;
    int _delay = 40;
    bool _displayedWhenStopped = false;
    QColor _color = Qt::black;
};

} // namespace FHX
