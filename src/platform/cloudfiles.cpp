/*
 * Connects registered sync roots and routes the provider's calls to the right mount.
 * connectSyncRoot creates a CloudFilesMount and files it under a random key; the transfer and
 * progress functions look that key up and pass the call on, answering ENOTCONN when it is gone.
 * The map of connections is the one shared state, guarded by connectionsMutex, which is not held
 * while a mount does its work.
 */
#include "cloudfiles.h"

#include "platform/cloudfilesmount.h"
#include "platform/connectedroots.h"
#include "platform/syncrootregistry.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QRandomGenerator>
#include <QtCore/QStandardPaths>

#include <map>
#include <mutex>

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace FHX::Platform {

namespace {

    std::mutex connectionsMutex;
    // Made on first use; callers hold connectionsMutex while they touch the map.
    std::map<CloudConnectionKey, std::shared_ptr<CloudFilesMount>> &connections()
    {
        static std::map<CloudConnectionKey, std::shared_ptr<CloudFilesMount>> map;
        return map;
    }

    // Returns a share of the mount, so it stays alive through the call even if another thread
    // disconnects the key meanwhile.
    std::shared_ptr<CloudFilesMount> connection(CloudConnectionKey key)
    {
        std::lock_guard lock(connectionsMutex);
        auto it = connections().find(key);
        return it == connections().end() ? nullptr : it->second;
    }

} // namespace

Result<void, SystemError> checkCloudFilesSupport(const QString &path)
{
    // Asking for an attribute the folder does not have tells whether the file
    // system keeps user attributes at all, without changing anything.
    const QByteArray folder = QFile::encodeName(path);
    // ENODATA is the good answer here: the file system knows user attributes and this folder just
    // has none of that name.
    if (::getxattr(folder.constData(), "user.tessarine.placeholder", nullptr, 0) < 0 && errno != ENODATA) {
        return SystemError{errno == EOPNOTSUPP ? ENOTSUP : errno};
    }
    const int fuse = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fuse < 0) {
        return SystemError{errno};
    }
    ::close(fuse);
    // A root user can mount directly and needs no helper program.
    if (::geteuid() != 0 && QStandardPaths::findExecutable(QStringLiteral("fusermount3")).isEmpty()) {
        return SystemError{ENOENT};
    }
    return {};
}

Result<CloudConnectionKey, SystemError> connectSyncRoot(const QString &path, const CloudCallbackRegistration *table,
    void *context, std::uint32_t flags)
{
    if (auto registered = syncRootRegistration(path); !registered) {
        return registered.error();
    }
    if (ConnectedRoots::isConnected(QDir(path).absolutePath())) {
        return SystemError{EBUSY};
    }
    CloudConnectionKey key = 0;
    {
        std::lock_guard lock(connectionsMutex);
        while (key == 0 || connections().count(key)) {
            // Clearing the top bit keeps the signed key from being negative; 0 is drawn again, so
            // a caller can tell a key from an unset one.
            key = static_cast<CloudConnectionKey>(QRandomGenerator::system()->generate64() & 0x7FFFFFFFFFFFFFFFull);
        }
    }
    auto mount = CloudFilesMount::mount(path, table, context, flags, key);
    if (!mount) {
        return mount.error();
    }
    std::lock_guard lock(connectionsMutex);
    connections()[key] = *mount;
    return key;
}

Result<void, SystemError> disconnectSyncRoot(CloudConnectionKey key)
{
    std::shared_ptr<CloudFilesMount> mount;
    {
        std::lock_guard lock(connectionsMutex);
        auto it = connections().find(key);
        if (it == connections().end()) {
            return SystemError{ENOENT};
        }
        mount = std::move(it->second);
        connections().erase(it);
    }
    // Outside the lock, because unmounting may take seconds and callbacks still running need the
    // lock for their own calls.
    mount->unmount();
    return {};
}

Result<void, SystemError> transferData(CloudConnectionKey key, CloudTransferKey transferKey, std::int32_t completionStatus,
    const void *buffer, std::int64_t offset, std::int64_t length)
{
    const auto mount = connection(key);
    if (!mount) {
        return SystemError{ENOTCONN};
    }
    return mount->transferData(transferKey, completionStatus, buffer, offset, length);
}

Result<void, SystemError> reportProviderProgress(CloudConnectionKey key, CloudTransferKey transferKey, std::int64_t total,
    std::int64_t completed)
{
    // Progress matters here just as a sign of life that extends the request's deadline.
    Q_UNUSED(total);
    Q_UNUSED(completed);
    const auto mount = connection(key);
    if (!mount) {
        return SystemError{ENOTCONN};
    }
    return mount->reportProgress(transferKey);
}

Result<void, SystemError> transferPlaceholders(CloudConnectionKey key, CloudTransferKey transferKey,
    std::int32_t completionStatus, PlaceholderCreateEntry *entries, std::uint32_t count, std::uint32_t flags,
    std::uint32_t *entriesProcessed)
{
    const auto mount = connection(key);
    if (!mount) {
        return SystemError{ENOTCONN};
    }
    return mount->transferPlaceholders(transferKey, completionStatus, entries, count, flags, entriesProcessed);
}

} // namespace FHX::Platform
