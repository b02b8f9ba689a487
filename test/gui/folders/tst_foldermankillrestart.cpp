// The program killed at random moments while it syncs changes made on both
// sides, then started again: the tree, the server and the journal must agree
// in the end, with nothing lost.
//
// The program `tessarine` runs from a configuration folder of the test's,
// saved by the host program foldermanhost (its account's password in the
// session's keychain, the server's certificate kept by the account as one
// the user accepted); the server is the emulator's own program on loopback
// HTTPS with a data folder that lives on across the kills. Answers are
// slowed a little so that kills land in the middle of transfers. What the
// program does is read from its log, which it writes to its standard output.
//
// Settable for longer local runs:
//   TESSARINE_FOLDERMAN_KILLS_SEED   seed of the random choices (printed at start)
//   TESSARINE_FOLDERMAN_KILLS        how many times to kill the program in all (default 3)
//   TESSARINE_FOLDERMAN_KILLS_KEEP   keep the folders and the program's logs

#include "rawjournal.h"
#include "controlledserver.h"

#include <QtCore/QDirIterator>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>
#include <QtCore/QRandomGenerator>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include <sys/stat.h>

#include <map>
#include <set>

namespace {

const QString userId = QStringLiteral("alice");
const QByteArray password = "secret";
const QByteArray controlToken = "folderman-kill-control";

struct Tree
{
    std::map<QString, QByteArray> files;
    std::set<QString> folders;

    bool operator==(const Tree &other) const { return files == other.files && folders == other.folders; }
};

QStringList describe(const Tree &tree)
{
    QStringList out;
    for (const auto &folder : tree.folders) {
        out << folder + QLatin1Char('/');
    }
    for (const auto &file : tree.files) {
        out << QStringLiteral("%1 = %2 bytes %3").arg(file.first).arg(file.second.size()).arg(QString::fromUtf8(file.second.left(40)).trimmed());
    }
    return out;
}

// What is no file of the user's: the journal, the watcher's test files,
// temporary files of transfers.
bool isBookkeeping(const QString &relative)
{
    const QString name = relative.section(QLatin1Char('/'), -1);
    return name.startsWith(QLatin1String(".sync_")) || name.startsWith(QLatin1String(".stratovel"))
        || name.contains(QLatin1String(".~")) || name.startsWith(QLatin1String(".~rename-"));
}

Tree readTree(const QString &root)
{
    Tree tree;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QString relative = it.filePath().mid(root.size() + 1);
        if (isBookkeeping(relative)) {
            continue;
        }
        if (it.fileInfo().isDir()) {
            tree.folders.insert(relative);
        } else {
            QFile file(it.filePath());
            tree.files[relative] = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
        }
    }
    return tree;
}

} // namespace

class TestFolderManKillRestart : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir _dir;
    Fixtures::ControlledServer _server{userId, password, controlToken};
    QString _localRoot;
    QString _configDir;
    QString _certificatePath;
    QString _serverFiles;
    QRandomGenerator _random;
    quint32 _seed = 0;
    int _kills = 3;
    int _killed = 0;
    int _starts = 0;
    QString _lastLog;
    // Later than every earlier change, so that each edit is seen as one.
    qint64 _nextTime = 1700000000;
    Tree _expected;

    // --- changes ---

    QByteArray content(const QString &what)
    {
        QByteArray bytes = what.toUtf8() + " #" + QByteArray::number(_random.generate(), 16) + '\n';
        // Now and then a file large enough to be caught in the middle.
        if (_random.bounded(3) == 0) {
            QByteArray filler(int(256 * 1024 + _random.bounded(512 * 1024)), Qt::Uninitialized);
            _random.fillRange(reinterpret_cast<quint32 *>(filler.data()), filler.size() / 4);
            bytes += filler;
        }
        return bytes;
    }

    void writeLocal(const QString &path, const QByteArray &bytes)
    {
        const QString full = _localRoot + path;
        QVERIFY(QDir().mkpath(QFileInfo(full).absolutePath()));
        QFile file(full);
        QVERIFY2(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush(), qPrintable(full));
        QVERIFY(file.setFileTime(QDateTime::fromSecsSinceEpoch(_nextTime++), QFileDevice::FileModificationTime));
        _expected.files[path] = bytes;
        for (QString folder = path.section(QLatin1Char('/'), 0, -2); !folder.isEmpty(); folder = folder.section(QLatin1Char('/'), 0, -2)) {
            _expected.folders.insert(folder);
        }
    }

    void writeRemote(const QString &path, const QByteArray &bytes)
    {
        const int status = _server.writeFile(path, bytes, _nextTime++);
        QVERIFY2(status == 200, qPrintable(QStringLiteral("writing %1 on the server: %2").arg(path).arg(status)));
        _expected.files[path] = bytes;
        for (QString folder = path.section(QLatin1Char('/'), 0, -2); !folder.isEmpty(); folder = folder.section(QLatin1Char('/'), 0, -2)) {
            _expected.folders.insert(folder);
        }
    }

    // Each side changes files of its own: new ones, edits, a delete. While
    // the manager runs, a side may not yet hold what the other one has, so
    // only new files come then.
    void changeBothSides(const QString &tag, bool whileRunning = false)
    {
        QStringList files;
        for (const auto &file : _expected.files) {
            if (!whileRunning) {
                files << file.first;
            }
        }
        std::shuffle(files.begin(), files.end(), _random);
        const auto take = [&files]() { return files.isEmpty() ? QString() : files.takeFirst(); };
        if (const QString path = take(); !path.isEmpty()) {
            writeLocal(path, content(QStringLiteral("local edit ") + tag));
        }
        if (const QString path = take(); !path.isEmpty()) {
            writeRemote(path, content(QStringLiteral("server edit ") + tag));
        }
        if (const QString path = take(); !path.isEmpty()) {
            QVERIFY2(QFile::remove(_localRoot + path), qPrintable(path));
            _expected.files.erase(path);
        }
        if (const QString path = take(); !path.isEmpty()) {
            QCOMPARE(_server.dav("DELETE", path), 204);
            _expected.files.erase(path);
        }
        writeLocal(QStringLiteral("L/%1/local.txt").arg(tag), content(QStringLiteral("local new ") + tag));
        writeLocal(QStringLiteral("local-%1.txt").arg(tag), content(QStringLiteral("local new ") + tag));
        writeRemote(QStringLiteral("S/%1/server.txt").arg(tag), content(QStringLiteral("server new ") + tag));
        writeRemote(QStringLiteral("server-%1.txt").arg(tag), content(QStringLiteral("server new ") + tag));
    }

    // --- the manager ---

    // The programs get a home and runtime folder of their own: other tests
    // running beside this one start the program too, and would share its
    // cookie store and its single-instance socket otherwise.
    QProcessEnvironment ownEnvironment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        const QString home = _dir.filePath(QStringLiteral("home"));
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), _dir.filePath(QStringLiteral("runtime")));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        return env;
    }

    QProcess *startManager()
    {
        auto *manager = new QProcess(this);
        _lastLog = _dir.filePath(QStringLiteral("program-%1.log").arg(++_starts));
        manager->setProcessEnvironment(ownEnvironment());
        manager->setProcessChannelMode(QProcess::MergedChannels);
        // Each log line is written as it comes, so a kill loses none the
        // test might wait for.
        manager->start(QStringLiteral(TESSARINE_PROGRAM),
            {QStringLiteral("--confdir"), _configDir, QStringLiteral("--logfile"), QStringLiteral("-"), QStringLiteral("--logflush")});
        return manager;
    }

    // What the program's log says it is doing, in the words of the test:
    // "ready" once its folders are set up, "started" and "finished <state>"
    // for each run.
    static QString eventOf(const QByteArray &line)
    {
        if (line.contains("Account(s) setup result:")) {
            return QStringLiteral("ready");
        }
        if (line.contains(">========== Sync started for folder")) {
            return QStringLiteral("started");
        }
        static const QByteArray stateChanged = "Sync state changed for folder ";
        const qsizetype at = line.indexOf(stateChanged);
        if (at >= 0) {
            const QByteArray state = line.mid(line.lastIndexOf(": ") + 2).trimmed();
            if (state != "Not yet started" && state != "Preparing to sync" && state != "Sync is running") {
                return QStringLiteral("finished ") + QString::fromUtf8(state);
            }
        }
        return {};
    }

    // Reads the program's lines as they come, keeping its log and the events.
    bool waitForLine(QProcess *manager, QStringList *events, const std::function<bool(const QStringList &)> &condition, int timeoutMs)
    {
        QFile log(_lastLog);
        log.open(QIODevice::Append);
        QDeadlineTimer deadline(timeoutMs);
        while (!condition(*events)) {
            if (deadline.hasExpired() || manager->state() == QProcess::NotRunning) {
                return false;
            }
            manager->waitForReadyRead(100);
            while (manager->canReadLine()) {
                const QByteArray line = manager->readLine();
                log.write(line);
                const QString event = eventOf(line);
                if (!event.isEmpty()) {
                    events->append(event);
                }
            }
        }
        return true;
    }

    // No run going on, and the last one ended in success.
    static bool idle(const QStringList &events)
    {
        return !events.isEmpty() && events.last() == QLatin1String("finished Success");
    }

    QString logTail() const
    {
        QFile log(_lastLog);
        if (!log.open(QIODevice::ReadOnly)) {
            return {};
        }
        const QList<QByteArray> lines = log.readAll().split('\n');
        return QString::fromUtf8(lines.mid(qMax<qsizetype>(0, lines.size() - 30)).join('\n'));
    }

    // Starts the manager and kills it at a random moment after it set up its
    // folders; in the middle of the first run, changes come on both sides.
    void killOnce(const QString &tag)
    {
        std::unique_ptr<QProcess> manager(startManager());
        QVERIFY(manager->waitForStarted(30000));
        QStringList lines;
        QVERIFY2(waitForLine(manager.get(), &lines, [](const QStringList &seen) { return seen.contains(QStringLiteral("ready")); }, 60000),
            qPrintable(lines.join(QLatin1Char('\n')) + logTail()));
        if (_random.bounded(2) == 0) {
            // Changes while it watches and polls.
            waitForLine(manager.get(), &lines, [](const QStringList &seen) { return seen.contains(QStringLiteral("started")); }, 30000);
            changeBothSides(tag + QStringLiteral("-live"), true);
        }
        manager->waitForFinished(int(_random.bounded(50, 3000)));
        manager->kill();
        QVERIFY(manager->waitForFinished(30000));
        ++_killed;
    }

    // Starts the manager and lets it run until both sides hold what they
    // should and it is idle, then ends it as a shutdown would.
    void runUntilConverged(const QString &stage)
    {
        std::unique_ptr<QProcess> manager(startManager());
        QVERIFY(manager->waitForStarted(30000));
        QStringList lines;
        QDeadlineTimer deadline(240000);
        bool converged = false;
        while (!converged && !deadline.hasExpired() && manager->state() != QProcess::NotRunning) {
            waitForLine(manager.get(), &lines, idle, 1000);
            converged = idle(lines) && readTree(_localRoot.chopped(1)) == _expected && readTree(_serverFiles) == _expected;
        }
        const Tree local = readTree(_localRoot.chopped(1));
        const Tree server = readTree(_serverFiles);
        manager->terminate();
        const bool ended = manager->waitForFinished(60000);
        if (!ended) {
            manager->kill();
            manager->waitForFinished(30000);
        }
        QVERIFY2(converged,
            qPrintable(QStringLiteral("%1 (seed %2): no agreement\nexpected:\n%3\nlocal:\n%4\nserver:\n%5\nprogram:\n%6\n%7")
                           .arg(stage).arg(_seed)
                           .arg(describe(_expected).join(QLatin1Char('\n')), describe(local).join(QLatin1Char('\n')),
                               describe(server).join(QLatin1Char('\n')), lines.join(QLatin1Char('\n')), logTail())));
        QVERIFY2(ended && manager->exitStatus() == QProcess::NormalExit && manager->exitCode() == 0,
            qPrintable(QStringLiteral("%1: the program did not end cleanly\n%2").arg(stage, logTail())));
        checkJournal(stage);
    }

    // Every file and folder is recorded as it lies on disk, and no transfer
    // or error is left behind.
    void checkJournal(const QString &stage)
    {
        QStringList journals = QDir(_localRoot).entryList({QStringLiteral(".sync_*.db")}, QDir::Files | QDir::Hidden);
        QCOMPARE(journals.size(), 1);
        Fixtures::RawJournal raw(_localRoot + journals.first());
        QStringList problems;
        if (raw.rows("PRAGMA integrity_check;") != QStringList{QStringLiteral("ok")}) {
            problems << QStringLiteral("the journal is damaged");
        }
        std::set<QString> recorded;
        for (const QString &row : raw.rows("SELECT path, type, inode, modtime, filesize FROM metadata;")) {
            const QStringList columns = row.split(QLatin1Char('|'));
            if (columns.size() != 5) {
                problems << QStringLiteral("unreadable row ") + row;
                continue;
            }
            const QString path = columns.at(0);
            recorded.insert(path);
            struct stat st {};
            if (::lstat(QFile::encodeName(_localRoot + path).constData(), &st) != 0) {
                problems << QStringLiteral("a record of %1, which is not on disk").arg(path);
                continue;
            }
            const bool isFolder = columns.at(1) == QLatin1String("2");
            if (isFolder != S_ISDIR(st.st_mode) || columns.at(2).toULongLong() != quint64(st.st_ino)
                || (!isFolder && (columns.at(3).toLongLong() != qint64(st.st_mtime) || columns.at(4).toLongLong() != qint64(st.st_size)))) {
                problems << QStringLiteral("%1 recorded as %2, not as it is on disk").arg(path, row);
            }
        }
        for (const auto &file : _expected.files) {
            if (!recorded.count(file.first)) {
                problems << QStringLiteral("no record of the file ") + file.first;
            }
        }
        for (const auto &folder : _expected.folders) {
            if (!recorded.count(folder)) {
                problems << QStringLiteral("no record of the folder ") + folder;
            }
        }
        for (const char *table : {"downloadinfo", "uploadinfo", "blacklist"}) {
            const QStringList left = raw.rows(QByteArray("SELECT * FROM ") + table + ';');
            if (!left.isEmpty()) {
                problems << QStringLiteral("left in %1: %2").arg(QLatin1String(table), left.join(QStringLiteral("; ")));
            }
        }
        QVERIFY2(problems.isEmpty(),
            qPrintable(QStringLiteral("%1 (seed %2), the journal:\n%3").arg(stage).arg(_seed).arg(problems.join(QLatin1Char('\n')))));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        bool seeded = false;
        const uint fromEnvironment = qEnvironmentVariable("TESSARINE_FOLDERMAN_KILLS_SEED").toUInt(&seeded);
        _seed = seeded ? fromEnvironment : QRandomGenerator::global()->generate();
        _random.seed(_seed);
        bool counted = false;
        const int kills = qEnvironmentVariableIntValue("TESSARINE_FOLDERMAN_KILLS", &counted);
        _kills = counted && kills >= 0 ? kills : _kills;
        qInfo("seed %u, %d kills (TESSARINE_FOLDERMAN_KILLS_SEED, TESSARINE_FOLDERMAN_KILLS)", _seed, _kills);

        _localRoot = _dir.filePath(QStringLiteral("local")) + QLatin1Char('/');
        _configDir = _dir.filePath(QStringLiteral("config"));
        _certificatePath = _dir.filePath(QStringLiteral("server.pem"));
        const QString data = _dir.filePath(QStringLiteral("server"));
        _serverFiles = data + QLatin1Char('/') + userId + QStringLiteral("/files");
        QVERIFY(QDir().mkpath(_localRoot) && QDir().mkpath(_configDir) && QDir().mkpath(data));
        const QString runtime = _dir.filePath(QStringLiteral("runtime"));
        QVERIFY(QDir().mkpath(runtime) && ::chmod(QFile::encodeName(runtime).constData(), 0700) == 0);

        QVERIFY2(_server.start(QStringLiteral(TEST_SERVER_PROGRAM), data, _certificatePath), "the server did not start");

        // Slow answers, so that kills land between a request and its answer.
        const QList<QJsonObject> faults{
            {{QStringLiteral("method"), QStringLiteral("GET")}, {QStringLiteral("path"), QStringLiteral("*/dav/files/*")},
                {QStringLiteral("trickleBytes"), 64 * 1024}, {QStringLiteral("trickleIntervalMs"), 10}},
            {{QStringLiteral("method"), QStringLiteral("PUT")}, {QStringLiteral("path"), QStringLiteral("*/dav/*")}, {QStringLiteral("delayMs"), 30}},
            {{QStringLiteral("method"), QStringLiteral("DELETE")}, {QStringLiteral("path"), QStringLiteral("*/dav/*")}, {QStringLiteral("delayMs"), 30}},
        };
        for (const QJsonObject &fault : faults) {
            QCOMPARE(_server.control("POST", QStringLiteral("faults"), fault), 200);
        }

        QProcess setup;
        setup.setProcessEnvironment(ownEnvironment());
        setup.setProcessChannelMode(QProcess::MergedChannels);
        setup.start(QStringLiteral(FOLDERMAN_HOST),
            {QStringLiteral("--config"), _configDir, QStringLiteral("--certificate"), _certificatePath, QStringLiteral("setup"),
                QStringLiteral("--url"), _server.url().toString(), QStringLiteral("--user"), userId, QStringLiteral("--password"),
                QString::fromUtf8(password), QStringLiteral("--local"), _localRoot});
        QVERIFY(setup.waitForFinished(120000));
        // Its last lines say why it failed; the test log keeps only a message's start.
        QVERIFY2(setup.exitStatus() == QProcess::NormalExit && setup.exitCode() == 0, setup.readAll().right(900).constData());
    }

    void cleanupTestCase()
    {
        if (qEnvironmentVariableIsSet("TESSARINE_FOLDERMAN_KILLS_KEEP")) {
            _dir.setAutoRemove(false);
            qInfo("kept %s", qPrintable(_dir.path()));
        }
        _server.stop();
        qInfo("%d starts of the manager, %d of them killed (seed %u)", _starts, _killed, _seed);
    }

    void killedManagerConvergesWithNothingLost()
    {
        // A first tree on each side.
        for (int i = 0; i < 3; ++i) {
            writeLocal(QStringLiteral("A/local-%1.txt").arg(i), content(QStringLiteral("local first")));
            writeRemote(QStringLiteral("B/server-%1.txt").arg(i), content(QStringLiteral("server first")));
        }
        QVERIFY(!QTest::currentTestFailed());
        for (int round = 1; _killed < _kills || round == 1; ++round) {
            const QString tag = QStringLiteral("r%1").arg(round);
            if (round > 1) {
                changeBothSides(tag);
                QVERIFY(!QTest::currentTestFailed());
            }
            // One or two kills a round.
            const int killsNow = qMin(_kills - _killed, 1 + int(_random.bounded(2)));
            for (int kill = 0; kill < killsNow; ++kill) {
                killOnce(QStringLiteral("%1k%2").arg(tag).arg(kill));
                QVERIFY(!QTest::currentTestFailed());
            }
            runUntilConverged(QStringLiteral("round %1").arg(round));
            QVERIFY(!QTest::currentTestFailed());
        }
    }
};

QTEST_GUILESS_MAIN(TestFolderManKillRestart)
#include "tst_foldermankillrestart.moc"
