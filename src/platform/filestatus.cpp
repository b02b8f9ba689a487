/*
 * Reads an entry's metadata with statx and falls back to fstatat where statx cannot be used.
 * Either result goes through its own fill overload into the same FileStatus, so callers need not
 * know which call answered. On failure the caller's FileStatus is left untouched.
 */
#include "filestatus.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace FHX::Platform {

namespace {

    FileKind kindOf(mode_t mode)
    {
        if (S_ISREG(mode)) {
            return FileKind::Regular;
        }
        if (S_ISDIR(mode)) {
            return FileKind::Directory;
        }
        if (S_ISLNK(mode)) {
            return FileKind::SymbolicLink;
        }
        return FileKind::Other;
    }

    // Seconds are widened to 64 bits before multiplying. Before 1970 the fraction still counts
    // forwards: -2 s and 250,000,000 ns give -1,750,000,000.
    std::int64_t nanoseconds(const struct statx_timestamp &time)
    {
        return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
    }

    void fill(const struct stat &st, FileStatus *status)
    {
        status->kind = kindOf(st.st_mode);
        status->size = st.st_size;
        status->modificationTime = st.st_mtim.tv_sec;
        status->modificationNanoseconds = static_cast<std::int32_t>(st.st_mtim.tv_nsec);
        status->changeTime = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
        status->accessTime = static_cast<std::int64_t>(st.st_atim.tv_sec) * 1000000000 + st.st_atim.tv_nsec;
        status->birthTime = 0;
        status->inode = st.st_ino;
    }

    void fill(const struct statx &st, FileStatus *status)
    {
        status->kind = kindOf(st.stx_mode);
        status->size = static_cast<std::int64_t>(st.stx_size);
        // tv_nsec is never negative, so tv_sec already is the floor.
        status->modificationTime = st.stx_mtime.tv_sec;
        status->modificationNanoseconds = static_cast<std::int32_t>(st.stx_mtime.tv_nsec);
        status->changeTime = nanoseconds(st.stx_ctime);
        status->accessTime = nanoseconds(st.stx_atime);
        // The kernel sets the mask bit only when the file system supplied a birth time; without it
        // the field must not be read as one.
        status->birthTime = (st.stx_mask & STATX_BTIME) ? nanoseconds(st.stx_btime) : 0;
        status->inode = st.stx_ino;
    }

} // namespace

int readFileStatus(const char *path, FileStatus *status)
{
    return readFileStatusAt(AT_FDCWD, path, status);
}

int readFileStatusAt(int directoryFd, const char *name, FileStatus *status)
{
    struct statx st;
    if (::statx(directoryFd, name, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &st) == 0) {
        fill(st, status);
        return 0;
    }
    // Only these two values suggest that the call itself is unavailable or blocked. Others, such
    // as ENOENT, are answers about the entry and go straight back.
    if (errno != ENOSYS && errno != EPERM) {
        return errno;
    }
    // A kernel or a sandbox without statx: the classic call, which tells no
    // birth time.
    struct stat classic;
    if (::fstatat(directoryFd, name, &classic, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno;
    }
    fill(classic, status);
    return 0;
}

} // namespace FHX::Platform
