#pragma once

#include <QtWebEngineCore/QWebEngineUrlRequestInterceptor>

namespace FHX {

// Tells the server that the login page is opened by the client: the
// navigations the program itself starts (and the server's redirects of them)
// carry the OCS request header. Requests that pages make pass unchanged.
class WebViewPageUrlRequestInterceptor : public QWebEngineUrlRequestInterceptor
{
    Q_OBJECT

public:
    explicit WebViewPageUrlRequestInterceptor(QObject *parent = nullptr);

    void interceptRequest(QWebEngineUrlRequestInfo &info) override;
};

} // namespace FHX
