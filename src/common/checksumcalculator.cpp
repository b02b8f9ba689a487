#include "common/checksumcalculator.h"

#include "common/asserts.h"
#include "common/checksums.h"
#include "platform/nativehandle.h"

#include <QtCore/QFile>
#include <QtCore/QMutexLocker>

#include <openssl/evp.h>
#include <zlib.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

namespace FHX {

Q_LOGGING_CATEGORY(lcChecksumCalculator, "stratovel.common.checksumcalculator", QtInfoMsg)

namespace {

    ChecksumCalculator::AlgorithmType algorithmTypeFromName(const QByteArray &name)
    {
        using Type = ChecksumCalculator::AlgorithmType;
        if (name == checksumTypeMd5) {
            return Type::MD5;
        }
        if (name == checksumTypeSha1) {
            return Type::SHA1;
        }
        if (name == checksumTypeSha256) {
            return Type::SHA256;
        }
        if (name == checksumTypeSha3_256) {
            return Type::SHA3_256;
        }
        if (name == checksumTypeAdler32) {
            return Type::Adler32;
        }
        return Type::Undefined;
    }

    // The digest of a hash algorithm; null (after a log line) for the types
    // that have none.
    const EVP_MD *algorithmTypeToDigest(ChecksumCalculator::AlgorithmType type)
    {
        using Type = ChecksumCalculator::AlgorithmType;
        switch (type) {
        case Type::MD5:
            return EVP_md5();
        case Type::SHA1:
            return EVP_sha1();
        case Type::SHA256:
            return EVP_sha256();
        case Type::SHA3_256:
            return EVP_sha3_256();
        case Type::Undefined:
        case Type::Adler32:
            break;
        }
        qCWarning(lcChecksumCalculator) << "Invalid algorithm type" << static_cast<int>(type);
        return nullptr;
    }

    // Files at least this large have their Adler-32 summed in two halves at once.
    constexpr qint64 adlerSplitMinimum = 16 * ChecksumCalculator::chunkSize;

    // The second half of a file summed on a helper thread.
    struct AdlerPart
    {
        qint64 offset = 0;
        qint64 length = 0;
        qint64 bytesRead = 0;
        quint32 value = 1;
        bool failed = false;
        int error = 0;
    };

    // Reads at explicit offsets, so the descriptor's position stays the main
    // loop's own.
    void sumAdlerPart(int fd, AdlerPart &part)
    {
        const auto buffer = std::make_unique_for_overwrite<Bytef[]>(ChecksumCalculator::chunkSize);
        uLong value = adler32(0L, Z_NULL, 0);
        const qint64 end = part.offset + part.length;
        qint64 offset = part.offset;
        while (offset < end) {
            const qint64 read = Platform::readAt(fd, buffer.get(), qMin(ChecksumCalculator::chunkSize, end - offset), offset);
            if (read <= 0) {
                part.failed = true;
                part.error = read < 0 ? errno : 0;
                break;
            }
            value = adler32(value, buffer.get(), static_cast<uInt>(read));
            offset += read;
        }
        part.value = static_cast<quint32>(value);
        part.bytesRead = offset - part.offset;
    }

} // namespace

void ChecksumCalculator::DigestContextDeleter::operator()(void *context) const
{
    EVP_MD_CTX_free(static_cast<EVP_MD_CTX *>(context));
}

ChecksumCalculator::ChecksumCalculator(const QString &filePath, const QByteArray &checksumTypeName)
    : _device(std::make_unique<QFile>(filePath))
    , _algorithmType(algorithmTypeFromName(checksumTypeName))
{
    initChecksumAlgorithm();
}

ChecksumCalculator::~ChecksumCalculator()
{
    {
        QMutexLocker locker(&_deviceMutex);
        if (_device->isOpen()) {
            _device->close();
        }
    }
    _digest.reset();
    _device.reset();
}

void ChecksumCalculator::initChecksumAlgorithm()
{
    if (_algorithmType == AlgorithmType::Undefined) {
        qCWarning(lcChecksumCalculator) << "_algorithmType is Undefined, impossible to init Checksum Algorithm";
        return;
    }
    if (_algorithmType == AlgorithmType::Adler32) {
        _adlerValue = static_cast<quint32>(adler32(0L, Z_NULL, 0));
        _isInitialized = true;
        return;
    }
    const EVP_MD *digest = algorithmTypeToDigest(_algorithmType);
    std::unique_ptr<void, DigestContextDeleter> context(EVP_MD_CTX_new());
    if (!digest || !context || EVP_DigestInit_ex(static_cast<EVP_MD_CTX *>(context.get()), digest, nullptr) != 1) {
        qCWarning(lcChecksumCalculator) << "Could not prepare the digest for algorithm" << static_cast<int>(_algorithmType);
        return;
    }
    _digest = std::move(context);
    _isInitialized = true;
}

bool ChecksumCalculator::addChunk(const QByteArray &chunk, qint64 size)
{
    FHX_ASSERT(size >= 0 && size <= chunk.size());
    if (_algorithmType == AlgorithmType::Undefined) {
        qCWarning(lcChecksumCalculator) << "_algorithmType is Undefined, impossible to add a chunk!";
        return false;
    }
    if (_algorithmType == AlgorithmType::Adler32) {
        _adlerValue = static_cast<quint32>(
            adler32(_adlerValue, reinterpret_cast<const Bytef *>(chunk.constData()), static_cast<uInt>(size)));
        return true;
    }
    if (!_digest) {
        return false;
    }
    return EVP_DigestUpdate(static_cast<EVP_MD_CTX *>(_digest.get()), chunk.constData(), static_cast<size_t>(size)) == 1;
}

QByteArray ChecksumCalculator::finalChecksum()
{
    if (_algorithmType == AlgorithmType::Adler32) {
        return QByteArray::number(_adlerValue, 16);
    }
    if (!_digest) {
        return {};
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(static_cast<EVP_MD_CTX *>(_digest.get()), digest.data(), &length) != 1) {
        return {};
    }
    return QByteArray::fromRawData(reinterpret_cast<const char *>(digest.data()), static_cast<qsizetype>(length)).toHex();
}

QByteArray ChecksumCalculator::calculate()
{
    if (!_isInitialized) {
        return {};
    }

    // What the file holds when reading starts. A checksum over fewer bytes than
    // that would describe content the file never had, so it is no checksum.
    qint64 expectedBytes = 0;
    bool readsFromStart = true;
    {
        QMutexLocker locker(&_deviceMutex);
        if (_device->isOpen()) {
            qCWarning(lcChecksumCalculator) << "Device already open. Ignoring.";
            readsFromStart = _device->pos() == 0;
        } else if (!_device->open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
            qCWarning(lcChecksumCalculator) << "Could not open file" << _device->fileName()
                                            << "for reading to compute a checksum" << _device->errorString();
            return {};
        }
        expectedBytes = _device->bytesAvailable();
    }

    // Copying a chunk out of the page cache takes about half as long as summing
    // it, and one thread pays for both. Adler-32 values of consecutive parts
    // combine exactly, so a large file is summed in two halves at once, the
    // second on a helper thread with its own buffer.
    AdlerPart tail;
    std::thread helper;
    qint64 firstPartEnd = expectedBytes;
    if (_algorithmType == AlgorithmType::Adler32 && readsFromStart && expectedBytes >= adlerSplitMinimum) {
        tail.offset = (expectedBytes / 2 + chunkSize - 1) / chunkSize * chunkSize;
        tail.length = expectedBytes - tail.offset;
        try {
            helper = std::thread(sumAdlerPart, _device->handle(), std::ref(tail));
            firstPartEnd = tail.offset;
        } catch (const std::system_error &) {
            // No thread to spare: sum it all here.
        }
    }

    // One buffer for all chunks: the reads fill it completely, so nothing but
    // the chunk itself is ever held, and no allocation happens per chunk.
    QByteArray buffer(static_cast<qsizetype>(chunkSize), Qt::Uninitialized);
    qint64 bytesRead = 0;
    bool readFailed = false;
    bool addFailed = false;
    for (;;) {
        QMutexLocker locker(&_deviceMutex);
        if (!_device->isOpen()) {
            break;
        }
        qint64 available = _device->bytesAvailable();
        if (helper.joinable()) {
            available = qMin(available, firstPartEnd - bytesRead);
        }
        if (available <= 0) {
            break;
        }
        const qint64 read = _device->read(buffer.data(), qMin(available, chunkSize));
        if (read <= 0) {
            // An error, or the file shrank under us.
            readFailed = true;
            break;
        }
        bytesRead += read;
        if (!addChunk(buffer, read)) {
            addFailed = true;
            break;
        }
    }

    if (helper.joinable()) {
        helper.join();
        bytesRead += tail.bytesRead;
        readFailed = readFailed || tail.failed || tail.bytesRead < tail.length;
        _adlerValue = static_cast<quint32>(adler32_combine(_adlerValue, tail.value, static_cast<z_off_t>(tail.length)));
    }

    QByteArray result;
    {
        QMutexLocker locker(&_deviceMutex);
        if (!_device->isOpen()) {
            return {};
        }
        if (readFailed || bytesRead < expectedBytes) {
            const QString reason = tail.error != 0 ? QString::fromLocal8Bit(std::strerror(tail.error))
                : _device->error() != QFileDevice::NoError ? _device->errorString()
                                                           : QStringLiteral("the file shrank while reading");
            qCWarning(lcChecksumCalculator) << "Could not read file" << _device->fileName()
                                            << "to its end to compute a checksum; read" << bytesRead << "of" << expectedBytes
                                            << "bytes:" << reason;
        } else if (!addFailed) {
            result = finalChecksum();
        }
    }

    QMutexLocker locker(&_deviceMutex);
    if (_device->isOpen()) {
        _device->close();
    }
    return result;
}

} // namespace FHX
