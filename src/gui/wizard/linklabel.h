#pragma once

#include <QtCore/QUrl>
#include <QtWidgets/QLabel>

namespace FHX {

// A label that acts as a link: underlined under the mouse, opens its URL in
// the browser when clicked.
class LinkLabel : public QLabel
{
    Q_OBJECT

public:
    explicit LinkLabel(QWidget *parent = nullptr);
    ~LinkLabel() override;

    void setUrl(const QUrl &url);

Q_SIGNALS:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void setFontUnderline(bool underline);

    QUrl _url;
};

} // namespace FHX
