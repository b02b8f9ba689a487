#pragma once

#include "tessarinesynclib.h"

#include <QtCore/QHash>
#include <QtCore/QString>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace FHX {

// Makes the names that renames gave in some folders durable before anything
// that relies on them is recorded. A folder is named right after its rename
// (`flushLater`); a thread of its own flushes it soon after, while the caller
// goes on, and `flushAll` waits only for what is not on the disk yet. A flush
// counts for a rename only when it started after the rename was asked for.
//
// `flushLater` and `flushAll` may be called from any thread.
class TESSARINESYNC_EXPORT FolderFlusher
{
public:
    // What flushes one folder: 0 on success, else the error number. ENOENT
    // and ENOTDIR count as done, since a folder removed or replaced meanwhile
    // holds none of the names.
    using FlushFunction = std::function<int(const QString &folder)>;

    explicit FolderFlusher(FlushFunction flush = {});
    ~FolderFlusher();
    FolderFlusher(const FolderFlusher &) = delete;
    FolderFlusher &operator=(const FolderFlusher &) = delete;

    // A rename into the folder has been made; its flush starts soon.
    void flushLater(const QString &folder);

    // Returns once every folder named so far is flushed: what the thread
    // flushed already counts, a flush it is making is waited for, the rest is
    // flushed here. False, with the folders kept, when one of them could not
    // be flushed.
    bool flushAll();

    // For a commit that would rather not wait for the thread: true when the
    // thread has no flush to make or end for the renames named so far, and
    // `ready` is dropped; else false, and the thread calls `ready` once its
    // last such flush ended, when the commit finds them done. A folder the
    // thread could not flush does not hold `ready` back: flushAll tries it
    // again and reports it. `ready` runs under the flusher's lock: it may
    // only hand the news on (post an event), never call the flusher.
    bool whenFlushedAhead(std::function<void()> ready);
    // No `ready` given so far is called after this returns.
    void dropWaiters();

private:
    struct Folder {
        // Sequence number of the latest rename into the folder.
        std::uint64_t named = 0;
        // The latest rename that a completed flush covers.
        std::uint64_t flushed = 0;
        // The latest rename covered by a flush that runs now (0: none runs).
        std::uint64_t flushing = 0;
        bool queued = false;
    };

    void run();
    // 0 when the flush made the folder's names durable, else the error number.
    int flushFolder(const QString &folder) const;
    // Drops a folder that is flushed and that nothing waits for or flushes.
    void forgetIfDone(const QString &folder);
    using Targets = std::vector<std::pair<QString, std::uint64_t>>;
    // Whether the thread has ended every flush it took on for the targets.
    bool aheadDone(const Targets &targets) const;
    // Calls the waiters whose targets are done.
    void callReadyWaiters();

    const FlushFunction _flush;
    std::mutex _mutex;
    std::condition_variable _work;
    std::condition_variable _flushDone;
    QHash<QString, Folder> _folders;
    std::deque<QString> _queue;
    struct Waiter {
        Targets targets;
        std::function<void()> ready;
    };
    std::vector<Waiter> _waiters;
    std::uint64_t _sequence = 0;
    bool _stopping = false;
    std::thread _thread;
};

} // namespace FHX
