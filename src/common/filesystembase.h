#pragma once

#include "common/rezirlib.h"

#include <QtCore/QFileInfo>
#include <QtCore/QLoggingCategory>
#include <QtCore/QObject>
#include <QtCore/QString>

#include <filesystem>
#include <functional>

class QFile;

namespace FHX {

// Every file-system function logs here, those of the sync library as well.
REZIR_EXPORT const QLoggingCategory &lcFileSystem();

// The primitive questions and changes about local paths that the whole system
// relies on. Paths are local paths with '/' separators.
namespace FileSystem {
    Q_NAMESPACE_EXPORT(REZIR_EXPORT)

    // How isFileLocked means to open the file: whether others may still read
    // and write it (Shared), nobody else may touch it (Exclusive), or it is only
    // to be read while others may still write (SharedRead).
    enum class LockMode {
        Shared = 0,
        Exclusive = 1,
        SharedRead = 2,
    };
    Q_ENUM_NS(LockMode)

    // The access a file or folder is to grant to ordinary users.
    enum class FolderPermissions {
        ReadOnly = 0,
        ReadWrite = 1,
    };

    // --- tests ---

    // Whether the name ends in ".lnk" (case-sensitive). A pure name test: such
    // files are ordinary files here.
    REZIR_EXPORT bool isLnkFile(const QString &filename);

    // Whether the path names a user exclude list: ".sync-exclude.lst" or
    // "exclude.lst", alone or after a '/', in any case.
    REZIR_EXPORT bool isExcludeFile(const QString &filePath);

    // These six answer from `fileInfo` when its filePath() is exactly
    // `filename`, so a caller that already holds the information costs no
    // further look-up; otherwise they look the path up afresh. Callers without
    // information pass a default QFileInfo.
    REZIR_EXPORT bool fileExists(const QString &filename, const QFileInfo &fileInfo = QFileInfo());
    REZIR_EXPORT bool isDir(const QString &filename, const QFileInfo &fileInfo = QFileInfo());
    REZIR_EXPORT bool isFile(const QString &filename, const QFileInfo &fileInfo = QFileInfo());
    REZIR_EXPORT bool isReadable(const QString &filename, const QFileInfo &fileInfo = QFileInfo());
    REZIR_EXPORT bool isWritable(const QString &filename, const QFileInfo &fileInfo = QFileInfo());
    REZIR_EXPORT bool isSymLink(const QString &filename, const QFileInfo &fileInfo = QFileInfo());

    // Whether the entry is hidden (here: its name begins with a dot).
    REZIR_EXPORT bool isFileHidden(const QString &filename);

    // Whether the path is a directory junction. There are none on Linux: a
    // link to a folder is a symbolic link, which isSymLink tells.
    REZIR_EXPORT bool isJunction(const QString &filename);

    // Whether another program holds the file so that it cannot be used in
    // that mode. False for a missing file; other failures are logged and also
    // give false.
    REZIR_EXPORT bool isFileLocked(const QString &fileName, LockMode mode);

    // The permission bits of the path (following a final symbolic link), and
    // of the entry itself. perms::unknown for a missing path, perms::none when
    // the path cannot be examined (logged).
    REZIR_EXPORT std::filesystem::perms filePermissionsWin(const QString &filename);
    REZIR_EXPORT std::filesystem::perms filePermissionsWinSymlinkSafe(const QString &filename);

    // The form of a path that the system's own file calls take. Linux has no
    // length limit to escape, so the path is handed back as it is.
    REZIR_EXPORT QString longWinPath(const QString &inpath);
    REZIR_EXPORT QString pathtoUNC(const QString &str);

    // The file name appended to the folder path with exactly the separator it
    // lacks. An empty part is a caller's mistake: it is logged and the other
    // part comes back alone.
    REZIR_EXPORT QString joinPath(const QString &path, const QString &file);

    // The name of the file system that holds the path ("FAT32", "exFAT",
    // "NTFS", "ext4", ...), or empty. For this library's own use.
    QString volumeFileSystemName(const QString &path);

    // Whether names on the file system that holds the path must follow the
    // Windows rules (none of the characters backslash, ':', '?', '*', '"',
    // '<', '>', '|', no trailing period): FAT, exFAT and NTFS volumes, SMB
    // shares, FUSE (which may be NTFS) and a file system that cannot be told.
    // The others take any name without '/' or a null character.
    REZIR_EXPORT bool namesFollowWindowsRules(const QString &path);

    // Whether the file system that holds the path keeps an entry's inode
    // number while the entry lives. FAT and exFAT make one up each time an
    // entry is loaded, and so do SMB mounts without server inode numbers
    // (which cannot be told apart from the others) and FUSE mounts: there a
    // new number is no new entry.
    REZIR_EXPORT bool keepsInodeNumbers(const QString &path);

    // For tests: answers the file-system name of every path in place of the
    // platform layer; an empty function restores it. Thread-safe.
    REZIR_EXPORT void setVolumeFileSystemNameLookup(std::function<QString(const QString &path)> lookup);

    // --- changes ---

    // Renames without replacing an existing destination. On failure the error
    // text (when asked for) receives the reason; it is left alone on success.
    REZIR_EXPORT bool rename(const QString &originFileName, const QString &destinationFileName, QString *errorString = nullptr);

    // Removes a file, read-only or not.
    REZIR_EXPORT bool remove(const QString &fileName, QString *errorString = nullptr);

    // Moves the file or folder to the desktop's trash.
    REZIR_EXPORT bool moveToTrash(const QString &filename, QString *errorString = nullptr);

    // Opens the file that `file` names for reading while other programs may go
    // on writing, renaming and deleting it, positioned at `seek` (a position
    // past the end is allowed). On failure the QFile is closed and the error
    // text receives the reason; on success it is emptied.
    REZIR_EXPORT bool openAndSeekFileSharedRead(QFile *file, QString *error, qint64 seek);

    REZIR_EXPORT void setFileHidden(const QString &filename, bool hidden);

    // Makes a file or folder read-only for everyone, or writable again for its
    // owner. A missing path is left alone; failures are logged.
    REZIR_EXPORT void setFileReadOnly(const QString &filename, bool readonly);

    // As setFileReadOnly, except that making writable is skipped (false) when
    // the owner can already write.
    REZIR_EXPORT bool setFileReadOnlyWeak(const QString &filename, bool readonly);

    // Denies writing to ordinary users, or lifts that again. True when the new
    // access was written.
    REZIR_EXPORT bool setAclPermission(const QString &path, FolderPermissions permissions);

    // Carries permissions read with filePermissionsWin over to another file:
    // only whether it may be written is carried (no write bit at all makes it
    // read-only, any write bit writable for its owner).
    REZIR_EXPORT void setFilePermissionsWin(const QString &filename, const std::filesystem::perms &permissions);

    // A hook for the least access a sync folder needs; nothing to do here.
    REZIR_EXPORT void setFolderMinimumPermissions(const QString &filename);

} // namespace FileSystem
} // namespace FHX
