/*
 * Serves a sync root through a FUSE mount laid over its own path, working on the files underneath
 * by descriptors. Worker threads pass kernel requests to the op functions; one that needs content
 * or folder entries from the provider is parked by await, and a detached thread runs the callback.
 * The provider answers through transferData or transferPlaceholders; finish settles the request
 * and returns its waiters, which are resumed after the lock is released. requestsMutex guards the
 * running requests; inodesMutex may be taken while it is held, not the other way round.
 */
#include "cloudfilesmount.h"

#include "platform/connectedroots.h"
#include "platform/placeholder.h"

// Must be defined before the fuse header, which chooses its declarations by it.
#define FUSE_USE_VERSION 314
#include <fuse3/fuse_lowlevel.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QLoggingCategory>
#include <QtCore/QProcess>
#include <QtCore/QRandomGenerator>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcCloudFilesMount, "stratovel.platform.cloudfilesmount", QtInfoMsg)

namespace FHX::Platform {

namespace {

    // Compared by isStateAttribute, so that attribute calls through the mount neither list nor
    // change the attribute of this name.
    const char stateAttribute[] = "user.tessarine.placeholder";
    // Atomic because setCloudRequestTimeout writes it without taking a lock of any mount.
    std::atomic<qint64> requestTimeoutMs{60000};

    struct Inode
    {
        // Stays open as long as the entry is in the inode map, so the file system cannot give the
        // same inode number to another file meanwhile.
        int fd = -1; // O_PATH of the entry underneath
        dev_t dev = 0;
        ino_t ino = 0;
        // The kernel's look-ups not yet forgotten, plus one for each running provider request. At
        // zero, forget closes fd and deletes the Inode; the root is exempt.
        std::uint64_t nlookup = 0;
        // The last hydration stored every block it delivered into the kernel's
        // cache of the file under the mount as well: a complete file, every
        // page of it written by that hydration. Guarded by the requests' lock.
        bool cacheFilled = false;
    };

    struct DirHandle
    {
        DIR *dir = nullptr;
        // The position the kernel is expected to ask for next; opReaddir seeks when a request
        // names another one.
        off_t offset = 0;
        // An entry that did not fit into the last reply and begins the next one. It belongs to
        // dir's own buffer, so it must be dropped before a seek.
        dirent *entry = nullptr;
    };

    // The requesting thread's process, and whether it is this one. The kernel
    // names the thread, not the process.
    bool isOwnThread(pid_t tid)
    {
        if (tid <= 0) {
            return true; // the kernel's own requests
        }
        // /proc/self/task holds one folder for each thread of this process, so a path that exists
        // there means the request came from the client itself.
        const QByteArray task = QByteArrayLiteral("/proc/self/task/") + QByteArray::number(tid);
        return ::access(task.constData(), F_OK) == 0;
    }

    CloudProcessInfo processInfoOf(pid_t tid)
    {
        CloudProcessInfo info;
        // Stands when the status file cannot be read, for instance because the program has ended
        // by now.
        info.processId = tid;
        QFile status(QStringLiteral("/proc/%1/status").arg(tid));
        if (status.open(QIODevice::ReadOnly)) {
            for (const QByteArray &line : status.readAll().split('\n')) {
                if (line.startsWith("Tgid:")) {
                    // For the line "Tgid: 1234", mid(5) cuts off the label, trimmed the blank, and
                    // 1234 remains.
                    info.processId = line.mid(5).trimmed().toLongLong();
                    break;
                }
            }
        }
        info.applicationId = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(info.processId));
        return info;
    }

    int statOf(int fd, struct stat *st)
    {
        // The empty path with AT_EMPTY_PATH asks about the descriptor itself, which works for one
        // opened with O_PATH. The result is 0 or an errno, which lets callers test and pass it on
        // in one step.
        return ::fstatat(fd, "", st, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
    }

    // A dehydrated file has no permission bits underneath: only such files
    // need their state read.
    bool isDehydrated(int fd, const struct stat &st, PlaceholderState *state)
    {
        // A cheap test first: 0100644 & 07777 gives 0644, so an ordinary file leaves here without
        // its state being read. Empty bits alone prove nothing, as a user may have set them, so
        // the state decides below.
        if (!S_ISREG(st.st_mode) || (st.st_mode & 07777) != 0) {
            return false;
        }
        auto read = readPlaceholderStateOfFd(fd);
        // An unreadable state counts as not dehydrated, and the caller's state is then left
        // untouched.
        if (!read || !read->dehydrated) {
            return false;
        }
        *state = *read;
        return true;
    }

    // Every read of a file through the mount costs a round trip to this
    // process, for its data or for its attributes; programs that size their
    // reads and writes by the file's block size make fewer of them.
    constexpr blksize_t preferredIoSize = 1024 * 1024;

    // The mode a dehydrated file shows is the one kept in its state.
    void presentAttributes(int fd, struct stat *st)
    {
        PlaceholderState state;
        if (isDehydrated(fd, *st, &state)) {
            // The kept mode supplies just the lower bits, so the type is added again: a kept 0644
            // shows as 0100644. The kernel checks access against this mode, as the mount uses
            // default_permissions.
            st->st_mode = S_IFREG | (state.mode & 07777);
        }
        if (S_ISREG(st->st_mode) && st->st_blksize < preferredIoSize) {
            st->st_blksize = preferredIoSize;
        }
    }

    // The first entry of a type wins. A null result means the provider does not handle it, which
    // startCallback and startCancellation test for.
    CloudCallback callbackOf(const std::vector<CloudCallbackRegistration> &table, CloudCallbackType type)
    {
        for (const auto &entry : table) {
            if (entry.type == type) {
                return entry.callback;
            }
        }
        return nullptr;
    }

    // "\040" and the like in /proc/self/mountinfo.
    QByteArray unescapeMountPath(const QByteArray &field)
    {
        QByteArray result;
        for (int i = 0; i < field.size(); ++i) {
            // The three digits are octal: \040 is 4 * 8 = 32, a space, so /my\040files becomes /my
            // files. A backslash that is not followed by a readable number is copied as it stands.
            if (field[i] == '\\' && i + 3 < field.size()) {
                bool ok = false;
                const int value = field.mid(i + 1, 3).toInt(&ok, 8);
                if (ok) {
                    result.append(static_cast<char>(value));
                    i += 3;
                    continue;
                }
            }
            result.append(field[i]);
        }
        return result;
    }

    // The file system type mounted exactly at `path`, empty when none.
    QByteArray mountTypeAt(const QByteArray &path)
    {
        QFile mountInfo(QStringLiteral("/proc/self/mountinfo"));
        if (!mountInfo.open(QIODevice::ReadOnly)) {
            return {};
        }
        QByteArray found;
        for (const QByteArray &line : mountInfo.readAll().split('\n')) {
            const QList<QByteArray> fields = line.split(' ');
            // The number of optional fields before the lone "-" varies, so the type is found from
            // that separator, while the mount point has its fixed place as the fifth field.
            const int separator = fields.indexOf("-");
            if (fields.size() < 5 || separator < 0 || separator + 1 >= fields.size()) {
                continue;
            }
            if (unescapeMountPath(fields[4]) == path) {
                found = fields[separator + 1]; // the last mount there wins
            }
        }
        return found;
    }

    // A mount of ours whose process died answers every access with ENOTCONN;
    // it is taken away so the root can be mounted again.
    int clearStaleMountAt(const QByteArray &path)
    {
        const QByteArray type = mountTypeAt(path);
        if (type.isEmpty()) {
            return 0;
        }
        struct stat st;
        // stat runs just for a FUSE mount, and errno is read just when stat failed. A mount that
        // still answers has a living process behind it, so it is reported busy and left in place,
        // like a file system of another type.
        if (!type.startsWith("fuse") || ::stat(path.constData(), &st) == 0 || errno != ENOTCONN) {
            return EBUSY;
        }
        qCInfo(lcCloudFilesMount) << "Clearing the stale mount at" << path;
        if (::geteuid() == 0) {
            // Detached lazily: the mount leaves the path at once even if programs still hold files
            // under it, where a plain unmount would fail as busy. The -z of fusermount3 below asks
            // for the same.
            if (::umount2(path.constData(), MNT_DETACH) != 0) {
                return errno;
            }
        } else {
            QProcess fusermount;
            fusermount.start(QStringLiteral("fusermount3"), {QStringLiteral("-u"), QStringLiteral("-z"), QFile::decodeName(path)});
            // The limit keeps a hanging helper from blocking the connect for good; killing it and
            // waiting briefly ends the process before its QProcess goes away.
            if (!fusermount.waitForFinished(30000) || fusermount.exitStatus() != QProcess::NormalExit || fusermount.exitCode() != 0) {
                fusermount.kill();
                fusermount.waitForFinished(1000);
                return EBUSY;
            }
        }
        // Asked again because mounts can be stacked on one path: taking away the top one may lay
        // open another, which still blocks the root.
        return mountTypeAt(path).isEmpty() ? 0 : EBUSY;
    }

    // The threads that read the session's requests from the device and answer
    // them. The kernel ends the session, and with it their reads, only once
    // nothing holds a file under the mount any more, and the client's own
    // journal is such a file until the folder is gone: so unmounting marks
    // them ending, and each ends after the next request it answers.
    struct SessionWorkers
    {
        // Waiting for a provider ties up none of these threads, since await parks the request and
        // lets the worker go on reading.
        static constexpr int count = 8;

        fuse_session *session = nullptr;
        // Tested between two requests, so a worker blocked in its read notices it after one more
        // request.
        std::atomic<bool> ending = false;
        std::mutex mutex;
        std::condition_variable changed;
        // Guarded by mutex and lowered by each worker as it ends; unmount waits for it to reach 0.
        int running = 0;
        std::vector<std::thread> threads;
    };

    void serveSession(const std::shared_ptr<SessionWorkers> &workers)
    {
        // Starts empty: libfuse allocates the memory at the first receive and uses it again for
        // later ones, so it is freed once, after the loop.
        fuse_buf buffer{};
        while (!workers->ending) {
            const int received = fuse_session_receive_buf(workers->session, &buffer);
            if (received == -EINTR) {
                // A signal cut the read short; the loop looks at ending again and goes on.
                continue;
            }
            if (received <= 0) {
                break; // the kernel ended the session
            }
            fuse_session_process_buf(workers->session, &buffer);
        }
        std::free(buffer.mem);
        {
            // Lowered under the mutex, so that unmount cannot test the old count and fall asleep
            // just after the notification.
            std::lock_guard lock(workers->mutex);
            --workers->running;
        }
        workers->changed.notify_all();
    }

    // Asks the file system for its figures until no worker runs any more:
    // each such request is one that a waiting worker reads and answers, and
    // then ends. One the workers leave unanswered fails once the device is
    // closed.
    void wakeWorkersToEnd(const std::shared_ptr<SessionWorkers> &workers, const QByteArray &path, const std::atomic<bool> &stop)
    {
        for (;;) {
            {
                std::lock_guard lock(workers->mutex);
                // stop ends the loop when unmount gives up on a stuck worker, which would keep the
                // count above 0.
                if (workers->running == 0 || stop) {
                    return;
                }
            }
            // The figures are not used. The call matters because it puts a request on the device,
            // which a blocked worker reads and thereby gets to test ending.
            struct statfs figures;
            ::statfs(path.constData(), &figures);
            // One call wakes one worker, so eight idle ones take eight requests; the pause gives
            // the count time to drop between them.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

} // namespace

// The mount's state and the life of its provider requests. A request runs from prepare through the
// callback to finish, which answers the waiters once, and to release, which comes after both
// finish and the callback's return.
struct CloudFilesMount::Private
{
    enum class Kind { Data, Placeholders };

    // One parked FUSE request, answered either by resume or, when interrupted, by onInterrupt,
    // which first takes it out of the list. libfuse frees req with its reply, so it must not be
    // answered twice.
    struct Waiter
    {
        fuse_req_t req = nullptr;
        std::function<void(int error)> resume;
    };

    struct Request
    {
        Kind kind = Kind::Data;
        CloudTransferKey key = 0;
        // Kept alive by the reference prepare takes; null after release.
        Inode *inode = nullptr;
        QString path;
        // The file's size when the request began: transferData rejects blocks reaching beyond it,
        // and complete measures against it. It is 0 for a folder.
        std::int64_t size = 0;
        struct timespec times[2] = {}; // kept through hydration
        PlaceholderState state;
        // Open for content requests from prepare until finish closes it, otherwise -1.
        int writeFd = -1;
        std::map<std::int64_t, std::int64_t> arrived; // start -> end, merged
        std::int64_t writeBackFrom = 0; // content before it is on its way to the disk
        // Set on a failure status, a timeout, a cancellation or unmounting; transferData refuses
        // further blocks from then on.
        bool failed = false;
        bool answered = false; // placeholders: the one answer came
        bool markPopulated = false; // placeholders: the answer ends the folder's population
        bool finished = false; // the waiters were answered
        // Comes before or after finished: a timeout, for one, finishes a request whose callback
        // still runs. Whichever is second leads to release.
        bool callbackDone = false;
        bool cacheStored = true; // data: every block went into the kernel's cache too
        std::chrono::steady_clock::time_point deadline;
        std::vector<Waiter> waiters;
        CloudProcessInfo process;
    };

    CloudFilesMount *q = nullptr;
    CloudConnectionKey key = 0;
    QString path;
    std::shared_ptr<RootFolder> root;
    // Lives here and not in the inodes map, so it is neither counted nor deleted; its number is
    // FUSE_ROOT_ID instead of its address.
    Inode rootInode;
    std::vector<CloudCallbackRegistration> table;
    void *context = nullptr;

    fuse_session *session = nullptr;
    std::shared_ptr<SessionWorkers> workers;

    std::mutex inodesMutex;
    // One Inode for each pair of device and inode number, so two hard links of a file share an
    // entry and with it a running download.
    std::map<std::pair<dev_t, ino_t>, Inode *> inodes;

    std::mutex requestsMutex;
    std::condition_variable requestsChanged;
    // Unfinished requests by entry: a second open of the same file finds the running one here and
    // joins it. finish takes the request out, so a later open can start anew.
    std::map<Inode *, std::shared_ptr<Request>> dataRequests;
    std::map<Inode *, std::shared_ptr<Request>> populationRequests;
    // Keeps a finished request until its callback returns, so that a late transfer is told
    // ECANCELED rather than ENOENT.
    std::map<CloudTransferKey, std::shared_ptr<Request>> byKey;
    // Set once by unmount under requestsMutex and not cleared again: new waits get EIO, and
    // release leaves the inodes to unmount.
    bool closing = false;
    std::thread watchdog;

    Inode &inodeOf(fuse_ino_t ino)
    {
        // Apart from the root, the number is the address of the Inode, so no search is needed. It
        // holds as long as the kernel has a look-up on the entry that it has not forgotten.
        return ino == FUSE_ROOT_ID ? rootInode : *reinterpret_cast<Inode *>(ino);
    }

    fuse_ino_t inodeNumber(Inode &inode)
    {
        return &inode == &rootInode ? FUSE_ROOT_ID : reinterpret_cast<fuse_ino_t>(&inode);
    }

    // Fetching the content is no change of the file: while it is written,
    // the file shows the times it had before. Else the kernel would take the
    // changed time for a change of the file and drop what it has cached of it.
    void presentHydrationTimes(Inode &inode, struct stat *st)
    {
        if (!S_ISREG(st->st_mode)) {
            return;
        }
        std::lock_guard lock(requestsMutex);
        // Found here, the content is still arriving; afterwards finish has set the same times on
        // the file itself.
        const auto it = dataRequests.find(&inode);
        if (it != dataRequests.end()) {
            st->st_atim = it->second->times[0];
            st->st_mtim = it->second->times[1];
        }
    }

    bool takesCache(Inode &inode)
    {
        std::lock_guard lock(requestsMutex);
        return inode.cacheFilled;
    }

    // --- inodes ---

    int lookup(Inode &parent, const char *name, fuse_entry_param *entry)
    {
        // Zeroed first so that fields not set below, such as the generation, are 0.
        std::memset(entry, 0, sizeof(*entry));
        // O_PATH needs no read permission on the entry, so a dehydrated file without permission
        // bits can be looked up. O_NOFOLLOW gives a link itself instead of its target.
        const int fd = ::openat(parent.fd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            return errno;
        }
        struct stat st;
        if (const int error = statOf(fd, &st)) {
            ::close(fd);
            return error;
        }
        Inode *inode = nullptr;
        {
            std::lock_guard lock(inodesMutex);
            if (st.st_dev == rootInode.dev && st.st_ino == rootInode.ino) {
                ::close(fd);
                inode = &rootInode;
            } else if (auto it = inodes.find({st.st_dev, st.st_ino}); it != inodes.end()) {
                ::close(fd);
                inode = it->second;
                // The known Inode keeps its first descriptor and the new one is closed. The count
                // rises because the kernel will give back this look-up too.
                ++inode->nlookup;
            } else {
                inode = new Inode{fd, st.st_dev, st.st_ino, 1};
                inodes[{st.st_dev, st.st_ino}] = inode;
            }
        }
        // Through inode->fd, as fd itself is closed when the entry was known already.
        presentAttributes(inode->fd, &st);
        presentHydrationTimes(*inode, &st);
        entry->ino = inode == &rootInode ? FUSE_ROOT_ID : reinterpret_cast<fuse_ino_t>(inode);
        entry->attr = st;
        // Nothing is cached: the client changes the files underneath.
        entry->attr_timeout = 0;
        entry->entry_timeout = 0;
        return 0;
    }

    void forget(fuse_ino_t ino, std::uint64_t count)
    {
        if (ino == FUSE_ROOT_ID) {
            return;
        }
        Inode *inode = reinterpret_cast<Inode *>(ino);
        std::lock_guard lock(inodesMutex);
        // Clamped at zero because the count is unsigned: with nlookup 2 and count 3 the
        // subtraction would wrap around to a huge number.
        inode->nlookup = count >= inode->nlookup ? 0 : inode->nlookup - count;
        if (inode->nlookup == 0) {
            // Taken out of the map under the same lock that deletes it, so that a look-up cannot
            // find an Inode about to go.
            inodes.erase({inode->dev, inode->ino});
            ::close(inode->fd);
            delete inode;
        }
    }

    QString pathOf(Inode &inode)
    {
        // Reported to the provider: the path under the mount.
        const QString underneath = QFile::symLinkTarget(QString::fromLatin1(fdPath(inode.fd)));
        // Both links are read at the time of the call, so a rename since the look-up is followed.
        // With the root at /data/root and the file at /data/root/docs/a.txt, mid(10) leaves
        // /docs/a.txt to put behind the mount's path.
        const QString rootUnderneath = QFile::symLinkTarget(QString::fromLatin1(fdPath(rootInode.fd)));
        if (underneath == rootUnderneath) {
            return path;
        }
        // The slash belongs to the comparison, so that /data/root2 does not pass for something
        // below /data/root. An entry outside the root gives an empty path.
        if (underneath.startsWith(rootUnderneath + QLatin1Char('/'))) {
            return path + underneath.mid(rootUnderneath.size());
        }
        return {};
    }

    // --- provider requests ---

    CloudTransferKey newTransferKey()
    {
        CloudTransferKey transferKey = 0;
        // Called with requestsMutex held, for byKey. The mask keeps the signed key from being
        // negative, 0 is skipped, and a key still in use is drawn again.
        while (transferKey == 0 || byKey.count(transferKey)) {
            transferKey = static_cast<CloudTransferKey>(QRandomGenerator::system()->generate64() & 0x7FFFFFFFFFFFFFFFull);
        }
        return transferKey;
    }

    void refreshDeadline(Request &request)
    {
        request.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(requestTimeoutMs.load());
        // Wakes watch, which sleeps without a limit while no request is running.
        requestsChanged.notify_all();
    }

    // Adds the request's waiter and starts the provider's callback when the
    // entry has no request running. `resume` answers the FUSE request.
    void await(Kind kind, fuse_req_t req, Inode &inode, std::function<void(int)> resume)
    {
        const pid_t tid = fuse_req_ctx(req)->pid;
        std::shared_ptr<Request> request;
        bool start = false;
        {
            std::unique_lock lock(requestsMutex);
            // Tested under the lock unmount sets it under, so a wait is either refused here or
            // found and answered by unmount.
            if (closing) {
                lock.unlock();
                resume(EIO);
                return;
            }
            auto &requests = kind == Kind::Data ? dataRequests : populationRequests;
            // The look-up inserts an empty pointer for a new entry. It is filled below, or erased
            // when prepare fails, before the lock is released and others walk the map.
            request = requests[&inode];
            if (!request) {
                request = std::make_shared<Request>();
                request->kind = kind;
                request->key = newTransferKey();
                request->inode = &inode;
                // Describes the program that starts the request; programs that join later are not
                // reported to the provider.
                request->process = processInfoOf(tid);
                if (const int error = prepare(*request)) {
                    requests.erase(&inode);
                    lock.unlock();
                    resume(error);
                    return;
                }
                requests[&inode] = request;
                byKey[request->key] = request;
                refreshDeadline(*request);
                // What an earlier hydration put into the kernel's cache no longer counts; finish
                // sets the flag again if this one stores each of its blocks.
                inode.cacheFilled = false;
                start = true;
            }
            // In the list before the callback starts, so a provider that answers at once finds its
            // waiter.
            request->waiters.push_back({req, std::move(resume)});
        }
        // Called at once when the request was interrupted already.
        fuse_req_interrupt_func(req, &Private::onInterrupt, this);
        if (start) {
            startCallback(request);
        }
    }

    int prepare(Request &request)
    {
        {
            std::lock_guard lock(inodesMutex);
            // Counted like a look-up by the kernel, so the Inode survives even if the kernel
            // forgets the file while the provider works. release gives it back.
            ++request.inode->nlookup; // kept while the request runs
        }
        request.path = pathOf(*request.inode);
        struct stat st;
        if (const int error = statOf(request.inode->fd, &st)) {
            release(request);
            return error;
        }
        // A folder has no content to fetch, and its own st_size says nothing to the provider.
        request.size = S_ISREG(st.st_mode) ? st.st_size : 0;
        // Taken before the first block changes them; presentHydrationTimes shows them meanwhile
        // and finish puts them back.
        request.times[0] = st.st_atim;
        request.times[1] = st.st_mtim;
        auto state = readPlaceholderStateOfFd(request.inode->fd);
        request.state = state ? *state : PlaceholderState();
        if (request.kind == Kind::Data) {
            // Opened now: from here on the file keeps no permission bits, and
            // the content is written through this descriptor.
            const QByteArray proc = fdPath(request.inode->fd);
            const int error = withOwnerAccess(request.inode->fd, [&] {
                request.writeFd = ::open(proc.constData(), O_WRONLY | O_CLOEXEC);
                return request.writeFd < 0 ? errno : 0;
            });
            if (error) {
                release(request);
                return error;
            }
        }
        return 0;
    }

    // Undoes prepare, with requestsMutex held. Besides prepare's own failures, it runs once both
    // the request is finished and its callback has returned.
    void release(Request &request)
    {
        if (request.writeFd >= 0) {
            ::close(request.writeFd);
            request.writeFd = -1;
        }
        // After unmounting, the inodes are gone with the session.
        if (request.inode && request.inode != &rootInode && !closing) {
            forget(reinterpret_cast<fuse_ino_t>(request.inode), 1);
        }
        request.inode = nullptr;
    }

    // The result points into request for the process information, so the request must outlive it;
    // the callback threads hold a shared pointer for that.
    CloudCallbackInfo callbackInfo(const Request &request)
    {
        CloudCallbackInfo info;
        info.connectionKey = key;
        info.callbackContext = context;
        info.normalizedPath = request.path;
        info.transferKey = request.key;
        info.fileSize = request.size;
        info.fileIdentity = request.state.identity;
        info.processInfo = &request.process;
        return info;
    }

    void startCallback(const std::shared_ptr<Request> &request)
    {
        const CloudCallback callback = callbackOf(table,
            request->kind == Kind::Data ? CloudCallbackType::FetchData : CloudCallbackType::FetchPlaceholders);
        // Without a callback the request is settled at once, with EIO for a folder or for missing
        // content. A file of size 0 still succeeds, as it needs no block.
        if (!callback) {
            callbackReturned(request);
            return;
        }
        // A thread of its own, so that no worker waits for the provider. It shares ownership of
        // the mount, which therefore outlives a disconnect while the callback runs.
        std::thread([self = q->shared_from_this(), request, callback] {
            const CloudCallbackInfo info = self->d->callbackInfo(*request);
            CloudCallbackParameters parameters;
            parameters.fetchData.requiredFileOffset = 0;
            // The whole file is asked for, whichever part the program is going to read.
            parameters.fetchData.requiredLength = request->size;
            callback(&info, &parameters);
            // The return settles the request: waiting programs go on here, even if the last block
            // arrived long before.
            self->d->callbackReturned(request);
        }).detach();
    }

    // Called after finish, so it has no waiters to answer. It may run beside the fetch callback,
    // and both are given the same transfer key.
    void startCancellation(const std::shared_ptr<Request> &request)
    {
        const CloudCallback callback = callbackOf(table,
            request->kind == Kind::Data ? CloudCallbackType::CancelFetchData : CloudCallbackType::CancelFetchPlaceholders);
        if (!callback) {
            return;
        }
        std::thread([self = q->shared_from_this(), request, callback] {
            const CloudCallbackInfo info = self->d->callbackInfo(*request);
            CloudCallbackParameters parameters;
            parameters.fetchData.requiredLength = request->size;
            callback(&info, &parameters);
        }).detach();
    }

    // The content must be on the disk before the file counts as hydrated.
    // Starting the write-back of each window as soon as it is whole leaves the
    // flush at the end little to do, instead of the whole file after the whole
    // transfer. Returns a descriptor of the file to start it with once the
    // lock is released (the request's own may be closed meanwhile), or -1.
    static constexpr std::int64_t writeBackWindow = 32 * 1024 * 1024;

    int takeWriteBack(Request &request, std::int64_t *from, std::int64_t *length)
    {
        // Counts just the run that starts at 0; blocks that arrive out of order are left until the
        // gap before them is closed.
        const auto first = request.arrived.begin();
        if (first == request.arrived.end() || first->first != 0
            || first->second - request.writeBackFrom < writeBackWindow) {
            return -1;
        }
        // Rounded down to whole windows: with 70 MiB in place and nothing started, 64 MiB are
        // handed out and writeBackFrom moves there, so the next share is due at 96 MiB.
        const std::int64_t whole = (first->second - request.writeBackFrom) / writeBackWindow * writeBackWindow;
        *from = request.writeBackFrom;
        *length = whole;
        request.writeBackFrom += whole;
        return ::fcntl(request.writeFd, F_DUPFD_CLOEXEC, 0);
    }

    bool complete(const Request &request)
    {
        // For a size of 300, the ranges 0 to 100 and 200 to 300 fail at the second, as 200 lies
        // beyond 100, while a merged 0 to 300 passes. A size of 0 is complete without a range.
        std::int64_t reached = 0;
        for (const auto &[start, end] : request.arrived) {
            if (start > reached) {
                return false;
            }
            reached = std::max(reached, end);
        }
        return reached >= request.size;
    }

    // Decides the request and answers its waiters. Called with the lock held;
    // returns the waiters to resume once it is released.
    std::vector<Waiter> finish(Request &request, int error)
    {
        // A timeout, a failure status, a cancellation, unmounting and the callback's return all
        // lead here. The first one decides; a later call has nobody left to answer.
        if (request.finished) {
            return {};
        }
        request.finished = true;
        if (request.kind == Kind::Data) {
            // An error given by the caller stays as it is. Without one, the content must still be
            // whole: a provider that returns after half the file fails the open.
            if (!error && (request.failed || !complete(request))) {
                error = EIO;
            }
            if (!error) {
                // Bits first: a crash before the state is written leaves a
                // complete file that is fetched again, never one that shows zeros.
                // The content and the size are flushed; the times are set back
                // below anyway.
                if (::fdatasync(request.writeFd) != 0 || ::fchmod(request.writeFd, request.state.mode & 07777) != 0) {
                    error = EIO;
                } else {
                    // Just the dehydrated flag changes, so the rest of the recorded state, such as
                    // the identity and the mode, is kept.
                    PlaceholderState hydrated = request.state;
                    hydrated.dehydrated = false;
                    if (!writePlaceholderStateOfFd(request.inode->fd, hydrated)) {
                        error = EIO;
                    }
                }
            }
            // Back to a dehydrated file: the permission bits go first, which bars other programs,
            // and then the partial content is dropped.
            if (error) {
                ::fchmod(request.writeFd, 0);
                dropFileContent(request.inode->fd);
            }
            // The cache may stand in for the file just when the hydration succeeded and each block
            // was stored; opOpen asks for this through takesCache.
            request.inode->cacheFilled = !error && request.cacheStored;
            // Fetching the content is no change of the file.
            const QByteArray proc = fdPath(request.inode->fd);
            ::utimensat(AT_FDCWD, proc.constData(), request.times, 0);
            // Closed here and not left to release, since after a timeout the callback may run on
            // for long.
            if (request.writeFd >= 0) {
                ::close(request.writeFd);
                request.writeFd = -1;
            }
        } else if (!error && (request.failed || !request.answered)) {
            // A callback that returned without an answer leaves the folder pending, so the next
            // listing asks the provider again.
            error = EIO;
        } else if (!error && request.markPopulated) {
            // Marked only now: a look meanwhile waits for this request rather
            // than seeing a folder whose entries the provider has not
            // finished with.
            if (auto state = readPlaceholderStateOfFd(request.inode->fd)) {
                // Taken from the state read just now, since request.state dates from the start of
                // the request.
                PlaceholderState populated = *state;
                populated.populationPending = false;
                writePlaceholderStateOfFd(request.inode->fd, populated);
            }
        }
        auto &requests = request.kind == Kind::Data ? dataRequests : populationRequests;
        // Compared by address, so that a request removes its own entry and not another one running
        // for the same inode.
        if (auto it = requests.find(request.inode); it != requests.end() && it->second.get() == &request) {
            requests.erase(it);
        }
        std::vector<Waiter> waiters;
        waiters.swap(request.waiters);
        for (Waiter &waiter : waiters) {
            auto resume = std::move(waiter.resume);
            // The outcome is bound here because the wrapper ignores its argument; resumeAll passes
            // a plain 0.
            waiter.resume = [resume = std::move(resume), error](int) { resume(error); };
        }
        // Otherwise the callback still runs, and callbackReturned releases the request later.
        if (request.callbackDone) {
            release(request);
        }
        return waiters;
    }

    static void resumeAll(std::vector<Waiter> &waiters)
    {
        // Must run without requestsMutex: a resumed open calls takesCache, which locks it, and the
        // mutex is not recursive.
        for (Waiter &waiter : waiters) {
            waiter.resume(0);
        }
    }

    void callbackReturned(const std::shared_ptr<Request> &request)
    {
        std::vector<Waiter> waiters;
        {
            std::lock_guard lock(requestsMutex);
            request->callbackDone = true;
            // The key is unknown from here on, so a transfer made after the callback's return gets
            // ENOENT.
            byKey.erase(request->key);
            if (request->finished) {
                release(*request);
            } else {
                waiters = finish(*request, 0);
            }
        }
        resumeAll(waiters);
    }

    static void onInterrupt(fuse_req_t req, void *data)
    {
        auto *d = static_cast<Private *>(data);
        std::function<void(int)> resume;
        std::shared_ptr<Request> cancelled;
        {
            std::lock_guard lock(d->requestsMutex);
            // Both kinds are searched for the interrupted request. If it is in neither map, it has
            // been answered and nothing is sent below.
            for (auto *requests : {&d->dataRequests, &d->populationRequests}) {
                for (auto &[inode, request] : *requests) {
                    auto &waiters = request->waiters;
                    for (auto it = waiters.begin(); it != waiters.end(); ++it) {
                        if (it->req == req) {
                            resume = std::move(it->resume);
                            waiters.erase(it);
                            break;
                        }
                    }
                    if (resume) {
                        // Other programs waiting for the same entry keep the request going; it is
                        // cancelled with its last waiter.
                        if (waiters.empty() && !request->finished) {
                            // Nobody waits any more: the provider may stop.
                            cancelled = request;
                            request->failed = true;
                        }
                        break;
                    }
                }
                if (resume) {
                    break;
                }
            }
            // Done after the loops, because finish erases the request from the map they walk.
            if (cancelled) {
                // Comes back empty, as the last waiter was taken out above and is answered with
                // EINTR below.
                std::vector<Waiter> none = d->finish(*cancelled, ECANCELED);
                Q_UNUSED(none);
            }
        }
        if (resume) {
            fuse_reply_err(req, EINTR);
        }
        if (cancelled) {
            qCInfo(lcCloudFilesMount) << "Request" << Qt::hex << cancelled->key << "cancelled: its reader is gone";
            d->startCancellation(cancelled);
        }
    }

    void watch()
    {
        std::unique_lock lock(requestsMutex);
        while (!closing) {
            // The earliest deadline still ahead; it stays at max when no request is running.
            auto next = std::chrono::steady_clock::time_point::max();
            std::vector<std::shared_ptr<Request>> expired;
            const auto now = std::chrono::steady_clock::now();
            for (auto *requests : {&dataRequests, &populationRequests}) {
                for (auto &[inode, request] : *requests) {
                    if (request->deadline <= now) {
                        // Collected first, because finish erases from the map this loop walks.
                        expired.push_back(request);
                    } else {
                        next = std::min(next, request->deadline);
                    }
                }
            }
            for (const auto &request : expired) {
                qCWarning(lcCloudFilesMount) << "Request" << Qt::hex << request->key << "for" << request->path
                                             << "timed out";
                request->failed = true;
                std::vector<Waiter> waiters = finish(*request, EIO);
                // Replies and cancellations go out without the lock; the shared pointers in
                // expired keep the requests alive meanwhile.
                lock.unlock();
                resumeAll(waiters);
                startCancellation(request);
                lock.lock();
            }
            if (!expired.empty()) {
                // The maps may have changed while the lock was released, so the deadlines are read
                // again before sleeping.
                continue;
            }
            // refreshDeadline and unmount end either wait early; a wake-up without a cause just
            // leads to another pass.
            if (next == std::chrono::steady_clock::time_point::max()) {
                requestsChanged.wait(lock);
            } else {
                requestsChanged.wait_until(lock, next);
            }
        }
    }

    // --- operations that may wait for the provider ---

    bool populationPending(Inode &folder)
    {
        struct stat st;
        if (statOf(folder.fd, &st) != 0 || !S_ISDIR(st.st_mode)) {
            // An entry that cannot be examined counts as populated, so the operation goes on and
            // reports its own error.
            return false;
        }
        auto state = readPlaceholderStateOfFd(folder.fd);
        return state && state->populationPending;
    }

    // Runs `then` once the folder is populated, or at once when it needs no
    // population for this requester.
    void afterPopulation(fuse_req_t req, Inode &folder, std::function<void(int)> then)
    {
        // The state is read just for other programs' requests; the client's own go straight on and
        // see the entries there are.
        if (isOwnThread(fuse_req_ctx(req)->pid) || !populationPending(folder)) {
            then(0);
            return;
        }
        await(Kind::Placeholders, req, folder, std::move(then));
    }

    // `keepCache`: the kernel's cache of the file holds its content already
    // and is read from instead of the file underneath.
    void replyOpen(fuse_req_t req, Inode &inode, fuse_file_info fi, bool keepCache = false)
    {
        const QByteArray proc = fdPath(inode.fd);
        // O_NOFOLLOW must go because fdPath names a link, which has to be followed to reach the
        // file. O_CREAT and O_EXCL go because the file exists already.
        const int fd = ::open(proc.constData(), (fi.flags & ~(O_NOFOLLOW | O_CREAT | O_EXCL)) | O_CLOEXEC);
        if (fd < 0) {
            fuse_reply_err(req, errno);
            return;
        }
        // The descriptor travels as the file handle from here through reads and writes until
        // opRelease closes it.
        fi.fh = static_cast<std::uint64_t>(fd);
        fi.keep_cache = keepCache ? 1 : 0;
        if (fuse_reply_open(req, &fi) == -ENOENT) {
            ::close(fd); // interrupted meanwhile
        }
    }

    // A dehydrated file whose content is replaced whole becomes an ordinary
    // empty placeholder: nothing needs fetching.
    int replaceContent(Inode &inode, const PlaceholderState &state)
    {
        const QByteArray proc = fdPath(inode.fd);
        // The kept mode returns to the file underneath. Once a permission bit is set there,
        // isDehydrated looks no further and the file counts as present.
        if (::chmod(proc.constData(), state.mode & 07777) != 0) {
            return errno;
        }
        PlaceholderState emptied = state;
        emptied.dehydrated = false;
        if (!writePlaceholderStateOfFd(inode.fd, emptied)) {
            return EIO;
        }
        return ::truncate(proc.constData(), 0) == 0 ? 0 : errno;
    }
};

namespace {

    CloudFilesMount::Private *mountOf(fuse_req_t req)
    {
        // The pointer mount gave to fuse_session_new.
        return static_cast<CloudFilesMount::Private *>(fuse_req_userdata(req));
    }

    void replyEntry(fuse_req_t req, CloudFilesMount::Private *d, Inode &parent, const char *name)
    {
        fuse_entry_param entry;
        if (const int error = d->lookup(parent, name, &entry)) {
            fuse_reply_err(req, error);
        } else if (fuse_reply_entry(req, &entry) == -ENOENT) {
            // The interrupted request left the kernel without the entry, so no forget will follow;
            // the look-up just counted is taken back.
            d->forget(entry.ino, 1);
        }
    }

    void opInit(void *, fuse_conn_info *conn)
    {
        // Content is read from the files underneath on every open, but for
        // the open that waited for a hydration which filled the cache.
        conn->want &= ~FUSE_CAP_WRITEBACK_CACHE;
        // Reads are answered by splicing the pages of the file underneath into
        // the device: no buffer of our own is filled and copied for each one.
        conn->want |= conn->capable & (FUSE_CAP_SPLICE_WRITE | FUSE_CAP_SPLICE_MOVE);
    }

    void opLookup(fuse_req_t req, fuse_ino_t parent, const char *name)
    {
        auto *d = mountOf(req);
        Inode &folder = d->inodeOf(parent);
        // name lies in the worker's receive buffer, which the next request overwrites. The copy
        // lasts until the reply, which another thread may send.
        const std::string entryName(name);
        d->afterPopulation(req, folder, [req, d, &folder, entryName](int error) {
            if (error) {
                fuse_reply_err(req, error);
                return;
            }
            replyEntry(req, d, folder, entryName.c_str());
        });
    }

    void opForget(fuse_req_t req, fuse_ino_t ino, std::uint64_t nlookup)
    {
        mountOf(req)->forget(ino, nlookup);
        // A forget gets no answer from us; this call just frees req.
        fuse_reply_none(req);
    }

    void opForgetMulti(fuse_req_t req, size_t count, fuse_forget_data *forgets)
    {
        auto *d = mountOf(req);
        for (size_t i = 0; i < count; ++i) {
            d->forget(forgets[i].ino, forgets[i].nlookup);
        }
        fuse_reply_none(req);
    }

    void opGetattr(fuse_req_t req, fuse_ino_t ino, fuse_file_info *)
    {
        Inode &inode = mountOf(req)->inodeOf(ino);
        struct stat st;
        if (const int error = statOf(inode.fd, &st)) {
            fuse_reply_err(req, error);
            return;
        }
        // Presented as in lookup, because the kernel takes both answers for the file's attributes
        // and they must agree.
        presentAttributes(inode.fd, &st);
        mountOf(req)->presentHydrationTimes(inode, &st);
        fuse_reply_attr(req, &st, 0);
    }

    void opGetattr(fuse_req_t req, fuse_ino_t ino, fuse_file_info *);

    // Applies the changes marked in valid in a fixed order: mode, owner, size, times. The first
    // failure skips the rest, and what was applied before it stays. The state is read here and not
    // passed in, since a hydration may have come between the request and this call.
    void applyAttributes(fuse_req_t req, CloudFilesMount::Private *d, fuse_ino_t ino, struct stat attr, int valid, int fileFd)
    {
        Inode &inode = d->inodeOf(ino);
        const QByteArray proc = fdPath(inode.fd);
        struct stat st;
        if (const int error = statOf(inode.fd, &st)) {
            fuse_reply_err(req, error);
            return;
        }
        PlaceholderState state;
        const bool dehydrated = isDehydrated(inode.fd, st, &state);
        int error = 0;
        if (valid & FUSE_SET_ATTR_MODE) {
            if (dehydrated) {
                // Kept in the state, as bits on the file underneath would make it look present.
                // The size step below passes the same state on, so a mode set together with a cut
                // to 0 reaches replaceContent.
                state.mode = attr.st_mode & 07777;
                error = writePlaceholderStateOfFd(inode.fd, state) ? 0 : EIO;
            } else if (::chmod(proc.constData(), attr.st_mode & 07777) != 0) {
                error = errno;
            }
        }
        if (!error && (valid & (FUSE_SET_ATTR_UID | FUSE_SET_ATTR_GID))) {
            // An id of -1 tells the kernel to leave that one unchanged.
            const uid_t uid = (valid & FUSE_SET_ATTR_UID) ? attr.st_uid : static_cast<uid_t>(-1);
            const gid_t gid = (valid & FUSE_SET_ATTR_GID) ? attr.st_gid : static_cast<gid_t>(-1);
            if (::fchownat(inode.fd, "", uid, gid, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) != 0) {
                error = errno;
            }
        }
        if (!error && (valid & FUSE_SET_ATTR_SIZE)) {
            if (dehydrated) {
                // Cutting to 0 needs no content. Another size meets a dehydrated file here when
                // the client itself asks, since opSetattr has it fetched for other programs.
                error = attr.st_size == 0 ? d->replaceContent(inode, state) : EIO;
            } else if (fileFd >= 0 ? ::ftruncate(fileFd, attr.st_size) != 0 : ::truncate(proc.constData(), attr.st_size) != 0) {
                error = errno;
            }
        }
        if (!error && (valid & (FUSE_SET_ATTR_ATIME | FUSE_SET_ATTR_MTIME))) {
            struct timespec times[2];
            // Both start as left unchanged, so setting one time does not touch the other. This
            // step follows the size, because cutting a file changes its modification time.
            times[0].tv_nsec = UTIME_OMIT;
            times[1].tv_nsec = UTIME_OMIT;
            // The kernel sends the NOW bit together with the plain one, so it has to be tested
            // first.
            if (valid & FUSE_SET_ATTR_ATIME_NOW) {
                times[0].tv_nsec = UTIME_NOW;
            } else if (valid & FUSE_SET_ATTR_ATIME) {
                times[0] = attr.st_atim;
            }
            if (valid & FUSE_SET_ATTR_MTIME_NOW) {
                times[1].tv_nsec = UTIME_NOW;
            } else if (valid & FUSE_SET_ATTR_MTIME) {
                times[1] = attr.st_mtim;
            }
            if (S_ISLNK(st.st_mode)) {
                error = 0; // a link's own times are not kept through the mount
            } else if (::utimensat(AT_FDCWD, proc.constData(), times, 0) != 0) {
                error = errno;
            }
        }
        if (error) {
            fuse_reply_err(req, error);
            return;
        }
        opGetattr(req, ino, nullptr);
    }

    void opSetattr(fuse_req_t req, fuse_ino_t ino, struct stat *attr, int valid, fuse_file_info *fi)
    {
        auto *d = mountOf(req);
        Inode &inode = d->inodeOf(ino);
        // With an open file the size is changed through its descriptor, which works even if the
        // mode no longer allows opening it for writing. A change by path comes without fi.
        const int fileFd = fi ? static_cast<int>(fi->fh) : -1;
        struct stat st;
        PlaceholderState state;
        // Cutting a dehydrated file to a size other than 0 keeps some of its
        // content: another program's request fetches it first.
        if ((valid & FUSE_SET_ATTR_SIZE) && attr->st_size != 0 && statOf(inode.fd, &st) == 0
            && isDehydrated(inode.fd, st, &state) && !isOwnThread(fuse_req_ctx(req)->pid)) {
            // attr is valid during this call, but the answer comes after the provider's, so the
            // values are copied.
            const struct stat copy = *attr;
            d->await(CloudFilesMount::Private::Kind::Data, req, inode, [req, d, ino, copy, valid, fileFd](int error) {
                if (error) {
                    fuse_reply_err(req, error);
                } else {
                    applyAttributes(req, d, ino, copy, valid, fileFd);
                }
            });
            return;
        }
        applyAttributes(req, d, ino, *attr, valid, fileFd);
    }

    void opReadlink(fuse_req_t req, fuse_ino_t ino)
    {
        Inode &inode = mountOf(req)->inodeOf(ino);
        // One byte more than PATH_MAX, because readlinkat cuts a long target silently and adds no
        // terminator: a completely filled buffer means it was too long.
        char buffer[PATH_MAX + 1];
        const ssize_t length = ::readlinkat(inode.fd, "", buffer, sizeof(buffer));
        if (length < 0) {
            fuse_reply_err(req, errno);
        } else if (length == sizeof(buffer)) {
            fuse_reply_err(req, ENAMETOOLONG);
        } else {
            buffer[length] = '\0';
            fuse_reply_readlink(req, buffer);
        }
    }

    void opMknod(fuse_req_t req, fuse_ino_t parent, const char *name, mode_t mode, dev_t rdev)
    {
        auto *d = mountOf(req);
        Inode &folder = d->inodeOf(parent);
        // The entry is made underneath and then looked up like an existing one, which gives the
        // kernel a counted Inode. opMkdir, opSymlink and opLink work the same way.
        if (::mknodat(folder.fd, name, mode, rdev) != 0) {
            fuse_reply_err(req, errno);
            return;
        }
        replyEntry(req, d, folder, name);
    }

    void opMkdir(fuse_req_t req, fuse_ino_t parent, const char *name, mode_t mode)
    {
        auto *d = mountOf(req);
        Inode &folder = d->inodeOf(parent);
        if (::mkdirat(folder.fd, name, mode) != 0) {
            fuse_reply_err(req, errno);
            return;
        }
        replyEntry(req, d, folder, name);
    }

    void opSymlink(fuse_req_t req, const char *link, fuse_ino_t parent, const char *name)
    {
        auto *d = mountOf(req);
        Inode &folder = d->inodeOf(parent);
        if (::symlinkat(link, folder.fd, name) != 0) {
            fuse_reply_err(req, errno);
            return;
        }
        replyEntry(req, d, folder, name);
    }

    void opLink(fuse_req_t req, fuse_ino_t ino, fuse_ino_t parent, const char *name)
    {
        auto *d = mountOf(req);
        Inode &inode = d->inodeOf(ino);
        Inode &folder = d->inodeOf(parent);
        const QByteArray proc = fdPath(inode.fd);
        // Linked by way of fdPath and AT_SYMLINK_FOLLOW, since linking straight from a descriptor
        // with AT_EMPTY_PATH can take a privilege.
        if (::linkat(AT_FDCWD, proc.constData(), folder.fd, name, AT_SYMLINK_FOLLOW) != 0) {
            fuse_reply_err(req, errno);
            return;
        }
        replyEntry(req, d, folder, name);
    }

    void opUnlink(fuse_req_t req, fuse_ino_t parent, const char *name)
    {
        Inode &folder = mountOf(req)->inodeOf(parent);
        // An Inode of the removed file stays until the kernel forgets it. Error 0 is how plain
        // success is sent.
        fuse_reply_err(req, ::unlinkat(folder.fd, name, 0) == 0 ? 0 : errno);
    }

    void opRmdir(fuse_req_t req, fuse_ino_t parent, const char *name)
    {
        Inode &folder = mountOf(req)->inodeOf(parent);
        fuse_reply_err(req, ::unlinkat(folder.fd, name, AT_REMOVEDIR) == 0 ? 0 : errno);
    }

    void opRename(fuse_req_t req, fuse_ino_t parent, const char *name, fuse_ino_t newParent, const char *newName,
        unsigned int flags)
    {
        auto *d = mountOf(req);
        Inode &from = d->inodeOf(parent);
        Inode &to = d->inodeOf(newParent);
        // flags carries requests such as not replacing the target, which plain renameat could not
        // pass on. Inodes are found by number, so a rename leaves the map as it is.
        fuse_reply_err(req, ::renameat2(from.fd, name, to.fd, newName, flags) == 0 ? 0 : errno);
    }

    void opOpen(fuse_req_t req, fuse_ino_t ino, fuse_file_info *fi)
    {
        auto *d = mountOf(req);
        Inode &inode = d->inodeOf(ino);
        struct stat st;
        PlaceholderState state;
        // A failed stat is not answered here; replyOpen meets the error when it opens the file.
        if (statOf(inode.fd, &st) == 0 && isDehydrated(inode.fd, st, &state)) {
            // The old content is of no use with O_TRUNC, so this comes before the test for the
            // client's own process, which can therefore overwrite a dehydrated file.
            if (fi->flags & O_TRUNC) {
                if (const int error = d->replaceContent(inode, state)) {
                    fuse_reply_err(req, error);
                    return;
                }
            } else if (isOwnThread(fuse_req_ctx(req)->pid)) {
                // The client's own reads never fetch: it would wait for itself.
                fuse_reply_err(req, EIO);
                return;
            } else {
                // fi ends with this call, while the open may be answered much later from another
                // thread.
                const fuse_file_info copy = *fi;
                d->await(CloudFilesMount::Private::Kind::Data, req, inode, [req, d, &inode, copy](int error) {
                    if (error) {
                        fuse_reply_err(req, error);
                    } else {
                        // The hydration put the content into the cache as it
                        // arrived: the first reads need not fetch it again.
                        d->replyOpen(req, inode, copy, d->takesCache(inode));
                    }
                });
                return;
            }
        }
        d->replyOpen(req, inode, *fi);
    }

    void opCreate(fuse_req_t req, fuse_ino_t parent, const char *name, mode_t mode, fuse_file_info *fi)
    {
        auto *d = mountOf(req);
        Inode &folder = d->inodeOf(parent);
        // Created before the look-up, so that the entry exists when its attributes are read for
        // the reply.
        const int fd = ::openat(folder.fd, name, (fi->flags | O_CREAT) & ~O_NOFOLLOW, mode);
        if (fd < 0) {
            fuse_reply_err(req, errno);
            return;
        }
        fuse_entry_param entry;
        if (const int error = d->lookup(folder, name, &entry)) {
            ::close(fd);
            fuse_reply_err(req, error);
            return;
        }
        fi->fh = static_cast<std::uint64_t>(fd);
        if (fuse_reply_create(req, &entry, fi) == -ENOENT) {
            ::close(fd);
            // An interrupted create is followed by neither a release nor a forget, so the look-up
            // is given back here, like the descriptor.
            d->forget(entry.ino, 1);
        }
    }

    void opRead(fuse_req_t req, fuse_ino_t, size_t size, off_t offset, fuse_file_info *fi)
    {
        fuse_bufvec buffer = FUSE_BUFVEC_INIT(size);
        // The reply names a descriptor and a position instead of carrying bytes. FUSE_BUF_FD_SEEK
        // makes libfuse read at pos and not at the descriptor's own offset, so parallel reads
        // through one handle do not disturb each other.
        buffer.buf[0].flags = static_cast<fuse_buf_flags>(FUSE_BUF_IS_FD | FUSE_BUF_FD_SEEK);
        buffer.buf[0].fd = static_cast<int>(fi->fh);
        buffer.buf[0].pos = offset;
        fuse_reply_data(req, &buffer, FUSE_BUF_SPLICE_MOVE);
    }

    void opWriteBuf(fuse_req_t req, fuse_ino_t, fuse_bufvec *in, off_t offset, fuse_file_info *fi)
    {
        fuse_bufvec out = FUSE_BUFVEC_INIT(fuse_buf_size(in));
        out.buf[0].flags = static_cast<fuse_buf_flags>(FUSE_BUF_IS_FD | FUSE_BUF_FD_SEEK);
        out.buf[0].fd = static_cast<int>(fi->fh);
        out.buf[0].pos = offset;
        // The incoming data may be memory or a pipe, and fuse_buf_copy takes either. It returns
        // the bytes moved, which may be fewer than asked for and are passed on as they are, or a
        // negative errno.
        const ssize_t written = fuse_buf_copy(&out, in, static_cast<fuse_buf_copy_flags>(0));
        if (written < 0) {
            fuse_reply_err(req, static_cast<int>(-written));
        } else {
            fuse_reply_write(req, static_cast<size_t>(written));
        }
    }

    void opFlush(fuse_req_t req, fuse_ino_t, fuse_file_info *fi)
    {
        // A flush comes with each close of a program's descriptor, while duplicates may go on
        // using the handle. Closing a copy brings out the errors the file system reports at close
        // and keeps the handle open.
        const int copy = ::dup(static_cast<int>(fi->fh));
        fuse_reply_err(req, copy < 0 ? errno : (::close(copy) == 0 ? 0 : errno));
    }

    void opRelease(fuse_req_t req, fuse_ino_t, fuse_file_info *fi)
    {
        ::close(static_cast<int>(fi->fh));
        fuse_reply_err(req, 0);
    }

    void opFsync(fuse_req_t req, fuse_ino_t, int datasync, fuse_file_info *fi)
    {
        const int fd = static_cast<int>(fi->fh);
        fuse_reply_err(req, (datasync ? ::fdatasync(fd) : ::fsync(fd)) == 0 ? 0 : errno);
    }

    void replyOpendir(fuse_req_t req, Inode &folder, fuse_file_info fi)
    {
        // Opened anew, because an O_PATH descriptor cannot be listed and each handle needs a
        // position of its own.
        const int fd = ::openat(folder.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            fuse_reply_err(req, errno);
            return;
        }
        DIR *dir = ::fdopendir(fd);
        if (!dir) {
            // Saved before close, which may change errno.
            const int error = errno;
            ::close(fd);
            fuse_reply_err(req, error);
            return;
        }
        // Freed by opReleasedir, or below when the kernel did not take the reply.
        auto *handle = new DirHandle{dir, 0, nullptr};
        fi.fh = reinterpret_cast<std::uint64_t>(handle);
        if (fuse_reply_open(req, &fi) == -ENOENT) {
            ::closedir(dir);
            delete handle;
        }
    }

    void opOpendir(fuse_req_t req, fuse_ino_t ino, fuse_file_info *fi)
    {
        auto *d = mountOf(req);
        Inode &folder = d->inodeOf(ino);
        const fuse_file_info copy = *fi;
        // The stream is opened after the population, so it starts with the new entries in place.
        d->afterPopulation(req, folder, [req, &folder, copy](int error) {
            if (error) {
                fuse_reply_err(req, error);
            } else {
                replyOpendir(req, folder, copy);
            }
        });
    }

    void opReaddir(fuse_req_t req, fuse_ino_t, size_t size, off_t offset, fuse_file_info *fi)
    {
        auto *handle = reinterpret_cast<DirHandle *>(fi->fh);
        std::vector<char> buffer(size);
        size_t used = 0;
        // The kernel goes on elsewhere than this handle stopped, after a rewind for instance. The
        // kept entry belongs to the old place and is dropped.
        if (offset != handle->offset) {
            ::seekdir(handle->dir, offset);
            handle->entry = nullptr;
            handle->offset = offset;
        }
        for (;;) {
            if (!handle->entry) {
                // readdir returns null both at the end and on failure; errno tells them apart if
                // it was cleared before.
                errno = 0;
                handle->entry = ::readdir(handle->dir);
                if (!handle->entry) {
                    // An error met after some entries is not sent, so that those entries are still
                    // delivered.
                    if (errno && used == 0) {
                        fuse_reply_err(req, errno);
                        return;
                    }
                    break;
                }
            }
            struct stat st {};
            st.st_ino = handle->entry->d_ino;
            // d_type holds the file type bits moved down by 12: DT_DIR is 4, and 4 << 12 gives
            // 040000, which is S_IFDIR.
            st.st_mode = static_cast<mode_t>(handle->entry->d_type) << 12;
            const off_t next = handle->entry->d_off;
            const size_t entrySize = fuse_add_direntry(req, buffer.data() + used, size - used, handle->entry->d_name, &st, next);
            // fuse_add_direntry returns the room the entry needs even when it did not fit. The
            // entry then stays in the handle for the next call.
            if (entrySize > size - used) {
                break;
            }
            used += entrySize;
            handle->entry = nullptr;
            handle->offset = next;
        }
        // With nothing used, the empty reply tells the kernel that the listing is over.
        fuse_reply_buf(req, buffer.data(), used);
    }

    void opReleasedir(fuse_req_t req, fuse_ino_t, fuse_file_info *fi)
    {
        auto *handle = reinterpret_cast<DirHandle *>(fi->fh);
        ::closedir(handle->dir);
        delete handle;
        fuse_reply_err(req, 0);
    }

    void opFsyncdir(fuse_req_t req, fuse_ino_t, int datasync, fuse_file_info *fi)
    {
        const int fd = ::dirfd(reinterpret_cast<DirHandle *>(fi->fh)->dir);
        fuse_reply_err(req, (datasync ? ::fdatasync(fd) : ::fsync(fd)) == 0 ? 0 : errno);
    }

    void opStatfs(fuse_req_t req, fuse_ino_t ino)
    {
        Inode &inode = mountOf(req)->inodeOf(ino);
        struct statvfs st;
        // Also answers the calls of wakeWorkersToEnd, so it must not wait for a provider or for
        // requestsMutex.
        if (::fstatvfs(inode.fd, &st) != 0) {
            fuse_reply_err(req, errno);
        } else {
            fuse_reply_statfs(req, &st);
        }
    }

    // The placeholder state is the client's: other programs neither see nor
    // change it.
    bool isStateAttribute(const char *name)
    {
        return std::strcmp(name, stateAttribute) == 0;
    }

    void opSetxattr(fuse_req_t req, fuse_ino_t ino, const char *name, const char *value, size_t size, int flags)
    {
        Inode &inode = mountOf(req)->inodeOf(ino);
        if (isStateAttribute(name)) {
            fuse_reply_err(req, EPERM);
            return;
        }
        const QByteArray proc = fdPath(inode.fd);
        // Run with owner access because user attributes are checked against the permission bits,
        // of which a dehydrated file has none.
        const int error = withOwnerAccess(inode.fd, [&] {
            return ::setxattr(proc.constData(), name, value, size, flags) == 0 ? 0 : errno;
        });
        fuse_reply_err(req, error);
    }

    void opGetxattr(fuse_req_t req, fuse_ino_t ino, const char *name, size_t size)
    {
        Inode &inode = mountOf(req)->inodeOf(ino);
        if (isStateAttribute(name)) {
            // Reported as absent, which agrees with opListxattr leaving the name out.
            fuse_reply_err(req, ENODATA);
            return;
        }
        const QByteArray proc = fdPath(inode.fd);
        std::vector<char> value(size);
        ssize_t length = -1;
        const int error = withOwnerAccess(inode.fd, [&] {
            // A size of 0 asks for the length alone; the null buffer passes that question on, and
            // the length is sent back without data.
            length = ::getxattr(proc.constData(), name, size ? value.data() : nullptr, size);
            return length < 0 ? errno : 0;
        });
        if (error) {
            fuse_reply_err(req, error);
        } else if (size == 0) {
            fuse_reply_xattr(req, static_cast<size_t>(length));
        } else {
            fuse_reply_buf(req, value.data(), static_cast<size_t>(length));
        }
    }

    void opListxattr(fuse_req_t req, fuse_ino_t ino, size_t size)
    {
        Inode &inode = mountOf(req)->inodeOf(ino);
        const QByteArray proc = fdPath(inode.fd);
        // Fetched whole into 64 KiB, the kernel's limit for such a list, since the size to report
        // is known just after the hidden name is taken out.
        std::vector<char> names(65536);
        ssize_t length = -1;
        const int error = withOwnerAccess(inode.fd, [&] {
            length = ::listxattr(proc.constData(), names.data(), names.size());
            return length < 0 ? errno : 0;
        });
        if (error) {
            fuse_reply_err(req, error);
            return;
        }
        std::string shown;
        // The names follow one another, each ended by a zero byte: user.a takes 7 bytes, so the
        // next one begins at 7.
        for (ssize_t at = 0; at < length;) {
            const char *name = names.data() + at;
            const size_t nameLength = std::strlen(name);
            if (!isStateAttribute(name)) {
                shown.append(name, nameLength + 1);
            }
            at += static_cast<ssize_t>(nameLength) + 1;
        }
        if (size == 0) {
            fuse_reply_xattr(req, shown.size());
        } else if (shown.size() > size) {
            // Measured against the filtered list, the same figure a call with size 0 was told.
            fuse_reply_err(req, ERANGE);
        } else {
            fuse_reply_buf(req, shown.data(), shown.size());
        }
    }

    void opRemovexattr(fuse_req_t req, fuse_ino_t ino, const char *name)
    {
        Inode &inode = mountOf(req)->inodeOf(ino);
        if (isStateAttribute(name)) {
            fuse_reply_err(req, EPERM);
            return;
        }
        const QByteArray proc = fdPath(inode.fd);
        const int error = withOwnerAccess(inode.fd, [&] {
            return ::removexattr(proc.constData(), name) == 0 ? 0 : errno;
        });
        fuse_reply_err(req, error);
    }

    fuse_lowlevel_ops makeOperations()
    {
        fuse_lowlevel_ops ops{};
        ops.init = opInit;
        ops.lookup = opLookup;
        ops.forget = opForget;
        ops.forget_multi = opForgetMulti;
        ops.getattr = opGetattr;
        ops.setattr = opSetattr;
        ops.readlink = opReadlink;
        ops.mknod = opMknod;
        ops.mkdir = opMkdir;
        ops.symlink = opSymlink;
        ops.link = opLink;
        ops.unlink = opUnlink;
        ops.rmdir = opRmdir;
        ops.rename = opRename;
        ops.open = opOpen;
        ops.create = opCreate;
        ops.read = opRead;
        ops.write_buf = opWriteBuf;
        ops.flush = opFlush;
        ops.release = opRelease;
        ops.fsync = opFsync;
        ops.opendir = opOpendir;
        ops.readdir = opReaddir;
        ops.releasedir = opReleasedir;
        ops.fsyncdir = opFsyncdir;
        ops.statfs = opStatfs;
        ops.setxattr = opSetxattr;
        ops.getxattr = opGetxattr;
        ops.listxattr = opListxattr;
        ops.removexattr = opRemovexattr;
        return ops;
    }

} // namespace

CloudFilesMount::CloudFilesMount()
    : d(std::make_unique<Private>())
{
    // Gives Private the way to shared_from_this, which works because mount creates the object with
    // make_shared.
    d->q = this;
}

CloudFilesMount::~CloudFilesMount()
{
    unmount();
}

Result<std::shared_ptr<CloudFilesMount>, SystemError> CloudFilesMount::mount(const QString &path,
    const CloudCallbackRegistration *table, void *context, std::uint32_t flags, CloudConnectionKey key)
{
    Q_UNUSED(flags);
    const QString clean = QDir::cleanPath(QDir(path).absolutePath());
    const QByteArray encoded = QFile::encodeName(clean);
    // Comes before the open below, which would otherwise reach the dead mount instead of the
    // folder beneath it.
    if (auto cleared = clearStaleMount(clean); !cleared) {
        return cleared.error();
    }
    // Opened before the mount covers the path: the files underneath stay
    // reachable through it.
    const int rootFd = ::open(encoded.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (rootFd < 0) {
        return SystemError{errno};
    }
    auto mount = std::make_shared<CloudFilesMount>();
    Private *d = mount->d.get();
    d->key = key;
    d->path = clean;
    d->root = std::make_shared<RootFolder>(clean, rootFd);
    d->context = context;
    // Copied up to the end marker, so the caller's table need not outlive this call. A null table
    // leaves the mount without callbacks.
    for (const CloudCallbackRegistration *entry = table; entry && entry->type != CloudCallbackType::None; ++entry) {
        d->table.push_back(*entry);
    }
    struct stat st;
    if (const int error = statOf(rootFd, &st)) {
        return SystemError{error};
    }
    d->rootInode = Inode{rootFd, st.st_dev, st.st_ino, 1};

    const QByteArray fsName = "fsname=tessarine";
    // default_permissions has the kernel check access by the attributes presented here. The
    // subtype appears in mountinfo behind "fuse.", a type clearStaleMountAt recognises.
    const char *arguments[] = {"tessarine", "-o", "default_permissions", "-o", fsName.constData(), "-o", "subtype=tessarine"};
    // 7 counts the words in arguments, the program name included, and must change with them.
    fuse_args args = FUSE_ARGS_INIT(7, const_cast<char **>(arguments));
    const fuse_lowlevel_ops ops = makeOperations();
    d->session = fuse_session_new(&args, &ops, sizeof(ops), d);
    if (!d->session) {
        return SystemError{EIO};
    }
    if (fuse_session_mount(d->session, encoded.constData()) != 0) {
        fuse_session_destroy(d->session);
        // Back to null so that the destructor's unmount returns at once; no thread has been
        // started yet.
        d->session = nullptr;
        return SystemError{EPERM};
    }
    d->workers = std::make_shared<SessionWorkers>();
    d->workers->session = d->session;
    // Set in full before the first thread starts, so that an early end cannot bring the count to 0
    // while others are still to come.
    d->workers->running = SessionWorkers::count;
    for (int i = 0; i < SessionWorkers::count; ++i) {
        // The closure owns a share of workers, because unmount may detach a stuck thread that then
        // outlives the mount.
        d->workers->threads.emplace_back([workers = d->workers] { serveSession(workers); });
    }
    // Works on a plain pointer to d, which is why unmount has to join this thread.
    d->watchdog = std::thread([d] { d->watch(); });
    ConnectedRoots::add(d->root);
    qCInfo(lcCloudFilesMount) << "Mounted" << clean;
    return mount;
}

Result<void, SystemError> CloudFilesMount::clearStaleMount(const QString &path)
{
    const QByteArray encoded = QFile::encodeName(QDir::cleanPath(QDir(path).absolutePath()));
    if (const int error = clearStaleMountAt(encoded)) {
        return SystemError{error};
    }
    return {};
}

void CloudFilesMount::unmount()
{
    // A null session means not mounted or unmounted already, so a second call, such as the
    // destructor's, does nothing.
    if (!d->session) {
        return;
    }
    std::vector<Private::Waiter> waiters;
    {
        std::lock_guard lock(d->requestsMutex);
        d->closing = true;
        for (auto *requests : {&d->dataRequests, &d->populationRequests}) {
            // Copied out because finish erases from the map being walked; the copies also keep the
            // requests alive until they are settled.
            std::vector<std::shared_ptr<Private::Request>> pending;
            for (auto &[inode, request] : *requests) {
                pending.push_back(request);
            }
            for (auto &request : pending) {
                request->failed = true;
                auto answered = d->finish(*request, EIO);
                waiters.insert(waiters.end(), std::make_move_iterator(answered.begin()), std::make_move_iterator(answered.end()));
            }
        }
        // Callbacks still running find no key from now on, and closing turns the answer into
        // ENOTCONN.
        d->byKey.clear();
        d->requestsChanged.notify_all();
    }
    // Done while the session still stands, so the waiting programs get their EIO as a proper
    // reply.
    Private::resumeAll(waiters);
    ConnectedRoots::remove(d->path);
    d->workers->ending = true;
    std::atomic<bool> stopWaking = false;
    // Uses stopWaking by reference, so it has to be joined before this function returns.
    std::thread waker(wakeWorkersToEnd, d->workers, QFile::encodeName(d->path), std::cref(stopWaking));
    bool ended = false;
    {
        std::unique_lock lock(d->workers->mutex);
        // A worker ends as soon as the request it is answering is done; one
        // stuck on the disk underneath is left behind rather than waited for
        // without end.
        ended = d->workers->changed.wait_for(lock, std::chrono::seconds(5), [this] { return d->workers->running == 0; });
    }
    stopWaking = true;
    for (std::thread &worker : d->workers->threads) {
        if (ended) {
            worker.join();
        } else {
            worker.detach();
        }
    }
    // With no worker left reading the device, closing it ends the connection:
    // whatever is still open under the mount fails from then on instead of
    // waiting for answers, and the mount is taken away.
    fuse_session_exit(d->session);
    fuse_session_unmount(d->session);
    // Joined after the device is closed, because its last statfs may hang with no worker left to
    // answer it, and closing makes that call fail.
    waker.join();
    // A worker left behind still uses the session, so it is destroyed just when the count reached
    // 0.
    if (ended) {
        fuse_session_destroy(d->session);
    } else {
        qCWarning(lcCloudFilesMount) << "The file system threads of" << d->path << "did not end";
    }
    d->session = nullptr;
    if (d->watchdog.joinable()) {
        // closing was set and notified above, so watch leaves its loop.
        d->watchdog.join();
    }
    {
        std::lock_guard lock(d->inodesMutex);
        // These are the entries the kernel had not forgotten yet. Callbacks that return later do
        // not count theirs down, as release skips forget once closing is set.
        for (auto &[id, inode] : d->inodes) {
            ::close(inode->fd);
            delete inode;
        }
        d->inodes.clear();
    }
    qCInfo(lcCloudFilesMount) << "Unmounted" << d->path;
}

Result<void, SystemError> CloudFilesMount::transferData(CloudTransferKey transferKey, std::int32_t completionStatus,
    const void *buffer, std::int64_t offset, std::int64_t length)
{
    std::vector<Private::Waiter> waiters;
    int error = 0;
    int writeBackFd = -1;
    std::int64_t writeBackFrom = 0;
    std::int64_t writeBackLength = 0;
    {
        // Held through the write as well, so that finish cannot close writeFd or drop the content
        // in between.
        std::lock_guard lock(d->requestsMutex);
        auto it = d->byKey.find(transferKey);
        if (it == d->byKey.end() || it->second->kind != Private::Kind::Data) {
            return SystemError{d->closing ? ENOTCONN : ENOENT};
        }
        Private::Request &request = *it->second;
        if (request.finished || request.failed) {
            return SystemError{ECANCELED};
        }
        if (completionStatus != CloudStatusSuccess) {
            request.failed = true;
            // A failure answers the waiting programs now, without the callback's return.
            waiters = d->finish(request, EIO);
        } else if (offset < 0 || length < 0 || offset > request.size || length > request.size - offset
                   || (length > 0 && !buffer)) {
            // The test compares length with size - offset, which cannot overflow as offset +
            // length could: for size 100, offset 90 and length 20, 20 exceeds the 10 left.
            error = EINVAL;
        } else {
            const char *data = static_cast<const char *>(buffer);
            std::int64_t written = 0;
            while (written < length) {
                // pwrite may take less than it was given; the loop goes on behind the part already
                // written.
                const ssize_t count = ::pwrite(request.writeFd, data + written, static_cast<size_t>(length - written), offset + written);
                if (count < 0) {
                    if (errno == EINTR) {
                        continue;
                    }
                    // The range is not recorded and the request stays open, so the provider may
                    // send the block again.
                    error = errno;
                    break;
                }
                written += count;
            }
            if (!error && length > 0) {
                // Merged so that completeness is one walk.
                std::int64_t start = offset;
                std::int64_t end = offset + length;
                // With 0 to 100 and 200 to 300 present, a block from 100 to 200 first joins the
                // range before it, as that ends at 100, giving 0 to 200. The loop then takes in
                // the range starting at 200, and one entry, 0 to 300, remains.
                auto next = request.arrived.lower_bound(start);
                if (next != request.arrived.begin()) {
                    auto previous = std::prev(next);
                    if (previous->second >= start) {
                        start = previous->first;
                        end = std::max(end, previous->second);
                        next = request.arrived.erase(previous);
                    }
                }
                while (next != request.arrived.end() && next->first <= end) {
                    end = std::max(end, next->second);
                    next = request.arrived.erase(next);
                }
                request.arrived[start] = end;
                writeBackFd = d->takeWriteBack(request, &writeBackFrom, &writeBackLength);
                // The reader that waits for the file reads it once it is
                // complete: the block goes into the kernel's cache of the file
                // under the mount now, so that those reads need not fetch it
                // from the file underneath again. Under the lock, so that the
                // session is not taken down meanwhile.
                if (request.cacheStored) {
                    fuse_bufvec block = FUSE_BUFVEC_INIT(static_cast<size_t>(length));
                    block.buf[0].mem = const_cast<char *>(data);
                    // After one failed store no further block is offered, and finish then does not
                    // call the cache filled; readers get the file underneath.
                    request.cacheStored = fuse_lowlevel_notify_store(d->session, d->inodeNumber(*request.inode),
                                              static_cast<off_t>(offset), &block, static_cast<fuse_buf_copy_flags>(0))
                        == 0;
                }
            }
            // An empty block also counts as a sign of life, while one refused with EINVAL does not
            // extend the deadline.
            d->refreshDeadline(request);
        }
    }
    // Outside the lock, since starting the write-back may block on a busy disk and hold up other
    // requests. The descriptor is the duplicate made by takeWriteBack and is closed here.
    if (writeBackFd >= 0) {
        ::sync_file_range(writeBackFd, writeBackFrom, writeBackLength, SYNC_FILE_RANGE_WRITE);
        ::close(writeBackFd);
    }
    Private::resumeAll(waiters);
    if (error) {
        return SystemError{error};
    }
    return {};
}

Result<void, SystemError> CloudFilesMount::reportProgress(CloudTransferKey transferKey)
{
    std::lock_guard lock(d->requestsMutex);
    auto it = d->byKey.find(transferKey);
    if (it == d->byKey.end()) {
        return SystemError{d->closing ? ENOTCONN : ENOENT};
    }
    if (it->second->finished) {
        return SystemError{ECANCELED};
    }
    // Works for both kinds of request; nothing but the deadline changes.
    d->refreshDeadline(*it->second);
    return {};
}

Result<void, SystemError> CloudFilesMount::transferPlaceholders(CloudTransferKey transferKey, std::int32_t completionStatus,
    PlaceholderCreateEntry *entries, std::uint32_t count, std::uint32_t flags, std::uint32_t *entriesProcessed)
{
    // Zeroed before the first return, so the count is defined for a refused answer too.
    if (entriesProcessed) {
        *entriesProcessed = 0;
    }
    std::vector<Private::Waiter> waiters;
    Result<void, SystemError> result;
    {
        std::lock_guard lock(d->requestsMutex);
        auto it = d->byKey.find(transferKey);
        if (it == d->byKey.end() || it->second->kind != Private::Kind::Placeholders) {
            return SystemError{d->closing ? ENOTCONN : ENOENT};
        }
        Private::Request &request = *it->second;
        // Tested before finished, so a second answer gets EALREADY even when the first one failed
        // the request.
        if (request.answered) {
            qCWarning(lcCloudFilesMount) << "Request" << Qt::hex << transferKey << "was answered already";
            return SystemError{EALREADY};
        }
        if (request.finished) {
            return SystemError{ECANCELED};
        }
        request.answered = true;
        if (completionStatus != CloudStatusSuccess) {
            request.failed = true;
            waiters = d->finish(request, EIO);
        } else {
            // Under the lock, which keeps the folder's descriptor from being released meanwhile.
            // The result goes back to the provider; the waiting listing is settled when the
            // callback returns.
            result = createPlaceholdersInFolder(request.inode->fd, entries, count, entriesProcessed);
            // Entries that exist already are no reason to list the folder again.
            request.markPopulated = flags & CloudTransferPlaceholdersDisableOnDemandPopulation;
            // The listing is answered when the callback returns: what the
            // provider keeps about the new entries is written by then.
            d->refreshDeadline(request);
        }
    }
    Private::resumeAll(waiters);
    return result;
}

void setCloudRequestTimeout(std::chrono::milliseconds timeout)
{
    // Used at the next refreshDeadline of each request; until then a running one keeps its present
    // deadline.
    requestTimeoutMs = timeout.count();
}

} // namespace FHX::Platform
