/*
 * Keeps the chunks of unfinished uploads as files on disk and joins them into one file, which is
 * then stored through the WebDAV handler. Paths come from `transferFolder`, which answers an empty
 * string for a bad name, so methods test for that before they touch the disk. `createTransfer` has
 * to come before `storeChunk`. A successful `join` takes the first chunk out of the transfer, so
 * its caller must go on to `removeTransfer` once the file is stored, or to `restore` when it is
 * not. The area's working files and folders start with a dot, which `isValidName` refuses, so they
 * cannot clash with a transfer or chunk.
 */
#include "uploadarea.h"

#include "filetree.h"
#include "serverrequest.h"
#include "serverstate.h"
#include "webdavhandler.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QLoggingCategory>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTemporaryFile>
#include <QtCore/QThreadPool>

#include <algorithm>
#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace FHX::Emulator {

Q_LOGGING_CATEGORY(lcUploadArea, "stratovel.test.server.uploadarea", QtInfoMsg)

namespace {
    // A real folder, not a link to one somewhere else.
    bool isRealFolder(const QString &path)
    {
        struct stat info {};
        return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode);
    }

    // An existing folder counts as success: EEXIST is let through, and the check afterwards turns
    // a file or a link of that name into ENOTDIR.
    int makeRealFolder(const QString &path)
    {
        if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0 && errno != EEXIST) {
            return errno;
        }
        return isRealFolder(path) ? 0 : ENOTDIR;
    }

    // The path itself has to be a real folder, since `QDir` would work on the folder behind a
    // link. Qt reports no errno for the removal, so a failure there becomes EIO.
    int removeTree(const QString &path)
    {
        // Links inside are removed as links: QDir::removeRecursively never follows them.
        if (!isRealFolder(path)) {
            return ENOENT;
        }
        return QDir(path).removeRecursively() ? 0 : EIO;
    }

    // Numbered chunks in numeric order, then the others by name.
    bool chunkOrder(const UploadArea::Chunk &left, const UploadArea::Chunk &right)
    {
        bool leftNumbered = false;
        bool rightNumbered = false;
        const qlonglong leftNumber = left.name.toLongLong(&leftNumbered);
        const qlonglong rightNumber = right.name.toLongLong(&rightNumbered);
        // Keeps "2" before "10", which a comparison by name would swap, and both before "a".
        if (leftNumbered != rightNumbered) {
            return leftNumbered;
        }
        if (leftNumbered && leftNumber != rightNumber) {
            return leftNumber < rightNumber;
        }
        // Also settles names with equal numbers: "01" comes before "1".
        return left.name < right.name;
    }
}

UploadArea::UploadArea(ServerState *state, const QString &areaName)
    : _state(state)
    , _areaName(areaName)
{
}

UploadArea::~UploadArea()
{
    // A temporary root must outlive the removals inside it.
    _removals.waitForDone();
}


bool UploadArea::isValidName(const QString &name)
{
    return FileTree::isValidName(name) && !name.startsWith(QLatin1Char('.'));
}

// The temporary folder is made on first use, which is why a const method changes `_temporaryRoot`.
// One that could not be made is kept and not tried again, so later calls answer empty too.
QString UploadArea::root() const
{
    if (!_state->dataFolder().isEmpty()) {
        return _state->dataFolder();
    }
    if (!_temporaryRoot) {
        _temporaryRoot = std::make_unique<QTemporaryDir>();
    }
    return _temporaryRoot->isValid() ? _temporaryRoot->path() : QString();
}

QString UploadArea::userFolder(const QString &userId) const
{
    const QString base = root();
    if (base.isEmpty() || !FileTree::isValidName(userId)) {
        return {};
    }
    const QString userRoot = base + QLatin1Char('/') + userId;
    const QString folder = userRoot + QLatin1Char('/') + _areaName;
    // `mkdir` makes one level at a time, so the user's folder comes first. Each level is also
    // checked to be no link, which keeps the area inside the root.
    if (makeRealFolder(userRoot) != 0 || makeRealFolder(folder) != 0) {
        qCWarning(lcUploadArea) << "Cannot use the upload folder" << folder;
        return {};
    }
    return folder;
}

// Makes the user's folder when needed but not the transfer's: a path in the answer does not mean
// that the transfer exists.
QString UploadArea::transferFolder(const QString &userId, const QString &transfer) const
{
    const QString folder = userFolder(userId);
    if (folder.isEmpty() || !isValidName(transfer)) {
        return {};
    }
    return folder + QLatin1Char('/') + transfer;
}

bool UploadArea::hasTransfer(const QString &userId, const QString &transfer) const
{
    const QString folder = transferFolder(userId, transfer);
    return !folder.isEmpty() && isRealFolder(folder);
}

// Seconds since the epoch, and 0 when the transfer cannot be looked up.
qint64 UploadArea::transferTime(const QString &userId, const QString &transfer) const
{
    struct stat info {};
    const QString folder = transferFolder(userId, transfer);
    if (folder.isEmpty() || ::lstat(QFile::encodeName(folder).constData(), &info) != 0) {
        return 0;
    }
    return info.st_mtim.tv_sec;
}

int UploadArea::createTransfer(const QString &userId, const QString &transfer)
{
    const QString folder = transferFolder(userId, transfer);
    if (folder.isEmpty()) {
        return EINVAL;
    }
    // `makeRealFolder` answers 0 for a folder that is already there, so a duplicate has to be
    // caught here.
    if (isRealFolder(folder)) {
        return EEXIST;
    }
    // Without `QDir::Hidden` the listing leaves out names with a leading dot, so folders still
    // waiting for their removal do not count against the limit.
    if (QDir(userFolder(userId)).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size() >= maxTransfersPerUser) {
        return EDQUOT;
    }
    return makeRealFolder(folder);
}

int UploadArea::removeTransfer(const QString &userId, const QString &transfer)
{
    const QString folder = transferFolder(userId, transfer);
    if (folder.isEmpty() || !isRealFolder(folder)) {
        return ENOENT;
    }
    // Freeing the blocks of a large upload takes long enough to hold up the
    // answer; the folder is renamed out of the way at once and removed beside
    // the event loop.
    QTemporaryDir removed(userFolder(userId) + QStringLiteral("/.removed.XXXXXX"));
    if (!removed.isValid()) {
        // With no folder to move the transfer into, it is removed on the spot and the caller waits
        // for it.
        return removeTree(folder);
    }
    // Otherwise the destructor would delete the tree when this method returns, which is the very
    // wait to be avoided, and would do so while the pool works on the same folder.
    removed.setAutoRemove(false);
    const QString doomed = removed.path() + QStringLiteral("/transfer");
    if (::rename(QFile::encodeName(folder).constData(), QFile::encodeName(doomed).constData()) != 0) {
        // Saved first, since the `rmdir` below can change errno. The new folder is still empty at
        // this point, so `rmdir` is enough.
        const int error = errno;
        QDir().rmdir(removed.path());
        return error;
    }
    // The path is captured by value because `removed` is gone by the time the job runs.
    _removals.start([path = removed.path()]() {
        removeTree(path);
    });
    return 0;
}

// A missing transfer and one without chunks both give an empty list; `hasTransfer` tells them
// apart.
QList<UploadArea::Chunk> UploadArea::chunks(const QString &userId, const QString &transfer) const
{
    QList<Chunk> result;
    const QString folder = transferFolder(userId, transfer);
    if (folder.isEmpty() || !isRealFolder(folder)) {
        return result;
    }
    DIR *directory = ::opendir(QFile::encodeName(folder).constData());
    if (!directory) {
        return result;
    }
    while (const dirent *entry = ::readdir(directory)) {
        const QString name = QFile::decodeName(entry->d_name);
        struct stat info {};
        // Skips ".", "..", chunks still being written under a dot name, links and folders. The
        // lookup is relative to the open directory and does not follow links.
        if (!isValidName(name) || ::fstatat(::dirfd(directory), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0
            || !S_ISREG(info.st_mode)) {
            continue;
        }
        result.append({name, info.st_size, info.st_mtim.tv_sec});
    }
    ::closedir(directory);
    std::sort(result.begin(), result.end(), chunkOrder);
    return result;
}

bool UploadArea::hasChunk(const QString &userId, const QString &transfer, const QString &chunk) const
{
    const QString folder = transferFolder(userId, transfer);
    struct stat info {};
    return !folder.isEmpty() && isValidName(chunk)
        && ::lstat(QFile::encodeName(folder + QLatin1Char('/') + chunk).constData(), &info) == 0 && S_ISREG(info.st_mode);
}

int UploadArea::storeChunk(const QString &userId, const QString &transfer, const QString &chunk, ServerRequest &request)
{
    const QString folder = transferFolder(userId, transfer);
    if (folder.isEmpty() || !isValidName(chunk)) {
        return EINVAL;
    }
    if (!isRealFolder(folder)) {
        return ENOENT;
    }
    const QByteArray target = QFile::encodeName(folder + QLatin1Char('/') + chunk);
    // A body that spilled to a file in this area reaches its place by a
    // rename; anything else is written to a file beside it first, so that a
    // chunk is never seen half written and no link is written through.
    std::shared_ptr<QTemporaryFile> file = request.bodyFile;
    // Only a body file below this user's folder is taken over by a rename, which does not work
    // across file systems. A body held in memory or spilled elsewhere is copied.
    if (!file || !file->fileName().startsWith(userFolder(userId) + QLatin1Char('/'))) {
        // The dot keeps the unfinished file out of `chunks`. The early returns below leave
        // auto-remove on, so a failed copy is deleted along with the object.
        file = std::make_shared<QTemporaryFile>(folder + QStringLiteral("/.chunk.XXXXXX"));
        if (!file->open()) {
            return EIO;
        }
        if (request.bodyFile) {
            request.bodyFile->seek(0);
            while (!request.bodyFile->atEnd()) {
                const QByteArray piece = request.bodyFile->read(1024 * 1024);
                // An empty piece before the end means that reading failed; going on would loop
                // forever.
                if (piece.isEmpty() || file->write(piece) != piece.size()) {
                    return EIO;
                }
            }
        } else if (file->write(request.body) != request.body.size()) {
            return EIO;
        }
    }
    // Qt buffers writes. They have to reach the file before it appears under its final name, or
    // the chunk could be seen too short.
    if (!file->flush()) {
        return EIO;
    }
    // Replaces a chunk of the same name in one step: a reader finds either the old content or the
    // new.
    if (::rename(QFile::encodeName(file->fileName()).constData(), target.constData()) != 0) {
        return errno;
    }
    // The object still knows the file by its old name; with auto-remove off, destroying it does
    // not touch the disk.
    file->setAutoRemove(false);
    // The body file has become the chunk, so the request lets go of it. A body that was copied
    // stays with the request.
    if (file == request.bodyFile) {
        request.bodyFile.reset();
    }
    return 0;
}

int UploadArea::removeChunk(const QString &userId, const QString &transfer, const QString &chunk)
{
    const QString folder = transferFolder(userId, transfer);
    if (folder.isEmpty() || !isValidName(chunk) || !isRealFolder(folder)) {
        return ENOENT;
    }
    if (::unlink(QFile::encodeName(folder + QLatin1Char('/') + chunk).constData()) != 0) {
        return errno;
    }
    return 0;
}

namespace {
    // Copies in the kernel, without the data passing through this process.
    int copyRange(int source, qint64 sourceOffset, int target, qint64 targetOffset, qint64 length)
    {
        // The offsets are passed by pointer, so the kernel advances them and leaves the positions
        // of both descriptors alone. `join` relies on this when it seeks afterwards.
        loff_t from = sourceOffset;
        loff_t to = targetOffset;
        while (length > 0) {
            const ssize_t copied = ::copy_file_range(source, &from, target, &to, static_cast<size_t>(length), 0);
            // 0 means that the source ended before `length` bytes were copied, as when a chunk has
            // shrunk since it was listed. That is a failure, since the joined file would have a
            // gap.
            if (copied <= 0) {
                return copied < 0 ? errno : EIO;
            }
            length -= copied;
        }
        return 0;
    }

    int copyChunk(const QString &path, qint64 size, int target, qint64 targetOffset)
    {
        const int source = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (source < 0) {
            return errno;
        }
        const int result = copyRange(source, 0, target, targetOffset, size);
        ::close(source);
        return result;
    }
}

UploadArea::Joined UploadArea::join(const QString &userId, const QString &transfer) const
{
    Joined result;
    // Dropping the file also deletes what lies under its temporary name, so anything to be kept
    // has to be moved away before this is called.
    const auto fail = [&result](int failure) {
        result.file.reset();
        result.error = failure;
        return result;
    };
    const QString folder = transferFolder(userId, transfer);
    if (folder.isEmpty() || !isRealFolder(folder)) {
        return fail(ENOENT);
    }
    const QList<Chunk> parts = chunks(userId, transfer);
    // Beside the transfers, on the file system of the user's files.
    result.file = std::make_shared<QTemporaryFile>(userFolder(userId) + QStringLiteral("/.joined.XXXXXX"));
    QTemporaryFile *joined = result.file.get();
    if (!joined->open()) {
        return fail(EIO);
    }

    // Copying a large upload once more costs about as much as receiving it:
    // the first chunk becomes the file, descriptor included, and the others
    // are appended to it. (Shifting a file's blocks to put a larger chunk
    // first would cost more: the file system writes a file's unwritten data
    // out before it shifts its blocks, and a chunk just received is all
    // unwritten.)
    if (!parts.isEmpty()) {
        const QString basePath = folder + QLatin1Char('/') + parts.first().name;
        const int base = ::open(QFile::encodeName(basePath).constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        if (base < 0) {
            return fail(errno);
        }
        // Noted before anything is appended: `baseSize` is the only record of where the first
        // chunk ended, and both the cuts below and `restore` need it.
        result.baseChunk = parts.first().name;
        result.baseSize = parts.first().size;
        int failure = 0;
        // Chunks of 10, 10 and 4 bytes: the first stays where it is, the second goes to offset 10,
        // the third to 20, and `offset` ends at 24, the size of the whole.
        qint64 offset = parts.first().size;
        for (qsizetype i = 1; i < parts.size() && failure == 0; ++i) {
            failure = copyChunk(folder + QLatin1Char('/') + parts.at(i).name, parts.at(i).size, base, offset);
            offset += parts.at(i).size;
        }
        // Takes the place of the empty file that `joined` created. From here on the transfer lacks
        // its first chunk.
        if (failure == 0 && ::rename(QFile::encodeName(basePath).constData(), QFile::encodeName(joined->fileName()).constData()) != 0) {
            failure = errno;
        }
        if (failure != 0) {
            // The first chunk is whole again once the appended bytes are cut off.
            const bool cut = ::ftruncate(base, result.baseSize) == 0;
            ::close(base);
            if (!cut) {
                // A first chunk with foreign bytes at its end would spoil the next join, so the
                // whole transfer is dropped and the client has to start again.
                removeTree(folder);
            }
            return fail(failure);
        }
        // `joined` still has the descriptor of the empty file that the rename replaced. Pointing
        // the same descriptor number at the first chunk's file makes the object read and write the
        // joined content.
        if (::dup3(base, joined->handle(), O_CLOEXEC) < 0) {
            const int error = errno;
            // The rename has already happened here, so undoing it takes the old name as well as
            // the old size.
            const bool back = ::ftruncate(base, result.baseSize) == 0
                && ::rename(QFile::encodeName(joined->fileName()).constData(), QFile::encodeName(basePath).constData()) == 0;
            ::close(base);
            if (!back) {
                removeTree(folder);
            }
            return fail(error);
        }
        ::close(base);
        if (!joined->seek(offset)) {
            // Has to come before `fail`, which drops the file and would delete the first chunk
            // with it.
            restore(userId, transfer, result);
            return fail(EIO);
        }
        return result;
    }

    // A transfer without chunks joins to an empty file. `baseChunk` stays empty, so `restore` has
    // nothing to undo for it.
    qint64 offset = 0;
    for (const Chunk &chunk : parts) {
        if (const int failure = copyChunk(folder + QLatin1Char('/') + chunk.name, chunk.size, joined->handle(), offset)) {
            return fail(failure);
        }
        offset += chunk.size;
    }
    // The file object's own position must follow what was written beside it.
    if (!joined->seek(offset)) {
        return fail(EIO);
    }
    return result;
}

void UploadArea::restore(const QString &userId, const QString &transfer, const Joined &joined) const
{
    const QString folder = transferFolder(userId, transfer);
    // Nothing is put back when no chunk became the file, or when the file no longer lies under its
    // temporary name.
    if (joined.baseChunk.isEmpty() || !joined.file || folder.isEmpty() || !QFileInfo::exists(joined.file->fileName())) {
        return;
    }
    // The other chunks are still there: cut them off the first one again and
    // give it back its name.
    const bool restored = ::ftruncate(joined.file->handle(), joined.baseSize) == 0
        && ::rename(QFile::encodeName(joined.file->fileName()).constData(),
               QFile::encodeName(folder + QLatin1Char('/') + joined.baseChunk).constData())
            == 0;
    if (restored) {
        // The file is a chunk again and has to outlive the object.
        joined.file->setAutoRemove(false);
    } else {
        qCWarning(lcUploadArea) << "Could not restore the chunk" << joined.baseChunk << "of" << transfer;
        // With the first chunk lost or too long, the others would join to a wrong file, so the
        // transfer goes too.
        removeTree(folder);
    }
}

ServerResponse UploadArea::storeFile(const ServerRequest &original, const QByteArray &encodedRoutePath,
    std::shared_ptr<QTemporaryFile> content) const
{
    ServerRequest put;
    put.method = "PUT";
    put.url = original.url;
    // The route path is already encoded and only the base is encoded here. Strict mode takes the
    // result as it is, so a "%20" is not encoded a second time.
    put.url.setPath(QString::fromLatin1(QUrl::toPercentEncoding(_state->basePath(), "/") + encodedRoutePath), QUrl::StrictMode);
    put.routePath = encodedRoutePath;
    put.user = original.user;
    put.appPassword = original.appPassword;
    put.wrongChecksum = original.wrongChecksum;
    for (const auto &header : original.headers) {
        // The request for the whole file is no chunk and has no body of its own here.
        const QByteArray name = header.first.toLower();
        if (name == "fh-chunked" || name == "destination" || name == "content-length" || name == "content-range") {
            continue;
        }
        put.headers.append(header);
    }
    // Takes over this method's share of the file only; a caller that keeps its own pointer can
    // still pass the file to `restore`.
    put.bodyFile = std::move(content);
    ServerResponse response;
    WebDavHandler(_state).handle(put, response);
    return response;
}

} // namespace FHX::Emulator
