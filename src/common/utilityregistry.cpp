// Settings-store access and launch on start-up of the Utility namespace.

#include "common/utility.h"

#include "common/asserts.h"
#include "platform/autostart.h"
#include "platform/registry.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QtEndian>

namespace FHX {

using Platform::RegistryAccess;
using Platform::RegistryKey;
using Platform::RegistryStatus;
using Platform::RegistryValueType;

namespace {

    // The soft assertions below test the status as a number: 0 is success and
    // 2 "not found", the one failure some callers accept.
    long code(RegistryStatus status)
    {
        return static_cast<long>(status);
    }

    // Opens a key for reading and reads its sizes, as both walks begin; a
    // failure of either step is a soft assertion. The status as a number.
    long openForWalk(const RegistryKey &hRootKey, const QString &subKey, RegistryKey *key, Platform::RegistryKeyInfo *info)
    {
        long result = code(Platform::openRegistryKey(hRootKey, subKey, RegistryAccess::Read, key));
        FHX_ASSERT(result == 0L);
        if (result != 0L) {
            return result;
        }
        result = code(Platform::queryRegistryKeyInfo(*key, info));
        FHX_ASSERT(result == 0L);
        return result;
    }

} // namespace

bool Utility::registryKeyExists(const RegistryKey &hRootKey, const QString &subKey)
{
    RegistryKey key;
    const long result = code(Platform::openRegistryKey(hRootKey, subKey, RegistryAccess::Read, &key));
    // Any other failure (no access, say) means there is something to open.
    return result != 2L;
}

QVariant Utility::registryGetKeyValue(const RegistryKey &hRootKey, const QString &subKey, const QString &valueName)
{
    QVariant value;

    RegistryKey key;
    long result = code(Platform::openRegistryKey(hRootKey, subKey, RegistryAccess::Read, &key));
    FHX_ASSERT(result == 0L || result == 2L);
    if (result != 0L) {
        return value;
    }

    Platform::RegistryValue stored;
    result = code(Platform::readRegistryValue(key, valueName, &stored));
    FHX_ASSERT(result == 0L || result == 2L);
    if (result != 0L) {
        return value;
    }

    switch (stored.type) {
    case RegistryValueType::String:
    case RegistryValueType::ExpandString: {
        QString text = Platform::registryTextFromData(stored.data);
        if (!text.isEmpty() && text.back() == QChar(0)) {
            text.chop(1);
        }
        value = text;
        break;
    }
    case RegistryValueType::Binary:
        // Only the byte at index 12 is of interest; a shorter value has none.
        if (stored.data.size() > 12) {
            value = static_cast<int>(static_cast<qint8>(stored.data.at(12)));
        }
        break;
    case RegistryValueType::DWord:
        if (stored.data.size() == static_cast<qsizetype>(sizeof(quint32))) {
            value = static_cast<int>(qFromLittleEndian<quint32>(stored.data.constData()));
        }
        break;
    case RegistryValueType::None:
        break;
    }
    return value;
}

bool Utility::registrySetKeyValue(const RegistryKey &hRootKey, const QString &subKey, const QString &valueName, RegistryValueType type, const QVariant &value)
{
    RegistryKey key;
    long result = code(Platform::createRegistryKey(hRootKey, subKey, &key));
    FHX_ASSERT(result == 0L);
    if (result != 0L) {
        return false;
    }

    QByteArray data;
    if (Platform::isRegistryStringType(type)) {
        data = Platform::registryDataFromText(value.toString() + QChar(0));
    } else {
        type = RegistryValueType::DWord;
        data = QByteArray(sizeof(quint32), Qt::Uninitialized);
        qToLittleEndian<quint32>(static_cast<quint32>(value.toInt()), data.data());
    }
    result = code(Platform::writeRegistryValue(key, valueName, type, data));
    FHX_ASSERT(result == 0L);
    return result == 0L;
}

bool Utility::registryDeleteKeyValue(const RegistryKey &hRootKey, const QString &subKey, const QString &valueName)
{
    RegistryKey key;
    long result = code(Platform::openRegistryKey(hRootKey, subKey, RegistryAccess::Write, &key));
    FHX_ASSERT(result == 0L);
    if (result != 0L) {
        return false;
    }
    result = code(Platform::deleteRegistryValue(key, valueName));
    FHX_ASSERT(result == 0L);
    return result == 0L;
}

bool Utility::registryDeleteKeyTree(const RegistryKey &hRootKey, const QString &subKey)
{
    RegistryKey key;
    long result = code(Platform::openRegistryKey(hRootKey, subKey, RegistryAccess::Write, &key));
    // A path that names a root would empty the whole store: refused.
    if (result == 0L && key.components().isEmpty()) {
        result = code(RegistryStatus::AccessDenied);
    }
    FHX_ASSERT(result == 0L);
    if (result != 0L) {
        return false;
    }

    result = code(Platform::clearRegistryKey(key));
    FHX_ASSERT(result == 0L);
    const long treeResult = result;

    result = code(Platform::deleteEmptyRegistryKey(hRootKey, subKey));
    if (result == 0L) {
        // Deleting the key does not make up for contents that stayed behind.
        result = treeResult;
    }
    FHX_ASSERT(result == 0L);
    return result == 0L;
}

bool Utility::registryWalkSubKeys(const RegistryKey &hRootKey, const QString &subKey, const std::function<void(const RegistryKey &, const QString &)> &callback)
{
    RegistryKey key;
    Platform::RegistryKeyInfo info;
    long result = openForWalk(hRootKey, subKey, &key, &info);
    if (result != 0L) {
        return false;
    }

    // Names are taken into a buffer sized when the walk starts (room for the
    // terminating NUL included); a longer name added meanwhile ends the walk.
    const int bufferSize = info.longestSubKeyName + 1;
    for (int index = 0;; ++index) {
        QString name;
        result = code(Platform::registrySubKeyName(key, index, &name));
        if (result == 0L && name.size() >= bufferSize) {
            result = code(RegistryStatus::MoreData);
        }
        if (result != 0L) {
            break;
        }
        callback(key, name);
    }
    return result != code(RegistryStatus::NoMoreItems);
}

bool Utility::registryWalkValues(const RegistryKey &hRootKey, const QString &subKey, const std::function<void(const QString &, bool *)> &callback)
{
    RegistryKey key;
    Platform::RegistryKeyInfo info;
    long result = openForWalk(hRootKey, subKey, &key, &info);
    if (result != 0L) {
        return false;
    }

    const int bufferSize = info.longestValueName + 1;
    bool done = false;
    for (int index = 0; !done; ++index) {
        QString name;
        result = code(Platform::registryValueName(key, index, &name));
        if (result == 0L && name.size() >= bufferSize) {
            result = code(RegistryStatus::MoreData);
        }
        if (result != 0L) {
            break;
        }
        callback(name, &done);
    }
    return result != code(RegistryStatus::NoMoreItems);
}

void Utility::setLaunchOnStartup(const QString &appName, const QString &guiName, bool launch, const QStringList &arguments)
{
    // Failures are not reported: the settings page reads the state back.
    if (launch) {
        Platform::writeAutostartEntry(appName, guiName, QDir::toNativeSeparators(QCoreApplication::applicationFilePath()), arguments);
    } else {
        Platform::removeAutostartEntry(appName);
    }
}

bool Utility::hasLaunchOnStartup(const QString &appName)
{
    return Platform::hasUserAutostartEntry(appName);
}

bool Utility::hasSystemLaunchOnStartup(const QString &appName)
{
    return Platform::hasSystemAutostartEntry(appName);
}

bool Utility::launchOnStartupRequiresApproval()
{
    return false;
}

} // namespace FHX
