#include "account/accessmanager.h"

#include "account/directgetreply.h"
#include "account/directputreply.h"

#include "core/abstractcredentials.h"

#include "account/cookiejar.h"
#include "account/redirectrule.h"
#include "config/httplogger.h"
#include "common/utility.h"

#include <QtCore/QUuid>
#include <QtNetwork/QAuthenticator>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QSslConfiguration>
#include <QtNetwork/QSslKey>

namespace FHX {

Q_LOGGING_CATEGORY(lcAccessManager, "stratovel.sync.accessmanager", QtInfoMsg)

namespace {

    // Read once per process, at the first https request.
    bool http2EnabledFromEnvironment()
    {
        static const bool enabled = [] {
            bool ok = false;
            const int value = qEnvironmentVariable("FERNHOLD_HTTP2_ENABLED").toInt(&ok);
            return ok && value == 1;
        }();
        return enabled;
    }

    // Takes from `request` whatever would tell another server who the user
    // is, wherever a credentials' manager or a job put it.
    void withoutAccountProof(QNetworkRequest &request)
    {
        request.setRawHeader("Authorization", QByteArray());
        // Marked as sent without credentials on purpose, so that none are
        // given to it later either: a credentials' manager answers the
        // challenge of a 401 only on a request without this mark.
        request.setAttribute(AbstractCredentials::DontAddCredentialsAttribute, true);
        // Neither sent from the jar nor stored in it: the jar holds the
        // server's session, which another origin must neither read nor set.
        request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
        QSslConfiguration configuration = request.sslConfiguration();
        if (!configuration.localCertificate().isNull() || !configuration.privateKey().isNull()) {
            configuration.setLocalCertificateChain({});
            configuration.setPrivateKey(QSslKey());
            request.setSslConfiguration(configuration);
        }
    }

} // namespace

AccessManager::AccessManager(QObject *parent)
    : QNetworkAccessManager(parent)
{
    setCookieJar(new CookieJar);

    // Hosts that asked for strict transport security are reached over HTTPS
    // only, also after a restart.
    enableStrictTransportSecurityStore(true);
    setStrictTransportSecurityEnabled(true);

    connect(this, &QNetworkAccessManager::authenticationRequired, this, [](QNetworkReply *, QAuthenticator *authenticator) {
        // A challenge answered with an empty user would make the network
        // layer ask again and again; a random user fails once and cleanly.
        if (authenticator->user().isEmpty()) {
            qCWarning(lcAccessManager) << "Server requested authentication and we didn't provide a user";
            authenticator->setUser(QUuid::createUuid().toString());
        }
    });
}

QByteArray AccessManager::generateRequestId()
{
    return QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
}

void AccessManager::setServerUrl(const QUrl &url)
{
    _serverUrl = url;
}

QNetworkReply *AccessManager::createRequest(QNetworkAccessManager::Operation op, const QNetworkRequest &request, QIODevice *outgoingData)
{
    QNetworkRequest newRequest(request);

    if (!_serverUrl.isEmpty() && !RedirectRule::isServerOrigin(_serverUrl, newRequest.url())) {
        withoutAccountProof(newRequest);
    }

    if (!newRequest.header(QNetworkRequest::UserAgentHeader).isValid()) {
        newRequest.setHeader(QNetworkRequest::UserAgentHeader, QString::fromLatin1(Utility::userAgentString()));
    }

    newRequest.setRawHeader("Accept", "*/*");

    const QByteArray verb = newRequest.attribute(QNetworkRequest::CustomVerbAttribute).toByteArray();
    if (verb == "PROPFIND") {
        newRequest.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("text/xml; charset=utf-8"));
    }

    const QByteArray requestId = generateRequestId();
    // The URL may carry a password or a share token as its user-info, or a
    // folder lock token in its query. A request without the account's
    // credentials goes to a link that is a secret of its own (a direct
    // download URL), so only its host is logged.
    const QString shownUrl = newRequest.attribute(AbstractCredentials::DontAddCredentialsAttribute).toBool()
        ? newRequest.url().toString(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment)
        : HttpLogger::loggableUrl(newRequest.url());
    qCInfo(lcAccessManager) << int(op) << verb << shownUrl << "has X-Request-ID" << requestId;
    newRequest.setRawHeader("X-Request-ID", requestId);

    if (newRequest.url().scheme() == QLatin1String("https")) {
        newRequest.setAttribute(QNetworkRequest::Http2AllowedAttribute, http2EnabledFromEnvironment());
    }

    if (!newRequest.attribute(QNetworkRequest::RedirectPolicyAttribute).isValid()) {
        newRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    }

    QNetworkReply *reply = nullptr;
    if (DirectPutReply::canSend(this, op, newRequest, outgoingData)) {
        reply = new DirectPutReply(this, newRequest, outgoingData);
    } else if (DirectGetReply::canSend(this, op, newRequest)) {
        reply = new DirectGetReply(this, newRequest);
    } else {
        reply = QNetworkAccessManager::createRequest(op, newRequest, outgoingData);
    }
    if (outgoingData) {
        reply->setProperty(requestBodyDeviceProperty, QVariant::fromValue(outgoingData));
    }
    HttpLogger::logRequest(reply, op, outgoingData);
    return reply;
}

} // namespace FHX
