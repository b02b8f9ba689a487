#pragma once

#include "account/abstractnetworkjob.h"
#include "tessarinesynclib.h"

#include <QtCore/QBuffer>

namespace FHX {

// Stores the first metadata of a newly encrypted folder, under the folder's
// lock.
class TESSARINESYNC_EXPORT StoreMetaDataApiJob : public AbstractNetworkJob
{
    Q_OBJECT

public:
    explicit StoreMetaDataApiJob(const AccountPtr &account, const QByteArray &fileId, const QByteArray &token,
        const QByteArray &b64Metadata, const QByteArray &signature, QObject *parent = nullptr);

public Q_SLOTS:
    void start() override;

protected:
    bool finished() override;

Q_SIGNALS:
    void success(const QByteArray &fileId);
    void error(const QByteArray &fileId, int httpReturnCode);

private:
    QByteArray _fileId;
    QByteArray _token;
    QByteArray _b64Metadata;
    QByteArray _signature;
    QBuffer _body;
};

} // namespace FHX
