/*
 * Adds the login to each outgoing request at the moment it is created, reading user, password and
 * certificates from the credentials object each time, so a new login counts from the next request
 * on.
 */
#include "creds/webflowcredentialsaccessmanager.h"

#include "creds/webflowcredentials.h"

#include <QtNetwork/QSslConfiguration>

namespace FHX {

WebFlowCredentialsAccessManager::WebFlowCredentialsAccessManager(const WebFlowCredentials *credentials, QObject *parent)
    : AccessManager(parent)
    , _credentials(credentials)
{
}

WebFlowCredentialsAccessManager::~WebFlowCredentialsAccessManager() = default;

QNetworkReply *WebFlowCredentialsAccessManager::createRequest(Operation op, const QNetworkRequest &request, QIODevice *outgoingData)
{
    QNetworkRequest req(request);
    // WebFlowCredentials::slotAuthentication() tests the same attribute, so a marked request gets
    // the password neither here nor through a challenge.
    if (!req.attribute(AbstractCredentials::DontAddCredentialsAttribute).toBool()) {
        // The password is empty after forgetSensitiveData(); no header is set then.
        if (_credentials && !_credentials->password().isEmpty()) {
            const QByteArray login = _credentials->user().toUtf8() + ':' + _credentials->password().toUtf8();
            // User "ann" with password "x1" gives "Basic YW5uOngx".
            req.setRawHeader("Authorization", "Basic " + login.toBase64());
        }
    }

    // Without both key and certificate the extra CA certificates are left out too.
    if (_credentials && !_credentials->_clientKey.isNull() && !_credentials->_clientCertificate.isNull()) {
        QSslConfiguration sslConfiguration = req.sslConfiguration();
        sslConfiguration.setLocalCertificate(_credentials->_clientCertificate);
        sslConfiguration.setPrivateKey(_credentials->_clientKey);
        // Added to what the request trusts already (the system's certificates
        // and those the user approved for the account), not in their place.
        sslConfiguration.setCaCertificates(sslConfiguration.caCertificates() + _credentials->_caCertificates);
        req.setSslConfiguration(sslConfiguration);
    }

    return AccessManager::createRequest(op, req, outgoingData);
}

} // namespace FHX
