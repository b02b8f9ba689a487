/*
 * Makes a label behave like a link by opening its URL on mouse release and switching underline and
 * cursor as the pointer enters and leaves.
 */
#include "wizard/linklabel.h"

#include "widgets/guiutility.h"

namespace FHX {

LinkLabel::LinkLabel(QWidget *parent)
    : QLabel(parent)
{
}

LinkLabel::~LinkLabel() = default;

void LinkLabel::setUrl(const QUrl &url)
{
    _url = url;
}

void LinkLabel::mouseReleaseEvent(QMouseEvent *event)
{
    Q_UNUSED(event)
    if (_url.isValid()) {
        Utility::openBrowser(_url);
    }
    // Sent with or without a valid URL, so a label without one can serve as a plain button.
    Q_EMIT clicked();
}

void LinkLabel::enterEvent(QEnterEvent *event)
{
    setFontUnderline(true);
    setCursor(Qt::PointingHandCursor);
    QLabel::enterEvent(event);
}

void LinkLabel::leaveEvent(QEvent *event)
{
    setFontUnderline(false);
    setCursor(Qt::ArrowCursor);
    QLabel::leaveEvent(event);
}

void LinkLabel::setFontUnderline(bool underline)
{
    QFont labelFont = font();
    labelFont.setUnderline(underline);
    setFont(labelFont);
}

} // namespace FHX
