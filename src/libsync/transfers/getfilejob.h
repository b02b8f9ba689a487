#pragma once

#include "account/abstractnetworkjob.h"
#include "core/syncfileitem.h"
#include "tessarinesynclib.h"

#include <QtCore/QByteArray>
#include <QtCore/QLoggingCategory>
#include <QtCore/QMap>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QUrl>

#include <memory>
#include <vector>

class QIODevice;

namespace FHX {

class BandwidthManager;
class StreamingChecksum;

TESSARINESYNC_EXPORT const QLoggingCategory &lcGetJob();

// Fetches the content of one file into a device the caller owns, optionally
// resuming at a byte offset. Nothing is written before the reply's metadata
// passed its checks (status, ETag, length, range); the body is then copied in
// small pieces, no faster than the bandwidth manager allows.
//
// finishedSignal is emitted exactly once, on success and on failure. The
// caller then reads the reply, errorStatus() (NoStatus: classify the reply
// yourself), errorString(), etag(), lastModified() and resumeStart(); the job
// deletes itself afterwards.
class TESSARINESYNC_EXPORT GETFileJob : public AbstractNetworkJob
{
    Q_OBJECT

public:
    using Headers = QMap<QByteArray, QByteArray>;

    // The file at `path` below the account's WebDAV URL.
    GETFileJob(AccountPtr account, const QString &path, QIODevice *device, const Headers &headers,
        const QByteArray &expectedEtagForResume, qint64 resumeStart, QObject *parent = nullptr);
    // The file at a direct download URL; no credentials are sent there. The
    // job's path() is only the URL's scheme and host, for the log.
    GETFileJob(AccountPtr account, const QUrl &url, QIODevice *device, const Headers &headers,
        const QByteArray &expectedEtagForResume, qint64 resumeStart, QObject *parent = nullptr);
    ~GETFileJob() override;

    void start() override;
    QString errorString() const override;

    // Ends a running download and closes the device.
    void cancel();

    SyncFileItem::Status errorStatus() const { return _errorStatus; }
    void setErrorStatus(SyncFileItem::Status status) { _errorStatus = status; }
    void setErrorString(const QString &text) { _errorString = text; }

    QByteArray etag() const { return _etag; }
    // Unix seconds of the reply's Last-Modified; 0 when it had none.
    qint64 lastModified() const { return _lastModified; }
    // The reply's Content-Length once its metadata was checked; -1 before.
    qint64 contentLength() const { return _contentLength; }
    qint64 resumeStart() const { return _resumeStart; }
    void setExpectedContentLength(qint64 size) { _expectedContentLength = size; }
    void setDecompressionThresholdBase(qint64 base) { _decompressionThresholdBase = base; }
    // The file as the folder listing gave it, its size and ETag. An answer
    // of that version (its ETag, or none from a direct download URL) must
    // bring exactly the rest of the file from the resume start: a length
    // that names another size fails the job before anything is written, a
    // body that goes past the size is cut off at once, and one that ends
    // short ends the job with the error status set although the reply
    // finished without error. An answer of another version is taken as it
    // comes when it names its length (the network layer holds it to that);
    // without one it fails before anything is written. Not for a body that
    // is not the listed bytes (an encrypted file's listed size may be its
    // plain text's).
    void setListedFile(qint64 size, const QByteArray &etag);
    // The job failed because the answer brought another size than listed
    // or than its own length named, or could not be measured: nothing of it
    // is the file, not even its start.
    bool listedSizeMismatch() const { return _listedSizeMismatch; }

    // The size of the pieces the body is read in: a body smaller than a full
    // piece is read into one of its own size. 0 before the body starts.
    qint64 readPieceSize() const { return _pieceCapacity; }

    // Computes a checksum of this type over the body as it is written, so
    // that a caller who checks the file against the server's checksum need
    // not read it again. Only a body written from its first byte has one.
    void setStreamingChecksumType(const QByteArray &checksumType);
    // "TYPE:hex" of the whole file as written; empty when there is none.
    QByteArray streamingChecksumHeader();

    // Called before start(): the request goes out at once, but the body waits
    // in the reply (no more of it than the network layer's bounded buffer)
    // and the job does not finish until deviceReady(). The caller may thus
    // send the request while it still prepares the device.
    void waitForDevice() { _waitingForDevice = true; }
    // The device is open: what waits in the reply is written to it, and the
    // job goes on as usual.
    void deviceReady();

    // The bandwidth manager drives these; they never read at once but queue a
    // read from the event loop.
    void setBandwidthManager(BandwidthManager *manager);
    void setBandwidthLimited(bool limited);
    void setChoked(bool choked);
    void giveBandwidthQuota(qint64 quota);

Q_SIGNALS:
    void finishedSignal();
    // The reply ended while the job waited for its device: the whole answer
    // is in the reply, and the network has nothing more to do for it. Once.
    void replyEndedWhileWaiting();
    void downloadProgress(qint64 received, qint64 total);

protected:
    void newReplyHook(QNetworkReply *reply) override;
    qint64 answerSizeLimit() const override;
    bool finished() override;
    void onTimedOut() override;

    // Writes one piece of the body; the count written, or -1.
    virtual qint64 writeToDevice(const QByteArray &data);

private Q_SLOTS:
    void slotReadyRead();
    void slotMetaDataChanged();

private:
    // Stores the reason, aborts the reply and so ends the job.
    void fail(const QString &text);
    // The same for a failure while the body is copied.
    void stopReading(const QString &text);
    // The index of a read buffer nobody else holds, made if there is none.
    size_t freeReadBuffer();
    // What can still be read from the reply.
    qint64 readableBytes() const;
    // The request's URL as the log may show it.
    QString loggedUrl() const;
    // At the end: an answer refused for its length fails with the refusal,
    // however far it got (AnswerLength).
    void takeLengthRefusal();
    // At the end of a good answer: a body short of the listed size fails.
    void checkBodyReachedListedSize();
    // When pieces of the body still wait for the digest thread: emits
    // finishedSignal and ends the job once they are digested, and returns
    // true. Otherwise returns false and does nothing.
    bool endOnceDigested();

    // The caller's; it may go before the job does.
    QPointer<QIODevice> _device;
    // The end is reported once the digest thread caught up (endOnceDigested).
    bool _endWaitsForDigest = false;
    Headers _headers;
    QString _errorString;
    QByteArray _expectedEtagForResume;
    qint64 _expectedContentLength = -1;
    qint64 _resumeStart = 0;
    SyncFileItem::Status _errorStatus = SyncFileItem::NoStatus;
    QUrl _directDownloadUrl;
    QByteArray _etag;
    bool _bandwidthLimited = false;
    bool _bandwidthChoked = false;
    qint64 _bandwidthQuota = 0;
    QPointer<BandwidthManager> _bandwidthManager;
    bool _hasEmittedFinishedSignal = false;
    qint64 _lastModified = 0;
    // Set once the metadata of a good reply was accepted; only then is the
    // body written to the device.
    bool _saveBodyToFile = false;
    qint64 _decompressionThresholdBase = 0;
    qint64 _contentLength = -1;
    qint64 _listedSize = -1;
    QByteArray _listedEtag;
    // What the body must bring, from the resume start, to make the listed
    // file; -1: anything.
    qint64 _expectedBodyLength = -1;
    // What the answer's Content-Length names of an uncompressed body; -1:
    // none.
    qint64 _announcedBodyLength = -1;
    qint64 _bodyReceived = 0;
    bool _listedSizeMismatch = false;
    // Nothing is read from the reply until deviceReady().
    bool _waitingForDevice = false;
    bool _replyEndedWhileWaiting = false;
    // The pieces the body is read into; see slotReadyRead.
    std::vector<QByteArray> _readBuffers;
    qint64 _pieceCapacity = 0;
    std::unique_ptr<StreamingChecksum> _streamingChecksum;
    // The checksum has seen the file from its first byte.
    bool _streamingFromStart = false;
    QByteArray _streamingChecksumHeader;
};

} // namespace FHX
