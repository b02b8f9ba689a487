#include "filetree.h"

#include "requestbody.h"
#include "serverstate.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QLoggingCategory>
#include <QtCore/QSaveFile>
#include <QtCore/QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace FHX::Emulator {

Q_LOGGING_CATEGORY(lcFileTree, "stratovel.test.server.filetree", QtInfoMsg)

FileTree::FileTree(ServerState *state, const QString &diskRoot)
    : _state(state)
    , _diskRoot(diskRoot)
{
    _root = newNode(QString(), true);
    if (!_diskRoot.isEmpty()) {
        QDir().mkpath(_diskRoot);
        loadFromDisk(_root.get(), _diskRoot);
    }
}

FileTree::~FileTree() = default;

std::unique_ptr<FileNode> FileTree::newNode(const QString &name, bool isDirectory)
{
    auto node = std::make_unique<FileNode>();
    node->name = name;
    node->isDirectory = isDirectory;
    node->fileId = _state->nextFileId();
    node->etag = _state->nextEtag();
    node->mtime = _state->now();
    node->permissions = QString::fromLatin1(isDirectory ? defaultFolderPermissions : defaultFilePermissions);
    return node;
}

void FileTree::loadFromDisk(FileNode *folder, const QString &diskFolder)
{
    const QFileInfoList entries = QDir(diskFolder).entryInfoList(
        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
    for (const QFileInfo &info : entries) {
        // A link could lead out of the data folder; the server never follows one.
        if (info.isSymLink() || !(info.isDir() || info.isFile())) {
            continue;
        }
        // An upload that a crash cut short is no user's file.
        if (info.isFile() && info.fileName().startsWith(RequestBody::filePrefix)) {
            QFile::remove(info.filePath());
            continue;
        }
        auto node = newNode(info.fileName(), info.isDir());
        node->mtime = info.lastModified().toSecsSinceEpoch();
        FileNode *attached = attach(folder, std::move(node));
        if (info.isDir()) {
            loadFromDisk(attached, info.filePath());
        } else {
            addSize(attached, info.size());
        }
    }
}

FileNode *FileTree::find(const QString &path) const
{
    FileNode *node = _root.get();
    const auto segments = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &segment : segments) {
        if (!node->isDirectory) {
            return nullptr;
        }
        node = node->child(segment);
        if (!node) {
            return nullptr;
        }
    }
    return node;
}

QString FileTree::pathOf(const FileNode *node) const
{
    QStringList segments;
    for (; node && node->parent; node = node->parent) {
        segments.prepend(node->name);
    }
    return segments.join(QLatin1Char('/'));
}

bool FileTree::isValidName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") && !name.contains(QLatin1Char('/'));
}

FileNode *FileTree::mkdir(const QString &path)
{
    FileNode *node = _root.get();
    const auto segments = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &segment : segments) {
        if (!isValidName(segment) || !node->isDirectory) {
            return nullptr;
        }
        FileNode *next = node->child(segment);
        if (!next) {
            next = createFolder(node, segment);
        }
        node = next;
    }
    return node;
}

FileNode *FileTree::writeFile(const QString &path, const QByteArray &content, qint64 mtime, const QByteArray &checksum)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    FileNode *parent = slash < 0 ? _root.get() : mkdir(path.left(slash));
    const QString name = path.mid(slash + 1);
    if (!parent || !parent->isDirectory || !isValidName(name)) {
        return nullptr;
    }
    FileNode *file = parent->child(name);
    if (file && file->isDirectory) {
        return nullptr;
    }
    if (!file) {
        file = createFile(parent, name);
    }
    file->checksum = checksum;
    setContent(file, content, mtime < 0 ? _state->now() : mtime);
    return file;
}

FileNode *FileTree::attach(FileNode *parent, std::unique_ptr<FileNode> node)
{
    node->parent = parent;
    FileNode *raw = node.get();
    parent->children[node->name] = std::move(node);
    addSize(parent, raw->size);
    return raw;
}

std::unique_ptr<FileNode> FileTree::detach(FileNode *node)
{
    FileNode *parent = node->parent;
    auto it = parent->children.find(node->name);
    std::unique_ptr<FileNode> owned = std::move(it->second);
    parent->children.erase(it);
    addSize(parent, -owned->size);
    owned->parent = nullptr;
    return owned;
}

void FileTree::addSize(FileNode *from, qint64 delta)
{
    for (FileNode *node = from; node; node = node->parent) {
        node->size += delta;
    }
}

FileNode *FileTree::createFolder(FileNode *parent, const QString &name)
{
    FileNode *folder = attach(parent, newNode(name, true));
    if (isDiskBacked()) {
        QDir().mkpath(diskPath(folder));
    }
    touch(parent);
    if (onChanged) {
        onChanged(folder);
    }
    return folder;
}

FileNode *FileTree::createFile(FileNode *parent, const QString &name)
{
    FileNode *file = attach(parent, newNode(name, false));
    if (isDiskBacked()) {
        QFile disk(diskPath(file));
        disk.open(QIODevice::WriteOnly);
    }
    touch(parent);
    if (onChanged) {
        onChanged(file);
    }
    return file;
}

void FileTree::setContent(FileNode *file, const QByteArray &content, qint64 mtime)
{
    addSize(file, content.size() - file->size);
    file->mtime = mtime;
    if (isDiskBacked()) {
        QSaveFile disk(diskPath(file));
        if (disk.open(QIODevice::WriteOnly)) {
            disk.write(content);
            disk.commit();
        }
        stamp(file, mtime);
    } else {
        file->content = content;
    }
    touch(file);
    if (onChanged) {
        onChanged(file);
    }
}

bool FileTree::setContentFromFile(FileNode *file, QTemporaryFile &content, qint64 mtime)
{
    if (!content.flush()) {
        return false;
    }
    const qint64 size = content.size();
    if (isDiskBacked()) {
        const QString target = diskPath(file);
        // rename(2) replaces the old content in one step; QFile::rename would
        // refuse an existing target.
        if (std::rename(QFile::encodeName(content.fileName()).constData(), QFile::encodeName(target).constData()) != 0) {
            qCWarning(lcFileTree) << "Could not move an upload to" << target << std::strerror(errno);
            return false;
        }
        content.setAutoRemove(false);
        QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
        stamp(file, mtime);
    } else {
        if (!content.seek(0)) {
            return false;
        }
        QByteArray data = content.readAll();
        if (data.size() != size) {
            return false;
        }
        file->content = std::move(data);
    }
    addSize(file, size - file->size);
    file->mtime = mtime;
    touch(file);
    if (onChanged) {
        onChanged(file);
    }
    return true;
}

void FileTree::stamp(FileNode *file, qint64 mtime)
{
    QFile stamped(diskPath(file));
    if (stamped.open(QIODevice::ReadWrite)) {
        stamped.setFileTime(QDateTime::fromSecsSinceEpoch(mtime, Qt::UTC), QFileDevice::FileModificationTime);
    }
}

void FileTree::remove(FileNode *node, bool permanent)
{
    if (!node->parent) {
        return;
    }
    FileNode *parent = node->parent;
    const QString originalPath = pathOf(node);
    const QString onDisk = diskPath(node);
    std::unique_ptr<FileNode> owned = detach(node);
    const qint64 now = _state->now();
    if (isDiskBacked()) {
        if (permanent) {
            if (owned->isDirectory) {
                QDir(onDisk).removeRecursively();
            } else {
                QFile::remove(onDisk);
            }
        } else {
            const QString trashFolder = _diskRoot + QStringLiteral("_trashbin");
            QDir().mkpath(trashFolder);
            QFile::rename(onDisk, trashFolder + QLatin1Char('/') + owned->name + QStringLiteral(".d") + QString::number(now));
        }
    }
    if (!permanent) {
        _trash.push_back(TrashEntry{originalPath, now, std::move(owned)});
    }
    touch(parent);
    if (onChanged) {
        onChanged(parent);
    }
}

void FileTree::move(FileNode *node, FileNode *newParent, const QString &newName)
{
    FileNode *oldParent = node->parent;
    const QString oldDiskPath = diskPath(node);
    std::unique_ptr<FileNode> owned = detach(node);
    owned->name = newName;
    FileNode *moved = attach(newParent, std::move(owned));
    if (isDiskBacked()) {
        QFile::rename(oldDiskPath, diskPath(moved));
    }
    touch(oldParent);
    touch(newParent);
    if (onChanged) {
        onChanged(moved);
    }
}

void FileTree::touch(FileNode *node)
{
    for (; node; node = node->parent) {
        node->etag = _state->nextEtag();
    }
}

void FileTree::metadataChanged(FileNode *node)
{
    touch(node);
    if (onChanged) {
        onChanged(node);
    }
}

QByteArray FileTree::content(const FileNode *file) const
{
    if (!isDiskBacked()) {
        return file->content;
    }
    QFile disk(diskPath(file));
    return disk.open(QIODevice::ReadOnly) ? disk.readAll() : QByteArray();
}

QString FileTree::diskPath(const FileNode *node) const
{
    if (!isDiskBacked()) {
        return {};
    }
    const QString path = pathOf(node);
    return path.isEmpty() ? _diskRoot : _diskRoot + QLatin1Char('/') + path;
}

} // namespace FHX::Emulator
