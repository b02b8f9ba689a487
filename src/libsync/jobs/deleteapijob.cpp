/*
 * Sends a DELETE through SimpleFileJob and emits the HTTP status through result, on failure as
 * well as on success.
 */
#include "jobs/deleteapijob.h"

#include "core/logexcerpt.h"
#include "account/jsonapijob.h"

namespace FHX {

DeleteApiJob::DeleteApiJob(AccountPtr account, const QString &path, QObject *parent)
    : SimpleFileJob(account, path, parent)
{
}

void DeleteApiJob::start()
{
    QNetworkRequest request;
    request.setRawHeader("OCS-APIREQUEST", "true");
    startRequest("DELETE", request);
}

bool DeleteApiJob::finished()
{
    qCInfo(lcJsonApiJob) << "DeleteApiJob of" << reply()->request().url().toString(QUrl::RemoveUserInfo) << "FINISHED WITH STATUS"
                         << reply()->error() << (reply()->error() == QNetworkReply::NoError ? QString() : errorString());

    // Without an HTTP response, such as after a refused connection, the attribute is missing and
    // toInt() gives 0.
    const int httpStatus = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();

    if (reply()->error() != QNetworkReply::NoError) {
        qCWarning(lcJsonApiJob) << "Network error: " << path() << errorString() << httpStatus;
        Q_EMIT result(httpStatus);
        return true;
    }

    // The body is read only when info logging is on for this category, and reading takes it out of
    // the reply, so later readers can't count on it.
    qCInfo(lcJsonApiJob) << logExcerpt(reply()->readAll());
    Q_EMIT result(httpStatus);
    return SimpleFileJob::finished();
}

} // namespace FHX
