#pragma once

#include "tessarinesynclib.h"

#include <QtCore/QtGlobal>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class QIODevice;

namespace FHX {

// Writes the pieces of a stream to a device on a thread of its own, so that
// the thread that makes them (reading and ciphering a file) goes on with the
// next piece instead of waiting for each write: on a large file the copy into
// the page cache costs about as much as the cipher, and the two then run side
// by side.
//
// The pieces come from a fixed set allocated once, so memory stays bounded
// whatever the length of the stream and nothing is allocated per piece. The
// device must not be used elsewhere until finish() returned.
class TESSARINESYNC_EXPORT PieceWriter
{
public:
    PieceWriter(QIODevice *output, qint64 pieceSize, int pieceCount);
    // Waits for the writes still queued.
    ~PieceWriter();
    Q_DISABLE_COPY_MOVE(PieceWriter)

    qint64 pieceSize() const { return _pieceSize; }

    // A piece to fill, once one is free; null after a failed write, since
    // nothing more can reach the device whole.
    char *takeFree();
    // Queues the first `length` bytes of a piece that takeFree gave.
    void queue(char *piece, qint64 length);
    // Waits until every queued piece was written and stops the thread; false
    // when a write failed (the device's error string says why).
    bool finish();

private:
    void writeLoop();

    struct Queued
    {
        char *piece;
        qint64 length;
    };

    QIODevice *_output;
    qint64 _pieceSize;
    std::vector<std::unique_ptr<char[]>> _storage;

    std::mutex _mutex;
    std::condition_variable _changed;
    std::vector<char *> _free;
    std::deque<Queued> _queued;
    bool _stop = false;
    bool _failed = false;
    std::thread _thread;
};

} // namespace FHX
