#pragma once

#include "tessarinesynclib.h"

#include <QtCore/QByteArray>
#include <QtCore/QFile>
#include <QtCore/QIODevice>
#include <QtCore/QLoggingCategory>
#include <QtCore/QPointer>
#include <QtCore/QString>

namespace FHX {

class BandwidthManager;

TESSARINESYNC_EXPORT const QLoggingCategory &lcUploadDevice();

// The body of an upload: a read-only device over a byte range of a local
// file. The file is read only as the network layer asks for data, and no
// faster than the bandwidth manager allows. The device can be closed, opened
// again and rewound, so a request can be sent again after a redirect.
class TESSARINESYNC_EXPORT UploadDevice : public QIODevice
{
    Q_OBJECT

public:
    // The range of `size` bytes from `start`; it shrinks at open to what the
    // file holds. The device registers with `bandwidthManager` (may be null).
    UploadDevice(const QString &fileName, qint64 start, qint64 size, BandwidthManager *bandwidthManager);
    ~UploadDevice() override;

    bool isSequential() const override { return false; }
    bool open(QIODevice::OpenMode mode) override;
    void close() override;
    qint64 size() const override;
    bool seek(qint64 pos) override;
    bool atEnd() const override;
    qint64 bytesAvailable() const override;

    // For the bandwidth manager. Each asks the network layer, through the
    // event loop, to read again.
    void giveBandwidthQuota(qint64 quota);
    void setBandwidthLimited(bool limited);
    void setChoked(bool choked);

public Q_SLOTS:
    void slotJobUploadProgress(qint64 sent, qint64 total);

protected:
    qint64 readData(char *data, qint64 maxlen) override;
    qint64 writeData(const char *data, qint64 len) override;

private:
    void askForReading();
    // Fills the read-ahead from the file at the current position; the bytes
    // read, 0 at the end of the file, -1 on error.
    qint64 fillReadAhead();
    // Registers with the bandwidth manager unless registered already.
    void takePartInLimits();

    QFile _file;
    // The network layer asks for a few KiB at a time; the file is read in
    // larger blocks, and each ask is served from this block.
    QByteArray _readAhead;
    qsizetype _readAheadPos = 0;
    qint64 _start = 0;
    qint64 _size = 0;
    // Bytes of the range handed out so far: the position within the range.
    qint64 _read = 0;
    // Not owned; it may go first.
    QPointer<BandwidthManager> _bandwidthManager;
    qint64 _bandwidthQuota = 0;
    // The sent count the upload job last reported.
    qint64 _readWithProgress = 0;
    bool _bandwidthLimited = false;
    bool _choked = false;
    // Listed with the bandwidth manager; a device that has handed out its
    // whole range drops out until it is rewound.
    bool _registered = false;
};

} // namespace FHX
