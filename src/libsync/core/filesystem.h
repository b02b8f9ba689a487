#pragma once

// The sync library's own file-system helpers, beside those of the base
// library in filesystembase.h.

#include "common/filesystembase.h"
#include "common/syncjournalfilerecord.h"
#include "platform/filerename.h"
#include "core/seenentry.h"
#include "platform/filestatus.h"
#include "tessarinesynclib.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <filesystem>
#include <functional>

namespace FHX {
class Vfs;
}

namespace FHX::FileSystem {

// Whether the two files hold the same bytes. False when either cannot be opened.
TESSARINESYNC_EXPORT bool fileEquals(const QString &fn1, const QString &fn2);

// How far a file is looked into when its size and whole-second time are as
// seen but figures that tell a change are not.
enum class ContentLook {
    // Its content is compared with the seen checksum: where they agree, only
    // metadata changed (a chmod, an attribute, a file written back as it
    // was). Discovery judges so: a chmod is no reason to upload.
    Checksum,
    // Before an act that would destroy the entry: any such change counts,
    // except a new time of last access alone (the change time set with it,
    // nothing else moved) over the content seen.
    AccessTimeOnly,
};

// The one judgement whether a local entry is the one that was seen, asked by
// discovery against the journal's record and, just before the act, by every
// job that removes, replaces, overwrites or dehydrates local content. Kind
// (a symbolic link never is a file or folder), birth time, size and
// modification time must agree; a file that also agrees in the fraction of a
// second, change time and inode is unchanged; one that does not is looked
// into as `look` says. A file replaced by one of the same size and time, or
// written and given its old time back, has another change time; a folder
// made again, another birth time, whatever inode number it got. Where the
// file system does not keep inode numbers (FAT, exFAT, SMB, FUSE), another
// inode alone is no change. `actual` is what the entry at `path` is now.
TESSARINESYNC_EXPORT LocalChange compareWithSeen(const QString &path, const Platform::FileStatus &actual, const SeenEntry &seen, ContentLook look);
// The same judgement of the entry at `root` followed by `relative`, for
// discovery: the two are joined only where the judgement looks past the
// figures (into the content, at the file system), which an unchanged file,
// most of any tree, never needs.
TESSARINESYNC_EXPORT LocalChange compareWithSeen(
    const QString &root, const QString &relative, const Platform::FileStatus &actual, const SeenEntry &seen, ContentLook look);

// What the journal's record says of the local entry as the last run left it.
TESSARINESYNC_EXPORT SeenEntry seenEntryOfRecord(const SyncJournalFileRecord &record);

// Whether the entry at `path` is still the one discovery saw, by the
// judgement above before an act that would destroy it. One look at the entry
// itself (and at its file system only when the inode alone differs). An entry
// that is gone counts as unchanged: nothing of it is left to keep. A
// placeholder seen as one is unchanged while `vfs` (may be null) still takes
// it for a dehydrated one and its change time is the one seen: written into,
// it may still look like one (in suffix mode a file of one byte does).
TESSARINESYNC_EXPORT bool isUnchangedSinceDiscovery(const QString &path, const SeenEntry &seen, Vfs *vfs);

// Modification time of the entry itself in Unix seconds; 0 when unknown.
TESSARINESYNC_EXPORT qint64 getModTime(const QString &filename);

// Sets access and modification time of the entry itself; false on failure (logged).
TESSARINESYNC_EXPORT bool setModTime(const QString &filename, qint64 modTime);

// The size of the entry in bytes; 0 when it does not exist or cannot be
// examined. A symbolic link gives its own size, never that of its target.
TESSARINESYNC_EXPORT qint64 getSize(const QString &filename);

// The inode of the entry itself. `inode` is written only on success.
TESSARINESYNC_EXPORT bool getInode(const QString &filename, quint64 *inode);

// Moves the origin over the destination, replacing a file that stands there.
// This is the one rename that replaces: rename() never does. `errorString`
// must not be null; it receives the reason of a failure. The destination's
// folder is flushed before it returns unless `flush` leaves that to the caller.
TESSARINESYNC_EXPORT bool uncheckedRenameReplace(const QString &originFileName, const QString &destinationFileName, QString *errorString,
    Platform::FolderFlush flush = Platform::FolderFlush::Now);

// Makes the folder read-only for everyone, or writable for its owner again.
// Always true; a failure is only logged. `permissionsChanged`, when given,
// ends up true.
TESSARINESYNC_EXPORT bool setFolderPermissions(const QString &path, FolderPermissions permissions, bool *permissionsChanged = nullptr);

// Whether the owner may not write the folder (the entry itself, a symbolic
// link is not followed). False when the folder cannot be examined (logged).
TESSARINESYNC_EXPORT bool isFolderReadOnly(const std::filesystem::path &path);
TESSARINESYNC_EXPORT bool isFolderReadOnly(const QString &path);

// The folder that holds the entry at `path`: what precedes its last '/', "/"
// for an entry at the root, empty for a bare name.
TESSARINESYNC_EXPORT QString parentFolderPath(const QString &path);

// Holds a folder at a permission for the guard's lifetime: applies it when
// the folder has another one, and puts the previous one back on destruction
// when it changed it. Every copy restores on its own destruction.
class TESSARINESYNC_EXPORT FilePermissionsRestore
{
public:
    FilePermissionsRestore(const QString &path, FolderPermissions applyPermissions);
    ~FilePermissionsRestore();

    FilePermissionsRestore(const FilePermissionsRestore &) = default;
    FilePermissionsRestore &operator=(const FilePermissionsRestore &) = default;

private:
    QString folderPath;
    FolderPermissions previousPermissions = FolderPermissions::ReadWrite;
    bool restoreOnExit = false;
};

// The document that an office lock file belongs to.
struct TESSARINESYNC_EXPORT FileLockingInfo
{
    // Absolute path of the document; empty when none was found.
    QString lockedFilePath;
    // -1 nothing found, 0 the lock file exists (the document is being locked),
    // 1 the lock file is gone again (the document was unlocked).
    int lockState = -1;
};

// (path, isDirectory)
using RemoveEntryCallback = std::function<void(const QString &, bool)>;
// (path, errorText out) -> success
using MoveToTrashCallback = std::function<bool(const QString &, QString *)>;
// (path, isDirectory) -> the entry stays
using KeepEntryCallback = std::function<bool(const QString &, bool)>;

// Removes the folder and everything in it. Symbolic links inside are removed
// as entries, never followed. With `moveToTrash` set, files and links go
// through it instead of being deleted; folders are always removed directly.
// A failed entry leaves its folder (and the folders above it) in place: the
// walk goes on with the other entries and the result is false. `errors`, when
// given, collects one user-visible text per failure. `keep`, when given, is
// asked about each entry inside just before it is touched: an entry it keeps
// stays where it is, a folder with all it holds, and so do the folders above
// it; that is no failure, but the result is false. Every callable may be empty.
TESSARINESYNC_EXPORT bool removeRecursively(const QString &path,
    const RemoveEntryCallback &onDeleted = nullptr,
    QStringList *errors = nullptr,
    const RemoveEntryCallback &onError = nullptr,
    const MoveToTrashCallback &moveToTrash = nullptr,
    const KeepEntryCallback &keep = nullptr);

// The office lock-file prefix (".~lock." or "~$") that the path's file name
// starts with, or an empty string.
TESSARINESYNC_EXPORT QString filePathLockFilePatternMatch(const QString &path);

// The office lock files in the folder, in listing order.
TESSARINESYNC_EXPORT QStringList findAllLockFilesInDir(const QString &dirPath);

// The document that the lock file belongs to; `lockFileNamePattern` is what
// filePathLockFilePatternMatch gave for it.
TESSARINESYNC_EXPORT FileLockingInfo lockFileTargetFilePath(const QString &lockFilePath, const QString &lockFileNamePattern);

// Whether the path ends in one of the office document extensions (exact case).
TESSARINESYNC_EXPORT bool isMatchingOfficeFileExtension(const QString &path);

} // namespace FHX::FileSystem
