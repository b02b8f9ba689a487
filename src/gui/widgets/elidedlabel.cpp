/*
 * Keeps the full text apart from the text QLabel shows, so that each resize shortens the original
 * and not an already shortened copy.
 */
#include "widgets/elidedlabel.h"

#include <QtGui/QFontMetrics>
#include <QtGui/QResizeEvent>

namespace FHX {

ElidedLabel::ElidedLabel(QWidget *parent)
    : QLabel(parent)
{
}

ElidedLabel::ElidedLabel(const QString &text, QWidget *parent)
    : QLabel(text, parent)
    , _text(text)
{
}

void ElidedLabel::setText(const QString &text)
{
    _text = text;
    QLabel::setText(text);
    update();
}

void ElidedLabel::setElideMode(Qt::TextElideMode elideMode)
{
    _elideMode = elideMode;
    update();
}

void ElidedLabel::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const QFontMetrics metrics(font());
    // The base setter is named outright: this class's own would overwrite _text with the shortened
    // text.
    QLabel::setText(metrics.elidedText(_text, _elideMode, event->size().width(), 0));
}

} // namespace FHX
