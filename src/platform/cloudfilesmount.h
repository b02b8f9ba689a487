#pragma once

#include "platform/cloudfiles.h"

#include <QtCore/QString>

#include <memory>

namespace FHX::Platform {

class RootFolder;

// One connected sync root: the FUSE session mounted over the root's folder,
// its inodes, and the provider requests in flight. Made and ended through
// connectSyncRoot()/disconnectSyncRoot() (cloudfiles.h), which describe what it
// does; the transfers of cloudfiles.h find it by its connection key.
class CloudFilesMount : public std::enable_shared_from_this<CloudFilesMount>
{
public:
    struct Private;

    static Result<std::shared_ptr<CloudFilesMount>, SystemError> mount(const QString &path,
        const CloudCallbackRegistration *table, void *context, std::uint32_t flags, CloudConnectionKey key);
    ~CloudFilesMount();

    // Takes away a mount of ours at `path` whose process died (every access
    // there gives ENOTCONN), so the folder underneath can be reached again.
    // EBUSY when a live file system is mounted there; nothing mounted is fine.
    static Result<void, SystemError> clearStaleMount(const QString &path);

    // Answers every waiting request with EIO, ends the session's threads and
    // unmounts, whatever is open under the mount: such files fail from then on.
    void unmount();

    Result<void, SystemError> transferData(CloudTransferKey transferKey, std::int32_t completionStatus, const void *buffer,
        std::int64_t offset, std::int64_t length);
    Result<void, SystemError> reportProgress(CloudTransferKey transferKey);
    Result<void, SystemError> transferPlaceholders(CloudTransferKey transferKey, std::int32_t completionStatus,
        PlaceholderCreateEntry *entries, std::uint32_t count, std::uint32_t flags, std::uint32_t *entriesProcessed);

    CloudFilesMount();

private:
    std::unique_ptr<Private> d;
};

} // namespace FHX::Platform
