#include "transfers/digestqueue.h"

#include <thread>

namespace FHX {

DigestQueue &DigestQueue::instance()
{
    // Never destroyed: its thread may wait for work while the process ends.
    static auto *queue = new DigestQueue;
    return *queue;
}

void DigestQueue::post(const void *owner, qint64 bytes, qint64 maxPendingBytes, std::function<void()> work)
{
    std::unique_lock<std::mutex> lock(_mutex);
    if (!_started) {
        _started = true;
        std::thread(&DigestQueue::run, this).detach();
    }
    _changed.wait(lock, [this, owner, maxPendingBytes] {
        const auto found = _pending.find(owner);
        return found == _pending.end() || found->second.bytes < maxPendingBytes;
    });
    Pending &pending = _pending[owner];
    pending.bytes += bytes;
    ++pending.count;
    _queue.push_back({owner, bytes, std::move(work)});
    _changed.notify_all();
}

bool DigestQueue::busy(const void *owner)
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _pending.find(owner) != _pending.end();
}

void DigestQueue::waitFor(const void *owner)
{
    std::unique_lock<std::mutex> lock(_mutex);
    _changed.wait(lock, [this, owner] { return _pending.find(owner) == _pending.end(); });
}

void DigestQueue::run()
{
    std::unique_lock<std::mutex> lock(_mutex);
    for (;;) {
        _changed.wait(lock, [this] { return !_queue.empty(); });
        Work next = std::move(_queue.front());
        _queue.pop_front();
        lock.unlock();
        next.work();
        // Whatever the work held (a shared piece of a body) is released
        // before the owner learns that it is done with.
        next.work = nullptr;
        lock.lock();
        const auto found = _pending.find(next.owner);
        found->second.bytes -= next.bytes;
        if (--found->second.count == 0) {
            _pending.erase(found);
        }
        _changed.notify_all();
    }
}

} // namespace FHX
