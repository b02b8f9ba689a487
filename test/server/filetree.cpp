/*
 * Holds one user's files and folders as a tree of nodes, either in memory or mirrored in a data
 * folder. Changes go to the disk first and reach the tree only when that worked; then touch()
 * gives new ETags up to the root and onChanged is called. With a data folder, ids and ETags are
 * also kept in records, which the constructor reads back to tell what changed between runs. Nodes
 * enter and leave folders through attach() and detach(), which keep each folder's size and
 * childPrint right.
 */
#include "filetree.h"

#include "requestbody.h"
#include "serverstate.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QLoggingCategory>
#include <QtCore/QTemporaryFile>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace FHX::Emulator {

Q_LOGGING_CATEGORY(lcFileTree, "stratovel.test.server.filetree", QtInfoMsg)

namespace {
    // Version of the records kept with files and folders:
    // file "1 <id> <ETag> <mtime seconds> <mtime nanoseconds> <size>",
    // folder "1 <id> <ETag> <print of its children in hex>".
    constexpr char recordVersion[] = "1";
}

FileTree::FileTree(ServerState *state, const QString &diskRoot)
    : _state(state)
    , _diskRoot(diskRoot)
{
    if (_diskRoot.isEmpty()) {
        _root = newNode(QString(), true);
        return;
    }
    QDir().mkpath(_diskRoot);
    _disk = std::make_unique<DataFolder>(_diskRoot);
    _root = blankNode(QString(), true);
    QByteArray record;
    struct stat info = {};
    // The user's folder itself may be a link the operator placed; its
    // record is written through it, so it is read through it too.
    DataFolder::readRecord(QFileInfo(_diskRoot).canonicalFilePath(), &record, &info);
    quint64 storedPrint = 0;
    bool kept = adoptRecord(_root.get(), record, info, &storedPrint);
    loadFromDisk(_root.get(), _diskRoot);
    // The print can be compared only now that the children are folded into it. A change deeper
    // down shows too, as it has given a top-level folder a new ETag.
    if (kept && _root->childPrint != storedPrint) {
        setEtag(_root.get(), _state->nextEtag());
        kept = false;
    }
    if (!kept) {
        persist(_root.get());
    }
}

FileTree::~FileTree() = default;

// For nodes that come into being now. Nodes read from disk start from blankNode(), so that no id
// or ETag is used up before their record has been looked at.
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

std::unique_ptr<FileNode> FileTree::blankNode(const QString &name, bool isDirectory) const
{
    auto node = std::make_unique<FileNode>();
    node->name = name;
    node->isDirectory = isDirectory;
    node->mtime = _state->now();
    node->permissions = QString::fromLatin1(isDirectory ? defaultFolderPermissions : defaultFilePermissions);
    return node;
}

// Leaves out the children: a change deeper down shows because it gives the folder a new ETag. The
// formula is part of the stored records; with another one, folders that have children would look
// changed after the next start.
quint64 FileTree::printOf(const FileNode &node)
{
    // FNV-1a, then a final mix so that the prints of siblings fold by XOR
    // without cancelling out by accident. Fixed, so prints compare across runs.
    quint64 hash = 14695981039346656037ull;
    const auto add = [&hash](const QByteArray &bytes) {
        for (const char c : bytes) {
            hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
        }
        // Ends each field with a byte that UTF-8 never contains, so name "a1" with id 2 and name
        // "a" with id 12 feed different bytes.
        hash = (hash ^ 0xffu) * 1099511628211ull;
    };
    add(node.name.toUtf8());
    add(QByteArray::number(node.fileId));
    add(node.etag);
    hash ^= hash >> 30;
    hash *= 0xbf58476d1ce4e5b9ull;
    hash ^= hash >> 27;
    hash *= 0x94d049bb133111ebull;
    hash ^= hash >> 31;
    return hash;
}

// XOR undoes itself: the first fold takes the old print out of the parent, the second puts the new
// one in. With sibling prints 5 and 3 the parent holds 6; when 3 becomes 9, 6 ^ 3 ^ 9 = 12, which
// is 5 ^ 9. Setting the ETag of an attached node directly would break this sum.
void FileTree::setEtag(FileNode *node, const QByteArray &etag)
{
    if (node->parent) {
        node->parent->childPrint ^= printOf(*node);
    }
    node->etag = etag;
    if (node->parent) {
        node->parent->childPrint ^= printOf(*node);
    }
}

// Returns whether the record still describes the node; false makes the caller write a new one.
// Runs before attach(), so it may set the ETag directly. A folder's stored print is only handed
// out, for the caller to compare.
bool FileTree::adoptRecord(FileNode *node, const QByteArray &record, const struct stat &info, quint64 *storedPrint)
{
    const QList<QByteArray> fields = record.split(' ');
    // A file's record such as "1 17 abc 1700000000 5 42" has six fields, a folder's "1 17 abc 9f"
    // four. A missing record fails by its field count. Spaces divide the fields, so an ETag must
    // not contain one.
    bool valid = fields.size() == (node->isDirectory ? 4 : 6) && fields.at(0) == recordVersion && !fields.at(2).isEmpty();
    const qint64 id = valid ? fields.at(1).toLongLong(&valid) : 0;
    if (!valid || !_state->claimFileId(id)) {
        node->fileId = _state->nextFileId();
        node->etag = _state->nextEtag();
        return false;
    }
    node->fileId = id;
    node->etag = fields.at(2);
    if (node->isDirectory) {
        // Whether it still holds is known once the children are in.
        *storedPrint = fields.at(3).toULongLong(&valid, 16);
        return valid;
    }
    // Content written while the server was down is a change.
    bool sameSeconds = false;
    bool sameNanoseconds = false;
    bool sameSize = false;
    // The flag is read after the comparison; without it, text that is no number would count as 0
    // and could match a real 0.
    sameSeconds = fields.at(3).toLongLong(&sameSeconds) == info.st_mtim.tv_sec && sameSeconds;
    sameNanoseconds = fields.at(4).toLongLong(&sameNanoseconds) == info.st_mtim.tv_nsec && sameNanoseconds;
    sameSize = fields.at(5).toLongLong(&sameSize) == info.st_size && sameSize;
    if (!sameSeconds || !sameNanoseconds || !sameSize) {
        node->etag = _state->nextEtag();
        return false;
    }
    return true;
}

// Time and size come from the file's status, not from the node, because adoptRecord() compares
// them with that status later. New content must therefore be on disk before this runs.
void FileTree::persist(const FileNode *node)
{
    if (!_disk) {
        return;
    }
    const int failure = _disk->writeRecord(segmentsOf(node), [node](const struct stat &info) -> QByteArray {
        QByteArray record = QByteArray(recordVersion) + ' ' + QByteArray::number(node->fileId) + ' ' + node->etag + ' ';
        if (node->isDirectory) {
            return record + QByteArray::number(node->childPrint, 16);
        }
        return record + QByteArray::number(qint64(info.st_mtim.tv_sec)) + ' ' + QByteArray::number(qint64(info.st_mtim.tv_nsec))
            + ' ' + QByteArray::number(qint64(info.st_size));
    });
    if (failure != 0 && !_recordFailureLogged) {
        // Once: a file system without extended attributes fails every time.
        _recordFailureLogged = true;
        qCWarning(lcFileTree) << "Could not keep file ids and ETags in" << _diskRoot << ":" << strerror(failure)
                              << "- a restart gives the files new ones";
    }
}

void FileTree::persistAll(const FileNode *node)
{
    for (const auto &entry : node->children) {
        persistAll(entry.second.get());
    }
    persist(node);
}

// Works depth first, so a change passes up level by level: a file edited in "a/b" alters the print
// of "b", whose new ETag alters that of "a", and so on to the root.
void FileTree::loadFromDisk(FileNode *folder, const QString &diskFolder)
{
    const QFileInfoList entries = QDir(diskFolder).entryInfoList(
        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
    for (const QFileInfo &info : entries) {
        // A link could lead out of the data folder; the server never follows
        // one. Leftovers of an interrupted upload are no files either.
        if (info.isSymLink() || !(info.isDir() || info.isFile()) || !isValidName(info.fileName())
            || info.fileName().startsWith(QLatin1String(".tessarine-part-"))) {
            continue;
        }
        // An upload that a crash cut short is no user's file.
        if (info.isFile() && info.fileName().startsWith(RequestBody::filePrefix)) {
            QFile::remove(info.filePath());
            continue;
        }
        auto node = blankNode(info.fileName(), info.isDir());
        node->mtime = info.lastModified().toSecsSinceEpoch();
        QByteArray record;
        struct stat status = {};
        DataFolder::readRecord(info.filePath(), &record, &status);
        quint64 storedPrint = 0;
        bool kept = adoptRecord(node.get(), record, status, &storedPrint);
        // Attached before its content is known, so that the sizes added below also reach the
        // folders above and setEtag() can correct the parent's print.
        FileNode *attached = attach(folder, std::move(node));
        if (info.isDir()) {
            loadFromDisk(attached, info.filePath());
            // Anything added, removed, renamed or changed inside while the
            // server was down changes the folder.
            if (kept && attached->childPrint != storedPrint) {
                setEtag(attached, _state->nextEtag());
                kept = false;
            }
        } else {
            addSize(attached, info.size());
        }
        if (!kept) {
            persist(attached);
        }
    }
}

// An empty path gives the root, and doubled slashes are ignored.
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
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") && !name.contains(QLatin1Char('/'))
        && !hasControlCharacters(name) && name.toUtf8().size() <= DataFolder::maxNameBytes;
}

bool FileTree::hasControlCharacters(const QString &name)
{
    for (const QChar c : name) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) {
            return true;
        }
    }
    return false;
}

QStringList FileTree::segmentsOf(const FileNode *node) const
{
    return pathOf(node).split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

// Existing folders are returned as they are. If the last segment names a file, that file is
// returned, so the caller has to look at isDirectory, as writeFile() does. Folders made before a
// failing segment stay.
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
        if (!next) {
            return nullptr;
        }
        node = next;
    }
    return node;
}

FileNode *FileTree::writeFile(const QString &path, const QByteArray &content, qint64 mtime, const QByteArray &checksum)
{
    // For "a/b.txt" the slash is at 1: folder "a", name "b.txt". Without a slash the index is -1,
    // so the parent is the root and mid(0) the whole path.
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
    if (!file) {
        return nullptr;
    }
    file->checksum = checksum;
    return setContent(file, content, mtime < 0 ? _state->now() : mtime) ? file : nullptr;
}

// The name must be free in the parent: a child replaced here would leave its print and size
// counted.
FileNode *FileTree::attach(FileNode *parent, std::unique_ptr<FileNode> node)
{
    node->parent = parent;
    FileNode *raw = node.get();
    parent->childPrint ^= printOf(*raw);
    parent->children[node->name] = std::move(node);
    addSize(parent, raw->size);
    return raw;
}

// Name, id and ETag must still be those the node was attached with, since the lookup and the print
// use them; move() therefore renames only afterwards. The caller receives ownership.
std::unique_ptr<FileNode> FileTree::detach(FileNode *node)
{
    FileNode *parent = node->parent;
    auto it = parent->children.find(node->name);
    std::unique_ptr<FileNode> owned = std::move(it->second);
    parent->childPrint ^= printOf(*owned);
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

FileNode *FileTree::createFolder(FileNode *parent, const QString &name, int *error)
{
    if (_disk) {
        if (const int failure = _disk->makeFolder(segmentsOf(parent) << name)) {
            if (error) {
                *error = failure;
            }
            return nullptr;
        }
    }
    FileNode *folder = attach(parent, newNode(name, true));
    persist(folder);
    touch(parent);
    if (onChanged) {
        onChanged(folder);
    }
    return folder;
}

FileNode *FileTree::createFile(FileNode *parent, const QString &name, int *error)
{
    if (_disk) {
        if (const int failure = _disk->createFile(segmentsOf(parent) << name)) {
            if (error) {
                *error = failure;
            }
            return nullptr;
        }
    }
    FileNode *file = attach(parent, newNode(name, false));
    persist(file);
    touch(parent);
    if (onChanged) {
        onChanged(file);
    }
    return file;
}

bool FileTree::setContent(FileNode *file, const QByteArray &content, qint64 mtime, int *error)
{
    if (_disk) {
        if (const int failure = _disk->writeFile(segmentsOf(file), content, mtime)) {
            if (error) {
                *error = failure;
            }
            return false;
        }
    } else {
        file->content = content;
    }
    // A difference, as the folders above hold sums: 10 bytes replaced by 4 take 6 off the file and
    // every folder over it.
    addSize(file, content.size() - file->size);
    file->mtime = mtime;
    touch(file);
    if (onChanged) {
        onChanged(file);
    }
    return true;
}

bool FileTree::setContentFromFile(FileNode *file, QTemporaryFile &content, qint64 mtime, int *error)
{
    const auto fail = [error](int failure) {
        if (error) {
            *error = failure;
        }
        return false;
    };
    // Bytes still in the write buffer would be missing from the file taken over below.
    if (!content.flush()) {
        return fail(EIO);
    }
    const qint64 size = content.size();
    if (_disk) {
        // The upload is renamed into place: it replaces the old content in one
        // step and never travels through a link.
        if (const int failure = _disk->adoptFile(segmentsOf(file), content.handle(), content.fileName(), mtime)) {
            return fail(failure);
        }
        // The file now belongs to the data folder; QTemporaryFile must not delete it when
        // destroyed.
        content.setAutoRemove(false);
    } else {
        if (!content.seek(0)) {
            return fail(EIO);
        }
        QByteArray data = content.readAll();
        // A short read must not pass for the whole upload, so the node is still unchanged here.
        if (data.size() != size) {
            return fail(EIO);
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

bool FileTree::remove(FileNode *node, bool permanent, int *error)
{
    if (!node->parent) {
        return false;
    }
    FileNode *parent = node->parent;
    const QString originalPath = pathOf(node);
    const qint64 now = _state->now();
    QString diskName;
    if (_disk) {
        const QStringList segments = segmentsOf(node);
        const int failure = permanent ? _disk->remove(segments) : _disk->moveToTrash(segments, now, &diskName);
        // Gone from the disk already is gone all the same.
        if (failure != 0 && failure != ENOENT) {
            if (error) {
                *error = failure;
            }
            return false;
        }
    }
    std::unique_ptr<FileNode> owned = detach(node);
    if (!permanent) {
        addToTrash(TrashEntry{originalPath, now, std::move(owned), diskName});
    }
    touch(parent);
    if (onChanged) {
        onChanged(parent);
    }
    return true;
}

void FileTree::addToTrash(TrashEntry entry)
{
    // Only an in-memory trash holds contents; on disk they stay in the trash folder.
    const qint64 bytes = _disk ? 0 : entry.node->size;
    _trash.push_back(std::move(entry));
    _trashBytes += bytes;
    size_t dropped = 0;
    // Drops the oldest entries until both limits hold. With room for three, a fourth entry makes
    // dropped 1 and the first goes. The new entry is not exempt: in memory, a node larger than
    // maxTrashBytes empties the trash, itself included.
    while (dropped < _trash.size() && (_trash.size() - dropped > maxTrashEntries || _trashBytes > maxTrashBytes)) {
        _trashBytes -= _disk ? 0 : _trash[dropped].node->size;
        ++dropped;
    }
    _trash.erase(_trash.begin(), _trash.begin() + static_cast<std::ptrdiff_t>(dropped));
}

// The node object survives with its id, so pointers to it stay valid. newName must be free in
// newParent, and newParent must not lie within node, or the detached branch would hang from
// itself.
bool FileTree::move(FileNode *node, FileNode *newParent, const QString &newName, int *error)
{
    if (_disk) {
        if (const int failure = _disk->rename(segmentsOf(node), segmentsOf(newParent) << newName)) {
            if (error) {
                *error = failure;
            }
            return false;
        }
    }
    FileNode *oldParent = node->parent;
    std::unique_ptr<FileNode> owned = detach(node);
    owned->name = newName;
    FileNode *moved = attach(newParent, std::move(owned));
    touch(oldParent);
    touch(newParent);
    if (onChanged) {
        onChanged(moved);
    }
    return true;
}

FileNode *FileTree::copy(const FileNode *node, FileNode *newParent, const QString &newName, bool withChildren, int *error)
{
    if (_disk) {
        if (const int failure = _disk->copy(segmentsOf(node), segmentsOf(newParent) << newName, withChildren)) {
            if (error) {
                *error = failure;
            }
            return nullptr;
        }
    }
    FileNode *copied = copyNode(node, newParent, newName, withChildren);
    // The folders' prints are final only once the whole copy is attached, so the records are
    // written now.
    persistAll(copied);
    touch(newParent);
    if (onChanged) {
        onChanged(copied);
    }
    return copied;
}

// The copy gets its own id and ETag; lock, tags and shares stay with the original. A file takes
// its size before attach(), which adds it to the folders above, while a folder starts at 0 and
// grows with its children.
FileNode *FileTree::copyNode(const FileNode *node, FileNode *newParent, const QString &newName, bool withChildren)
{
    auto fresh = newNode(newName, node->isDirectory);
    fresh->mtime = node->mtime;
    fresh->checksum = node->checksum;
    fresh->permissions = node->permissions;
    fresh->deadProperties = node->deadProperties;
    if (!node->isDirectory) {
        fresh->content = node->content;
        fresh->size = node->size;
    }
    FileNode *copied = attach(newParent, std::move(fresh));
    if (withChildren) {
        for (const auto &entry : node->children) {
            copyNode(entry.second.get(), copied, entry.first, true);
        }
    }
    return copied;
}

// Goes upward, so that setEtag() has put the child's new print into the parent before the parent's
// record is written. The other way round, stored prints would lag behind and folders would look
// changed after a restart.
void FileTree::touch(FileNode *node)
{
    for (; node; node = node->parent) {
        setEtag(node, _state->nextEtag());
        persist(node);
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
    if (!_disk) {
        return file->content;
    }
    QByteArray content;
    // A failed read looks like an empty file here; openContent() can report the error.
    return _disk->read(segmentsOf(file), &content) == 0 ? content : QByteArray();
}

std::shared_ptr<QFile> FileTree::openContent(const FileNode *file, int *error) const
{
    // In memory there is no file to open: error stays untouched, and content() has the bytes.
    if (!_disk) {
        return {};
    }
    int descriptor = -1;
    const int result = _disk->openForReading(segmentsOf(file), &descriptor);
    if (error) {
        *error = result;
    }
    if (result != 0) {
        return {};
    }
    auto opened = std::make_shared<QFile>();
    // Once opened, the QFile owns the descriptor and closes it with the last shared pointer; after
    // a failed open() it has to be closed by hand.
    if (!opened->open(descriptor, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(descriptor);
        if (error) {
            *error = EIO;
        }
        return {};
    }
    return opened;
}

} // namespace FHX::Emulator
