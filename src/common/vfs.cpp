#include "common/vfs.h"

#include "common/asserts.h"
#include "common/filesystembase.h"
#include "platform/cloudfiles.h"
#include "platform/drivetype.h"
#include "common/syncjournaldb.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>

namespace FHX {

Vfs::Vfs(QObject *parent)
    : QObject(parent)
{
}

Vfs::~Vfs() = default;

QString Vfs::modeToString(Mode mode)
{
    switch (mode) {
    case Off:
        return QStringLiteral("off");
    case WithSuffix:
        return QStringLiteral("suffix");
    case WindowsCfApi:
        return QStringLiteral("wincfapi");
    case XAttr:
        return QStringLiteral("xattr");
    }
    return QStringLiteral("off");
}

Optional<Vfs::Mode> Vfs::modeFromString(const QString &text)
{
    if (text == QLatin1String("off")) {
        return Off;
    }
    if (text == QLatin1String("suffix")) {
        return WithSuffix;
    }
    if (text == QLatin1String("wincfapi")) {
        return WindowsCfApi;
    }
    return {};
}

Result<void, QString> Vfs::checkAvailability(const QString &path, Mode mode)
{
    if (mode != WindowsCfApi) {
        return {};
    }

    const QString nativePath = QDir::toNativeSeparators(path);
    const QFileInfo info(path);

    // Placeholders of a whole drive would turn every program's files into
    // files fetched on demand.
    if (Platform::isVolumeRoot(info.canonicalFilePath())) {
        return tr("Please choose a different location. %1 is a drive. It doesn't support virtual files.").arg(nativePath);
    }

    // What counts is the file system the folder is, or will be, on: a folder
    // that is not made yet (the set-up wizard makes it only after this check)
    // is judged by its nearest existing parent.
    QString volumePath = info.absoluteFilePath();
    while (!QFileInfo::exists(volumePath)) {
        const QString parent = QFileInfo(volumePath).absolutePath();
        if (parent == volumePath) {
            break;
        }
        volumePath = parent;
    }
    // Placeholders need user extended attributes and a FUSE mount here.
    if (!Platform::checkCloudFilesSupport(volumePath)) {
        return tr("Please choose a different location. %1 isn't a NTFS file system. It doesn't support virtual files.").arg(nativePath);
    }

    if (Platform::isNetworkVolume(volumePath)) {
        return tr("Please choose a different location. %1 is a network drive. It doesn't support virtual files.").arg(nativePath);
    }

    return {};
}

void Vfs::start(const VfsSetupParams &params)
{
    _setupParams = params;
    startImpl(params);
}

const VfsSetupParams &Vfs::params() const
{
    return _setupParams;
}

Result<VfsItemAvailability, Vfs::AvailabilityError> Vfs::availabilityInDb(const QString &folderPath)
{
    SyncJournalDb *journal = _setupParams.journal;
    FHX_ASSERT(journal);
    if (!journal) {
        return AvailabilityError::DbError;
    }

    const QByteArray path = folderPath.toUtf8();
    // A pin state that cannot be read only makes the answer less precise; a
    // hydration state that cannot be read leaves nothing to answer with.
    const auto pin = journal->internalPinStates().effectiveForPathRecursive(path);
    const auto hydration = journal->hasHydratedOrDehydratedFiles(path);
    if (!hydration) {
        return AvailabilityError::DbError;
    }

    const auto pinIs = [&pin](PinState state) {
        return pin && *pin == state;
    };
    if (hydration->hasDehydrated) {
        if (hydration->hasHydrated) {
            return VfsItemAvailability::Mixed;
        }
        return pinIs(PinState::OnlineOnly) ? VfsItemAvailability::OnlineOnly : VfsItemAvailability::AllDehydrated;
    }
    if (hydration->hasHydrated) {
        return pinIs(PinState::AlwaysLocal) ? VfsItemAvailability::AlwaysLocal : VfsItemAvailability::AllHydrated;
    }
    return AvailabilityError::NoSuchItem;
}

Optional<PinState> Vfs::pinStateInDb(const QString &folderPath)
{
    SyncJournalDb *journal = _setupParams.journal;
    FHX_ASSERT(journal);
    if (!journal) {
        return {};
    }
    return journal->internalPinStates().effectiveForPath(folderPath.toUtf8());
}

bool Vfs::setPinStateInDb(const QString &folderPath, PinState state)
{
    SyncJournalDb *journal = _setupParams.journal;
    FHX_ASSERT(journal);
    if (!journal) {
        return false;
    }
    // The states below the path go with the path's own, so that they inherit
    // the new one. Wiping and storing must not come apart: a wipe kept after
    // a failed store would lose every state below the path.
    return journal->internalPinStates().wipeForPathAndBelowAndSet(folderPath.toUtf8(), state);
}

} // namespace FHX
