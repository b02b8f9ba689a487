#pragma once

#include "account/abstractnetworkjob.h"
#include "tessarinesynclib.h"

namespace FHX {

TESSARINESYNC_EXPORT const QLoggingCategory &lcSimpleFileJob();

// One request with any verb on a WebDAV path of the account, or on a given
// URL; reports the finished reply.
class TESSARINESYNC_EXPORT SimpleFileJob : public AbstractNetworkJob
{
    Q_OBJECT

public:
    explicit SimpleFileJob(AccountPtr account, const QString &filePath, QObject *parent = nullptr);

    // On the account's WebDAV URL joined with the job's path.
    QNetworkReply *startRequest(const QByteArray &verb, QNetworkRequest req = QNetworkRequest(), QIODevice *requestBody = nullptr);
    QNetworkReply *startRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req = QNetworkRequest(), QIODevice *requestBody = nullptr);

Q_SIGNALS:
    // The reply is still owned by the job.
    void finishedSignal(QNetworkReply *reply);

protected:
    bool finished() override;

    QByteArray _verb;
};

} // namespace FHX
