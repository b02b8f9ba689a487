#include "volumeinfo.h"

#include <QtCore/QDir>
#include <QtCore/QFile>

#include <cerrno>
#include <sys/vfs.h>

namespace FHX::Platform {

QString fileSystemNameForType(quint32 type)
{
    // The numbers are the kernel's super-block magics (linux/magic.h and the
    // drivers that keep theirs to themselves). statfs() cannot tell ext2, ext3
    // and ext4 apart; the ext4 driver serves all three today.
    switch (type) {
    case 0x4d44u: // vfat and msdos
        return QStringLiteral("FAT32");
    case 0x2011bab0u:
        return QStringLiteral("exFAT");
    case 0x5346544eu: // the old read-only driver
    case 0x7366746eu: // ntfs3
        return QStringLiteral("NTFS");
    case 0xef53u:
        return QStringLiteral("ext4");
    case 0x9123683eu:
        return QStringLiteral("btrfs");
    case 0x58465342u:
        return QStringLiteral("xfs");
    case 0xf2f52010u:
        return QStringLiteral("f2fs");
    case 0x2fc12fc1u:
        return QStringLiteral("zfs");
    case 0xca451a4eu:
        return QStringLiteral("bcachefs");
    case 0x3153464au:
        return QStringLiteral("jfs");
    case 0x52654973u:
        return QStringLiteral("reiserfs");
    case 0x01021994u:
        return QStringLiteral("tmpfs");
    case 0x858458f6u:
        return QStringLiteral("ramfs");
    case 0x794c7630u:
        return QStringLiteral("overlay");
    case 0x73717368u:
        return QStringLiteral("squashfs");
    case 0x9660u:
        return QStringLiteral("iso9660");
    case 0x15013346u:
        return QStringLiteral("udf");
    case 0x482bu:
        return QStringLiteral("hfsplus");
    case 0x6969u:
        return QStringLiteral("nfs");
    case 0xff534d42u: // SMB 1
    case 0xfe534d42u: // SMB 2 and later, same driver
        return QStringLiteral("cifs");
    case 0x01021997u:
        return QStringLiteral("9p");
    case 0x00c36400u:
        return QStringLiteral("ceph");
    case 0x65735546u: // every FUSE file system (ntfs-3g, sshfs, ...) alike
        return QStringLiteral("fuse");
    default:
        return {};
    }
}

std::optional<quint32> fileSystemType(const QString &path)
{
    if (path.isEmpty() || !QDir::isAbsolutePath(path)) {
        return std::nullopt;
    }
    QByteArray nativePath = QFile::encodeName(QDir::cleanPath(path));
    for (;;) {
        struct statfs info {};
        int rc;
        do {
            rc = ::statfs(nativePath.constData(), &info);
        } while (rc != 0 && errno == EINTR);
        if (rc == 0) {
            return static_cast<quint32>(info.f_type);
        }
        if ((errno != ENOENT && errno != ENOTDIR) || nativePath == "/") {
            return std::nullopt;
        }
        const auto slash = nativePath.lastIndexOf('/');
        nativePath.truncate(slash > 0 ? slash : 1);
    }
}

QString fileSystemName(const QString &path)
{
    const auto type = fileSystemType(path);
    return type ? fileSystemNameForType(*type) : QString();
}

} // namespace FHX::Platform
