#pragma once

#include "account/abstractnetworkjob.h"
#include "tessarinesynclib.h"

#include <QtCore/QBuffer>
#include <QtCore/QJsonDocument>

namespace FHX {

// Uploads the user's private key, wrapped with the mnemonic. The wrapped key
// never reaches the log.
class TESSARINESYNC_EXPORT StorePrivateKeyApiJob : public AbstractNetworkJob
{
    Q_OBJECT

public:
    explicit StorePrivateKeyApiJob(const AccountPtr &account, const QString &path, QObject *parent = nullptr);

    // The form body: "privateKey=" and the percent-encoded value. Call before start().
    void setPrivateKey(const QByteArray &privateKey);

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
