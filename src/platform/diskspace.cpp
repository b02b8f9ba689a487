/*
 * Asks statvfs() for the space left to unprivileged users and turns it into bytes, capped at the
 * largest qint64.
 */
#include "diskspace.h"

#include <QtCore/QFile>

#include <cerrno>
#include <limits>

#include <sys/statvfs.h>

namespace FHX::Platform {

qint64 freeDiskSpace(const QString &path)
{
    const QByteArray nativePath = QFile::encodeName(path);
    struct statvfs info {};
    int rc;
    do {
        rc = ::statvfs(nativePath.constData(), &info);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        return -1;
    }
    // f_bavail counts in units of f_frsize, not f_bsize: 1000 blocks of 4096 give 4096000 bytes.
    const auto blocks = static_cast<unsigned long long>(info.f_bavail);
    const auto blockSize = static_cast<unsigned long long>(info.f_frsize);
    // Dividing the limit avoids a product that could wrap around before it is compared.
    if (blockSize != 0 && blocks > static_cast<unsigned long long>(std::numeric_limits<qint64>::max()) / blockSize) {
        return std::numeric_limits<qint64>::max();
    }
    return static_cast<qint64>(blocks * blockSize);
}

} // namespace FHX::Platform
