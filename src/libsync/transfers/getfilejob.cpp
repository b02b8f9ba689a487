#include "transfers/getfilejob.h"

#include "account/account.h"
#include "account/answerlength.h"
#include "account/contentlength.h"
#include "account/directgetreply.h"
#include "account/directreplysupport.h"
#include "common/asserts.h"
#include "common/checksums.h"
#include "transfers/bandwidthmanager.h"
#include "core/abstractcredentials.h"
#include "propagator/fernholdpropagator_p.h"
#include "transfers/streamingchecksum.h"
#include "common/utility.h"

#include <QtCore/QIODevice>
#include <QtCore/QRegularExpression>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>

namespace FHX {

Q_LOGGING_CATEGORY(lcGetJob, "stratovel.sync.networkjob.get", QtInfoMsg)

namespace {

    // The most the job copies into the device in one step.
    constexpr qint64 pieceSize = 256 * 1024;
    // A body at least this large is received on a socket of its own in the
    // job's thread, when the request can go that way: Qt's stack hands it
    // over from its network thread in pieces of a few KiB, an event and a
    // wake-up each, which for a large file costs more than the transfer. A
    // smaller one keeps the stack's pooled connections.
    constexpr qint64 directReceiveThreshold = 32 * 1024 * 1024;
    // Decompressed bodies may exceed the expected size by this much before
    // the network layer takes them for a decompression bomb.
    constexpr qint64 decompressionAllowance = 20 * 1024 * 1024;

    QString loggable(const QUrl &url)
    {
        return url.toString(QUrl::RemoveUserInfo);
    }

    // A direct download URL often is a secret of its own, in its path or its
    // query; its host is all the log gets.
    QString loggableDirectUrl(const QUrl &url)
    {
        return url.toString(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment) + QStringLiteral("/...");
    }

} // namespace

GETFileJob::GETFileJob(AccountPtr account, const QString &path, QIODevice *device, const Headers &headers,
    const QByteArray &expectedEtagForResume, qint64 resumeStart, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
    , _device(device)
    , _headers(headers)
    , _expectedEtagForResume(expectedEtagForResume)
    , _resumeStart(resumeStart)
{
}

GETFileJob::GETFileJob(AccountPtr account, const QUrl &url, QIODevice *device, const Headers &headers,
    const QByteArray &expectedEtagForResume, qint64 resumeStart, QObject *parent)
    : AbstractNetworkJob(account, loggableDirectUrl(url), parent)
    , _device(device)
    , _headers(headers)
    , _expectedEtagForResume(expectedEtagForResume)
    , _resumeStart(resumeStart)
    , _directDownloadUrl(url)
{
}

GETFileJob::~GETFileJob()
{
    if (_bandwidthManager) {
        _bandwidthManager->unregisterDownloadJob(this);
    }
}

void GETFileJob::start()
{
    if (_resumeStart > 0) {
        _headers["Range"] = "bytes=" + QByteArray::number(_resumeStart) + '-';
        _headers["Accept-Ranges"] = "bytes";
        qCDebug(lcGetJob) << "Retry with range " << _headers["Range"];
    }

    QNetworkRequest req;
    for (auto it = _headers.cbegin(); it != _headers.cend(); ++it) {
        req.setRawHeader(it.key(), it.value());
    }
    req.setPriority(QNetworkRequest::LowPriority);
    req.setDecompressedSafetyCheckThreshold(_decompressionThresholdBase + decompressionAllowance);
    // The base is the size of the file the caller expects.
    if (_decompressionThresholdBase - _resumeStart >= directReceiveThreshold) {
        req.setAttribute(DirectGetReply::DirectReceiveAttribute, true);
    }

    if (_directDownloadUrl.isEmpty()) {
        sendRequest("GET", makeDavUrl(path()), req);
    } else {
        // The URL may lead to another host, which must not see the account's
        // credentials.
        req.setAttribute(AbstractCredentials::DontAddCredentialsAttribute, true);
        sendRequest("GET", _directDownloadUrl, req);
    }

    if (!reply()) {
        // The account could not send it (it has no connection set up yet):
        // the job ends as failed instead of waiting for a reply that never
        // comes.
        qCWarning(lcGetJob) << "The request could not be sent";
        _errorStatus = SyncFileItem::NormalError;
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (!_hasEmittedFinishedSignal) {
                    _hasEmittedFinishedSignal = true;
                    Q_EMIT finishedSignal();
                }
                deleteLater();
            },
            Qt::QueuedConnection);
        return;
    }

    qCDebug(lcGetJob) << _bandwidthManager.data() << _bandwidthChoked << _bandwidthLimited;
    if (_bandwidthManager) {
        _bandwidthManager->registerDownloadJob(this);
    }

    connect(this, &AbstractNetworkJob::networkActivity, account().data(), &Account::propagatorNetworkActivity);

    AbstractNetworkJob::start();
}

void GETFileJob::newReplyHook(QNetworkReply *reply)
{
    if (!reply) {
        return;
    }
    connect(reply, &QNetworkReply::metaDataChanged, this, &GETFileJob::slotMetaDataChanged);
    connect(reply, &QIODevice::readyRead, this, &GETFileJob::slotReadyRead);
    connect(reply, &QNetworkReply::finished, this, &GETFileJob::slotReadyRead);
    // The progress reported is what reached the file, not what the network
    // layer holds: under a bandwidth limit the whole body may wait in the
    // reply long before it is read.
}

void GETFileJob::fail(const QString &text)
{
    _errorString = text;
    _errorStatus = SyncFileItem::NormalError;
    reply()->abort();
}

void GETFileJob::slotMetaDataChanged()
{
    QNetworkReply *networkReply = reply();
    if (!networkReply || sender() != networkReply) {
        return;
    }

    const int httpStatus = networkReply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();

    if (httpStatus == 301 || httpStatus == 302 || httpStatus == 303 || httpStatus == 307 || httpStatus == 308
        || httpStatus == 401) {
        // The base job follows the redirect or renews the credentials and may
        // send the request again with a new reply; this one has nothing to write.
        const bool disconnectedFinished = disconnect(networkReply, &QNetworkReply::finished, this, &GETFileJob::slotReadyRead);
        const bool disconnectedReadyRead = disconnect(networkReply, &QIODevice::readyRead, this, &GETFileJob::slotReadyRead);
        FHX_ASSERT(disconnectedFinished && disconnectedReadyRead);
        return;
    }
    if (httpStatus / 100 != 2) {
        // An error page is not the file: its start stays in the reply for
        // the caller to read (the base job reads no more of it).
        return;
    }
    if (networkReply->error() != QNetworkReply::NoError) {
        return;
    }
    _etag = getEtagFromReply(networkReply);

    if (!_directDownloadUrl.isEmpty()) {
        // A direct download URL need not lead to the WebDAV server, so its
        // ETag says nothing about the file.
        if (!_etag.isEmpty()) {
            qCInfo(lcGetJob) << "Direct download used, ignoring server ETag" << _etag;
            _etag = QByteArray();
        }
    } else if (_etag.isEmpty()) {
        qCWarning(lcGetJob) << "No E-Tag reply by server, considering it invalid";
        fail(tr("No E-Tag received from server, check Proxy/Gateway"));
        return;
    } else if (!_expectedEtagForResume.isEmpty() && _expectedEtagForResume != _etag) {
        qCWarning(lcGetJob) << "We received a different E-Tag for resuming!" << _expectedEtagForResume << "vs" << _etag;
        fail(tr("We received a different E-Tag for resuming. Retrying next time."));
        return;
    }

    const ContentLength length = ContentLength::read(networkReply->rawHeader("Content-Length"));
    const bool ok = length.isValid();
    _contentLength = ok ? length.value() : 0;
    if (ok && _expectedContentLength != -1 && _contentLength != _expectedContentLength) {
        qCWarning(lcGetJob) << "We received a different content length than expected!" << _expectedContentLength << "vs" << _contentLength;
        fail(tr("We received an unexpected download Content-Length."));
        return;
    }

    qint64 start = 0;
    const QByteArray ranges = networkReply->rawHeader("Content-Range");
    if (!ranges.isEmpty()) {
        static const QRegularExpression rangePattern(QStringLiteral("bytes (\\d+)-"));
        const auto match = rangePattern.match(QString::fromLatin1(ranges));
        if (match.hasMatch()) {
            start = match.captured(1).toLongLong();
        }
    }
    if (start != _resumeStart) {
        qCWarning(lcGetJob) << "Wrong content-range: " << ranges << " while expecting start was" << _resumeStart;
        if (ranges.isEmpty()) {
            // The server ignored the range and sends the whole file: start the
            // device over.
            if (_device) {
                _device->close();
            }
            if (!_device || !_device->open(QIODevice::WriteOnly)) {
                fail(_device ? _device->errorString() : QString());
                return;
            }
            _resumeStart = 0;
            if (_streamingChecksum) {
                _streamingChecksum->reset();
                _streamingFromStart = true;
            }
        } else {
            fail(tr("Server returned wrong content-range"));
            return;
        }
    }

    // The listed version of the file has the listed size. A compressed
    // body's length is not the file's; its bytes are counted once inflated.
    if (_listedSize >= 0 && (_etag.isEmpty() || _etag == _listedEtag) && _listedSize >= _resumeStart) {
        _expectedBodyLength = _listedSize - _resumeStart;
        const QByteArray encoding = networkReply->rawHeader("Content-Encoding").trimmed().toLower();
        const bool encoded = !encoding.isEmpty() && encoding != "identity";
        // An empty answer is left to the caller, which words that case itself.
        if (ok && !encoded && _contentLength != _expectedBodyLength && _contentLength != 0) {
            qCWarning(lcGetJob) << "The answer's length" << _contentLength << "is not what is left of the listed size"
                                << _listedSize << "from" << _resumeStart;
            _listedSizeMismatch = true;
            fail(tr("We received an unexpected download Content-Length."));
            return;
        }
    } else if (_listedSize >= 0 && !_etag.isEmpty() && _etag != _listedEtag && !ok) {
        // Another version than listed, without a length: nothing tells
        // whether its body comes whole. Kept, a cut one would be recorded
        // with that version's ETag and never fetched again; the next run
        // lists the file anew and measures what it then finds.
        qCWarning(lcGetJob) << "The answer is of another version" << _etag << "than the listed" << _listedEtag << "and names no length";
        _listedSizeMismatch = true;
        fail(tr("The file changed on the server after it was listed; it is downloaded again in the next sync."));
        return;
    }

    // Whatever version the answer is of, its body is what its length names
    // and not a byte more, however the network layer frames it.
    const QByteArray contentEncoding = networkReply->rawHeader("Content-Encoding").trimmed().toLower();
    if (ok && (contentEncoding.isEmpty() || contentEncoding == "identity")) {
        _announcedBodyLength = _contentLength;
    }

    const QVariant lastModified = networkReply->header(QNetworkRequest::LastModifiedHeader);
    if (!lastModified.isNull()) {
        _lastModified = Utility::qDateTimeToTime_t(lastModified.toDateTime());
    }

    _saveBodyToFile = true;
}

qint64 GETFileJob::answerSizeLimit() const
{
    // The file is written as it arrives, however large.
    return 0;
}

qint64 GETFileJob::readableBytes() const
{
    // An aborted reply is closed, but may still report the bytes it had
    // buffered; nothing can be read from it any more.
    QNetworkReply *networkReply = reply();
    return networkReply && networkReply->isOpen() ? networkReply->bytesAvailable() : 0;
}

void GETFileJob::stopReading(const QString &text)
{
    _errorString = text;
    _errorStatus = SyncFileItem::NormalError;
    // Nothing more goes to the device, and the job may end although bytes
    // are left in the reply.
    _saveBodyToFile = false;
    reply()->abort();
}

void GETFileJob::takeLengthRefusal()
{
    const QString refusal = AnswerLength::refusalOf(reply());
    if (refusal.isEmpty() || _errorStatus != SyncFileItem::NoStatus) {
        return;
    }
    _errorStatus = SyncFileItem::NormalError;
    _errorString = refusal;
    // Nothing of such an answer is the file, not even its start.
    _listedSizeMismatch = true;
}

void GETFileJob::checkBodyReachedListedSize()
{
    QNetworkReply *networkReply = reply();
    if (!_saveBodyToFile || _expectedBodyLength < 0 || _bodyReceived >= _expectedBodyLength || _errorStatus != SyncFileItem::NoStatus
        || !networkReply || networkReply->error() != QNetworkReply::NoError) {
        return;
    }
    // A connection closed without a length, or chunks that ended early:
    // the line says the answer is whole, the listing says it is not.
    qCWarning(lcGetJob) << "The answer ended after" << _resumeStart + _bodyReceived << "bytes of the listed" << _listedSize;
    _listedSizeMismatch = true;
    _errorStatus = SyncFileItem::NormalError;
    _errorString = tr("The server sent only %1 of the file's %2 bytes.").arg(_resumeStart + _bodyReceived).arg(_listedSize);
}

void GETFileJob::slotReadyRead()
{
    QNetworkReply *networkReply = reply();
    if (!networkReply) {
        return;
    }
    if (_waitingForDevice) {
        if (networkReply->isFinished() && !_replyEndedWhileWaiting) {
            _replyEndedWhileWaiting = true;
            Q_EMIT replyEndedWhileWaiting();
        }
        return;
    }

    // The job's buffers are kept for its life: a fresh one per piece costs
    // the system a mapping of fresh memory each time. A piece handed to the
    // checksum thread is shared with it until digested, and only a buffer
    // nobody else holds is read into again, so there are as many as pieces
    // wait for the digest. A call made from inside this one (an abort
    // finishes the reply at once) reads into the same memory. A body smaller
    // than a piece gets a buffer of its own size, which the heap hands out
    // again and again in a run of many small files instead of mapping and
    // faulting in a full piece for each.
    // The capacity waits for the body's length: the bandwidth manager wakes
    // the job up before the answer's head is there.
    if (_pieceCapacity == 0 && _saveBodyToFile) {
        const qint64 bodyLeft = _contentLength > 0 ? _contentLength : pieceSize;
        _pieceCapacity = qBound(qint64(4096), bodyLeft, pieceSize);
    }
    const qint64 bufferSize = qMin(_pieceCapacity, readableBytes());

    // Each write costs a system call, a change notice to the folder watcher
    // and a hand-over to the checksum thread, and the network layer passes
    // the body on in small pieces: while the body flows, a full piece is
    // waited for. Under a bandwidth limit the quota decides instead.
    const auto enoughToRead = [this, networkReply] {
        const qint64 readable = readableBytes();
        return readable > 0 && (readable >= _pieceCapacity || _bandwidthLimited || networkReply->isFinished());
    };
    const qint64 bodyBefore = _bodyReceived;
    while (enoughToRead() && _saveBodyToFile) {
        if (_bandwidthChoked) {
            qCWarning(lcGetJob) << "Download choked";
            break;
        }
        qint64 toRead = bufferSize;
        if (_bandwidthLimited) {
            toRead = qMin(bufferSize, _bandwidthQuota);
            if (toRead <= 0) {
                qCDebug(lcGetJob) << "Out of quota";
                break;
            }
        }

        const size_t bufferIndex = freeReadBuffer();
        // Not detached, so no copy: nobody else holds it.
        char *buffer = _readBuffers[bufferIndex].data();
        const qint64 readBytes = networkReply->read(buffer, toRead);
        if (readBytes < 0) {
            const QString text = networkReplyErrorString(*networkReply);
            qCWarning(lcGetJob) << "Error while reading from device: " << text;
            stopReading(text);
            break;
        }
        if (_expectedBodyLength >= 0 && readBytes > _expectedBodyLength - _bodyReceived) {
            // An answer without a length may never end; nothing of it past the
            // file's size is written.
            qCWarning(lcGetJob) << "The answer goes on past the listed size" << _listedSize << "of" << loggedUrl();
            _listedSizeMismatch = true;
            stopReading(tr("The server sent more data than the file's size of %1 bytes.").arg(_listedSize));
            break;
        }
        if (_announcedBodyLength >= 0 && readBytes > _announcedBodyLength - _bodyReceived) {
            // However the network layer framed it, nothing past the length
            // the answer named is written.
            AnswerLength::refuse(networkReply, AnswerLength::tooLongText(_announcedBodyLength));
            _listedSizeMismatch = true;
            // An answer refused at its head already keeps that reason.
            stopReading(AnswerLength::refusalOf(networkReply));
            break;
        }
        _bodyReceived += readBytes;
        if (_bandwidthLimited) {
            // Only what was read counts: the body trickles in, and a read
            // often gets less than it asked for.
            _bandwidthQuota -= readBytes;
        }

        const qint64 writtenBytes = writeToDevice(QByteArray::fromRawData(buffer, readBytes));
        if (writtenBytes != readBytes) {
            const QString text = _device ? _device->errorString() : QString();
            qCWarning(lcGetJob) << "Error while writing to file" << writtenBytes << readBytes << text;
            stopReading(text);
            break;
        }
        if (_streamingChecksum) {
            _streamingChecksum->addData(_readBuffers[bufferIndex], readBytes);
        }
    }

    if (_bodyReceived != bodyBefore) {
        Q_EMIT downloadProgress(_bodyReceived, _expectedBodyLength >= 0 ? _expectedBodyLength : _contentLength);
    }

    // A reply that had finished before a failure above reports nothing any
    // more, so the job ends here in that case too.
    if (networkReply->isFinished() && (readableBytes() == 0 || !_saveBodyToFile)) {
        qCDebug(lcGetJob) << "Get file job finished bytesAvailable/_saveBodyToFile:" << readableBytes() << "/" << _saveBodyToFile;
        if (_bandwidthManager) {
            _bandwidthManager->unregisterDownloadJob(this);
        }
        if (_hasEmittedFinishedSignal) {
            if (!_endWaitsForDigest) {
                deleteLater();
            }
            return;
        }
        takeLengthRefusal();
        checkBodyReachedListedSize();
        qCInfo(lcGetJob) << "GET of" << loggedUrl() << "FINISHED WITH STATUS"
                         << replyStatusString() << networkReply->rawHeader("Content-Range")
                         << networkReply->rawHeader("Content-Length");
        _hasEmittedFinishedSignal = true;
        if (!endOnceDigested()) {
            Q_EMIT finishedSignal();
            deleteLater();
        }
    }
}

bool GETFileJob::endOnceDigested()
{
    // Whoever hears the job end reads the checksum of the body at once: the
    // end waits for the digest thread to catch up, and the event loop goes
    // on meanwhile.
    if (!_streamingChecksum) {
        return false;
    }
    _endWaitsForDigest = _streamingChecksum->whenDigested(this, [this] {
        _endWaitsForDigest = false;
        const QPointer<GETFileJob> alive(this);
        Q_EMIT finishedSignal();
        if (alive) {
            deleteLater();
        }
    });
    return _endWaitsForDigest;
}

bool GETFileJob::finished()
{
    if (_endWaitsForDigest) {
        // The job ends, and is deleted, once the digest caught up.
        return false;
    }
    if (_waitingForDevice) {
        // deviceReady() reads what is left and ends the job.
        return false;
    }
    if (_saveBodyToFile && readableBytes() > 0) {
        // The rest of the body waits for quota; the reading loop ends the job.
        return false;
    }
    if (_bandwidthManager) {
        _bandwidthManager->unregisterDownloadJob(this);
    }
    if (!_hasEmittedFinishedSignal) {
        _hasEmittedFinishedSignal = true;
        takeLengthRefusal();
        checkBodyReachedListedSize();
        if (endOnceDigested()) {
            return false;
        }
        Q_EMIT finishedSignal();
    }
    return true;
}

void GETFileJob::onTimedOut()
{
    qCWarning(lcGetJob) << "Timeout" << (reply() ? loggedUrl() : path());
    if (!reply()) {
        return;
    }
    _errorString = tooSlowText().isEmpty() ? tr("Connection Timeout") : tooSlowText();
    _errorStatus = SyncFileItem::FatalError;
    reply()->abort();
}

QString GETFileJob::loggedUrl() const
{
    if (!_directDownloadUrl.isEmpty()) {
        return loggableDirectUrl(_directDownloadUrl);
    }
    return reply() ? loggable(reply()->request().url()) : path();
}

size_t GETFileJob::freeReadBuffer()
{
    for (size_t i = 0; i < _readBuffers.size(); ++i) {
        if (_readBuffers[i].isDetached()) {
            return i;
        }
    }
    _readBuffers.emplace_back(_pieceCapacity, Qt::Uninitialized);
    return _readBuffers.size() - 1;
}

qint64 GETFileJob::writeToDevice(const QByteArray &data)
{
    if (!_device) {
        return -1;
    }
    return _device->write(data);
}

QString GETFileJob::errorString() const
{
    if (!_errorString.isEmpty()) {
        return _errorString;
    }
    return AbstractNetworkJob::errorString();
}

void GETFileJob::cancel()
{
    QNetworkReply *networkReply = reply();
    if (networkReply && networkReply->isRunning()) {
        networkReply->abort();
    }
    if (_device && _device->isOpen()) {
        _device->close();
    }
}

void GETFileJob::setListedFile(qint64 size, const QByteArray &etag)
{
    _listedSize = size;
    _listedEtag = etag;
}

void GETFileJob::setStreamingChecksumType(const QByteArray &checksumType)
{
    _streamingChecksum = std::make_unique<StreamingChecksum>(checksumType);
    _streamingFromStart = _resumeStart == 0;
    if (!_streamingChecksum->isValid()) {
        _streamingChecksum.reset();
    }
}

QByteArray GETFileJob::streamingChecksumHeader()
{
    if (_streamingChecksumHeader.isEmpty() && _streamingChecksum && _streamingFromStart) {
        _streamingChecksumHeader = makeChecksumHeader(_streamingChecksum->type(), _streamingChecksum->result());
        _streamingChecksum.reset();
    }
    return _streamingChecksumHeader;
}

void GETFileJob::deviceReady()
{
    if (!_waitingForDevice) {
        return;
    }
    _waitingForDevice = false;
    slotReadyRead();
}

void GETFileJob::setBandwidthManager(BandwidthManager *manager)
{
    _bandwidthManager = manager;
}

void GETFileJob::setBandwidthLimited(bool limited)
{
    // Reading goes on as it did: no need to look at the reply again (every
    // job is told both states when it starts, mostly unchanged).
    if (_bandwidthLimited == limited) {
        return;
    }
    _bandwidthLimited = limited;
    QMetaObject::invokeMethod(this, &GETFileJob::slotReadyRead, Qt::QueuedConnection);
}

void GETFileJob::setChoked(bool choked)
{
    if (_bandwidthChoked == choked) {
        return;
    }
    _bandwidthChoked = choked;
    QMetaObject::invokeMethod(this, &GETFileJob::slotReadyRead, Qt::QueuedConnection);
}

void GETFileJob::giveBandwidthQuota(qint64 quota)
{
    _bandwidthQuota = quota;
    qCDebug(lcGetJob) << "Got" << quota << "bytes";
    QMetaObject::invokeMethod(this, &GETFileJob::slotReadyRead, Qt::QueuedConnection);
}

} // namespace FHX
