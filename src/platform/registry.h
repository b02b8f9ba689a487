#pragma once

#include "base/rezirlib.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <cstdint>

// A small store of keys and typed values, laid out like the settings tree that
// other parts of the client expect to query: keys form a tree addressed by
// backslash-separated paths, each key holds named values, each value a type and
// its raw bytes. Key and value names are compared without regard to case and
// keep the case they were created with.
//
// Every root is one JSON file, read afresh by every call, so several processes
// see each other's changes at once. A change takes an advisory lock on
// "<file>.lock", reads the file, writes the new content to a temporary file in
// the same folder and renames it over the old one: readers never see half a
// file and concurrent writers never lose each other's changes.
//
// Where the files are:
// - current user:   $XDG_CONFIG_HOME/tessarine/registry/current-user.json
//                   ($XDG_CONFIG_HOME defaults to ~/.config), mode 0600;
// - local machine:  /etc/tessarine/registry/local-machine.json, mode 0644,
//                   written by the administrator (or a package), read by all.
// When the environment variable TESSARINE_REGISTRY_DIR is set, or a folder was
// given to setRegistryFolder(), both files are in that folder instead, so tests
// (and portable set-ups) can seed values of either root, machine policies too.
// A missing file is an empty store.
namespace FHX::Platform {

// The numbers are those the stored files and callers use for the types.
enum class RegistryValueType : std::uint32_t {
    None = 0,
    String = 1,
    ExpandString = 2, // stored and read back as is, never expanded
    Binary = 3,
    DWord = 4, // 32 bits, little-endian
};

// The outcome of a store operation. The numbers follow the error codes that the
// callers' soft assertions name (0 success, 2 not found).
enum class RegistryStatus : long {
    Ok = 0,
    NotFound = 2, // the key or value does not exist
    AccessDenied = 5, // the store cannot be read or written, or the operation is not allowed on this key
    InvalidData = 13, // the store file is damaged; it is never overwritten
    MoreData = 234, // a name or value does not fit the caller's buffer
    NoMoreItems = 259, // an enumeration index is past the last entry
    IoFailed = 1016, // another failure reading or writing the store
};

enum class RegistryRoot {
    CurrentUser,
    LocalMachine,
};

// What the caller wants to do with a key it opens. Reading needs a readable
// store; changing also needs a writable one, which is checked when writing.
enum class RegistryAccess {
    Read,
    Write,
};

// An open key: the root and the path below it. A root key is a key with an
// empty path, so every call that takes a root also takes a key it opened before
// ("open subkey B of the key A I was handed").
class REZIR_EXPORT RegistryKey
{
public:
    RegistryKey() = default;
    static RegistryKey currentUser();
    static RegistryKey localMachine();

    bool isValid() const { return _valid; }
    RegistryRoot root() const { return _root; }
    // The path components below the root, as given (no empty components).
    const QStringList &components() const { return _components; }
    // The backslash-separated path below the root.
    QString path() const;

    // The key at `subKey` (backslash-separated) below this one; nothing is
    // opened or checked.
    RegistryKey child(const QString &subKey) const;

    friend bool operator==(const RegistryKey &a, const RegistryKey &b);

private:
    RegistryKey(RegistryRoot root, QStringList components);

    RegistryRoot _root = RegistryRoot::CurrentUser;
    QStringList _components;
    bool _valid = false;
};

struct RegistryValue
{
    RegistryValueType type = RegistryValueType::None;
    QByteArray data;
};

struct RegistryKeyInfo
{
    int subKeyCount = 0;
    int valueCount = 0;
    // In characters; 0 when there are none.
    int longestSubKeyName = 0;
    int longestValueName = 0;
};

// Where the files of both roots live from now on; an empty folder restores the
// defaults described above (the environment variable still applies).
REZIR_EXPORT void setRegistryFolder(const QString &folder);
// The file that holds the root's keys.
REZIR_EXPORT QString registryStoreFile(RegistryRoot root);

// Opens an existing key. NotFound when it does not exist.
REZIR_EXPORT RegistryStatus openRegistryKey(const RegistryKey &parent, const QString &subKey, RegistryAccess access, RegistryKey *opened);
// Opens a key and creates it, and any missing parents, when needed.
REZIR_EXPORT RegistryStatus createRegistryKey(const RegistryKey &parent, const QString &subKey, RegistryKey *opened);

REZIR_EXPORT RegistryStatus readRegistryValue(const RegistryKey &key, const QString &name, RegistryValue *value);
// Replaces a value of that name (in place, so the order of values stays) or adds it.
REZIR_EXPORT RegistryStatus writeRegistryValue(const RegistryKey &key, const QString &name, RegistryValueType type, const QByteArray &data);
REZIR_EXPORT RegistryStatus deleteRegistryValue(const RegistryKey &key, const QString &name);

// Removes every subkey and value of the key, keeping the key itself.
REZIR_EXPORT RegistryStatus clearRegistryKey(const RegistryKey &key);
// Removes a key that has no subkeys (AccessDenied when it has some, or for a root).
REZIR_EXPORT RegistryStatus deleteEmptyRegistryKey(const RegistryKey &parent, const QString &subKey);

REZIR_EXPORT RegistryStatus queryRegistryKeyInfo(const RegistryKey &key, RegistryKeyInfo *info);
// The name of the subkey / value at `index` in the key's current content
// (subkeys in case-insensitive order, values in the order they were added);
// NoMoreItems past the end.
REZIR_EXPORT RegistryStatus registrySubKeyName(const RegistryKey &key, int index, QString *name);
REZIR_EXPORT RegistryStatus registryValueName(const RegistryKey &key, int index, QString *name);

// Whether values of the type hold text.
REZIR_EXPORT bool isRegistryStringType(RegistryValueType type);
// Text values are stored as UTF-16, little-endian, as every reader of the
// store expects; an odd last byte is no character.
REZIR_EXPORT QString registryTextFromData(const QByteArray &data);
REZIR_EXPORT QByteArray registryDataFromText(const QString &text);

} // namespace FHX::Platform
