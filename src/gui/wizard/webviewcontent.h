#pragma once

#include <QtCore/QUrl>
#include <QtWidgets/QWidget>

namespace FHX {

// What the web view module puts inside a WebView: the server's login page on
// the web engine. The program does not link the engine itself; the module
// that does is loaded when the first login page is shown.
class WebViewContent : public QWidget
{
    Q_OBJECT

public:
    using QWidget::QWidget;

    // Loads the login page; the login callback is taken for the newest page only.
    virtual void setUrl(const QUrl &url) = 0;

Q_SIGNALS:
    void urlCatched(const QString user, const QString pass, const QString host);
};

} // namespace FHX
