// Connecting and disconnecting a sync root.

#include "cfapiwrapper.h"

#include "common/utility.h"
#include "platform/cloudfiles.h"
#include "vfs/cfapi/cfapicallbacks.h"

#include <QtCore/QDir>
#include <QtCore/QLoggingCategory>

// Links a registered sync root to the callback table and cuts that link again, turning platform
// errors into text. The key returned by connecting is the one disconnecting needs.
Q_DECLARE_LOGGING_CATEGORY(lcCfApiWrapper)

namespace FHX {

Result<std::int64_t, QString> CfApiWrapper::connectSyncRoot(const QString &path, VfsCfApi *context)
{
    // The last flag makes the platform refuse implicit hydration caused by this process itself,
    // which would otherwise wait on its own callbacks.
    const auto connected = Platform::connectSyncRoot(QDir::fromNativeSeparators(path), CfApiCallbacks::table(), context,
        Platform::CloudConnectRequireProcessInfo | Platform::CloudConnectRequireFullFilePath
            | Platform::CloudConnectBlockSelfImplicitHydration);
    if (!connected) {
        return connected.error().text();
    }
    return connected.get();
}

Result<void, QString> CfApiWrapper::disconnectSyncRoot(std::int64_t &&key)
{
    const auto disconnected = Platform::disconnectSyncRoot(key);
    if (!disconnected) {
        const QString text = Utility::formatWinError(disconnected.error().code);
        // Logged here as well as returned.
        qCWarning(lcCfApiWrapper) << "Disconnecting sync root failed" << text;
        return text;
    }
    return {};
}

} // namespace FHX
