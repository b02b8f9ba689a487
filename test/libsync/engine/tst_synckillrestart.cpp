// A sync process killed at a random moment of its run, again and again, and
// then started to the end: both sides must converge with nothing lost.
//
// The client is the helper program syncrun_child (one whole run, then exit);
// the server is the emulator's own program on loopback HTTPS with a data
// folder of the test's, so the server's tree lives on across the kills.
// Transfers are slowed a little and uploads go in small chunks, so that kills
// land in the middle of downloads, chunked uploads and the server's answers.
//
// Settable for longer local runs:
//   TESSARINE_KILLRESTART_SEED    seed of the random choices (printed at start)
//   TESSARINE_KILLRESTART_KILLS   how many runs to kill in all (default 16)
//   TESSARINE_KILLRESTART_KEEP    keep the folders and the client's logs

#include "rawjournal.h"
#include "controlledserver.h"

#include "common/syncjournaldb.h"
#include "config/configfile.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDirIterator>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>
#include <QtCore/QRandomGenerator>
#include <QtCore/QTemporaryDir>
#include <QtCore/QXmlStreamReader>
#include <QtTest/QtTest>

#include <sys/stat.h>

#include <map>
#include <set>

using namespace FHX;

namespace {

// QVERIFY for a function that returns a value.
#define CHECK_OR_RETURN(condition, value)                                                                               \
    do {                                                                                                                \
        if (!QTest::qVerify(static_cast<bool>(condition), #condition, "", __FILE__, __LINE__)) {                        \
            return value;                                                                                               \
        }                                                                                                               \
    } while (false)

const QString userId = QStringLiteral("alice");
const QByteArray password = "secret";
const QByteArray controlToken = "kill-restart-control";
// Chunks of uploads, and the size above which an upload is chunked.
constexpr int chunkSize = 256 * 1024;

// A tree as both sides hold it: files with their contents, and folders.
struct Tree
{
    std::map<QString, QByteArray> files;
    std::set<QString> folders;

    bool operator==(const Tree &other) const { return files == other.files && folders == other.folders; }
};

QString describe(const QByteArray &content)
{
    if (content.size() <= 60) {
        return QString::fromUtf8(content).trimmed();
    }
    return QStringLiteral("%1 bytes sha1 %2").arg(content.size()).arg(QString::fromLatin1(
        QCryptographicHash::hash(content, QCryptographicHash::Sha1).toHex().left(12)));
}

QStringList describe(const Tree &tree)
{
    QStringList out;
    for (const auto &folder : tree.folders) {
        out << folder + QLatin1Char('/');
    }
    for (const auto &file : tree.files) {
        out << file.first + QStringLiteral(" = ") + describe(file.second);
    }
    return out;
}

// Temporary files of downloads and of renames.
bool isTemporary(const QString &path)
{
    static const QRegularExpression temporary(QStringLiteral("(^|/)\\.[^/]*\\.~[0-9a-f]+$|(^|/)\\.~rename-"));
    return temporary.match(path).hasMatch();
}

bool isConflictCopy(const QString &path)
{
    return path.contains(QLatin1String(" (conflicted copy "));
}

// The file a conflict copy was made of: "d/a (conflicted copy 2026-...).txt"
// belongs to "d/a.txt".
QString conflictBase(const QString &copy)
{
    const qsizetype start = copy.lastIndexOf(QLatin1String(" (conflicted copy "));
    const qsizetype end = copy.indexOf(QLatin1Char(')'), start);
    return copy.left(start) + copy.mid(end + 1);
}

// Reads a folder on disk; names for which `skip` answers true are left out.
Tree readTree(const QString &root, const std::function<bool(const QString &)> &skip = {})
{
    Tree tree;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QString rel = it.filePath().mid(root.size() + 1);
        if (skip && skip(rel)) {
            continue;
        }
        if (it.fileInfo().isDir()) {
            tree.folders.insert(rel);
        } else {
            QFile file(it.filePath());
            if (file.open(QIODevice::ReadOnly)) {
                tree.files[rel] = file.readAll();
            } else {
                tree.files[rel] = "<unreadable>";
            }
        }
    }
    return tree;
}

// What one round changes, on which side, and what both sides must hold after.
struct Round
{
    Tree expected;
    // Files changed on both sides: the path and the two contents, one of
    // which stays under the path while the other goes to a conflict copy.
    std::map<QString, std::pair<QByteArray, QByteArray>> conflicts;
    QStringList log;
};

} // namespace

class TestSyncKillRestart : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir _dir;
    Fixtures::ControlledServer _server{userId, password, controlToken};
    QString _localRoot;
    QString _journalPath;
    QString _configDir;
    QString _certificatePath;
    QString _serverFiles;
    QRandomGenerator _random;
    quint32 _seed = 0;
    int _kills = 16;
    // At most this many kills before a round lets a run finish.
    static constexpr int killsPerRound = 6;
    // Modification times of the changes: in the past, so uploads need not
    // wait, and never the same twice, so every edit is seen as one.
    qint64 _nextTime = 1700000000;
    // How long a kill may wait after the start; grows to the longest run seen.
    qint64 _killWindowMs = 1500;
    int _childRuns = 0;
    int _killsInRun = 0;
    QString _lastOutput;
    QString _lastLogPath;

    static int environmentNumber(const char *name, int fallback)
    {
        bool ok = false;
        const int value = qEnvironmentVariableIntValue(name, &ok);
        return ok && value >= 0 ? value : fallback;
    }

    // --- changes on each side ---

    void writeLocal(const QString &path, const QByteArray &content)
    {
        const QString full = _localRoot + path;
        QDir().mkpath(QFileInfo(full).absolutePath());
        QFile file(full);
        QVERIFY2(file.open(QIODevice::WriteOnly) && file.write(content) == content.size() && file.flush(), qPrintable(full));
        QVERIFY(file.setFileTime(QDateTime::fromSecsSinceEpoch(_nextTime++), QFileDevice::FileModificationTime));
    }

    void writeRemote(const QString &path, const QByteArray &content)
    {
        const int status = _server.writeFile(path, content, _nextTime++);
        QVERIFY2(status == 200, qPrintable(QStringLiteral("writing %1 on the server: %2").arg(path).arg(status)));
    }

    void moveRemote(const QString &from, const QString &to)
    {
        const QUrl destination = _server.address(_server.davPath(to));
        const int status = _server.dav("MOVE", from, {{"Destination", destination.toEncoded()}, {"Overwrite", "F"}});
        QVERIFY2(status == 201 || status == 204, qPrintable(QStringLiteral("moving %1 on the server: %2").arg(from).arg(status)));
    }

    void removeRemote(const QString &path)
    {
        const int status = _server.dav("DELETE", path);
        QVERIFY2(status == 204, qPrintable(QStringLiteral("deleting %1 on the server: %2").arg(path).arg(status)));
    }

    QByteArray smallContent(const QString &what)
    {
        return what.toUtf8() + " #" + QByteArray::number(_random.generate(), 16) + '\n';
    }

    // Large enough for several chunks and a download that takes a while.
    QByteArray bigContent()
    {
        QByteArray content(int(chunkSize * 4 + _random.bounded(chunkSize * 4)), Qt::Uninitialized);
        _random.fillRange(reinterpret_cast<quint32 *>(content.data()), content.size() / 4);
        return content;
    }

    // --- the helper program ---

    QProcess *startChild()
    {
        auto *child = new QProcess(this);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("FERNHOLD_CHUNK_SIZE"), QString::number(chunkSize));
        environment.insert(QStringLiteral("FERNHOLD_MIN_CHUNK_SIZE"), QString::number(chunkSize));
        environment.insert(QStringLiteral("FERNHOLD_MAX_CHUNK_SIZE"), QString::number(chunkSize));
        child->setProcessEnvironment(environment);
        _lastLogPath = _dir.filePath(QStringLiteral("child-%1.log").arg(++_childRuns));
        child->setStandardErrorFile(_lastLogPath);
        child->start(QStringLiteral(SYNCRUN_CHILD_PATH),
            {QStringLiteral("--local"), _localRoot, QStringLiteral("--journal"), _journalPath, QStringLiteral("--url"), _server.url().toString(),
                QStringLiteral("--user"), userId, QStringLiteral("--password"), QString::fromUtf8(password),
                QStringLiteral("--certificate"), _certificatePath, QStringLiteral("--config"), _configDir,
                QStringLiteral("--exclude-list"), QStringLiteral(SYSTEM_EXCLUDE_LIST)});
        return child;
    }

    // The end of the last run's log, for a failure message.
    QString lastLogTail() const
    {
        QFile log(_lastLogPath);
        if (!log.open(QIODevice::ReadOnly)) {
            return {};
        }
        const QList<QByteArray> lines = log.readAll().split('\n');
        return QString::fromUtf8(lines.mid(qMax<qsizetype>(0, lines.size() - 40)).join('\n'));
    }

    // Runs the helper to its end: its exit code, -1 when it did not end.
    int runToEnd()
    {
        std::unique_ptr<QProcess> child(startChild());
        QElapsedTimer clock;
        clock.start();
        const bool ended = child->waitForFinished(120000);
        _lastOutput = QString::fromUtf8(child->readAllStandardOutput());
        if (!ended) {
            child->kill();
            child->waitForFinished(30000);
            return -1;
        }
        _killWindowMs = qMax(_killWindowMs, clock.elapsed());
        return child->exitStatus() == QProcess::NormalExit ? child->exitCode() : -1;
    }

    // Starts the helper `kills` times and kills it at a random moment of its
    // run; stops early when a run gets to its end first.
    void killRepeatedly(int kills, const QString &stage)
    {
        for (int kill = 0; kill < kills; ++kill) {
            std::unique_ptr<QProcess> child(startChild());
            QVERIFY2(child->waitForStarted(30000), qPrintable(child->errorString()));
            const int delay = int(_random.bounded(qint64(10), _killWindowMs));
            if (child->waitForFinished(delay)) {
                const QString output = QString::fromUtf8(child->readAllStandardOutput());
                QVERIFY2(child->exitStatus() == QProcess::NormalExit && child->exitCode() == 0,
                    qPrintable(QStringLiteral("%1, kill %2 (seed %3): a run that was not killed failed:\n%4\n%5")
                                   .arg(stage).arg(kill).arg(_seed).arg(output, lastLogTail())));
                qInfo("%s: the run ended by itself before kill %d", qPrintable(stage), kill + 1);
                return;
            }
            child->kill();
            QVERIFY(child->waitForFinished(30000));
            ++_killsInRun;
        }
    }

    // --- what both sides hold ---

    bool skipLocal(const QString &rel) const
    {
        const QString journalName = QFileInfo(_journalPath).fileName();
        return rel.startsWith(journalName);
    }

    Tree localTree() const
    {
        return readTree(QDir(_localRoot).absolutePath(), [this](const QString &rel) { return skipLocal(rel); });
    }

    Tree serverTree() const { return readTree(_serverFiles); }

    // Both sides hold the same tree; it is the expected one, except that a
    // file changed on both sides holds one of its two contents and a conflict
    // copy beside it holds the other.
    void checkConverged(const Round &round, const QString &stage)
    {
        const Tree local = localTree();
        const Tree server = serverTree();
        QVERIFY2(local == server,
            qPrintable(QStringLiteral("%1 (seed %2): the sides differ\nlocal:\n%3\nserver:\n%4")
                           .arg(stage).arg(_seed).arg(describe(local).join(QLatin1Char('\n')), describe(server).join(QLatin1Char('\n')))));

        Tree plain = local;
        std::map<QString, QStringList> copies;
        for (auto it = plain.files.begin(); it != plain.files.end();) {
            if (isConflictCopy(it->first) && !round.expected.files.count(it->first)) {
                copies[conflictBase(it->first)].append(it->first);
                it = plain.files.erase(it);
            } else {
                ++it;
            }
        }
        QStringList problems;
        for (const auto &conflict : round.conflicts) {
            const QString &path = conflict.first;
            const QStringList &copyPaths = copies[path];
            const QByteArray main = plain.files.count(path) ? plain.files.at(path) : QByteArray();
            const QByteArray copy = copyPaths.size() == 1 ? local.files.at(copyPaths.first()) : QByteArray();
            const auto &contents = conflict.second;
            if (!((main == contents.first && copy == contents.second) || (main == contents.second && copy == contents.first))) {
                problems << QStringLiteral("%1, changed on both sides, holds %2 with %3 conflict copies (local change %4, server change %5)")
                                .arg(path, describe(main)).arg(copyPaths.size()).arg(describe(contents.first), describe(contents.second));
            }
            copies.erase(path);
            if (main.isEmpty()) {
                continue;
            }
            plain.files[path] = round.expected.files.at(path);
        }
        for (const auto &copy : copies) {
            for (const QString &path : copy.second) {
                const bool same = plain.files.count(copy.first) && plain.files.at(copy.first) == local.files.at(path);
                problems << QStringLiteral("an unexpected conflict copy %1 (%2 the file's own content)").arg(path, same ? QStringLiteral("with") : QStringLiteral("not"));
            }
        }
        for (const auto &file : round.expected.files) {
            if (!plain.files.count(file.first)) {
                problems << QStringLiteral("lost %1 = %2").arg(file.first, describe(file.second));
            } else if (plain.files.at(file.first) != file.second) {
                problems << QStringLiteral("%1 holds %2 instead of %3").arg(file.first, describe(plain.files.at(file.first)), describe(file.second));
            }
        }
        for (const auto &file : plain.files) {
            if (!round.expected.files.count(file.first)) {
                problems << QStringLiteral("an unexpected file %1 = %2").arg(file.first, describe(file.second));
            }
        }
        if (plain.folders != round.expected.folders) {
            problems << QStringLiteral("folders %1 instead of %2")
                            .arg(QStringList(plain.folders.begin(), plain.folders.end()).join(QLatin1Char(' ')),
                                QStringList(round.expected.folders.begin(), round.expected.folders.end()).join(QLatin1Char(' ')));
        }
        QVERIFY2(problems.isEmpty(), qPrintable(QStringLiteral("%1 (seed %2):\n%3\nchanges of the round:\n%4")
                                                    .arg(stage).arg(_seed).arg(problems.join(QLatin1Char('\n')), round.log.join(QLatin1Char('\n')))));
    }

    // What the server lists for each entry: ETag and long file id.
    std::map<QString, std::pair<QByteArray, QByteArray>> serverListing(const Tree &tree)
    {
        std::map<QString, std::pair<QByteArray, QByteArray>> listing;
        QStringList folders{QString()};
        for (const auto &folder : tree.folders) {
            folders << folder;
        }
        const QString prefix = QStringLiteral("/remote.php/dav/files/") + userId + QLatin1Char('/');
        for (const QString &folder : std::as_const(folders)) {
            QByteArray answer;
            const int status = _server.dav("PROPFIND", folder, {{"Depth", "1"}, {"Content-Type", "application/xml"}},
                "<?xml version=\"1.0\"?><d:propfind xmlns:d=\"DAV:\" xmlns:fh=\"http://fernhold.org/ns\"><d:prop>"
                "<d:getetag/><fh:id/></d:prop></d:propfind>",
                &answer);
            if (status != 207) {
                listing[folder] = {"<PROPFIND " + QByteArray::number(status) + '>', {}};
                continue;
            }
            QXmlStreamReader reader(answer);
            QString href;
            QByteArray etag;
            QByteArray id;
            while (!reader.atEnd()) {
                reader.readNext();
                if (reader.isStartElement() && reader.name() == QLatin1String("response")) {
                    href.clear();
                    etag.clear();
                    id.clear();
                } else if (reader.isStartElement() && reader.name() == QLatin1String("href")) {
                    href = QUrl::fromPercentEncoding(reader.readElementText().toUtf8());
                } else if (reader.isStartElement() && reader.name() == QLatin1String("getetag")) {
                    etag = reader.readElementText().toUtf8();
                    etag.replace('"', QByteArray());
                } else if (reader.isStartElement() && reader.name() == QLatin1String("id")) {
                    id = reader.readElementText().toUtf8();
                } else if (reader.isEndElement() && reader.name() == QLatin1String("response")) {
                    QString path = href.mid(href.indexOf(prefix) + prefix.size());
                    if (path.endsWith(QLatin1Char('/'))) {
                        path.chop(1);
                    }
                    if (!path.isEmpty()) {
                        listing[path] = {etag, id};
                    }
                }
            }
        }
        return listing;
    }

    // The journal records exactly what both sides hold, as the server lists
    // it and as it lies on disk, and keeps no transfer or error behind. Right
    // after the run that changed the server, its folders have new ETags that
    // only the next run takes in; `folderEtags` says whether they count yet.
    void checkJournal(const QString &stage, bool folderEtags)
    {
        const Tree local = localTree();
        const auto listing = serverListing(local);
        Fixtures::RawJournal raw(_journalPath);
        QStringList problems;
        const QStringList integrity = raw.rows("PRAGMA integrity_check;");
        if (integrity != QStringList{QStringLiteral("ok")}) {
            problems << QStringLiteral("integrity: ") + integrity.join(QLatin1Char(' '));
        }
        std::set<QString> recorded;
        const QStringList rows = raw.rows("SELECT path, type, inode, modtime, filesize, md5, fileid FROM metadata;");
        for (const QString &row : rows) {
            const QStringList columns = row.split(QLatin1Char('|'));
            if (columns.size() != 7) {
                problems << QStringLiteral("unreadable row ") + row;
                continue;
            }
            const QString path = columns.at(0);
            recorded.insert(path);
            const bool isFolder = columns.at(1) == QLatin1String("2");
            struct stat st {};
            if (::lstat(QFile::encodeName(_localRoot + path).constData(), &st) != 0) {
                problems << QStringLiteral("a record of %1, which is not on disk").arg(path);
                continue;
            }
            if (isFolder != S_ISDIR(st.st_mode) || (!isFolder && columns.at(1) != QLatin1String("0"))) {
                problems << QStringLiteral("%1 recorded with type %2").arg(path, columns.at(1));
            }
            if (columns.at(2).toULongLong() != quint64(st.st_ino)) {
                problems << QStringLiteral("%1 recorded with inode %2, on disk %3").arg(path, columns.at(2)).arg(quint64(st.st_ino));
            }
            if (!isFolder && (columns.at(3).toLongLong() != qint64(st.st_mtime) || columns.at(4).toLongLong() != qint64(st.st_size))) {
                problems << QStringLiteral("%1 recorded with time %2 and size %3, on disk %4 and %5")
                                .arg(path, columns.at(3), columns.at(4)).arg(qint64(st.st_mtime)).arg(qint64(st.st_size));
            }
            const auto server = listing.find(path);
            if (server == listing.end()) {
                problems << QStringLiteral("a record of %1, which the server does not list").arg(path);
            } else if ((server->second.first != columns.at(5).toUtf8() && (folderEtags || !isFolder))
                || server->second.second != columns.at(6).toUtf8()) {
                problems << QStringLiteral("%1 recorded with ETag %2 and id %3, the server lists %4 and %5")
                                .arg(path, columns.at(5), columns.at(6), QString::fromUtf8(server->second.first), QString::fromUtf8(server->second.second));
            }
        }
        for (const auto &file : local.files) {
            if (!recorded.count(file.first) && !isTemporary(file.first)) {
                problems << QStringLiteral("no record of the file ") + file.first;
            }
        }
        for (const auto &folder : local.folders) {
            if (!recorded.count(folder)) {
                problems << QStringLiteral("no record of the folder ") + folder;
            }
        }
        for (const char *table : {"downloadinfo", "uploadinfo", "async_poll", "blacklist"}) {
            const QStringList left = raw.rows(QByteArray("SELECT * FROM ") + table + ';');
            if (!left.isEmpty()) {
                problems << QStringLiteral("left in %1: %2").arg(QLatin1String(table), left.join(QStringLiteral("; ")));
            }
        }
        QVERIFY2(problems.isEmpty(), qPrintable(QStringLiteral("%1 (seed %2), the journal:\n%3").arg(stage).arg(_seed).arg(problems.join(QLatin1Char('\n')))));
    }

    // Temporary files of downloads and renames, and chunks of uploads on the
    // server, that no later run would clean up once everything is in sync.
    void checkNoTemporaryFiles(const QString &stage)
    {
        QStringList left;
        const Tree local = localTree();
        for (const auto &file : local.files) {
            if (isTemporary(file.first)) {
                left << file.first;
            }
        }
        // Chunks of uploads on the server: the client deletes those of uploads
        // it gave up, and the server those it joined.
        for (const QString &area : {QStringLiteral("uploads"), QStringLiteral("uploads-chunking")}) {
            const QString folder = QFileInfo(_serverFiles).absolutePath() + QLatin1Char('/') + area;
            QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
            while (it.hasNext()) {
                left << QStringLiteral("server ") + area + QLatin1Char('/') + QFileInfo(it.next()).fileName();
            }
        }
        QVERIFY2(left.isEmpty(), qPrintable(QStringLiteral("%1 (seed %2): temporary files left: %3").arg(stage).arg(_seed).arg(left.join(QLatin1Char(' ')))));
    }

    // After the kills: one run to its end succeeds, a second one has nothing
    // left to transfer, and everything adds up.
    void finishAndCheck(const Round &round, const QString &stage)
    {
        const int exitCode = runToEnd();
        QVERIFY2(exitCode == 0, qPrintable(QStringLiteral("%1 (seed %2): the run after the kills ended with %3:\n%4\n%5")
                                               .arg(stage).arg(_seed).arg(exitCode).arg(_lastOutput, lastLogTail())));
        // What the journal says of the files must be right already.
        checkJournal(stage + QStringLiteral(", after the run to the end"), false);
        if (QTest::currentTestFailed()) {
            return;
        }
        const int again = runToEnd();
        QVERIFY2(again == 0, qPrintable(QStringLiteral("%1 (seed %2): the second run ended with %3:\n%4\n%5")
                                            .arg(stage).arg(_seed).arg(again).arg(_lastOutput, lastLogTail())));
        QStringList moved;
        for (const QString &line : _lastOutput.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            // Taking in the server's new folder ETags and the permissions of
            // uploaded files is all a quiet run does.
            if (line.startsWith(QLatin1String("item ")) && !line.startsWith(QLatin1String("item UPDATE_METADATA "))) {
                moved << line;
            }
        }
        QVERIFY2(moved.isEmpty(), qPrintable(QStringLiteral("%1 (seed %2): the second run still had work:\n%3").arg(stage).arg(_seed).arg(moved.join(QLatin1Char('\n')))));
        // A failed test runs no more event loops, so each check needs the
        // ones before it to have passed.
        checkNoTemporaryFiles(stage);
        if (!QTest::currentTestFailed()) {
            checkConverged(round, stage);
        }
        if (!QTest::currentTestFailed()) {
            checkJournal(stage, true);
        }
    }

    // --- the scenarios ---

    // Before the first sync: a tree on the server, another one on the local
    // side, a few large files on each.
    Round firstSync()
    {
        Round round;
        for (const QString &folder : {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("C/deep")}) {
            round.expected.folders.insert(folder);
        }
        const auto remoteFile = [&](const QString &path, const QByteArray &content) {
            writeRemote(path, content);
            round.expected.files[path] = content;
        };
        const auto localFile = [&](const QString &path, const QByteArray &content) {
            writeLocal(path, content);
            round.expected.files[path] = content;
        };
        remoteFile(QStringLiteral("A/a1.txt"), smallContent(QStringLiteral("server a1")));
        remoteFile(QStringLiteral("A/a2.txt"), smallContent(QStringLiteral("server a2")));
        remoteFile(QStringLiteral("A/big-a.bin"), bigContent());
        remoteFile(QStringLiteral("B/b1.txt"), smallContent(QStringLiteral("server b1")));
        remoteFile(QStringLiteral("B/big-b.bin"), bigContent());
        remoteFile(QStringLiteral("root.txt"), smallContent(QStringLiteral("server root")));
        localFile(QStringLiteral("C/c1.txt"), smallContent(QStringLiteral("local c1")));
        localFile(QStringLiteral("C/c2.txt"), smallContent(QStringLiteral("local c2")));
        localFile(QStringLiteral("C/big-c.bin"), bigContent());
        localFile(QStringLiteral("C/deep/d1.txt"), smallContent(QStringLiteral("local d1")));
        localFile(QStringLiteral("C/deep/big-d.bin"), bigContent());
        localFile(QStringLiteral("top.txt"), smallContent(QStringLiteral("local top")));
        return round;
    }

    // Changes on both sides of a synced tree, each on paths of its own but
    // one: new files, edits, deletes, renames of files and of a folder, a
    // delete on one side of what the other side edited, and an edit on both.
    Round changes(int number, const Tree &synced)
    {
        Round round;
        round.expected = synced;
        Tree &expected = round.expected;
        const QString tag = QStringLiteral("r%1").arg(number);

        // A folder renamed locally and one deleted or renamed on the server;
        // nothing else touches what is inside them.
        QStringList topFolders;
        for (const auto &folder : synced.folders) {
            if (!folder.contains(QLatin1Char('/'))) {
                topFolders << folder;
            }
        }
        std::shuffle(topFolders.begin(), topFolders.end(), _random);
        QString localRenamed;
        QString remoteChanged;
        if (topFolders.size() >= 3) {
            localRenamed = topFolders.takeFirst();
            remoteChanged = topFolders.takeFirst();
        }
        const auto inside = [](const QString &path, const QString &folder) {
            return !folder.isEmpty() && path.startsWith(folder + QLatin1Char('/'));
        };
        QStringList files;
        for (const auto &file : synced.files) {
            if (!inside(file.first, localRenamed) && !inside(file.first, remoteChanged)) {
                files << file.first;
            }
        }
        std::shuffle(files.begin(), files.end(), _random);
        QStringList folders{QString()};
        for (const auto &folder : synced.folders) {
            if (folder != localRenamed && !inside(folder, localRenamed) && folder != remoteChanged && !inside(folder, remoteChanged)) {
                folders << folder;
            }
        }
        const auto pickFolder = [&]() { return folders.at(int(_random.bounded(int(folders.size())))); };
        const auto join = [](const QString &folder, const QString &name) { return folder.isEmpty() ? name : folder + QLatin1Char('/') + name; };
        const auto newContent = [&](const QString &path, const QString &what) {
            return path.contains(QLatin1String("big-")) ? bigContent() : smallContent(what + QLatin1Char(' ') + path);
        };
        const auto moveTree = [&](const QString &from, const QString &to) {
            Tree moved;
            for (const auto &file : expected.files) {
                moved.files[file.first == from || inside(file.first, from) ? to + file.first.mid(from.size()) : file.first] = file.second;
            }
            for (const auto &folder : expected.folders) {
                moved.folders.insert(folder == from || inside(folder, from) ? to + folder.mid(from.size()) : folder);
            }
            expected = moved;
        };
        const auto removeTree = [&](const QString &path) {
            for (auto it = expected.files.begin(); it != expected.files.end();) {
                it = it->first == path || inside(it->first, path) ? expected.files.erase(it) : std::next(it);
            }
            for (auto it = expected.folders.begin(); it != expected.folders.end();) {
                it = *it == path || inside(*it, path) ? expected.folders.erase(it) : std::next(it);
            }
        };
        const auto take = [&files]() { return files.isEmpty() ? QString() : files.takeFirst(); };
        const auto note = [&round](const QString &line) { round.log << line; };

        if (!localRenamed.isEmpty()) {
            const QString to = localRenamed + QLatin1Char('-') + tag;
            CHECK_OR_RETURN(QDir().rename(_localRoot + localRenamed, _localRoot + to), round);
            moveTree(localRenamed, to);
            note(QStringLiteral("local: folder %1 renamed to %2").arg(localRenamed, to));
        }
        if (!remoteChanged.isEmpty()) {
            if (_random.bounded(2) == 0) {
                removeRemote(remoteChanged);
                removeTree(remoteChanged);
                note(QStringLiteral("server: folder %1 deleted").arg(remoteChanged));
            } else {
                const QString to = remoteChanged + QLatin1Char('-') + tag;
                moveRemote(remoteChanged, to);
                moveTree(remoteChanged, to);
                note(QStringLiteral("server: folder %1 renamed to %2").arg(remoteChanged, to));
            }
        }

        // Edits on both sides of one file, not itself a conflict copy, so that
        // the copy it gets is told apart from older ones.
        const auto plain = std::find_if(files.begin(), files.end(), [](const QString &path) { return !isConflictCopy(path); });
        if (plain != files.end()) {
            const QString path = *plain;
            files.erase(plain);
            const QByteArray mine = newContent(path, QStringLiteral("local edit ") + tag);
            const QByteArray theirs = newContent(path, QStringLiteral("server edit ") + tag);
            writeLocal(path, mine);
            writeRemote(path, theirs);
            expected.files[path] = theirs;
            round.conflicts[path] = {mine, theirs};
            note(QStringLiteral("both: %1 edited").arg(path));
        }
        for (int i = 0; i < 2; ++i) {
            if (const QString path = take(); !path.isEmpty()) {
                const QByteArray content = newContent(path, QStringLiteral("local edit ") + tag);
                writeLocal(path, content);
                expected.files[path] = content;
                note(QStringLiteral("local: %1 edited").arg(path));
            }
            if (const QString path = take(); !path.isEmpty()) {
                const QByteArray content = newContent(path, QStringLiteral("server edit ") + tag);
                writeRemote(path, content);
                expected.files[path] = content;
                note(QStringLiteral("server: %1 edited").arg(path));
            }
        }
        if (const QString path = take(); !path.isEmpty()) {
            CHECK_OR_RETURN(QFile::remove(_localRoot + path), round);
            expected.files.erase(path);
            note(QStringLiteral("local: %1 deleted").arg(path));
        }
        if (const QString path = take(); !path.isEmpty()) {
            removeRemote(path);
            expected.files.erase(path);
            note(QStringLiteral("server: %1 deleted").arg(path));
        }
        // A delete on one side of what the other side edited keeps the edit.
        if (const QString path = take(); !path.isEmpty()) {
            CHECK_OR_RETURN(QFile::remove(_localRoot + path), round);
            const QByteArray content = newContent(path, QStringLiteral("server edit ") + tag);
            writeRemote(path, content);
            expected.files[path] = content;
            note(QStringLiteral("local: %1 deleted, server: edited").arg(path));
        }
        if (const QString path = take(); !path.isEmpty()) {
            removeRemote(path);
            const QByteArray content = newContent(path, QStringLiteral("local edit ") + tag);
            writeLocal(path, content);
            expected.files[path] = content;
            note(QStringLiteral("server: %1 deleted, local: edited").arg(path));
        }
        if (const QString path = take(); !path.isEmpty()) {
            const QString to = join(pickFolder(), QFileInfo(path).completeBaseName() + QLatin1Char('-') + tag + QLatin1Char('.') + QFileInfo(path).suffix());
            CHECK_OR_RETURN(QDir().rename(_localRoot + path, _localRoot + to), round);
            expected.files[to] = expected.files.at(path);
            expected.files.erase(path);
            note(QStringLiteral("local: %1 moved to %2").arg(path, to));
        }
        if (const QString path = take(); !path.isEmpty()) {
            const QString to = join(pickFolder(), QFileInfo(path).completeBaseName() + QStringLiteral("-s") + tag + QLatin1Char('.') + QFileInfo(path).suffix());
            moveRemote(path, to);
            expected.files[to] = expected.files.at(path);
            expected.files.erase(path);
            note(QStringLiteral("server: %1 moved to %2").arg(path, to));
        }

        // New files and folders on each side.
        const auto addLocal = [&](const QString &path, const QByteArray &content) {
            writeLocal(path, content);
            expected.files[path] = content;
            note(QStringLiteral("local: %1 new").arg(path));
        };
        const auto addRemote = [&](const QString &path, const QByteArray &content) {
            writeRemote(path, content);
            expected.files[path] = content;
            note(QStringLiteral("server: %1 new").arg(path));
        };
        addLocal(join(pickFolder(), QStringLiteral("new-%1.txt").arg(tag)), smallContent(QStringLiteral("local new")));
        addLocal(join(pickFolder(), QStringLiteral("big-new-%1.bin").arg(tag)), bigContent());
        addRemote(join(pickFolder(), QStringLiteral("snew-%1.txt").arg(tag)), smallContent(QStringLiteral("server new")));
        addRemote(join(pickFolder(), QStringLiteral("big-snew-%1.bin").arg(tag)), bigContent());
        const QString localFolder = QStringLiteral("L-") + tag;
        CHECK_OR_RETURN(QDir().mkpath(_localRoot + localFolder + QStringLiteral("/sub")), round);
        expected.folders.insert(localFolder);
        expected.folders.insert(localFolder + QStringLiteral("/sub"));
        addLocal(localFolder + QStringLiteral("/sub/big-l.bin"), bigContent());
        addLocal(localFolder + QStringLiteral("/l.txt"), smallContent(QStringLiteral("local folder")));
        const QString remoteFolder = QStringLiteral("S-") + tag;
        expected.folders.insert(remoteFolder);
        addRemote(remoteFolder + QStringLiteral("/s.txt"), smallContent(QStringLiteral("server folder")));
        addRemote(remoteFolder + QStringLiteral("/big-s.bin"), bigContent());
        return round;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        bool seeded = false;
        const uint fromEnvironment = qEnvironmentVariable("TESSARINE_KILLRESTART_SEED").toUInt(&seeded);
        _seed = seeded ? fromEnvironment : QRandomGenerator::global()->generate();
        _random.seed(_seed);
        _kills = environmentNumber("TESSARINE_KILLRESTART_KILLS", _kills);
        qInfo("seed %u, %d kills (TESSARINE_KILLRESTART_SEED, TESSARINE_KILLRESTART_KILLS)", _seed, _kills);

        _localRoot = _dir.filePath(QStringLiteral("local")) + QLatin1Char('/');
        _configDir = _dir.filePath(QStringLiteral("config"));
        _certificatePath = _dir.filePath(QStringLiteral("server.pem"));
        const QString data = _dir.filePath(QStringLiteral("server"));
        _serverFiles = data + QLatin1Char('/') + userId + QStringLiteral("/files");
        QVERIFY(QDir().mkpath(_localRoot) && QDir().mkpath(_configDir) && QDir().mkpath(data));

        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(ConfigFile::setConfDir(_configDir));
        ConfigFile().setPromptDeleteFiles(false);

        QVERIFY2(_server.start(QStringLiteral(TEST_SERVER_PROGRAM), data, _certificatePath), "the server did not start");

        _journalPath = _localRoot + SyncJournalDb::makeDbName(_localRoot, _server.url(), QStringLiteral("/"), userId);

        // Chunked uploads, and conflict copies that go to the server too, so
        // both sides can be compared whole.
        QCOMPARE(_server.control("POST", QStringLiteral("capabilities"), {{QStringLiteral("path"), QStringLiteral("dav/chunking")}, {QStringLiteral("value"), QStringLiteral("1.0")}}), 200);
        QCOMPARE(_server.control("POST", QStringLiteral("capabilities"), {{QStringLiteral("path"), QStringLiteral("uploadConflictFiles")}, {QStringLiteral("value"), true}}), 200);
        // Slow answers: a download trickles in, chunks, moves and deletes
        // take effect before their answer comes, so kills land in between.
        const QList<QJsonObject> faults{
            {{QStringLiteral("method"), QStringLiteral("GET")}, {QStringLiteral("path"), QStringLiteral("*/dav/files/*")},
                {QStringLiteral("trickleBytes"), 128 * 1024}, {QStringLiteral("trickleIntervalMs"), 15}},
            {{QStringLiteral("method"), QStringLiteral("PUT")}, {QStringLiteral("path"), QStringLiteral("*/dav/*")}, {QStringLiteral("delayMs"), 20}},
            {{QStringLiteral("method"), QStringLiteral("MOVE")}, {QStringLiteral("path"), QStringLiteral("*/dav/*")}, {QStringLiteral("delayMs"), 30}},
            {{QStringLiteral("method"), QStringLiteral("DELETE")}, {QStringLiteral("path"), QStringLiteral("*/dav/*")}, {QStringLiteral("delayMs"), 20}},
            {{QStringLiteral("method"), QStringLiteral("MKCOL")}, {QStringLiteral("path"), QStringLiteral("*/dav/*")}, {QStringLiteral("delayMs"), 20}},
        };
        for (const QJsonObject &fault : faults) {
            QCOMPARE(_server.control("POST", QStringLiteral("faults"), fault), 200);
        }
    }

    void cleanupTestCase()
    {
        // The logs of every client run, for a closer look at a failure.
        if (qEnvironmentVariableIsSet("TESSARINE_KILLRESTART_KEEP")) {
            _dir.setAutoRemove(false);
            qInfo("kept %s", qPrintable(_dir.path()));
        }
        _server.stop();
        qInfo("%d runs of the client, %d of them killed (seed %u)", _childRuns, _killsInRun, _seed);
    }

    // Rounds of changes on both sides, each with runs killed until one gets
    // to its end by itself or the round has had its share of kills, then
    // runs to the end and the checks; until all the kills are spent.
    void killedRunsConvergeWithNothingLost()
    {
        Round round = firstSync();
        QString stage = QStringLiteral("first sync");
        for (int number = 1;; ++number) {
            QVERIFY(!QTest::currentTestFailed());
            killRepeatedly(qMin(killsPerRound, _kills - _killsInRun), stage);
            QVERIFY(!QTest::currentTestFailed());
            finishAndCheck(round, stage);
            QVERIFY(!QTest::currentTestFailed());
            if (_killsInRun >= _kills) {
                break;
            }
            stage = QStringLiteral("round %1").arg(number);
            round = changes(number, localTree());
        }
    }
};

QTEST_GUILESS_MAIN(TestSyncKillRestart)
#include "tst_synckillrestart.moc"
