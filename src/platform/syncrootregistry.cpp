/*
 * Keeps one record per sync root in the current user's part of the registry store, under a key
 * derived from the folder's path. Registering checks the folder, writes the record and then makes
 * the folder itself a placeholder; if a value or that last step fails, the record is taken out
 * again. Unregistering goes the other way, removing the record before the placeholders are
 * released. Looking up a root reads the provider's details back from the same record.
 */
#include "syncrootregistry.h"

#include "platform/cloudfilesmount.h"
#include "platform/placeholder.h"
#include "platform/registry.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QtEndian>

#include <cerrno>

namespace FHX::Platform {

namespace {

    const QString syncRootsKey = QStringLiteral("Software\\Tessarine\\SyncRoots");

    // Statuses without a case of their own, such as a damaged store file, become EIO.
    int errnoOf(RegistryStatus status)
    {
        switch (status) {
        case RegistryStatus::Ok:
            return 0;
        case RegistryStatus::NotFound:
            return ENOENT;
        case RegistryStatus::AccessDenied:
            return EACCES;
        default:
            return EIO;
        }
    }

    // Hashing turns the path into 40 hex digits, a single key component whatever characters the
    // path holds. The path is cleaned first so that /a/b, /a/b/ and /a//b share one record; links
    // in it are not resolved.
    QString recordKey(const QString &path)
    {
        const QByteArray digest = QCryptographicHash::hash(QDir::cleanPath(path).toUtf8(), QCryptographicHash::Sha1);
        return syncRootsKey + QLatin1Char('\\') + QString::fromLatin1(digest.toHex());
    }

    // The store holds 32-bit values in little-endian order whatever the machine uses: 0x00020001
    // becomes the bytes 01 00 02 00.
    QByteArray dword(std::uint32_t value)
    {
        QByteArray data(4, '\0');
        qToLittleEndian<quint32>(value, data.data());
        return data;
    }

    // A missing value, a failed read and a value that is not text all give an empty string, so
    // callers cannot tell them apart.
    QString readText(const RegistryKey &key, const QString &name)
    {
        RegistryValue value;
        if (readRegistryValue(key, name, &value) != RegistryStatus::Ok || !isRegistryStringType(value.type)) {
            return {};
        }
        return registryTextFromData(value.data);
    }

    // Clearing comes first because a key with subkeys cannot be deleted. The outcomes are ignored:
    // callers are already returning the error that led here.
    void removeRecord(const QString &keyPath)
    {
        RegistryKey key;
        if (openRegistryKey(RegistryKey::currentUser(), keyPath, RegistryAccess::Write, &key) == RegistryStatus::Ok) {
            clearRegistryKey(key);
            deleteEmptyRegistryKey(RegistryKey::currentUser(), keyPath);
        }
    }

    // The root is a placeholder folder of its own: its pin state is what the
    // entries below it inherit, so it must be there to be set and read. A state
    // it has already (its pin from an earlier registration) is kept.
    Result<void, SystemError> giveRootPlaceholderState(const QString &path)
    {
        auto handle = openCloudFileHandle(path);
        if (!handle) {
            return handle.error();
        }
        Result<void, SystemError> result;
        // Only the error for a plain folder leads to a conversion; other errors are passed on. The
        // outcome is kept in a variable instead of returned at once, so that the handle is closed
        // on each of these paths.
        if (const auto state = readPlaceholderState(*handle); !state) {
            if (state.error().code == notAPlaceholderError) {
                result = convertToPlaceholder(*handle, {}, PlaceholderConvertMarkInSync | PlaceholderConvertAlwaysFull);
            } else {
                result = state.error();
            }
        }
        closeCloudFileHandle(*handle);
        return result;
    }

} // namespace

Result<void, SystemError> registerSyncRoot(const QString &path, const SyncRootRegistration &registration,
    const SyncRootPolicies &policies, std::uint32_t flags)
{
    // A mount left by a crashed client hides the folder; nothing else could
    // reach it either.
    if (const auto cleared = CloudFilesMount::clearStaleMount(path); !cleared && cleared.error().code != EBUSY) {
        return cleared.error();
    }
    // Looked at only after the stale mount is dealt with, since until then the folder itself could
    // be hidden.
    const QFileInfo info(path);
    if (!info.exists()) {
        return SystemError{ENOENT};
    }
    // isDir follows links and would accept a link to a folder, so links are ruled out separately.
    if (!info.isDir() || info.isSymLink()) {
        return SystemError{ENOTDIR};
    }
    const QString keyPath = recordKey(path);
    RegistryKey existing;
    // An existing record is an error unless the caller asked for an update, in which case its
    // values are replaced below. A status other than Ok does not stop here; a store that cannot be
    // used is left for createRegistryKey to report.
    if (openRegistryKey(RegistryKey::currentUser(), keyPath, RegistryAccess::Read, &existing) == RegistryStatus::Ok
        && !(flags & SyncRootRegisterUpdate)) {
        return SystemError{EEXIST};
    }
    RegistryKey key;
    if (const RegistryStatus status = createRegistryKey(RegistryKey::currentUser(), keyPath, &key); status != RegistryStatus::Ok) {
        return SystemError{errnoOf(status)};
    }
    // The hydration and population policies each share one 32-bit value, the primary part in the
    // low 16 bits and the modifier in the high 16. A primary of 2 with a modifier of 1 gives
    // 0x00010002. A primary above 0xFFFF would run into the modifier's bits.
    const struct
    {
        QString name;
        RegistryValueType type;
        QByteArray data;
    } values[] = {
        {QStringLiteral("Path"), RegistryValueType::String, registryDataFromText(QDir::cleanPath(path))},
        {QStringLiteral("ProviderName"), RegistryValueType::String, registryDataFromText(registration.providerName)},
        {QStringLiteral("ProviderVersion"), RegistryValueType::String, registryDataFromText(registration.providerVersion)},
        {QStringLiteral("ProviderId"), RegistryValueType::String, registryDataFromText(registration.providerId.toString())},
        {QStringLiteral("HydrationPolicy"), RegistryValueType::DWord,
            dword(policies.hydrationPrimary | (std::uint32_t(policies.hydrationModifier) << 16))},
        {QStringLiteral("PopulationPolicy"), RegistryValueType::DWord,
            dword(policies.populationPrimary | (std::uint32_t(policies.populationModifier) << 16))},
        {QStringLiteral("InSyncPolicy"), RegistryValueType::DWord, dword(policies.inSync)},
        {QStringLiteral("HardLinkPolicy"), RegistryValueType::DWord, dword(policies.hardLink)},
        {QStringLiteral("PlaceholderManagementPolicy"), RegistryValueType::DWord, dword(policies.placeholderManagement)},
    };
    for (const auto &value : values) {
        if (const RegistryStatus status = writeRegistryValue(key, value.name, value.type, value.data);
            status != RegistryStatus::Ok) {
            // Half a record would let a root connect with a provider nobody named.
            removeRecord(keyPath);
            return SystemError{errnoOf(status)};
        }
    }
    // Comes last, so the folder is converted only once its record is complete.
    if (auto rooted = giveRootPlaceholderState(path); !rooted) {
        removeRecord(keyPath);
        return rooted.error();
    }
    return {};
}

Result<void, SystemError> unregisterSyncRoot(const QString &path)
{
    // A folder without a record ends here with ENOENT, before its placeholders are touched.
    const QString keyPath = recordKey(path);
    RegistryKey key;
    if (const RegistryStatus status = openRegistryKey(RegistryKey::currentUser(), keyPath, RegistryAccess::Write, &key);
        status != RegistryStatus::Ok) {
        return SystemError{errnoOf(status)};
    }
    if (const RegistryStatus status = clearRegistryKey(key); status != RegistryStatus::Ok) {
        return SystemError{errnoOf(status)};
    }
    // The record is gone after this, so an error from releasing the placeholders reaches the
    // caller with the root already unregistered.
    if (const RegistryStatus status = deleteEmptyRegistryKey(RegistryKey::currentUser(), keyPath); status != RegistryStatus::Ok) {
        return SystemError{errnoOf(status)};
    }
    // No provider will fill its placeholders any more: they would stay
    // files of their full size that nobody can read.
    return releasePlaceholders(path);
}

Result<SyncRootRegistration, SystemError> syncRootRegistration(const QString &path)
{
    RegistryKey key;
    if (const RegistryStatus status = openRegistryKey(RegistryKey::currentUser(), recordKey(path), RegistryAccess::Read, &key);
        status != RegistryStatus::Ok) {
        return SystemError{errnoOf(status)};
    }
    // Another path with the same digest is no registration of this one.
    if (readText(key, QStringLiteral("Path")) != QDir::cleanPath(path)) {
        return SystemError{ENOENT};
    }
    // Missing details do not fail the lookup: the texts stay empty and the id becomes a null UUID.
    // The policies in the record are not part of the result.
    SyncRootRegistration registration;
    registration.providerName = readText(key, QStringLiteral("ProviderName"));
    registration.providerVersion = readText(key, QStringLiteral("ProviderVersion"));
    registration.providerId = QUuid::fromString(readText(key, QStringLiteral("ProviderId")));
    return registration;
}

} // namespace FHX::Platform
