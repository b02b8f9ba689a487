#pragma once

#include "common/rezirlib.h"

#include <QtCore/QByteArray>
#include <QtCore/QLoggingCategory>
#include <QtCore/QMap>
#include <QtCore/QString>
#include <QtCore/QVariant>

#include <cstdint>

namespace FHX {

REZIR_EXPORT const QLoggingCategory &lcRemotePermissions();

// What the server lets the user do with one item: one bit per permission letter,
// plus a marker that tells a known value (possibly granting nothing) from a
// value about which nothing is known.
class REZIR_EXPORT RemotePermissions
{
public:
    // Bit numbers; bit n stands for the n-th character of " GWDNVCKRSMm".
    enum Permissions {
        PermRead = 1, // G
        PermWrite = 2, // W
        PermDelete = 3, // D
        PermRename = 4, // N
        PermMove = 5, // V
        PermAddFile = 6, // C
        PermAddFolder = 7, // K
        PermReshare = 8, // R
        PermShared = 9, // S
        PermMounted = 10, // M
        PermMountedSub = 11, // m: inside an external storage mount, below its root
    };

    // How fromServerString treats the mount letter M.
    enum class MountedPermissionAlgorithm {
        // The server sends "is-mount-root": M below the mount root becomes m.
        DeriveMountedSub = 0,
        LettersAsSent = 1,
    };

    static constexpr std::uint16_t notNullMask = 1;

    RemotePermissions() = default;

    void setPermission(Permissions permission);
    void unsetPermission(Permissions permission);
    bool hasPermission(Permissions permission) const { return _value & (1u << permission); }
    bool isNull() const { return !(_value & notNullMask); }

    // Whether any right to change the item or its contents is granted
    // (W, D, N, V, C or K); false for a null value.
    bool hasPermissionsForReadWrite() const;

    // The letters in the fixed order G W D N V C K R S M m; a single space for a
    // known value without letters; empty for a null value.
    QByteArray toDbValue() const;
    QString toString() const;

    static RemotePermissions fromDbValue(const QByteArray &value);
    static RemotePermissions fromServerString(const QString &value, MountedPermissionAlgorithm algorithm,
        const QMap<QString, QString> &otherProperties);
    static RemotePermissions fromServerString(const QString &value, MountedPermissionAlgorithm algorithm,
        const QMap<QString, QVariant> &otherProperties);

    friend bool operator==(RemotePermissions a, RemotePermissions b) { return a._value == b._value; }
    friend bool operator!=(RemotePermissions a, RemotePermissions b) { return a._value != b._value; }

private:
    template <typename Char>
    static RemotePermissions fromLetters(const Char *letters, qsizetype size);
    void applyShareAttributes(const QString &shareAttributes);
    void applyMountRoot(MountedPermissionAlgorithm algorithm, bool hasMountRoot, bool mountRootIsFalse);

    std::uint16_t _value = 0;
};

} // namespace FHX
