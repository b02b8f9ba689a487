#include "rezir_vio_local.h"

#include "common/filesystembase.h"
#include "platform/direnum.h"
#include "platform/filestatus.h"
#include "platform/filetimes.h"
#include "common/utility.h"
#include "common/vfs.h"

#include <QtCore/QFile>

#include <cerrno>
#include <cstddef>
#include <type_traits>

namespace FHX {
Q_LOGGING_CATEGORY(lcRezirVioLocal, "stratovel.sync.rezir.vio_local", QtInfoMsg)
} // namespace FHX

using namespace FHX;

struct rezir_vio_handle_t
{
    // First member: a pointer to the handle is a pointer to the current entry.
    Platform::DirectoryEntry entry;
    Platform::DirectoryListing *listing = nullptr;
    // The directory path ending with '/', for log lines only.
    QByteArray directoryPath;
};

static_assert(std::is_standard_layout_v<rezir_vio_handle_t>);
static_assert(offsetof(rezir_vio_handle_t, entry) == 0);

namespace {

ItemType itemTypeOf(Platform::FileKind kind)
{
    switch (kind) {
    case Platform::FileKind::Regular:
        return ItemTypeFile;
    case Platform::FileKind::Directory:
        return ItemTypeDirectory;
    case Platform::FileKind::SymbolicLink:
        return ItemTypeSoftLink;
    case Platform::FileKind::Other:
        break;
    }
    // Fifos, sockets and devices cannot be synced.
    return ItemTypeSkip;
}

void logExaminationFailure(const QString &path, int error)
{
    qCCritical(lcRezirVioLocal) << "CreateFileW failed on" << path << Utility::formatWinError(error);
}

} // namespace

rezir_vio_handle_t *rezir_vio_local_opendir(const QString &name)
{
    QByteArray path = QFile::encodeName(FileSystem::longWinPath(name));
    int error = 0;
    Platform::DirectoryListing *listing = Platform::openDirectoryListing(path.constData(), &error);
    if (!listing) {
        // A path that names no directory, whether nothing or a file is in its
        // way, is "not found"; anything else (permissions, resource limits)
        // is reported as access denied.
        errno = (error == ENOENT || error == ENOTDIR) ? ENOENT : EACCES;
        return nullptr;
    }
    auto *handle = new rezir_vio_handle_t;
    handle->listing = listing;
    if (!path.endsWith('/')) {
        path.append('/');
    }
    handle->directoryPath = std::move(path);
    return handle;
}

int rezir_vio_local_closedir(rezir_vio_handle_t *handle)
{
    if (!handle) {
        errno = EBADF;
        return -1;
    }
    const int error = Platform::closeDirectoryListing(handle->listing);
    delete handle;
    if (error != 0) {
        errno = EBADF;
        return -1;
    }
    return 0;
}

std::unique_ptr<rezir_file_stat_s> rezir_vio_local_readdir(rezir_vio_handle_t *handle, Vfs *vfs, bool checkPermissionsValidity)
{
    Q_UNUSED(checkPermissionsValidity);
    errno = 0;

    int error = 0;
    switch (Platform::readDirectoryEntry(handle->listing, &handle->entry, &error)) {
    case Platform::ListingStep::Entry:
        break;
    case Platform::ListingStep::End:
        return nullptr;
    case Platform::ListingStep::Failed:
        qCWarning(lcRezirVioLocal, "FindNextFile error %d", error);
        errno = EACCES;
        return nullptr;
    }

    const Platform::DirectoryEntry &entry = handle->entry;
    auto file_stat = std::make_unique<rezir_file_stat_s>();
    file_stat->path = QByteArray(entry.name, static_cast<qsizetype>(entry.nameLength));

    if (!(vfs && vfs->statTypeVirtualFile(file_stat.get(), handle))) {
        file_stat->type = itemTypeOf(entry.status.kind);
    }
    file_stat->isHidden = entry.name[0] == '.';

    if (entry.statusError != 0) {
        // Vanished since the listing, or not ours to examine: the caller drops
        // it, and the reason stays in errno until the next read.
        file_stat->type = ItemTypeSkip;
        logExaminationFailure(QFile::decodeName(handle->directoryPath + file_stat->path), entry.statusError);
        errno = entry.statusError;
        return file_stat;
    }
    file_stat->inode = entry.status.inode;
    file_stat->size = entry.status.size;
    file_stat->modtime = entry.status.modificationTime;
    file_stat->modtimeNanoseconds = entry.status.modificationNanoseconds;
    file_stat->changeTime = entry.status.changeTime;
    file_stat->birthTime = entry.status.birthTime;
    return file_stat;
}

int rezir_vio_local_stat(const QString &path, rezir_file_stat_s *buf, bool checkPermissionsValidity)
{
    Q_UNUSED(checkPermissionsValidity);
    Platform::FileStatus status;
    const int error = Platform::readFileStatus(QFile::encodeName(FileSystem::longWinPath(path)).constData(), &status);
    if (error != 0) {
        errno = error;
        logExaminationFailure(path, error);
        return -1;
    }
    buf->inode = status.inode;
    buf->size = status.size;
    buf->modtime = status.modificationTime;
    buf->modtimeNanoseconds = status.modificationNanoseconds;
    buf->changeTime = status.changeTime;
    buf->birthTime = status.birthTime;
    // Callers that examine a single path ask whether it is (still) a directory.
    buf->type = itemTypeOf(status.kind);
    return 0;
}

int c_utimes(const QString &uri, time_t time)
{
    const int error = Platform::setFileTimes(QFile::encodeName(FileSystem::longWinPath(uri)).constData(), time);
    switch (error) {
    case 0:
        return 0;
    case ENOTDIR:
        errno = ENOTDIR;
        break;
    case EACCES:
    case EPERM:
    case EROFS:
        errno = EACCES;
        break;
    default:
        errno = ENOENT;
        break;
    }
    return -1;
}
