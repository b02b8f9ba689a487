#pragma once

#include "account/abstractnetworkjob.h"
#include "tessarinesynclib.h"

#include <QtCore/QJsonDocument>

namespace FHX {

// Fetches an encrypted folder's metadata. The document is handed over as it
// came; its meaning belongs to the encrypted-folder code.
class TESSARINESYNC_EXPORT GetMetadataApiJob : public AbstractNetworkJob
{
    Q_OBJECT

public:
    explicit GetMetadataApiJob(const AccountPtr &account, const QByteArray &fileId, QObject *parent = nullptr);

    // The signature header of the last successful reply under API v2; empty
    // otherwise.
    QByteArray signature() const { return _signature; }

public Q_SLOTS:
    void start() override;

protected:
    bool finished() override;

Q_SIGNALS:
    void jsonReceived(const QJsonDocument &json, int statusCode);
    void error(const QByteArray &fileId, int httpReturnCode);

private:
    QByteArray _fileId;
    QByteArray _signature;
};

} // namespace FHX
