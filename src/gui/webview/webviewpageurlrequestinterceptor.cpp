/*
 * Sorts requests by their initiator and adds one header to those that have none.
 */
#include "webview/webviewpageurlrequestinterceptor.h"

#include <QtCore/QLoggingCategory>

namespace FHX {

Q_LOGGING_CATEGORY(lcWizardWebViewInterceptor, "stratovel.gui.wizard.webviewinterceptor", QtInfoMsg)

WebViewPageUrlRequestInterceptor::WebViewPageUrlRequestInterceptor(QObject *parent)
    : QWebEngineUrlRequestInterceptor(parent)
{
}

void WebViewPageUrlRequestInterceptor::interceptRequest(QWebEngineUrlRequestInfo &info)
{
    // Requests made by a page, such as its scripts, images and followed links, carry that page's
    // origin here and leave before the header is set.
    if (!info.initiator().isEmpty()) {
        return;
    }
    info.setHttpHeader(QByteArrayLiteral("OCS-APIREQUEST"), QByteArrayLiteral("true"));
    qCDebug(lcWizardWebViewInterceptor()) << info.requestMethod() << "add extra header" << "OCS-APIREQUEST";
}

} // namespace FHX
