#pragma once

#include <QtWidgets/QLabel>

namespace FHX {

// A label that keeps its full text and, on every resize, shows it shortened
// with an ellipsis to the new width (at the start, middle or end, or not at
// all, as its elide mode says).
class ElidedLabel : public QLabel
{
    Q_OBJECT

public:
    explicit ElidedLabel(QWidget *parent = nullptr);
    explicit ElidedLabel(const QString &text, QWidget *parent = nullptr);

    // Shown whole until the next resize shortens it.
    void setText(const QString &text);
    void setElideMode(Qt::TextElideMode elideMode);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QString _text;
    Qt::TextElideMode _elideMode = Qt::ElideNone;
};

} // namespace FHX
