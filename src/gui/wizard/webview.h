#pragma once

#include <QtCore/QString>
#include <QtCore/QUrl>
#include <QtWidgets/QWidget>

class QLabel;

namespace FHX {

class WebViewContent;

// The server's own login page inside the program. The page itself comes from
// the web view module (WebViewModule), loaded with the first view; when it
// cannot be loaded, the view says so in place of the page. When the page
// finishes the login it emits urlCatched() with the user, the app password
// and the server URL.
class WebView : public QWidget
{
    Q_OBJECT

public:
    explicit WebView(QWidget *parent = nullptr);
    ~WebView() override;

    // Loads the login page. May be called again for a later visit: the login
    // callback is then taken for the newer page only.
    void setUrl(const QUrl &url);

    // The page's first contents size, once it is known.
    QSize minimumSizeHint() const override;

    // The Accept-Language header for a locale name such as "de_DE".
    static QString acceptLanguage(const QString &localeName);

Q_SIGNALS:
    void urlCatched(const QString user, const QString pass, const QString host);

private:
    WebViewContent *_content = nullptr;
    QLabel *_errorLabel = nullptr;
};

} // namespace FHX
