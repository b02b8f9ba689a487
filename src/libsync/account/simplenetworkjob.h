#pragma once

#include "account/abstractnetworkjob.h"
#include "tessarinesynclib.h"

namespace FHX {

// One request with any verb to any URL; reports the finished reply.
class TESSARINESYNC_EXPORT SimpleNetworkJob : public AbstractNetworkJob
{
    Q_OBJECT

public:
    explicit SimpleNetworkJob(AccountPtr account, QObject *parent = nullptr);

    // Sends the request and starts the job.
    QNetworkReply *startRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req = QNetworkRequest(), QIODevice *requestBody = nullptr);

Q_SIGNALS:
    // The reply is still owned by the job; null when it no longer exists.
    void finishedSignal(QNetworkReply *reply);

private:
    bool finished() override;
};

} // namespace FHX
