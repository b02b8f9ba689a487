/*
 * Builds the answer line of an asynchronous request from RESOLVE or REJECT, the job id and the
 * response, joined by '|', and sends it through the shared listener, with a JSON response first
 * turned into text for the string overload.
 */
#include "socketapi/socketapijob.h"

#include "socketapi/socketlistener.h"

#include <QtCore/QJsonDocument>

namespace FHX {

SocketApiJob::SocketApiJob(const QString &jobId, const QSharedPointer<SocketListener> &listener, const QJsonObject &arguments)
    : _jobId(jobId)
    , _listener(listener)
    , _arguments(arguments)
{
}

void SocketApiJob::resolve(const QString &response)
{
    _listener->sendMessage(QStringLiteral("RESOLVE|") + _jobId + QLatin1Char('|') + response);
}

void SocketApiJob::resolve(const QJsonObject &response)
{
    // Compact, so that the answer stays one line.
    resolve(QString::fromUtf8(QJsonDocument(response).toJson(QJsonDocument::Compact)));
}

void SocketApiJob::reject(const QString &response)
{
    _listener->sendMessage(QStringLiteral("REJECT|") + _jobId + QLatin1Char('|') + response);
}

} // namespace FHX
