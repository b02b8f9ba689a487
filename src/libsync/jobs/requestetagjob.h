#pragma once

#include "account/abstractnetworkjob.h"
#include "core/httperror.h"
#include "tessarinesynclib.h"

#include <QtCore/QByteArray>
#include <QtCore/QDateTime>

namespace FHX {

TESSARINESYNC_EXPORT const QLoggingCategory &lcEtagJob();

// Asks the server for the ETag of one resource with a PROPFIND of depth 0.
class TESSARINESYNC_EXPORT RequestEtagJob : public AbstractNetworkJob
{
    Q_OBJECT

public:
    explicit RequestEtagJob(AccountPtr account, const QString &path, QObject *parent = nullptr);

    void start() override;

Q_SIGNALS:
    // The ETag and the server's time of the answer (invalid without one).
    void etagRetrieved(const QByteArray &etag, const QDateTime &time);
    void finishedWithResult(const FHX::HttpResult<QByteArray> &etag);

protected:
    bool finished() override;
};

} // namespace FHX
