/*
 * Builds a MOVE request from the destination, the overwrite choice, the source ETag and the extra
 * headers, and emits finishedSignal on success and failure alike. The setters only store values
 * that start() reads, so they must be called before it.
 */
#include "jobs/movejob.h"

namespace FHX {

Q_LOGGING_CATEGORY(lcMoveJob, "stratovel.sync.networkjob.move", QtInfoMsg)

MoveJob::MoveJob(AccountPtr account, const QString &path, const QString &destination, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
    , _destination(destination)
{
}

MoveJob::MoveJob(AccountPtr account, const QUrl &url, const QString &destination,
    const QMap<QByteArray, QByteArray> &extraHeaders, QObject *parent)
    : AbstractNetworkJob(account, QString(), parent)
    , _destination(destination)
    , _url(url)
    , _extraHeaders(extraHeaders)
{
}

void MoveJob::setMayReplaceDestination(bool may)
{
    _mayReplaceDestination = may;
}

void MoveJob::setSourceEtag(const QByteArray &etag)
{
    _sourceEtag = etag;
}

void MoveJob::start()
{
    QNetworkRequest req;
    // Everything but the unreserved characters and the separators is
    // encoded, so a name with blanks, "#", "%" or a line break reaches the
    // server as that name and never splits the header.
    req.setRawHeader("Destination", QUrl::toPercentEncoding(_destination, "/"));
    if (!_mayReplaceDestination) {
        req.setRawHeader("Overwrite", "F");
    }
    if (!_sourceEtag.isEmpty()) {
        // The quotes are added here, so the stored ETag must come without them: abc is sent as
        // "abc".
        req.setRawHeader("If-Match", '"' + _sourceEtag + '"');
    }
    // Applied last, so an extra "Overwrite" or "If-Match" replaces the value set above.
    for (auto it = _extraHeaders.cbegin(); it != _extraHeaders.cend(); ++it) {
        req.setRawHeader(it.key(), it.value());
    }

    QNetworkReply *reply = sendRequest("MOVE", _url.isValid() ? _url : makeDavUrl(path()), req);
    // This catches only an error already known on sending, and just logs it; the job goes on to
    // start either way.
    if (reply && reply->error() != QNetworkReply::NoError) {
        qCWarning(lcMoveJob) << " Network error: " << reply->errorString();
    }
    AbstractNetworkJob::start();
}

bool MoveJob::finished()
{
    qCInfo(lcMoveJob) << "MOVE of" << reply()->request().url().toString(QUrl::RemoveUserInfo) << "FINISHED WITH STATUS"
                      << replyStatusString();
    Q_EMIT finishedSignal();
    return true;
}

} // namespace FHX
