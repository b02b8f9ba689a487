#pragma once

#include "account/abstractnetworkjob.h"
#include "tessarinesynclib.h"
#include "transfers/uploaddevice.h"

#include <QtCore/QByteArray>
#include <QtCore/QElapsedTimer>
#include <QtCore/QLoggingCategory>
#include <QtCore/QMap>
#include <QtCore/QUrl>

#include <chrono>
#include <memory>
#include <vector>

namespace FHX {

TESSARINESYNC_EXPORT const QLoggingCategory &lcPutMultiFileJob();

// One file of a multi-file request: its body and its part headers, which go
// out in ascending byte order of their names.
struct SingleUploadFileData
{
    std::unique_ptr<UploadDevice> _device;
    QMap<QByteArray, QByteArray> _headers;
};

// One POST that carries several files to the server's bulk endpoint as a
// multipart/related body, one part per file. Each part streams from its
// file while the request is sent, so a batch never sits in memory whole.
// The job interprets nothing: its creator reads the reply's error and the
// JSON answer when finishedSignal arrives.
class TESSARINESYNC_EXPORT PutMultiFileJob : public AbstractNetworkJob
{
    Q_OBJECT

public:
    // The job takes the devices, which must be open for reading.
    PutMultiFileJob(AccountPtr account, const QUrl &url, std::vector<SingleUploadFileData> devices, QObject *parent);
    ~PutMultiFileJob() override;

    void start() override;
    bool finished() override;
    QString errorString() const override;

    std::chrono::milliseconds msSinceStart() const { return std::chrono::milliseconds(_requestTimer.elapsed()); }

Q_SIGNALS:
    void finishedSignal();
    void uploadProgress(qint64 sent, qint64 total);

private:
    std::vector<SingleUploadFileData> _devices;
    QUrl _url;
    QElapsedTimer _requestTimer;
};

} // namespace FHX
