#pragma once

#include <QtCore/QSize>
#include <QtCore/QUrl>
#include <QtWidgets/QWidget>

class QHBoxLayout;
class QProgressBar;
class QVBoxLayout;
class QWebEngineProfile;
class QWebEngineView;

namespace FHX {

class WebEnginePage;
class WebViewPageUrlRequestInterceptor;
class WebViewPageUrlSchemeHandler;

// The server's own login page inside the program, with a thin progress bar
// above it. Its profile keeps nothing on disk, so each view starts logged
// out. When the page finishes the login it emits urlCatched() with the user,
// the app password and the server URL.
//
// The "sv" scheme must have been registered before the first view exists
// (WebViewPageUrlSchemeHandler::registerUrlScheme, from main).
class WebView : public QWidget
{
    Q_OBJECT

public:
    explicit WebView(QWidget *parent = nullptr);
    ~WebView() override;

    // Loads the login page. May be called again for a later visit: the login
    // callback is then taken for the newer page only.
    void setUrl(const QUrl &url);

    QSize minimumSizeHint() const override;

    // The Accept-Language header for a locale name such as "de_DE".
    static QString acceptLanguage(const QString &localeName);

Q_SIGNALS:
    void urlCatched(const QString user, const QString pass, const QString host);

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
