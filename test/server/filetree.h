#pragma once

#include "filenode.h"

#include <QtCore/QString>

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
    };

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

    // A name that can live in a folder: not empty, not "." or "..", no "/".
    static bool isValidName(const QString &name);

    // Set-up helpers for tests: missing parent folders are created. Null when
    // the path holds an invalid name or runs through a file.
    FileNode *mkdir(const QString &path);
    FileNode *writeFile(const QString &path, const QByteArray &content, qint64 mtime = -1, const QByteArray &checksum = {});

    // Operations of the protocol handlers; parents must exist.
    FileNode *createFolder(FileNode *parent, const QString &name);
    FileNode *createFile(FileNode *parent, const QString &name);
    // New content: new ETag on the file and all its parents.
    void setContent(FileNode *file, const QByteArray &content, qint64 mtime);
    // The same with content that arrived in a temporary file: on disk the file
    // is renamed into place, in memory it is read in. False, with the old
    // content kept, when that fails.
    bool setContentFromFile(FileNode *file, QTemporaryFile &content, qint64 mtime);
    // Removes a node; into the trash bin unless permanent.
    void remove(FileNode *node, bool permanent);
    // Moves (and renames) a node; the target name must be free. Keeps its id and ETag.
    void move(FileNode *node, FileNode *newParent, const QString &newName);
    // Gives the node and every parent up to the root a new ETag.
    void touch(FileNode *node);
    // After a change of metadata (lock, properties): new ETags and the change signal.
    void metadataChanged(FileNode *node);

    QByteArray content(const FileNode *file) const;
    // Where the node lives on disk; empty for an in-memory tree.
    QString diskPath(const FileNode *node) const;
    bool isDiskBacked() const { return !_diskRoot.isEmpty(); }
    qint64 usedBytes() const { return _root->size; }

    const std::vector<TrashEntry> &trash() const { return _trash; }

    // Called after every change with the node that changed.
    std::function<void(FileNode *)> onChanged;

private:
    std::unique_ptr<FileNode> newNode(const QString &name, bool isDirectory);
    FileNode *attach(FileNode *parent, std::unique_ptr<FileNode> node);
    std::unique_ptr<FileNode> detach(FileNode *node);
    void addSize(FileNode *from, qint64 delta);
    void loadFromDisk(FileNode *folder, const QString &diskFolder);
    void stamp(FileNode *file, qint64 mtime);

    ServerState *_state;
    QString _diskRoot;
    std::unique_ptr<FileNode> _root;
    std::vector<TrashEntry> _trash;
};

} // namespace FHX::Emulator
