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

    void fill(const struct stat &st, FileStatus *status)
    {
        status->kind = kindOf(st.st_mode);
        status->size = st.st_size;
        // tv_nsec is never negative, so tv_sec already is the floor.
        status->modificationTime = st.st_mtim.tv_sec;
        status->inode = st.st_ino;
    }

} // namespace

int readFileStatus(const char *path, FileStatus *status)
{
    return readFileStatusAt(AT_FDCWD, path, status);
}

int readFileStatusAt(int directoryFd, const char *name, FileStatus *status)
{
    struct stat st;
    if (::fstatat(directoryFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno;
    }
    fill(st, status);
    return 0;
}

} // namespace FHX::Platform
