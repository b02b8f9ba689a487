#pragma once

#include "tessarinesynclib.h"

#include <QtCore/QByteArray>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace FHX {

// A checksum computed over data as it passes, piece by piece, with the same
// algorithms and the same text as the checksum of a whole file: MD5, SHA1,
// SHA256, SHA3-256 (OpenSSL's digests) and Adler32 (zlib's). A download feeds
// it the bytes it writes, so that the file need not be read a second time
// when the transfer ends.
//
// The first bytes are digested at once, on the caller's thread: most files
// are small, and a thread of their own would cost each of them more than its
// digest. Beyond inlineDigestBytes the digest moves to a thread of its own, so
// that the thread that moves the bytes of a large file only copies them; at
// most a few MiB wait for it, beyond that addData waits until the digest
// caught up.
class TESSARINESYNC_EXPORT StreamingChecksum
{
public:
    // Bytes digested on the caller's thread before the digest thread starts.
    static constexpr qint64 inlineDigestBytes = 4 * 1024 * 1024;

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
    // The checksum of everything added, once the digest caught up; empty
    // when not valid. The object is spent afterwards until reset().
    QByteArray result();

private:
    void digestLoop();
    // Waits until the digest thread took every piece; stops it.
    void drain();
    void digest(const char *data, qint64 size);

    struct ContextDeleter
    {
        void operator()(void *context) const;
    };

    QByteArray _type;
    bool _valid = false;
    bool _adler = false;
    // Written by the digest thread, read after it stopped.
    bool _digestFailed = false;
    quint32 _adlerValue = 0;
    const void *_digest = nullptr;
    std::unique_ptr<void, ContextDeleter> _context;

    std::mutex _mutex;
    std::condition_variable _changed;
    struct Piece
    {
        QByteArray bytes;
        qint64 size = 0;
    };
    // Waits under the lock before addData hands a piece to the digest thread.
    void enqueue(Piece piece);

    std::deque<Piece> _pending;
    qint64 _pendingBytes = 0;
    bool _stop = false;
    // Bytes added since the start or the last reset.
    qint64 _addedBytes = 0;
    std::thread _thread;
};

} // namespace FHX
