/*
 * Sends the content of a QIODevice as one HTTP PUT and reports back through signals. The caller
 * constructs the job, connects to finishedSignal and uploadProgress, then calls start(), which
 * builds the request and relays the reply's progress. When the reply ends, finished() closes the
 * device and emits finishedSignal, whose receivers read the outcome from reply().
 */
#include "transfers/putfilejob.h"

#include "account/account.h"
#include "account/directputreply.h"

#include <QtCore/QIODevice>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>

namespace FHX {

Q_LOGGING_CATEGORY(lcPutJob, "stratovel.sync.networkjob.put", QtInfoMsg)

PUTFileJob::PUTFileJob(AccountPtr account, const QString &path, QIODevice *device, const Headers &headers, int chunk,
    QObject *parent)
    : AbstractNetworkJob(account, path, parent)
    , _device(device)
    , _headers(headers)
    , _chunk(chunk)
{
    // The job owns the device from here on and deletes it as its child, so the caller must not
    // delete it.
    _device->setParent(this);
}

PUTFileJob::PUTFileJob(AccountPtr account, const QUrl &url, QIODevice *device, const Headers &headers, int chunk,
    QObject *parent)
    : AbstractNetworkJob(account, QString(), parent)
    , _device(device)
    , _headers(headers)
    , _url(url)
    , _chunk(chunk)
{
    _device->setParent(this);
}

PUTFileJob::~PUTFileJob()
{
    // The reply reads from the device; it must go first.
    setReply(nullptr);
}

void PUTFileJob::start()
{
    QNetworkRequest req;
    for (auto it = _headers.cbegin(); it != _headers.cend(); ++it) {
        req.setRawHeader(it.key(), it.value());
    }
    req.setPriority(QNetworkRequest::LowPriority);
    if (_directSend) {
        req.setAttribute(DirectPutReply::DirectSendAttribute, true);
    }

    // The path constructor leaves _url invalid, so its jobs get their address from makeDavUrl().
    if (_url.isValid()) {
        sendRequest("PUT", _url, req, _device.data());
    } else {
        sendRequest("PUT", makeDavUrl(path()), req, _device.data());
    }

    // The reply exists only once sendRequest() has run, so everything that uses it comes after.
    const QByteArray requestId = reply()->request().rawHeader("X-Request-ID");

    // An error already present here is only logged; the connections and the base start() still
    // follow.
    if (reply()->error() != QNetworkReply::NoError) {
        qCWarning(lcPutJob) << " Network error: " << reply()->errorString();
    }

    connect(reply(), &QNetworkReply::uploadProgress, this, [requestId](qint64 sent, qint64 total) {
        qCDebug(lcPutJob) << requestId << "upload progress" << sent << total;
    });
    connect(reply(), &QNetworkReply::uploadProgress, this, &PUTFileJob::uploadProgress);
    connect(this, &AbstractNetworkJob::networkActivity, account().data(), &Account::propagatorNetworkActivity);

    _requestTimer.start();
    AbstractNetworkJob::start();
}

bool PUTFileJob::finished()
{
    if (_device) {
        _device->close();
    }

    qCInfo(lcPutJob) << "PUT of" << reply()->request().url().toString(QUrl::RemoveUserInfo) << "FINISHED WITH STATUS"
                     << replyStatusString() << reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute)
                     << reply()->attribute(QNetworkRequest::HttpReasonPhraseAttribute);

    // PropagateUploadFileV1::slotPutFinished reads the reply, headers and chunk() from the sending
    // job, so the reply must still be set here.
    Q_EMIT finishedSignal();
    return true;
}

QString PUTFileJob::errorString() const
{
    return AbstractNetworkJob::errorString();
}

} // namespace FHX
