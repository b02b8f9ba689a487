#pragma once

#include <QtCore/QList>
#include <QtCore/QString>

#include <map>

namespace FHX::Emulator {

class FileNode;
class FileTree;
class ServerState;

// One user's file or folder shared: with another user of the server (a
// mount point in their tree), or as a public link, with a group, a mail
// address, a user of another server, a team or a conversation.
struct Share
{
    qint64 id = 0;
    // The OCS share type (ShareRegistry::userShareType for a user).
    int type = 0;
    // The owner of the shared item.
    QString owner;
    // Who made the share: the owner, or a recipient sharing it on.
    QString initiator;
    // The owner's file id of the shared item.
    qint64 itemId = 0;
    QString recipient;
    // The file id of the mount point in the recipient's tree.
    qint64 mountId = 0;
    // The OCS permission bits (ShareRegistry::Permission).
    int permissions = 0;
    // Seconds since the epoch.
    qint64 created = 0;
    // The party of a share that is not with a user: group id, mail address,
    // remote address, team or conversation id; empty for links.
    QString shareWith;
    QString shareWithName;
    // Links: the token of the public URL and the link's name.
    QString token;
    QString name;
    QString password;
    QString label;
    QString note;
    // "yyyy-MM-dd"; empty for none.
    QString expiration;
    bool hideDownload = false;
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
    // A share that makes no mount point: a link (`type` 3, `shareWith`
    // empty), or a share with a group, a mail address, a remote user, a team or
    // a conversation. Null when the owner or the item is missing, or the
    // server holds as many shares as it keeps.
    const Share *addOther(const QString &owner, const QString &path, int type, const QString &shareWith,
        const QString &shareWithName, int permissions, const QString &initiator = {});
    const Share *find(qint64 id) const;
    // For a change of one property; call changed() after it.
    Share *edit(qint64 id);
    // A user share's mount point follows its new permissions.
    void changed(qint64 id);
    // All shares of the owner's item, whoever made them.
    QList<const Share *> ofItem(const QString &owner, qint64 itemId) const;

    // The sharee directory: groups of the server and the entries of the
    // global lookup directory, by id and display name.
    void addGroup(const QString &id, const QString &displayName);
    const std::map<QString, QString> &groups() const { return _groups; }
    void addLookupEntry(const QString &shareWith, const QString &displayName);
    const std::map<QString, QString> &lookupEntries() const { return _lookup; }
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
    // Shares kept at most: the emulator also serves the demo and must stay
    // bounded whatever a client sends.
    static constexpr std::size_t maxShares = 20000;

    void updateShareTypes(const QString &owner, qint64 itemId);

    std::map<qint64, Share> _shares;
    std::map<QString, QString> _groups;
    std::map<QString, QString> _lookup;
    qint64 _lastId = 0;
};

} // namespace FHX::Emulator
