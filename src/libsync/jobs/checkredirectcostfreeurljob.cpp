/*
 * Requests one fixed URL without following redirects and reports the bare HTTP status, or a
 * timeout while the request is still running.
 */
#include "jobs/checkredirectcostfreeurljob.h"

#include <QtNetwork/QNetworkReply>

namespace FHX {

Q_LOGGING_CATEGORY(lcCheckRedirectCostFreeUrlJob, "stratovel.sync.networkjob.checkredirectcostfreeurl", QtInfoMsg)

CheckRedirectCostFreeUrlJob::CheckRedirectCostFreeUrlJob(const AccountPtr &account, QObject *parent)
    : AbstractNetworkJob(account, QStringLiteral("status.php"), parent)
{
    setIgnoreCredentialFailure(true);
}

void CheckRedirectCostFreeUrlJob::start()
{
    // The redirect itself is the answer.
    setFollowRedirects(false);
    // The URL is built here, so the "status.php" given to the base class is not what gets
    // requested.
    sendRequest("GET", makeAccountUrl(QStringLiteral("/index.php/204")));
    AbstractNetworkJob::start();
}

bool CheckRedirectCostFreeUrlJob::finished()
{
    const int httpStatus = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // The range only decides about the log line; the status is passed on whatever it is, and as 0
    // when no HTTP response came.
    if (httpStatus >= 301 && httpStatus <= 307) {
        qCDebug(lcCheckRedirectCostFreeUrlJob) << "Redirecting cost-free URL" << reply()->url() << " to"
                                               << reply()->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    }
    Q_EMIT jobFinished(httpStatus);
    return true;
}

void CheckRedirectCostFreeUrlJob::onTimedOut()
{
    qCDebug(lcCheckRedirectCostFreeUrlJob) << "TIMEOUT";
    if (reply() && reply()->isRunning()) {
        Q_EMIT timeout(reply()->url());
    } else if (!reply()) {
        qCDebug(lcCheckRedirectCostFreeUrlJob) << "Timeout without a reply?";
    }
    AbstractNetworkJob::onTimedOut();
}

} // namespace FHX
