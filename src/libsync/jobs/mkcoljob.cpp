/*
 * Sends an MKCOL to a full URL or to a path below the WebDAV root and reports the outcome by one
 * of two signals.
 */
#include "jobs/mkcoljob.h"

namespace FHX {

Q_LOGGING_CATEGORY(lcMkColJob, "stratovel.sync.networkjob.mkcol", QtInfoMsg)

MkColJob::MkColJob(AccountPtr account, const QString &path, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
{
}

MkColJob::MkColJob(AccountPtr account, const QString &path, const QMap<QByteArray, QByteArray> &extraHeaders, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
    , _extraHeaders(extraHeaders)
{
}

// The path stays empty, so an invalid URL here makes start() fall back to the WebDAV URL for an
// empty path.
MkColJob::MkColJob(AccountPtr account, const QUrl &url, const QMap<QByteArray, QByteArray> &extraHeaders, QObject *parent)
    : AbstractNetworkJob(account, QString(), parent)
    , _url(url)
    , _extraHeaders(extraHeaders)
{
}

void MkColJob::start()
{
    QNetworkRequest req;
    // The request has no body. This is set before the extra headers, so one of the same name
    // replaces it.
    req.setRawHeader("Content-Length", "0");
    for (auto it = _extraHeaders.constBegin(); it != _extraHeaders.constEnd(); ++it) {
        req.setRawHeader(it.key(), it.value());
    }
    sendRequest("MKCOL", _url.isValid() ? _url : makeDavUrl(path()), req);
    AbstractNetworkJob::start();
}

bool MkColJob::finished()
{
    qCInfo(lcMkColJob) << "MKCOL of" << reply()->request().url().toString(QUrl::RemoveUserInfo) << "FINISHED WITH STATUS"
                       << replyStatusString();

    if (reply()->error() != QNetworkReply::NoError) {
        Q_EMIT finishedWithError(reply());
    } else {
        Q_EMIT finishedWithoutError();
    }
    return true;
}

} // namespace FHX
