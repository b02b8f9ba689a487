/*
 * Decides whether a request may travel on a socket of its own instead of through Qt's HTTP stack,
 * and translates HTTP statuses and socket errors into the codes of QNetworkReply. The functions
 * keep no state and do not call each other. The two translations answer with a general error for a
 * value they do not list.
 */
#include "account/directreplysupport.h"

#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkProxyFactory>

namespace FHX::DirectReplySupport {

bool reachesDirectly(const QNetworkAccessManager *manager, const QUrl &url)
{
    // Plain HTTP stays with Qt, which also upgrades it for hosts that asked
    // for strict transport security.
    if (!manager || url.scheme() != QLatin1String("https") || url.host().isEmpty()) {
        return false;
    }
    // Whatever would send the request through a proxy leaves it to Qt.
    if (manager->proxyFactory()) {
        return false;
    }
    // A manager without a proxy of its own reports DefaultProxy, which says nothing about the
    // route yet, so the application's or system's settings are asked for this URL.
    QNetworkProxy proxy = manager->proxy();
    if (proxy.type() == QNetworkProxy::DefaultProxy) {
        const QList<QNetworkProxy> proxies = QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(url));
        // Only the first, preferred entry counts: a list of an HTTP proxy followed by NoProxy
        // still leaves the request to Qt.
        proxy = proxies.isEmpty() ? QNetworkProxy(QNetworkProxy::NoProxy) : proxies.first();
    }
    return proxy.type() == QNetworkProxy::NoProxy;
}

QNetworkReply::NetworkError errorForStatus(int status)
{
    switch (status) {
    case 400:
    case 418:
        return QNetworkReply::ProtocolInvalidOperationError;
    case 401:
        return QNetworkReply::AuthenticationRequiredError;
    case 403:
        return QNetworkReply::ContentAccessDenied;
    case 404:
        return QNetworkReply::ContentNotFoundError;
    case 405:
        return QNetworkReply::ContentOperationNotPermittedError;
    case 407:
        return QNetworkReply::ProxyAuthenticationRequiredError;
    case 409:
        return QNetworkReply::ContentConflictError;
    case 410:
        return QNetworkReply::ContentGoneError;
    case 500:
        return QNetworkReply::InternalServerError;
    case 501:
        return QNetworkReply::OperationNotImplementedError;
    case 503:
        return QNetworkReply::ServiceUnavailableError;
    default:
        // 500 has its own case, so 502 and 504 become UnknownServerError, while 402 or 429 become
        // UnknownContentError. A status below 400 would also end as UnknownContentError, so ask
        // only for failed answers.
        return status > 500 ? QNetworkReply::UnknownServerError : QNetworkReply::UnknownContentError;
    }
}

QNetworkReply::NetworkError errorForSocket(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::HostNotFoundError:
        return QNetworkReply::HostNotFoundError;
    case QAbstractSocket::ConnectionRefusedError:
        return QNetworkReply::ConnectionRefusedError;
    case QAbstractSocket::RemoteHostClosedError:
        return QNetworkReply::RemoteHostClosedError;
    case QAbstractSocket::SocketTimeoutError:
        return QNetworkReply::TimeoutError;
    case QAbstractSocket::SslHandshakeFailedError:
        return QNetworkReply::SslHandshakeFailedError;
    default:
        return QNetworkReply::UnknownNetworkError;
    }
}

} // namespace FHX::DirectReplySupport
