/*
 * Compares the inode behind an open descriptor with the entry its path names now, so a caller
 * learns whether it opened that very entry.
 */
#include "sharedread.h"

#include <QtCore/QFile>

#include <cerrno>
#include <sys/stat.h>

namespace FHX::Platform {

Result<void, SystemError> checkOpenedWithoutFollowing(NativeHandle handle, const QString &path)
{
    struct stat opened {};
    if (::fstat(static_cast<int>(handle), &opened) != 0) {
        return SystemError{errno};
    }
    struct stat entry {};
    if (::lstat(QFile::encodeName(path).constData(), &entry) != 0) {
        return SystemError{errno};
    }
    // Inode numbers are unique only within one device, so both are compared.
    if (S_ISLNK(entry.st_mode) || entry.st_dev != opened.st_dev || entry.st_ino != opened.st_ino) {
        return SystemError{ELOOP};
    }
    return {};
}

} // namespace FHX::Platform
