#pragma once

#include "account/abstractnetworkjob.h"
#include "tessarinesynclib.h"

#include <QtCore/QBuffer>
#include <QtCore/QJsonDocument>

namespace FHX {

// Sends a certificate signing request for the user's new key pair; the server
// answers with the signed certificate. The caller reads the reply.
class TESSARINESYNC_EXPORT SignPublicKeyApiJob : public AbstractNetworkJob
{
    Q_OBJECT

public:
    explicit SignPublicKeyApiJob(const AccountPtr &account, const QString &path, QObject *parent = nullptr);

    // The form body: "csr=" and the percent-encoded value. Call before start().
    void setCsr(const QByteArray &csr);

public Q_SLOTS:
    void start() override;

protected:
    bool finished() override;

Q_SIGNALS:
    // Every reply, whatever its status; the caller judges the status.
    void jsonReceived(const QJsonDocument &json, int statusCode);

private:
    QBuffer _body;
};

} // namespace FHX
