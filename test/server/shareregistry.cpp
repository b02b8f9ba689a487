/*
 * Keeps the shares and mirrors each share between two users as a mount point in the recipient's
 * file tree. Shares refer to files by id and the trees are searched at each use, so no share holds
 * a node pointer that could dangle. When a user's files change, the server state calls in here,
 * and shares whose item or mount point is gone are ended while the others pass the change on to
 * their mount points. The owner's item carries the list of its share types, which is worked out
 * again after shares are added or removed.
 */
#include "shareregistry.h"

#include "filetree.h"
#include "serverstate.h"

#include <QtCore/QRandomGenerator>

#include <algorithm>

namespace FHX::Emulator {

ShareRegistry::ShareRegistry(ServerState *state)
    : _state(state)
{
}

// Searches depth first, starting with the folder itself, so a root can be found too. A miss costs
// a walk over the whole tree.
FileNode *ShareRegistry::findById(FileNode *folder, qint64 fileId)
{
    if (!folder) {
        return nullptr;
    }
    if (folder->fileId == fileId) {
        return folder;
    }
    for (const auto &child : folder->children) {
        if (FileNode *found = findById(child.second.get(), fileId)) {
            return found;
        }
    }
    return nullptr;
}

// Checks everything that can be refused beforehand, then creates the mount point, and stores the
// share last. The result points at the registry's own entry and must not be used after that share
// is removed.
const Share *ShareRegistry::add(const QString &owner, const QString &path, const QString &recipient, int permissions,
    const QString &mountPath)
{
    ServerUser *ownerUser = _state->user(owner);
    ServerUser *recipientUser = _state->user(recipient);
    if (!ownerUser || !recipientUser || ownerUser == recipientUser) {
        return nullptr;
    }
    FileNode *sharedItem = ownerUser->files().find(path);
    // A node without a parent is the root, so a user's whole tree cannot be shared.
    if (!sharedItem || !sharedItem->parent) {
        return nullptr;
    }

    FileTree &files = recipientUser->files();
    FileNode *folder = nullptr;
    QString name;
    if (mountPath.isEmpty()) {
        folder = files.root();
        name = sharedItem->name;
        // If "Docs" is taken, "Docs (2)" is tried, then "Docs (3)". Only this default place is
        // renamed; a mount path given by the caller is refused when its name is taken.
        for (int counter = 2; folder->child(name); ++counter) {
            name = QStringLiteral("%1 (%2)").arg(sharedItem->name).arg(counter);
        }
    } else {
        // "/Team/Docs" becomes "Team/Docs" with the slash at 4, giving folder "Team" and name
        // "Docs". For plain "Docs" the slash is -1, so the folder path is empty and the name is
        // the whole text.
        const QString clean = mountPath.startsWith(QLatin1Char('/')) ? mountPath.mid(1) : mountPath;
        const qsizetype slash = clean.lastIndexOf(QLatin1Char('/'));
        folder = files.find(slash < 0 ? QString() : clean.left(slash));
        name = clean.mid(slash + 1);
        if (!folder || !folder->isDirectory || folder->child(name) || !FileTree::isValidName(name)) {
            return nullptr;
        }
    }

    // Checked before the mount point is created, so that a refusal leaves nothing behind in the
    // recipient's tree.
    if (_shares.size() >= maxShares) {
        return nullptr;
    }
    Share share;
    share.id = ++_lastId;
    share.owner = owner;
    share.initiator = owner;
    share.shareWith = recipient;
    share.shareWithName = recipientUser->displayName;
    share.itemId = sharedItem->fileId;
    share.recipient = recipient;
    // Bits outside the known permissions are dropped.
    share.permissions = permissions & All;
    share.created = _state->now();
    FileNode *mountPoint = sharedItem->isDirectory ? files.createFolder(folder, name) : files.createFile(folder, name);
    if (!mountPoint) {
        return nullptr;
    }
    mountPoint->mountRoot = true;
    mountPoint->permissions = mountPermissions(share, sharedItem);
    share.mountId = mountPoint->fileId;
    // Stored only once mountId is set: userFilesChanged() ends a received share whose mount point
    // it cannot find, so an entry made earlier could be ended by the changes its own creation
    // reports.
    const Share &stored = _shares.emplace(share.id, share).first->second;

    // The owner sees the item as shared by them.
    updateShareTypes(owner, stored.itemId);
    return &stored;
}

// Records a share that gets no mount point, which is why the user share type is refused here and
// belongs to add(). The target is stored as given, without checking that it exists, and an empty
// display name falls back to it.
const Share *ShareRegistry::addOther(const QString &owner, const QString &path, int type, const QString &shareWith,
    const QString &shareWithName, int permissions, const QString &initiator)
{
    ServerUser *ownerUser = _state->user(owner);
    if (!ownerUser || _shares.size() >= maxShares || type == userShareType) {
        return nullptr;
    }
    FileNode *sharedItem = ownerUser->files().find(path);
    if (!sharedItem || !sharedItem->parent) {
        return nullptr;
    }
    Share share;
    share.id = ++_lastId;
    share.type = type;
    share.owner = owner;
    share.initiator = initiator.isEmpty() ? owner : initiator;
    share.itemId = sharedItem->fileId;
    share.permissions = permissions & All;
    share.created = _state->now();
    share.shareWith = shareWith;
    share.shareWithName = shareWithName.isEmpty() ? shareWith : shareWithName;
    if (type == 3) {
        // 15 characters of [A-Za-z0-9], as public link tokens look.
        static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
        // bounded(62) yields 0 to 61, which covers the letters and digits but not the array's
        // closing null character.
        for (int i = 0; i < 15; ++i) {
            share.token.append(QLatin1Char(alphabet[QRandomGenerator::global()->bounded(62)]));
        }
    }
    const Share &stored = _shares.emplace(share.id, share).first->second;
    updateShareTypes(owner, share.itemId);
    return &stored;
}

// Gives write access to the stored share. New permissions reach the mount point only when
// changed() is called afterwards, because the node holds its own copy of the letters.
Share *ShareRegistry::edit(qint64 id)
{
    const auto it = _shares.find(id);
    return it == _shares.end() ? nullptr : &it->second;
}

void ShareRegistry::changed(qint64 id)
{
    const Share *share = find(id);
    if (!share || share->type != userShareType) {
        return;
    }
    // Either end may be missing, and then there is nothing to refresh.
    FileNode *mountPoint = mount(*share);
    const FileNode *sharedItem = item(*share);
    if (mountPoint && sharedItem) {
        mountPoint->permissions = mountPermissions(*share, sharedItem);
        recipientFiles(*share).metadataChanged(mountPoint);
    }
}

// The pointers lead to the registry's own entries, so do not keep them across a call that may
// remove a share.
QList<const Share *> ShareRegistry::ofItem(const QString &owner, qint64 itemId) const
{
    QList<const Share *> result;
    for (const auto &entry : _shares) {
        if (entry.second.owner == owner && entry.second.itemId == itemId) {
            result.append(&entry.second);
        }
    }
    return result;
}

void ShareRegistry::addGroup(const QString &id, const QString &displayName)
{
    _groups[id] = displayName;
}

void ShareRegistry::addLookupEntry(const QString &shareWith, const QString &displayName)
{
    _lookup[shareWith] = displayName;
}

// Each type is listed once and sorted, so shares of types 3, 1 and 3 give 1, 3 in whatever order
// they were made. The owner's tree hears of it only when the list differs: a second share of a
// type already listed reports nothing, and removing the last share empties the list.
void ShareRegistry::updateShareTypes(const QString &owner, qint64 itemId)
{
    ServerUser *ownerUser = _state->user(owner);
    FileNode *sharedItem = ownerUser ? findById(ownerUser->files().root(), itemId) : nullptr;
    if (!sharedItem) {
        return;
    }
    QList<int> types;
    for (const auto &entry : _shares) {
        if (entry.second.owner == owner && entry.second.itemId == itemId && !types.contains(entry.second.type)) {
            types.append(entry.second.type);
        }
    }
    std::sort(types.begin(), types.end());
    if (types != sharedItem->shareTypes) {
        sharedItem->shareTypes = types;
        ownerUser->files().metadataChanged(sharedItem);
    }
}

const Share *ShareRegistry::find(qint64 id) const
{
    const auto it = _shares.find(id);
    return it == _shares.end() ? nullptr : &it->second;
}

// Finds a share only for the mount point's own node; what lies inside it gives null.
const Share *ShareRegistry::mountedAt(const QString &recipient, const FileNode *node) const
{
    if (!node || !node->mountRoot) {
        return nullptr;
    }
    for (const auto &entry : _shares) {
        if (entry.second.recipient == recipient && entry.second.mountId == node->fileId) {
            return &entry.second;
        }
    }
    return nullptr;
}

QList<const Share *> ShareRegistry::receivedBy(const QString &recipient) const
{
    QList<const Share *> result;
    for (const auto &entry : _shares) {
        if (entry.second.recipient == recipient) {
            result.append(&entry.second);
        }
    }
    return result;
}

QList<const Share *> ShareRegistry::ownedBy(const QString &owner) const
{
    QList<const Share *> result;
    for (const auto &entry : _shares) {
        if (entry.second.owner == owner) {
            result.append(&entry.second);
        }
    }
    return result;
}

bool ShareRegistry::remove(qint64 id)
{
    const auto it = _shares.find(id);
    if (it == _shares.end()) {
        return false;
    }
    // A copy, as erasing destroys the entry. The entry goes before the mount point does, so that a
    // change reported by that removal no longer finds this share and cannot end it a second time.
    const Share share = it->second;
    _shares.erase(it);

    // Only the mount point goes: no trash entry, nothing of the owner's.
    if (_state->user(share.recipient)) {
        if (FileNode *mountPoint = mount(share)) {
            recipientFiles(share).remove(mountPoint, true);
        }
    }
    // Runs after the erase, so the removed share no longer counts.
    updateShareTypes(share.owner, share.itemId);
    return true;
}

// Null when the owner is gone or their tree no longer holds the item; userFilesChanged() takes
// that as the end of the share.
FileNode *ShareRegistry::item(const Share &share) const
{
    const ServerUser *owner = _state->user(share.owner);
    return owner ? findById(owner->files().root(), share.itemId) : nullptr;
}

FileNode *ShareRegistry::mount(const Share &share) const
{
    const ServerUser *recipient = _state->user(share.recipient);
    return recipient ? findById(recipient->files().root(), share.mountId) : nullptr;
}

FileTree &ShareRegistry::ownerFiles(const Share &share) const
{
    return _state->user(share.owner)->files();
}

// The recipient must exist, as the lookup is not checked. Callers here first get a node from
// mount(), which proves it.
FileTree &ShareRegistry::recipientFiles(const Share &share) const
{
    return _state->user(share.recipient)->files();
}

// A folder shared with Create and Reshare gives "GDRCKSM", a file with Update "GDWSM". Update adds
// no letter to a folder, nor Create to a file.
QString ShareRegistry::mountPermissions(const Share &share, const FileNode *item)
{
    // The recipient may always read and leave the share; moving the mount
    // point is not offered.
    QString letters = QStringLiteral("GD");
    if (share.permissions & Reshare) {
        letters += QLatin1Char('R');
    }
    if (item->isDirectory) {
        if (share.permissions & Create) {
            letters += QStringLiteral("CK");
        }
    } else if (share.permissions & Update) {
        letters += QLatin1Char('W');
    }
    return letters + QStringLiteral("SM");
}

// Filters the node's own letters and never grants one the owner's node lacks, apart from the
// closing "S". With only Update shared, "GDNVW" loses its "D" and becomes "GNVWS". An "S" already
// there is dropped first, so it appears once.
QString ShareRegistry::permissionsInside(const Share &share, const FileNode *node)
{
    QString letters;
    for (const QChar letter : node->permissions) {
        bool granted = true;
        switch (letter.unicode()) {
        case 'W':
        case 'N':
        case 'V': granted = share.permissions & Update; break;
        case 'C':
        case 'K': granted = share.permissions & Create; break;
        case 'D': granted = share.permissions & Delete; break;
        case 'R': granted = share.permissions & Reshare; break;
        case 'S':
        case 'M': granted = false; break;
        default: break;
        }
        if (granted) {
            letters += letter;
        }
    }
    return letters + QLatin1Char('S');
}

QString ShareRegistry::permissionsOf(const Share &share, const FileNode *node) const
{
    // The difference shows in "D": on the shared item it is always present, since deleting there
    // means leaving the share, while inside it depends on the Delete permission.
    return node->fileId == share.itemId ? mountPermissions(share, node) : permissionsInside(share, node);
}

void ShareRegistry::userFilesChanged(const QString &userId, const FileNode *node)
{
    if (_shares.empty()) {
        return;
    }
    // Both lists are filled first and acted on after the loop, because remove() erases from the
    // map being walked. The covering shares are copies, so they stay valid whatever is removed
    // meanwhile.
    QList<qint64> ended;
    QList<Share> covering;
    for (const auto &entry : _shares) {
        const Share &share = entry.second;
        if (share.owner == userId) {
            bool below = false;
            // Climbs from the changed node to the root, so a change to the shared item itself
            // counts as well as one deep inside it. Only when this fails is the owner's whole tree
            // searched for the item.
            for (const FileNode *each = node; each && !below; each = each->parent) {
                below = each->fileId == share.itemId;
            }
            if (below) {
                covering.append(share);
            } else if (!item(share)) {
                ended.append(share.id);
            }
        } else if (share.recipient == userId && !mount(share)) {
            // The recipient deleted a folder that held the mount point.
            ended.append(share.id);
        }
    }
    for (const qint64 id : std::as_const(ended)) {
        remove(id);
    }
    for (const Share &share : std::as_const(covering)) {
        // Looked up afresh, since the removals above may have taken this mount point away.
        if (FileNode *mountPoint = mount(share)) {
            recipientFiles(share).metadataChanged(mountPoint);
        }
    }
}

} // namespace FHX::Emulator
