#pragma once

#include "account/accessmanager.h"

#include <QtCore/QPointer>

namespace FHX {

class WebFlowCredentials;

// The access manager of web-flow credentials: every request gets the Basic
// authorization of the user and app password and, when both are loaded, the
// client certificate with its key and the extra CA certificates.
class WebFlowCredentialsAccessManager : public AccessManager
{
    Q_OBJECT

public:
    explicit WebFlowCredentialsAccessManager(const WebFlowCredentials *credentials, QObject *parent = nullptr);
    ~WebFlowCredentialsAccessManager() override;

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *outgoingData) override;

private:
    // The credentials may go before the manager; then nothing is added.
    QPointer<const WebFlowCredentials> _credentials;
};

} // namespace FHX
