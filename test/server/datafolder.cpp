/*
 * Does the file operations below one root folder, with paths given as lists of names. Operations
 * on an entry first open its parent with openParent(), one folder at a time and without following
 * links, and then act on the last name relative to that descriptor; readRecord() instead takes a
 * whole path. Results are 0 or an errno value. Content is written under a hidden temporary name
 * and renamed into place, so a half-written file does not show under its real name. The static
 * helpers for copying and removing call themselves for subfolders.
 */
#include "datafolder.h"

#include <QtCore/QFile>
#include <QtCore/QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <utility>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace FHX::Emulator {

namespace {
    // Closes the descriptor it holds.
    class Descriptor
    {
    public:
        // Takes the result of an open call as it is, with -1 for a failure. Nothing here touches
        // errno, so the caller can still read it afterwards.
        explicit Descriptor(int fd = -1)
            : _fd(fd)
        {
        }
        // Runs after the value of a "return errno" has been copied, so closing does not change the
        // error that a method reports.
        ~Descriptor()
        {
            if (_fd >= 0) {
                ::close(_fd);
            }
        }
        // Two holders of one number would close it twice, and the second close could hit a file
        // opened in between.
        Descriptor(const Descriptor &) = delete;
        Descriptor &operator=(const Descriptor &) = delete;
        int get() const { return _fd; }
        bool isValid() const { return _fd >= 0; }
        // Hands the descriptor to the caller, who then has to close it; the destructor finds -1
        // and does nothing.
        int release() { return std::exchange(_fd, -1); }

    private:
        int _fd;
    };

    QByteArray encoded(const QString &name)
    {
        return name.toUtf8();
    }

    int openFolderIn(int parent, const QByteArray &name)
    {
        // A link in place of the folder makes the call fail, as does anything else that is no
        // folder.
        return ::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }

    // Renames without replacing what exists at the target.
    int renameNoReplace(int fromFolder, const QByteArray &from, int toFolder, const QByteArray &to)
    {
        if (::renameat2(fromFolder, from.constData(), toFolder, to.constData(), RENAME_NOREPLACE) == 0) {
            return 0;
        }
        // These two say that the flag is not supported; any other error, EEXIST among them, is the
        // result. EINVAL also stands for a folder moved into itself, and then renameat() below
        // fails with it once more.
        if (errno != EINVAL && errno != ENOSYS) {
            return errno;
        }
        // A file system without the flag: check first, then rename.
        struct stat info;
        // Links are not followed, so one that points nowhere still counts as an existing name.
        if (::fstatat(toFolder, to.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
            return EEXIST;
        }
        return ::renameat(fromFolder, from.constData(), toFolder, to.constData()) == 0 ? 0 : errno;
    }

    int writeAll(int fd, const char *data, qint64 size)
    {
        // write() may take less than it is offered, so the loop goes on from where it stopped. If
        // each call takes all it gets, 2.5 MiB go out as 1, 1 and 0.5 MiB. After EINTR nothing was
        // written, and the same piece is tried again.
        while (size > 0) {
            const ssize_t written = ::write(fd, data, static_cast<size_t>(qMin<qint64>(size, 1 << 20)));
            if (written < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return errno;
            }
            data += written;
            size -= written;
        }
        return 0;
    }

    // A new file with a fresh hidden name in the folder; its name goes to `name`.
    int createTemporary(int folder, QByteArray *name)
    {
        // O_EXCL makes sure the file is new, and only a name already taken leads to another
        // attempt. The caller closes the descriptor and renames or unlinks the file.
        for (int attempt = 0; attempt < 100; ++attempt) {
            *name = ".tessarine-part-" + QByteArray::number(QRandomGenerator::global()->generate64(), 16);
            const int fd = ::openat(folder, name->constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
            if (fd >= 0 || errno != EEXIST) {
                return fd;
            }
        }
        errno = EEXIST;
        return -1;
    }

    // Removes an entry with everything below it, children first, since a folder has to be empty to
    // go. A link is removed itself and what it points to stays.
    int removeIn(int folder, const QByteArray &name)
    {
        struct stat info;
        if (::fstatat(folder, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            return errno;
        }
        if (!S_ISDIR(info.st_mode)) {
            return ::unlinkat(folder, name.constData(), 0) == 0 ? 0 : errno;
        }
        const int fd = openFolderIn(folder, name);
        if (fd < 0) {
            return errno;
        }
        // On success the listing owns the descriptor and closedir() closes it. On failure it is
        // still ours to close, after errno has been saved.
        DIR *listing = ::fdopendir(fd);
        if (!listing) {
            const int error = errno;
            ::close(fd);
            return error;
        }
        int result = 0;
        while (dirent *entry = ::readdir(listing)) {
            const QByteArray child(entry->d_name);
            if (child == "." || child == "..") {
                continue;
            }
            // The first failure ends the walk, and what was removed up to then stays removed.
            if (const int error = removeIn(::dirfd(listing), child)) {
                result = error;
                break;
            }
        }
        ::closedir(listing);
        if (result != 0) {
            return result;
        }
        return ::unlinkat(folder, name.constData(), AT_REMOVEDIR) == 0 ? 0 : errno;
    }

    // Copies one plain file through a temporary file in the target folder. An existing target is
    // not replaced: the final rename then gives EEXIST, and the temporary file is removed.
    int copyFileIn(int fromFolder, const QByteArray &from, int toFolder, const QByteArray &to)
    {
        Descriptor source(::openat(fromFolder, from.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!source.isValid()) {
            return errno;
        }
        struct stat info;
        if (::fstat(source.get(), &info) != 0) {
            return errno;
        }
        // Asked of the open descriptor, so the answer holds for the very file that is read below,
        // even if the name has been given to another one since.
        if (!S_ISREG(info.st_mode)) {
            return EINVAL;
        }
        QByteArray temporary;
        Descriptor target(createTemporary(toFolder, &temporary));
        if (!target.isValid()) {
            return errno;
        }
        int result = 0;
        char buffer[1 << 16];
        for (;;) {
            const ssize_t got = ::read(source.get(), buffer, sizeof buffer);
            // An interrupted read is repeated. Otherwise 0 is the end of the file and a negative
            // value an error, and both leave the loop.
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                result = got < 0 ? errno : 0;
                break;
            }
            if ((result = writeAll(target.get(), buffer, got)) != 0) {
                break;
            }
        }
        if (result == 0) {
            // Set after the last write, which would move the modification time again. The copy
            // thus carries the times of its source.
            const timespec times[2] = {info.st_atim, info.st_mtim};
            ::futimens(target.get(), times);
            result = renameNoReplace(toFolder, temporary, toFolder, to);
        }
        if (result != 0) {
            ::unlinkat(toFolder, temporary.constData(), 0);
        }
        return result;
    }

    // Copies a file, or a folder with or without its content. The target must not exist yet:
    // mkdirat() gives EEXIST for a folder, as the rename does for a file, so two folders are not
    // merged.
    int copyIn(int fromFolder, const QByteArray &from, int toFolder, const QByteArray &to, bool withChildren)
    {
        struct stat info;
        if (::fstatat(fromFolder, from.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            return errno;
        }
        if (!S_ISDIR(info.st_mode)) {
            return copyFileIn(fromFolder, from, toFolder, to);
        }
        // Opened before the target is made, so a source that cannot be read leaves no empty folder
        // behind.
        Descriptor source(openFolderIn(fromFolder, from));
        if (!source.isValid()) {
            return errno;
        }
        if (::mkdirat(toFolder, to.constData(), 0755) != 0) {
            return errno;
        }
        if (!withChildren) {
            return 0;
        }
        Descriptor target(openFolderIn(toFolder, to));
        if (!target.isValid()) {
            return errno;
        }
        // The listing takes over the descriptor it is given, so it gets a duplicate; the original
        // is still needed to reach the children and is closed by its holder.
        DIR *listing = ::fdopendir(::dup(source.get()));
        if (!listing) {
            return errno;
        }
        int result = 0;
        while (dirent *entry = ::readdir(listing)) {
            const QByteArray child(entry->d_name);
            if (child == "." || child == "..") {
                continue;
            }
            struct stat childInfo;
            // Links and special files stay behind, as the server never lists them.
            if (::fstatat(source.get(), child.constData(), &childInfo, AT_SYMLINK_NOFOLLOW) != 0
                || !(S_ISDIR(childInfo.st_mode) || S_ISREG(childInfo.st_mode))) {
                continue;
            }
            // Subfolders are copied whole, because withChildren matters for the topmost folder
            // alone.
            if ((result = copyIn(source.get(), child, target.get(), child, true)) != 0) {
                break;
            }
        }
        ::closedir(listing);
        return result;
    }

    // Only a plain file, or nothing, of that name is replaced: a link or
    // anything else is left alone.
    int refuseNonFile(int parent, const QByteArray &name)
    {
        struct stat info;
        // A failed lookup passes as well, which is the normal case of a new file; a real problem
        // with the folder shows in the steps that follow.
        if (::fstatat(parent, name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(info.st_mode)) {
            return EEXIST;
        }
        return 0;
    }

    // Gives new content its modification time and renames it over the name
    // in one step.
    int stampAndMove(int descriptor, qint64 mtime, int fromFolder, const QByteArray &from, int parent, const QByteArray &name)
    {
        // Whole seconds, for access and modification alike. Stamping comes before the rename so
        // that the file has its time from the moment it appears under its name.
        const timespec times[2] = {{mtime, 0}, {mtime, 0}};
        if (::futimens(descriptor, times) != 0) {
            return errno;
        }
        // Replaces an existing file in one step, so a reader sees the old content or the new. Both
        // names have to be on one file system, else this fails with EXDEV.
        if (::renameat(fromFolder, from.constData(), parent, name.constData()) != 0) {
            return errno;
        }
        return 0;
    }
} // namespace

DataFolder::DataFolder(const QString &root)
    : _root(root)
{
}

QString DataFolder::absolutePath(const QStringList &path) const
{
    // With the root "/data", the path "docs", "a.txt" gives "/data/docs/a.txt".
    return path.isEmpty() ? _root : _root + QLatin1Char('/') + path.join(QLatin1Char('/'));
}

int DataFolder::openParent(const QStringList &path) const
{
    // The root itself is the operator's choice and may be a link.
    int fd = ::open(QFile::encodeName(_root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Stops before the last name: for "docs", "old", "a.txt" it opens "docs" and then "old". A
    // path of one name, or an empty one, gives the root. Methods that go on to use path.last()
    // need at least one name.
    for (qsizetype i = 0; fd >= 0 && i + 1 < path.size(); ++i) {
        const int next = openFolderIn(fd, encoded(path.at(i)));
        // Kept across the close, which could overwrite it, because callers read errno when they
        // get -1.
        const int error = errno;
        ::close(fd);
        fd = next;
        errno = error;
    }
    return fd;
}

int DataFolder::makeFolder(const QStringList &path) const
{
    Descriptor parent(openParent(path));
    if (!parent.isValid()) {
        return errno;
    }
    // An existing entry of that name gives EEXIST, whatever its kind.
    return ::mkdirat(parent.get(), encoded(path.last()).constData(), 0755) == 0 ? 0 : errno;
}

int DataFolder::createFile(const QStringList &path) const
{
    Descriptor parent(openParent(path));
    if (!parent.isValid()) {
        return errno;
    }
    // Leaves an empty file, closed again on return. O_EXCL turns any existing name, even a link,
    // into EEXIST.
    Descriptor file(::openat(parent.get(), encoded(path.last()).constData(),
        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    return file.isValid() ? 0 : errno;
}

int DataFolder::writeFile(const QStringList &path, const QByteArray &content, qint64 mtime) const
{
    Descriptor parent(openParent(path));
    if (!parent.isValid()) {
        return errno;
    }
    const QByteArray name = encoded(path.last());
    // Comes before the temporary file is made, so a refusal leaves nothing to clean up.
    if (const int refused = refuseNonFile(parent.get(), name)) {
        return refused;
    }
    QByteArray temporary;
    // Made in the target's own folder, so that the rename stays within one file system.
    Descriptor file(createTemporary(parent.get(), &temporary));
    if (!file.isValid()) {
        return errno;
    }
    int result = writeAll(file.get(), content.constData(), content.size());
    if (result == 0) {
        result = stampAndMove(file.get(), mtime, parent.get(), temporary, parent.get(), name);
    }
    // After a successful rename the temporary name is gone; after a failure the unfinished file
    // still has it and is removed.
    if (result != 0) {
        ::unlinkat(parent.get(), temporary.constData(), 0);
    }
    return result;
}

int DataFolder::adoptFile(const QStringList &path, int descriptor, const QString &temporaryPath, qint64 mtime) const
{
    Descriptor parent(openParent(path));
    if (!parent.isValid()) {
        return errno;
    }
    const QByteArray name = encoded(path.last());
    if (const int refused = refuseNonFile(parent.get(), name)) {
        return refused;
    }
    // A temporary file may have been made readable by its owner alone; this gives it the mode that
    // files written here are created with.
    if (::fchmod(descriptor, 0644) != 0) {
        return errno;
    }
    // The temporary file is named by a whole path, hence AT_FDCWD. It has to be on the root's file
    // system, which is why ControlHandler::bodyFolder() picks the tree's own folder. The
    // descriptor stays the caller's to close, and after a failure the file is still at its old
    // path.
    return stampAndMove(descriptor, mtime, AT_FDCWD, QFile::encodeName(temporaryPath), parent.get(), name);
}

int DataFolder::copy(const QStringList &from, const QStringList &to, bool withChildren) const
{
    Descriptor source(openParent(from));
    if (!source.isValid()) {
        return errno;
    }
    Descriptor target(openParent(to));
    if (!target.isValid()) {
        return errno;
    }
    const QByteArray targetName = encoded(to.last());
    const int result = copyIn(source.get(), encoded(from.last()), target.get(), targetName, withChildren);
    if (result != 0 && result != EEXIST) {
        // Nothing half copied stays behind.
        removeIn(target.get(), targetName);
    }
    return result;
}

int DataFolder::remove(const QStringList &path) const
{
    Descriptor parent(openParent(path));
    if (!parent.isValid()) {
        return errno;
    }
    return removeIn(parent.get(), encoded(path.last()));
}

int DataFolder::rename(const QStringList &from, const QStringList &to) const
{
    Descriptor source(openParent(from));
    if (!source.isValid()) {
        return errno;
    }
    Descriptor target(openParent(to));
    if (!target.isValid()) {
        return errno;
    }
    // An existing target is not replaced and gives EEXIST.
    return renameNoReplace(source.get(), encoded(from.last()), target.get(), encoded(to.last()));
}

int DataFolder::moveToTrash(const QStringList &path, qint64 now, QString *trashName) const
{
    Descriptor parent(openParent(path));
    if (!parent.isValid()) {
        return errno;
    }
    // Whether mkdir() made the folder or found it there does not matter; the open that follows
    // decides, and it refuses a link.
    const QByteArray trashPath = QFile::encodeName(trashFolder());
    ::mkdir(trashPath.constData(), 0755);
    Descriptor trash(::open(trashPath.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!trash.isValid()) {
        // The server's own trash is broken, whatever the name was.
        return EIO;
    }
    const QString name = path.last();
    for (int counter = 0; counter < 10000; ++counter) {
        // With now = 1000, "a.txt" becomes "a.txt.d1000", and if that is taken "a.txt.d1000.1",
        // then "a.txt.d1000.2".
        QString suffix = QStringLiteral(".d") + QString::number(now);
        if (counter > 0) {
            suffix += QLatin1Char('.') + QString::number(counter);
        }
        // A long name is shortened so that the suffix still fits.
        QString base = name;
        // The limit is in UTF-8 bytes, not characters, so the encoded length is measured again
        // after each cut. A surrogate pair is cut as a whole, since half of one cannot be encoded.
        while (encoded(base + suffix).size() > maxNameBytes) {
            base.chop(base.size() >= 2 && base.at(base.size() - 1).isLowSurrogate() ? 2 : 1);
        }
        const int result = renameNoReplace(parent.get(), encoded(name), trash.get(), encoded(base + suffix));
        // The rename itself finds out whether a name is free, and a taken one leads to the next
        // counter. Any other result, success or error, ends the search.
        if (result != EEXIST && result != ENOTEMPTY) {
            if (result == 0 && trashName) {
                *trashName = base + suffix;
            }
            return result;
        }
    }
    return EEXIST;
}

int DataFolder::read(const QStringList &path, QByteArray *content) const
{
    Descriptor parent(openParent(path));
    if (!parent.isValid()) {
        return errno;
    }
    Descriptor file(::openat(parent.get(), encoded(path.last()).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!file.isValid()) {
        return errno;
    }
    // Cleared once the file is open, so a failed open leaves the caller's data alone. An error
    // while reading leaves the part read so far in it.
    content->clear();
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return errno;
        }
        if (got == 0) {
            return 0;
        }
        content->append(buffer, got);
    }
}

int DataFolder::readRecord(const QString &absolutePath, QByteArray *record, struct stat *info)
{
    const QByteArray path = QFile::encodeName(absolutePath);
    // Filled in before the attribute is looked up, so the caller has the file's data even when
    // there is no record and ENODATA comes back. Neither call follows a link in the last place.
    if (::lstat(path.constData(), info) != 0) {
        return errno;
    }
    // Bounds the record: a longer one is not cut short but fails with ERANGE.
    char buffer[256];
    const ssize_t size = ::lgetxattr(path.constData(), recordAttribute, buffer, sizeof buffer);
    if (size < 0) {
        return errno;
    }
    *record = QByteArray(buffer, size);
    return 0;
}

int DataFolder::writeRecord(const QStringList &path, const std::function<QByteArray(const struct stat &)> &record) const
{
    int fd = -1;
    // The root has no parent to be opened from, and path.last() would not be valid for it.
    if (path.isEmpty()) {
        fd = ::open(QFile::encodeName(_root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } else {
        Descriptor parent(openParent(path));
        if (!parent.isValid()) {
            return errno;
        }
        // Non-blocking: a FIFO put in place of the file must not hang the server.
        fd = ::openat(parent.get(), encoded(path.last()).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    }
    Descriptor entry(fd);
    if (!entry.isValid()) {
        return errno;
    }
    struct stat info;
    if (::fstat(entry.get(), &info) != 0) {
        return errno;
    }
    if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
        return EINVAL;
    }
    // The record is made from the state of the very descriptor it is then stored on, so both
    // belong to the same file even if the name changes hands meanwhile.
    const QByteArray value = record(info);
    return ::fsetxattr(entry.get(), recordAttribute, value.constData(), value.size(), 0) == 0 ? 0 : errno;
}

// On success the caller owns the descriptor and has to close it; on failure the output is not
// touched.
int DataFolder::openForReading(const QStringList &path, int *descriptor) const
{
    if (path.isEmpty()) {
        return EISDIR;
    }
    Descriptor parent(openParent(path));
    if (!parent.isValid()) {
        return errno;
    }
    // Without O_NONBLOCK a FIFO put in place of the file would hang the
    // server until someone writes to it; a regular file ignores the flag.
    Descriptor file(::openat(parent.get(), encoded(path.last()).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file.isValid()) {
        return errno;
    }
    struct stat info;
    if (::fstat(file.get(), &info) != 0) {
        return errno;
    }
    // Checked after opening, on the descriptor itself, so the kind cannot change between the check
    // and the use. A folder gets an error of its own, which lets callers tell it from a FIFO or a
    // device.
    if (!S_ISREG(info.st_mode)) {
        return S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
    }
    *descriptor = file.release();
    return 0;
}

} // namespace FHX::Emulator
