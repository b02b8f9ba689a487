// Many rounds of random changes on both sides of a sync folder, each round's
// first runs meeting random server faults, then runs without faults until one
// has nothing left to do. After every round both trees and the journal must
// agree, and no version of a file may have been lost or mixed with another.
//
// Every write puts a text of its own into a file ("r12-L-345" repeated to the
// file's length), so a file that holds anything but one whole write, or a
// write that went missing, shows at once.
//
// Some rounds cross their changes on purpose: a folder deleted on one side
// while the other writes into it or moves something into it, each side moving
// a folder into the other, names that differ from another only in letter
// case, a file that becomes a folder or a folder that becomes a file while
// the other side writes into it (also two levels down), a folder moved on
// one side while the other puts a file or another folder in its place,
// nested moves on one side (a folder out of its parent, then the parent into
// it), conflicts of one file whose local versions have the same second
// (TESSARINE_SOAK_SAME_SECOND_CONFLICTS=0 leaves them out). Names come near the
// file systems' limit of 255 bytes, in ASCII and in characters of several
// bytes. Now and then the server takes the right to add files away from a
// folder while a new local file waits in it, and gives it back later; now
// and then the user writes while a run is under way, after discovery has
// judged the trees and before anything is propagated (new files, new folders
// with files, edits of what the run is about to remove, replacements of what
// the run is about to remove that keep its size and time to the nanosecond,
// and server writes into what the run is about to delete there). Some runs are
// killed (kill -9) at a random moment, or while a file that took a folder's
// place on the server comes down: they run in a process of their own
// (syncrun_child), and the runs after them finish the work; the output of one
// that crashed or could not start is kept, and its end shown. Nothing a user
// wrote may be lost, nor end only in a trash: a version that reached neither
// tree nor a conflict copy counts as lost.
//
// TESSARINE_SOAK_SEED and TESSARINE_SOAK_ROUNDS choose the run; a failure
// prints both, so it can be replayed. The network's timing (and the moment of
// a kill) still varies from one run to the next, so a replay meets the same
// changes and faults but not always the same interleaving of requests. The
// rounds go in parts of `roundsPerPart`, each a row of the test function, so
// that a long run is not cut off by the time limit of one function.

#include "enginefixture.h"

#include "common/utility.h"
#include "config/configfile.h"
#include "core/filesystem.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QElapsedTimer>
#include <QtCore/QJsonDocument>
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>
#include <QtTest/QtTest>

#include <random>

#include <fcntl.h>
#include <sys/stat.h>

using namespace FHX;
using namespace EngineFixture;
using FHX::Emulator::Fault;

namespace {

// A side's tree: "dir/" for a folder (empty value), "path" for a file with its content.
using Tree = QMap<QString, QByteArray>;

// Some names come near the limit of 255 bytes, with room left for the "m-",
// "w-" and "x-" that some changes put before a name: 250 bytes of ASCII, 253
// bytes of three-byte characters, 251 bytes of four-byte characters (each a
// surrogate pair in UTF-16), a folder of 252 bytes of two-byte characters.
const QStringList fileNames = {QStringLiteral("f0.txt"), QStringLiteral("f1.txt"), QStringLiteral("f2.txt"),
    QStringLiteral("f3.txt"), QStringLiteral("f4.txt"), QStringLiteral("f5"), QStringLiteral("s0"), QStringLiteral("n 6.txt"),
    QStringLiteral("l").repeated(246) + QStringLiteral(".txt"), QStringLiteral("日").repeated(83) + QStringLiteral(".txt"),
    QStringLiteral("😀").repeated(62) + QStringLiteral(".md")};
const QStringList folderNames = {QStringLiteral("d0"), QStringLiteral("d1"), QStringLiteral("d2"), QStringLiteral("d3"),
    QStringLiteral("s0"), QStringLiteral("n 4"), QStringLiteral("D").repeated(250), QStringLiteral("ü").repeated(126)};

// A folder's permissions without the rights to add files and folders.
QString withoutCreateRight(QString permissions)
{
    return permissions.remove(QLatin1Char('C')).remove(QLatin1Char('K'));
}

constexpr int roundsPerPart = 25;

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

// Inside a conflict copy: the entry's own name, or a folder's above it.
bool inConflictCopy(const QString &path)
{
    for (const auto &part : path.split(QLatin1Char('/'))) {
        if (Utility::isConflictFile(part)) {
            return true;
        }
    }
    return false;
}

// A download in progress or a rename under way, as a killed run leaves them.
bool isTemporary(const QString &path)
{
    static const QRegularExpression temporary(QStringLiteral("(^|/)\\.[^/]*\\.~[0-9a-f]+$|(^|/)\\.~rename-"));
    return temporary.match(path).hasMatch();
}

// The name with its letters' case turned round: "f0.txt" and "F0.TXT".
QString caseTwin(const QString &name)
{
    QString twin = name;
    for (QChar &c : twin) {
        c = c.isUpper() ? c.toLower() : c.toUpper();
    }
    return twin;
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

// The versions that both sides still hold as they were at the last round's
// end, wherever a move took them. A version held at more than one place (a
// move the server refused leaves the entry at both ends) counts only where
// both sides hold it at one place: each copy may have gone its own way, one
// deleted on one side and another replaced on the other.
QSet<QByteArray> untouchedVersions(const Tree &before, const Tree &local, const Tree &remote)
{
    QHash<QByteArray, int> places;
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        if (!it.key().endsWith(QLatin1Char('/'))) {
            ++places[tagOf(it.value())];
        }
    }
    QSet<QByteArray> untouched = tagsOf(before) & tagsOf(local) & tagsOf(remote);
    for (auto tag = untouched.begin(); tag != untouched.end();) {
        bool heldAtOnePlace = places.value(*tag) < 2;
        for (auto it = local.cbegin(); !heldAtOnePlace && it != local.cend(); ++it) {
            heldAtOnePlace = !it.key().endsWith(QLatin1Char('/')) && tagOf(it.value()) == *tag && remote.contains(it.key())
                && tagOf(remote.value(it.key())) == *tag;
        }
        tag = heldAtOnePlace ? std::next(tag) : untouched.erase(tag);
    }
    return untouched;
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

// The text with every run of one character repeated more than eight times
// written as the character and its count ("l×246"), so that a log of names
// near the length limit stays readable.
QString abbreviated(const QString &text)
{
    const QList<uint> characters = text.toUcs4();
    QString out;
    for (qsizetype i = 0; i < characters.size();) {
        qsizetype end = i + 1;
        while (end < characters.size() && characters.at(end) == characters.at(i)) {
            ++end;
        }
        const QString character = QString::fromUcs4(reinterpret_cast<const char32_t *>(&characters.at(i)), 1);
        out += end - i > 8 ? character + QStringLiteral("×") + QString::number(end - i) : character.repeated(end - i);
        i = end;
    }
    return out;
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
    int rounds = 0;
    int runs = 0;
    int faults = 0;
    int changes = 0;
    int crossed = 0;
    int killed = 0;
    int conflictCopies = 0;
    int typeChanges = 0;
    int writesDuringRuns = 0;
    int rightsDropped = 0;
    int sameSizeAndTimeReplacements = 0;
    int serverWritesIntoDeletions = 0;
    int editsAfterDownloads = 0;
    int killedAtTheCheck = 0;
};

// One sync folder driven through random rounds.
class Soak
{
public:
    Soak(SyncFolder &folder, quint64 seed, const QString &configDir)
        : _folder(folder)
        , _seed(seed)
        , _configDir(configDir)
    {
        QFile certificate(_work.filePath(QStringLiteral("server.pem")));
        if (certificate.open(QIODevice::WriteOnly)) {
            certificate.write(_folder.server().certificate().toPem());
        }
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
        if (draw(3) == 0) {
            crossedChange();
        }
        if (draw(4) == 0) {
            movesMeetingReplacements();
        }
        // The server takes the right to add files away from a folder; it
        // gives it back after the runs with faults and one more.
        if (draw(6) == 0) {
            dropCreateRight();
        }
        // The user writes while one of the runs is under way: the first
        // with faults or the first without.
        const int writingRun = draw(4) == 0 ? draw(2) : -1;
        _writtenDuringRuns.clear();
        _replacedDuringRuns.clear();
        // Last of the changes: an edit of a file the last round downloaded
        // that keeps its size and time.
        if (draw(3) == 0) {
            editAfterDownload();
        }
        _downloaded.clear();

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
        mustSurvive |= untouchedVersions(before, local, remote);

        const int faultyRuns = 1 + draw(2);
        const int faults = 1 + draw(3);
        for (int i = 0; i < faults; ++i) {
            _folder.server().addFault(randomFault());
        }
        _figures.faults += faults;
        if (!_killDuringDownloadOf.isEmpty()) {
            const QString failure = killedRunDuringDownloadOf(std::exchange(_killDuringDownloadOf, QString()));
            if (!failure.isEmpty()) {
                return failure;
            }
        }
        // A run cut off at the instant a last-moment check keeps what was
        // written after discovery, before or after the journal's mark.
        if (draw(4) == 0) {
            const QString failure = killedRunAtTheCheck();
            if (!failure.isEmpty()) {
                return failure;
            }
        }
        // Runs killed at a random moment, against the same faults.
        const int kills = draw(3) == 0 ? 1 + draw(2) : 0;
        for (int i = 0; i < kills; ++i) {
            const QString failure = killedRun(draw(1000));
            if (!failure.isEmpty()) {
                return failure;
            }
        }
        for (int i = 0; i < faultyRuns; ++i) {
            const auto run = sync(writingRun == 0 && i == 0);
            ++_figures.runs;
            logRun(QStringLiteral("run with faults"), run);
            if (!run.ended) {
                return QStringLiteral("a run with faults did not end");
            }
        }
        _folder.server().state().faults().clear();
        if (_dropped.fileId != 0) {
            _folder.journal->wipeErrorBlacklist();
            const auto run = _folder.sync();
            ++_figures.runs;
            logRun(QStringLiteral("run without the create right"), run);
            if (!run.ended) {
                return QStringLiteral("a run without the create right did not end");
            }
            restoreCreateRight();
        }

        // Without faults the runs settle; the failures of the faulty runs
        // wait out no retry time here.
        bool quiet = false;
        for (int i = 0; i < 10 && !quiet; ++i) {
            _folder.journal->wipeErrorBlacklist();
            const auto run = sync(writingRun == 1 && i == 0);
            ++_figures.runs;
            logRun(QStringLiteral("run"), run);
            if (!run.ended) {
                return QStringLiteral("a run without faults did not end");
            }
            // What the user wrote during a run waits for the next one, as
            // the folder's watcher would ask for it.
            quiet = isQuiet(run) && !(writingRun == 1 && i == 0);
            if (i == 9 && !quiet) {
                QStringList pending = run.errors;
                for (const auto &item : run.completed) {
                    pending << item->_file + QStringLiteral(": ") + QString::number(item->_instruction) + QLatin1Char(' ')
                            + QString::number(item->_status) + QLatin1Char(' ') + item->_errorString;
                }
                return QStringLiteral("ten runs without faults did not settle: ") + pending.join(QStringLiteral("; "));
            }
        }

        // What the user wrote while a run was under way must come through
        // too; what such an edit replaced the user gave up.
        mustSurvive -= _replacedDuringRuns;
        mustSurvive |= _writtenDuringRuns - _replacedDuringRuns;
        _newestEver |= _writtenDuringRuns;

        QSet<QByteArray> copies;
        const Tree localAfter = localTree(&copies, &error);
        const Tree remoteAfter = remoteTree();
        if (!error.isEmpty()) {
            return error;
        }
        _figures.conflictCopies += (copies - copiesBefore).size();
        ++_figures.rounds;
        if (localAfter != remoteAfter) {
            return QStringLiteral("the trees differ:\n%1\nlocal before: %2\nserver before: %3\nlocal after: %4\nserver after: %5")
                .arg(difference(localAfter, remoteAfter), describe(local), describe(remote), describe(localAfter), describe(remoteAfter));
        }
        for (const auto &tag : copies) {
            if (!_newestEver.contains(tag)) {
                return QStringLiteral("a conflict copy holds %1, never the newest version on either side").arg(QString::fromUtf8(tag));
            }
        }
        // What the user wrote stays in the tree; a trash is no place for it
        // unless the user deleted it. Where it went, if anywhere, helps the
        // reader of a failure.
        const QSet<QByteArray> lost = mustSurvive - tagsOf(localAfter) - copies;
        if (!lost.isEmpty()) {
            return QStringLiteral("versions lost: %1 (of them in the desktop trash: %2; in the server's trash: %3)\n"
                                  "local before: %4\nserver before: %5\nafter: %6")
                .arg(listed(lost), listed(lost & trashedTags()), listed(lost & serverTrashedTags()), describe(local), describe(remote),
                    describe(localAfter));
        }
        return checkJournal(remoteAfter);
    }

    const Figures &figures() const { return _figures; }
    // What the last round did: its changes, its faults and its runs.
    QString log() const { return abbreviated(_log.join(QLatin1Char('\n'))); }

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
        const Tree tree = sideTree(local);
        QStringList folders{QString()};
        QStringList files;
        splitTree(tree, &folders, &files);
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

    // Adds the folders of a tree (without their slash) and its files to the lists.
    static void splitTree(const Tree &tree, QStringList *folders, QStringList *files)
    {
        for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
            if (it.key().endsWith(QLatin1Char('/'))) {
                *folders << it.key().chopped(1);
            } else {
                *files << it.key();
            }
        }
    }

    // The folders (without their slash) and files both sides hold.
    static void heldOnBothSides(const Tree &localSide, const Tree &serverSide, QStringList *folders, QStringList *files)
    {
        for (auto it = localSide.cbegin(); it != localSide.cend(); ++it) {
            if (serverSide.contains(it.key())) {
                const bool folder = it.key().endsWith(QLatin1Char('/'));
                *(folder ? folders : files) << it.key().chopped(folder ? 1 : 0);
            }
        }
    }

    Tree sideTree(bool local)
    {
        QSet<QByteArray> copies;
        QString ignored;
        return local ? localTree(&copies, &ignored) : remoteTree();
    }

    // One run; with `writing`, the user writes while it is under way.
    SyncRun sync(bool writing)
    {
        if (!writing) {
            return _folder.sync();
        }
        QObject scope;
        return _folder.sync([&](SyncEngine &engine) {
            QObject::connect(&engine, &SyncEngine::aboutToPropagate, &scope, [this](SyncFileItemVector &items) {
                writeDuringRun(items);
                writeUnseenDuringRun(items);
            });
        });
    }

    // Discovery has judged both trees, nothing is propagated yet: the user
    // writes into what the run is about to remove here or replace by the
    // server's other type (a new file, a new folder with a file, an edit),
    // else anywhere.
    void writeDuringRun(const SyncFileItemVector &items)
    {
        QStringList goingFolders;
        QStringList goingFiles;
        for (const auto &item : items) {
            const bool going = item->_direction == SyncFileItem::Down
                && (item->_instruction == REZIR_INSTRUCTION_REMOVE || item->_instruction == REZIR_INSTRUCTION_TYPE_CHANGE);
            if (going && !inConflictCopy(item->_file) && existsOn(true, item->_file)) {
                (isFolderOn(true, item->_file) ? goingFolders : goingFiles) << item->_file;
            }
        }
        goingFolders.sort();
        goingFiles.sort();
        const Tree tree = sideTree(true);
        QStringList folders{QString()};
        QStringList files;
        splitTree(tree, &folders, &files);
        _log << QStringLiteral("at aboutToPropagate, %1 folders and %2 files to go here:").arg(goingFolders.size()).arg(goingFiles.size());
        const int writes = 1 + draw(2);
        for (int i = 0; i < writes; ++i) {
            ++_figures.writesDuringRuns;
            const bool intoGoing = draw(4) != 0;
            const QStringList &inFolders = intoGoing && !goingFolders.isEmpty() ? goingFolders : folders;
            const QStringList &ofFiles = intoGoing && !goingFiles.isEmpty() ? goingFiles : files;
            switch (draw(3)) {
            case 0: {
                const QString path = join(pick(inFolders), pick(fileNames));
                if (!existsOn(true, path)) {
                    _writtenDuringRuns += writeFile(true, path);
                }
                break;
            }
            case 1: {
                const QString made = join(pick(inFolders), QStringLiteral("w-") + pick(folderNames));
                if (!existsOn(true, made)) {
                    _writtenDuringRuns += writeIntoNewFolder(true, made);
                }
                break;
            }
            case 2:
                if (!ofFiles.isEmpty()) {
                    const QString path = pick(ofFiles);
                    QFile old(_folder.localRoot + path);
                    if (old.open(QIODevice::ReadOnly)) {
                        _replacedDuringRuns += tagOf(old.read(200));
                    }
                    _writtenDuringRuns += writeFile(true, path);
                }
                break;
            }
        }
    }

    // Writes that the last-moment checks must see, though nothing a whole-
    // second comparison reads changes: here a file about to be removed is
    // replaced keeping its size and time; on the server another device
    // writes into what is about to be deleted there.
    void writeUnseenDuringRun(const SyncFileItemVector &items)
    {
        replaceKeepingSizeAndTime(items);
        writeIntoServerDeletion(items);
    }

    // A file the run is about to remove here (or one inside a folder it is
    // about to remove) gets a new version of the same length, renamed over
    // it, written anew or written in place, and the old time back to the
    // nanosecond.
    void replaceKeepingSizeAndTime(const SyncFileItemVector &items)
    {
        QStringList going;
        for (const auto &item : items) {
            if (item->_direction == SyncFileItem::Down && item->_instruction == REZIR_INSTRUCTION_REMOVE && !inConflictCopy(item->_file)
                && existsOn(true, item->_file)) {
                going << item->_file;
            }
        }
        QStringList candidates;
        const Tree tree = sideTree(true);
        for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
            const bool inGoing = std::any_of(going.cbegin(), going.cend(),
                [&](const QString &path) { return it.key() == path || it.key().startsWith(path + QLatin1Char('/')); });
            if (!it.key().endsWith(QLatin1Char('/')) && inGoing) {
                candidates << it.key();
            }
        }
        if (candidates.isEmpty()) {
            return;
        }
        const QString path = pick(candidates);
        if (rewriteKeepingSizeAndTime(path, tree.value(path), draw(4))) {
            ++_figures.sameSizeAndTimeReplacements;
        }
    }

    // Gives the local file a new version of the same length (`old` is what
    // it holds) whose size and whole-second time tell nothing: renamed over
    // it, written anew or in place with the old time back to the
    // nanosecond, or written in place within the same second. The new
    // version is one written during a run.
    bool rewriteKeepingSizeAndTime(const QString &path, const QByteArray &old, int road)
    {
        const QString full = _folder.localRoot + path;
        struct stat before {};
        const QByteArray tag = QStringLiteral("r%1-L-%2").arg(_round).arg(++_writes).toUtf8();
        if (::lstat(QFile::encodeName(full).constData(), &before) != 0 || old.size() < tag.size() + 1) {
            return false;
        }
        const QByteArray content = makeContent(tag, old.size());
        _written.insert(tag, content.size());
        const char *roads[] = {"renamed over", "written anew", "written in place", "written in place in the same second"};
        _log << QStringLiteral("local replace %1 = %2, %3, same size and time").arg(path, QString::fromUtf8(tag), QLatin1String(roads[road]));
        const QString written = road == 0 ? _work.filePath(QStringLiteral("replacement")) : full;
        if (road == 1) {
            QFile::remove(full);
        }
        QFile file(written);
        if (!file.open(road >= 2 ? QIODevice::ReadWrite : QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size()) {
            return false;
        }
        file.close();
        timespec times[2] = {before.st_atim, before.st_mtim};
        if (road == 3) {
            times[1].tv_nsec = times[1].tv_nsec < 500000000 ? times[1].tv_nsec + 500000000 : times[1].tv_nsec - 500000000;
        }
        ::utimensat(AT_FDCWD, QFile::encodeName(written).constData(), times, AT_SYMLINK_NOFOLLOW);
        if (road == 0 && ::rename(QFile::encodeName(written).constData(), QFile::encodeName(full).constData()) != 0) {
            return false;
        }
        _replacedDuringRuns += tagOf(old);
        _writtenDuringRuns += tag;
        return true;
    }

    // A file the last round's runs downloaded is edited here keeping its
    // size, within the second of the downloaded version or with its time
    // put back: only what discovery sees besides size and whole seconds
    // tells the edit.
    void editAfterDownload()
    {
        const Tree tree = sideTree(true);
        QStringList candidates;
        for (const QString &path : std::as_const(_downloaded)) {
            if (tree.contains(path) && !inConflictCopy(path)) {
                candidates << path;
            }
        }
        if (candidates.isEmpty()) {
            return;
        }
        const QString path = pick(candidates);
        if (rewriteKeepingSizeAndTime(path, tree.value(path), 2 + draw(2))) {
            ++_figures.editsAfterDownloads;
        }
    }

    // Another device edits a file in what the run is about to delete on the
    // server, or adds one there (in a new folder now and then).
    void writeIntoServerDeletion(const SyncFileItemVector &items)
    {
        QStringList deleting;
        for (const auto &item : items) {
            if (item->_direction == SyncFileItem::Up && item->_instruction == REZIR_INSTRUCTION_REMOVE && !inConflictCopy(item->_file)
                && existsOn(false, item->_file)) {
                deleting << item->_file;
            }
        }
        if (deleting.isEmpty()) {
            return;
        }
        const QString target = pick(deleting);
        ++_figures.serverWritesIntoDeletions;
        if (!isFolderOn(false, target)) {
            _replacedDuringRuns += tagOf(_folder.remote().content(_folder.remote().find(target)));
            _writtenDuringRuns += writeFile(false, target);
            return;
        }
        QStringList files;
        const Tree tree = sideTree(false);
        for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
            if (!it.key().endsWith(QLatin1Char('/')) && it.key().startsWith(target + QLatin1Char('/'))) {
                files << it.key();
            }
        }
        if (!files.isEmpty() && draw(2) == 0) {
            const QString path = pick(files);
            _replacedDuringRuns += tagOf(tree.value(path));
            _writtenDuringRuns += writeFile(false, path);
            return;
        }
        const QString path = join(target, pick(fileNames));
        if (draw(3) == 0) {
            const QString made = join(target, QStringLiteral("w-") + pick(folderNames));
            if (!existsOn(false, made)) {
                _writtenDuringRuns += writeIntoNewFolder(false, made);
            }
        } else if (!existsOn(false, path)) {
            _writtenDuringRuns += writeFile(false, path);
        }
    }

    // A server folder loses the rights to add files and folders while the
    // user has a new file in it here.
    void dropCreateRight()
    {
        const Tree localSide = sideTree(true);
        const Tree serverSide = sideTree(false);
        QStringList folders;
        for (auto it = serverSide.cbegin(); it != serverSide.cend(); ++it) {
            if (it.key().endsWith(QLatin1Char('/')) && localSide.contains(it.key())) {
                folders << it.key().chopped(1);
            }
        }
        if (folders.isEmpty()) {
            return;
        }
        const QString folder = pick(folders);
        auto *node = _folder.remote().find(folder);
        ++_figures.rightsDropped;
        _dropped = {node->fileId, node->permissions};
        node->permissions = withoutCreateRight(node->permissions);
        _folder.remote().touch(node);
        _log << QStringLiteral("server drops the create right of %1").arg(folder);
        const QString path = join(folder, pick(fileNames));
        if (draw(3) == 0) {
            writeIntoNewFolder(true, join(folder, pick(folderNames)));
        } else if (!existsOn(true, path)) {
            writeFile(true, path);
        }
    }

    // The folder whose right was taken away gets it back, wherever it is now.
    void restoreCreateRight()
    {
        std::function<Emulator::FileNode *(Emulator::FileNode *)> find = [&](Emulator::FileNode *node) -> Emulator::FileNode * {
            if (node->fileId == _dropped.fileId) {
                return node;
            }
            for (const auto &child : node->children) {
                if (auto *found = find(child.second.get())) {
                    return found;
                }
            }
            return nullptr;
        };
        if (auto *node = find(_folder.remote().root())) {
            node->permissions = _dropped.permissions;
            _folder.remote().touch(node);
            _log << QStringLiteral("server restores the create right of %1").arg(_folder.remote().pathOf(node));
        }
        _dropped = {};
    }

    // Changes of the two sides that meet: one side deletes a folder the
    // other writes into or moves something into; each side moves a folder
    // into the other; a name differing from another only in letter case.
    void crossedChange()
    {
        ++_figures.crossed;
        const Tree localSide = sideTree(true);
        const Tree serverSide = sideTree(false);
        QStringList folders;
        QStringList files;
        heldOnBothSides(localSide, serverSide, &folders, &files);
        const auto inside = [](const QString &path, const QString &folder) { return path.startsWith(folder + QLatin1Char('/')); };
        const bool localFirst = draw(2) == 0;
        switch (draw(7)) {
        case 0:
        case 1: {
            // One side deletes a folder, the other puts something into it.
            if (folders.isEmpty()) {
                return;
            }
            const QString folder = pick(folders);
            const bool writer = localFirst;
            QStringList filesInside;
            QStringList outsideFiles;
            QStringList outsideFolders;
            for (const QString &file : files) {
                (inside(file, folder) ? filesInside : outsideFiles) << file;
            }
            for (const QString &other : folders) {
                if (other != folder && !inside(other, folder) && !inside(folder, other)) {
                    outsideFolders << other;
                }
            }
            switch (draw(5)) {
            case 0:
                writeFile(writer, join(folder, caseTwin(pick(fileNames))));
                break;
            case 1:
                if (!filesInside.isEmpty()) {
                    writeFile(writer, pick(filesInside));
                }
                break;
            case 2:
                if (!outsideFiles.isEmpty()) {
                    const QString from = pick(outsideFiles);
                    move(writer, from, join(folder, QStringLiteral("m-") + nameOf(from)));
                }
                break;
            case 3:
                if (!outsideFolders.isEmpty()) {
                    const QString from = pick(outsideFolders);
                    move(writer, from, join(folder, QStringLiteral("m-") + nameOf(from)));
                }
                break;
            case 4:
                writeIntoNewFolder(writer, join(folder, QStringLiteral("new")));
                break;
            }
            remove(!writer, folder);
            return;
        }
        case 2:
        case 3: {
            // Each side moves a folder into the other one.
            QStringList pairs;
            for (const QString &a : folders) {
                for (const QString &b : folders) {
                    if (a != b && !inside(a, b) && !inside(b, a)) {
                        pairs << a + QLatin1Char('|') + b;
                    }
                }
            }
            if (pairs.isEmpty()) {
                return;
            }
            const QStringList pair = pick(pairs).split(QLatin1Char('|'));
            const QString &a = pair.at(0);
            const QString &b = pair.at(1);
            move(localFirst, a, join(b, draw(2) == 0 ? nameOf(a) : QStringLiteral("x-") + nameOf(a)));
            move(!localFirst, b, join(a, draw(2) == 0 ? nameOf(b) : QStringLiteral("x-") + nameOf(b)));
            return;
        }
        case 4: {
            // A name that differs from one already there only in case.
            const Tree &tree = localFirst ? localSide : serverSide;
            QStringList names;
            for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
                names << it.key();
            }
            if (names.isEmpty()) {
                return;
            }
            const QString entry = pick(names);
            const bool isFolder = entry.endsWith(QLatin1Char('/'));
            const QString path = isFolder ? entry.chopped(1) : entry;
            const QString twin = join(parentOf(path), caseTwin(nameOf(path)));
            if (twin == path || tree.contains(twin) || tree.contains(twin + QLatin1Char('/'))) {
                return;
            }
            if (isFolder) {
                makeFolder(localFirst, twin);
                writeFile(localFirst, join(twin, pick(fileNames)));
            } else {
                writeFile(localFirst, twin);
            }
            return;
        }
        case 5: {
            // One side replaces a folder by a file while the other writes
            // into it: a new file, one two levels down, or an edit.
            if (folders.isEmpty()) {
                return;
            }
            ++_figures.typeChanges;
            const QString folder = pick(folders);
            const bool writer = !localFirst;
            QStringList filesInside;
            for (const QString &file : files) {
                if (inside(file, folder)) {
                    filesInside << file;
                }
            }
            switch (draw(3)) {
            case 0:
                writeFile(writer, join(folder, pick(fileNames)));
                break;
            case 1:
                writeIntoNewFolder(writer, join(folder, pick(folderNames)));
                break;
            case 2:
                if (!filesInside.isEmpty()) {
                    writeFile(writer, pick(filesInside));
                }
                break;
            }
            remove(localFirst, folder);
            writeFile(localFirst, folder);
            return;
        }
        case 6: {
            // One side replaces a file by a folder holding a new file (or
            // one a level further down) while the other edits the file.
            if (files.isEmpty()) {
                return;
            }
            ++_figures.typeChanges;
            const QString file = pick(files);
            writeFile(!localFirst, file);
            remove(localFirst, file);
            makeFolder(localFirst, file);
            if (draw(2) == 0) {
                writeIntoNewFolder(localFirst, join(file, pick(folderNames)));
            } else {
                writeFile(localFirst, join(file, pick(fileNames)));
            }
            return;
        }
        }
    }

    // Moves and replacements that meet: a folder moved here while the server
    // puts a file or a new folder in its place; nested moves on one side (a
    // folder out of its parent, then the parent into it); an edit here in
    // conflict with the server's, in the same second as an earlier conflict
    // of the file; a server file in a folder's place, with the run that
    // brings it down killed during the download.
    void movesMeetingReplacements()
    {
        ++_figures.crossed;
        const Tree localSide = sideTree(true);
        const Tree serverSide = sideTree(false);
        QStringList folders;
        QStringList files;
        heldOnBothSides(localSide, serverSide, &folders, &files);
        switch (draw(4)) {
        case 0: {
            // A folder moved here; on the server a file or another folder
            // takes its place.
            if (folders.isEmpty()) {
                return;
            }
            const QString folder = pick(folders);
            const QString to = join(draw(2) == 0 ? parentOf(folder) : QString(), QStringLiteral("m-") + nameOf(folder));
            if (existsOn(true, to)) {
                return;
            }
            move(true, folder, to);
            remove(false, folder);
            switch (draw(3)) {
            case 0:
                writeFile(false, folder);
                break;
            case 1:
                writeIntoNewFolder(false, folder);
                break;
            case 2:
                makeFolder(false, folder);
                break;
            }
            return;
        }
        case 1: {
            // A folder moved out of its parent, then the parent into it.
            QStringList nested;
            for (const QString &folder : folders) {
                if (folders.contains(parentOf(folder))) {
                    nested << folder;
                }
            }
            if (nested.isEmpty()) {
                return;
            }
            const bool local = draw(2) == 0;
            const QString inner = pick(nested);
            const QString outer = parentOf(inner);
            const QString out = join(parentOf(outer), QStringLiteral("m-") + nameOf(inner));
            if (existsOn(local, out)) {
                return;
            }
            move(local, inner, out);
            // A name too long for the file systems stays where it is.
            if (existsOn(local, out)) {
                move(local, outer, join(out, draw(2) == 0 ? nameOf(outer) : QStringLiteral("x-") + nameOf(outer)));
            }
            return;
        }
        case 2: {
            // An edit here in conflict with the server's, in the second of
            // an earlier such conflict of the same file where there was one:
            // the conflict copies would have the same name.
            if (!_sameSecondConflicts) {
                return;
            }
            QStringList again;
            for (auto it = _conflictSeconds.cbegin(); it != _conflictSeconds.cend(); ++it) {
                if (files.contains(it.key())) {
                    again << it.key();
                }
            }
            if (again.isEmpty() && files.isEmpty()) {
                return;
            }
            const QString file = !again.isEmpty() && draw(3) != 0 ? pick(again) : pick(files);
            if (!_conflictSeconds.contains(file)) {
                _conflictSeconds.insert(file, nextTime());
            }
            writeFile(true, file, _conflictSeconds.value(file));
            writeFile(false, file);
            return;
        }
        case 3: {
            // A file on the server in a folder's place; the run that brings
            // it down is killed during the download.
            if (folders.isEmpty()) {
                return;
            }
            ++_figures.typeChanges;
            const QString folder = pick(folders);
            remove(false, folder);
            writeFile(false, folder);
            _killDuringDownloadOf = folder;
            return;
        }
        }
    }

    // A run in a process of its own, killed after `permille` thousandths of
    // the kill window (or ended by itself before that). Empty when it went
    // as planned; a run that ended by itself must have ended well or with
    // the faults' errors.
    // Starts a run in a process of its own; gives the file its output goes to.
    QString startChildRun(QProcess &child, const QStringList &extraArguments = {})
    {
#ifdef SYNCRUN_CHILD_PATH
        // The child's output goes to a file: kept when the run crashed or
        // could not start, whose cause it holds; else written over by the
        // next run. TESSARINE_SOAK_CHILD_LOGS names a folder that keeps every
        // child's output, to replay a round whose killed runs matter.
        const QString childLogs = qEnvironmentVariable("TESSARINE_SOAK_CHILD_LOGS");
        const QString output = childLogs.isEmpty()
            ? _work.filePath(QStringLiteral("child.log"))
            : QDir(childLogs).filePath(QStringLiteral("child-%1.log").arg(_figures.runs + 1));
        _folder.startRunInProcess(
            child, QStringLiteral(SYNCRUN_CHILD_PATH), _work.filePath(QStringLiteral("server.pem")), _configDir, output, extraArguments);
        return output;
#else
        Q_UNUSED(child);
        Q_UNUSED(extraArguments);
        return {};
#endif
    }

    // A run that ended by itself must have ended well or with the faults'
    // errors; empty when it did.
    QString checkChildEnded(const QProcess &child, const QString &output, qint64 elapsedMs)
    {
        _log << QStringLiteral("child run ended by itself after %1 ms, exit %2").arg(elapsedMs).arg(child.exitCode());
        if (child.error() == QProcess::FailedToStart || child.exitStatus() != QProcess::NormalExit || child.exitCode() == 2) {
            return QStringLiteral("a run in its own process could not start or crashed (%1 %2): %3\n%4")
                .arg(child.exitStatus() == QProcess::NormalExit ? QStringLiteral("exit code") : QStringLiteral("signal"))
                .arg(child.exitCode())
                .arg(child.errorString(), keptOutput(output));
        }
        return {};
    }

    QString killChild(QProcess &child, qint64 elapsedMs)
    {
        child.kill();
        if (!QTest::qWaitFor([&child] { return child.state() == QProcess::NotRunning; }, 30000)) {
            return QStringLiteral("a killed run did not end");
        }
        ++_figures.killed;
        _log << QStringLiteral("child run killed after %1 ms").arg(elapsedMs);
        return {};
    }

    // A run in a process of its own, killed while the server holds back its
    // download of `path` (or ended by itself before it got there).
    QString killedRunDuringDownloadOf(const QString &path)
    {
#ifdef SYNCRUN_CHILD_PATH
        auto &state = _folder.server().state();
        const int held = state.faults().add(Fault::on("GET", QStringLiteral("*/") + path).heldBack().once());
        QProcess child;
        const QString output = startChildRun(child);
        QElapsedTimer clock;
        clock.start();
        const bool ended = QTest::qWaitFor(
            [&] { return child.state() == QProcess::NotRunning || state.faults().hits(held) > 0; }, 20000)
            && child.state() == QProcess::NotRunning;
        ++_figures.runs;
        _log << QStringLiteral("child run to be killed during the download of %1").arg(path);
        const QString failure = ended ? checkChildEnded(child, output, clock.elapsed()) : killChild(child, clock.elapsed());
        state.faults().remove(held);
        state.releaseHeldAnswers();
        return failure;
#else
        Q_UNUSED(path);
        return {};
#endif
    }

    // A run in a process of its own that ends at the instant a check before
    // a removal keeps a file: at the check's own line, or once the journal
    // marked what it kept. Between discovery and propagation the child
    // writes a file it is about to remove again, keeping its size and time;
    // a run that removes nothing ends by itself.
    QString killedRunAtTheCheck()
    {
#ifdef SYNCRUN_CHILD_PATH
        const bool afterTheMark = draw(2) == 0;
        const QString cutAt = afterTheMark ? QStringLiteral("marked for the next run, changed since discovery:")
                                           : QStringLiteral("kept, new or changed since discovery:");
        const QByteArray tag = QStringLiteral("r%1-L-%2").arg(_round).arg(++_writes).toUtf8();
        const Tree before = sideTree(true);
        QProcess child;
        const QString output = startChildRun(child, {QStringLiteral("--exit-at-log"), cutAt, QStringLiteral("--rewrite-going"), QString::fromUtf8(tag)});
        QElapsedTimer clock;
        clock.start();
        const bool ended = QTest::qWaitFor([&child] { return child.state() == QProcess::NotRunning; }, 20000);
        ++_figures.runs;
        _log << QStringLiteral("child run to be cut off at: %1").arg(cutAt);
        const QString failure = ended ? QString() : killChild(child, clock.elapsed());
        QFile log(output);
        if (log.open(QIODevice::ReadOnly)) {
            for (const QByteArray &line : log.readAll().split('\n')) {
                if (line.startsWith("rewrote ")) {
                    const QString path = QString::fromUtf8(line.mid(8));
                    _log << QStringLiteral("local replace %1 = %2, written in place by the run, same size and time").arg(path, QString::fromUtf8(tag));
                    _written.insert(tag, before.value(path).size());
                    _replacedDuringRuns += tagOf(before.value(path));
                    _writtenDuringRuns += tag;
                    ++_figures.sameSizeAndTimeReplacements;
                }
            }
        }
        if (!failure.isEmpty()) {
            return failure;
        }
        if (ended && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 9) {
            ++_figures.killed;
            ++_figures.killedAtTheCheck;
            _log << QStringLiteral("child run cut off at the check after %1 ms").arg(clock.elapsed());
            return {};
        }
        return ended ? checkChildEnded(child, output, clock.elapsed()) : QString();
#else
        return {};
#endif
    }

    QString killedRun(int permille)
    {
#ifdef SYNCRUN_CHILD_PATH
        QProcess child;
        const QString output = startChildRun(child);
        // The server answers from this process: its event loop runs while
        // the child waits.
        QElapsedTimer clock;
        clock.start();
        const qint64 delay = 5 + _killWindowMs * permille / 1000;
        const bool ended = QTest::qWaitFor([&child] { return child.state() == QProcess::NotRunning; }, int(delay));
        ++_figures.runs;
        if (ended) {
            _killWindowMs = qBound<qint64>(_killWindowMs, clock.elapsed(), 5000);
            return checkChildEnded(child, output, clock.elapsed());
        }
        return killChild(child, clock.elapsed());
#else
        Q_UNUSED(permille);
        return {};
#endif
    }

    // A crashed child's output, copied where it outlives this process's
    // temporary folder, with its end to read at once.
    QString keptOutput(const QString &output) const
    {
        const QString kept = QDir::temp().filePath(QStringLiteral("tessarine-soak-%1-round-%2-run-%3.log")
                                                      .arg(_seed)
                                                      .arg(_round)
                                                      .arg(_figures.runs));
        QFile::remove(kept);
        if (!QFile::copy(output, kept)) {
            return QStringLiteral("its output could not be kept: %1").arg(output);
        }
        QFile file(kept);
        file.open(QIODevice::ReadOnly);
        const QList<QByteArray> lines = file.readAll().split('\n');
        QStringList tail;
        for (qsizetype i = qMax<qsizetype>(0, lines.size() - 40); i < lines.size(); ++i) {
            tail << QString::fromUtf8(lines.at(i));
        }
        return QStringLiteral("its output is kept in %1; it ends:\n%2").arg(kept, tail.join(QLatin1Char('\n')));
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
            if (item->_direction == SyncFileItem::Down && !item->isDirectory() && item->_status == SyncFileItem::Success
                && (item->_instruction == REZIR_INSTRUCTION_NEW || item->_instruction == REZIR_INSTRUCTION_SYNC)) {
                _downloaded << item->destination();
            }
            _log << QStringLiteral("  %1%2 instruction %3 direction %4 status %5 %6")
                        .arg(item->_file,
                            item->_renameTarget.isEmpty() || item->_renameTarget == item->_file ? QString() : QStringLiteral(" > ") + item->_renameTarget)
                        .arg(item->_instruction)
                        .arg(item->_direction)
                        .arg(item->_status)
                        .arg(item->_errorString);
        }
    }

    // What a path is on a side now: nothing, a file or a folder.
    bool isFolderOn(bool local, const QString &path)
    {
        if (local) {
            return QFileInfo(_folder.localRoot + path).isDir();
        }
        const auto *node = _folder.remote().find(path);
        return node && node->isDirectory;
    }

    bool existsOn(bool local, const QString &path)
    {
        return local ? QFileInfo::exists(_folder.localRoot + path) : _folder.remote().find(path) != nullptr;
    }

    // The new version's tag; none when a folder stands at the path. The
    // file gets `mtime`, else a time of its own.
    QByteArray writeFile(bool local, const QString &path, qint64 mtime = 0)
    {
        if (isFolderOn(local, path)) {
            return {};
        }
        const QByteArray content = newContent(local);
        if (mtime == 0) {
            mtime = nextTime();
        }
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
        return tagOf(content);
    }

    // A new folder with a new file in it; gives the file's tag as writeFile does.
    QByteArray writeIntoNewFolder(bool local, const QString &folder)
    {
        makeFolder(local, folder);
        return writeFile(local, join(folder, pick(fileNames)));
    }

    void makeFolder(bool local, const QString &path)
    {
        if (existsOn(local, path)) {
            return;
        }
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
        // A user's move never takes the place of what is there already, nor
        // makes a name longer than a file system takes ("m-" before "m-"...).
        if (existsOn(local, to) || nameOf(to).toUtf8().size() > 255) {
            return;
        }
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

    // The local tree without conflict copies, files or folders; the versions
    // in them go to `copies`. A file that holds anything but one whole write
    // is reported in `error`. Temporary files of downloads and renames are
    // left out: a killed run leaves them behind.
    Tree localTree(QSet<QByteArray> *copies, QString *error)
    {
        Tree tree;
        QDirIterator it(_folder.localRoot, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
            QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            const QString path = it.filePath().mid(_folder.localRoot.size());
            if (isTemporary(path)) {
                continue;
            }
            const bool copy = inConflictCopy(path);
            if (it.fileInfo().isDir()) {
                if (!copy) {
                    tree.insert(path + QLatin1Char('/'), QByteArray());
                }
                continue;
            }
            QFile file(it.filePath());
            file.open(QIODevice::ReadOnly);
            const QByteArray content = file.readAll();
            if (!isWhole(content) && error->isEmpty()) {
                *error = QStringLiteral("the local file %1 holds no whole version: %2").arg(path, QString::fromUtf8(content.left(80)));
            }
            if (copy) {
                copies->insert(tagOf(content));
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

    // The versions in the desktop trash.
    static QSet<QByteArray> trashedTags()
    {
        QSet<QByteArray> tags;
        for (const QString &path : trashFiles()) {
            QFile file(path);
            if (file.open(QIODevice::ReadOnly)) {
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
    // What the user wrote while this round's runs were under way, and the
    // versions those writes replaced.
    QSet<QByteArray> _writtenDuringRuns;
    QSet<QByteArray> _replacedDuringRuns;
    // The server folder that lost its create right this round (by id, as
    // the runs may move it), with the permissions it had.
    struct Dropped
    {
        qint64 fileId = 0;
        QString permissions;
    } _dropped;
    Figures _figures;
    QStringList _log;
    QString _configDir;
    // The server's certificate for the runs in a process of their own.
    QTemporaryDir _work;
    // How long after its start a run may be killed; grows to the longest
    // run seen, so that kills land anywhere in a run.
    qint64 _killWindowMs = 800;
    // A server file that took a folder's place this round: the first run
    // is killed during its download.
    QString _killDuringDownloadOf;
    // What the runs of the last round downloaded here, by path.
    QStringList _downloaded;
    // The second every local edit of a file gets on the road of conflicts
    // in one second (movesMeetingReplacements): the second conflict of the
    // file wants the conflict copy name of the first.
    QHash<QString, qint64> _conflictSeconds;
    // TESSARINE_SOAK_SAME_SECOND_CONFLICTS=0 leaves those conflicts out.
    const bool _sameSecondConflicts = environmentNumber("TESSARINE_SOAK_SAME_SECOND_CONFLICTS", 1) != 0;
};

} // namespace

class TestSyncSoak : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir _configDir;
    quint64 _seed = 1;
    int _rounds = 30;
    std::unique_ptr<SyncFolder> _folder;
    std::unique_ptr<Soak> _soak;
    QElapsedTimer _timer;
    bool _failed = false;

    void report(const char *what, int rounds)
    {
        const Figures &figures = _soak->figures();
        const double seconds = qMax<qint64>(1, _timer.elapsed()) / 1000.0;
        qInfo("soak: seed %llu, %s %d rounds, %d crossed, %d type changes, %d changes, %d writes during runs, %d create rights "
              "dropped, %d faults, %d runs (%d killed), %d conflict copies, nothing lost, %.0f s, %.2f rounds/s",
            _seed, what, rounds, figures.crossed, figures.typeChanges, figures.changes, figures.writesDuringRuns, figures.rightsDropped,
            figures.faults, figures.runs, figures.killed, figures.conflictCopies, seconds, figures.rounds / seconds);
        qInfo("soak: seed %llu, %s %d rounds, %d same-size same-time replacements before a removal here, %d server writes into a "
              "deletion there, %d same-size edits right after a download, %d runs cut off at a check",
            _seed, what, rounds, figures.sameSizeAndTimeReplacements, figures.serverWritesIntoDeletions, figures.editsAfterDownloads,
            figures.killedAtTheCheck);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        qRegisterMetaType<SyncFileItemPtr>();
        QVERIFY(_configDir.isValid());
        ConfigFile::setConfDir(_configDir.path());
        ConfigFile cfg;
        cfg.setPromptDeleteFiles(false);

        _seed = environmentNumber("TESSARINE_SOAK_SEED", 1);
        _rounds = int(environmentNumber("TESSARINE_SOAK_ROUNDS", 30));
        qInfo("soak: seed %llu, %d rounds", _seed, _rounds);
        _folder = std::make_unique<SyncFolder>();
        QVERIFY(_folder->isValid());
        _soak = std::make_unique<Soak>(*_folder, _seed, _configDir.path());
        _timer.start();
    }

    void cleanupTestCase()
    {
        if (_soak && !_failed) {
            report("all", _rounds);
        }
        _soak.reset();
        _folder.reset();
    }

    // One row per part of the rounds; all parts work on the same folder.
    void randomRoundsLoseNoVersionAndKeepBothSidesAndTheJournalInStep_data()
    {
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("last");
        const int rounds = int(environmentNumber("TESSARINE_SOAK_ROUNDS", 30));
        for (int first = 1; first <= rounds; first += roundsPerPart) {
            const int last = qMin(rounds, first + roundsPerPart - 1);
            QTest::addRow("rounds %d to %d", first, last) << first << last;
        }
    }

    void randomRoundsLoseNoVersionAndKeepBothSidesAndTheJournalInStep()
    {
        QFETCH(int, first);
        QFETCH(int, last);
        if (_failed) {
            QSKIP("an earlier part failed");
        }
        _failed = true;
        for (int round = first; round <= last; ++round) {
            const QString error = _soak->round(round);
            if (!error.isEmpty()) {
                qWarning("the round:\n%s", qPrintable(_soak->log()));
                QFAIL(qPrintable(QStringLiteral("seed %1, round %2: %3\nreplay with TESSARINE_SOAK_SEED=%1 TESSARINE_SOAK_ROUNDS=%2")
                                     .arg(_seed)
                                     .arg(round)
                                     .arg(abbreviated(error))));
            }
        }
        _failed = false;
        report("after", last);
    }
};

QTEST_GUILESS_MAIN(TestSyncSoak)
#include "tst_syncsoak.moc"
