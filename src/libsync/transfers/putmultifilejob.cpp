/*
 * Sends several opened files as one multipart/related POST and reports the end through a signal.
 * start() wraps every device in a part, hands the assembled body to the base class and hooks up
 * progress reporting; finished() logs the outcome and closes the devices before it emits
 * finishedSignal. The reply streams out of devices that this job owns, so the devices have to
 * outlive the reply, and the destructor drops the reply first for that reason.
 */
#include "transfers/putmultifilejob.h"

#include "account/account.h"

#include <QtNetwork/QHttpMultiPart>
#include <QtNetwork/QHttpPart>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>

namespace FHX {

Q_LOGGING_CATEGORY(lcPutMultiFileJob, "stratovel.sync.networkjob.put.multi", QtInfoMsg)

PutMultiFileJob::PutMultiFileJob(AccountPtr account, const QUrl &url, std::vector<SingleUploadFileData> devices, QObject *parent)
    : AbstractNetworkJob(account, QString(), parent)
    , _devices(std::move(devices))
    , _url(url)
{
    // The vector keeps the ownership. Members are destroyed before the QObject base, so each
    // device leaves the child list before the base would delete its children.
    for (auto &oneDevice : _devices) {
        oneDevice._device->setParent(this);
    }
}

PutMultiFileJob::~PutMultiFileJob()
{
    // The reply reads the parts from the devices; it must go first.
    setReply(nullptr);
}

void PutMultiFileJob::start()
{
    QNetworkRequest req;
    // The body belongs to the reply once it is sent.
    auto *body = new QHttpMultiPart(QHttpMultiPart::RelatedType);

    for (auto &oneDevice : _devices) {
        UploadDevice *device = oneDevice._device.get();
        // The request is sent as one, so the bandwidth manager does not pace it.
        device->setChoked(false);
        device->setBandwidthLimited(false);

        QHttpPart part;
        // Streamed from the file as the request goes out, never read whole.
        if (device->size() > 0) {
            // An empty file gets a part with headers only. Its device is closed at once, and
            // finished() then passes over it.
            part.setBodyDevice(device);
        } else if (device->isOpen()) {
            device->close();
        }
        for (auto it = oneDevice._headers.cbegin(); it != oneDevice._headers.cend(); ++it) {
            part.setRawHeader(it.key(), it.value());
        }
        // This sets the priority of the one shared request, not of the part; an empty batch keeps
        // the default priority.
        req.setPriority(QNetworkRequest::LowPriority);
        body->append(part);
    }

    sendRequest("POST", _url, req, body);

    // Taken from the reply's request, since req is given no such header here. The progress lambda
    // holds its own copy.
    const QByteArray requestId = reply()->request().rawHeader("X-Request-ID");
    // An error this early is only logged; the connections and the base class's start still follow.
    if (reply()->error() != QNetworkReply::NoError) {
        qCWarning(lcPutMultiFileJob) << " Network error: " << reply()->errorString();
    }

    connect(reply(), &QNetworkReply::uploadProgress, this, [requestId](qint64 sent, qint64 total) {
        qCDebug(lcPutMultiFileJob) << requestId << "upload progress" << sent << total;
    });
    connect(reply(), &QNetworkReply::uploadProgress, this, &PutMultiFileJob::uploadProgress);
    connect(this, &AbstractNetworkJob::networkActivity, account().data(), &Account::propagatorNetworkActivity);

    _requestTimer.start();
    AbstractNetworkJob::start();
}

bool PutMultiFileJob::finished()
{
    qCInfo(lcPutMultiFileJob) << "POST of" << reply()->request().url().toString(QUrl::RemoveUserInfo) << path()
                              << "FINISHED WITH STATUS" << replyStatusString()
                              << reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute)
                              << reply()->attribute(QNetworkRequest::HttpReasonPhraseAttribute);

    for (auto &oneDevice : _devices) {
        UploadDevice *device = oneDevice._device.get();
        if (device->isOpen()) {
            // "Unknown error" is QIODevice's text when no error was set, so it is not worth a
            // warning.
            if (!device->errorString().isEmpty() && device->errorString() != QLatin1String("Unknown error")) {
                qCWarning(lcPutMultiFileJob) << "oneDevice has error:" << device->errorString();
            }
            device->close();
        }
    }

    // The devices are closed by now, so a slot that touches the local files finds no handle of
    // this job on them.
    Q_EMIT finishedSignal();
    return true;
}

QString PutMultiFileJob::errorString() const
{
    return AbstractNetworkJob::errorString();
}

} // namespace FHX
