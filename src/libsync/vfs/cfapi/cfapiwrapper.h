#pragma once

#include "common/pinstate.h"
#include "common/result.h"
#include "common/vfs.h"
#include "platform/placeholder.h"

#include <QtCore/QByteArray>
#include <QtCore/QFileInfo>
#include <QtCore/QList>
#include <QtCore/QString>

#include <string>
#include <utility>
#include <vector>

#if defined(tessarinesync_vfs_cfapi_EXPORTS)
#define CFAPI_EXPORT Q_DECL_EXPORT
#else
#define CFAPI_EXPORT Q_DECL_IMPORT
#endif

namespace FHX {

class SyncFileItem;
class VfsCfApi;

// Stateless functions over the on-demand files layer: placeholders, their pin
// states and the registration of a folder as a sync root. Each call opens the
// handles it needs and releases them before it returns.
namespace CfApiWrapper {

    // Move-only owner of one open handle or key, released by its release
    // function. The tag keeps file handles and connection keys apart.
    template <typename Tag>
    class OwnedHandle
    {
    public:
        using Deleter = void (*)(void *);

        OwnedHandle() = default;
        OwnedHandle(void *data, Deleter deleter)
            : _deleter(deleter)
            , _data(data)
        {
        }
        ~OwnedHandle() { release(); }
        OwnedHandle(const OwnedHandle &) = delete;
        OwnedHandle &operator=(const OwnedHandle &) = delete;
        OwnedHandle(OwnedHandle &&other) noexcept
            : _deleter(other._deleter)
            , _data(std::exchange(other._data, nullptr))
        {
        }
        OwnedHandle &operator=(OwnedHandle &&other) noexcept
        {
            if (this != &other) {
                release();
                _deleter = other._deleter;
                _data = std::exchange(other._data, nullptr);
            }
            return *this;
        }

        void *get() const { return _data; }
        explicit operator bool() const noexcept { return _data != nullptr; }

    private:
        void release()
        {
            if (_data && _deleter) {
                _deleter(_data);
            }
        }

        Deleter _deleter = nullptr;
        void *_data = nullptr;
    };

    using FileHandle = OwnedHandle<struct FileHandleTag>;
    // Nothing hands a connection key out yet.
    using ConnectionKey = OwnedHandle<struct ConnectionKeyTag>;

    // A placeholder's basic information, as the layer wrote it: the fixed
    // fields, then the identity.
    class CFAPI_EXPORT PlaceHolderInfo
    {
    public:
        PlaceHolderInfo() = default;
        explicit PlaceHolderInfo(std::vector<char> &&buffer);

        const Platform::PlaceholderBasicInfo *get() const;
        const Platform::PlaceholderBasicInfo *operator->() const { return get(); }
        qsizetype size() const { return static_cast<qsizetype>(_data.size()); }
        explicit operator bool() const noexcept { return !_data.empty(); }

        Optional<PinState> pinState() const;

    private:
        std::vector<char> _data;
    };

    // One entry of a batch creation.
    struct PlaceholdersInfo
    {
        QFileInfo fileInfo;
        QString fileName;
        std::wstring nativeFileName;
        QByteArray fileId;
        qint64 modtime = 0;
        qint64 size = 0;
    };

    enum SetPinRecurseMode {
        ItemOnly = 0,
        ItemAndDescendants = 1,
        DescendantsOnly = 2,
    };

    CFAPI_EXPORT PinState fromCfPinState(Platform::CloudPinState cfPinState);
    CFAPI_EXPORT Platform::CloudPinState toCfPinState(PinState state);
    CFAPI_EXPORT std::uint32_t toCfSetPinFlags(SetPinRecurseMode mode);

    CFAPI_EXPORT FileHandle handleForPath(const QString &path);
    CFAPI_EXPORT PlaceHolderInfo findPlaceholderInfo(const QString &path);

    CFAPI_EXPORT Result<void, QString> createPlaceholderInfo(const QString &path, qint64 modtime, qint64 size,
        const QByteArray &fileId);
    CFAPI_EXPORT Result<void, QString> createPlaceholdersInfo(const QString &basePath, const QList<PlaceholdersInfo> &entries);
    CFAPI_EXPORT Result<Vfs::ConvertToPlaceholderResult, QString> convertToPlaceholder(const QString &path,
        const SyncFileItem &item, const QString &replacesPath);
    CFAPI_EXPORT Result<Vfs::ConvertToPlaceholderResult, QString> updatePlaceholderInfo(const QString &path,
        const SyncFileItem &item, const QString &replacesPath);
    CFAPI_EXPORT Result<Vfs::ConvertToPlaceholderResult, QString> updatePlaceholderMarkInSync(const QString &path,
        const SyncFileItem &item, const QString &replacesPath);
    CFAPI_EXPORT Result<Vfs::ConvertToPlaceholderResult, QString> dehydratePlaceholder(const QString &path, qint64 modtime,
        qint64 size, const QByteArray &fileId);
    CFAPI_EXPORT Result<Vfs::ConvertToPlaceholderResult, QString> setPinState(const QString &path, PinState state,
        SetPinRecurseMode mode);
    CFAPI_EXPORT bool isPlaceHolderInSync(const QString &path);
    CFAPI_EXPORT bool isSparseFile(const QString &path);

    // Sync-root registration: the root's keys under the machine's
    // "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\SyncRootManager"
    // and the record of the on-demand files layer.
    CFAPI_EXPORT Result<void, QString> registerSyncRoot(const QString &path, const QString &providerName,
        const QString &providerVersion, const QString &folderAlias, const QString &navigationPaneClsid,
        const QString &displayName, const QString &accountDisplayName);
    CFAPI_EXPORT Result<void, QString> unregisterSyncRoot(const QString &path, const QString &providerName,
        const QString &accountDisplayName);
    CFAPI_EXPORT bool isAnySyncRoot(const QString &providerName, const QString &accountDisplayName);

    // Connecting a registered sync root, with `context` handed to every
    // callback; the key is zero only while not connected.
    CFAPI_EXPORT Result<std::int64_t, QString> connectSyncRoot(const QString &path, VfsCfApi *context);
    CFAPI_EXPORT Result<void, QString> disconnectSyncRoot(std::int64_t &&key);

} // namespace CfApiWrapper

} // namespace FHX
