#include "core/filesystem.h"

#include "common/asserts.h"
#include "common/checksums.h"
#include "common/computechecksum.h"
#include "common/utility.h"
#include "common/vfs.h"
#include "platform/fileattributes.h"
#include "platform/filerename.h"
#include "platform/filestatus.h"
#include "rezir/vio/rezir_vio_local.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace FHX {

namespace {
    std::filesystem::path toStdPath(const QString &path)
    {
        return std::filesystem::path(QFile::encodeName(path).toStdString());
    }

    QString fromStdPath(const std::filesystem::path &path)
    {
        return QFile::decodeName(QByteArray::fromStdString(path.native()));
    }

    // Reads up to `size` bytes, as many as the file still has.
    qint64 readBlock(QFile &file, char *buffer, qint64 size)
    {
        qint64 total = 0;
        while (total < size) {
            const qint64 got = file.read(buffer + total, size - total);
            if (got <= 0) {
                break;
            }
            total += got;
        }
        return total;
    }
}

bool FileSystem::fileEquals(const QString &fn1, const QString &fn2)
{
    // The shared-read open refuses a symbolic link: the comparison is about
    // the entries of the sync folder, never about what a link points to.
    QFile f1(fn1);
    QFile f2(fn2);
    QString error;
    if (!openAndSeekFileSharedRead(&f1, &error, 0) || !openAndSeekFileSharedRead(&f2, &error, 0)) {
        qCWarning(lcFileSystem) << "fileEquals: Failed to open " << fn1 << "or" << fn2;
        return false;
    }

    if (getSize(fn1) != getSize(fn2)) {
        return false;
    }

    constexpr qint64 BufferSize = 16 * 1024;
    std::array<char, BufferSize> buffer1 {};
    std::array<char, BufferSize> buffer2 {};
    while (!f1.atEnd()) {
        const qint64 size1 = readBlock(f1, buffer1.data(), BufferSize);
        const qint64 size2 = readBlock(f2, buffer2.data(), BufferSize);
        if (size1 != size2 || std::memcmp(buffer1.data(), buffer2.data(), static_cast<size_t>(size1)) != 0) {
            return false;
        }
        if (size1 == 0) {
            // The file shrank while it was read; its end came early.
            break;
        }
    }
    return f2.atEnd();
}

namespace {
    // Whether the file's content is the one the checksum header names.
    bool hasContent(const QString &path, const QByteArray &checksumHeader)
    {
        const QByteArray type = parseChecksumHeaderType(checksumHeader);
        if (type.isEmpty()) {
            return false;
        }
        const QByteArray checksum = ComputeChecksum::computeNowOnFile(path, type);
        return !checksum.isEmpty() && makeChecksumHeader(type, checksum) == checksumHeader;
    }
}

namespace {
    // The judgement itself. `pathOf` gives the entry's path; it is asked
    // only where the judgement looks past the figures (the content, the file
    // system) or tells what it found.
    template <typename PathOf>
    FileSystem::LocalChange judge(const PathOf &pathOf, const Platform::FileStatus &actual, const FileSystem::SeenEntry &seen,
        FileSystem::ContentLook look)
    {
        using FileSystem::ContentLook;
        using FileSystem::LocalChange;

        const auto seenKind = seen.isDirectory ? Platform::FileKind::Directory : Platform::FileKind::Regular;
        if (actual.kind != seenKind) {
            qCInfo(lcFileSystem) << pathOf() << "is another kind of entry than was seen";
            return LocalChange::Content;
        }
        if (seen.birthTime != 0 && actual.birthTime != 0 && actual.birthTime != seen.birthTime) {
            qCInfo(lcFileSystem) << pathOf() << "was made again since it was seen";
            return LocalChange::Content;
        }
        // The number alone is asked of the file system, only when it differs.
        const auto otherInode = [&] { return seen.inode != 0 && actual.inode != seen.inode && FileSystem::keepsInodeNumbers(pathOf()); };
        if (seen.isDirectory) {
            // A folder's times change with what it holds: the inode stands alone.
            if (otherInode()) {
                qCInfo(lcFileSystem) << pathOf() << "is another folder than was seen, inode:" << seen.inode << "<->" << actual.inode;
                return LocalChange::Content;
            }
            return LocalChange::None;
        }
        const bool timeKnown = seen.changeTime != 0 || seen.modtime > 0;
        if (actual.size != seen.size || (timeKnown && actual.modificationTime != seen.modtime)) {
            qCInfo(lcFileSystem) << "File" << pathOf() << "has changed:"
                                 << "size:" << seen.size << "<->" << actual.size << ", mtime:" << seen.modtime << "<->" << actual.modificationTime;
            return LocalChange::Content;
        }
        const bool exact = seen.changeTime != 0;
        const bool otherTimes = exact && (actual.modificationNanoseconds != seen.modtimeNanoseconds || actual.changeTime != seen.changeTime);
        const bool replaced = otherInode();
        if (!otherTimes && !replaced) {
            // Seen in whole seconds only (a record of an older journal): the
            // record is to take the exact figures.
            return !exact && actual.changeTime != 0 && look == ContentLook::Checksum ? LocalChange::MetadataOnly : LocalChange::None;
        }
        qCInfo(lcFileSystem) << "File" << pathOf() << "was touched since it was seen:"
                             << "mtime nanoseconds:" << seen.modtimeNanoseconds << "<->" << actual.modificationNanoseconds
                             << ", ctime:" << seen.changeTime << "<->" << actual.changeTime << ", inode:" << seen.inode << "<->" << actual.inode;
        if (look == ContentLook::AccessTimeOnly) {
            // Setting the time of last access to the present sets the change
            // time to the very same instant; any other change of metadata (mode,
            // attributes) leaves the access time where it was, and counts.
            const bool accessTimeOnly = !replaced && actual.modificationNanoseconds == seen.modtimeNanoseconds && actual.accessTime == actual.changeTime;
            if (!accessTimeOnly) {
                return LocalChange::Content;
            }
        }
        // The same size and time say nothing of the content: a time put back, an
        // edit within the second. Only the checksum tells.
        if (seen.checksumHeader.isEmpty() || !hasContent(pathOf(), seen.checksumHeader)) {
            qCInfo(lcFileSystem) << "File" << pathOf() << "holds other content than was synced, or none is known";
            return LocalChange::Content;
        }
        qCInfo(lcFileSystem) << "File" << pathOf() << "holds the content synced; only its metadata changed";
        return LocalChange::MetadataOnly;
    }
} // namespace

FileSystem::LocalChange FileSystem::compareWithSeen(
    const QString &path, const Platform::FileStatus &actual, const SeenEntry &seen, ContentLook look)
{
    return judge([&path]() -> const QString & { return path; }, actual, seen, look);
}

FileSystem::LocalChange FileSystem::compareWithSeen(
    const QString &root, const QString &relative, const Platform::FileStatus &actual, const SeenEntry &seen, ContentLook look)
{
    return judge([&root, &relative] { return QString(root + relative); }, actual, seen, look);
}

FileSystem::SeenEntry FileSystem::seenEntryOfRecord(const SyncJournalFileRecord &record)
{
    SeenEntry seen;
    seen.isDirectory = record.isDirectory();
    seen.size = record._fileSize;
    seen.modtime = record._modtime;
    seen.modtimeNanoseconds = record._modtimeNanoseconds;
    seen.changeTime = record._changeTime;
    seen.inode = record._inode;
    seen.placeholder = record.isVirtualFile();
    seen.checksumHeader = record._checksumHeader;
    return seen;
}

bool FileSystem::isUnchangedSinceDiscovery(const QString &path, const SeenEntry &seen, Vfs *vfs)
{
    Platform::FileStatus actual;
    if (Platform::readFileStatus(QFile::encodeName(longWinPath(path)).constData(), &actual) != 0) {
        return true;
    }
    if (seen.placeholder && vfs && vfs->mode() != Vfs::Off && vfs->isDehydratedPlaceholder(path)) {
        // A placeholder holds nothing of the user's while it is one.
        return seen.changeTime == 0 || actual.changeTime == seen.changeTime;
    }
    return compareWithSeen(path, actual, seen, ContentLook::AccessTimeOnly) != LocalChange::Content;
}

qint64 FileSystem::getModTime(const QString &filename)
{
    rezir_file_stat_s stat;
    if (rezir_vio_local_stat(filename, &stat, true) != -1 && (stat.modtime != 0 || stat.type == ItemTypeSoftLink)) {
        // A link keeps its own time, whatever it is: its target is not ours.
        return stat.modtime;
    }
    const QDateTime lastModified = QFileInfo(filename).lastModified();
    const qint64 result = lastModified.isValid() ? Utility::qDateTimeToTime_t(lastModified) : 0;
    qCWarning(lcFileSystem) << "Could not get modification time for" << filename << "with rezir, using QFileInfo:" << result;
    return result;
}

bool FileSystem::setModTime(const QString &filename, qint64 modTime)
{
    // Setting given times takes owning the file, not the right to write it:
    // a read-only file needs no change of mode for this.
    const int rc = c_utimes(filename, static_cast<time_t>(modTime));
    const int error = errno;
    if (rc != 0) {
        qCWarning(lcFileSystem) << "Error setting mtime for" << filename << "failed: rc" << rc << ", errno:" << error;
        return false;
    }
    return true;
}

qint64 FileSystem::getSize(const QString &filename)
{
    Platform::FileStatus status;
    if (Platform::readFileStatus(QFile::encodeName(longWinPath(filename)).constData(), &status) != 0) {
        return 0;
    }
    return status.size;
}

bool FileSystem::getInode(const QString &filename, quint64 *inode)
{
    rezir_file_stat_s stat;
    if (rezir_vio_local_stat(filename, &stat, true) == 0) {
        *inode = stat.inode;
        return true;
    }
    return false;
}

bool FileSystem::uncheckedRenameReplace(
    const QString &originFileName, const QString &destinationFileName, QString *errorString, Platform::FolderFlush flush)
{
    FHX_ASSERT(errorString);
    QString ignoredError;
    if (!errorString) {
        errorString = &ignoredError;
    }
    FilePermissionsRestore originFolder(QFileInfo(originFileName).absolutePath(), FolderPermissions::ReadWrite);

    // A rename replaces the destination whatever its own mode (across file
    // systems too, where a copy is renamed over it): only the folders' rights
    // count, so the destination needs no look here.
    const auto renamed = Platform::renameReplacing(longWinPath(originFileName), longWinPath(destinationFileName), flush);
    if (!renamed) {
        *errorString = renamed.error().text();
        qCWarning(lcFileSystem) << "Renaming temp file to final failed: " << *errorString;
        return false;
    }
    return true;
}

bool FileSystem::setFolderPermissions(const QString &path, FolderPermissions permissions, bool *permissionsChanged)
{
    if (permissionsChanged) {
        *permissionsChanged = false;
    }
    // The read-only attribute and the access list are the same mode bits here,
    // so one write serves both; its failures are logged there.
    setAclPermission(path, permissions);
    if (permissionsChanged) {
        *permissionsChanged = true;
    }
    return true;
}

bool FileSystem::isFolderReadOnly(const std::filesystem::path &path)
{
    return isFolderReadOnly(fromStdPath(path));
}

QString FileSystem::parentFolderPath(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0) {
        return QString();
    }
    return slash == 0 ? QStringLiteral("/") : path.left(slash);
}

bool FileSystem::isFolderReadOnly(const QString &path)
{
    const QString folder = longWinPath(path);
    qCDebug(lcFileSystem) << "Checking whether folder is read only, path=" << folder;
    const auto readOnly = Platform::isReadOnly(folder);
    if (!readOnly) {
        qCWarning(lcFileSystem).nospace().noquote() << "CreateFileW failed, path=" << folder
                                                    << " errorMessage=" << Utility::formatWinError(readOnly.error().code);
        return false;
    }
    if (*readOnly) {
        qCInfo(lcFileSystem).noquote() << "Detected access denied ACL: assuming read-only, path=" + folder;
    }
    return *readOnly;
}

FileSystem::FilePermissionsRestore::FilePermissionsRestore(const QString &path, FolderPermissions applyPermissions)
    : folderPath(path)
{
    previousPermissions = isFolderReadOnly(path) ? FolderPermissions::ReadOnly : FolderPermissions::ReadWrite;
    if (previousPermissions != applyPermissions) {
        setFolderPermissions(folderPath, applyPermissions);
        restoreOnExit = true;
    }
}

FileSystem::FilePermissionsRestore::~FilePermissionsRestore()
{
    if (restoreOnExit) {
        setFolderPermissions(folderPath, previousPermissions);
    }
}

bool FileSystem::removeRecursively(const QString &path, const RemoveEntryCallback &onDeleted, QStringList *errors,
    const RemoveEntryCallback &onError, const MoveToTrashCallback &moveToTrash, const KeepEntryCallback &keep)
{
    bool allOk = true;

    // A link where a folder was expected is removed itself: walking it would
    // delete whatever it points to, inside the sync folder or not.
    if (!isSymLink(path)) {
        setFolderPermissions(path, FolderPermissions::ReadWrite);

        QDirIterator entries(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        while (entries.hasNext()) {
            entries.next();
            const QFileInfo info = entries.fileInfo();
            const QString entryPath = info.filePath();
            const bool isFolder = isDir(entryPath, info) && !isSymLink(entryPath, info) && !isJunction(entryPath);
            if (keep && keep(entryPath, isFolder)) {
                allOk = false;
                continue;
            }
            bool removeOk = false;
            if (isFolder) {
                removeOk = removeRecursively(joinPath(path, entries.fileName()), onDeleted, errors, onError, moveToTrash, keep);
            } else {
                // The folder was made writable above, before its entries:
                // looking at it again for each of them changes nothing.
                QString removeError;
                removeOk = moveToTrash ? moveToTrash(entryPath, &removeError) : remove(entryPath, &removeError);
                if (removeOk) {
                    if (onDeleted) {
                        onDeleted(entryPath, false);
                    }
                } else {
                    if (errors) {
                        errors->append(QCoreApplication::translate("FileSystem", "Error removing \"%1\": %2")
                                           .arg(QDir::toNativeSeparators(entryPath), removeError));
                    }
                    if (onError) {
                        onError(entryPath, false);
                    }
                    qCWarning(lcFileSystem) << "Error removing " << entryPath << ':' << removeError;
                }
            }
            if (!removeOk) {
                allOk = false;
            }
        }
        if (!allOk) {
            return false;
        }
    }

    QString folder = path;
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/'))) {
        folder.chop(1);
    }
    FilePermissionsRestore parentPermissions(QFileInfo(folder).absolutePath(), FolderPermissions::ReadWrite);
    setFolderPermissions(path, FolderPermissions::ReadWrite);
    QString removeError;
    std::error_code error;
    const bool existed = std::filesystem::remove(toStdPath(longWinPath(folder)), error);
    if (error) {
        removeError = QString::fromStdString(error.message());
        qCWarning(lcFileSystem) << removeError << folder;
        allOk = false;
    } else if (!existed) {
        qCWarning(lcFileSystem) << "File is already deleted" << folder;
    }

    if (allOk) {
        if (onDeleted) {
            onDeleted(path, true);
        }
    } else {
        if (errors) {
            errors->append(QCoreApplication::translate("FileSystem", "Could not remove folder \"%1\"").arg(QDir::toNativeSeparators(path)));
        }
        if (onError) {
            onError(path, true);
        }
        qCWarning(lcFileSystem) << "Error removing folder" << path << removeError;
    }
    return allOk;
}

} // namespace FHX
