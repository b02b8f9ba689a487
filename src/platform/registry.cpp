/*
 * Keeps a tree of named keys and typed values in one JSON file per root and offers registry-style
 * calls on it. Reading calls parse the file, or copy a remembered parse while the file is
 * unchanged, and look the key up in their own copy of the tree. Changing calls go through one
 * routine that takes a lock file, loads the tree, applies a callback and replaces the file only
 * when the callback reports a change. A RegistryKey is just a root and a list of names, so it
 * holds nothing open and is looked up afresh on each use.
 */
#include "registry.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QMutex>
#include <QtCore/QMutexLocker>
#include <QtCore/QtEndian>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace FHX::Platform {

namespace {

    const char registryFolderVariable[] = "TESSARINE_REGISTRY_DIR";

    // Guards folderOverride, which setRegistryFolder may change while another thread works out a
    // store path.
    QMutex folderMutex;
    QString folderOverride;

    // One named entry of a key. The data is kept as raw bytes whatever the type, with strings as
    // UTF-16 and numbers in little-endian order, and it is not checked against the type.
    struct Value
    {
        QString name;
        RegistryValueType type = RegistryValueType::None;
        QByteArray data;
    };

    // A key with everything below it. Nodes are held by value, so copying one copies its whole
    // subtree, and a pointer to a node is good only until the vector that holds it, or one above
    // it, changes.
    struct Node
    {
        QString name;
        std::vector<Value> values;
        std::vector<Node> subKeys;
    };

    // Names match without regard to case, so "Recent" and "RECENT" are the same key or value.
    // Lookups and key comparison both go through here and so agree on it.
    bool sameName(const QString &a, const QString &b)
    {
        return a.compare(b, Qt::CaseInsensitive) == 0;
    }

    // Folds errno into the few results callers tell apart. ENOENT has no case of its own and would
    // come out as IoFailed, which is why loadStore deals with a missing file before calling this.
    RegistryStatus statusFromErrno(int error)
    {
        switch (error) {
        case 0:
            return RegistryStatus::Ok;
        case EACCES:
        case EPERM:
        case EROFS:
            return RegistryStatus::AccessDenied;
        default:
            return RegistryStatus::IoFailed;
        }
    }

    QString userConfigFolder()
    {
        const QString configHome = qEnvironmentVariable("XDG_CONFIG_HOME");
        // Relative values are invalid by the XDG rules and are ignored.
        if (!configHome.isEmpty() && QDir::isAbsolutePath(configHome)) {
            return configHome;
        }
        return QDir::homePath() + QStringLiteral("/.config");
    }

    // Picks the folder in order of precedence: the one set by setRegistryFolder, then the
    // environment variable, then the default of the root. The first two serve both roots alike,
    // which works because registryStoreFile gives each root its own file name.
    QString storeFolder(RegistryRoot root)
    {
        {
            QMutexLocker lock(&folderMutex);
            if (!folderOverride.isEmpty()) {
                return folderOverride;
            }
        }
        const QString fromEnvironment = qEnvironmentVariable(registryFolderVariable);
        if (!fromEnvironment.isEmpty()) {
            return fromEnvironment;
        }
        if (root == RegistryRoot::LocalMachine) {
            return QStringLiteral("/etc/tessarine/registry");
        }
        return userConfigFolder() + QStringLiteral("/tessarine/registry");
    }

    mode_t storeFileMode(RegistryRoot root)
    {
        // The machine's store is read by every user; the user's own is private.
        return root == RegistryRoot::LocalMachine ? 0644 : 0600;
    }

    // --- file form ---

    QString typeName(RegistryValueType type)
    {
        // Types without a name here give an empty string, which tells valueToJson to write the
        // type as a number. A type added to this switch must also join the list in valueFromJson,
        // or files written with its name will be refused.
        switch (type) {
        case RegistryValueType::String:
            return QStringLiteral("string");
        case RegistryValueType::ExpandString:
            return QStringLiteral("expand-string");
        case RegistryValueType::Binary:
            return QStringLiteral("binary");
        case RegistryValueType::DWord:
            return QStringLiteral("dword");
        case RegistryValueType::None:
            break;
        }
        return {};
    }

    // Strings and 32-bit numbers are kept readable, so an administrator can seed
    // machine values by hand; anything else (odd-sized strings included) is base64.
    QJsonObject valueToJson(const Value &value)
    {
        QJsonObject object;
        object.insert(QStringLiteral("name"), value.name);
        const QString name = typeName(value.type);
        // A type number without a name is kept as it is, so a value of a type unknown here
        // survives a save and a load.
        if (name.isEmpty()) {
            object.insert(QStringLiteral("type"), static_cast<qint64>(value.type));
        } else {
            object.insert(QStringLiteral("type"), name);
        }
        // An odd number of bytes cannot be split into 16-bit units, and the text form would lose
        // the last byte.
        if (isRegistryStringType(value.type) && value.data.size() % 2 == 0) {
            object.insert(QStringLiteral("text"), registryTextFromData(value.data));
        } else if (value.type == RegistryValueType::DWord && value.data.size() == 4) {
            // The bytes 2C 01 00 00 are written as 300. The number goes through a signed 64-bit
            // type so that values from 0x80000000 up stay positive in the file.
            object.insert(QStringLiteral("dword"), static_cast<qint64>(qFromLittleEndian<quint32>(value.data.constData())));
        } else {
            object.insert(QStringLiteral("data"), QString::fromLatin1(value.data.toBase64()));
        }
        return object;
    }

    // Reverses valueToJson and is strict: one malformed value makes the whole load fail, so a
    // later save cannot quietly drop it. On false, `value` may be partly filled and must not be
    // used. The name may be empty, unlike that of a sub-key.
    bool valueFromJson(const QJsonObject &object, Value *value)
    {
        const QJsonValue name = object.value(QStringLiteral("name"));
        if (!name.isString()) {
            return false;
        }
        value->name = name.toString();
        const QJsonValue type = object.value(QStringLiteral("type"));
        if (type.isString()) {
            static const RegistryValueType known[] = {RegistryValueType::String, RegistryValueType::ExpandString,
                RegistryValueType::Binary, RegistryValueType::DWord};
            // None stands for "no match" during the search, so an unknown type name is refused
            // below. A value that really has type None is written with its number and takes the
            // other branch.
            value->type = RegistryValueType::None;
            for (const auto candidate : known) {
                if (typeName(candidate) == type.toString()) {
                    value->type = candidate;
                }
            }
            if (value->type == RegistryValueType::None) {
                return false;
            }
        } else if (type.isDouble()) {
            // toInteger gives the fallback -1 for fractions too, so 1.5 is refused by the same
            // range check as a negative number.
            const qint64 number = type.toInteger(-1);
            if (number < 0 || number > 0xFFFFFFFFLL) {
                return false;
            }
            value->type = static_cast<RegistryValueType>(number);
        } else {
            return false;
        }

        // The form of the data is chosen by which member is present, not by the type, so a binary
        // value given as "text" is accepted. When several are present, "text" wins over "dword",
        // and "dword" over "data".
        if (object.contains(QStringLiteral("text"))) {
            const QJsonValue text = object.value(QStringLiteral("text"));
            if (!text.isString()) {
                return false;
            }
            value->data = registryDataFromText(text.toString());
        } else if (object.contains(QStringLiteral("dword"))) {
            const qint64 number = object.value(QStringLiteral("dword")).toInteger(-1);
            if (number < 0 || number > 0xFFFFFFFFLL) {
                return false;
            }
            value->data = QByteArray(4, Qt::Uninitialized);
            qToLittleEndian<quint32>(static_cast<quint32>(number), value->data.data());
        } else {
            const QJsonValue data = object.value(QStringLiteral("data"));
            // A value with none of the three members is allowed and gets empty data, since an
            // undefined entry decodes as an empty string.
            if (!data.isUndefined() && !data.isString()) {
                return false;
            }
            const auto decoded = QByteArray::fromBase64Encoding(data.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
            if (!decoded) {
                return false;
            }
            value->data = *decoded;
        }
        return true;
    }

    // Fills in the content of a node but not its name, which the parent's loop writes. That lets
    // the nameless top node share its object with the "format" entry that saveStore puts there.
    void nodeContentToJson(const Node &node, QJsonObject *object)
    {
        QJsonArray values;
        for (const auto &value : node.values) {
            values.append(valueToJson(value));
        }
        QJsonArray subKeys;
        for (const auto &subKey : node.subKeys) {
            QJsonObject child;
            child.insert(QStringLiteral("name"), subKey.name);
            nodeContentToJson(subKey, &child);
            subKeys.append(child);
        }
        object->insert(QStringLiteral("values"), values);
        object->insert(QStringLiteral("subkeys"), subKeys);
    }

    // Appends to `node` as it goes and stops at the first bad entry, so a false result leaves a
    // partial tree that the caller has to throw away. Entries keep the order of the file.
    bool nodeContentFromJson(const QJsonObject &object, Node *node, int depth)
    {
        // Deeper than any real settings tree: a damaged or hostile file must not
        // exhaust the stack.
        if (depth > 512) {
            return false;
        }
        const QJsonValue values = object.value(QStringLiteral("values"));
        const QJsonValue subKeys = object.value(QStringLiteral("subkeys"));
        // Either list may be left out, which counts as empty, but one of another kind makes the
        // file invalid.
        if ((!values.isUndefined() && !values.isArray()) || (!subKeys.isUndefined() && !subKeys.isArray())) {
            return false;
        }
        for (const auto &entry : values.toArray()) {
            Value value;
            if (!entry.isObject() || !valueFromJson(entry.toObject(), &value)) {
                return false;
            }
            node->values.push_back(std::move(value));
        }
        for (const auto &entry : subKeys.toArray()) {
            const QJsonObject child = entry.toObject();
            const QJsonValue name = child.value(QStringLiteral("name"));
            // An empty name is refused because RegistryKey::child drops empty path parts, so no
            // path could ever lead to such a key.
            if (!entry.isObject() || !name.isString() || name.toString().isEmpty()) {
                return false;
            }
            Node subKey;
            subKey.name = name.toString();
            if (!nodeContentFromJson(child, &subKey, depth + 1)) {
                return false;
            }
            node->subKeys.push_back(std::move(subKey));
        }
        return true;
    }

    // --- reading and writing the store ---

    RegistryStatus readWholeFile(int fd, QByteArray *content)
    {
        content->clear();
        char buffer[16384];
        for (;;) {
            // A read may return fewer bytes than asked for, so only a count of 0 ends the loop. An
            // interrupted read is tried again.
            const ssize_t count = ::read(fd, buffer, sizeof(buffer));
            if (count < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return statusFromErrno(errno);
            }
            if (count == 0) {
                break;
            }
            content->append(buffer, count);
        }
        return RegistryStatus::Ok;
    }

    // The last store read of each root, parsed, with what tells its file
    // from any other version of it. Every read of a value reads the store,
    // and programs read many values at start: parsing a large store again
    // each time took seconds. Every write replaces the file with a new one.
    struct ParsedStore
    {
        QString path;
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        struct timespec modified = {};
        struct timespec changed = {};
        Node tree;
    };
    // Guards both entries of parsedStores. It is held only to compare and copy, not while a file
    // is read or parsed.
    QMutex parsedStoresMutex;
    // Entry 0 belongs to the local machine root and entry 1 to the current user, as chosen in
    // loadStore.
    ParsedStore parsedStores[2];

    bool sameTime(const struct timespec &a, const struct timespec &b)
    {
        return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
    }

    // No single field is enough: a replaced file normally has another inode, but inode numbers are
    // reused, and the modification time can be set back by hand while the change time still moves.
    // The path is compared because setRegistryFolder can point a root elsewhere. An entry never
    // filled has an empty path and so matches nothing.
    bool sameFile(const ParsedStore &parsed, const QString &path, const struct stat &info)
    {
        return parsed.path == path && parsed.device == info.st_dev && parsed.inode == info.st_ino && parsed.size == info.st_size
            && sameTime(parsed.modified, info.st_mtim) && sameTime(parsed.changed, info.st_ctim);
    }

    // A file changed in place within the clock's granularity of its last
    // change would keep its time stamps: a file that changed this recently
    // is read again next time.
    bool settled(const struct stat &info)
    {
        struct timespec now = {};
        ::clock_gettime(CLOCK_REALTIME, &now);
        // With a change at second 100, a read at 102 gives 2 and is not remembered, while one at
        // 103 gives 3 and is. A change time in the future gives a negative number and also counts
        // as unsettled.
        return now.tv_sec - info.st_ctim.tv_sec > 2;
    }

    // Gives the caller its own copy of the tree, which modifyStore may alter without touching the
    // remembered one. On failure the tree is left empty.
    RegistryStatus loadStore(RegistryRoot root, Node *tree)
    {
        *tree = Node();
        const QString path = registryStoreFile(root);
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            // A store that was never written, or whose folder does not exist, is empty.
            return errno == ENOENT ? RegistryStatus::Ok : statusFromErrno(errno);
        }
        // The details come from the open descriptor, not the path, so they describe the very file
        // that is read below even if a save renames a new one into place meanwhile.
        struct stat info = {};
        if (::fstat(fd, &info) != 0) {
            // Closing the file may overwrite errno, so it is saved first.
            const int error = errno;
            ::close(fd);
            return statusFromErrno(error);
        }
        ParsedStore &parsed = parsedStores[root == RegistryRoot::LocalMachine ? 0 : 1];
        {
            QMutexLocker lock(&parsedStoresMutex);
            if (sameFile(parsed, path, info)) {
                ::close(fd);
                *tree = parsed.tree;
                return RegistryStatus::Ok;
            }
        }
        QByteArray content;
        const RegistryStatus status = readWholeFile(fd, &content);
        ::close(fd);
        if (status != RegistryStatus::Ok) {
            return status;
        }
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(content, &error);
        // An empty file is not valid JSON and ends here too. Only a missing file counts as an
        // empty store.
        if (error.error != QJsonParseError::NoError || !document.isObject()) {
            return RegistryStatus::InvalidData;
        }
        if (!nodeContentFromJson(document.object(), tree, 0)) {
            *tree = Node();
            return RegistryStatus::InvalidData;
        }
        // `info` was taken before the content was read. Had the file been changed during the read,
        // its change time would no longer match what is remembered here, and the next load would
        // parse it again.
        if (settled(info)) {
            QMutexLocker lock(&parsedStoresMutex);
            parsed.path = path;
            parsed.device = info.st_dev;
            parsed.inode = info.st_ino;
            parsed.size = info.st_size;
            parsed.modified = info.st_mtim;
            parsed.changed = info.st_ctim;
            parsed.tree = *tree;
        }
        return RegistryStatus::Ok;
    }

    // Returns 0 or an errno value. Missing parents are made first by recursion: for /a/b/c with
    // only /a present, the calls go down to /a, which returns 0, and then b and c are created on
    // the way back.
    int makeFolders(const QString &folder)
    {
        const QByteArray path = QFile::encodeName(QDir::cleanPath(folder));
        struct stat info;
        if (::stat(path.constData(), &info) == 0) {
            return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
        }
        if (errno != ENOENT) {
            return errno;
        }
        const QString parent = QFileInfo(QDir::cleanPath(folder)).path();
        // The parent of "/" is "/" itself, so this test ends the recursion there.
        if (parent != QDir::cleanPath(folder)) {
            if (const int error = makeFolders(parent)) {
                return error;
            }
        }
        // Another process may create the same folder between the stat above and this call, so
        // EEXIST counts as success.
        if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
            return errno;
        }
        return 0;
    }

    // A write may take only part of the data, so the loop goes on from where it stopped. On false,
    // errno still holds the reason, which saveStore reads.
    bool writeAll(int fd, const QByteArray &content)
    {
        qsizetype written = 0;
        while (written < content.size()) {
            const ssize_t count = ::write(fd, content.constData() + written, content.size() - written);
            if (count < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return false;
            }
            written += count;
        }
        return true;
    }

    // Writes the whole tree to a new file and renames it over the store, so a reader sees either
    // the old content or the new and never half of it. Two saves must not overlap, since each
    // writes back everything it loaded; modifyStore ensures that with its lock.
    RegistryStatus saveStore(RegistryRoot root, const Node &tree)
    {
        QJsonObject object;
        object.insert(QStringLiteral("format"), 1);
        nodeContentToJson(tree, &object);
        // Qt's JSON reader drops a U+FEFF at the start of a string, taking it for a
        // byte-order mark, but keeps one written as an escape. The writer puts the
        // character down raw (its UTF-8 bytes appear nowhere else), so escaping
        // every one keeps names and texts whole; older files read as before.
        const QByteArray content =
            QJsonDocument(object).toJson(QJsonDocument::Indented).replace("\xEF\xBB\xBF", "\\ufeff");

        const QString file = registryStoreFile(root);
        // The temporary file sits in the store's own folder because a rename cannot cross file
        // systems. mkostemp replaces the six X in this buffer, so afterwards it holds the real
        // name for rename and unlink.
        QByteArray temporaryName = QFile::encodeName(file) + ".XXXXXX";
        const int fd = ::mkostemp(temporaryName.data(), O_CLOEXEC);
        if (fd < 0) {
            return statusFromErrno(errno);
        }
        int error = 0;
        // mkostemp creates the file for its owner alone, so the machine's store has to be opened
        // to readers here, and fchmod is not narrowed by the umask. The fsync must come before the
        // rename, or a crash could leave the new name on content that never reached the disk. The
        // chain stops at the first failure, so errno belongs to that step.
        if (::fchmod(fd, storeFileMode(root)) != 0 || !writeAll(fd, content) || ::fsync(fd) != 0) {
            error = errno;
        }
        // Closing can report a late write error. It counts only when nothing failed earlier, so
        // the first cause is the one returned.
        if (::close(fd) != 0 && error == 0) {
            error = errno;
        }
        if (error == 0 && ::rename(temporaryName.constData(), QFile::encodeName(file).constData()) != 0) {
            error = errno;
        }
        // The store itself is untouched at this point, whichever step failed, so removing the
        // temporary file is all the cleanup needed.
        if (error != 0) {
            ::unlink(temporaryName.constData());
            return statusFromErrno(error);
        }
        return RegistryStatus::Ok;
    }

    // Runs `change` on the current content under the store's lock and writes the
    // result when it reports a change. A damaged store is never overwritten.
    RegistryStatus modifyStore(RegistryRoot root, const std::function<RegistryStatus(Node &, bool *)> &change)
    {
        const QString file = registryStoreFile(root);
        if (const int error = makeFolders(QFileInfo(file).path())) {
            return statusFromErrno(error);
        }
        // The lock is on a file of its own because each save replaces the store: a lock on the old
        // store file would not hold back a process that opens the new one. The file stays in place
        // after use.
        const int lockFd = ::open(QFile::encodeName(file + QStringLiteral(".lock")).constData(), O_RDWR | O_CREAT | O_CLOEXEC, storeFileMode(root));
        if (lockFd < 0) {
            return statusFromErrno(errno);
        }
        // flock belongs to this one opening of the file, so it also keeps threads of the same
        // process apart, as each call opens its own descriptor. A callback that called modifyStore
        // again for the same root would wait for itself forever.
        while (::flock(lockFd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                const int error = errno;
                ::close(lockFd);
                return statusFromErrno(error);
            }
        }
        // The load has to happen after the lock is taken. Otherwise a save by another process in
        // between would be overwritten with older content.
        Node tree;
        RegistryStatus status = loadStore(root, &tree);
        if (status == RegistryStatus::Ok) {
            bool changed = false;
            status = change(tree, &changed);
            // An error from the callback discards the tree, even if parts of it were already
            // altered.
            if (status == RegistryStatus::Ok && changed) {
                status = saveStore(root, tree);
            }
        }
        ::close(lockFd); // releases the lock
        return status;
    }

    // --- the tree ---

    Node *findNode(Node &tree, const QStringList &components)
    {
        // An empty list of components returns the top node itself, so a root key is found even in
        // a store that has no file yet.
        Node *node = &tree;
        for (const auto &component : components) {
            auto it = std::find_if(node->subKeys.begin(), node->subKeys.end(), [&](const Node &n) { return sameName(n.name, component); });
            if (it == node->subKeys.end()) {
                return nullptr;
            }
            node = &*it;
        }
        return node;
    }

    // Walks like findNode but adds each missing level, so creating A\B\C in an empty store makes
    // three nodes. `created` is only ever set to true, so the caller must start it as false.
    Node *findOrCreateNode(Node &tree, const QStringList &components, bool *created)
    {
        Node *node = &tree;
        for (const auto &component : components) {
            auto it = std::find_if(node->subKeys.begin(), node->subKeys.end(), [&](const Node &n) { return sameName(n.name, component); });
            if (it == node->subKeys.end()) {
                // Subkeys are kept in case-insensitive order, the order they are listed in.
                auto position = std::find_if(node->subKeys.begin(), node->subKeys.end(),
                    [&](const Node &n) { return n.name.compare(component, Qt::CaseInsensitive) > 0; });
                Node child;
                child.name = component;
                // Inserting may move the vector's elements, so the iterator it returns replaces
                // the old one before the walk goes on. With Alpha and Gamma present, "beta" goes
                // in before Gamma. The spelling of the first creation is kept.
                it = node->subKeys.insert(position, std::move(child));
                *created = true;
            }
            node = &*it;
        }
        return node;
    }

    // Returns an iterator into the node's values, or their end when the name is absent, so callers
    // can change or erase the value in place. Should a file hold the same name twice, the first
    // one is found.
    auto findValue(Node &node, const QString &name)
    {
        return std::find_if(node.values.begin(), node.values.end(), [&](const Value &v) { return sameName(v.name, name); });
    }

    // Tests the folder and not the store file, because a save creates a new file there and renames
    // it. AT_EACCESS asks with the effective user id, the one real writes are checked against. A
    // folder that does not exist gives false.
    bool folderWritable(RegistryRoot root)
    {
        const QString folder = QFileInfo(registryStoreFile(root)).path();
        return ::faccessat(AT_FDCWD, QFile::encodeName(folder).constData(), W_OK | X_OK, AT_EACCESS) == 0;
    }

    // Reads the store and finds the key, for operations that only look.
    RegistryStatus readKey(const RegistryKey &key, Node *tree, Node **node)
    {
        if (!key.isValid()) {
            return RegistryStatus::AccessDenied;
        }
        // The node handed back points into the caller's `tree`, so the tree must live as long as
        // the node is used.
        const RegistryStatus status = loadStore(key.root(), tree);
        if (status != RegistryStatus::Ok) {
            return status;
        }
        *node = findNode(*tree, key.components());
        return *node ? RegistryStatus::Ok : RegistryStatus::NotFound;
    }

    // The name at `index` in one of a key's lists, its sub-keys or its values.
    template<typename Entries>
    RegistryStatus entryName(const RegistryKey &key, Entries Node::*entries, int index, QString *name)
    {
        Node tree;
        Node *node = nullptr;
        const RegistryStatus status = readKey(key, &tree, &node);
        if (status != RegistryStatus::Ok) {
            return status;
        }
        // The store is loaded again for each call, so when another process changes the key during
        // a listing, an index may come to mean a different entry.
        const Entries &list = node->*entries;
        if (index < 0 || static_cast<size_t>(index) >= list.size()) {
            return RegistryStatus::NoMoreItems;
        }
        *name = list.at(index).name;
        return RegistryStatus::Ok;
    }

} // namespace

// --- RegistryKey ---

RegistryKey::RegistryKey(RegistryRoot root, QStringList components)
    : _root(root)
    , _components(std::move(components))
    , _valid(true)
{
}

RegistryKey RegistryKey::currentUser()
{
    return RegistryKey(RegistryRoot::CurrentUser, {});
}

RegistryKey RegistryKey::localMachine()
{
    return RegistryKey(RegistryRoot::LocalMachine, {});
}

// Leaves out the root, so keys of the same name under both roots give the same text, and a root
// key gives an empty one.
QString RegistryKey::path() const
{
    return _components.join(QLatin1Char('\\'));
}

// Only builds the name and does not look whether the key exists. Empty parts are dropped, so
// "\A\\B\" adds A and B, and an empty `subKey` gives the same key again.
RegistryKey RegistryKey::child(const QString &subKey) const
{
    if (!_valid) {
        return {};
    }
    return RegistryKey(_root, _components + subKey.split(QLatin1Char('\\'), Qt::SkipEmptyParts));
}

// Compares names without regard to case, as lookups do, so two keys that reach the same node are
// equal however they were spelled.
bool operator==(const RegistryKey &a, const RegistryKey &b)
{
    if (a._valid != b._valid || a._root != b._root || a._components.size() != b._components.size()) {
        return false;
    }
    for (qsizetype i = 0; i < a._components.size(); ++i) {
        if (!sameName(a._components.at(i), b._components.at(i))) {
            return false;
        }
    }
    return true;
}

// --- the store ---

void setRegistryFolder(const QString &folder)
{
    // An empty folder takes the override away again. Remembered trees need no clearing, as each is
    // tied to the path it was read from.
    QMutexLocker lock(&folderMutex);
    folderOverride = folder;
}

QString registryStoreFile(RegistryRoot root)
{
    const QString name = root == RegistryRoot::LocalMachine ? QStringLiteral("local-machine.json") : QStringLiteral("current-user.json");
    return storeFolder(root) + QLatin1Char('/') + name;
}

// Leaves `opened` alone unless the result is Ok. The key is looked up before write access is
// tested, so a missing key gives NotFound even in a folder that cannot be written.
RegistryStatus openRegistryKey(const RegistryKey &parent, const QString &subKey, RegistryAccess access, RegistryKey *opened)
{
    const RegistryKey key = parent.child(subKey);
    Node tree;
    Node *node = nullptr;
    const RegistryStatus status = readKey(key, &tree, &node);
    if (status != RegistryStatus::Ok) {
        return status;
    }
    // This is only an early answer for the caller. The key carries no access right, and a later
    // write meets the real permissions in modifyStore.
    if (access == RegistryAccess::Write && !folderWritable(key.root())) {
        return RegistryStatus::AccessDenied;
    }
    *opened = key;
    return RegistryStatus::Ok;
}

// Also creates missing parents. For a key that already exists `changed` stays false, so the store
// is not rewritten and the result is still Ok.
RegistryStatus createRegistryKey(const RegistryKey &parent, const QString &subKey, RegistryKey *opened)
{
    const RegistryKey key = parent.child(subKey);
    if (!key.isValid()) {
        return RegistryStatus::AccessDenied;
    }
    const RegistryStatus status = modifyStore(key.root(), [&](Node &tree, bool *changed) {
        findOrCreateNode(tree, key.components(), changed);
        return RegistryStatus::Ok;
    });
    if (status == RegistryStatus::Ok) {
        *opened = key;
    }
    return status;
}

// NotFound can mean that the key is missing or that only the value is. `value` is filled only on
// Ok.
RegistryStatus readRegistryValue(const RegistryKey &key, const QString &name, RegistryValue *value)
{
    Node tree;
    Node *node = nullptr;
    const RegistryStatus status = readKey(key, &tree, &node);
    if (status != RegistryStatus::Ok) {
        return status;
    }
    const auto it = findValue(*node, name);
    if (it == node->values.end()) {
        return RegistryStatus::NotFound;
    }
    value->type = it->type;
    value->data = it->data;
    return RegistryStatus::Ok;
}

// Does not create the key, only the value within it. An existing value gets the new type and data
// but keeps the spelling of its name, and new ones go to the end of the list. The store is
// rewritten even when the data is the same.
RegistryStatus writeRegistryValue(const RegistryKey &key, const QString &name, RegistryValueType type, const QByteArray &data)
{
    if (!key.isValid()) {
        return RegistryStatus::AccessDenied;
    }
    return modifyStore(key.root(), [&](Node &tree, bool *changed) {
        Node *node = findNode(tree, key.components());
        if (!node) {
            // The key was deleted since it was opened.
            return RegistryStatus::NotFound;
        }
        const auto it = findValue(*node, name);
        if (it != node->values.end()) {
            it->type = type;
            it->data = data;
        } else {
            node->values.push_back(Value{name, type, data});
        }
        *changed = true;
        return RegistryStatus::Ok;
    });
}

// A missing value is reported as NotFound, and since nothing is marked as changed, the store is
// not rewritten.
RegistryStatus deleteRegistryValue(const RegistryKey &key, const QString &name)
{
    if (!key.isValid()) {
        return RegistryStatus::AccessDenied;
    }
    return modifyStore(key.root(), [&](Node &tree, bool *changed) {
        Node *node = findNode(tree, key.components());
        if (!node) {
            return RegistryStatus::NotFound;
        }
        const auto it = findValue(*node, name);
        if (it == node->values.end()) {
            return RegistryStatus::NotFound;
        }
        node->values.erase(it);
        *changed = true;
        return RegistryStatus::Ok;
    });
}

// Removes all values and the whole subtree below the key but keeps the key itself. `changed` is
// worked out before the lists are cleared, so clearing an empty key writes nothing.
RegistryStatus clearRegistryKey(const RegistryKey &key)
{
    if (!key.isValid()) {
        return RegistryStatus::AccessDenied;
    }
    return modifyStore(key.root(), [&](Node &tree, bool *changed) {
        Node *node = findNode(tree, key.components());
        if (!node) {
            return RegistryStatus::NotFound;
        }
        *changed = !node->values.empty() || !node->subKeys.empty();
        node->values.clear();
        node->subKeys.clear();
        return RegistryStatus::Ok;
    });
}

// Only sub-keys hold the deletion back; values of the key are removed along with it.
RegistryStatus deleteEmptyRegistryKey(const RegistryKey &parent, const QString &subKey)
{
    const RegistryKey key = parent.child(subKey);
    if (!key.isValid() || key.components().isEmpty()) {
        // A root cannot be deleted.
        return RegistryStatus::AccessDenied;
    }
    return modifyStore(key.root(), [&](Node &tree, bool *changed) {
        // The node has to be erased from its parent's list, so the parent is looked up: for A\B\C
        // that is A\B, with C as the name to erase. A single component leaves an empty list, which
        // finds the top node.
        Node *owner = findNode(tree, key.components().mid(0, key.components().size() - 1));
        if (!owner) {
            return RegistryStatus::NotFound;
        }
        const QString &name = key.components().last();
        const auto it = std::find_if(owner->subKeys.begin(), owner->subKeys.end(), [&](const Node &n) { return sameName(n.name, name); });
        if (it == owner->subKeys.end()) {
            return RegistryStatus::NotFound;
        }
        if (!it->subKeys.empty()) {
            return RegistryStatus::AccessDenied;
        }
        owner->subKeys.erase(it);
        *changed = true;
        return RegistryStatus::Ok;
    });
}

// Lengths are counted in UTF-16 units without a terminator, and stay 0 for an empty list. Counts
// and lengths come from one load of the store, so they fit each other.
RegistryStatus queryRegistryKeyInfo(const RegistryKey &key, RegistryKeyInfo *info)
{
    Node tree;
    Node *node = nullptr;
    const RegistryStatus status = readKey(key, &tree, &node);
    if (status != RegistryStatus::Ok) {
        return status;
    }
    *info = RegistryKeyInfo();
    info->subKeyCount = static_cast<int>(node->subKeys.size());
    info->valueCount = static_cast<int>(node->values.size());
    for (const auto &subKey : node->subKeys) {
        info->longestSubKeyName = std::max(info->longestSubKeyName, static_cast<int>(subKey.name.size()));
    }
    for (const auto &value : node->values) {
        info->longestValueName = std::max(info->longestValueName, static_cast<int>(value.name.size()));
    }
    return RegistryStatus::Ok;
}

// Indexes run from 0, and one past the last gives NoMoreItems, so a caller can count up until
// then.
RegistryStatus registrySubKeyName(const RegistryKey &key, int index, QString *name)
{
    return entryName(key, &Node::subKeys, index, name);
}

RegistryStatus registryValueName(const RegistryKey &key, int index, QString *name)
{
    return entryName(key, &Node::values, index, name);
}

bool isRegistryStringType(RegistryValueType type)
{
    return type == RegistryValueType::String || type == RegistryValueType::ExpandString;
}

// Reads little-endian pairs on any machine: 41 00 42 00 becomes "AB". An odd last byte is dropped,
// so 5 bytes give 2 characters, and a null at the end stays in the text as a character.
QString registryTextFromData(const QByteArray &data)
{
    const qsizetype length = data.size() / 2;
    QString text(length, Qt::Uninitialized);
    for (qsizetype i = 0; i < length; ++i) {
        text[i] = QChar(qFromLittleEndian<quint16>(data.constData() + 2 * i));
    }
    return text;
}

// Adds no terminating null, so "AB" gives exactly 4 bytes. Together with registryTextFromData this
// brings back any data of even size unchanged, which the "text" form in the store relies on.
QByteArray registryDataFromText(const QString &text)
{
    QByteArray data(text.size() * 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i) {
        qToLittleEndian<quint16>(text.at(i).unicode(), data.data() + 2 * i);
    }
    return data;
}

} // namespace FHX::Platform
