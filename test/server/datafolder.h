#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>

struct stat;

namespace FHX::Emulator {

// One user's files in a folder on disk, changed and read without ever
// following a symbolic link: every step below the root is opened with
// O_NOFOLLOW, so a link someone placed inside the folder is neither followed
// nor removed through. Paths are lists of names below the root.
//
// Each operation answers 0 or the errno value that made it fail; a failed
// operation leaves the disk as it was.
class DataFolder
{
public:
    // The longest name in bytes the server accepts, the limit of the common
    // Linux file systems.
    static constexpr int maxNameBytes = 255;

    explicit DataFolder(const QString &root);

    QString root() const { return _root; }
    QString absolutePath(const QStringList &path) const;

    int makeFolder(const QStringList &path) const;
    // A new empty file; fails when anything of that name exists.
    int createFile(const QStringList &path) const;
    // Replaces the content of a file atomically (a temporary file beside it
    // is renamed over it) and stamps its modification time.
    int writeFile(const QStringList &path, const QByteArray &content, qint64 mtime) const;
    // Replaces the content of a file with a file written elsewhere on the same
    // file system (open as descriptor, found at temporaryPath): it is stamped
    // and renamed over the file in one step.
    int adoptFile(const QStringList &path, int descriptor, const QString &temporaryPath, qint64 mtime) const;
    // Copies a file, or a folder with (or without) everything in it, to a
    // name that must be free.
    int copy(const QStringList &from, const QStringList &to, bool withChildren = true) const;
    // Removes a file or a folder with everything in it; links inside are
    // removed as links, never followed.
    int remove(const QStringList &path) const;
    // Renames to a name that must be free on disk.
    int rename(const QStringList &from, const QStringList &to) const;
    // Moves into the trash folder (a folder beside the root) under a name
    // that no earlier deletion used: "<name>.d<time>", with a counter when
    // that exists already.
    int moveToTrash(const QStringList &path, qint64 now, QString *trashName) const;
    int read(const QStringList &path, QByteArray *content) const;
    // Opens a regular file for reading; its descriptor goes to `descriptor`
    // and belongs to the caller. A link at any step, or anything but a
    // regular file at the end, is refused.
    int openForReading(const QStringList &path, int *descriptor) const;

    QString trashFolder() const { return _root + QStringLiteral("_trashbin"); }

    // The server's own record of a file or folder (its id and ETag) lives in
    // an extended attribute of it: renames carry it along, and no client can
    // list or download it.
    static constexpr char recordAttribute[] = "user.tessarine.server";
    // Reads the record and the status of the entry at an absolute path,
    // without following a link; ENODATA when it has no record.
    static int readRecord(const QString &absolutePath, QByteArray *record, struct stat *info);
    // Writes the record that `record` makes from the entry's current status
    // (so that it names the very content it was made for).
    int writeRecord(const QStringList &path, const std::function<QByteArray(const struct stat &)> &record) const;

private:
    // A descriptor of the folder that holds the last name of the path, or -1
    // with errno set.
    int openParent(const QStringList &path) const;

    QString _root;
};

} // namespace FHX::Emulator
