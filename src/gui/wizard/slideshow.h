/*
 * Keeps the slides in two lists with a common index and advances them with one timer. The index
 * names the new slide as soon as a change begins, while the animation object exists only during
 * the change and tells the painting code which two slides to blend.
 */
#pragma once

#include <QtCore/QBasicTimer>
#include <QtCore/QPointer>
#include <QtGui/QPixmap>
#include <QtWidgets/QWidget>

class QVariantAnimation;

namespace FHX {

// Pictures with captions, one at a time; a change slides the old one out
// while the new one slides in.
class SlideShow : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(int interval READ interval WRITE setInterval NOTIFY intervalChanged)
    Q_PROPERTY(int currentSlide READ currentSlide WRITE setCurrentSlide NOTIFY currentSlideChanged)

public:
    explicit SlideShow(QWidget *parent = nullptr);
    ~SlideShow() override;

    void addSlide(const QPixmap &pixmap, const QString &label);
    int interval() const { return _interval; }
    void setInterval(int interval);
    int currentSlide() const { return _currentIndex; }
    void setCurrentSlide(int index);
    int slideCount() const { return _labels.size(); }

    QSize sizeHint() const override;

Q_SIGNALS:
    void clicked();
    void currentSlideChanged(int index);
    void intervalChanged();

public Q_SLOTS:
    // Zero or less keeps the interval set before.
    void startShow(int interval = 0);
    void stopShow();
    void nextSlide();
    void prevSlide();
    void reset();

protected:
    void timerEvent(QTimerEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void maybeRestartTimer();
    void drawSlide(QPainter *painter, int index);

    // True while slides move to the right, as when going back.
    bool _reverse = false;
    // In milliseconds.
    int _interval = 3500;
    int _currentIndex = 0;
    // Where the mouse went down, to tell a click from a drag.
    QPoint _pressPoint;
    QBasicTimer _timer;
    QStringList _labels;
    QList<QPixmap> _pixmaps;
    // Null except during a change; it clears itself when the animation is deleted.
    QPointer<QVariantAnimation> _animation;
};

} // namespace FHX
