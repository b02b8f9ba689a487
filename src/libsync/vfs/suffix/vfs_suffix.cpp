#include "vfs/suffix/vfs_suffix.h"

#include "common/asserts.h"
#include "common/syncjournaldb.h"
#include "common/syncjournalfilerecord.h"
#include "core/syncfileitem.h"
#include "platform/direnum.h"
#include "platform/filestatus.h"
#include "core/filesystem.h"
#include "rezir/rezir_file_stat.h"

#include <QtCore/QFile>
#include <QtCore/QLoggingCategory>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace FHX {

Q_LOGGING_CATEGORY(lcVfsSuffix, "stratovel.sync.vfs.suffix", QtInfoMsg)

namespace {

    const QLatin1String placeholderSuffix(".tessarine");

    // Writes the placeholder's one byte and its time through a descriptor
    // opened without following a link in the last component: a name planted
    // as a link to a file elsewhere must not have that file truncated. Setting
    // the time on the same descriptor keeps it on the file that was written.
    // The one byte a placeholder holds.
    constexpr char placeholderByte = ' ';

    // Whether the file holds exactly the placeholder's byte; opened without
    // following a link, and without changing its time of last access.
    bool placeholderContent(const QString &path)
    {
        int fd = -1;
        do {
            fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOATIME);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0 && errno == EPERM) {
            // O_NOATIME is for the file's owner only.
            do {
                fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            } while (fd < 0 && errno == EINTR);
        }
        if (fd < 0) {
            return false;
        }
        char buffer[2] = {};
        ssize_t got = -1;
        do {
            got = ::read(fd, buffer, sizeof buffer);
        } while (got < 0 && errno == EINTR);
        ::close(fd);
        return got == 1 && buffer[0] == placeholderByte;
    }

    Result<void, QString> writePlaceholderFile(const QString &path, qint64 modtime)
    {
        const QByteArray nativePath = QFile::encodeName(path);
        int fd = -1;
        do {
            fd = ::open(nativePath.constData(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) {
            return qt_error_string(errno);
        }

        ssize_t written = -1;
        do {
            written = ::write(fd, &placeholderByte, 1);
        } while (written < 0 && errno == EINTR);
        if (written != 1) {
            const int error = written < 0 ? errno : EIO;
            ::close(fd);
            return qt_error_string(error);
        }

        qCDebug(lcVfsSuffix) << "setModTime" << path << modtime;
        struct timespec times[2];
        times[0].tv_sec = static_cast<time_t>(modtime);
        times[0].tv_nsec = 0;
        times[1] = times[0];
        if (::futimens(fd, times) != 0) {
            // The content is right; a wrong time only costs a later metadata update.
            qCWarning(lcVfsSuffix) << "Error setting mtime for" << path << "failed: rc" << -1 << ", errno:" << errno;
        }
        if (::close(fd) != 0 && errno != EINTR) {
            return qt_error_string(errno);
        }
        return {};
    }

} // namespace

VfsSuffix::VfsSuffix(QObject *parent)
    : Vfs(parent)
{
}

VfsSuffix::~VfsSuffix() = default;

Vfs::Mode VfsSuffix::mode() const
{
    return WithSuffix;
}

QString VfsSuffix::fileSuffix() const
{
    return placeholderSuffix;
}

void VfsSuffix::stop()
{
}

void VfsSuffix::unregisterFolder()
{
}

bool VfsSuffix::socketApiPinStateActionsShown() const
{
    return true;
}

bool VfsSuffix::isHydrating() const
{
    return false;
}

Result<Vfs::ConvertToPlaceholderResult, QString> VfsSuffix::updateMetadata(const SyncFileItem &item, const QString &filePath, const QString &)
{
    if (item._modtime <= 0) {
        return tr("Error updating metadata due to invalid modification time");
    }
    qCDebug(lcVfsSuffix) << "setModTime" << filePath << item._modtime;
    FileSystem::setModTime(filePath, item._modtime);
    return ConvertToPlaceholderResult::Ok;
}

Result<Vfs::ConvertToPlaceholderResult, QString> VfsSuffix::updatePlaceholderMarkInSync(const QString &, const SyncFileItem &)
{
    // Placeholder files have no sync state of their own to mark.
    return QString();
}

bool VfsSuffix::isPlaceHolderInSync(const QString &) const
{
    return true;
}

Result<void, QString> VfsSuffix::createPlaceholder(const SyncFileItem &item)
{
    if (item._modtime <= 0) {
        return tr("Error updating metadata due to invalid modification time");
    }

    const QString path = params().localPath + item._file;
    if (!path.endsWith(placeholderSuffix)) {
        FHX_ASSERT_X(false, QStringLiteral("vfs file isn't ending with suffix"));
        return QStringLiteral("vfs file isn't ending with suffix");
    }

    // A placeholder (or an empty file) may be rewritten; anything else is
    // the user's content unless it is exactly what the item describes.
    Platform::FileStatus existing;
    // A link there is refused by the write itself, which never follows one.
    if (Platform::readFileStatus(QFile::encodeName(path).constData(), &existing) == 0 && existing.kind == Platform::FileKind::Regular
        && existing.size > 0 && !isDehydratedPlaceholder(path) && !FileSystem::isUnchangedSinceDiscovery(path, item.seenLocalEntry(), nullptr)) {
        return QStringLiteral("Cannot create a placeholder because a file with the placeholder name already exist");
    }

    return writePlaceholderFile(path, item._modtime);
}

Result<void, QString> VfsSuffix::createPlaceholders(const QList<SyncFileItemPtr> &items)
{
    for (const auto &item : items) {
        const auto result = createPlaceholder(*item);
        if (!result) {
            return result;
        }
    }
    return {};
}

Result<void, QString> VfsSuffix::dehydratePlaceholder(const SyncFileItem &item)
{
    // The run decided to drop this content from what discovery saw. A local
    // edit made since then would be lost with the file, so it is refused and
    // the next run looks at the file again.
    const QString hydratedPath = params().localPath + item._file;
    if (!FileSystem::isUnchangedSinceDiscovery(hydratedPath, item.seenLocalEntry(), this)) {
        return tr("File has changed since discovery");
    }

    SyncFileItem placeholder(item);
    placeholder._file = item._renameTarget;
    const auto created = createPlaceholder(placeholder);
    if (!created) {
        return created;
    }

    if (item._file != item._renameTarget) {
        QFile::remove(hydratedPath);
    }

    // The pin state belongs to the file, whichever name it has now.
    SyncJournalDb *journal = params().journal;
    if (journal) {
        const auto pin = journal->internalPinStates().rawForPath(item._file.toUtf8());
        if (pin && *pin != PinState::Inherited) {
            setPinState(item._renameTarget, *pin);
            setPinState(item._file, PinState::Inherited);
        }
    }

    // A placeholder that is to stay local would be downloaded again at once.
    const auto effective = pinState(item._renameTarget);
    if (effective && *effective == PinState::AlwaysLocal) {
        setPinState(item._renameTarget, PinState::Unspecified);
    }
    return {};
}

bool VfsSuffix::needsMetadataUpdate(const SyncFileItem &)
{
    return false;
}

Result<Vfs::ConvertToPlaceholderResult, QString> VfsSuffix::convertToPlaceholder(
    const QString &, const SyncFileItem &, const QString &, UpdateMetadataTypes)
{
    // A plain file is a hydrated file in this mode as it is.
    return ConvertToPlaceholderResult::Ok;
}

bool VfsSuffix::isDehydratedPlaceholder(const QString &filePath)
{
    if (!filePath.endsWith(placeholderSuffix)) {
        return false;
    }
    // Only a regular file is a placeholder: a folder or a link of that name
    // is the user's. So is a file that holds any byte but the one a
    // placeholder holds: written into, it is a file of the user's, however
    // small.
    Platform::FileStatus status;
    if (Platform::readFileStatus(QFile::encodeName(filePath).constData(), &status) != 0
        || status.kind != Platform::FileKind::Regular || status.size != 1) {
        return false;
    }
    return placeholderContent(filePath);
}

bool VfsSuffix::statTypeVirtualFile(rezir_file_stat_s *stat, void *platformData)
{
    if (!stat->path.endsWith(QByteArrayView(placeholderSuffix.data(), placeholderSuffix.size()))) {
        return false;
    }
    // The directory reader's handle begins with the entry it has just read.
    // A folder or a link whose name ends with the suffix stays what it is:
    // taken for a placeholder, its content would be treated as a file's.
    const auto *entry = static_cast<const Platform::DirectoryEntry *>(platformData);
    if (!entry || entry->statusError != 0 || entry->status.kind != Platform::FileKind::Regular) {
        return false;
    }
    stat->type = ItemTypeVirtualFile;
    return true;
}

bool VfsSuffix::setPinState(const QString &folderPath, PinState state)
{
    qCDebug(lcVfsSuffix) << "setPinState" << folderPath << state;
    return setPinStateInDb(folderPath, state);
}

Optional<PinState> VfsSuffix::pinState(const QString &folderPath)
{
    return pinStateInDb(folderPath);
}

Result<VfsItemAvailability, Vfs::AvailabilityError> VfsSuffix::availability(const QString &folderPath, AvailabilityRecursivity)
{
    return availabilityInDb(folderPath);
}

void VfsSuffix::fileStatusChanged(const QString &, SyncFileStatus)
{
}

void VfsSuffix::startImpl(const VfsSetupParams &params)
{
    // Records of plain files named like placeholders are left-overs of
    // earlier runs; without them discovery looks at such files afresh.
    SyncJournalDb *journal = params.journal;
    FHX_ASSERT(journal);
    if (!journal) {
        return;
    }
    const QByteArray suffix = QByteArray(placeholderSuffix.data(), placeholderSuffix.size());
    QByteArrayList toDelete;
    const bool ok = journal->getFilesBelowPath(QByteArray(), [&toDelete, &suffix](const SyncJournalFileRecord &record) {
        if (record._type != ItemTypeVirtualFile && record._type != ItemTypeVirtualFileDownload && record._path.endsWith(suffix)) {
            toDelete.append(record._path);
        }
    });
    if (!ok) {
        qWarning() << "Could not get files below path \"\" from local DB";
    }
    for (const QByteArray &path : std::as_const(toDelete)) {
        if (!journal->deleteFileRecord(QString::fromUtf8(path))) {
            qWarning() << "Failed to delete file record from local DB" << path;
        }
    }
}

} // namespace FHX
