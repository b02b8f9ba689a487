#include "common/filesystembase.h"

#include "platform/fileattributes.h"
#include "platform/filerename.h"
#include "platform/filelocks.h"
#include "platform/sharedread.h"
#include "platform/volumeinfo.h"
#include "common/utility.h"

#include <QtCore/QDebug>
#include <QtCore/QDir>
#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtCore/QMutex>
#include <QtCore/QStandardPaths>

#include <cerrno>
#include <iterator>
#include <system_error>

namespace FHX {

Q_LOGGING_CATEGORY(lcFileSystem, "stratovel.sync.filesystem", QtInfoMsg)

namespace {
    std::filesystem::path toStdPath(const QString &path)
    {
        return std::filesystem::path(QFile::encodeName(path).toStdString());
    }

    QString fromStdPath(const std::filesystem::path &path)
    {
        return QFile::decodeName(QByteArray::fromStdString(path.native()));
    }

    template <typename StatusQuery>
    std::filesystem::perms permissionsOf(const QString &filename, StatusQuery query)
    {
        try {
            return query(toStdPath(filename)).permissions();
        } catch (const std::filesystem::filesystem_error &e) {
            qCWarning(lcFileSystem) << "exception when checking permissions of symlink" << e.what() << "- path1:"
                                    << fromStdPath(e.path1()) << "- path2:" << fromStdPath(e.path2());
        } catch (...) {
            qCWarning(lcFileSystem) << "exception when checking permissions of symlink -  path:" << filename;
        }
        return std::filesystem::perms::none;
    }

    // One log item per permission bit, "r", "w", "x" or "-", owner first.
    void logPermissionText(std::filesystem::perms permissions)
    {
        using std::filesystem::perms;
        static constexpr struct
        {
            perms bit;
            char letter;
        } bits[] = {
            {perms::owner_read, 'r'}, {perms::owner_write, 'w'}, {perms::owner_exec, 'x'},
            {perms::group_read, 'r'}, {perms::group_write, 'w'}, {perms::group_exec, 'x'},
            {perms::others_read, 'r'}, {perms::others_write, 'w'}, {perms::others_exec, 'x'},
        };
        char text[std::size(bits)];
        for (std::size_t i = 0; i < std::size(bits); ++i) {
            text[i] = (permissions & bits[i].bit) != perms::none ? bits[i].letter : '-';
        }
        qCInfo(lcFileSystem) << text[0] << text[1] << text[2] << text[3] << text[4] << text[5] << text[6] << text[7]
                             << text[8];
    }

    QFileInfo infoFor(const QString &filename, const QFileInfo &fileInfo)
    {
        return fileInfo.filePath() == filename ? fileInfo : QFileInfo(filename);
    }
}

bool FileSystem::isLnkFile(const QString &filename)
{
    return filename.endsWith(QLatin1String(".lnk"));
}

bool FileSystem::isExcludeFile(const QString &filePath)
{
    return filePath.compare(QLatin1String(".sync-exclude.lst"), Qt::CaseInsensitive) == 0
        || filePath.compare(QLatin1String("exclude.lst"), Qt::CaseInsensitive) == 0
        || filePath.endsWith(QLatin1String("/.sync-exclude.lst"), Qt::CaseInsensitive)
        || filePath.endsWith(QLatin1String("/exclude.lst"), Qt::CaseInsensitive);
}

bool FileSystem::fileExists(const QString &filename, const QFileInfo &fileInfo)
{
    if (fileInfo.filePath() == filename) {
        return fileInfo.exists();
    }
    return QFileInfo::exists(filename);
}

bool FileSystem::isDir(const QString &filename, const QFileInfo &fileInfo)
{
    return infoFor(filename, fileInfo).isDir();
}

bool FileSystem::isFile(const QString &filename, const QFileInfo &fileInfo)
{
    return infoFor(filename, fileInfo).isFile();
}

bool FileSystem::isReadable(const QString &filename, const QFileInfo &fileInfo)
{
    return infoFor(filename, fileInfo).isReadable();
}

bool FileSystem::isWritable(const QString &filename, const QFileInfo &fileInfo)
{
    return infoFor(filename, fileInfo).isWritable();
}

bool FileSystem::isSymLink(const QString &filename, const QFileInfo &fileInfo)
{
    return infoFor(filename, fileInfo).isSymLink();
}

bool FileSystem::isFileHidden(const QString &filename)
{
    return QFileInfo(filename).isHidden();
}

bool FileSystem::isJunction(const QString &filename)
{
    Q_UNUSED(filename)
    return false;
}

bool FileSystem::isFileLocked(const QString &fileName, LockMode mode)
{
    // Only reading leaves room for others' locks (a reader's one); sharing for
    // writing and exclusive use are refused by any lock, as is an unknown mode.
    const auto access = mode == LockMode::SharedRead ? Platform::LockAccess::Read : Platform::LockAccess::Write;
    const auto locked = Platform::hasConflictingLock(longWinPath(fileName), access);
    if (locked) {
        return *locked;
    }
    const int code = locked.error().code;
    if (code != ENOENT && code != ENOTDIR) {
        qCWarning(lcFileSystem) << Q_FUNC_INFO << Utility::formatWinError(code);
    }
    return false;
}

std::filesystem::perms FileSystem::filePermissionsWin(const QString &filename)
{
    return permissionsOf(filename, [](const std::filesystem::path &p) { return std::filesystem::status(p); });
}

std::filesystem::perms FileSystem::filePermissionsWinSymlinkSafe(const QString &filename)
{
    return permissionsOf(filename, [](const std::filesystem::path &p) { return std::filesystem::symlink_status(p); });
}

QString FileSystem::longWinPath(const QString &inpath)
{
    return pathtoUNC(inpath);
}

QString FileSystem::pathtoUNC(const QString &str)
{
    return str;
}

QString FileSystem::joinPath(const QString &path, const QString &file)
{
    if (path.isEmpty()) {
        qCWarning(lcFileSystem).nospace() << "joinPath called with an empty path; returning file=" << file;
        return QDir::toNativeSeparators(file);
    }
    if (file.isEmpty()) {
        qCWarning(lcFileSystem).nospace() << "joinPath called with an empty file; returning path=" << path;
        return QDir::toNativeSeparators(path);
    }
    // '/' is the only separator: a backslash is an ordinary character in a name.
    if (path.endsWith(QLatin1Char('/'))) {
        return QDir::toNativeSeparators(path + file);
    }
    return QDir::toNativeSeparators(path + QLatin1Char('/') + file);
}

namespace {
    QMutex volumeFileSystemNameLookupMutex;
    std::function<QString(const QString &)> volumeFileSystemNameLookup;
} // namespace

void FileSystem::setVolumeFileSystemNameLookup(std::function<QString(const QString &path)> lookup)
{
    QMutexLocker locker(&volumeFileSystemNameLookupMutex);
    volumeFileSystemNameLookup = std::move(lookup);
}

QString FileSystem::volumeFileSystemName(const QString &path)
{
    std::function<QString(const QString &)> lookup;
    {
        QMutexLocker locker(&volumeFileSystemNameLookupMutex);
        lookup = volumeFileSystemNameLookup;
    }
    return lookup ? lookup(path) : Platform::fileSystemName(path);
}

namespace {
    // What the file system that holds a path is, as far as names and inode
    // numbers go: one classification, which every question below asks.
    enum class VolumeKind {
        // Any name without '/' or a null character; inode numbers are kept.
        Native,
        // FAT and exFAT: Windows names; numbers made up each time an entry
        // is loaded.
        Fat,
        // Windows names; numbers kept.
        Ntfs,
        // SMB shares: Windows names; numbers made up where the server has
        // none, which cannot be told apart.
        Smb,
        // FUSE mounts (sshfs, cloud mounts): whatever lies behind them may be
        // NTFS or a server's share, so Windows names; numbers handed out as
        // entries are loaded, like FAT's.
        Fuse,
        // The file system cannot be told: names as safely as can be.
        Unknown,
    };

    VolumeKind volumeKind(const QString &path)
    {
        const QString name = FileSystem::volumeFileSystemName(path);
        if (name.isEmpty()) {
            return VolumeKind::Unknown;
        }
        if (name.contains(QLatin1String("FAT"))) {
            return VolumeKind::Fat;
        }
        if (name == QLatin1String("NTFS")) {
            return VolumeKind::Ntfs;
        }
        if (name == QLatin1String("cifs")) {
            return VolumeKind::Smb;
        }
        if (name == QLatin1String("fuse")) {
            return VolumeKind::Fuse;
        }
        return VolumeKind::Native;
    }
} // namespace

bool FileSystem::namesFollowWindowsRules(const QString &path)
{
    return volumeKind(path) != VolumeKind::Native;
}

bool FileSystem::keepsInodeNumbers(const QString &path)
{
    const VolumeKind kind = volumeKind(path);
    return kind != VolumeKind::Fat && kind != VolumeKind::Smb && kind != VolumeKind::Fuse;
}

bool FileSystem::rename(const QString &originFileName, const QString &destinationFileName, QString *errorString)
{
    // QFile::rename would copy when the kernel refuses, and its copy opens the
    // destination for writing: through a dangling symbolic link standing there
    // it would write a file wherever the link points.
    const auto renamed = Platform::renameWithoutReplacing(longWinPath(originFileName), longWinPath(destinationFileName));
    if (renamed) {
        return true;
    }
    const QString error = renamed.error().text();
    qCWarning(lcFileSystem) << "Error renaming file" << originFileName << "to" << destinationFileName << "failed: " << error;
    if (errorString) {
        *errorString = error;
    }
    return false;
}

bool FileSystem::remove(const QString &fileName, QString *errorString)
{
    const QString longName = longWinPath(fileName);
    setFileReadOnly(longName, false);

    if (!QFileInfo::exists(longName)) {
        qCWarning(lcFileSystem) << longName << "has been already deleted";
    }

    QFile file(longName);
    if (file.remove()) {
        return true;
    }
    if (errorString) {
        *errorString = file.errorString();
    }
    qCWarning(lcFileSystem) << file.errorString() << longName;
    logPermissionText(filePermissionsWin(longName));
    logPermissionText(filePermissionsWinSymlinkSafe(longName));
    return false;
}

bool FileSystem::moveToTrash(const QString &filename, QString *errorString)
{
    // When Qt cannot set up the trash in the user's data folder it goes on
    // regardless: it makes "files" and "info" in the working directory, moves
    // the file there and reports success. So the trash folder is made first,
    // its parents included (a new account may not have them yet), and a trash
    // that cannot be made refuses the file, which stays where it is.
    const QString trashFolder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Trash");
    const QFileInfo source(filename);
    if ((source.exists() || source.isSymLink()) && !QDir().mkpath(trashFolder)) {
        qCWarning(lcFileSystem) << "Could not create the trash folder" << trashFolder;
        if (errorString) {
            *errorString = QCoreApplication::translate("FileSystem", "Could not create the trash folder %1").arg(trashFolder);
        }
        return false;
    }
    QFile file(filename);
    if (file.moveToTrash()) {
        return true;
    }
    if (errorString) {
        *errorString = file.errorString();
    }
    return false;
}

bool FileSystem::openAndSeekFileSharedRead(QFile *file, QString *errorOrNull, qint64 seek)
{
    QString localError;
    QString &error = errorOrNull ? *errorOrNull : localError;
    error.clear();

    if (!file->open(QIODevice::ReadOnly)) {
        error = file->errorString();
        return false;
    }
    const auto ownEntry = Platform::checkOpenedWithoutFollowing(file->handle(), longWinPath(file->fileName()));
    if (!ownEntry) {
        error = ownEntry.error().text();
        file->close();
        return false;
    }
    if (seek < 0) {
        // Qt would only warn about it and leave no reason to pass on.
        error = Platform::SystemError{EINVAL}.text();
        file->close();
        return false;
    }
    if (!file->seek(seek)) {
        // Callers read "false" as "nothing to close"; a file left open here
        // would keep its descriptor until the QFile goes away.
        error = file->errorString();
        file->close();
        return false;
    }
    return true;
}

void FileSystem::setFileHidden(const QString &filename, bool hidden)
{
    if (filename.isEmpty()) {
        return;
    }
    Platform::setHidden(longWinPath(filename), hidden);
}

void FileSystem::setFileReadOnly(const QString &filename, bool readonly)
{
    if (!fileExists(filename)) {
        return;
    }
    const QString longName = longWinPath(filename);
    const QString action = readonly ? QStringLiteral("readonly") : QStringLiteral("read write");

    const auto current = Platform::isReadOnly(longName);
    if (!current) {
        const int code = current.error().code;
        qCWarning(lcFileSystem).nospace() << "GetFileAttributesW failed, action=" << action << " filename=" << longName
                                          << " lastError=" << code << " errorMessage=" << Utility::formatWinError(code);
        return;
    }

    setAclPermission(filename, readonly ? FolderPermissions::ReadOnly : FolderPermissions::ReadWrite);

    const auto written = Platform::setReadOnly(longName, readonly);
    if (!written) {
        const int code = written.error().code;
        qCWarning(lcFileSystem).nospace() << "SetFileAttributesW failed, action=" << action << " filename=" << longName
                                          << " lastError=" << code << " errorMessage=" << Utility::formatWinError(code);
    }
}

bool FileSystem::setFileReadOnlyWeak(const QString &filename, bool readonly)
{
    // One lstat: the owner's write bit is all that is asked here, and every
    // file a run brings in passes this.
    if (!readonly) {
        const auto current = Platform::isReadOnly(longWinPath(filename));
        if (current && !*current) {
            return false;
        }
    }
    setFileReadOnly(filename, readonly);
    return true;
}

bool FileSystem::setAclPermission(const QString &path, FolderPermissions permissions)
{
    // Here the access list is the same mode bits as the read-only attribute:
    // denying ordinary users the right to write takes every write bit away,
    // and lifting the denial gives back only the owner's.
    const QString longName = longWinPath(path);

    const auto opened = Platform::isReadOnly(longName);
    if (!opened) {
        qCWarning(lcFileSystem).nospace() << "CreateFileW failed, path=" << longName
                                          << " errorMessage=" << Utility::formatWinError(opened.error().code);
        return false;
    }

    const auto written = Platform::setReadOnly(longName, permissions == FolderPermissions::ReadOnly);
    if (!written) {
        qCWarning(lcFileSystem).nospace() << "SetSecurityInfo failed, path=" << longName
                                          << " errorMessage=" << Utility::formatWinError(written.error().code);
        return false;
    }
    return true;
}

void FileSystem::setFilePermissionsWin(const QString &filename, const std::filesystem::perms &permissions)
{
    using std::filesystem::perms;
    if (!fileExists(filename)) {
        return;
    }
    const bool readOnly = (permissions & (perms::owner_write | perms::group_write | perms::others_write)) == perms::none;
    const auto written = Platform::setReadOnly(filename, readOnly);
    if (!written) {
        const std::error_code error(written.error().code, std::generic_category());
        qCWarning(lcFileSystem) << "exception when checking permissions of symlink" << QString::fromStdString(error.message())
                                << "- path1:" << filename << "- path2:" << QString();
    }
}

void FileSystem::setFolderMinimumPermissions(const QString &filename)
{
    Q_UNUSED(filename)
}

} // namespace FHX
