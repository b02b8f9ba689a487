#pragma once

#include "datafolder.h"
#include "filenode.h"

#include <QtCore/QString>

class QFile;
struct stat;
class QTemporaryFile;

#include <functional>
#include <memory>
#include <vector>

namespace FHX::Emulator {

class ServerState;

// One user's files: folders and files with numeric ids, ETags that change
// with every change below a folder, sizes summed up the tree, and a trash bin.
// Contents live in memory, or in a folder on disk when one is given (then
// the tree is read from it at start and every change is written through).
class FileTree
{
public:
    struct TrashEntry
    {
        QString originalPath;
        qint64 deletedAt = 0;
        std::unique_ptr<FileNode> node;
        // Name in the trash folder on disk; empty for an in-memory tree.
        QString diskName;
    };

    // The trash keeps the latest deletions only: at most this many entries,
    // and (in memory, where it holds the contents) at most this many bytes.
    static constexpr size_t maxTrashEntries = 1000;
    static constexpr qint64 maxTrashBytes = 64 * 1024 * 1024;

    static constexpr char defaultFilePermissions[] = "RGDNVW";
    static constexpr char defaultFolderPermissions[] = "RGDNVCK";

    FileTree(ServerState *state, const QString &diskRoot = {});
    ~FileTree();
    FileTree(const FileTree &) = delete;
    FileTree &operator=(const FileTree &) = delete;

    FileNode *root() const { return _root.get(); }
    // "A/b.txt"; "" or "/" is the root. Null when absent.
    FileNode *find(const QString &path) const;
    // Path below the root without leading "/"; "" for the root.
    QString pathOf(const FileNode *node) const;

    // A name that can live in a folder: not empty, not "." or "..", no "/",
    // no control characters and not longer than a file system allows.
    static bool isValidName(const QString &name);
    // No NUL, line break or other control character.
    static bool hasControlCharacters(const QString &name);

    // Set-up helpers for tests: missing parent folders are created. Null when
    // the path holds an invalid name or runs through a file, or the data
    // folder refused the change.
    FileNode *mkdir(const QString &path);
    FileNode *writeFile(const QString &path, const QByteArray &content, qint64 mtime = -1, const QByteArray &checksum = {});

    // Operations of the protocol handlers; parents must exist. With a data
    // folder, a change that cannot be written leaves the tree as it was and
    // reports the errno value through `error`.
    FileNode *createFolder(FileNode *parent, const QString &name, int *error = nullptr);
    FileNode *createFile(FileNode *parent, const QString &name, int *error = nullptr);
    // New content: new ETag on the file and all its parents.
    bool setContent(FileNode *file, const QByteArray &content, qint64 mtime, int *error = nullptr);
    // The same with content that arrived in a temporary file: on disk the file
    // is renamed into place, in memory it is read in. False, with the old
    // content kept, when that fails.
    bool setContentFromFile(FileNode *file, QTemporaryFile &content, qint64 mtime, int *error = nullptr);
    // Removes a node; into the trash bin unless permanent.
    bool remove(FileNode *node, bool permanent, int *error = nullptr);
    // Moves (and renames) a node; the target name must be free. Keeps its id and ETag.
    bool move(FileNode *node, FileNode *newParent, const QString &newName, int *error = nullptr);
    // Copies a node and everything below it to a free name; the copies get
    // new ids and ETags and keep contents, times, checksums and properties.
    FileNode *copy(const FileNode *node, FileNode *newParent, const QString &newName, bool withChildren = true,
        int *error = nullptr);
    // Gives the node and every parent up to the root a new ETag.
    void touch(FileNode *node);
    // After a change of metadata (lock, properties): new ETags and the change signal.
    void metadataChanged(FileNode *node);

    QByteArray content(const FileNode *file) const;
    // A disk-backed file opened for reading, found without following any link
    // below the user's folder; null when that fails (errno value in `error`)
    // and for an in-memory tree.
    std::shared_ptr<QFile> openContent(const FileNode *file, int *error = nullptr) const;
    bool isDiskBacked() const { return !_diskRoot.isEmpty(); }
    // The user's folder on disk; empty for an in-memory tree.
    QString diskRoot() const { return _diskRoot; }
    qint64 usedBytes() const { return _root->size; }

    const std::vector<TrashEntry> &trash() const { return _trash; }

    // Called after every change with the node that changed.
    std::function<void(FileNode *)> onChanged;

private:
    std::unique_ptr<FileNode> newNode(const QString &name, bool isDirectory);
    // The node without id and ETag yet.
    std::unique_ptr<FileNode> blankNode(const QString &name, bool isDirectory) const;
    // Changes the ETag, keeping the parent's print of its children in step.
    void setEtag(FileNode *node, const QByteArray &etag);
    static quint64 printOf(const FileNode &node);
    // Writes the node's id and ETag to the data folder, so a restart over it
    // serves the node as it was.
    void persist(const FileNode *node);
    void persistAll(const FileNode *node);
    // Takes id and ETag from the record that an earlier run left on the node,
    // where they still hold; new ones where not. False when the node got new
    // ones (and so needs a new record).
    // A folder's stored print of its children goes to `storedPrint`.
    bool adoptRecord(FileNode *node, const QByteArray &record, const struct stat &info, quint64 *storedPrint);
    FileNode *attach(FileNode *parent, std::unique_ptr<FileNode> node);
    std::unique_ptr<FileNode> detach(FileNode *node);
    void addSize(FileNode *from, qint64 delta);
    void loadFromDisk(FileNode *folder, const QString &diskFolder);
    QStringList segmentsOf(const FileNode *node) const;
    void addToTrash(TrashEntry entry);
    FileNode *copyNode(const FileNode *node, FileNode *newParent, const QString &newName, bool withChildren);

    ServerState *_state;
    QString _diskRoot;
    std::unique_ptr<FileNode> _root;
    std::unique_ptr<DataFolder> _disk;
    std::vector<TrashEntry> _trash;
    qint64 _trashBytes = 0;
    bool _recordFailureLogged = false;
};

} // namespace FHX::Emulator
