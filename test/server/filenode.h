#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <map>
#include <memory>

namespace FHX::Emulator {

// A lock of the server's file-locking extension.
struct LockInfo
{
    // Owner types as the protocol numbers them.
    enum OwnerType { UserLock = 0, AppLock = 1, TokenLock = 2 };

    bool locked = false;
    int ownerType = UserLock;
    QString owner;
    QString ownerDisplayName;
    QString editor;
    qint64 time = 0;
    // Seconds; 0 never expires.
    qint64 timeout = 0;
    QString token;

    bool isActive(qint64 now) const { return locked && (timeout <= 0 || time + timeout > now); }
};

// One file or folder of a user's tree.
class FileNode
{
public:
    QString name;
    bool isDirectory = false;
    qint64 fileId = 0;
    // Without quotes.
    QByteArray etag;
    // Seconds since the epoch.
    qint64 mtime = 0;
    // A file's length; for a folder the sum of everything below it.
    qint64 size = 0;
    // In-memory content; unused when the tree is backed by a data folder.
    QByteArray content;
    // Checksum header as uploaded ("SHA1:<hex>"); empty when none is known.
    QByteArray checksum;
    // Permission letters from " GWDNVCKRSMm".
    QString permissions;
    LockInfo lock;
    bool encrypted = false;
    bool mountRoot = false;
    // Share types shown in "share-types"; non-empty means shared by the user.
    QList<int> shareTypes;
    // User tags ("tags") and system tags ("system-tags"), in order.
    QStringList tags;
    QStringList systemTags;
    // JSON text of "share-attributes"; empty leaves the property out.
    QString shareAttributes;
    // Properties set by PROPPATCH: (namespace URI, local name) to text.
    std::map<std::pair<QString, QString>, QString> deadProperties;

    // For a folder: the names, ids and ETags of its children folded into one
    // number, so that a restart can tell whether the folder changed meanwhile.
    quint64 childPrint = 0;

    FileNode *parent = nullptr;
    std::map<QString, std::unique_ptr<FileNode>> children;

    FileNode *child(const QString &childName) const
    {
        const auto it = children.find(childName);
        return it == children.end() ? nullptr : it->second.get();
    }
    bool hasPermission(QChar letter) const { return permissions.contains(letter); }
};

} // namespace FHX::Emulator
