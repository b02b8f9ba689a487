#include "dirchanges.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QHash>
#include <QtCore/QLoggingCategory>
#include <QtCore/QSet>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <utility>
#include <vector>

Q_LOGGING_CATEGORY(lcDirChanges, "stratovel.platform.dirchanges", QtInfoMsg)

namespace FHX::Platform {

namespace {

    // What every watch asks for. Writes are reported as they happen (not only
    // at close), as programs that keep a file open must be synced too.
    constexpr std::uint32_t watchEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_ATTRIB
        | IN_DELETE_SELF | IN_MOVE_SELF;

    // One read takes at most this much of the kernel's queue, so that a
    // steady stream of changes still comes out in batches.
    constexpr std::size_t readBufferSize = 64 * 1024;
    constexpr std::size_t batchBytesLimit = 1024 * 1024;

    std::atomic<int> watchLimitForTesting{0};

    // The hold of the reads for tests, shared by every instance.
    struct ReadHold
    {
        std::mutex mutex;
        std::condition_variable released;
        bool held = false;
    };

    ReadHold &readHold()
    {
        static ReadHold hold;
        return hold;
    }

    QByteArray joinPath(const QByteArray &directory, const char *name, std::size_t nameLength)
    {
        QByteArray path;
        path.reserve(directory.size() + 1 + qsizetype(nameLength));
        path += directory;
        if (!path.endsWith('/')) {
            path += '/';
        }
        path.append(name, qsizetype(nameLength));
        return path;
    }

} // namespace

struct DirectoryChanges::Private
{
    QByteArray root;
    int inotifyFd = -1;
    int wakeFd = -1;
    std::atomic<bool> woken{false};
    int rootWatch = -1;
    // Every watch and the path of its directory now.
    QHash<int, QByteArray> paths;
    // Watches of directories that moved away within the current batch; a move
    // back into the tree takes them up again, the end of the batch drops the rest.
    QSet<int> detached;
    // Directories refused while opening, for the first read.
    QStringList refusedAtOpen;
    std::vector<char> buffer;

    // The watch of the directory, added or taken up again; -errno on failure.
    int addWatch(const QByteArray &directory, bool isRoot);
    // Watches the directory and every directory below it. False when the
    // watch limit stopped the walk (the directory is added to `refused`).
    // `seen` collects the watches met.
    bool watchTree(const QByteArray &top, bool isRoot, QStringList *refused, QSet<int> *seen);
    // Takes the watches of the directory and of everything below it off the map.
    void detachTree(const QByteArray &path);
    void dropDetached();
    void forget(int watch);
    // Sets the watches up anew after the kernel dropped changes: new
    // directories get watches, moved ones their paths, gone ones lose theirs.
    // False when the root is gone.
    bool rewatchAll(QStringList *refused);
    void closeInotify();
};

int DirectoryChanges::Private::addWatch(const QByteArray &directory, bool isRoot)
{
    // The root may be a link to the folder the user chose; below it a link is
    // refused as no directory, so it is never followed.
    const std::uint32_t mask = watchEvents | IN_ONLYDIR | (isRoot ? 0 : IN_DONT_FOLLOW);
    const int watch = ::inotify_add_watch(inotifyFd, directory.constData(), mask);
    if (watch < 0) {
        return -errno;
    }
    if (!paths.contains(watch) && !detached.contains(watch)) {
        const int limit = watchLimitForTesting.load();
        if (limit > 0 && paths.size() >= limit) {
            ::inotify_rm_watch(inotifyFd, watch);
            return -ENOSPC;
        }
    }
    detached.remove(watch);
    paths.insert(watch, directory);
    return watch;
}

bool DirectoryChanges::Private::watchTree(const QByteArray &top, bool isRoot, QStringList *refused, QSet<int> *seen)
{
    std::vector<QByteArray> pending{top};
    bool first = true;
    while (!pending.empty()) {
        const QByteArray directory = std::move(pending.back());
        pending.pop_back();
        const bool isTop = first;
        first = false;

        // Watch first, then list: what appears in between is both listed and
        // reported, so nothing falls between the two.
        const int watch = addWatch(directory, isRoot && isTop);
        if (watch < 0) {
            if (watch == -ENOSPC) {
                refused->append(QFile::decodeName(directory));
                return false;
            }
            if (watch != -ENOENT && watch != -ENOTDIR) {
                // Vanished or no directory is normal in a changing tree;
                // anything else means changes in there go unseen.
                qCWarning(lcDirChanges) << "Cannot watch" << QFile::decodeName(directory) << ":" << systemErrorText(-watch);
            }
            continue;
        }
        if (isRoot && isTop) {
            rootWatch = watch;
        }
        if (seen) {
            seen->insert(watch);
        }

        const int directoryFd = ::open(directory.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (isRoot && isTop ? 0 : O_NOFOLLOW));
        if (directoryFd < 0) {
            continue;
        }
        DIR *listing = ::fdopendir(directoryFd);
        if (!listing) {
            ::close(directoryFd);
            continue;
        }
        while (const dirent *entry = ::readdir(listing)) {
            const char *name = entry->d_name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) {
                continue;
            }
            bool isDirectory = entry->d_type == DT_DIR;
            if (entry->d_type == DT_UNKNOWN) {
                struct stat status;
                isDirectory = ::fstatat(directoryFd, name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode);
            }
            if (isDirectory) {
                pending.push_back(joinPath(directory, name, std::strlen(name)));
            }
        }
        ::closedir(listing);
    }
    return true;
}

void DirectoryChanges::Private::detachTree(const QByteArray &path)
{
    const QByteArray below = path + '/';
    for (auto it = paths.begin(); it != paths.end();) {
        if (it.key() != rootWatch && (it.value() == path || it.value().startsWith(below))) {
            detached.insert(it.key());
            it = paths.erase(it);
        } else {
            ++it;
        }
    }
}

void DirectoryChanges::Private::dropDetached()
{
    // These left the tree: their events would carry paths that are no longer
    // ours.
    for (const int watch : std::as_const(detached)) {
        ::inotify_rm_watch(inotifyFd, watch);
    }
    detached.clear();
}

void DirectoryChanges::Private::forget(int watch)
{
    paths.remove(watch);
    detached.remove(watch);
}

bool DirectoryChanges::Private::rewatchAll(QStringList *refused)
{
    dropDetached();
    QSet<int> seen;
    const bool complete = watchTree(root, true, refused, &seen);
    if (!seen.contains(rootWatch)) {
        return false;
    }
    if (complete) {
        for (auto it = paths.begin(); it != paths.end();) {
            if (!seen.contains(it.key())) {
                ::inotify_rm_watch(inotifyFd, it.key());
                it = paths.erase(it);
            } else {
                ++it;
            }
        }
    }
    return true;
}

void DirectoryChanges::Private::closeInotify()
{
    if (inotifyFd >= 0) {
        ::close(inotifyFd);
        inotifyFd = -1;
    }
    rootWatch = -1;
    paths.clear();
    detached.clear();
    refusedAtOpen.clear();
}

DirectoryChanges::DirectoryChanges(const QString &root)
    : d(std::make_unique<Private>())
{
    d->root = QFile::encodeName(QDir::cleanPath(root));
    d->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

DirectoryChanges::~DirectoryChanges()
{
    d->closeInotify();
    if (d->wakeFd >= 0) {
        ::close(d->wakeFd);
    }
}

Result<void, SystemError> DirectoryChanges::open()
{
    close();
    if (d->wakeFd < 0) {
        d->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (d->wakeFd < 0) {
            return SystemError{errno};
        }
        // A wake() that came while there was no eventfd must still count.
        if (d->woken.load()) {
            wake();
        }
    }
    d->inotifyFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (d->inotifyFd < 0) {
        return SystemError{errno};
    }
    QStringList refused;
    d->watchTree(d->root, true, &refused, nullptr);
    if (d->rootWatch < 0 && refused.isEmpty()) {
        // The root itself could not be watched; say why.
        struct stat status;
        const int error = ::stat(d->root.constData(), &status) != 0 ? errno : !S_ISDIR(status.st_mode) ? ENOTDIR : EACCES;
        d->closeInotify();
        return SystemError{error};
    }
    d->refusedAtOpen = refused;
    return {};
}

void DirectoryChanges::close()
{
    d->closeInotify();
}

Result<DirectoryChangeBatch, SystemError> DirectoryChanges::read()
{
    DirectoryChangeBatch batch;
    if (!d->refusedAtOpen.isEmpty()) {
        batch.refusedForLimit = std::exchange(d->refusedAtOpen, {});
        return batch;
    }
    if (d->inotifyFd < 0) {
        return SystemError{EBADF};
    }
    if (d->buffer.empty()) {
        d->buffer.resize(readBufferSize);
    }

    for (;;) {
        if (d->woken.load()) {
            batch.woken = true;
            return batch;
        }
        pollfd fds[2] = {{d->inotifyFd, POLLIN, 0}, {d->wakeFd, POLLIN, 0}};
        if (::poll(fds, d->wakeFd >= 0 ? 2 : 1, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return SystemError{errno};
        }
        if (d->woken.load()) {
            batch.woken = true;
            return batch;
        }
        {
            ReadHold &hold = readHold();
            std::unique_lock lock(hold.mutex);
            hold.released.wait(lock, [&] { return !hold.held || d->woken.load(); });
        }
        if (d->woken.load()) {
            batch.woken = true;
            return batch;
        }

        bool rootGone = false;
        // A move out of one directory and into another come as two events with
        // one cookie; the pair is a rename within the tree.
        std::unordered_map<std::uint32_t, qsizetype> movedAway;
        std::size_t taken = 0;
        while (taken < batchBytesLimit) {
            const ssize_t length = ::read(d->inotifyFd, d->buffer.data(), d->buffer.size());
            if (length < 0) {
                if (errno == EINTR) {
                    continue;
                }
                if (errno == EAGAIN) {
                    break;
                }
                return SystemError{errno};
            }
            if (length == 0) {
                break;
            }
            taken += std::size_t(length);
            for (const char *at = d->buffer.data(); at < d->buffer.data() + length;) {
                inotify_event event;
                std::memcpy(&event, at, sizeof event);
                const char *name = at + sizeof event;
                at += sizeof event + event.len;

                if (event.mask & IN_Q_OVERFLOW) {
                    batch.overflowed = true;
                    continue;
                }
                if (event.mask & IN_IGNORED) {
                    if (event.wd == d->rootWatch) {
                        rootGone = true;
                    }
                    d->forget(event.wd);
                    continue;
                }
                const auto directory = d->paths.constFind(event.wd);
                if (directory == d->paths.constEnd()) {
                    // A watch that left the tree (or went) in this batch.
                    continue;
                }
                const bool isDirectory = event.mask & IN_ISDIR;
                if (event.len == 0) {
                    // About the watched directory itself. Its parent reports
                    // it by name; only the root's end matters here.
                    if (event.wd == d->rootWatch && (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT))) {
                        rootGone = true;
                    }
                    continue;
                }
                const QByteArray path = joinPath(directory.value(), name, ::strnlen(name, event.len));
                const auto report = [&](DirectoryChange::Action action) {
                    batch.changes.append({action, QFile::decodeName(path), isDirectory});
                };

                if (event.mask & IN_CREATE) {
                    if (isDirectory) {
                        d->watchTree(path, false, &batch.refusedForLimit, nullptr);
                    }
                    report(DirectoryChange::Added);
                } else if (event.mask & IN_DELETE) {
                    report(DirectoryChange::Removed);
                } else if (event.mask & IN_MOVED_FROM) {
                    if (isDirectory) {
                        d->detachTree(path);
                    }
                    movedAway[event.cookie] = batch.changes.size();
                    report(DirectoryChange::Removed);
                } else if (event.mask & IN_MOVED_TO) {
                    if (isDirectory) {
                        d->watchTree(path, false, &batch.refusedForLimit, nullptr);
                    }
                    const auto from = movedAway.find(event.cookie);
                    if (from != movedAway.end()) {
                        batch.changes[from->second].action = DirectoryChange::RenamedOldName;
                        movedAway.erase(from);
                        report(DirectoryChange::RenamedNewName);
                    } else {
                        report(DirectoryChange::Added);
                    }
                } else if (event.mask & (IN_MODIFY | IN_ATTRIB)) {
                    report(DirectoryChange::Modified);
                }
            }
        }

        d->dropDetached();
        if (batch.overflowed && !rootGone) {
            rootGone = !d->rewatchAll(&batch.refusedForLimit);
        }
        if (rootGone) {
            d->closeInotify();
            return SystemError{ENOENT};
        }
        if (!batch.changes.isEmpty() || batch.overflowed || !batch.refusedForLimit.isEmpty()) {
            return batch;
        }
        // Only events about watched directories themselves: wait on.
    }
}

void DirectoryChanges::wake()
{
    d->woken.store(true);
    if (d->wakeFd >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(d->wakeFd, &one, sizeof one);
    }
    ReadHold &hold = readHold();
    {
        std::lock_guard lock(hold.mutex);
    }
    hold.released.notify_all();
}

int DirectoryChanges::watchCount() const
{
    return int(d->paths.size());
}

void DirectoryChanges::setWatchLimitForTesting(int maxWatches)
{
    watchLimitForTesting.store(maxWatches);
}

void DirectoryChanges::holdReadsForTesting(bool hold)
{
    ReadHold &readHoldState = readHold();
    {
        std::lock_guard lock(readHoldState.mutex);
        readHoldState.held = hold;
    }
    readHoldState.released.notify_all();
}

} // namespace FHX::Platform
