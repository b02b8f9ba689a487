#pragma once

#include "wizard/webviewcontent.h"

#include <QtCore/QSize>
#include <QtCore/QUrl>

class QHBoxLayout;
class QProgressBar;
class QVBoxLayout;
class QWebEngineProfile;
class QWebEngineView;

namespace FHX {

class WebEnginePage;
class WebViewPageUrlRequestInterceptor;
class WebViewPageUrlSchemeHandler;

// The server's own login page on the web engine, with a thin progress bar
// above it. Its profile keeps nothing on disk, so each view starts logged
// out. When the page finishes the login it emits urlCatched() with the user,
// the app password and the server URL.
class WebEngineLoginView : public WebViewContent
{
    Q_OBJECT

public:
    explicit WebEngineLoginView(QWidget *parent = nullptr);
    ~WebEngineLoginView() override;

    // Loads the login page. May be called again for a later visit: the login
    // callback is then taken for the newer page only.
    void setUrl(const QUrl &url) override;

    QSize minimumSizeHint() const override;

public Q_SLOTS:
    void slotResizeToContents(const QSizeF &size);

private:
    void buildForm();

    QVBoxLayout *_verticalLayout = nullptr;
    QProgressBar *_progressBar = nullptr;
    QHBoxLayout *_resultLayout = nullptr;
    QSize _size;
    QWebEngineView *_webview = nullptr;
    QWebEngineProfile *_profile = nullptr;
    WebEnginePage *_page = nullptr;
    WebViewPageUrlRequestInterceptor *_interceptor = nullptr;
    WebViewPageUrlSchemeHandler *_schemeHandler = nullptr;
};

} // namespace FHX
