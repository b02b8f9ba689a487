/*
 * Passes a fixed set of buffers round between a producer and one writer thread: takeFree() lends
 * one, queue() hands it over filled, and writeLoop() writes it and puts it back on the free list.
 * _mutex guards both lists and the two flags while the thread runs, and _changed wakes either
 * side.
 */
#include "e2ee/piecewriter.h"

#include <QtCore/QIODevice>

namespace FHX {

PieceWriter::PieceWriter(QIODevice *output, qint64 pieceSize, int pieceCount)
    : _output(output)
    , _pieceSize(pieceSize)
{
    for (int i = 0; i < pieceCount; ++i) {
        _storage.push_back(std::make_unique<char[]>(static_cast<size_t>(pieceSize)));
        _free.push_back(_storage.back().get());
    }
    _thread = std::thread(&PieceWriter::writeLoop, this);
}

PieceWriter::~PieceWriter()
{
    finish();
}

char *PieceWriter::takeFree()
{
    std::unique_lock<std::mutex> lock(_mutex);
    // Blocks while no piece is free, which holds a fast producer to the pace of the device.
    _changed.wait(lock, [this] { return _failed || !_free.empty(); });
    if (_failed) {
        return nullptr;
    }
    char *const piece = _free.back();
    _free.pop_back();
    return piece;
}

void PieceWriter::queue(char *piece, qint64 length)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _queued.push_back({piece, length});
    _changed.notify_all();
}

void PieceWriter::writeLoop()
{
    std::unique_lock<std::mutex> lock(_mutex);
    for (;;) {
        _changed.wait(lock, [this] { return _stop || !_queued.empty(); });
        if (_queued.empty()) {
            return;
        }
        const Queued next = _queued.front();
        _queued.pop_front();
        const bool skip = _failed;
        // The write runs unlocked so that the producer can take and queue other pieces meanwhile.
        // One thread and a first-in, first-out queue keep the bytes in queue order.
        lock.unlock();
        // After a failure the rest is dropped: a stream with a hole is no use.
        const bool written = skip || _output->write(next.piece, next.length) == next.length;
        lock.lock();
        // A short write is a failure too: 1000 of 4096 bytes written sets _failed, which is never
        // cleared.
        if (!written) {
            _failed = true;
        }
        _free.push_back(next.piece);
        _changed.notify_all();
    }
}

bool PieceWriter::finish()
{
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _stop = true;
        _changed.notify_all();
    }
    // The loop writes every queued piece before it looks at the stop flag.
    if (_thread.joinable()) {
        _thread.join();
    }
    // Read without the lock, since the writer thread has ended. A second call, such as the
    // destructor's, skips the join and gives the same result.
    return !_failed;
}

} // namespace FHX
