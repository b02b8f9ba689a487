// Many rounds of random changes on both sides of a sync folder, each round's
// first runs meeting random server faults, then runs without faults until one
// has nothing left to do. After every round both trees and the journal must
// agree, and no version of a file may have been lost or mixed with another.
//
// Every write puts a text of its own into a file ("r12-L-345" repeated to the
// file's length), so a file that holds anything but one whole write, or a
// write that went missing, shows at once.
//
// TESSARINE_SOAK_SEED and TESSARINE_SOAK_ROUNDS choose the run; a failure
// prints both, so it can be replayed. The network's timing still varies from
// one run to the next, so a replay meets the same changes and faults but not
// always the same interleaving of requests.

#include "enginefixture.h"

#include "common/utility.h"
#include "config/configfile.h"
#include "propagator/filesystem.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QElapsedTimer>
#include <QtCore/QJsonDocument>
#include <QtTest/QtTest>

#include <random>

using namespace FHX;
using namespace EngineFixture;
using FHX::Emulator::Fault;

namespace {

// A side's tree: "dir/" for a folder (empty value), "path" for a file with its content.
using Tree = QMap<QString, QByteArray>;

const QStringList fileNames = {QStringLiteral("f0.txt"), QStringLiteral("f1.txt"), QStringLiteral("f2.txt"),
    QStringLiteral("f3.txt"), QStringLiteral("f4.txt"), QStringLiteral("f5"), QStringLiteral("s0"), QStringLiteral("n 6.txt")};
const QStringList folderNames = {QStringLiteral("d0"), QStringLiteral("d1"), QStringLiteral("d2"), QStringLiteral("d3"),
    QStringLiteral("s0"), QStringLiteral("n 4")};

QString join(const QString &parent, const QString &name)
{
    return parent.isEmpty() ? name : parent + QLatin1Char('/') + name;
}

QString parentOf(const QString &path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : path.left(slash);
}

QString nameOf(const QString &path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QByteArray tagOf(const QByteArray &content)
{
    const int end = content.indexOf('\n');
    return end < 0 ? content : content.left(end);
}

QByteArray makeContent(const QByteArray &tag, qsizetype length)
{
    QByteArray content;
    content.reserve(length + tag.size() + 1);
    while (content.size() < length) {
        content += tag + '\n';
    }
    content.truncate(qMax<qsizetype>(length, tag.size() + 1));
    return content;
}

QSet<QByteArray> tagsOf(const Tree &tree)
{
    QSet<QByteArray> tags;
    for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
        if (!it.key().endsWith(QLatin1Char('/'))) {
            tags.insert(tagOf(it.value()));
        }
    }
    return tags;
}

QString listed(QSet<QByteArray> tags)
{
    QStringList out;
    for (const auto &tag : tags) {
        out << QString::fromUtf8(tag);
    }
    out.sort();
    return out.join(QLatin1Char(' '));
}

bool isQuiet(const SyncRun &run)
{
    if (!run.ended || !run.success) {
        return false;
    }
    for (const auto &item : run.completed) {
        // Conflict copies are named in every run, as reminders.
        const bool reminder = item->_instruction == REZIR_INSTRUCTION_IGNORE && Utility::isConflictFile(item->_file);
        if (item->_instruction != REZIR_INSTRUCTION_NONE && item->_instruction != REZIR_INSTRUCTION_UPDATE_METADATA && !reminder) {
            return false;
        }
    }
    return true;
}

quint64 environmentNumber(const char *name, quint64 fallback)
{
    bool ok = false;
    const quint64 value = qEnvironmentVariable(name).toULongLong(&ok);
    return ok ? value : fallback;
}

struct Figures
{
    int runs = 0;
    int faults = 0;
    int changes = 0;
    int conflictCopies = 0;
};

// One sync folder driven through random rounds.
class Soak
{
public:
    Soak(SyncFolder &folder, quint64 seed)
        : _folder(folder)
        , _seed(seed)
    {
        const QStringList trashed = trashFiles();
        _trashedBefore = QSet<QString>(trashed.cbegin(), trashed.cend());
    }

    // Empty when the round ended with everything in order; else what went wrong.
    QString round(int number)
    {
        _round = number;
        // A generator per round, so a round's choices do not shift with how
        // many draws the rounds before it happened to make.
        _rng.seed(_seed * 1000003u + quint64(number));

        _log.clear();
        QString error;
        const Tree before = remoteTree();
        const int localChanges = draw(5);
        const int remoteChanges = localChanges == 0 ? 1 + draw(4) : draw(5);
        for (int i = 0; i < localChanges; ++i) {
            change(true);
        }
        for (int i = 0; i < remoteChanges; ++i) {
            change(false);
        }

        // What each side holds when the syncs start: its newest versions.
        QSet<QByteArray> copiesBefore;
        const Tree local = localTree(&copiesBefore, &error);
        const Tree remote = remoteTree();
        if (!error.isEmpty()) {
            return error;
        }
        const QSet<QByteArray> localTags = tagsOf(local);
        const QSet<QByteArray> remoteTags = tagsOf(remote);
        _newestEver.unite(localTags).unite(remoteTags);
        // New on a side since the last round: must come through the syncs.
        QSet<QByteArray> mustSurvive = (localTags | remoteTags) - tagsOf(before);
        // Untouched by both sides: must stay too, wherever a move took it.
        mustSurvive |= tagsOf(before) & localTags & remoteTags;

        const int faultyRuns = 1 + draw(2);
        const int faults = 1 + draw(3);
        for (int i = 0; i < faults; ++i) {
            _folder.server().addFault(randomFault());
        }
        _figures.faults += faults;
        for (int i = 0; i < faultyRuns; ++i) {
            const auto run = _folder.sync();
            ++_figures.runs;
            logRun(QStringLiteral("run with faults"), run);
            if (!run.ended) {
                return QStringLiteral("a run with faults did not end");
            }
        }
        _folder.server().state().faults().clear();

        // Without faults the runs settle; the failures of the faulty runs
        // wait out no retry time here.
        bool quiet = false;
        for (int i = 0; i < 10 && !quiet; ++i) {
            _folder.journal->wipeErrorBlacklist();
            const auto run = _folder.sync();
            ++_figures.runs;
            logRun(QStringLiteral("run"), run);
            if (!run.ended) {
                return QStringLiteral("a run without faults did not end");
            }
            quiet = isQuiet(run);
            if (i == 9 && !quiet) {
                QStringList pending = run.errors;
                for (const auto &item : run.completed) {
                    pending << item->_file + QStringLiteral(": ") + QString::number(item->_instruction) + QLatin1Char(' ')
                            + QString::number(item->_status) + QLatin1Char(' ') + item->_errorString;
                }
                return QStringLiteral("ten runs without faults did not settle: ") + pending.join(QStringLiteral("; "));
            }
        }

        QSet<QByteArray> copies;
        const Tree localAfter = localTree(&copies, &error);
        const Tree remoteAfter = remoteTree();
        if (!error.isEmpty()) {
            return error;
        }
        _figures.conflictCopies += (copies - copiesBefore).size();
        // A folder the server removed stays here while it holds a conflict
        // copy, which is never uploaded.
        Tree localCompared = localAfter;
        for (auto it = localCompared.begin(); it != localCompared.end();) {
            if (it.key().endsWith(QLatin1Char('/')) && !remoteAfter.contains(it.key()) && _copyFolders.contains(it.key())) {
                it = localCompared.erase(it);
            } else {
                ++it;
            }
        }
        if (localCompared != remoteAfter) {
            return QStringLiteral("the trees differ:\n%1\nlocal before: %2\nserver before: %3\nlocal after: %4\nserver after: %5")
                .arg(difference(localCompared, remoteAfter), describe(local), describe(remote), describe(localAfter), describe(remoteAfter));
        }
        for (const auto &tag : copies) {
            if (!_newestEver.contains(tag)) {
                return QStringLiteral("a conflict copy holds %1, never the newest version on either side").arg(QString::fromUtf8(tag));
            }
        }
        // New local files in a folder the server removed go to the desktop
        // trash, and new server files in a folder removed here go to the
        // server's trash with the folder: the user can still find them there.
        const QSet<QByteArray> lost = mustSurvive - tagsOf(localCompared) - copies - trashedTags() - serverTrashedTags();
        if (!lost.isEmpty()) {
            return QStringLiteral("versions lost: %1\nlocal before: %2\nserver before: %3\nafter: %4")
                .arg(listed(lost), describe(local), describe(remote), describe(localAfter));
        }
        return checkJournal(remoteAfter);
    }

    const Figures &figures() const { return _figures; }
    // What the last round did: its changes, its faults and its runs.
    QString log() const { return _log.join(QLatin1Char('\n')); }

private:
    int draw(int n) { return int(_rng() % quint64(n)); }

    template<typename T>
    const T &pick(const QList<T> &list) { return list.at(draw(int(list.size()))); }

    // A new version of a file, unique to this write.
    QByteArray newContent(bool local)
    {
        const QByteArray tag = QStringLiteral("r%1-%2-%3").arg(_round).arg(local ? QLatin1Char('L') : QLatin1Char('R')).arg(++_writes).toUtf8();
        // Mostly small files; now and then one large enough to be cut off
        // in the middle of a transfer.
        const qsizetype length = draw(10) == 0 ? 20000 + draw(60000) : tag.size() + 1 + draw(200);
        const QByteArray content = makeContent(tag, length);
        _written.insert(tag, content.size());
        return content;
    }

    // Every write gets a modification time of its own, as a later edit would.
    qint64 nextTime() { return DiscoveryFixture::baseTime + (++_clock); }

    void change(bool local)
    {
        ++_figures.changes;
        QSet<QByteArray> copies;
        QString ignored;
        const Tree tree = local ? localTree(&copies, &ignored) : remoteTree();
        // A folder kept here only for the conflict copy in it, after the
        // server removed it, is left alone: what is made inside it cannot
        // reach the server, whose folder is gone (a known limit).
        const QSet<QString> keptFolders = local ? _copyFolders : QSet<QString>();
        const Tree server = local ? remoteTree() : Tree();
        const auto inKeptFolder = [&](const QString &path) {
            for (int slash = path.indexOf(QLatin1Char('/')); slash > 0; slash = path.indexOf(QLatin1Char('/'), slash + 1)) {
                const QString folder = path.left(slash + 1);
                if (keptFolders.contains(folder) && !server.contains(folder)) {
                    return true;
                }
            }
            return false;
        };
        QStringList folders{QString()};
        QStringList files;
        for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
            if (inKeptFolder(it.key())) {
                continue;
            }
            if (it.key().endsWith(QLatin1Char('/'))) {
                folders << it.key().chopped(1);
            } else {
                files << it.key();
            }
        }
        QStringList shallow;
        for (const auto &folder : folders) {
            if (folder.count(QLatin1Char('/')) < 2) {
                shallow << folder;
            }
        }
        const bool crowded = files.size() > 40;

        switch (draw(crowded ? 6 : 10)) {
        case 0:
        case 1:
            // Edit, or a new file where none is yet.
            if (!files.isEmpty() && draw(2) == 0) {
                writeFile(local, pick(files));
                return;
            }
            [[fallthrough]];
        case 6:
        case 7: {
            const QString path = join(pick(shallow), pick(fileNames));
            if (!tree.contains(path + QLatin1Char('/'))) {
                writeFile(local, path);
            }
            return;
        }
        case 2:
            if (!files.isEmpty()) {
                remove(local, pick(files));
            }
            return;
        case 3:
            if (folders.size() > 1 && draw(3) == 0) {
                remove(local, folders.at(1 + draw(int(folders.size()) - 1)));
            }
            return;
        case 4:
        case 5: {
            // Rename in place or move elsewhere, a file or a whole folder.
            QStringList movable = files;
            movable += folders.mid(1);
            if (movable.isEmpty()) {
                return;
            }
            const QString from = pick(movable);
            const bool isFolder = tree.contains(from + QLatin1Char('/'));
            QString parent = parentOf(from);
            if (draw(2) == 0) {
                parent = pick(shallow);
            }
            const QString name = draw(2) == 0 ? nameOf(from) : pick(isFolder ? folderNames : fileNames);
            const QString to = join(parent, name);
            if (to == from || tree.contains(to) || tree.contains(to + QLatin1Char('/'))
                || (isFolder && (parent == from || parent.startsWith(from + QLatin1Char('/'))))) {
                return;
            }
            move(local, from, to);
            return;
        }
        case 8:
        case 9: {
            const QString path = join(pick(shallow), pick(folderNames));
            if (!tree.contains(path) && !tree.contains(path + QLatin1Char('/'))) {
                makeFolder(local, path);
            }
            return;
        }
        }
    }

    void logRun(const QString &what, const SyncRun &run)
    {
        auto &state = _folder.server().state();
        for (const auto &request : state.requests()) {
            _log << QStringLiteral("  %1 %2 %3").arg(QString::fromLatin1(request.method), request.url.path()).arg(request.status);
        }
        state.clearRequests();
        _log << QStringLiteral("%1: %2").arg(what, run.success ? QStringLiteral("success") : QStringLiteral("failure"));
        for (const auto &item : run.completed) {
            _log << QStringLiteral("  %1%2 instruction %3 direction %4 status %5 %6")
                        .arg(item->_file,
                            item->_renameTarget.isEmpty() || item->_renameTarget == item->_file ? QString() : QStringLiteral(" > ") + item->_renameTarget)
                        .arg(item->_instruction)
                        .arg(item->_direction)
                        .arg(item->_status)
                        .arg(item->_errorString);
        }
    }

    void writeFile(bool local, const QString &path)
    {
        const QByteArray content = newContent(local);
        const qint64 mtime = nextTime();
        _log << QStringLiteral("%1 write %2 = %3").arg(sideName(local), path, QString::fromUtf8(tagOf(content)));
        if (local) {
            QFile file(_folder.localRoot + path);
            if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                file.write(content);
                file.close();
                c_utimes(file.fileName(), mtime);
            }
        } else {
            const QByteArray checksum = "SHA1:" + QCryptographicHash::hash(content, QCryptographicHash::Sha1).toHex();
            _folder.remote().writeFile(path, content, mtime, checksum);
        }
    }

    void makeFolder(bool local, const QString &path)
    {
        _log << QStringLiteral("%1 mkdir %2").arg(sideName(local), path);
        if (local) {
            QDir().mkdir(_folder.localRoot + path);
        } else {
            _folder.remote().mkdir(path);
        }
    }

    void remove(bool local, const QString &path)
    {
        _log << QStringLiteral("%1 remove %2").arg(sideName(local), path);
        if (local) {
            const QString full = _folder.localRoot + path;
            if (QFileInfo(full).isDir()) {
                QDir(full).removeRecursively();
            } else {
                QFile::remove(full);
            }
        } else {
            auto &tree = _folder.remote();
            tree.remove(tree.find(path), true);
        }
    }

    void move(bool local, const QString &from, const QString &to)
    {
        _log << QStringLiteral("%1 move %2 > %3").arg(sideName(local), from, to);
        if (local) {
            QDir().rename(_folder.localRoot + from, _folder.localRoot + to);
        } else {
            auto &tree = _folder.remote();
            tree.move(tree.find(from), tree.find(parentOf(to)), nameOf(to));
        }
    }

    static QString sideName(bool local) { return local ? QStringLiteral("local") : QStringLiteral("server"); }

    Fault randomFault()
    {
        static const QList<QByteArray> methods = {"GET", "PUT", "MOVE", "DELETE", "MKCOL", "PROPFIND", QByteArray()};
        const QByteArray method = pick(methods);
        QString path;
        if (draw(2) == 0) {
            path = QStringLiteral("*/") + (draw(2) == 0 ? pick(fileNames) : pick(folderNames));
        }
        Fault fault = Fault::on(method, path);
        switch (draw(8)) {
        case 0:
            fault.withStatus(500);
            break;
        case 1:
            fault.withStatus(503);
            break;
        case 2:
            fault.dropped();
            break;
        case 3:
            fault.truncated(draw(2000));
            break;
        case 4:
            fault.withDelay(10 + draw(300));
            break;
        case 5:
            fault.corrupted();
            break;
        case 6:
            fault.withWrongChecksum();
            break;
        case 7:
            // The server did the work; only its answer went wrong.
            fault.withStatus(draw(2) == 0 ? 500 : 503).afterEffect();
            break;
        }
        fault.count(draw(6) == 0 ? -1 : 1 + draw(3));
        _log << QStringLiteral("fault ") + QString::fromUtf8(QJsonDocument(fault.toJson()).toJson(QJsonDocument::Compact));
        return fault;
    }

    // The local tree without conflict copies; their versions go to `copies`.
    // A file that holds anything but one whole write is reported in `error`.
    Tree localTree(QSet<QByteArray> *copies, QString *error)
    {
        _copyFolders.clear();
        Tree tree;
        QDirIterator it(_folder.localRoot, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
            QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            const QString path = it.filePath().mid(_folder.localRoot.size());
            if (it.fileInfo().isDir()) {
                tree.insert(path + QLatin1Char('/'), QByteArray());
                continue;
            }
            QFile file(it.filePath());
            file.open(QIODevice::ReadOnly);
            const QByteArray content = file.readAll();
            if (!isWhole(content) && error->isEmpty()) {
                *error = QStringLiteral("the local file %1 holds no whole version: %2").arg(path, QString::fromUtf8(content.left(80)));
            }
            if (Utility::isConflictFile(path)) {
                copies->insert(tagOf(content));
                for (int slash = path.indexOf(QLatin1Char('/')); slash > 0; slash = path.indexOf(QLatin1Char('/'), slash + 1)) {
                    _copyFolders.insert(path.left(slash + 1));
                }
            } else {
                tree.insert(path, content);
            }
        }
        return tree;
    }

    static QStringList trashFiles()
    {
        QStringList files;
        const QString trash = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Trash/files");
        QDirIterator it(trash, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            files << it.next();
        }
        return files;
    }

    // The versions in the desktop trash, leaving out what earlier runs put there.
    QSet<QByteArray> trashedTags() const
    {
        QSet<QByteArray> tags;
        for (const QString &path : trashFiles()) {
            QFile file(path);
            if (!_trashedBefore.contains(path) && file.open(QIODevice::ReadOnly)) {
                tags.insert(tagOf(file.readAll()));
            }
        }
        return tags;
    }

    QSet<QByteArray> serverTrashedTags()
    {
        QSet<QByteArray> tags;
        std::function<void(const Emulator::FileNode *)> collect = [&](const Emulator::FileNode *node) {
            if (!node->isDirectory) {
                tags.insert(tagOf(node->content));
            }
            for (const auto &child : node->children) {
                collect(child.second.get());
            }
        };
        for (const auto &entry : _folder.remote().trash()) {
            collect(entry.node.get());
        }
        return tags;
    }

    Tree remoteTree()
    {
        Tree tree;
        collectRemote(_folder.remote().root(), QString(), tree);
        return tree;
    }

    void collectRemote(const Emulator::FileNode *node, const QString &prefix, Tree &tree)
    {
        for (const auto &child : node->children) {
            const QString path = prefix + child.first;
            if (child.second->isDirectory) {
                tree.insert(path + QLatin1Char('/'), QByteArray());
                collectRemote(child.second.get(), path + QLatin1Char('/'), tree);
            } else {
                tree.insert(path, _folder.remote().content(child.second.get()));
            }
        }
    }

    bool isWhole(const QByteArray &content) const
    {
        const QByteArray tag = tagOf(content);
        const auto it = _written.constFind(tag);
        return it != _written.cend() && content.size() == it.value() && content == makeContent(tag, it.value());
    }

    static QString describe(const Tree &tree)
    {
        QStringList out;
        for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
            out << (it.key().endsWith(QLatin1Char('/')) ? it.key() : it.key() + QLatin1Char('=') + QString::fromUtf8(tagOf(it.value())));
        }
        return out.join(QLatin1Char(' '));
    }

    static QString difference(const Tree &local, const Tree &remote)
    {
        QStringList out;
        for (auto it = local.cbegin(); it != local.cend(); ++it) {
            if (!remote.contains(it.key())) {
                out << QStringLiteral("only local: ") + it.key();
            } else if (remote.value(it.key()) != it.value()) {
                out << QStringLiteral("differs: %1 local %2 server %3")
                           .arg(it.key(), QString::fromUtf8(tagOf(it.value())), QString::fromUtf8(tagOf(remote.value(it.key()))));
            }
        }
        for (auto it = remote.cbegin(); it != remote.cend(); ++it) {
            if (!local.contains(it.key())) {
                out << QStringLiteral("only on the server: ") + it.key();
            }
        }
        return out.join(QLatin1Char('\n'));
    }

    // One journal row per entry of the tree, each as the last run left both sides.
    QString checkJournal(const Tree &tree)
    {
        QStringList problems;
        QSet<QString> recorded;
        _folder.journal->getFilesBelowPath(QByteArray(), [&](const SyncJournalFileRecord &rec) {
            const QString path = rec.path();
            recorded.insert(path);
            const bool isFolder = tree.contains(path + QLatin1Char('/'));
            if (!isFolder && !tree.contains(path) && _copyFolders.contains(path + QLatin1Char('/'))) {
                // Kept for its conflict copy after the server removed it.
                return;
            }
            if (!isFolder && !tree.contains(path)) {
                problems << QStringLiteral("a journal row for %1, which neither side holds").arg(path);
                return;
            }
            const auto *node = _folder.remote().find(path);
            if (rec.isDirectory() != isFolder) {
                problems << QStringLiteral("%1: the journal has the wrong type").arg(path);
            }
            if (rec._fileId != _folder.server().state().longFileId(node->fileId).toUtf8()) {
                problems << QStringLiteral("%1: the journal has file id %2").arg(path, QString::fromUtf8(rec._fileId));
            }
            // "_invalid_" on a folder only asks for one more listing of it.
            if (rec._etag != node->etag && !(isFolder && rec._etag == "_invalid_")) {
                problems << QStringLiteral("%1: the journal has ETag %2, the server %3")
                                .arg(path, QString::fromUtf8(rec._etag), QString::fromUtf8(node->etag));
            }
            rezir_file_stat_s st;
            if (rezir_vio_local_stat(_folder.localRoot + path, &st, false) != 0 || rec._inode != st.inode) {
                problems << QStringLiteral("%1: the journal has another inode").arg(path);
            }
            if (isFolder) {
                return;
            }
            const qint64 localTime = FileSystem::getModTime(_folder.localRoot + path);
            if (rec._fileSize != node->size || rec._modtime != node->mtime || localTime != node->mtime) {
                problems << QStringLiteral("%1: size %2 and time %3 in the journal, %4 and %5 on the server, time %6 locally")
                                .arg(path)
                                .arg(rec._fileSize)
                                .arg(rec._modtime)
                                .arg(node->size)
                                .arg(node->mtime)
                                .arg(localTime);
            }
        });
        for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
            const QString path = it.key().endsWith(QLatin1Char('/')) ? it.key().chopped(1) : it.key();
            if (!recorded.contains(path)) {
                problems << QStringLiteral("%1 has no journal row").arg(path);
            }
        }
        return problems.join(QLatin1Char('\n'));
    }

    SyncFolder &_folder;
    quint64 _seed;
    int _round = 0;
    std::mt19937_64 _rng;
    int _writes = 0;
    qint64 _clock = 0;
    // Every version ever written, by its tag, with its length.
    QHash<QByteArray, qsizetype> _written;
    // The versions that were the newest on a side when a round's syncs began.
    QSet<QByteArray> _newestEver;
    Figures _figures;
    QStringList _log;
    QSet<QString> _trashedBefore;
    // The local folders that hold a conflict copy somewhere below, as "dir/".
    QSet<QString> _copyFolders;
};

} // namespace

class TestSyncSoak : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir _configDir;

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        qRegisterMetaType<SyncFileItemPtr>();
        QVERIFY(_configDir.isValid());
        ConfigFile::setConfDir(_configDir.path());
        ConfigFile cfg;
        cfg.setPromptDeleteFiles(false);
    }

    void randomRoundsLoseNoVersionAndKeepBothSidesAndTheJournalInStep()
    {
        const quint64 seed = environmentNumber("TESSARINE_SOAK_SEED", 1);
        const int rounds = int(environmentNumber("TESSARINE_SOAK_ROUNDS", 30));
        qInfo("soak: seed %llu, %d rounds", seed, rounds);

        SyncFolder folder;
        QVERIFY(folder.isValid());
        Soak soak(folder, seed);
        QElapsedTimer timer;
        timer.start();
        for (int round = 1; round <= rounds; ++round) {
            const QString error = soak.round(round);
            if (!error.isEmpty()) {
                qWarning("the round:\n%s", qPrintable(soak.log()));
                QFAIL(qPrintable(QStringLiteral("seed %1, round %2: %3\nreplay with TESSARINE_SOAK_SEED=%1 TESSARINE_SOAK_ROUNDS=%2")
                                     .arg(seed)
                                     .arg(round)
                                     .arg(error)));
            }
            if (round % 50 == 0) {
                qInfo("soak: %d rounds done", round);
            }
        }
        const Figures &figures = soak.figures();
        qInfo("soak: seed %llu, %d rounds, %d changes, %d faults, %d runs, %d conflict copies, nothing lost, %lld s", seed, rounds,
            figures.changes, figures.faults, figures.runs, figures.conflictCopies, timer.elapsed() / 1000);
    }
};

QTEST_GUILESS_MAIN(TestSyncSoak)
#include "tst_syncsoak.moc"
