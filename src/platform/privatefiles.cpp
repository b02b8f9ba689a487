#include "privatefiles.h"

#include <QtCore/QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace FHX::Platform {

NativeHandle createPrivateFile(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
        // An earlier file keeps its mode through O_CREAT: close it to others now.
        ::fchmod(fd, 0600);
    }
    return fd;
}

void makeOpenFilePrivate(NativeHandle handle)
{
    const int fd = static_cast<int>(handle);
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 07777) != 0600) {
        ::fchmod(fd, 0600);
    }
}

bool ensurePrivateDir(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST) {
        return false;
    }
    // What is there must still be a real folder of the user's own.
    struct stat st;
    return ::lstat(name.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && ::chmod(name.constData(), 0700) == 0;
}

} // namespace FHX::Platform
