#pragma once

#include "platform/systemerror.h"
#include "base/result.h"
#include "base/rezirlib.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>

// Placeholders: files and folders of a sync root whose content the client
// provides on demand.
//
// A placeholder is an ordinary file or folder. Its state lives in one extended
// attribute, "user.tessarine.placeholder", so it stays with the entry through
// renames and hard links. A dehydrated file (content not on the disk) is sparse:
// its size is set and it has no blocks. On the disk it has no permission bits at
// all, so while no client serves it every program gets "Permission denied"
// instead of zeros; the mode it shows while served is kept in the state.
//
// Paths inside a connected sync root are served by the client's mount; these
// functions go to the files underneath (through the folder opened before the
// mount), so the client's own operations never pass through the mount.
//
// Errors are errno values. Flags and states use the numbers that callers of
// the Cloud Files model expect, so their logs and tables read the same.
namespace FHX::Platform {

enum class CloudPinState : std::uint32_t {
    Unspecified = 0,
    Pinned = 1,
    Unpinned = 2,
    Excluded = 3,
    Inherit = 4,
};

enum class CloudInSyncState : std::uint32_t {
    NotInSync = 0,
    InSync = 1,
};

struct PlaceholderState
{
    CloudPinState pinState = CloudPinState::Unspecified;
    bool inSync = false;
    // Files: the content is not on the disk.
    bool dehydrated = false;
    // Folders: the content has not been listed yet; the first listing or look-up
    // by another program asks the provider for it.
    bool populationPending = false;
    // Permission bits the entry shows while it is dehydrated.
    std::uint32_t mode = 0;
    // The provider's identity of the entry (at most 4096 bytes).
    QByteArray identity;
};

// What an entry that is no placeholder gives (no such attribute).
constexpr int notAPlaceholderError = ENODATA;
constexpr int maxPlaceholderIdentityLength = 4096;

// Flags of createPlaceholders entries.
constexpr std::uint32_t PlaceholderCreateDisableOnDemandPopulation = 0x1;
constexpr std::uint32_t PlaceholderCreateMarkInSync = 0x2;
// Flags of convertToPlaceholder.
constexpr std::uint32_t PlaceholderConvertMarkInSync = 0x1;
constexpr std::uint32_t PlaceholderConvertDehydrate = 0x2;
constexpr std::uint32_t PlaceholderConvertEnableOnDemandPopulation = 0x4;
constexpr std::uint32_t PlaceholderConvertAlwaysFull = 0x8;
// Flags of updatePlaceholder.
constexpr std::uint32_t PlaceholderUpdateMarkInSync = 0x2;
constexpr std::uint32_t PlaceholderUpdateDehydrate = 0x4;
constexpr std::uint32_t PlaceholderUpdateEnableOnDemandPopulation = 0x8;
constexpr std::uint32_t PlaceholderUpdateDisableOnDemandPopulation = 0x10;
constexpr std::uint32_t PlaceholderUpdateClearInSync = 0x40;
// Flags of setPlaceholderPinState.
constexpr std::uint32_t PinStateItemOnly = 0x0;
constexpr std::uint32_t PinStateRecurse = 0x1; // the item and everything below it
constexpr std::uint32_t PinStateRecurseOnly = 0x2; // everything below the item only

// The attribute word of an entry, with the bits a Cloud Files caller tests.
constexpr std::uint32_t FileAttributeDirectory = 0x10;
constexpr std::uint32_t FileAttributeNormal = 0x80;
constexpr std::uint32_t FileAttributeSparseFile = 0x200;
constexpr std::uint32_t FileAttributeReparsePoint = 0x400;
constexpr std::uint32_t FileAttributePinned = 0x80000;
constexpr std::uint32_t FileAttributeUnpinned = 0x100000;
constexpr std::uint32_t FileAttributeRecallOnDataAccess = 0x400000;
constexpr std::uint32_t InvalidFileAttributes = 0xFFFFFFFF;
// The tag a placeholder carries in directory listings.
constexpr std::uint32_t CloudReparseTag = 0x9000001A;

struct CloudFileAttributes
{
    // InvalidFileAttributes for a missing entry (and a symbolic link is never
    // followed: it is reported as the link itself, a plain entry).
    std::uint32_t attributes = InvalidFileAttributes;
    // CloudReparseTag for a placeholder, else 0.
    std::uint32_t reparseTag = 0;
};

// A placeholder's basic information as a caller reads it into its own buffer:
// the fixed fields, then fileIdentityLength bytes of identity.
struct PlaceholderBasicInfo
{
    std::uint32_t pinState; // CloudPinState
    std::uint32_t inSyncState; // CloudInSyncState
    std::int64_t fileId; // inode number
    std::int64_t syncRootFileId; // inode number of the connected root, 0 outside one
    std::uint32_t fileIdentityLength;
    char fileIdentity[1];
};
constexpr std::uint32_t placeholderBasicInfoHeaderSize = offsetof(PlaceholderBasicInfo, fileIdentity);

// An open entry. Opening needs no permission on the entry itself, so a
// dehydrated file opens too.
struct CloudFileHandle;
REZIR_EXPORT Result<CloudFileHandle *, SystemError> openCloudFileHandle(const QString &path);
REZIR_EXPORT void closeCloudFileHandle(CloudFileHandle *handle);

// The attribute word and tag; never fails (a missing entry gives
// InvalidFileAttributes).
REZIR_EXPORT CloudFileAttributes cloudFileAttributes(const QString &path);

// The state of an open entry; notAPlaceholderError when it has none. A null
// handle gives EBADF here and below.
REZIR_EXPORT Result<PlaceholderState, SystemError> readPlaceholderState(const CloudFileHandle *handle);
REZIR_EXPORT Result<PlaceholderState, SystemError> readPlaceholderState(const QString &path);

// Writes PlaceholderBasicInfo into the buffer and sets `*returned` to the bytes
// written; ERANGE when it does not fit, notAPlaceholderError for no placeholder.
REZIR_EXPORT Result<void, SystemError> readPlaceholderBasicInfo(const CloudFileHandle *handle, void *buffer,
    std::uint32_t length, std::uint32_t *returned);

struct PlaceholderCreateEntry
{
    QString relativeName; // below the base folder
    qint64 modificationTime = 0; // seconds since 1970
    qint64 size = 0; // files only
    bool isDirectory = false;
    QByteArray identity;
    std::uint32_t flags = 0; // PlaceholderCreate*
    int result = 0; // written: 0 or the errno of this entry (EEXIST for a taken name)
};

// Creates dehydrated files and folders awaiting population (unless
// PlaceholderCreateDisableOnDemandPopulation) in `baseFolder`. Each file appears
// whole: made aside and linked in, never replacing an entry. Every entry is
// tried; `*processed` counts them all and the first failure is returned.
REZIR_EXPORT Result<void, SystemError> createPlaceholders(const QString &baseFolder, PlaceholderCreateEntry *entries,
    std::uint32_t count, std::uint32_t *processed);

// The same in the folder open at `folderFd` (O_PATH will do).
REZIR_EXPORT Result<void, SystemError> createPlaceholdersInFolder(int folderFd, PlaceholderCreateEntry *entries,
    std::uint32_t count, std::uint32_t *processed);

// Makes an existing file or folder a placeholder (or updates one), with the
// identity and PlaceholderConvert* flags. Dehydrating drops the file's content.
REZIR_EXPORT Result<void, SystemError> convertToPlaceholder(const CloudFileHandle *handle, const QByteArray &identity,
    std::uint32_t flags);

struct PlaceholderMetadata
{
    qint64 modificationTime = 0; // seconds since 1970; 0 leaves the times
    qint64 size = -1; // the size a dehydrated file shows; below 0 leaves it
};

struct PlaceholderRange
{
    qint64 offset = 0;
    qint64 length = 0;
};

// Updates a placeholder (notAPlaceholderError for other entries): times and
// size when `metadata` is given, the identity when it is not empty, then the
// PlaceholderUpdate* flags. Dehydration drops the whole content; the ranges must
// cover it from offset 0 (a partial range gives EINVAL).
REZIR_EXPORT Result<void, SystemError> updatePlaceholder(const CloudFileHandle *handle, const PlaceholderMetadata *metadata,
    const QByteArray &identity, const PlaceholderRange *dehydrateRanges, std::uint32_t rangeCount, std::uint32_t flags);

// Sets the pin state of the item, the item and its descendants, or the
// descendants only (PinState* flags); descendants that are no placeholders are
// left alone. The item must be a placeholder.
REZIR_EXPORT Result<void, SystemError> setPlaceholderPinState(const CloudFileHandle *handle, CloudPinState state,
    std::uint32_t flags);

// Makes the tree of a folder that stops being a sync root plain again: a
// dehydrated file goes (its content never was on the disk), and so does a
// placeholder folder that held nothing else or was never populated; every other
// entry keeps its content and loses its placeholder state, the root included.
// Returns the first failure; the walk goes on past it.
REZIR_EXPORT Result<void, SystemError> releasePlaceholders(const QString &root);

// For the mount: the state of the entry at `fd` (any fd, O_PATH included).
REZIR_EXPORT Result<PlaceholderState, SystemError> readPlaceholderStateOfFd(int fd);
REZIR_EXPORT Result<void, SystemError> writePlaceholderStateOfFd(int fd, const PlaceholderState &state);
// Runs `operation` on the entry at `fd`; when it fails with EACCES because the
// owner has no read or write bit (a dehydrated file), grants the owner both for
// the operation's length. Returns the operation's errno.
REZIR_EXPORT int withOwnerAccess(int fd, const std::function<int()> &operation);
// Drops the whole content of the file at `fd` (keeping its size) and takes its
// permission bits away; the state is not touched.
REZIR_EXPORT int dropFileContent(int fd);
// "/proc/self/fd/<fd>": reaches the entry of an O_PATH descriptor by path.
REZIR_EXPORT QByteArray fdPath(int fd);

} // namespace FHX::Platform
