/*
 * Turns permission letters from the server or the database into a bit set and back. Both readers
 * go through fromLetters, which marks the result as known. The server path then applies two
 * corrections from the item's other properties: a share's download rule may take away G, and the
 * mount-root property may turn M into m. toDbValue writes the letters in bit order, and
 * fromDbValue reads that text back to an equal value, null included.
 */
#include "common/remotepermissions.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include <type_traits>

namespace FHX {

Q_LOGGING_CATEGORY(lcRemotePermissions, "stratovel.sync.remotepermissions", QtInfoMsg)

namespace {

    // Position n is the letter of bit n; the space stands for the marker.
    constexpr char letters[] = " GWDNVCKRSMm";
    constexpr int letterCount = sizeof(letters) - 1;

    // W, D, N, V, C and K.
    constexpr std::uint16_t readWriteMask = 0b1111'1100;

    const QString shareAttributesKey = QStringLiteral("share-attributes");
    const QString mountRootKey = QStringLiteral("is-mount-root");

} // namespace

// Granting a permission also makes a null value known: PermWrite on 0 gives 4 | 1 = 5.
void RemotePermissions::setPermission(Permissions permission)
{
    _value |= static_cast<std::uint16_t>((1u << permission) | notNullMask);
}

// The marker stays as it was, so taking W from 5 leaves 1, known but without rights, and a null
// value stays null.
void RemotePermissions::unsetPermission(Permissions permission)
{
    _value &= static_cast<std::uint16_t>(~(1u << permission));
}

bool RemotePermissions::hasPermissionsForReadWrite() const
{
    return _value & readWriteMask;
}

QByteArray RemotePermissions::toDbValue() const
{
    QByteArray result;
    if (isNull()) {
        return result;
    }
    result.reserve(letterCount - 1);
    // Bit 0 is the marker and is not written, which leaves at most 11 letters. The server text
    // "WG" gives 1 + 4 + 2 = 7 and is stored as "GW".
    for (int bit = 1; bit < letterCount; ++bit) {
        if (_value & (1u << bit)) {
            result.append(letters[bit]);
        }
    }
    // Without the space, a known value that grants nothing would be stored empty, and fromDbValue
    // would read it back as null.
    if (result.isEmpty()) {
        result.append(' ');
    }
    return result;
}

QString RemotePermissions::toString() const
{
    return QString::fromUtf8(toDbValue());
}

template <typename Char>
RemotePermissions RemotePermissions::fromLetters(const Char *text, qsizetype size)
{
    RemotePermissions perm;
    // The marker is set before any letter is read, so an empty text from the server still gives a
    // known value, one without permissions.
    perm._value = notNullMask;
    for (qsizetype i = 0; i < size; ++i) {
        const auto c = static_cast<std::uint32_t>(static_cast<std::make_unsigned_t<Char>>(text[i]));
        // Stored bytes end at the first zero byte, as they did in a C string.
        if constexpr (std::is_same_v<Char, char>) {
            if (c == 0) {
                break;
            }
        }
        // Only the exact letter counts: a character outside the set that merely
        // shares its low byte with a letter must not grant anything.
        for (int bit = 0; bit < letterCount; ++bit) {
            if (c == static_cast<std::uint32_t>(letters[bit])) {
                perm._value |= static_cast<std::uint16_t>(1u << bit);
                break;
            }
        }
    }
    return perm;
}

RemotePermissions RemotePermissions::fromDbValue(const QByteArray &value)
{
    if (value.isEmpty()) {
        return {};
    }
    return fromLetters(value.constData(), value.size());
}

// [{"scope":"permissions","key":"download","value":false}] removes G. A download rule without
// "value" still ends the search, but G stays.
void RemotePermissions::applyShareAttributes(const QString &shareAttributes)
{
    const QJsonDocument document = QJsonDocument::fromJson(shareAttributes.toUtf8());
    // Anything but a JSON array, broken JSON included, leaves the permissions as they are.
    if (!document.isArray()) {
        return;
    }
    const QJsonArray attributes = document.array();
    for (const QJsonValue &element : attributes) {
        const QJsonObject attribute = element.toObject();
        const QJsonValue scope = attribute.value(QLatin1String("scope"));
        const QJsonValue key = attribute.value(QLatin1String("key"));
        if (!(scope.isString() && scope.toString() == QLatin1String("permissions") && key.isString()
                && key.toString() == QLatin1String("download"))) {
            continue;
        }
        // The first download rule decides; a value that is not a boolean forbids.
        if (attribute.contains(QLatin1String("value")) && !attribute.value(QLatin1String("value")).toBool()) {
            unsetPermission(PermRead);
        }
        return;
    }
}

void RemotePermissions::applyMountRoot(MountedPermissionAlgorithm algorithm, bool hasMountRoot, bool mountRootIsFalse)
{
    if (algorithm == MountedPermissionAlgorithm::LettersAsSent || !hasPermission(PermMounted)) {
        return;
    }
    // M stays when the property is present and not "false"; a missing property counts as below the
    // root.
    if (!hasMountRoot || mountRootIsFalse) {
        unsetPermission(PermMounted);
        setPermission(PermMountedSub);
    }
}

RemotePermissions RemotePermissions::fromServerString(const QString &value, MountedPermissionAlgorithm algorithm,
    const QMap<QString, QString> &otherProperties)
{
    RemotePermissions perm = fromLetters(value.utf16(), value.size());
    const auto shareAttributes = otherProperties.constFind(shareAttributesKey);
    if (shareAttributes != otherProperties.cend()) {
        perm.applyShareAttributes(*shareAttributes);
    }
    const auto mountRoot = otherProperties.constFind(mountRootKey);
    const bool hasMountRoot = mountRoot != otherProperties.cend();
    // The presence test comes first because the end iterator must not be dereferenced.
    perm.applyMountRoot(algorithm, hasMountRoot, hasMountRoot && *mountRoot == QLatin1String("false"));
    return perm;
}

RemotePermissions RemotePermissions::fromServerString(const QString &value, MountedPermissionAlgorithm algorithm,
    const QMap<QString, QVariant> &otherProperties)
{
    RemotePermissions perm = fromLetters(value.utf16(), value.size());
    const auto shareAttributes = otherProperties.constFind(shareAttributesKey);
    if (shareAttributes != otherProperties.cend()) {
        perm.applyShareAttributes(shareAttributes->toString());
    }
    const auto mountRoot = otherProperties.constFind(mountRootKey);
    const bool hasMountRoot = mountRoot != otherProperties.cend();
    // Only the string "false" counts here; a boolean false leaves M in place.
    const bool mountRootIsFalse = hasMountRoot && mountRoot->typeId() == QMetaType::QString
        && mountRoot->toString() == QLatin1String("false");
    perm.applyMountRoot(algorithm, hasMountRoot, mountRootIsFalse);
    return perm;
}

} // namespace FHX
