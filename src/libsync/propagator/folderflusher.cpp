#include "propagator/folderflusher.h"

#include "platform/filerename.h"

#include <QtCore/QLoggingCategory>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <utility>
#include <vector>

namespace FHX {

Q_LOGGING_CATEGORY(lcFolderFlusher, "stratovel.sync.propagator.folderflush", QtInfoMsg)

namespace {

    // How many threads flush folders at once when many wait at a commit.
    constexpr std::size_t maximumFlushThreads = 8;
    constexpr std::size_t foldersPerThread = 16;

    // How long the thread lets renames gather before it flushes their
    // folders, when no commit waits for it: a run of downloads renames
    // a file into the same folder every millisecond or so, and one flush for
    // several of them costs the disk little more than one for each.
    constexpr auto gatherTime = std::chrono::milliseconds(2);

    int flushWithPlatform(const QString &folder)
    {
        const auto flushed = Platform::flushFolder(folder);
        return flushed ? 0 : flushed.error().code;
    }

} // namespace

FolderFlusher::FolderFlusher(FlushFunction flush)
    : _flush(flush ? std::move(flush) : FlushFunction(flushWithPlatform))
{
}

FolderFlusher::~FolderFlusher()
{
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _stopping = true;
        _waiters.clear();
    }
    _work.notify_all();
    if (_thread.joinable()) {
        _thread.join();
    }
}

int FolderFlusher::flushFolder(const QString &folder) const
{
    const int error = _flush(folder);
    // A folder removed or replaced meanwhile holds none of the names.
    return error == ENOENT || error == ENOTDIR ? 0 : error;
}

void FolderFlusher::flushThen(const QString &folder, std::function<void(bool flushed)> flushed)
{
    request(folder, false, std::move(flushed));
}

void FolderFlusher::flushLater(const QString &folder)
{
    request(folder, true, {});
}

void FolderFlusher::request(const QString &folder, bool commitWaits, std::function<void(bool flushed)> flushed)
{
    {
        std::lock_guard<std::mutex> lock(_mutex);
        auto &entry = _folders[folder];
        entry.requested = ++_sequence;
        if (commitWaits) {
            entry.named = entry.requested;
        }
        if (flushed) {
            entry.afterFlush.emplace_back(entry.requested, std::move(flushed));
        }
        if (entry.queued) {
            return;
        }
        entry.queued = true;
        _queue.push_back(folder);
        if (!_thread.joinable()) {
            _thread = std::thread([this] { run(); });
        }
    }
    _work.notify_one();
}

void FolderFlusher::run()
{
    std::unique_lock<std::mutex> lock(_mutex);
    for (;;) {
        if (_queue.empty()) {
            _work.wait(lock, [this] { return _stopping || !_queue.empty(); });
            // Renames come in runs: the next ones of a run share the flush
            // when it starts a moment later, unless a commit waits for it.
            _work.wait_for(lock, gatherTime, [this] { return _stopping || !_waiters.empty(); });
        }
        if (_stopping) {
            return;
        }
        const QString folder = _queue.front();
        _queue.pop_front();
        auto found = _folders.find(folder);
        if (found == _folders.end()) {
            continue;
        }
        found->queued = false;
        if (found->flushed >= found->requested) {
            flushEnded(folder, found->flushed, true);
            callReadyWaiters();
            continue;
        }
        const std::uint64_t covers = found->requested;
        found->flushing = covers;
        lock.unlock();
        const int error = flushFolder(folder);
        lock.lock();
        found = _folders.find(folder);
        if (found != _folders.end()) {
            found->flushing = 0;
            // A failure is left to flushAll, which tries again and reports it.
            flushEnded(folder, covers, error == 0);
        }
        callReadyWaiters();
        _flushDone.notify_all();
    }
}

void FolderFlusher::forgetIfDone(const QString &folder)
{
    const auto found = _folders.find(folder);
    if (found != _folders.end() && found->flushed >= found->requested && found->afterFlush.empty() && !found->queued
        && found->flushing == 0) {
        _folders.erase(found);
    }
}

void FolderFlusher::flushEnded(const QString &folder, std::uint64_t covers, bool flushed)
{
    const auto found = _folders.find(folder);
    if (found == _folders.end()) {
        return;
    }
    if (flushed) {
        found->flushed = std::max(found->flushed, covers);
    }
    auto &waiting = found->afterFlush;
    for (auto it = waiting.begin(); it != waiting.end();) {
        if (it->first <= covers) {
            it->second(flushed);
            it = waiting.erase(it);
        } else {
            ++it;
        }
    }
    forgetIfDone(folder);
}

bool FolderFlusher::aheadDone(const Targets &targets) const
{
    return std::all_of(targets.cbegin(), targets.cend(), [this](const auto &target) {
        const auto found = _folders.constFind(target.first);
        // A folder neither queued nor under way is one the thread will not
        // take on again (its flush failed): flushAll sees to it.
        return found == _folders.cend() || found->flushed >= target.second || (!found->queued && found->flushing == 0);
    });
}

void FolderFlusher::callReadyWaiters()
{
    for (auto it = _waiters.begin(); it != _waiters.end();) {
        if (aheadDone(it->targets)) {
            const auto ready = std::move(it->ready);
            it = _waiters.erase(it);
            ready();
        } else {
            ++it;
        }
    }
}

bool FolderFlusher::whenFlushedAhead(std::function<void()> ready)
{
    std::lock_guard<std::mutex> lock(_mutex);
    Targets targets;
    for (auto it = _folders.cbegin(); it != _folders.cend(); ++it) {
        if (it->flushed < it->named && (it->queued || it->flushing != 0)) {
            targets.emplace_back(it.key(), it->named);
        }
    }
    if (targets.empty()) {
        return true;
    }
    _waiters.push_back({std::move(targets), std::move(ready)});
    _work.notify_one();
    return false;
}

void FolderFlusher::dropWaiters()
{
    std::lock_guard<std::mutex> lock(_mutex);
    _waiters.clear();
    for (auto &folder : _folders) {
        folder.afterFlush.clear();
    }
}

bool FolderFlusher::flushAll()
{
    std::unique_lock<std::mutex> lock(_mutex);
    // What was named until now; later renames are the next commit's.
    std::vector<std::pair<QString, std::uint64_t>> targets;
    for (auto it = _folders.cbegin(); it != _folders.cend(); ++it) {
        if (it->flushed < it->named) {
            targets.emplace_back(it.key(), it->named);
        }
    }
    const auto isDone = [this](const std::pair<QString, std::uint64_t> &target) {
        const auto found = _folders.constFind(target.first);
        // Only a flushed folder is ever forgotten.
        return found == _folders.cend() || found->flushed >= target.second;
    };

    bool allFlushed = true;
    while (!targets.empty()) {
        targets.erase(std::remove_if(targets.begin(), targets.end(), isDone), targets.end());
        // A flush the thread makes now and that covers the rename is waited
        // for; every other folder is flushed here, and the thread skips it.
        std::vector<std::pair<QString, std::uint64_t>> own;
        bool waitForThread = false;
        for (const auto &target : targets) {
            auto found = _folders.find(target.first);
            if (found->flushing >= target.second) {
                waitForThread = true;
                continue;
            }
            own.emplace_back(target.first, found->requested);
        }
        if (own.empty()) {
            if (!waitForThread) {
                break;
            }
            _flushDone.wait(lock);
            continue;
        }

        lock.unlock();
        // Each flush mostly waits for the disk; the disk takes many at once
        // about as fast as one, so a batch of folders is flushed by a few
        // threads side by side.
        std::vector<int> errors(own.size(), 0);
        const auto flushEvery = [this, &own, &errors](std::size_t first, std::size_t step) {
            for (std::size_t i = first; i < own.size(); i += step) {
                errors[i] = flushFolder(own[i].first);
            }
        };
        const std::size_t threadCount = std::min<std::size_t>(maximumFlushThreads, (own.size() + foldersPerThread - 1) / foldersPerThread);
        if (threadCount <= 1) {
            flushEvery(0, 1);
        } else {
            std::vector<std::thread> threads;
            threads.reserve(threadCount - 1);
            for (std::size_t t = 1; t < threadCount; ++t) {
                threads.emplace_back(flushEvery, t, threadCount);
            }
            flushEvery(0, threadCount);
            for (auto &thread : threads) {
                thread.join();
            }
        }
        lock.lock();

        for (std::size_t i = 0; i < own.size(); ++i) {
            flushEnded(own[i].first, own[i].second, errors[i] == 0);
            if (errors[i] != 0) {
                qCWarning(lcFolderFlusher) << "Could not flush the folder" << own[i].first << Platform::SystemError{errors[i]}.text();
                allFlushed = false;
                // Not asked again in this call: the commit waits for the next.
                targets.erase(std::remove_if(targets.begin(), targets.end(),
                                  [&own, i](const auto &target) { return target.first == own[i].first; }),
                    targets.end());
            }
        }
    }
    // Folders flushed here may be all that a waiter still waited for.
    callReadyWaiters();
    return allFlushed;
}

} // namespace FHX
