#pragma once

#include "platform/systemerror.h"
#include "base/result.h"
#include "base/rezirlib.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QUuid>

#include <cstdint>

// Sync roots of the current user: folders whose placeholders a provider
// serves. Registering keeps one record per root in the user's registry store
// ("Software\\Tessarine\\SyncRoots\\<SHA-1 of the path in hex>"); connecting a
// root (cloudfilesmount.h) needs that record. Errors are errno values (EACCES
// when the store cannot be written).
namespace FHX::Platform {

// Policies keep the numbers Cloud Files callers use; they are recorded only,
// the mount always hydrates whole files and populates folders on first use.
struct SyncRootPolicies
{
    std::uint16_t hydrationPrimary = 2; // full
    std::uint16_t hydrationModifier = 0;
    std::uint16_t populationPrimary = 0; // partial
    std::uint16_t populationModifier = 0;
    std::uint32_t inSync = 0;
    std::uint32_t hardLink = 0;
    std::uint32_t placeholderManagement = 0;
};

struct SyncRootRegistration
{
    QString providerName;
    QString providerVersion;
    QUuid providerId;
};

// Replaces an existing registration of the path instead of refusing it (EEXIST).
constexpr std::uint32_t SyncRootRegisterUpdate = 0x1;

// The path must be an existing folder (ENOENT, ENOTDIR otherwise). The folder
// becomes a placeholder itself (in sync, populated, pin state unspecified)
// unless it is one already, so pin states can be set on the root as on any
// folder below it. A mount left at the path by a crashed client is cleared
// first.
REZIR_EXPORT Result<void, SystemError> registerSyncRoot(const QString &path, const SyncRootRegistration &registration,
    const SyncRootPolicies &policies, std::uint32_t flags);
// ENOENT when the path is not registered. The folder's placeholders are
// released (releasePlaceholders, placeholder.h): dehydrated files go, the rest
// stay as plain files and folders.
REZIR_EXPORT Result<void, SystemError> unregisterSyncRoot(const QString &path);
// The registration of a path; ENOENT when there is none.
REZIR_EXPORT Result<SyncRootRegistration, SystemError> syncRootRegistration(const QString &path);

} // namespace FHX::Platform
