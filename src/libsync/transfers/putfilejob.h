#pragma once

#include "account/abstractnetworkjob.h"
#include "tessarinesynclib.h"

#include <QtCore/QByteArray>
#include <QtCore/QElapsedTimer>
#include <QtCore/QLoggingCategory>
#include <QtCore/QMap>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QUrl>

class QIODevice;

namespace FHX {

TESSARINESYNC_EXPORT const QLoggingCategory &lcPutJob();

// One HTTP PUT whose body streams from a device: a whole file, or one chunk
// of a chunked upload. The job interprets nothing: its creator reads the
// reply's error, status and headers when finishedSignal arrives.
class TESSARINESYNC_EXPORT PUTFileJob : public AbstractNetworkJob
{
    Q_OBJECT

public:
    using Headers = QMap<QByteArray, QByteArray>;

    // To `path` below the account's WebDAV URL. The job takes sole ownership
    // of `device`.
    PUTFileJob(AccountPtr account, const QString &path, QIODevice *device, const Headers &headers, int chunk,
        QObject *parent = nullptr);
    // To an absolute URL.
    PUTFileJob(AccountPtr account, const QUrl &url, QIODevice *device, const Headers &headers, int chunk,
        QObject *parent = nullptr);
    ~PUTFileJob() override;

    void start() override;
    bool finished() override;
    QString errorString() const override;

    // The chunk number its creator gave it.
    int chunk() const { return _chunk; }
    // The body; null once it is gone with the reply that sent it.
    QIODevice *device() const { return _device; }
    // Milliseconds since the request was sent.
    qint64 msSinceStart() const { return _requestTimer.elapsed(); }
    // Asks for the body to go on a socket of its own where the account's
    // connection allows it (DirectPutReply): for the large bodies of chunks.
    void setDirectSend(bool direct) { _directSend = direct; }

Q_SIGNALS:
    void finishedSignal();
    void uploadProgress(qint64 sent, qint64 total);

private:
    // The body goes with the reply that sends it, so it outlives the job
    // when that reply is deleted later.
    QPointer<QIODevice> _device;
    Headers _headers;
    QUrl _url;
    QElapsedTimer _requestTimer;
    int _chunk = 0;
    bool _directSend = false;
};

} // namespace FHX
