#pragma once

#include "platform/placeholder.h"
#include "platform/systemerror.h"
#include "base/result.h"
#include "base/rezirlib.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <chrono>
#include <cstdint>

// On-demand files of a sync root: the provider side of placeholders.
//
// Connecting a registered sync root (syncrootregistry.h) opens its folder and
// then mounts a FUSE file system over that same path, which serves every
// operation from the files underneath. The client's placeholder operations
// (placeholder.h) keep going to the files underneath through the opened folder.
//
// What other programs see through the mount:
// - opening a dehydrated file asks the provider for its content (fetch data)
//   on a thread of this layer, with the program's process id and a fresh random
//   transfer key. The open is answered when the callback has returned: it
//   succeeds when the whole content arrived through transferData and no failure
//   was transferred, otherwise it fails with EIO and the file stays
//   dehydrated. Opens of the same file meanwhile wait for the same request.
//   When every waiting program was interrupted (killed, say), the provider gets
//   cancel fetch data with the same key.
// - the first listing of, or look-up in, a folder awaiting population asks the
//   provider for its entries (fetch placeholders), answered with
//   transferPlaceholders. The listing goes on when the callback has returned,
//   so the provider can record the new entries before anyone sees them; a
//   failed population fails the listing with EIO.
// - a request without a transfer or progress report for the request time-out
//   (60 seconds unless set) fails with EIO and gets a cancellation.
// - the process's own accesses never ask the provider: its opens of a
//   dehydrated file fail with EIO (unless they truncate it), its listings show
//   what is there.
// No FUSE worker thread ever waits for a callback: requests are answered from
// the thread that finishes them.
//
// Disconnecting answers every waiting request with EIO and unmounts at once,
// also while files under the mount are open (they fail with ENOTCONN from then
// on); callbacks still running then get their transfers refused (ENOTCONN). A mount left by
// a crash is cleared at the next connect; a live mount of another process
// makes it fail with EBUSY. While nothing is mounted, dehydrated files have no
// permission bits, so programs get "Permission denied", never zeros.
namespace FHX::Platform {

using CloudConnectionKey = std::int64_t;
using CloudTransferKey = std::int64_t;

// The callback types, with the numbers Cloud Files callers use.
enum class CloudCallbackType : std::uint32_t {
    FetchData = 0,
    ValidateData = 1, // accepted in a table, never called
    CancelFetchData = 2,
    FetchPlaceholders = 3,
    CancelFetchPlaceholders = 4,
    NotifyFileOpenCompletion = 5, // accepted in a table, never called
    NotifyFileCloseCompletion = 6, // accepted in a table, never called
    None = 0xFFFFFFFF, // ends the table
};

struct CloudProcessInfo
{
    std::int64_t processId = 0;
    QString applicationId; // the program's file
};

struct CloudCallbackInfo
{
    CloudConnectionKey connectionKey = 0;
    void *callbackContext = nullptr; // as given to connectSyncRoot
    QString volumeDosName; // always empty: the normalised path is absolute
    QString normalizedPath; // the entry's absolute path under the mount
    CloudTransferKey transferKey = 0;
    std::int64_t fileSize = 0;
    QByteArray fileIdentity;
    const CloudProcessInfo *processInfo = nullptr; // set when the connection asked for it
};

struct CloudCallbackParameters
{
    struct
    {
        std::int64_t requiredFileOffset = 0;
        std::int64_t requiredLength = 0;
    } fetchData;
    struct
    {
        QString pattern; // always empty: a folder is populated whole
    } fetchPlaceholders;
};

using CloudCallback = void (*)(const CloudCallbackInfo *info, const CloudCallbackParameters *parameters);

struct CloudCallbackRegistration
{
    CloudCallbackType type;
    CloudCallback callback;
};

// Connect flags (the numbers Cloud Files callers use). Process information is
// always given and the client's own process never hydrates; the flags are
// accepted for the callers' sake.
constexpr std::uint32_t CloudConnectRequireProcessInfo = 0x2;
constexpr std::uint32_t CloudConnectRequireFullFilePath = 0x4;
constexpr std::uint32_t CloudConnectBlockSelfImplicitHydration = 0x8;

constexpr std::int32_t CloudStatusSuccess = 0;
constexpr std::int32_t CloudStatusUnsuccessful = static_cast<std::int32_t>(0xC0000001);

// The flag of transferPlaceholders that ends the folder's on-demand population.
constexpr std::uint32_t CloudTransferPlaceholdersDisableOnDemandPopulation = 0x2;

// Whether on-demand files can work for a sync root at `path`: its file system
// keeps user extended attributes (ENOTSUP otherwise) and FUSE can be mounted:
// /dev/fuse opens (its errno otherwise) and, for a user without privileges,
// fusermount3 is installed (ENOENT otherwise).
REZIR_EXPORT Result<void, SystemError> checkCloudFilesSupport(const QString &path);

// Connects the registered sync root at `path` (ENOENT without a registration)
// with the callback table, ended by CloudCallbackType::None.
REZIR_EXPORT Result<CloudConnectionKey, SystemError> connectSyncRoot(const QString &path,
    const CloudCallbackRegistration *table, void *context, std::uint32_t flags);
REZIR_EXPORT Result<void, SystemError> disconnectSyncRoot(CloudConnectionKey key);

// Writes a block of a fetch-data request's content, or fails the request when
// `completionStatus` is not CloudStatusSuccess (buffer then unused). ENOENT for
// a key that is not running, ECANCELED for a request already failed or
// cancelled, EINVAL for a block outside the file.
REZIR_EXPORT Result<void, SystemError> transferData(CloudConnectionKey key, CloudTransferKey transferKey,
    std::int32_t completionStatus, const void *buffer, std::int64_t offset, std::int64_t length);
REZIR_EXPORT Result<void, SystemError> reportProviderProgress(CloudConnectionKey key, CloudTransferKey transferKey,
    std::int64_t total, std::int64_t completed);

// Answers a fetch-placeholders request once: creates the entries in the folder
// (each entry's result is written, as createPlaceholders does) and, with
// CloudTransferPlaceholdersDisableOnDemandPopulation, has it marked populated
// when the callback returns. A failure status fails the request at once. A
// second answer gives EALREADY.
REZIR_EXPORT Result<void, SystemError> transferPlaceholders(CloudConnectionKey key, CloudTransferKey transferKey,
    std::int32_t completionStatus, PlaceholderCreateEntry *entries, std::uint32_t count, std::uint32_t flags,
    std::uint32_t *entriesProcessed);

// How long a request may go without a transfer or progress report.
REZIR_EXPORT void setCloudRequestTimeout(std::chrono::milliseconds timeout);

} // namespace FHX::Platform
