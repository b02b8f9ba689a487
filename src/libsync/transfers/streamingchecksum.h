#pragma once

#include "tessarinesynclib.h"

#include <QtCore/QByteArray>

#include <functional>
#include <memory>

class QObject;

namespace FHX {

// A checksum computed over data as it passes, piece by piece, with the same
// algorithms and the same text as the checksum of a whole file: MD5, SHA1,
// SHA256, SHA3-256 (OpenSSL's digests) and Adler32 (zlib's). A download feeds
// it the bytes it writes, so that the file need not be read a second time
// when the transfer ends.
//
// The first bytes are digested at once, on the caller's thread: handing a
// piece over costs about as much as digesting that much. Beyond
// inlineDigestBytes the digest moves to the process's digest thread, so that
// the thread that moves the bytes only copies them; at most a few MiB wait
// for it, beyond that addData waits until the digest caught up.
class TESSARINESYNC_EXPORT StreamingChecksum
{
public:
    // Bytes digested on the caller's thread before the digest thread takes over.
    static constexpr qint64 inlineDigestBytes = 32 * 1024;

    // An unknown type gives an object that is not valid and computes nothing.
    explicit StreamingChecksum(const QByteArray &checksumType);
    ~StreamingChecksum();
    Q_DISABLE_COPY_MOVE(StreamingChecksum)

    bool isValid() const { return _valid; }
    QByteArray type() const { return _type; }

    // Starts over as if nothing had been added.
    void reset();
    void addData(const char *data, qint64 size);
    // The first `size` bytes of `piece`. A piece that waits for the digest
    // thread is shared, not copied: the caller who writes into its array
    // again meanwhile gets a copy of its own (isDetached() tells).
    void addData(const QByteArray &piece, qint64 size);
    // When pieces still wait for the digest thread: calls `then` on
    // `context`'s thread, through its event loop, once they are digested, and
    // returns true. Otherwise returns false and calls nothing. The object
    // must outlive the call (its destructor waits for the digest).
    bool whenDigested(QObject *context, std::function<void()> then);
    // The checksum of everything added, once the digest caught up; empty
    // when not valid. The object is spent afterwards until reset().
    QByteArray result();

private:
    // Waits until the digest thread took every piece handed over.
    void drain();
    void digest(const char *data, qint64 size);
    void handOver(const QByteArray &piece, qint64 size);
    // Counts `size` more bytes added; whether they are digested on the
    // caller's thread.
    bool takesInline(qint64 size);

    struct ContextDeleter
    {
        void operator()(void *context) const;
    };

    QByteArray _type;
    bool _valid = false;
    bool _adler = false;
    // Written by the digest thread, read after the digest caught up.
    bool _digestFailed = false;
    quint32 _adlerValue = 0;
    const void *_digest = nullptr;
    std::unique_ptr<void, ContextDeleter> _context;

    // Once a piece went to the digest thread, every later one follows it
    // there, so that the pieces are digested in order.
    bool _handedOver = false;
    // Bytes added since the start or the last reset.
    qint64 _addedBytes = 0;
};

} // namespace FHX
