// Placeholder primitives of the Cloud Files wrapper.

#include "cfapiwrapper.h"

#include "common/filesystembase.h"
#include "common/utility.h"
#include "core/syncfileitem.h"
#include "platform/placeholder.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QLoggingCategory>
#include <QtCore/QMetaEnum>

// Creates, converts, updates, dehydrates and pins placeholders through the platform layer; a
// platform error is logged with its system text while the caller gets a short message. Handles
// come from handleForPath and close themselves when their owner goes out of scope, so none
// outlives a call. State is read through findPlaceholderInfo, whose empty result stands alike for
// a missing path, an ordinary file and a failed read. Creation, conversion and update write the
// placeholder first and its pin state after, so a pin error can be reported for an item that has
// already changed; dehydrating an existing placeholder sets the pin state first.
Q_LOGGING_CATEGORY(lcCfApiWrapper, "stratovel.sync.vfs.cfapi.wrapper", QtInfoMsg)

namespace FHX {

namespace {

    using Platform::CloudPinState;

    // Bytes set aside for one information read. The fixed fields and the identity behind them
    // share this space, so a longer identity leaves less room to spare.
    constexpr std::uint32_t placeholderInfoBufferSize = 512;

    // Decides whether an update hands the item's modification time and size to the layer or passes
    // no metadata at all.
    enum class CfApiUpdateMetadataType {
        InSyncStateOnly = 0,
        WithFileMetadata = 1,
    };

    // Has the signature OwnedHandle expects of a deleter, which knows its handle only as void *;
    // the cast restores the type handleForPath stored.
    void closeHandle(void *handle)
    {
        Platform::closeCloudFileHandle(static_cast<Platform::CloudFileHandle *>(handle));
    }

    // Borrows the pointer without taking ownership. An empty handle gives null. When the argument
    // is a temporary, as in layerHandle(handleForPath(path)), the handle stays open until the end
    // of the full expression, hence through the platform call it is passed to.
    const Platform::CloudFileHandle *layerHandle(const CfApiWrapper::FileHandle &handle)
    {
        return static_cast<const Platform::CloudFileHandle *>(handle.get());
    }

    QString errorText(const Platform::SystemError &error)
    {
        return Utility::formatWinError(error.code);
    }

    QString invalidModtimeError(const QString &path, qint64 modtime)
    {
        return QStringLiteral("Could not update metadata due to invalid modification time for %1: %2").arg(path).arg(modtime);
    }

    // Adds an explanation when a file or folder name in the path starts with '#'. Separators are
    // normalised first so that one test covers both kinds: "C:\sync\#a\b.txt" becomes
    // "C:/sync/#a/b.txt", contains "/#" and gets the extra sentence, while "C:/sync/a#b.txt"
    // returns the message unchanged.
    QString createErrorMessageForPlaceholderUpdateAndCreate(const QString &path, const QString &message)
    {
        const QString normalised = QDir::fromNativeSeparators(path);
        if (!normalised.contains(QStringLiteral("/#"))) {
            return message;
        }
        const QStringList parts = normalised.split(QLatin1Char('/'));
        for (const QString &part : parts) {
            if (part.startsWith(QLatin1Char('#'))) {
                qCInfo(lcCfApiWrapper) << "Failed to create/update a placeholder for path \"" << path << "\" that has a leading '#'.";
                break;
            }
        }
        return message + QStringLiteral(": ") + QObject::tr("Paths beginning with '#' character are not supported in VFS mode.");
    }

    // Carries over just one parent state: below an Unpinned folder a new item becomes OnlineOnly.
    // With a pinned parent, or one that has no placeholder information, the item gets Inherited
    // and so follows its folder.
    PinState pinStateOfNewPlaceholder(const QString &parentPath)
    {
        const auto parentInfo = CfApiWrapper::findPlaceholderInfo(parentPath);
        if (parentInfo && parentInfo->pinState == static_cast<std::uint32_t>(CloudPinState::Unpinned)) {
            return PinState::OnlineOnly;
        }
        return PinState::Inherited;
    }

    // Builds the record for one new item, already marked in sync because it is made from known
    // metadata. relativeName is relative to the base directory given to the create call, not a
    // full path.
    Platform::PlaceholderCreateEntry createEntry(const QFileInfo &fileInfo, const QString &relativeName, qint64 modtime,
        qint64 size, const QByteArray &fileId)
    {
        Platform::PlaceholderCreateEntry entry;
        entry.relativeName = relativeName;
        entry.modificationTime = modtime;
        entry.size = size;
        entry.identity = fileId;
        entry.flags = Platform::PlaceholderCreateMarkInSync;
        // For a directory the passed size is dropped in favour of 0, and on-demand population is
        // switched off, so the layer does not ask for its entries later.
        if (fileInfo.isDir()) {
            entry.flags |= Platform::PlaceholderCreateDisableOnDemandPopulation;
            entry.isDirectory = true;
            entry.size = 0;
        }
        return entry;
    }

    // Shared body of updatePlaceholderInfo and updatePlaceholderMarkInSync. It reads the pin
    // state, updates the placeholder, then writes the pin state back. The modification time must
    // be above 0 only when metadata is written; the in-sync variant accepts an item without a
    // usable time.
    Result<Vfs::ConvertToPlaceholderResult, QString> updatePlaceholderState(const QString &path, const SyncFileItem &item,
        const QString &replacesPath, CfApiUpdateMetadataType type)
    {
        if (type == CfApiUpdateMetadataType::WithFileMetadata && item._modtime <= 0) {
            return invalidModtimeError(path, item._modtime);
        }
        // When the item takes the place of another, the pin state comes from the replaced path,
        // while the update and the later pin call both act on path. Without placeholder
        // information at the path that is read, nothing is changed.
        const auto info = replacesPath.isEmpty() ? CfApiWrapper::findPlaceholderInfo(path) : CfApiWrapper::findPlaceholderInfo(replacesPath);
        if (!info) {
            return QStringLiteral("Can't update non existing placeholder info");
        }
        const PinState previousPinState = CfApiWrapper::fromCfPinState(static_cast<CloudPinState>(info->pinState));

        Platform::PlaceholderMetadata metadata;
        metadata.modificationTime = item._modtime;
        metadata.size = item._size;

        qCInfo(lcCfApiWrapper) << "updatePlaceholderState" << path << item._modtime;

        // Only an unencrypted directory gets on-demand population switched on; files and encrypted
        // directories are just marked in sync.
        const std::uint32_t flags = item.isDirectory() && !item.isEncrypted()
            ? (Platform::PlaceholderUpdateMarkInSync | Platform::PlaceholderUpdateEnableOnDemandPopulation)
            : Platform::PlaceholderUpdateMarkInSync;

        // A null metadata pointer is what separates the two update types: the layer then receives
        // the identity and the flags but no time or size. No dehydrate range is passed, so local
        // content is not dropped here.
        const auto updated = Platform::updatePlaceholder(layerHandle(CfApiWrapper::handleForPath(path)),
            type == CfApiUpdateMetadataType::WithFileMetadata ? &metadata : nullptr, item._fileId, nullptr, 0, flags);
        // A placeholder that kept its old state must not be taken as updated.
        if (!updated) {
            const QString message = createErrorMessageForPlaceholderUpdateAndCreate(path, QStringLiteral("Couldn't update placeholder info"));
            qCWarning(lcCfApiWrapper) << message << path << ":" << errorText(updated.error());
            return message;
        }

        // Runs after the update so that the state read above is the last one written. An error
        // here means the pin state was not restored, although the placeholder itself has been
        // updated.
        if (!CfApiWrapper::setPinState(path, previousPinState, CfApiWrapper::ItemOnly)) {
            return QStringLiteral("Couldn't restore pin state");
        }
        return Vfs::ConvertToPlaceholderResult::Ok;
    }

} // namespace

// --- handles and information ---

CfApiWrapper::PlaceHolderInfo::PlaceHolderInfo(std::vector<char> &&buffer)
    : _data(std::move(buffer))
{
}

// Views the raw bytes as the layer's structure. The pointer belongs to this object's buffer and
// must not outlive it. It is null when there is no information, so callers test the object before
// using the arrow operator.
const Platform::PlaceholderBasicInfo *CfApiWrapper::PlaceHolderInfo::get() const
{
    return _data.empty() ? nullptr : reinterpret_cast<const Platform::PlaceholderBasicInfo *>(_data.data());
}

// Empty when there is no information, which keeps "not a placeholder" apart from a placeholder
// whose state is Unspecified.
Optional<PinState> CfApiWrapper::PlaceHolderInfo::pinState() const
{
    if (_data.empty()) {
        return {};
    }
    return fromCfPinState(static_cast<CloudPinState>(get()->pinState));
}

PinState CfApiWrapper::fromCfPinState(CloudPinState cfPinState)
{
    switch (cfPinState) {
    case CloudPinState::Inherit:
        return PinState::Inherited;
    case CloudPinState::Pinned:
        return PinState::AlwaysLocal;
    case CloudPinState::Unpinned:
        return PinState::OnlineOnly;
    case CloudPinState::Unspecified:
        return PinState::Unspecified;
    case CloudPinState::Excluded:
        return PinState::Excluded;
    }
    // Reached for a value outside the enumerators, which is possible because callers cast a raw
    // integer read from the layer. Such a value counts as Inherited.
    return PinState::Inherited;
}

// Inverse of fromCfPinState for the five named states. The fallback differs, though: an unknown
// value becomes Excluded here and Inherited there.
CloudPinState CfApiWrapper::toCfPinState(PinState state)
{
    switch (state) {
    case PinState::Inherited:
        return CloudPinState::Inherit;
    case PinState::AlwaysLocal:
        return CloudPinState::Pinned;
    case PinState::OnlineOnly:
        return CloudPinState::Unpinned;
    case PinState::Unspecified:
        return CloudPinState::Unspecified;
    case PinState::Excluded:
        return CloudPinState::Excluded;
    }
    return CloudPinState::Excluded;
}

// DescendantsOnly has no case of its own and takes the default branch, as would a value outside
// the enum.
std::uint32_t CfApiWrapper::toCfSetPinFlags(SetPinRecurseMode mode)
{
    switch (mode) {
    case ItemOnly:
        return Platform::PinStateItemOnly;
    case ItemAndDescendants:
        return Platform::PinStateRecurse;
    default:
        return Platform::PinStateRecurseOnly;
    }
}

// Opens an existing file or directory and returns its owner. Failure is reported by an empty
// handle, with the reason in the log only, so callers either test the result or let the platform
// call work on the null pointer from layerHandle.
CfApiWrapper::FileHandle CfApiWrapper::handleForPath(const QString &path)
{
    if (path.isEmpty()) {
        qCWarning(lcCfApiWrapper) << "empty path";
        return {};
    }
    if (!FileSystem::fileExists(path)) {
        qCWarning(lcCfApiWrapper) << "does not exist" << path;
        return {};
    }
    if (FileSystem::isDir(path)) {
        auto handle = Platform::openCloudFileHandle(path);
        if (handle) {
            return {*handle, closeHandle};
        }
        qCWarning(lcCfApiWrapper) << "Could not open handle for " << path << " result: " << errorText(handle.error());
    } else if (FileSystem::isFile(path)) {
        // Files are opened through their long-path form, whereas directories above use the path as
        // given.
        const QString longPath = FileSystem::longWinPath(path);
        auto handle = Platform::openCloudFileHandle(longPath);
        if (handle) {
            return {*handle, closeHandle};
        }
        qCCritical(lcCfApiWrapper) << "Could not CreateFile for longpath:" << longPath << "with error:" << handle.error().code;
    }
    qCWarning(lcCfApiWrapper) << "no handle was created";
    return {};
}

// Returns the placeholder's basic information, or an empty object. A missing path is tested first,
// which avoids the warnings handleForPath would log for it; callers may therefore probe freely.
CfApiWrapper::PlaceHolderInfo CfApiWrapper::findPlaceholderInfo(const QString &path)
{
    if (!FileSystem::fileExists(path)) {
        return {};
    }
    const auto handle = handleForPath(path);
    if (!handle) {
        return {};
    }
    std::vector<char> buffer(placeholderInfoBufferSize, 0);
    std::uint32_t returned = 0;
    const auto read = Platform::readPlaceholderBasicInfo(layerHandle(handle), buffer.data(), placeholderInfoBufferSize, &returned);
    if (read) {
        // Cut to the bytes the layer wrote, so that size() tells the real length: if 80 of the 512
        // bytes were filled, 80 remain.
        buffer.resize(returned);
        return PlaceHolderInfo(std::move(buffer));
    }
    // An ordinary file is an expected answer, not an error, so it gives the empty result without a
    // log entry.
    if (read.error().code == Platform::notAPlaceholderError) {
        return {};
    }
    qCWarning(lcCfApiWrapper) << "Failed to retrieve placeholder info:" << Utility::formatWinError(read.error().code);
    return {};
}

// --- creating and changing placeholders ---

Result<void, QString> CfApiWrapper::createPlaceholderInfo(const QString &path, qint64 modtime, qint64 size, const QByteArray &fileId)
{
    if (modtime <= 0) {
        return invalidModtimeError(path, modtime);
    }
    const QFileInfo fileInfo(path);
    // The layer takes the parent folder and a name inside it, so the path is split: for
    // "C:/sync/a.txt" the base is "C:\sync" and the entry name "a.txt".
    const QString baseDirectory = QDir::toNativeSeparators(fileInfo.path());
    Platform::PlaceholderCreateEntry entry = createEntry(fileInfo, fileInfo.fileName(), modtime, size, fileId);

    qCDebug(lcCfApiWrapper) << "CfCreatePlaceholders" << path << modtime;
    const auto created = Platform::createPlaceholders(baseDirectory, &entry, 1, nullptr);
    if (!created) {
        qCWarning(lcCfApiWrapper) << "Couldn't create placeholder info for" << path << ":" << errorText(created.error());
        return QStringLiteral("Couldn't create placeholder info");
    }

    // Needs the placeholder to exist, since setPinState opens it by path.
    const PinState state = pinStateOfNewPlaceholder(QDir::toNativeSeparators(fileInfo.absolutePath()));
    if (!setPinState(path, state, ItemOnly)) {
        return QStringLiteral("Couldn't set the default inherit pin state");
    }
    return {};
}

// Batch form of createPlaceholderInfo, with one platform call for all entries. An invalid
// modification time skips that entry instead of failing the batch: times 100, 0 and 200 leave two
// records, and the pin loop at the end covers the same two.
Result<void, QString> CfApiWrapper::createPlaceholdersInfo(const QString &basePath, const QList<PlaceholdersInfo> &entries)
{
    QList<PlaceholdersInfo> kept;
    for (const PlaceholdersInfo &entry : entries) {
        if (entry.modtime > 0) {
            kept.append(entry);
        } else {
            qCWarning(lcCfApiWrapper) << "Skip invalid modtime file: " << entry.fileName << "modtime:" << entry.modtime;
        }
    }

    std::vector<Platform::PlaceholderCreateEntry> records;
    records.reserve(kept.size());
    for (const PlaceholdersInfo &entry : kept) {
        // The layer gets the name from nativeFileName, while the pin loop builds its path from
        // fileName. Both must name the same item, or the pin state goes to another path.
        records.push_back(createEntry(entry.fileInfo, QString::fromStdWString(entry.nativeFileName), entry.modtime, entry.size, entry.fileId));
    }

    std::uint32_t processed = 0;
    const auto created = Platform::createPlaceholders(basePath, records.data(), static_cast<std::uint32_t>(records.size()), &processed);
    if (!created) {
        qCWarning(lcCfApiWrapper) << "Couldn't create placeholders info" << ":" << errorText(created.error())
                                  << "number of placeholders created:" << processed;
        // The error of the whole call does not tell which entry failed, so each record's own
        // result is logged as well.
        for (const auto &record : records) {
            qCWarning(lcCfApiWrapper) << record.relativeName << errorText(Platform::SystemError{record.result});
        }
        return QStringLiteral("Couldn't create placeholder info");
    }

    // Stops at the first pin error. Entries after it exist by then but have not had their pin
    // state set.
    for (const PlaceholdersInfo &entry : kept) {
        const QFileInfo fullPath(basePath + QDir::separator() + entry.fileName);
        const PinState state = pinStateOfNewPlaceholder(QDir::toNativeSeparators(fullPath.absolutePath()));
        if (!setPinState(QDir::toNativeSeparators(fullPath.absoluteFilePath()), state, ItemOnly)) {
            return QStringLiteral("Couldn't set the default inherit pin state");
        }
    }
    return {};
}

// Turns an existing file or directory into a placeholder that is marked in sync, then sets its pin
// state. The returned result is that of the pin step, so an error can also mean that the
// conversion itself succeeded.
Result<Vfs::ConvertToPlaceholderResult, QString> CfApiWrapper::convertToPlaceholder(const QString &path, const SyncFileItem &item,
    const QString &replacesPath)
{
    // The identity is the file id's bytes, as every other operation stores it,
    // so it reads back the same however the placeholder was made.
    const QByteArray identity = item._fileId;

    std::uint32_t flags = Platform::PlaceholderConvertMarkInSync;
    // A plain directory is marked as always full, so its entries are not requested on demand; a
    // virtual directory is the opposite and is filled when opened. Other item types get the
    // in-sync mark alone.
    if (item._type == ItemTypeDirectory) {
        flags |= Platform::PlaceholderConvertAlwaysFull;
    } else if (item._type == ItemTypeVirtualDirectory) {
        flags |= Platform::PlaceholderConvertEnableOnDemandPopulation;
    }

    const auto converted = Platform::convertToPlaceholder(layerHandle(handleForPath(path)), identity, flags);
    if (!converted) {
        const QString message = createErrorMessageForPlaceholderUpdateAndCreate(path, QStringLiteral("Couldn't convert to placeholder"));
        qCWarning(lcCfApiWrapper) << message << path << ":" << errorText(converted.error());
        return message;
    }

    // The new item takes over the pin state of the one it replaces, so a user's choice survives
    // the replacement. If the replaced path has no placeholder information, it falls through to
    // Inherited.
    if (!replacesPath.isEmpty()) {
        const auto replacedInfo = findPlaceholderInfo(replacesPath);
        if (replacedInfo) {
            // Dereferencing the optional relies on the test above: pinState() is empty only when
            // the information is.
            return setPinState(path, *replacedInfo.pinState(), ItemOnly);
        }
    }
    return setPinState(path, PinState::Inherited, ItemOnly);
}

Result<Vfs::ConvertToPlaceholderResult, QString> CfApiWrapper::updatePlaceholderInfo(const QString &path, const SyncFileItem &item,
    const QString &replacesPath)
{
    return updatePlaceholderState(path, item, replacesPath, CfApiUpdateMetadataType::WithFileMetadata);
}

Result<Vfs::ConvertToPlaceholderResult, QString> CfApiWrapper::updatePlaceholderMarkInSync(const QString &path,
    const SyncFileItem &item, const QString &replacesPath)
{
    return updatePlaceholderState(path, item, replacesPath, CfApiUpdateMetadataType::InSyncStateOnly);
}

// Drops the local content and leaves a placeholder in sync. An ordinary file is converted and
// dehydrated in one call; an existing placeholder is updated. modtime serves only as a check and
// is not passed to the layer, and size matters only for the update.
Result<Vfs::ConvertToPlaceholderResult, QString> CfApiWrapper::dehydratePlaceholder(const QString &path, qint64 modtime,
    qint64 size, const QByteArray &fileId)
{
    if (modtime <= 0) {
        return invalidModtimeError(path, modtime);
    }
    const auto info = findPlaceholderInfo(path);
    if (!info) {
        const auto converted = Platform::convertToPlaceholder(layerHandle(handleForPath(path)), fileId,
            Platform::PlaceholderConvertMarkInSync | Platform::PlaceholderConvertDehydrate);
        if (!converted) {
            const QString message = createErrorMessageForPlaceholderUpdateAndCreate(path, QStringLiteral("Couldn't convert to placeholder"));
            qCWarning(lcCfApiWrapper) << message << path << ":" << errorText(converted.error());
            return message;
        }
        return Vfs::ConvertToPlaceholderResult::Ok;
    }

    // A pinned file is meant to keep its content locally, so the state moves to OnlineOnly before
    // the content is given up.
    setPinState(path, PinState::OnlineOnly, ItemOnly);
    // Start and length of the content to drop: a size of 10000 covers bytes 0 to 9999, the whole
    // file.
    const Platform::PlaceholderRange range{0, size};
    const auto updated = Platform::updatePlaceholder(layerHandle(handleForPath(path)), nullptr, fileId, &range, 1,
        Platform::PlaceholderUpdateMarkInSync | Platform::PlaceholderUpdateDehydrate);
    if (!updated) {
        const QString message = createErrorMessageForPlaceholderUpdateAndCreate(path, QStringLiteral("Couldn't update placeholder info"));
        qCWarning(lcCfApiWrapper) << message << path << ":" << errorText(updated.error());
        return message;
    }
    return Vfs::ConvertToPlaceholderResult::Ok;
}

// The last step of the creating, converting and updating functions. The item must already exist,
// as it is opened by path. The returned text is generic; state, path, mode and system error go to
// the log.
Result<Vfs::ConvertToPlaceholderResult, QString> CfApiWrapper::setPinState(const QString &path, PinState state,
    SetPinRecurseMode mode)
{
    const auto set = Platform::setPlaceholderPinState(layerHandle(handleForPath(path)), toCfPinState(state), toCfSetPinFlags(mode));
    if (set) {
        return Vfs::ConvertToPlaceholderResult::Ok;
    }
    qCWarning(lcCfApiWrapper) << "Couldn't set pin state" << QMetaEnum::fromType<PinState>().valueToKey(static_cast<int>(state))
                              << "for" << path << "with recurse mode" << static_cast<int>(mode) << ":" << errorText(set.error());
    return QStringLiteral("Couldn't set pin state");
}

// Without placeholder information the answer is true, so a missing path or an ordinary file does
// not count as out of sync. Only a placeholder with another state gives false.
bool CfApiWrapper::isPlaceHolderInSync(const QString &path)
{
    const auto info = findPlaceholderInfo(path);
    if (!info) {
        return true;
    }
    return info->inSyncState == static_cast<std::uint32_t>(Platform::CloudInSyncState::InSync);
}

// Reads the attributes by path without opening a handle.
bool CfApiWrapper::isSparseFile(const QString &path)
{
    const std::uint32_t attributes = Platform::cloudFileAttributes(path).attributes;
    // A path that is not there is no dehydrated placeholder.
    if (attributes == Platform::InvalidFileAttributes) {
        return false;
    }
    return (attributes & Platform::FileAttributeSparseFile) != 0;
}

} // namespace FHX
