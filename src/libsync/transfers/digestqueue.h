#pragma once

#include "tessarinesynclib.h"

#include <QtCore/QtGlobal>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <unordered_map>

namespace FHX {

// The one thread that digests what the transfers of the process hand over
// while their bodies arrive. It starts on first use and is kept for the
// process's life, so that no transfer pays for a thread of its own. The work
// of one owner runs in the order it was posted.
class TESSARINESYNC_EXPORT DigestQueue
{
public:
    static DigestQueue &instance();
    Q_DISABLE_COPY_MOVE(DigestQueue)

    // Queues `work` for `owner`, counted as `bytes`. While more than
    // `maxPendingBytes` of the owner's work waits, waits first: a sender
    // faster than the digest holds at most that much memory.
    void post(const void *owner, qint64 bytes, qint64 maxPendingBytes, std::function<void()> work);
    // Whether some of the owner's work is queued or running.
    bool busy(const void *owner);
    // Returns once none of the owner's work is queued or running.
    void waitFor(const void *owner);

private:
    DigestQueue() = default;
    ~DigestQueue() = default;
    void run();

    struct Work
    {
        const void *owner = nullptr;
        qint64 bytes = 0;
        std::function<void()> work;
    };
    struct Pending
    {
        qint64 bytes = 0;
        int count = 0;
    };

    std::mutex _mutex;
    std::condition_variable _changed;
    std::deque<Work> _queue;
    std::unordered_map<const void *, Pending> _pending;
    bool _started = false;
};

} // namespace FHX
