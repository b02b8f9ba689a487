#include "transfers/uploaddevice.h"

#include "common/asserts.h"
#include "transfers/bandwidthmanager.h"
#include "core/filesystem.h"

#include <cstring>

namespace FHX {

Q_LOGGING_CATEGORY(lcUploadDevice, "stratovel.sync.uploaddevice", QtInfoMsg)

namespace {
    // The block the file is read in. The network layer takes 16 KiB per ask
    // and each ask costs a hop between its thread and this one; a read of the
    // file per ask would add a system call to each hop.
    constexpr qint64 readAheadSize = 1024 * 1024;
}

UploadDevice::UploadDevice(const QString &fileName, qint64 start, qint64 size, BandwidthManager *bandwidthManager)
    : _file(fileName)
    , _start(start)
    , _size(size)
    , _bandwidthManager(bandwidthManager)
{
    takePartInLimits();
}

UploadDevice::~UploadDevice()
{
    if (_bandwidthManager) {
        _bandwidthManager->unregisterUploadDevice(this);
    }
}

bool UploadDevice::open(QIODevice::OpenMode mode)
{
    if (mode & QIODevice::WriteOnly) {
        return false;
    }

    const qint64 fileDiskSize = FileSystem::getSize(_file.fileName());

    QString openError;
    if (!FileSystem::openAndSeekFileSharedRead(&_file, &openError, _start)) {
        setErrorString(openError);
        return false;
    }

    _size = qMax<qint64>(0, qMin(fileDiskSize - _start, _size));
    _read = 0;
    _readAhead.clear();
    _readAheadPos = 0;
    if (_size > 0) {
        takePartInLimits();
    }

    // Unbuffered: the position within the range is ours, and a buffer in the
    // base would take quota for bytes the network layer did not ask for yet.
    // The read-ahead of this class takes none: quota counts what readData
    // hands out.
    return QIODevice::open(mode | QIODevice::Unbuffered);
}

void UploadDevice::close()
{
    _readAhead.clear();
    _readAheadPos = 0;
    _file.close();
    QIODevice::close();
}

qint64 UploadDevice::size() const
{
    return _size;
}

bool UploadDevice::seek(qint64 pos)
{
    // Checked first, so a refused position leaves the device where it was.
    if (pos < 0 || pos > _size) {
        return false;
    }
    if (!QIODevice::seek(pos)) {
        return false;
    }
    _read = pos;
    _readAhead.clear();
    _readAheadPos = 0;
    if (_read < _size) {
        // Rewound to send the request again: the device needs its share of
        // the limit again, or a limited device would wait for quota forever.
        takePartInLimits();
    }
    return _file.seek(_start + pos);
}

void UploadDevice::takePartInLimits()
{
    if (_bandwidthManager && !_registered) {
        _bandwidthManager->registerUploadDevice(this);
        _registered = true;
    }
}

bool UploadDevice::atEnd() const
{
    return _read >= _size;
}

qint64 UploadDevice::bytesAvailable() const
{
    return _size - _read + QIODevice::bytesAvailable();
}

qint64 UploadDevice::readData(char *data, qint64 maxlen)
{
    const qint64 remaining = _size - _read;
    if (remaining <= 0) {
        // Done: the rest of the upload limit goes to the devices still sending.
        if (_bandwidthManager) {
            _bandwidthManager->unregisterUploadDevice(this);
        }
        _registered = false;
        return -1;
    }

    maxlen = qMin(maxlen, remaining);
    if (maxlen <= 0) {
        return 0;
    }
    if (_choked) {
        return 0;
    }
    if (_bandwidthLimited) {
        maxlen = qMin(maxlen, _bandwidthQuota);
        if (maxlen <= 0) {
            return 0;
        }
    }

    if (_readAheadPos >= _readAhead.size()) {
        const qint64 filled = fillReadAhead();
        if (filled == 0) {
            // The file is shorter than it was at open. Nothing more will come,
            // yet the size promised to the request stands: waiting for more
            // would stall the request for good (inside a multipart body, in a
            // loop of read attempts that starves the event loop). The request
            // fails; the next attempt opens the file anew and sees its length.
            qCWarning(lcUploadDevice) << "The file" << _file.fileName() << "ended" << _size - _read
                                      << "bytes before the length it had when the upload started";
            setErrorString(tr("The file %1 became shorter while it was uploaded").arg(_file.fileName()));
            return -1;
        }
        if (filled < 0) {
            qCWarning(lcUploadDevice) << "Error while reading the file" << _file.errorString() << filled;
            setErrorString(_file.errorString());
            return -1;
        }
    }
    const qint64 ret = qMin<qint64>(maxlen, _readAhead.size() - _readAheadPos);
    std::memcpy(data, _readAhead.constData() + _readAheadPos, static_cast<size_t>(ret));
    _readAheadPos += ret;
    if (_bandwidthLimited) {
        // Only what was read counts against the quota.
        _bandwidthQuota -= ret;
    }
    _read += ret;
    if (_read >= _size) {
        // A multi-file request keeps every part's device open until it ends;
        // a device that handed out its range holds no block meanwhile.
        _readAhead = QByteArray();
        _readAheadPos = 0;
    }
    return ret;
}

qint64 UploadDevice::fillReadAhead()
{
    // Never past the range: the bytes after it belong to another request.
    const qint64 wanted = qMin(readAheadSize, _size - _read);
    if (_readAhead.capacity() < wanted) {
        _readAhead.reserve(wanted);
    }
    _readAhead.resize(wanted);
    _readAheadPos = 0;
    const qint64 got = _file.read(_readAhead.data(), wanted);
    _readAhead.resize(qMax<qint64>(0, got));
    return got;
}

qint64 UploadDevice::writeData(const char *, qint64)
{
    FHX_ASSERT_X(false, QStringLiteral("write to read only device"));
    return 0;
}

void UploadDevice::slotJobUploadProgress(qint64 sent, qint64 total)
{
    if (sent == 0 || total == 0) {
        return;
    }
    _readWithProgress = sent;
}

void UploadDevice::askForReading()
{
    // A functor, not the signal's name: no look-up of the name on every call.
    QMetaObject::invokeMethod(this, [this] { Q_EMIT readyRead(); }, Qt::QueuedConnection);
}

void UploadDevice::giveBandwidthQuota(qint64 quota)
{
    if (!atEnd()) {
        _bandwidthQuota = quota;
        askForReading();
    }
}

void UploadDevice::setBandwidthLimited(bool limited)
{
    _bandwidthLimited = limited;
    askForReading();
}

void UploadDevice::setChoked(bool choked)
{
    _choked = choked;
    if (!_choked) {
        askForReading();
    }
}

} // namespace FHX
