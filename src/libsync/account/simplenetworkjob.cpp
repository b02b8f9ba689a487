/*
 * Passes a caller's request to the base job, starts the job once the request is sent, and emits
 * the reply when the base calls finished.
 */
#include "account/simplenetworkjob.h"

namespace FHX {

SimpleNetworkJob::SimpleNetworkJob(AccountPtr account, QObject *parent)
    : AbstractNetworkJob(account, QString(), parent)
{
}

QNetworkReply *SimpleNetworkJob::startRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req, QIODevice *requestBody)
{
    QNetworkReply *reply = sendRequest(verb, url, req, requestBody);
    start();
    return reply;
}

bool SimpleNetworkJob::finished()
{
    Q_EMIT finishedSignal(reply());
    return true;
}

} // namespace FHX
