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

    // A rename into the folder has been made whose record waits for its
    // flush rather than a commit: no commit waits for it. `flushed` is
    // called with true once a flush that began after this call ended, or
    // with false when that flush failed (the caller then names the folder
    // with flushLater, so that the commit tries again and reports it). It
    // runs under the flusher's lock: it may only hand the news on.
    void flushThen(const QString &folder, std::function<void(bool flushed)> flushed);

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
    // No `ready` nor `flushed` given so far is called after this returns.
    void dropWaiters();

private:
    struct Folder {
        // Sequence number of the latest rename into the folder that a
        // commit waits for.
        std::uint64_t named = 0;
        // Sequence number of the latest rename of either kind: the one a
        // flush that starts now covers.
        std::uint64_t requested = 0;
        // Those waiting for a flush, with the sequence number it must cover.
        std::vector<std::pair<std::uint64_t, std::function<void(bool)>>> afterFlush;
        // The latest rename that a completed flush covers.
        std::uint64_t flushed = 0;
        // The latest rename covered by a flush that runs now (0: none runs).
        std::uint64_t flushing = 0;
        bool queued = false;
    };

    // A rename into the folder, which the next commit waits for or not;
    // `flushed`, when given, hears of the flush that covers it.
    void request(const QString &folder, bool commitWaits, std::function<void(bool flushed)> flushed);
    void run();
    // 0 when the flush made the folder's names durable, else the error number.
    int flushFolder(const QString &folder) const;
    // Drops a folder that is flushed and that nothing waits for or flushes.
    void forgetIfDone(const QString &folder);
    // Notes the end of a flush of `folder` that covered the renames up to
    // `covers`, and tells those waiting for it.
    void flushEnded(const QString &folder, std::uint64_t covers, bool flushed);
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
