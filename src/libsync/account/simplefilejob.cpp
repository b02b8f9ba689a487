/*
 * Sends a single request with a verb of the caller's choice and hands the finished reply on
 * through a signal. The overload without a URL derives one from the job's path and delegates to
 * the other, which sends the request and then runs the base class's start().
 */
#include "account/simplefilejob.h"

namespace FHX {

Q_LOGGING_CATEGORY(lcSimpleFileJob, "stratovel.sync.networkjob.simplefilejob", QtInfoMsg)

SimpleFileJob::SimpleFileJob(AccountPtr account, const QString &filePath, QObject *parent)
    : AbstractNetworkJob(account, filePath, parent)
{
}

QNetworkReply *SimpleFileJob::startRequest(const QByteArray &verb, QNetworkRequest req, QIODevice *requestBody)
{
    return startRequest(verb, makeDavUrl(path()), req, requestBody);
}

QNetworkReply *SimpleFileJob::startRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req, QIODevice *requestBody)
{
    // Kept because finished() names the verb in its log line.
    _verb = verb;
    QNetworkReply *reply = sendRequest(verb, url, req, requestBody);
    // An error already present here is only logged: the job is started and the reply returned all
    // the same.
    if (reply && reply->error() != QNetworkReply::NoError) {
        qCWarning(lcSimpleFileJob) << verb << " Network error: " << reply->error();
    }
    AbstractNetworkJob::start();
    return reply;
}

bool SimpleFileJob::finished()
{
    qCInfo(lcSimpleFileJob) << _verb << "for" << reply()->request().url().toString(QUrl::RemoveUserInfo) << "FINISHED WITH STATUS" << replyStatusString();
    Q_EMIT finishedSignal(reply());
    return true;
}

} // namespace FHX
