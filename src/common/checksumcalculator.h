#pragma once

#include "common/rezirlib.h"

#include <QtCore/QByteArray>
#include <QtCore/QLoggingCategory>
#include <QtCore/QMutex>
#include <QtCore/QString>

#include <memory>

class QFile;

namespace FHX {

REZIR_EXPORT const QLoggingCategory &lcChecksumCalculator();

// Computes the checksum of one whole file: construct, calculate once, destroy.
// It may be created on one thread and calculated on another.
class REZIR_EXPORT ChecksumCalculator
{
public:
    enum class AlgorithmType {
        Undefined = -1,
        MD5 = 0,
        SHA1 = 1,
        SHA256 = 2,
        SHA3_256 = 3,
        Adler32 = 4,
    };

    // The file is read in chunks of this many bytes at most.
    static constexpr qint64 chunkSize = 512000;

    ChecksumCalculator(const QString &filePath, const QByteArray &checksumTypeName);
    ~ChecksumCalculator();
    Q_DISABLE_COPY_MOVE(ChecksumCalculator)

    // The checksum text of the whole file, or a null byte array on any failure:
    // unrecognised type, file not readable, or content not read to its end.
    QByteArray calculate();

private:
    struct DigestContextDeleter
    {
        void operator()(void *context) const;
    };

    bool addChunk(const QByteArray &chunk, qint64 size);
    void initChecksumAlgorithm();
    QByteArray finalChecksum();

    std::unique_ptr<QFile> _device;
    // Running digest (an OpenSSL EVP context); absent for Adler-32 and for
    // unrecognised types.
    std::unique_ptr<void, DigestContextDeleter> _digest;
    quint32 _adlerValue = 0;
    bool _isInitialized = false;
    AlgorithmType _algorithmType = AlgorithmType::Undefined;
    QMutex _deviceMutex;
};

} // namespace FHX
