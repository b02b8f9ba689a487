/*
 * Ties one sync folder to the on-demand file layer: it registers and connects the folder, manages
 * its placeholders, answers questions about pin state and availability, and runs downloads that
 * fill placeholders. A request goes from requestHydration() through scheduleHydrationJob() to a
 * HydrationJob. The job's end is announced by signal, but it stays in _hydrationJobs until
 * finalizeHydrationJob() or dropHydrationJobs() takes it out. The journal holds each entry's type,
 * which both sides of a download read and update. Relative names are joined to params().localPath
 * without a separator, so that path must end with a slash.
 */
#include "vfs/cfapi/vfs_cfapi.h"

#include "account/account.h"
#include "common/filesystembase.h"
#include "common/syncjournaldb.h"
#include "common/syncjournalfilerecord.h"
#include "common/utility.h"
#include "core/syncfileitem.h"
#include "platform/direnum.h"
#include "platform/placeholder.h"
#include "rezir/rezir_file_stat.h"
#include "core/filesystem.h"
#include "core/clientstatusreportingcommon.h"
#include "vfs/cfapi/cfapicallbacks.h"
#include "vfs/cfapi/hydrationjob.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QLoggingCategory>

#include <cstring>
#include <vector>

Q_LOGGING_CATEGORY(lcCfApi, "stratovel.sync.vfs.cfapi", QtInfoMsg)

namespace FHX {

namespace cfapi {

    // Registration and removal build their keys from the same constants. After a change of an id,
    // removeShellExtensionKeys() no longer finds the keys written under the old one.
    const QString appIdRegKey = QStringLiteral("Software\\Classes\\AppID\\");
    const QString clsIdRegKey = QStringLiteral("Software\\Classes\\CLSID\\");
    const QString appId = QStringLiteral("{3B9D2C71-5E48-4A06-9C1F-7D2E8A4B6F10}");
    const QString thumbnailHandlerClsid = QStringLiteral("{A47C0E92-1B3D-4F58-8E6A-2C9F5D7B3E21}");
    const QString customStateHandlerClsid = QStringLiteral("{5D18F3A6-9C27-4E4B-B0D5-6E3A1F8C7D42}");

    // Writes the keys of one application id and two handler classes for the current user. It stops
    // at the first write that fails and leaves the earlier ones in place. startImpl() ignores the
    // result, so a false does not keep a folder from starting.
    bool registerShellExtension()
    {
        const QString libraryPath = QDir::toNativeSeparators(
            QCoreApplication::applicationDirPath() + QStringLiteral("/CfApiShellExtensions.dll"));
        // No file manager here loads such a library: without one installed
        // there is simply nothing to register.
        if (!FileSystem::fileExists(libraryPath, QFileInfo())) {
            qCInfo(lcCfApi) << "No shell extensions for on-demand files are installed; none to register.";
            return false;
        }

        const auto &root = Platform::RegistryKey::currentUser();
        const QString appIdKey = appIdRegKey + appId;
        if (!Utility::registrySetKeyValue(root, appIdKey, QString(), Platform::RegistryValueType::String,
                QStringLiteral("Tessarine CfApi Shell Extensions"))
            || !Utility::registrySetKeyValue(root, appIdKey, QStringLiteral("DllSurrogate"),
                Platform::RegistryValueType::String, QString())) {
            return false;
        }

        const QList<QPair<QString, QString>> handlers = {
            { thumbnailHandlerClsid, QStringLiteral("Tessarine Thumbnail Handler") },
            { customStateHandlerClsid, QStringLiteral("Tessarine Custom State Handler") },
        };
        // Each handler gets a class key that points to the shared application id, and below it a
        // server key that names the library to load and its threading model.
        for (const auto &handler : handlers) {
            const QString classKey = clsIdRegKey + handler.first;
            const QString serverKey = classKey + QStringLiteral("\\InprocServer32");
            if (!Utility::registrySetKeyValue(root, classKey, QStringLiteral("AppID"), Platform::RegistryValueType::String, appId)
                || !Utility::registrySetKeyValue(root, classKey, QString(), Platform::RegistryValueType::String, handler.second)
                || !Utility::registrySetKeyValue(root, serverKey, QString(), Platform::RegistryValueType::String, libraryPath)
                || !Utility::registrySetKeyValue(root, serverKey, QStringLiteral("ThreadingModel"),
                    Platform::RegistryValueType::String, QStringLiteral("Apartment"))) {
                return false;
            }
        }
        return true;
    }

    // Deletes whole key trees, so the server keys below the classes go too. A key that does not
    // exist is skipped, which lets this run where nothing was ever registered.
    void removeShellExtensionKeys()
    {
        const auto &root = Platform::RegistryKey::currentUser();
        for (const QString &key : { appIdRegKey + appId, clsIdRegKey + customStateHandlerClsid, clsIdRegKey + thumbnailHandlerClsid }) {
            if (Utility::registryKeyExists(root, key)) {
                Utility::registryDeleteKeyTree(root, key);
            }
        }
    }

} // namespace cfapi

namespace {

    // The inode number of a placeholder that the layer has just created,
    // read from the disk underneath the mount. A look through the mount would
    // wait behind another program's look-up of the same name, and that
    // look-up waits for the folder's population, which ends only once the
    // new entries are recorded.
    bool placeholderInode(const QString &path, quint64 *inode)
    {
        const auto handle = Platform::openCloudFileHandle(path);
        if (!handle) {
            return false;
        }
        // The header is followed by an identity of varying length, so the buffer has room for the
        // longest one although only the header is used.
        std::vector<char> buffer(Platform::placeholderBasicInfoHeaderSize + Platform::maxPlaceholderIdentityLength);
        std::uint32_t returned = 0;
        const auto read = Platform::readPlaceholderBasicInfo(*handle, buffer.data(), static_cast<std::uint32_t>(buffer.size()), &returned);
        // Closed before the result is looked at, so that a failed read does not leave the handle
        // open.
        Platform::closeCloudFileHandle(*handle);
        if (!read) {
            return false;
        }
        Platform::PlaceholderBasicInfo info;
        // Copied out instead of cast, because a char buffer need not have the alignment the
        // structure requires.
        std::memcpy(&info, buffer.data(), Platform::placeholderBasicInfoHeaderSize);
        *inode = static_cast<quint64>(info.fileId);
        return true;
    }

} // namespace

// The folder is made known to the callbacks at construction, before startImpl() connects the root,
// so a callback that arrives right after the connection can already find it.
VfsCfApi::VfsCfApi(QObject *parent)
    : Vfs(parent)
{
    CfApiCallbacks::addContext(this);
}

VfsCfApi::~VfsCfApi()
{
    // Callbacks that come from now on find no folder and fail.
    CfApiCallbacks::removeContext(this);
}

Vfs::Mode VfsCfApi::mode() const
{
    return WindowsCfApi;
}

QString VfsCfApi::fileSuffix() const
{
    return {};
}

// The root has to be registered before it can be connected, and a failure of either step is logged
// and ends the start. The connection key is stored only at the end; stop() uses it to tell whether
// there is anything to disconnect.
void VfsCfApi::startImpl(const VfsSetupParams &params)
{
    cfapi::registerShellExtension();

    const QString localPath = QDir::toNativeSeparators(params.localPath);
    const QString accountName = params.account ? params.account->displayName() : QString();
    const auto registered = CfApiWrapper::registerSyncRoot(localPath, params.providerName, params.providerVersion,
        params.alias, params.navigationPaneClsid, params.displayName, accountName);
    if (!registered) {
        qCCritical(lcCfApi) << "Initialization failed, couldn't register sync root:" << registered.error();
        return;
    }

    auto connected = CfApiWrapper::connectSyncRoot(localPath, this);
    if (!connected) {
        qCCritical(lcCfApi) << "Initialization failed, couldn't connect sync root:" << connected.error();
        return;
    }
    _connectionKey = connected.get();
}

// Can be called repeatedly: a second call finds no jobs and a key of 0, and returns without
// touching the layer.
void VfsCfApi::stop()
{
    // Jobs whose request will never be finalised would keep isHydrating
    // true and their servers open; disconnecting fails their requests.
    dropHydrationJobs();
    if (_connectionKey == 0) {
        return;
    }
    // The key is cleared: the layer forgets it at the first disconnection,
    // and a second one would only log a failure.
    const auto disconnected = CfApiWrapper::disconnectSyncRoot(std::exchange(_connectionKey, 0));
    if (!disconnected) {
        qCCritical(lcCfApi) << "Disconnect failed for" << QDir::toNativeSeparators(params().localPath) << ":"
                            << disconnected.error();
    }
}

void VfsCfApi::unregisterFolder()
{
    // Path, provider name and account name are formed as in startImpl(), so that they name the
    // root registered there.
    const QString localPath = QDir::toNativeSeparators(params().localPath);
    const QString accountName = params().account ? params().account->displayName() : QString();
    const auto unregistered = CfApiWrapper::unregisterSyncRoot(localPath, params().providerName, accountName);
    if (!unregistered) {
        qCCritical(lcCfApi) << "Unregistration failed for" << localPath << ":" << unregistered.error();
    }
    // The shell extension keys are shared by the user's folders, so they go only when no sync root
    // of this provider and account is left. This is checked even if the unregistration above
    // failed.
    if (!CfApiWrapper::isAnySyncRoot(params().providerName, accountName)) {
        cfapi::removeShellExtensionKeys();
    }
}

bool VfsCfApi::socketApiPinStateActionsShown() const
{
    return true;
}

// A job counts until it is finalised or dropped, so this can still be true after its download has
// ended.
bool VfsCfApi::isHydrating() const
{
    return !_hydrationJobs.isEmpty();
}

// Chooses between three operations: an item marked for dehydration gives up its local content, a
// file that is no placeholder yet becomes one, and an existing placeholder takes over the item's
// data. Dehydration is tested first, so it is chosen without asking whether the file is a
// placeholder.
Result<Vfs::ConvertToPlaceholderResult, QString> VfsCfApi::updateMetadata(
    const SyncFileItem &item, const QString &filePath, const QString &replacesFile)
{
    const QString localPath = QDir::toNativeSeparators(filePath);
    const QString replacesPath = QDir::toNativeSeparators(replacesFile);
    if (item._type == ItemTypeVirtualFileDehydration) {
        return CfApiWrapper::dehydratePlaceholder(localPath, item._modtime, item._size, item._fileId);
    }
    if (!CfApiWrapper::findPlaceholderInfo(localPath)) {
        return CfApiWrapper::convertToPlaceholder(localPath, item, replacesPath);
    }
    return CfApiWrapper::updatePlaceholderInfo(localPath, item, replacesPath);
}

Result<Vfs::ConvertToPlaceholderResult, QString> VfsCfApi::updatePlaceholderMarkInSync(const QString &filePath, const SyncFileItem &item)
{
    return CfApiWrapper::updatePlaceholderMarkInSync(filePath, item, QString());
}

bool VfsCfApi::isPlaceHolderInSync(const QString &filePath) const
{
    return CfApiWrapper::isPlaceHolderInSync(filePath);
}

// HydrationJob::finalize() also comes here, to put a placeholder back after a cancelled download.
Result<void, QString> VfsCfApi::createPlaceholder(const SyncFileItem &item)
{
    const QString localPath = QDir::toNativeSeparators(params().localPath + item._file);
    return CfApiWrapper::createPlaceholderInfo(localPath, item._modtime, item._size, item._fileId);
}

Result<void, QString> VfsCfApi::createPlaceholders(const QList<SyncFileItemPtr> &items)
{
    // The code below takes the first item without a test, so an empty list has to end here; it
    // counts as success.
    if (items.isEmpty()) {
        return {};
    }
    // The folder comes from the first item alone and the entries carry bare names, so all items of
    // one call must lie in the same folder. For "a/x.txt" and "a/y.txt" the base is the local
    // folder "a" and the names are "x.txt" and "y.txt".
    const QString basePath = QDir::toNativeSeparators(QFileInfo(params().localPath + items.first()->_file).absolutePath());
    QList<CfApiWrapper::PlaceholdersInfo> entries;
    entries.reserve(items.size());
    for (const auto &item : items) {
        CfApiWrapper::PlaceholdersInfo entry;
        entry.fileInfo = QFileInfo(params().localPath + item->_file);
        entry.fileName = entry.fileInfo.fileName();
        entry.nativeFileName = QDir::toNativeSeparators(entry.fileName).toStdWString();
        entry.fileId = item->_fileId;
        entry.modtime = item->_modtime;
        entry.size = item->_size;
        entries.append(std::move(entry));
    }
    return CfApiWrapper::createPlaceholdersInfo(basePath, entries);
}

Result<void, QString> VfsCfApi::dehydratePlaceholder(const SyncFileItem &item)
{
    const QString localPath = FileSystem::longWinPath(QDir::toNativeSeparators(params().localPath + item._file));
    // A file that cannot be opened is reported here with a message of its own, before any
    // dehydration is tried.
    if (!CfApiWrapper::handleForPath(localPath)) {
        qCWarning(lcCfApi) << "Couldn't update metadata for non existing file" << localPath;
        return QStringLiteral("Couldn't update metadata");
    }
    const auto dehydrated = CfApiWrapper::dehydratePlaceholder(localPath, item._modtime, item._size, item._fileId);
    if (!dehydrated) {
        return dehydrated.error();
    }
    // The wrapper's conversion result does not fit this return type, so success comes back as an
    // empty result.
    return {};
}

bool VfsCfApi::needsMetadataUpdate(const SyncFileItem &)
{
    return false;
}

// The update type matters only for a file that is a placeholder already. With FileMetadata among
// the flags its data is rewritten from the item; without it the file is only marked as in sync. A
// file that is no placeholder is converted whatever the flags say.
Result<Vfs::ConvertToPlaceholderResult, QString> VfsCfApi::convertToPlaceholder(
    const QString &filePath, const SyncFileItem &item, const QString &replacesFile, UpdateMetadataTypes updateType)
{
    const QString localPath = FileSystem::longWinPath(QDir::toNativeSeparators(filePath));
    const QString replacesPath = FileSystem::longWinPath(QDir::toNativeSeparators(replacesFile));
    if (!CfApiWrapper::findPlaceholderInfo(localPath)) {
        return CfApiWrapper::convertToPlaceholder(localPath, item, replacesPath);
    }
    if (updateType.testFlag(UpdateMetadataType::FileMetadata)) {
        return CfApiWrapper::updatePlaceholderInfo(localPath, item, replacesPath);
    }
    return CfApiWrapper::updatePlaceholderMarkInSync(localPath, item, replacesPath);
}

// The sparse attribute stands for missing content. classifyEntry() relies on the same attribute,
// so listings and hydration requests agree on which files are dehydrated.
bool VfsCfApi::isDehydratedPlaceholder(const QString &filePath)
{
    return CfApiWrapper::isSparseFile(QDir::toNativeSeparators(filePath));
}

// Derives the sync type of an entry from its attributes. True means that stat->type was set here;
// false leaves the type to the caller. The attributes are passed by reference because the
// directory case changes them.
bool VfsCfApi::classifyEntry(rezir_file_stat_s *stat, std::uint32_t &attributes, std::uint32_t reparseTag)
{
    const bool isDirectory = attributes & Platform::FileAttributeDirectory;
    const bool isSparse = attributes & Platform::FileAttributeSparseFile;
    const bool isPinned = attributes & Platform::FileAttributePinned;
    const bool isUnpinned = attributes & Platform::FileAttributeUnpinned;
    // The mask clears bits 12 to 15 of the tag, so variants that differ only there are treated
    // alike: 0x9000701A and 0x9000001A both become 0x9000001A. The tag is considered only when the
    // reparse attribute is set.
    const bool hasCloudTag = (attributes & Platform::FileAttributeReparsePoint)
        && (reparseTag & ~std::uint32_t(0x0000F000)) == Platform::CloudReparseTag;
    const bool isExcludeFile = !isDirectory && FileSystem::isExcludeFile(QString::fromUtf8(stat->path));

    // Set for whatever lacks the cloud tag, before any of the returns below, so it is valid even
    // when the result is false.
    stat->isMetadataMissing = !hasCloudTag;

    if (isDirectory) {
        if (!hasCloudTag) {
            return false;
        }
        // With the reparse flag removed, a caller that goes on using the attributes sees an
        // ordinary directory.
        attributes &= ~Platform::FileAttributeReparsePoint;
        stat->type = ItemTypeVirtualDirectory;
        return true;
    }
    // Tested before the unpinned state: a sparse file has no content left to give up, so an
    // unpinned one stays a plain virtual file. A pinned one is marked for download.
    if (isSparse) {
        stat->type = isPinned ? ItemTypeVirtualFileDownload : ItemTypeVirtualFile;
        return true;
    }
    // The file has its content but was unpinned, so it is marked for dehydration. Exclude files
    // are left out and keep their content.
    if (isUnpinned && !isExcludeFile) {
        stat->type = ItemTypeVirtualFileDehydration;
        return true;
    }
    return false;
}

// Expects platformData to point to a Platform::DirectoryEntry. False means that the entry keeps
// the type the directory reader gives it.
bool VfsCfApi::statTypeVirtualFile(rezir_file_stat_s *stat, void *platformData)
{
    // The directory reader's handle begins with the entry it has just read;
    // its placeholder state is asked of the file underneath, so a listing
    // through the mount and one of an unconnected folder read alike.
    const auto *entry = static_cast<const Platform::DirectoryEntry *>(platformData);
    if (!entry || !entry->directory || entry->statusError != 0) {
        return false;
    }
    // The name is taken with its stated length and appended directly to the directory, which
    // therefore has to bring its own trailing slash.
    const QString path = QFile::decodeName(QByteArray(entry->directory) + QByteArrayView(entry->name, qsizetype(entry->nameLength)));
    const auto found = Platform::cloudFileAttributes(path);
    if (found.attributes == Platform::InvalidFileAttributes) {
        // Gone since it was listed: the reader reports that itself.
        return false;
    }
    // A copy, because classifyEntry() may clear a flag in what it is given.
    std::uint32_t attributes = found.attributes;
    return classifyEntry(stat, attributes, found.reparseTag);
}

bool VfsCfApi::setPinState(const QString &folderPath, PinState state)
{
    qCDebug(lcCfApi) << "setPinState" << folderPath << state;
    return applyPinStateLocally(QDir::toNativeSeparators(params().localPath + folderPath), state);
}

bool VfsCfApi::applyPinStateLocally(const QString &localPath, PinState state)
{
    // The state goes to the item and everything below it, so one call pins or unpins a whole
    // folder. Failure details are reduced to false.
    return bool(CfApiWrapper::setPinState(localPath, state, CfApiWrapper::ItemAndDescendants));
}

Optional<PinState> VfsCfApi::pinState(const QString &folderPath)
{
    return pinStateLocal(QDir::toNativeSeparators(params().localPath + folderPath));
}

// Empty for a file that is no placeholder, which is different from a placeholder whose state is
// unspecified; availability() reports the empty case as NoSuchItem.
Optional<PinState> VfsCfApi::pinStateLocal(const QString &localPath) const
{
    const auto info = CfApiWrapper::findPlaceholderInfo(localPath);
    if (!info) {
        qCDebug(lcCfApi) << "Couldn't find pin state for regular non-placeholder file" << localPath;
        return {};
    }
    return info.pinState();
}

// Without recursion the answer rests on the item's own pin state and says nothing about content on
// disk. With recursion the whole tree is walked, and the pin state only refines a result that the
// files agree on.
Result<VfsItemAvailability, Vfs::AvailabilityError> VfsCfApi::availability(
    const QString &folderPath, AvailabilityRecursivity recursiveCheck)
{
    const auto basePinState = pinState(folderPath);
    if (!basePinState) {
        return AvailabilityError::NoSuchItem;
    }

    if (recursiveCheck == AvailabilityRecursivity::NotRecursiveAvailability) {
        switch (*basePinState) {
        case PinState::AlwaysLocal:
            return VfsItemAvailability::AlwaysLocal;
        case PinState::OnlineOnly:
            return VfsItemAvailability::OnlineOnly;
        // A state that is neither always local nor online only does not tell where the content is,
        // hence Mixed.
        default:
            return VfsItemAvailability::Mixed;
        }
    }

    const auto tree = collectTreeHydration(folderPath, basePinState);
    const auto pin = tree.pinState;
    // One file with content and one without are enough, whatever the pin states are.
    if (tree.hasDehydrated && tree.hasHydrated) {
        return VfsItemAvailability::Mixed;
    }
    if (tree.hasDehydrated) {
        // Two dehydrated files under a folder pinned online only, with the same state themselves,
        // give OnlineOnly. If one of them has another pin state, the collected state becomes
        // Inherited and the answer is AllDehydrated.
        return pin && *pin == PinState::OnlineOnly ? VfsItemAvailability::OnlineOnly : VfsItemAvailability::AllDehydrated;
    }
    if (tree.hasHydrated) {
        return pin && *pin == PinState::AlwaysLocal ? VfsItemAvailability::AlwaysLocal : VfsItemAvailability::AllHydrated;
    }
    // Reached when the walk found no file at all, as in an empty folder, so only the pin state is
    // left to decide; without a clear one the answer is AllDehydrated.
    if (pin && *pin == PinState::OnlineOnly) {
        return VfsItemAvailability::OnlineOnly;
    }
    if (pin && *pin == PinState::AlwaysLocal) {
        return VfsItemAvailability::AlwaysLocal;
    }
    return VfsItemAvailability::AllDehydrated;
}

// Walks the tree depth first and merges three facts: the pin state shared by the entries, whether
// a file has its content and whether a file lacks it. The base state is what the entries visited
// so far agree on.
VfsCfApi::TreeHydrationState VfsCfApi::collectTreeHydration(const QString &folderPath, const Optional<PinState> &basePinState)
{
    const QString fullPath = params().localPath + folderPath;
    if (!FileSystem::fileExists(fullPath)) {
        return {};
    }

    // Equal states are kept, and two different ones become Inherited, which here means that there
    // is no common state. The same happens when only one side has a state; with neither, the
    // result stays empty.
    const auto effective = pinState(folderPath);
    Optional<PinState> pin;
    if (effective && basePinState) {
        pin = *effective == *basePinState ? *effective : PinState::Inherited;
    } else if (effective || basePinState) {
        pin = PinState::Inherited;
    }

    if (FileSystem::isDir(fullPath)) {
        TreeHydrationState current { pin, false, false };
        const QStringList names = QDir(QFileInfo(fullPath).absoluteFilePath()).entryList();
        for (const QString &name : names) {
            if (name == QLatin1String(".") || name == QLatin1String("..")) {
                continue;
            }
            const QString childPath = folderPath.isEmpty() ? name : folderPath + QLatin1Char('/') + name;
            // The state merged so far is the base for the next child, so a disagreement lasts. In
            // a folder that is AlwaysLocal, an OnlineOnly file turns the state into Inherited, and
            // a following AlwaysLocal file no longer matches and leaves it there.
            const auto child = collectTreeHydration(childPath, current.pinState);
            current = { child.pinState, child.hasHydrated || current.hasHydrated, child.hasDehydrated || current.hasDehydrated };
        }
        return current;
    }

    // A file sets exactly one of the two flags; a folder sets none of its own and only passes on
    // those of its children.
    const bool dehydrated = isDehydratedPlaceholder(fullPath);
    return { pin, !dehydrated, dehydrated };
}

// Ends the jobs without finalising them, so neither their files nor their journal records are
// touched here.
void VfsCfApi::dropHydrationJobs()
{
    if (_hydrationJobs.isEmpty()) {
        return;
    }
    // The member is emptied before any signal goes out, so a slot that asks for a job or for
    // isHydrating() already sees none.
    const auto jobs = std::exchange(_hydrationJobs, {});
    for (HydrationJob *job : jobs) {
        // cancel() emits finished, which would run onHydrationJobFinished() and announce the
        // request a second time; the announcement is made once, in this loop.
        disconnect(job, nullptr, this, nullptr);
        job->cancel();
        job->deleteLater();
        // Its callback stops waiting; finalising it then finds no job.
        Q_EMIT hydrationRequestFinished(job->requestId());
    }
    Q_EMIT doneHydrating();
}

HydrationJob *VfsCfApi::findJobByRequestId(const QString &requestId) const
{
    for (HydrationJob *job : _hydrationJobs) {
        if (job->requestId() == requestId) {
            return job;
        }
    }
    return nullptr;
}

// Checks a request before any job exists. Each refusal emits hydrationRequestFailed, so the side
// that waits for the request gets an answer; a request that passes goes on to
// scheduleHydrationJob().
void VfsCfApi::requestHydration(const QString &requestId, const QString &path)
{
    qCInfo(lcCfApi) << "Received request to hydrate" << path << requestId;

    // Only a path inside this folder names one of its files.
    const QString root = QDir::toNativeSeparators(params().localPath);
    const QString nativePath = QDir::toNativeSeparators(path);
    // With the root "/home/u/Sync/", the path "/home/u/Sync/a/b.txt" passes and becomes "a/b.txt"
    // below. Equal sizes mean the root itself, which is no file to fill.
    if (root.isEmpty() || !nativePath.startsWith(root) || nativePath.size() == root.size()) {
        qCWarning(lcCfApi) << "Couldn't hydrate, the path is outside the folder" << path;
        Q_EMIT hydrationRequestFailed(requestId);
        return;
    }
    const QString folderPath = QDir::fromNativeSeparators(nativePath.mid(root.size()));
    // The comparison with the cleaned path refuses forms such as "a/../b" or "a//b", which would
    // also miss the journal's spelling of the name. "../x" is already in clean form and so needs
    // the tests of its own.
    if (QDir::cleanPath(folderPath) != folderPath || folderPath.startsWith(QLatin1String("../")) || folderPath == QLatin1String("..")) {
        qCWarning(lcCfApi) << "Couldn't hydrate, the path is outside the folder" << path;
        Q_EMIT hydrationRequestFailed(requestId);
        return;
    }

    SyncJournalFileRecord record;
    if (!params().journal || !params().journal->getFileRecord(folderPath, &record) || !record.isValid()) {
        qCInfo(lcCfApi) << "Couldn't hydrate, did not find file in db";
        Q_EMIT hydrationRequestFailed(requestId);
        return;
    }

    if (record._type != ItemTypeVirtualFile && record._type != ItemTypeVirtualFileDownload) {
        // The journal calls the file local. If it has its content there is nothing to fetch; if it
        // is dehydrated, the disk is believed and the record is corrected.
        if (!isDehydratedPlaceholder(path)) {
            qCWarning(lcCfApi) << "Couldn't hydrate, the file is not virtual";
            Q_EMIT hydrationRequestFailed(requestId);
            return;
        }
        qCWarning(lcCfApi) << "Hydration requested for a placeholder file not marked as virtual in local DB. Attempting to fix it...";
        record._type = ItemTypeVirtualFileDownload;
        // Saved before the job starts, because finalize() reads the record from the journal again
        // and does not get this copy.
        if (!params().journal->setFileRecord(record)) {
            qCWarning(lcCfApi) << "Couldn't hydrate, the file is not virtual";
            Q_EMIT hydrationRequestFailed(requestId);
            return;
        }
    }

    scheduleHydrationJob(requestId, folderPath, record);
}

// Sets up a job from the folder's parameters and the file's record and starts it. Callers must
// have checked the record, since its size, ETag and encryption state are used as they are.
void VfsCfApi::scheduleHydrationJob(const QString &requestId, const QString &folderPath, const SyncJournalFileRecord &record)
{
    for (HydrationJob *running : std::as_const(_hydrationJobs)) {
        // The path is compared as well as the id: two requests for one file would otherwise fill
        // it twice at the same time.
        if (running->requestId() == requestId || running->folderPath() == folderPath) {
            qCWarning(lcCfApi) << "The OS submitted again a hydration request which is already on-going" << requestId << folderPath;
            Q_EMIT hydrationRequestFailed(requestId);
            return;
        }
    }

    // Emitted for the first job only; doneHydrating follows when the list becomes empty again, so
    // overlapping jobs form one period.
    if (_hydrationJobs.isEmpty()) {
        Q_EMIT beginHydrating();
    }

    auto job = new HydrationJob(this);
    job->setAccount(params().account);
    job->setRemoteSyncRootPath(params().remotePath);
    job->setLocalPath(params().localPath);
    job->setJournal(params().journal);
    job->setRequestId(requestId);
    job->setFolderPath(folderPath);
    job->setIsEncryptedFile(record.isE2eEncrypted());
    job->setE2eMangledName(record.e2eMangledName());
    job->setFileSize(record._fileSize);
    job->setFileEtag(record._etag);
    // Both the connection and the entry in the list come before start(), which emits finished at
    // once when a server cannot listen; the slots must then be able to find the job by its id.
    connect(job, &HydrationJob::finished, this, &VfsCfApi::onHydrationJobFinished);
    _hydrationJobs.append(job);
    job->start();
    // The servers are opened in start(). Announced any earlier, a reader could try to connect to a
    // path that does not exist yet.
    Q_EMIT hydrationRequestReady(requestId);
}

// An unknown id is ignored, as the job may have been finalised already. A cancelled job stays in
// the list, and finalizeHydrationJob() still has to be called for it.
void VfsCfApi::cancelHydration(const QString &requestId, const QString &)
{
    if (HydrationJob *job = findJobByRequestId(requestId)) {
        qCInfo(lcCfApi) << "Cancel hydration";
        job->cancel();
    }
}

// Only announces the end. The job is kept, because finalizeHydrationJob() needs it to update the
// journal and to return its status.
void VfsCfApi::onHydrationJobFinished(HydrationJob *job)
{
    qCInfo(lcCfApi) << "Hydration job finished" << job->requestId() << job->folderPath() << job->status();
    Q_EMIT hydrationRequestFinished(job->requestId());
    // The error text decides, not the status: a cancelled download has its text cleared and is
    // therefore not reported as a failure.
    if (!job->errorString().isEmpty()) {
        if (params().account) {
            params().account->reportClientStatus(ClientStatusReportingStatus::DownloadError_VirtualFileHydrationFailure);
        }
        Q_EMIT failureHydrating(job->errorCode(), job->statusCode(), job->errorString(), job->folderPath());
    }
}

// Completes a request after its data has been dealt with and returns the job's status as a number.
// An id without a job, for example after dropHydrationJobs(), gives Error.
int VfsCfApi::finalizeHydrationJob(const QString &requestId)
{
    qCDebug(lcCfApi) << "Finalize hydration job" << requestId;
    HydrationJob *job = findJobByRequestId(requestId);
    if (!job) {
        return HydrationJob::Error;
    }
    // Runs while the job is still listed, so isHydrating() stays true until the journal and the
    // file have been brought up to date.
    job->finalize(this);
    _hydrationJobs.removeAll(job);
    // Deletion waits for the event loop, which keeps the job valid for the status read in the last
    // line.
    job->deleteLater();
    if (_hydrationJobs.isEmpty()) {
        Q_EMIT doneHydrating();
    }
    return job->status();
}

// Records the entries of a folder that has just been filled with placeholders, then the folder
// itself. Returns 1 on success and 0 on failure; records written before a failure stay in the
// journal.
int VfsCfApi::finalizeNewPlaceholders(const QList<PlaceholderCreateInfo> &newEntries, const QString &folderRelativePath)
{
    SyncJournalDb *journal = params().journal;
    if (!journal) {
        qCWarning(lcCfApi) << "failed: no valid db record for" << folderRelativePath;
        return 0;
    }
    for (const PlaceholderCreateInfo &entry : newEntries) {
        // Only state 1 counts as created. Other entries are skipped without failing the call, so
        // the folder can still be completed.
        if (entry.creationState != 1) {
            qCWarning(lcCfApi) << "do not create DB record for virtual item not created" << entry.relativePath;
            continue;
        }
        const RemoteInfo &remote = entry.remoteInfo;
        SyncJournalFileRecord record;
        record._path = entry.relativePath.toUtf8();
        record._modtime = remote.modtime;
        record._etag = remote.etag;
        record._fileId = remote.fileId;
        record._fileSize = remote.size;
        record._remotePerm = remote.remotePerm;
        record._checksumHeader = remote.checksumHeader;
        // A subfolder is recorded as virtual, so its own children wait until it is filled in turn.
        record._type = remote.isDirectory ? ItemTypeVirtualDirectory : ItemTypeVirtualFile;
        record._encryptionStatus = remote.isE2eEncrypted ? EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV1_2
                                                         : EncryptionStatusEnums::JournalDbEncryptionStatus::NotEncrypted;
        record._ignoredChildrenRemote = false;
        record._lockstate._locked = remote.locked == SyncFileItemEnums::LockStatus::LockedItem;
        record._lockstate._lockOwnerDisplayName = remote.lockOwnerDisplayName;
        record._lockstate._lockOwnerId = remote.lockOwnerId;
        record._lockstate._lockOwnerType = static_cast<qint64>(remote.lockOwnerType);
        record._lockstate._lockOwnerEditor = remote.lockOwnerEditor;
        record._lockstate._lockTime = remote.lockTime;
        record._lockstate._lockTimeout = remote.lockTimeout;
        record._lockstate._lockToken = remote.lockToken;
        // Either sign is enough: the permission received from the server or the mark that the user
        // shared the item.
        record._isShared = remote.remotePerm.hasPermission(RemotePermissions::PermShared) || remote.sharedByMe;
        record._lastShareStateFetchedTimestamp = QDateTime::currentMSecsSinceEpoch();
        record._sharedByMe = remote.sharedByMe;
        record._isLivePhoto = remote.isLivePhoto;
        record._livePhotoFile = remote.livePhotoFile;
        record._folderQuota = remote.folderQuota;

        const QString localFile = params().localPath + entry.relativePath;
        if (!placeholderInode(localFile, &record._inode)) {
            // A record of an entry that is not there reads as a local deletion,
            // and the next sync would delete the file on the server. A sync
            // that ran meanwhile may have removed the new placeholder.
            if (Platform::cloudFileAttributes(localFile).attributes == Platform::InvalidFileAttributes) {
                qCWarning(lcCfApi) << "do not create DB record for virtual item that is gone" << entry.relativePath;
                continue;
            }
            // The placeholder exists but its number could not be read. It is recorded with inode
            // 0, since leaving the record out would lose an entry that is on the disk.
            qCWarning(lcCfApi) << "Impossible to query inode for file" << entry.relativePath;
            record._inode = 0;
        }
        if (!journal->setFileRecord(record)) {
            qCWarning(lcCfApi) << "failed: failed to update db record for" << folderRelativePath;
            return 0;
        }
    }

    // The folder comes last: it becomes an ordinary directory only when its children are recorded.
    // A return before this point leaves its type as it was, so the journal does not call a folder
    // filled whose entries it lacks.
    SyncJournalFileRecord folderRecord;
    if (!journal->getFileRecord(folderRelativePath, &folderRecord) || !folderRecord.isValid()) {
        qCWarning(lcCfApi) << "failed: no valid db record for" << folderRelativePath;
        return 0;
    }
    folderRecord._type = ItemTypeDirectory;
    if (!journal->setFileRecord(folderRecord)) {
        qCWarning(lcCfApi) << "failed: failed to update db record for" << folderRelativePath;
        return 0;
    }
    qCInfo(lcCfApi) << "update folder on-demand DB record succeeded" << folderRelativePath;
    return 1;
}

void VfsCfApi::fileStatusChanged(const QString &, SyncFileStatus)
{
}

} // namespace FHX
