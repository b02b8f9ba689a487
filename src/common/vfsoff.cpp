/*
 * Implements the virtual-file interface for folders that have no virtual files: conversions and
 * creations report success without doing anything, and questions get a fixed answer. The answers
 * agree with each other, since a file is never a dehydrated placeholder, never needs a metadata
 * update, and counts as pinned and available locally. No method reads its arguments or keeps
 * state, so the order of calls does not matter.
 */
#include "common/vfsoff.h"

namespace FHX {

VfsOff::VfsOff(QObject *parent)
    : Vfs(parent)
{
}

VfsOff::~VfsOff() = default;

Vfs::Mode VfsOff::mode() const
{
    return Off;
}

QString VfsOff::fileSuffix() const
{
    return {};
}

void VfsOff::stop()
{
}

void VfsOff::unregisterFolder()
{
}

bool VfsOff::socketApiPinStateActionsShown() const
{
    return false;
}

bool VfsOff::isHydrating() const
{
    return false;
}

Result<Vfs::ConvertToPlaceholderResult, QString> VfsOff::updateMetadata(const SyncFileItem &, const QString &, const QString &)
{
    return ConvertToPlaceholderResult::Ok;
}

Result<Vfs::ConvertToPlaceholderResult, QString> VfsOff::updatePlaceholderMarkInSync(const QString &, const SyncFileItem &)
{
    // There is no placeholder to mark; callers log the (empty) reason and go on.
    return QString();
}

// True although updatePlaceholderMarkInSync returns a string instead of a result: no mark exists
// here, so none can be out of step.
bool VfsOff::isPlaceHolderInSync(const QString &) const
{
    return true;
}

Result<void, QString> VfsOff::createPlaceholder(const SyncFileItem &)
{
    return {};
}

Result<void, QString> VfsOff::createPlaceholders(const QList<SyncFileItemPtr> &)
{
    return {};
}

Result<void, QString> VfsOff::dehydratePlaceholder(const SyncFileItem &)
{
    return {};
}

bool VfsOff::needsMetadataUpdate(const SyncFileItem &)
{
    return false;
}

Result<Vfs::ConvertToPlaceholderResult, QString> VfsOff::convertToPlaceholder(
    const QString &, const SyncFileItem &, const QString &, UpdateMetadataTypes)
{
    return ConvertToPlaceholderResult::Ok;
}

bool VfsOff::isDehydratedPlaceholder(const QString &)
{
    return false;
}

bool VfsOff::statTypeVirtualFile(rezir_file_stat_s *, void *)
{
    // The directory reader classifies the entry itself.
    return false;
}

// True means accepted, not stored: whatever state is passed, pinState still answers AlwaysLocal
// afterwards.
bool VfsOff::setPinState(const QString &, PinState)
{
    return true;
}

Optional<PinState> VfsOff::pinState(const QString &)
{
    return PinState::AlwaysLocal;
}

Result<VfsItemAvailability, Vfs::AvailabilityError> VfsOff::availability(const QString &, AvailabilityRecursivity)
{
    return VfsItemAvailability::AlwaysLocal;
}

void VfsOff::fileStatusChanged(const QString &, SyncFileStatus)
{
}

void VfsOff::startImpl(const VfsSetupParams &)
{
}

} // namespace FHX
