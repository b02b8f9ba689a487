#pragma once

#include <QtCore/QList>
#include <QtCore/QString>

#include <map>

namespace FHX::Emulator {

class FileNode;
class FileTree;
class ServerState;

// One user's file or folder shared with another user.
struct Share
{
    qint64 id = 0;
    QString owner;
    // The owner's file id of the shared item.
    qint64 itemId = 0;
    QString recipient;
    // The file id of the mount point in the recipient's tree.
    qint64 mountId = 0;
    // The OCS permission bits (ShareRegistry::Permission).
    int permissions = 0;
    // Seconds since the epoch.
    qint64 created = 0;
};

// Shares between users of the server, each received as a mount point: a node
// of the recipient's tree (FileNode::mountRoot) that stands for the owner's
// item, so that what the recipient reads and writes below it is the owner's.
// The mount point's own ETag changes with every change below the shared
// item, and so do the ETags of the recipient's folders above it. Leaving a
// share takes the mount point away and never touches the owner's data.
// Shares live in memory only: a restart over a data folder forgets them and
// keeps the mount points as empty folders.
class ShareRegistry
{
public:
    // OCS share permissions.
    enum Permission { Read = 1, Update = 2, Create = 4, Delete = 8, Reshare = 16, All = 31 };
    // The OCS share type of a share with one user.
    static constexpr int userShareType = 0;

    explicit ShareRegistry(ServerState *state);

    // Shares the owner's item at `path` with the recipient, who finds it at
    // `mountPath` (by default the item's name in the root, with " (2)", " (3)"
    // and so on when the name is taken). Null when a user or the item is
    // missing, the item is the owner's root, the mount's folder is missing or
    // the mount's name is taken.
    const Share *add(const QString &owner, const QString &path, const QString &recipient, int permissions = All,
        const QString &mountPath = {});
    const Share *find(qint64 id) const;
    // The share whose mount point is this node of the recipient's tree.
    const Share *mountedAt(const QString &recipient, const FileNode *node) const;
    QList<const Share *> receivedBy(const QString &recipient) const;
    QList<const Share *> ownedBy(const QString &owner) const;
    // The share ends (left by the recipient or revoked by the owner): the
    // mount point leaves the recipient's tree, the owner's item stays as it is.
    bool remove(qint64 id);

    // The owner's item; null when it is gone.
    FileNode *item(const Share &share) const;
    // The mount point in the recipient's tree; null when it is gone.
    FileNode *mount(const Share &share) const;
    FileTree &ownerFiles(const Share &share) const;
    FileTree &recipientFiles(const Share &share) const;

    // Permission letters the recipient sees on the mount point, and on an
    // item below it: the owner's letters less what the share does not grant,
    // with "S" (shared) added; the mount point has "M" (mounted) too.
    static QString mountPermissions(const Share &share, const FileNode *item);
    static QString permissionsInside(const Share &share, const FileNode *node);
    // The letters of `node` as seen through the share; the item itself is the mount point.
    QString permissionsOf(const Share &share, const FileNode *node) const;

    // Something of the user's changed at `node`: the mount points of the
    // shares that cover it get new ETags, and shares whose item is gone end.
    void userFilesChanged(const QString &userId, const FileNode *node);

private:
    static FileNode *findById(FileNode *folder, qint64 fileId);

    ServerState *_state;
    std::map<qint64, Share> _shares;
    qint64 _lastId = 0;
};

} // namespace FHX::Emulator
