// Sync-root registration of the Cloud Files wrapper.

#include "cfapiwrapper.h"

#include "common/utility.h"
#include "config/theme.h"
#include "platform/currentuser.h"
#include "platform/registry.h"
#include "platform/syncrootregistry.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QLoggingCategory>

// Registers a folder as a sync root in two places: registry keys that the shell reads, and the
// on-demand files layer's own record. The registry part is best effort, since its failure is only
// logged; the result returned to the caller comes from the layer. Removal runs in the same order.
// The subkey name joins provider, user SID, account and folder alias, and removal and the lookup
// for existing roots both find their keys by the start of that name.
Q_DECLARE_LOGGING_CATEGORY(lcCfApiWrapper)

namespace FHX {

namespace {

    using Platform::RegistryKey;
    using Platform::RegistryValueType;

    const QString syncRootManagerKey = QStringLiteral("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\SyncRootManager");
    const QString customStateHandlerClsid = QStringLiteral("{5D18F3A6-9C27-4E4B-B0D5-6E3A1F8C7D42}");
    const QString thumbnailProviderClsid = QStringLiteral("{A47C0E92-1B3D-4F58-8E6A-2C9F5D7B3E21}");

    // The user's SID; this system always knows the user it runs as.
    QString currentUserSidString()
    {
        return Platform::currentUserSid();
    }

    // Writes the shell's keys for one folder, all or nothing. Without a user SID no name can be
    // formed and nothing is written.
    bool createSyncRootRegistryKeys(const QString &providerName, const QString &folderAlias, const QString &navigationPaneClsid,
        const QString &displayName, const QString &accountDisplayName, const QString &syncRootPath)
    {
        const QString windowsSid = currentUserSidString();
        if (windowsSid.isEmpty()) {
            qCWarning(lcCfApiWrapper) << "Failed to set Registry keys for shell integration, as windowsSid is empty. Progress bar will not work.";
            return false;
        }
        // Provider P, SID S, account A and alias 1 give "P!S!A!1". The order matters:
        // deleteSyncRootRegistryKey and isAnySyncRoot compare the leading parts and leave the
        // alias open.
        const QString syncRootId = QStringLiteral("%1!%2!%3!%4").arg(providerName, windowsSid, accountDisplayName, folderAlias);
        const QString providerSyncRootIdRegistryKey = syncRootManagerKey + QStringLiteral("\\") + syncRootId;
        const QString providerSyncRootIdUserSyncRootsRegistryKey = providerSyncRootIdRegistryKey + QStringLiteral("\\UserSyncRoots\\");
        const bool enforced = Theme::instance()->enforceVirtualFilesSyncFolder();

        qCDebug(lcCfApiWrapper) << "syncRootPath" << syncRootPath << " will use DisplayNameResource" << displayName;

        // The values as a table, so that one loop writes them and handles failure in one place.
        // The folder's path is stored under the user's SID in the UserSyncRoots subkey, where
        // deleteSyncRootRegistryKey looks it up.
        const struct
        {
            QString key;
            QString name;
            RegistryValueType type;
            QVariant data;
        } values[] = {
            {providerSyncRootIdRegistryKey, QStringLiteral("Flags"), RegistryValueType::DWord, enforced ? 2 : 34},
            {providerSyncRootIdRegistryKey, QStringLiteral("DisplayNameResource"), RegistryValueType::ExpandString, displayName},
            {providerSyncRootIdRegistryKey, QStringLiteral("IconResource"), RegistryValueType::ExpandString,
                QString(QDir::toNativeSeparators(QCoreApplication::applicationFilePath()) + QStringLiteral(",0"))},
            {providerSyncRootIdUserSyncRootsRegistryKey, windowsSid, RegistryValueType::String, syncRootPath},
            {providerSyncRootIdRegistryKey, QStringLiteral("CustomStateHandler"), RegistryValueType::String, customStateHandlerClsid},
            {providerSyncRootIdRegistryKey, QStringLiteral("ThumbnailProvider"), RegistryValueType::String, thumbnailProviderClsid},
            {providerSyncRootIdRegistryKey, QStringLiteral("NamespaceCLSID"), RegistryValueType::String, navigationPaneClsid},
        };
        for (const auto &value : values) {
            if (!Utility::registrySetKeyValue(RegistryKey::localMachine(), value.key, value.name, value.type, value.data)) {
                qCWarning(lcCfApiWrapper) << "Failed to set Registry keys for shell integration. Progress bar will not work.";
                // Removes the whole subtree, including values written by earlier rounds. If the
                // fourth value fails, the first three go too and the shell does not find a
                // half-described root.
                Utility::registryDeleteKeyTree(RegistryKey::localMachine(), providerSyncRootIdRegistryKey);
                return false;
            }
            qCDebug(lcCfApiWrapper) << "Registering keys - subKey:" << value.key << " - valueName:" << value.name
                                    << " - type:" << static_cast<int>(value.type) << " - value:" << value.data.toString();
        }
        qCInfo(lcCfApiWrapper) << "Successfully set Registry keys for shell integration at:" << providerSyncRootIdRegistryKey
                               << ". Progress bar will work.";
        return true;
    }

    // Removes the shell's keys for one folder. The caller has no folder alias, so the key name
    // cannot be rebuilt; candidates are found by prefix and confirmed by the path stored in them.
    bool deleteSyncRootRegistryKey(const QString &syncRootPath, const QString &providerName, const QString &accountDisplayName)
    {
        // With no manager key there is nothing to delete, which counts as success.
        if (!Utility::registryKeyExists(RegistryKey::localMachine(), syncRootManagerKey)) {
            return true;
        }
        const QString windowsSid = currentUserSidString();
        if (windowsSid.isEmpty()) {
            qCWarning(lcCfApiWrapper) << "Failed to delete Registry key for shell integration on path" << syncRootPath
                                      << ". Because windowsSid is empty.";
            return false;
        }
        const QString prefix = QStringLiteral("%1!%2!%3").arg(providerName, windowsSid, accountDisplayName);
        bool result = true;
        QStringList matching;
        Utility::registryWalkSubKeys(RegistryKey::localMachine(), syncRootManagerKey, [&](const RegistryKey &, const QString &subKey) {
            if (!subKey.startsWith(prefix)) {
                return;
            }
            const QString userKey = syncRootManagerKey + QStringLiteral("\\") + subKey + QStringLiteral("\\UserSyncRoots\\");
            const QString path = Utility::registryGetKeyValue(RegistryKey::localMachine(), userKey, windowsSid).toString();
            // Two folders of one account, "P!S!A!1" and "P!S!A!2", both pass the prefix test, and
            // the path decides between them. The comparison is exact, so the path must be spelled
            // as it was at registration.
            if (path == syncRootPath) {
                matching.append(subKey);
            }
        });
        // Deleted after the walk: the walk reads the key it would change.
        for (const QString &subKey : std::as_const(matching)) {
            result = Utility::registryDeleteKeyTree(RegistryKey::localMachine(), syncRootManagerKey + QStringLiteral("\\") + subKey);
        }
        return result;
    }

} // namespace

// Returns an error only when the layer refuses the registration. Missing shell keys cost the
// integration in Explorer, not the sync root itself.
Result<void, QString> CfApiWrapper::registerSyncRoot(const QString &path, const QString &providerName,
    const QString &providerVersion, const QString &folderAlias, const QString &navigationPaneClsid,
    const QString &displayName, const QString &accountDisplayName)
{
    if (!createSyncRootRegistryKeys(providerName, folderAlias, navigationPaneClsid, displayName, accountDisplayName, path)) {
        qCWarning(lcCfApiWrapper) << "Failed to create the registry key for path:" << path;
    }

    Platform::SyncRootPolicies policies;
    policies.hydrationPrimary = 2; // full
    policies.hydrationModifier = 0;
    policies.populationPrimary = 0; // partial
    policies.populationModifier = 0;
    policies.inSync = 0x80000000; // preserve in-sync for the sync engine
    policies.hardLink = 0;
    policies.placeholderManagement = 0;
    // The update flag lets the call run again for a folder that is already registered, replacing
    // its record instead of failing.
    const auto registered = Platform::registerSyncRoot(path, {providerName, providerVersion, QUuid()}, policies,
        Platform::SyncRootRegisterUpdate);
    if (!registered) {
        return Utility::formatWinError(registered.error().code);
    }
    return {};
}

// Goes on to the layer even when the registry keys could not be deleted, so that a leftover key
// does not keep the folder registered there.
Result<void, QString> CfApiWrapper::unregisterSyncRoot(const QString &path, const QString &providerName,
    const QString &accountDisplayName)
{
    if (!deleteSyncRootRegistryKey(path, providerName, accountDisplayName)) {
        qCWarning(lcCfApiWrapper) << "Failed to delete the registry key for path:" << path;
    }
    const auto unregistered = Platform::unregisterSyncRoot(path);
    if (!unregistered) {
        return Utility::formatWinError(unregistered.error().code);
    }
    return {};
}

// Tells whether the current user has at least one registered folder for this provider and account,
// judged by the registry keys alone; the layer is not asked. An unknown SID gives false.
bool CfApiWrapper::isAnySyncRoot(const QString &providerName, const QString &accountDisplayName)
{
    const QString windowsSid = currentUserSidString();
    if (windowsSid.isEmpty()) {
        qCWarning(lcCfApiWrapper) << "Could not retrieve Windows Sid.";
        return false;
    }
    // The closing "!" ends the account part, so account "work" does not match a key of account
    // "work2".
    const QString prefix = QStringLiteral("%1!%2!%3!").arg(providerName, windowsSid, accountDisplayName);
    if (!Utility::registryKeyExists(RegistryKey::localMachine(), syncRootManagerKey)) {
        return false;
    }
    bool found = false;
    Utility::registryWalkSubKeys(RegistryKey::localMachine(), syncRootManagerKey, [&](const RegistryKey &, const QString &subKey) {
        if (subKey.startsWith(prefix)) {
            // Stays true once set, whatever subkeys the walk visits afterwards.
            found = true;
        }
    });
    return found;
}

} // namespace FHX
