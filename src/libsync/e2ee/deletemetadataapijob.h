#pragma once

#include "account/abstractnetworkjob.h"
#include "tessarinesynclib.h"

namespace FHX {

// Removes an encrypted folder's metadata from the server; the lock token of
// the folder proves the client holds its lock.
class TESSARINESYNC_EXPORT DeleteMetadataApiJob : public AbstractNetworkJob
{
    Q_OBJECT

public:
    explicit DeleteMetadataApiJob(const AccountPtr &account, const QByteArray &fileId, const QByteArray &token,
        QObject *parent = nullptr);

public Q_SLOTS:
    void start() override;

protected:
    bool finished() override;

Q_SIGNALS:
    void success(const QByteArray &fileId);
    void error(const QByteArray &fileId, int httpErrorCode);

private:
    QByteArray _fileId;
    QByteArray _token;
};

} // namespace FHX
