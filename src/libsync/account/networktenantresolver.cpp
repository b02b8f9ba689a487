#include "account/networktenantresolver.h"

#include "account/replysizelimit.h"
#include "common/utility.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>

namespace FHX {

Q_LOGGING_CATEGORY(lcTenantResolver, "stratovel.sync.tenantresolver", QtInfoMsg)

namespace {
    const QLatin1String httpsScheme("https");

    // The errors below the proxy, content, protocol and server ranges are
    // those of the transport: refused or dropped connections, TLS failures,
    // aborts, refused redirects.
    bool isTransportError(QNetworkReply::NetworkError error)
    {
        return error != QNetworkReply::NoError && error <= QNetworkReply::UnknownNetworkError;
    }
}

NetworkTenantResolver::NetworkTenantResolver(const QUrl &resolverUrl, QNetworkAccessManager *accessManager, QObject *parent)
    : TenantResolver(parent)
    , _resolverUrl(resolverUrl)
    , _accessManager(accessManager)
    , _timeoutTimer(this)
{
    _timeoutTimer.setSingleShot(true);
    _timeoutTimer.setInterval(defaultTimeoutMs);
    connect(&_timeoutTimer, &QTimer::timeout, this, &NetworkTenantResolver::onTimeout);
}

NetworkTenantResolver::~NetworkTenantResolver()
{
    // The access manager outlives us; a request it still runs would otherwise
    // stay until the manager goes.
    cancelReply();
}

void NetworkTenantResolver::setTimeoutMs(int milliseconds)
{
    _timeoutTimer.setInterval(milliseconds);
}

void NetworkTenantResolver::cancelReply()
{
    if (!_reply) {
        return;
    }
    QNetworkReply *reply = _reply;
    _reply = nullptr;
    disconnect(reply, nullptr, this, nullptr);
    reply->abort();
    reply->deleteLater();
}

void NetworkTenantResolver::resolve(const QString &host)
{
    cancelReply();
    _timeoutTimer.stop();
    _finished = false;

    if (!_accessManager || !_resolverUrl.isValid() || _resolverUrl.scheme() != httpsScheme) {
        qCWarning(lcTenantResolver) << "tenant resolver is not usable; refusing to resolve";
        finish(TenantResolveResult{TenantResolveResult::Error, {}, {}, {}});
        return;
    }

    QUrl url = _resolverUrl;
    // Every byte outside the unreserved set is escaped, so the host can only
    // ever be the value of the one query item.
    url.setQuery(QStringLiteral("host=") + QString::fromLatin1(QUrl::toPercentEncoding(host)), QUrl::StrictMode);

    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader, Utility::userAgentString());
    request.setRawHeader("Accept", "application/json");
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);

    qCInfo(lcTenantResolver) << "resolving a custom domain against the control plane";
    QNetworkReply *reply = _accessManager->get(request);
    // The answer is read whole: however much is sent, no more waits.
    ReplySizeLimit::apply(reply, ReplySizeLimit::jsonAnswerBytes);
    _reply = reply;
    connect(reply, &QNetworkReply::finished, this, [this, reply] { onReplyFinished(reply); });
    _timeoutTimer.start();
}

void NetworkTenantResolver::onReplyFinished(QNetworkReply *reply)
{
    _timeoutTimer.stop();
    if (_reply != reply) {
        return;
    }
    _reply = nullptr;
    // A reply cut off by the transport (time-out abort included) has no
    // answer, whatever part of one arrived before.
    const int status = isTransportError(reply->error()) ? 0 : reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // An aborted reply is closed; it has no body to read.
    const QByteArray body = reply->isOpen() ? reply->readAll() : QByteArray();
    reply->deleteLater();
    finish(parseReply(status, body));
}

void NetworkTenantResolver::onTimeout()
{
    if (_reply) {
        // Aborting finishes the reply, which resolves as an error.
        _reply->abort();
    }
}

void NetworkTenantResolver::finish(const TenantResolveResult &result)
{
    if (_finished) {
        return;
    }
    _finished = true;
    Q_EMIT resolved(result);
}

TenantResolveResult NetworkTenantResolver::parseReply(int httpStatus, const QByteArray &body)
{
    const TenantResolveResult error{TenantResolveResult::Error, {}, {}, {}};
    if (httpStatus == 404) {
        return TenantResolveResult{TenantResolveResult::NotFound, {}, {}, {}};
    }
    if (httpStatus != 200) {
        return error;
    }

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        qCWarning(lcTenantResolver) << "tenant resolver returned a body that is not a JSON object";
        return error;
    }
    const QJsonObject object = document.object();

    const QUrl url(object.value(QLatin1String("url")).toString());
    // A server address carrying a login is refused like one typed by the user:
    // the service must not hand the client credentials for another server.
    if (!url.isValid() || url.host(QUrl::FullyDecoded).isEmpty() || url.scheme() != httpsScheme
        || !url.userInfo().isEmpty()) {
        qCWarning(lcTenantResolver) << "tenant resolver answered 200 without a usable canonical url";
        return error;
    }

    const QJsonValue statusValue = object.value(QLatin1String("status"));
    const QString status = statusValue.isString() ? statusValue.toString() : QStringLiteral("active");
    if (status != QLatin1String("active")) {
        return TenantResolveResult{TenantResolveResult::NotFound, {}, {}, {}};
    }

    return TenantResolveResult{
        TenantResolveResult::Resolved,
        url.toString(QUrl::FullyEncoded),
        object.value(QLatin1String("tenant")).toString(),
        object.value(QLatin1String("display_name")).toString(),
    };
}

} // namespace FHX
