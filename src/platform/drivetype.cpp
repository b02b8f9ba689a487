#include "drivetype.h"

#include "fileattributes.h"
#include "volumeinfo.h"

#include <QtCore/QDir>
#include <QtCore/QFile>

#include <cerrno>
#include <sys/stat.h>

namespace FHX::Platform {

namespace {

    bool isNetworkFileSystemType(quint32 type)
    {
        // Super-block magics of the kernel's network file systems.
        switch (type) {
        case 0x6969u: // nfs
        case 0x517bu: // smbfs
        case 0xff534d42u: // cifs, SMB 1
        case 0xfe534d42u: // cifs, SMB 2 and later
        case 0x73757245u: // coda
        case 0x564cu: // ncpfs
        case 0x5346414fu: // openafs
        case 0x6b414653u: // kafs
        case 0x01021997u: // 9p
        case 0x00c36400u: // ceph
            return true;
        default:
            return false;
        }
    }

} // namespace

bool isVolumeRoot(const QString &folderPath)
{
    if (folderPath.isEmpty()) {
        return false;
    }
    const QByteArray path = QFile::encodeName(QDir::cleanPath(folderPath));
    struct stat own {};
    struct stat parent {};
    if (lstatRetrying(path, &own) != 0 || !S_ISDIR(own.st_mode)) {
        return false;
    }
    if (lstatRetrying(path + "/..", &parent) != 0) {
        return false;
    }
    // A mount point lives on another device than the folder above it; the
    // root of the whole tree is its own parent.
    return own.st_dev != parent.st_dev || own.st_ino == parent.st_ino;
}

bool isNetworkVolume(const QString &path)
{
    const auto type = fileSystemType(path);
    return type && isNetworkFileSystemType(*type);
}

} // namespace FHX::Platform
