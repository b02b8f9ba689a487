#include "fileattributes.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace FHX::Platform {

namespace {
    constexpr mode_t AllWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;
}

int lstatRetrying(const QByteArray &path, struct stat *info)
{
    int rc;
    do {
        rc = ::lstat(path.constData(), info);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

Result<bool, SystemError> isReadOnly(const QString &path)
{
    struct stat info {};
    if (lstatRetrying(QFile::encodeName(path), &info) != 0) {
        return SystemError{errno};
    }
    return (info.st_mode & S_IWUSR) == 0;
}

Result<void, SystemError> setReadOnly(const QString &path, bool readOnly)
{
    const QByteArray nativePath = QFile::encodeName(path);
    struct stat info {};
    if (lstatRetrying(nativePath, &info) != 0) {
        return SystemError{errno};
    }
    if (S_ISLNK(info.st_mode)) {
        return {};
    }
    const mode_t current = info.st_mode & 07777;
    const mode_t wanted = readOnly ? (current & ~AllWriteBits) : (current | S_IWUSR);
    if (wanted == current) {
        return {};
    }
    if (::fchmodat(AT_FDCWD, nativePath.constData(), wanted, AT_SYMLINK_NOFOLLOW) == 0) {
        return {};
    }
    if (errno != EOPNOTSUPP) {
        return SystemError{errno};
    }
    // The C library says "not supported" both when a link took the entry's
    // place since the lstat above and when it cannot reach /proc to change a
    // mode without following links. Tell the two apart.
    if (lstatRetrying(nativePath, &info) != 0) {
        return SystemError{errno};
    }
    if (S_ISLNK(info.st_mode)) {
        return {};
    }
    if (::chmod(nativePath.constData(), wanted) != 0) {
        return SystemError{errno};
    }
    return {};
}

bool setHidden(const QString &path, bool hidden)
{
    return QFileInfo(path).fileName().startsWith(QLatin1Char('.')) == hidden;
}

} // namespace FHX::Platform
