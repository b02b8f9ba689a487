/*
 * Renames entries with the kernel's own calls and takes a slower route only for particular errno
 * values: EINVAL from renameat2 leads to a hard link or a checked rename, EXDEV from rename to a
 * flushed copy. The internal helpers report failure as -1 with the cause in errno, which the
 * public functions turn into a SystemError. Any cleanup between the failing call and that point
 * therefore has to leave errno as it was.
 */
#include "filerename.h"

#include <QtCore/QByteArray>
#include <QtCore/QFile>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace FHX::Platform {

namespace {

    // close may overwrite errno, so the earlier cause is put back afterwards. The constant -1 lets
    // a caller close and report failure in one return statement.
    int closeKeepingErrno(int fd)
    {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }

    int openRetrying(const char *path, int flags, mode_t mode = 0)
    {
        int fd;
        do {
            fd = ::open(path, flags | O_CLOEXEC, mode);
        } while (fd < 0 && errno == EINTR);
        return fd;
    }

    // The folder that holds the entry named by `path`.
    QByteArray folderOf(const QByteArray &path)
    {
        const int slash = path.lastIndexOf('/');
        if (slash < 0) {
            return QByteArrayLiteral(".");
        }
        // For "/b" the cut below would leave an empty path, so the root is named outright; "a/b"
        // gives "a".
        if (slash == 0) {
            return QByteArrayLiteral("/");
        }
        return path.left(slash);
    }

    // A directory opens for reading only, which is enough for fsync. O_DIRECTORY makes any other
    // kind of entry fail instead of being flushed.
    int syncFolder(const QByteArray &folder)
    {
        const int fd = openRetrying(folder.constData(), O_RDONLY | O_DIRECTORY);
        if (fd < 0) {
            return -1;
        }
        if (::fsync(fd) != 0) {
            return closeKeepingErrno(fd);
        }
        ::close(fd);
        return 0;
    }

    // A rename is on the disk once the folder that holds the new name is.
    int syncFolderOf(const QByteArray &path)
    {
        return syncFolder(folderOf(path));
    }

    // write may take less than it was offered: if 40000 of 65536 bytes go out, the next round
    // offers the remaining 25536. A length of 0 succeeds without a write, which copyFlushed relies
    // on at the end of the input.
    int writeAll(int fd, const char *data, ssize_t length)
    {
        while (length > 0) {
            const ssize_t written = ::write(fd, data, static_cast<size_t>(length));
            if (written < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return -1;
            }
            data += written;
            length -= written;
        }
        return 0;
    }

    // Copies the regular file `from` to the new file `to`, flushed to the disk.
    int copyFlushed(const QByteArray &from, const QByteArray &to, mode_t mode)
    {
        const int in = openRetrying(from.constData(), O_RDONLY | O_NOFOLLOW);
        if (in < 0) {
            return -1;
        }
        // O_EXCL refuses a name that is already taken, so EEXIST tells the caller to try another
        // one. The process's umask still applies to the mode.
        const int out = openRetrying(to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode & 07777);
        if (out < 0) {
            return closeKeepingErrno(in);
        }
        char buffer[64 * 1024];
        for (;;) {
            const ssize_t got = ::read(in, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0 || writeAll(out, buffer, got) != 0) {
                closeKeepingErrno(in);
                return closeKeepingErrno(out);
            }
            if (got == 0) {
                break;
            }
        }
        ::close(in);
        if (::fsync(out) != 0) {
            return closeKeepingErrno(out);
        }
        // Some file systems report a failed write only at close, so its result counts as part of
        // the copy.
        return ::close(out);
    }

    // The order protects the data: copy, rename, folder flush, and only then removal of the
    // origin. If the flush fails, the origin is still there beside the new destination.
    int copyAcrossFileSystems(const QByteArray &from, const QByteArray &to)
    {
        struct stat info {};
        if (::lstat(from.constData(), &info) != 0) {
            return -1;
        }
        // Other kinds of entry are not copied; the caller gets the same EXDEV that the plain
        // rename gave.
        if (!S_ISREG(info.st_mode)) {
            errno = EXDEV;
            return -1;
        }
        // The destination is replaced in one step only once the copy is whole.
        QByteArray temporary;
        // Process 1234 tries ".~rename-1234-0" first and moves on to "-1" when that name is taken.
        // After 100 taken names it gives up with EEXIST.
        for (int attempt = 0; attempt < 100; ++attempt) {
            temporary = folderOf(to) + "/.~rename-" + QByteArray::number(::getpid()) + '-' + QByteArray::number(attempt);
            if (copyFlushed(from, temporary, info.st_mode) == 0) {
                break;
            }
            if (errno != EEXIST) {
                const int saved = errno;
                ::unlink(temporary.constData());
                errno = saved;
                return -1;
            }
            // An empty name after the loop is the sign that no attempt succeeded.
            temporary.clear();
        }
        if (temporary.isEmpty()) {
            errno = EEXIST;
            return -1;
        }
        if (::rename(temporary.constData(), to.constData()) != 0) {
            const int saved = errno;
            ::unlink(temporary.constData());
            errno = saved;
            return -1;
        }
        if (syncFolderOf(to) != 0) {
            return -1;
        }
        return ::unlink(from.constData());
    }

} // namespace

Result<void, SystemError> renameWithoutReplacing(const QString &from, const QString &to)
{
    const QByteArray nativeFrom = QFile::encodeName(from);
    const QByteArray nativeTo = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, nativeFrom.constData(), AT_FDCWD, nativeTo.constData(), RENAME_NOREPLACE) == 0) {
        return {};
    }
    // EEXIST and other plain refusals end here. Moving a folder into its own subfolder also gives
    // EINVAL; it passes on to the folder branch below, where rename refuses it again.
    if (errno != EINVAL) {
        return SystemError{errno};
    }
    // A file system that cannot refuse by itself (some network and FUSE ones):
    // a hard link is refused by every file system when the name is taken, so a
    // file goes over as a link and leaves its old name afterwards.
    struct stat info {};
    if (::lstat(nativeFrom.constData(), &info) != 0) {
        return SystemError{errno};
    }
    if (!S_ISDIR(info.st_mode)) {
        // Without AT_SYMLINK_FOLLOW in the flags, a symbolic link is itself linked, not its
        // target.
        if (::linkat(AT_FDCWD, nativeFrom.constData(), AT_FDCWD, nativeTo.constData(), 0) != 0) {
            return SystemError{errno};
        }
        // If the old name cannot be removed, the new one is taken back, so that the entry does not
        // stay under both.
        if (::unlink(nativeFrom.constData()) != 0) {
            const int saved = errno;
            ::unlink(nativeTo.constData());
            return SystemError{saved};
        }
        return {};
    }
    // A folder cannot be linked; look, then rename. Only this narrow case
    // leaves a moment in which a new destination could be replaced.
    if (::lstat(nativeTo.constData(), &info) == 0) {
        return SystemError{EEXIST};
    }
    // ENOENT is the hoped-for answer, a free name. After any other error it is unknown whether
    // something stands there, so nothing is renamed.
    if (errno != ENOENT) {
        return SystemError{errno};
    }
    if (::rename(nativeFrom.constData(), nativeTo.constData()) != 0) {
        return SystemError{errno};
    }
    return {};
}

Result<void, SystemError> renameReplacing(const QString &from, const QString &to, FolderFlush flush)
{
    const QByteArray nativeFrom = QFile::encodeName(from);
    const QByteArray nativeTo = QFile::encodeName(to);
    if (::rename(nativeFrom.constData(), nativeTo.constData()) != 0) {
        if (errno != EXDEV) {
            return SystemError{errno};
        }
        if (copyAcrossFileSystems(nativeFrom, nativeTo) != 0) {
            return SystemError{errno};
        }
        return {};
    }
    // An error from this flush comes after the rename: the entry already stands under its new
    // name.
    if (flush == FolderFlush::Now && syncFolderOf(nativeTo) != 0) {
        return SystemError{errno};
    }
    return {};
}

Result<void, SystemError> flushFolder(const QString &folder)
{
    if (syncFolder(QFile::encodeName(folder)) != 0) {
        return SystemError{errno};
    }
    return {};
}

} // namespace FHX::Platform
