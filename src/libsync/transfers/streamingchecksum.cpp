/*
 * Computes a checksum over pieces of data, first on the caller's thread and later on the shared
 * digest queue. Both addData overloads end in digest(), either directly or through handOver(). The
 * digest state has no lock: after the first hand-over only queued work changes it, and reset(),
 * result() and the destructor drain the queue before they touch it.
 */
#include "transfers/streamingchecksum.h"

#include "common/checksums.h"
#include "transfers/digestqueue.h"

#include <QtCore/QObject>

#include <openssl/evp.h>
#include <zlib.h>

#include <array>
#include <limits>

namespace FHX {

namespace {

    // Null stands for Adler32 as well as for an unknown type; the _adler flag tells the two apart.
    const EVP_MD *digestFor(const QByteArray &type)
    {
        if (type == checksumTypeMd5) {
            return EVP_md5();
        }
        if (type == checksumTypeSha1) {
            return EVP_sha1();
        }
        if (type == checksumTypeSha256) {
            return EVP_sha256();
        }
        if (type == checksumTypeSha3_256) {
            return EVP_sha3_256();
        }
        return nullptr;
    }

    // Bytes that may wait for the digest before addData waits for it.
    constexpr qint64 maxPendingBytes = 8 * 1024 * 1024;

} // namespace

void StreamingChecksum::ContextDeleter::operator()(void *context) const
{
    EVP_MD_CTX_free(static_cast<EVP_MD_CTX *>(context));
}

StreamingChecksum::StreamingChecksum(const QByteArray &checksumType)
    : _type(checksumType)
{
    // Both must be set before reset(), which picks the algorithm by them.
    _adler = checksumType == checksumTypeAdler32;
    _digest = digestFor(checksumType);
    reset();
}

StreamingChecksum::~StreamingChecksum()
{
    // Queued work holds a plain pointer to this object, so it has to be done before the members
    // go.
    drain();
}

void StreamingChecksum::reset()
{
    drain();
    _handedOver = false;
    _valid = false;
    _digestFailed = false;
    _addedBytes = 0;
    if (_adler) {
        // With a null buffer zlib returns the Adler32 start value, which is 1.
        _adlerValue = static_cast<quint32>(adler32(0L, Z_NULL, 0));
        _valid = true;
        return;
    }
    if (!_digest) {
        return;
    }
    _context.reset(EVP_MD_CTX_new());
    _valid = _context && EVP_DigestInit_ex(static_cast<EVP_MD_CTX *>(_context.get()), static_cast<const EVP_MD *>(_digest), nullptr) == 1;
}

void StreamingChecksum::addData(const char *data, qint64 size)
{
    if (!_valid || size <= 0) {
        return;
    }
    if (takesInline(size)) {
        digest(data, size);
        return;
    }
    // The caller's buffer may be gone when the queue gets to it, so the bytes are copied here.
    handOver(QByteArray(data, size), size);
}

void StreamingChecksum::addData(const QByteArray &piece, qint64 size)
{
    // A size beyond the piece is cut down to what it holds.
    size = qMin(size, qint64(piece.size()));
    if (!_valid || size <= 0) {
        return;
    }
    if (takesInline(size)) {
        digest(piece.constData(), size);
        return;
    }
    handOver(piece, size);
}

bool StreamingChecksum::takesInline(qint64 size)
{
    // With pieces of 16 KiB the first two reach exactly 32 KiB and stay inline; the third goes to
    // the queue, and so do all later ones, however small.
    const bool inlined = !_handedOver && _addedBytes + size <= inlineDigestBytes;
    _addedBytes += size;
    return inlined;
}

void StreamingChecksum::handOver(const QByteArray &piece, qint64 size)
{
    _handedOver = true;
    // The lambda's copy of the byte array keeps the data alive until it is digested.
    DigestQueue::instance().post(this, size, maxPendingBytes, [this, piece, size] { digest(piece.constData(), size); });
}

bool StreamingChecksum::whenDigested(QObject *context, std::function<void()> then)
{
    if (!DigestQueue::instance().busy(this)) {
        return false;
    }
    // Posted as the last of this object's work: it runs once every piece is
    // digested, and the destructor, which waits for all of it, keeps the
    // context alive until then.
    // It waits for no room: it holds no bytes, and is posted so that nobody waits.
    DigestQueue::instance().post(this, 0, std::numeric_limits<qint64>::max(), [context, then = std::move(then)] {
        QMetaObject::invokeMethod(context, then, Qt::QueuedConnection);
    });
    return true;
}

void StreamingChecksum::drain()
{
    // Without a hand-over there is nothing to wait for, and the queue is not touched.
    if (_handedOver) {
        DigestQueue::instance().waitFor(this);
    }
}

void StreamingChecksum::digest(const char *data, qint64 size)
{
    if (_adler) {
        // zlib takes at most 4 GiB in one call.
        while (size > 0) {
            // Steps of 1 GiB fit zlib's uInt: 2.5 GiB take three calls.
            const uInt piece = static_cast<uInt>(qMin<qint64>(size, 1 << 30));
            _adlerValue = static_cast<quint32>(adler32(_adlerValue, reinterpret_cast<const Bytef *>(data), piece));
            data += piece;
            size -= piece;
        }
        return;
    }
    if (EVP_DigestUpdate(static_cast<EVP_MD_CTX *>(_context.get()), data, static_cast<size_t>(size)) != 1) {
        // Only noted here, as this may run on the digest thread; result() reads it after draining.
        _digestFailed = true;
    }
}

QByteArray StreamingChecksum::result()
{
    drain();
    if (!_valid || _digestFailed) {
        return {};
    }
    // The context cannot go on after it is finalized, so further data is ignored until reset().
    _valid = false;
    if (_adler) {
        // Hex without leading zeros: with no data added the value 1 gives "1". The digests below
        // keep theirs.
        return QByteArray::number(_adlerValue, 16);
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(static_cast<EVP_MD_CTX *>(_context.get()), digest.data(), &length) != 1) {
        return {};
    }
    return QByteArray(reinterpret_cast<const char *>(digest.data()), int(length)).toHex();
}

} // namespace FHX
