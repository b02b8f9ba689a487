#pragma once

#include <QtCore/QUrl>
#include <QtWebEngineCore/QWebEngineUrlSchemeHandler>

namespace FHX {

// Catches the end of the server's login page: the page sends the browser to
// "sv://<anything>/server:<server URL>&user:<login>&password:<app password>",
// and this handler hands the three values on. The request is never answered,
// so the page keeps showing what it showed.
class WebViewPageUrlSchemeHandler : public QWebEngineUrlSchemeHandler
{
    Q_OBJECT

public:
    explicit WebViewPageUrlSchemeHandler(QObject *parent = nullptr);

    // The web engine learns of the scheme once per process, before its first
    // profile exists: each login view calls this before it makes its
    // profile. Later calls do nothing.
    static void registerUrlScheme();
    static QByteArray schemeName();

    // What a callback URL carries, each value decoded once; the server gets
    // "https://" in front when it names no scheme.
    struct Callback
    {
        QString server;
        QString user;
        QString password;
    };
    static Callback parseCallback(const QUrl &url);

    // The login page last opened. Only a callback naming a server of that
    // page's origin (scheme, host and port, or their https form), and made
    // by no page of another one, is taken: anything else the view reaches
    // (another site's page, a link, a script, another service on another
    // port of the host) must not point the account at a server of its choice.
    void setLoginUrl(const QUrl &url);

    void requestStarted(QWebEngineUrlRequestJob *request) override;

Q_SIGNALS:
    void urlCatched(const QString user, const QString pass, const QString host);

private:
    bool isLoginServer(const QUrl &url) const;

    QUrl _loginUrl;
};

} // namespace FHX
