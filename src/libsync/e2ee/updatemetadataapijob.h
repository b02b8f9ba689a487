#pragma once

#include "account/abstractnetworkjob.h"
#include "tessarinesynclib.h"

#include <QtCore/QBuffer>

namespace FHX {

// Replaces the metadata of an encrypted folder, under the folder's lock.
class TESSARINESYNC_EXPORT UpdateMetadataApiJob : public AbstractNetworkJob
{
    Q_OBJECT

public:
    explicit UpdateMetadataApiJob(const AccountPtr &account, const QByteArray &fileId, const QByteArray &b64Metadata,
        const QByteArray &lockedToken, const QByteArray &signature, QObject *parent = nullptr);

public Q_SLOTS:
    void start() override;

protected:
    bool finished() override;

Q_SIGNALS:
    void success(const QByteArray &fileId);
    void error(const QByteArray &fileId, int httpReturnCode);

private:
    QByteArray _fileId;
    QByteArray _b64Metadata;
    QByteArray _token;
    QByteArray _signature;
    QBuffer _body;
};

} // namespace FHX
