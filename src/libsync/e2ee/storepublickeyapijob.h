#pragma once

#include "account/abstractnetworkjob.h"
#include "tessarinesynclib.h"

#include <QtCore/QBuffer>
#include <QtCore/QJsonDocument>

namespace FHX {

// Uploads a certificate the server did not sign (one on a hardware token).
class TESSARINESYNC_EXPORT StorePublicKeyApiJob : public AbstractNetworkJob
{
    Q_OBJECT

public:
    explicit StorePublicKeyApiJob(const AccountPtr &account, const QString &path, QObject *parent = nullptr);

    // The form body: "publicKey=" and the percent-encoded value. Call before start().
    void setPublicKey(const QByteArray &publicKey);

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
