#include "filelocks.h"

#include <QtCore/QFile>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace FHX::Platform {

Result<bool, SystemError> hasConflictingLock(const QString &path, LockAccess access)
{
    const QByteArray nativePath = QFile::encodeName(path);
    // Testing for a lock does not need the access it tests for, so a read-only
    // open serves both questions (and works on files we may not write).
    // O_NONBLOCK keeps a FIFO from stalling the probe.
    int fd;
    do {
        fd = ::open(nativePath.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return SystemError{errno};
    }

    struct flock probe {};
    probe.l_type = access == LockAccess::Read ? F_RDLCK : F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = 0;
    probe.l_len = 0; // to the end, however far the file grows
    probe.l_pid = 0; // required for open-file-description locks
    const int rc = ::fcntl(fd, F_OFD_GETLK, &probe);
    const int error = errno;
    ::close(fd);
    if (rc != 0) {
        return SystemError{error};
    }
    return probe.l_type != F_UNLCK;
}

} // namespace FHX::Platform
