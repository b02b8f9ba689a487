// Changes that cross between the sides: a folder deleted or moved on one side
// while the other side writes into it or moves it too. Whatever a user wrote
// stays in the synced tree on both sides; only what nobody changed goes with
// a deletion.

#include "enginefixture.h"
#include "settlecheck.h"

#include "account/account.h"
#include "common/filesystembase.h"
#include "common/syncjournalerrorblacklistrecord.h"
#include "common/utility.h"
#include "config/configfile.h"
#include "engine/localdiscoverytracker.h"

#include <QtCore/QCryptographicHash>
#include <QtTest/QtTest>

#include <fcntl.h>
#include <sys/stat.h>

using namespace FHX;
using namespace EngineFixture;
using FHX::Emulator::Fault;

namespace {

// The contents of the files of a tree ("path=content" entries), each once.
QStringList contentsOf(const QStringList &tree)
{
    QStringList contents;
    for (const QString &entry : tree) {
        if (entry.contains(QLatin1Char('='))) {
            contents << entry.mid(entry.indexOf(QLatin1Char('=')) + 1);
        }
    }
    contents.removeDuplicates();
    return contents;
}

// Journal rows whose ETag is not the server's, as "path=journal/server".
QStringList staleETags(SyncFolder &folder)
{
    QStringList out;
    folder.journal->getFilesBelowPath(QByteArray(), [&](const SyncJournalFileRecord &record) {
        const auto *node = folder.remote().find(record.path());
        if (!node) {
            out << record.path() + QStringLiteral("=not on the server");
        } else if (record._etag != node->etag && !(record.isDirectory() && record._etag == "_invalid_")) {
            out << record.path() + QLatin1Char('=') + QString::fromUtf8(record._etag) + QLatin1Char('/') + QString::fromUtf8(node->etag);
        }
    });
    return out;
}

// Runs one sync in a process of its own (syncrun_child) and kills it
// (kill -9) at the moment `cut` tells: a run cut off there, as by a crash
// or a power loss. False when the moment never came.
bool killedWhen(SyncFolder &folder, const std::function<bool()> &cut)
{
#ifdef SYNCRUN_CHILD_PATH
    QTemporaryDir work;
    QFile certificate(work.filePath(QStringLiteral("server.pem")));
    if (!certificate.open(QIODevice::WriteOnly) || certificate.write(folder.server().certificate().toPem()) <= 0) {
        return false;
    }
    certificate.close();
    QProcess child;
    folder.startRunInProcess(child, QStringLiteral(SYNCRUN_CHILD_PATH), certificate.fileName(), ConfigFile().configPath(),
        work.filePath(QStringLiteral("child.log")));
    const bool reached = QTest::qWaitFor(cut, 60000);
    child.kill();
    child.waitForFinished(30000);
    if (!reached) {
        QFile log(work.filePath(QStringLiteral("child.log")));
        log.open(QIODevice::ReadOnly);
        qWarning("the run never reached the moment to be cut off:\n%s", log.readAll().constData());
    }
    return reached;
#else
    Q_UNUSED(folder);
    Q_UNUSED(cut);
    qWarning("no process to run a sync in");
    return false;
#endif
}

// Writes "bb" into the synced file at `path` (two bytes, as every file of
// the tests' trees) in one of the ways that keep its size and its time in
// whole seconds, which alone tell nothing of it.
bool writeKeepingSizeAndTime(const QString &root, const QString &how, const QString &path, qint64 seconds = DiscoveryFixture::baseTime)
{
    const QString file = root + path;
    const timespec time{seconds, 0};
    const auto setTimes = [](const QString &target, const timespec &modification) {
        const timespec times[2] = {modification, modification};
        return ::utimensat(AT_FDCWD, QFile::encodeName(target).constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
    };
    const auto write = [](const QString &target, QIODevice::OpenMode mode) {
        QFile out(target);
        return out.open(mode) && out.write("bb") == 2;
    };
    if (how == QLatin1String("renamed over")) {
        // Saved as editors and archive tools do: a file written elsewhere,
        // its time set, renamed over the old one.
        const QString other = root + QStringLiteral("../elsewhere.txt");
        return write(other, QIODevice::WriteOnly) && setTimes(other, time)
            && ::rename(QFile::encodeName(other).constData(), QFile::encodeName(file).constData()) == 0;
    }
    if (how == QLatin1String("written again")) {
        // Removed and written anew; the file system may well hand out the
        // freed inode number again.
        return QFile::remove(file) && write(file, QIODevice::WriteOnly) && setTimes(file, time);
    }
    if (how == QLatin1String("edited in place")) {
        // A fixed-size file rewritten where it is, its time put back.
        return write(file, QIODevice::ReadWrite) && setTimes(file, time);
    }
    // Written within the second discovery read it in.
    return write(file, QIODevice::ReadWrite) && setTimes(file, {time.tv_sec, 500000000});
}

// Turns the journal's records into those of an older journal, which knew
// whole seconds only: no fraction of a second, no change time.
bool makeRecordsOlder(SyncFolder &folder)
{
    QList<SyncJournalFileRecord> records;
    if (!folder.journal->getFilesBelowPath(QByteArray(), [&](const SyncJournalFileRecord &record) { records.append(record); })) {
        return false;
    }
    for (SyncJournalFileRecord &record : records) {
        record._modtimeNanoseconds = 0;
        record._changeTime = 0;
        if (!folder.journal->setFileRecord(record)) {
            return false;
        }
    }
    return true;
}

// Changes of the file's metadata alone: "touch -a" sets its time of last
// access to the present, "chmod" its mode.
bool touchMetadata(const QString &file, const QString &how)
{
    if (how == QLatin1String("touch -a")) {
        const timespec times[2] = {{0, UTIME_NOW}, {0, UTIME_OMIT}};
        return ::utimensat(AT_FDCWD, QFile::encodeName(file).constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
    }
    return ::chmod(QFile::encodeName(file).constData(), 0640) == 0;
}

// The folder settles within `maxRuns` runs with `expected` here (conflict
// copies named without their time stamps) and the same on the server but
// the conflict copies, which stay here; nothing went to the desktop trash,
// and another run has nothing to do.
void checkSettlesWithCopiesHere(SyncFolder &folder, const QString &expected, int maxRuns)
{
    QVERIFY(syncUntilSettled(folder, nullptr, maxRuns));
    QCOMPARE(joined(withPlainConflictNames(folder.localTree())), joined(entries(expected)));
    QStringList serverSide = entries(expected);
    serverSide.removeIf([](const QString &entry) { return entry.contains(QLatin1String("conflicted")); });
    QCOMPARE(joined(folder.remoteTree()), joined(serverSide));
    QCOMPARE(joined(desktopTrash()), QString());
    const auto again = folder.sync();
    QVERIFY(again.success);
    QCOMPARE(again.filesActedOnBesidesConflictCopies(), QString());
}

} // namespace

class TestSyncCrossedChanges : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir _configDir;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_configDir.isValid());
        prepareEngineTests(_configDir);
    }

    void init() { emptyDesktopTrash(); }

    // One side deletes a folder while the other writes into it: the folder
    // is made again on the side that deleted it, holding only what was
    // written; what nobody touched goes with the deletion. Nothing new ends
    // in either trash.
    void newContentWinsOverAFolderDeletion_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("remote");
        QTest::addColumn<QString>("expected");

        const QString base = QStringLiteral("P/ P/a.txt=aa P/Q/ P/Q/q.txt=qq X/ X/x.txt=xx");
        QTest::newRow("a new local file in a folder deleted on the server is uploaded into the folder made again")
            << base << QStringLiteral("P/new.txt=new") << QStringLiteral("-P") << QStringLiteral("P/ P/new.txt=new X/ X/x.txt=xx");
        QTest::newRow("a new local folder in a folder deleted on the server is uploaded with its file")
            << base << QStringLiteral("P/N/new.txt=new") << QStringLiteral("-P")
            << QStringLiteral("P/ P/N/ P/N/new.txt=new X/ X/x.txt=xx");
        QTest::newRow("a new local file deep in a folder deleted on the server keeps the folders above it")
            << base << QStringLiteral("P/Q/new.txt=new") << QStringLiteral("-P")
            << QStringLiteral("P/ P/Q/ P/Q/new.txt=new X/ X/x.txt=xx");
        QTest::newRow("a local edit in a folder deleted on the server is uploaded, the unchanged file goes")
            << base << QStringLiteral("P/a.txt=mine") << QStringLiteral("-P") << QStringLiteral("P/ P/a.txt=mine X/ X/x.txt=xx");
        QTest::newRow("a local edit deep in a folder deleted on the server is uploaded")
            << base << QStringLiteral("P/Q/q.txt=mine") << QStringLiteral("-P")
            << QStringLiteral("P/ P/Q/ P/Q/q.txt=mine X/ X/x.txt=xx");
        QTest::newRow("a local folder moved into a folder deleted on the server keeps its files")
            << base << QStringLiteral("X>P/X") << QStringLiteral("-P") << QStringLiteral("P/ P/X/ P/X/x.txt=xx");
        QTest::newRow("a local file moved into a folder deleted on the server keeps its content")
            << base << QStringLiteral("X/x.txt>P/x.txt") << QStringLiteral("-P") << QStringLiteral("P/ P/x.txt=xx X/");
        QTest::newRow("a local folder moved into a folder deleted on the server, found after its own deletion was judged")
            << base << QStringLiteral("P>X/P") << QStringLiteral("-X P/a.txt=theirs P/Q/new.txt=new")
            << QStringLiteral("X/ X/P/ X/P/Q/ X/P/Q/new.txt=new X/P/Q/q.txt=qq X/P/a.txt=theirs");
        QTest::newRow("a file another device added to a folder deleted here comes down into the folder made again")
            << base << QStringLiteral("-P") << QStringLiteral("P/new.txt=new") << QStringLiteral("P/ P/new.txt=new X/ X/x.txt=xx");
        QTest::newRow("a folder another device added to a folder deleted here comes down with its file")
            << base << QStringLiteral("-P") << QStringLiteral("P/N/ P/N/new.txt=new")
            << QStringLiteral("P/ P/N/ P/N/new.txt=new X/ X/x.txt=xx");
        QTest::newRow("a file another device added deep in a folder deleted here comes down")
            << base << QStringLiteral("-P") << QStringLiteral("P/Q/new.txt=new")
            << QStringLiteral("P/ P/Q/ P/Q/new.txt=new X/ X/x.txt=xx");
        QTest::newRow("a server edit in a folder deleted here comes down, the unchanged file goes")
            << base << QStringLiteral("-P") << QStringLiteral("P/a.txt=theirs") << QStringLiteral("P/ P/a.txt=theirs X/ X/x.txt=xx");
        QTest::newRow("a server folder moved into a folder deleted here keeps its files")
            << base << QStringLiteral("-P") << QStringLiteral("X>P/X") << QStringLiteral("P/ P/X/ P/X/x.txt=xx");
        QTest::newRow("a server file moved into a folder deleted here keeps its content")
            << base << QStringLiteral("-P") << QStringLiteral("X/x.txt>P/x.txt") << QStringLiteral("P/ P/x.txt=xx X/");
        QTest::newRow("a file another device added to a folder deleted here, whose parent the server moved, comes down")
            << base << QStringLiteral("-P/Q") << QStringLiteral("P/Q/new.txt=new P>Y")
            << QStringLiteral("X/ X/x.txt=xx Y/ Y/Q/ Y/Q/new.txt=new Y/a.txt=aa");
        QTest::newRow("a folder another device added to a folder deleted here, whose parent the server moved, comes down")
            << base << QStringLiteral("-P/Q") << QStringLiteral("P/Q/N/ P/Q/N/new.txt=new P>Y")
            << QStringLiteral("X/ X/x.txt=xx Y/ Y/Q/ Y/Q/N/ Y/Q/N/new.txt=new Y/a.txt=aa");
        QTest::newRow("a folder another device added to an empty folder deleted here, whose parent the server renamed, comes down")
            << QStringLiteral("P/ P/D/ P/D/N/ X/ X/x.txt=xx") << QStringLiteral("-P/D/N") << QStringLiteral("P/D/N/M/ P/D/N/M/m.txt=mm P/D>P/E")
            << QStringLiteral("P/ P/E/ P/E/N/ P/E/N/M/ P/E/N/M/m.txt=mm X/ X/x.txt=xx");
        QTest::newRow("a server edit deep in a folder deleted here, whose parent the server renamed, comes down")
            << QStringLiteral("P/ P/D/ P/D/N/ P/D/N/M/ P/D/N/M/m.txt=mm X/ X/x.txt=xx") << QStringLiteral("-P/D/N")
            << QStringLiteral("P/D/N/M/m.txt=theirs P/D>P/E")
            << QStringLiteral("P/ P/E/ P/E/N/ P/E/N/M/ P/E/N/M/m.txt=theirs X/ X/x.txt=xx");
    }

    void newContentWinsOverAFolderDeletion()
    {
        QFETCH(QString, base);
        QFETCH(QString, local);
        QFETCH(QString, remote);
        QFETCH(QString, expected);

        SyncFolder folder;
        QVERIFY(folder.isValid());
        folder.synced(base);
        folder.changeLocal(local, DiscoveryFixture::baseTime + 10);
        folder.changeRemote(remote, DiscoveryFixture::baseTime + 20);

        checkSettlesAs(folder, expected);
    }

    // The user writes while the run is under way: after discovery judged an
    // entry deleted on the server, before its local removal acts. The removal
    // leaves what it has not seen and asks for another run, where new content
    // wins over the deletion as above. Nothing ends only in a trash.
    void writtenAfterDiscoveryOutlivesTheRemoval_data()
    {
        QTest::addColumn<QString>("remote");
        QTest::addColumn<QString>("written");
        QTest::addColumn<QString>("removed");
        QTest::addColumn<QString>("expected");

        QTest::newRow("a new file in a folder deleted on the server is uploaded into the folder made again")
            << QStringLiteral("-A") << QStringLiteral("A/new.txt=new") << QStringLiteral("A")
            << QStringLiteral("A/ A/new.txt=new X/ X/x.txt=xx");
        QTest::newRow("a new folder tree in a folder deleted on the server is uploaded with its file")
            << QStringLiteral("-A") << QStringLiteral("A/N/deep.txt=deep") << QStringLiteral("A")
            << QStringLiteral("A/ A/N/ A/N/deep.txt=deep X/ X/x.txt=xx");
        QTest::newRow("a new file deep in a folder deleted on the server keeps the folders above it")
            << QStringLiteral("-A") << QStringLiteral("A/Q/new.txt=new") << QStringLiteral("A")
            << QStringLiteral("A/ A/Q/ A/Q/new.txt=new X/ X/x.txt=xx");
        QTest::newRow("a new empty folder in a folder deleted on the server is kept")
            << QStringLiteral("-A") << QStringLiteral("A/E/") << QStringLiteral("A") << QStringLiteral("A/ A/E/ X/ X/x.txt=xx");
        QTest::newRow("an empty folder made again under the same name in a folder deleted on the server is kept")
            << QStringLiteral("-A") << QStringLiteral("-A/Q A/Q/") << QStringLiteral("A") << QStringLiteral("A/ A/Q/ X/ X/x.txt=xx");
        QTest::newRow("an edit in a folder deleted on the server is uploaded")
            << QStringLiteral("-A") << QStringLiteral("A/a.txt=mine") << QStringLiteral("A")
            << QStringLiteral("A/ A/a.txt=mine X/ X/x.txt=xx");
        QTest::newRow("an edit of the same size in a folder deleted on the server is uploaded")
            << QStringLiteral("-A") << QStringLiteral("A/a.txt=ab") << QStringLiteral("A") << QStringLiteral("A/ A/a.txt=ab X/ X/x.txt=xx");
        QTest::newRow("an edit of a file deleted on the server is uploaded")
            << QStringLiteral("-A/a.txt") << QStringLiteral("A/a.txt=mine") << QStringLiteral("A/a.txt")
            << QStringLiteral("A/ A/Q/ A/Q/q.txt=qq A/a.txt=mine X/ X/x.txt=xx");
        QTest::newRow("a file put in the place of a folder deleted on the server is uploaded")
            << QStringLiteral("-A") << QStringLiteral("-A A=mine") << QStringLiteral("A") << QStringLiteral("A=mine X/ X/x.txt=xx");
        QTest::newRow("an edit of the same size of a file deleted on the server is uploaded")
            << QStringLiteral("-A/a.txt") << QStringLiteral("A/a.txt=ab") << QStringLiteral("A/a.txt")
            << QStringLiteral("A/ A/Q/ A/Q/q.txt=qq A/a.txt=ab X/ X/x.txt=xx");
    }

    void writtenAfterDiscoveryOutlivesTheRemoval()
    {
        QFETCH(QString, remote);
        QFETCH(QString, written);
        QFETCH(QString, removed);
        QFETCH(QString, expected);

        SyncFolder folder;
        QVERIFY(folder.isValid());
        folder.synced(QStringLiteral("A/ A/a.txt=aa A/Q/ A/Q/q.txt=qq X/ X/x.txt=xx"));
        folder.changeRemote(remote, DiscoveryFixture::baseTime + 20);

        const auto first = folder.sync([&](SyncEngine &engine) {
            QObject::connect(&engine, &SyncEngine::aboutToPropagate, &engine,
                [&](SyncFileItemVector &) { folder.changeLocal(written, DiscoveryFixture::baseTime + 30); },
                Qt::SingleShotConnection);
        });
        QVERIFY(first.ended);
        // The run does not claim a success it did not have.
        const auto removal = first.completedItem(removed);
        QVERIFY(removal);
        QCOMPARE(removal->_instruction, REZIR_INSTRUCTION_REMOVE);
        QCOMPARE(removal->_status, SyncFileItem::SoftError);
        QCOMPARE(folder.engine->isAnotherSyncNeeded(), FollowUpImmediate);

        checkSettlesAs(folder, expected);
    }

    // What a user writes after discovery, in a way that keeps the file's
    // size and time, is no less new than any other edit: the removal leaves
    // it, and neither this run nor the next deletes it. So too where the run
    // moved the file's folder on the server before it came to the removal:
    // the journal's record went along, and is the one the next run reads.
    void replacedAfterDiscoveryOutlivesTheRemoval_data()
    {
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("remote");
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("removed");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("olderJournal");

        const QString folderKept = QStringLiteral("A/ A/a.txt=bb X/ X/x.txt=xx");
        const QString fileKept = QStringLiteral("A/ A/Q/ A/Q/q.txt=qq A/a.txt=bb X/ X/x.txt=xx");
        const QString movedFileKept = QStringLiteral("X/ X/M/ X/M/Q/ X/M/Q/q.txt=qq X/M/a.txt=bb X/x.txt=xx");
        for (const char *how : {"renamed over", "written again", "edited in place", "written in the same second"}) {
            const QString written = QString::fromLatin1(how);
            QTest::addRow("a file %s with its size and time in a folder deleted on the server is uploaded", how)
                << QString() << QStringLiteral("-A") << written << QStringLiteral("A/a.txt") << QStringLiteral("A") << folderKept << false;
            QTest::addRow("a file deleted on the server, %s with its size and time, is uploaded", how)
                << QString() << QStringLiteral("-A/a.txt") << written << QStringLiteral("A/a.txt") << QStringLiteral("A/a.txt")
                << fileKept << false;
            QTest::addRow("a file deleted on the server in a folder moved here, %s with its size and time, is uploaded", how)
                << QStringLiteral("A>X/M") << QStringLiteral("-A/a.txt") << written << QStringLiteral("X/M/a.txt")
                << QStringLiteral("X/M/a.txt") << movedFileKept << false;
            QTest::addRow("a file %s with its size and time in a folder deleted on the server in a folder moved here is uploaded", how)
                << QStringLiteral("A>X/M") << QStringLiteral("-A/Q") << written << QStringLiteral("X/M/Q/q.txt")
                << QStringLiteral("X/M/Q") << QStringLiteral("X/ X/M/ X/M/Q/ X/M/Q/q.txt=bb X/M/a.txt=aa X/x.txt=xx") << false;
        }
        // Records that know whole seconds only: the mark the removal leaves
        // on the record alone tells the next run of the edit.
        QTest::newRow("a file deleted on the server, edited in place over an older journal's record, is uploaded")
            << QString() << QStringLiteral("-A/a.txt") << QStringLiteral("edited in place") << QStringLiteral("A/a.txt")
            << QStringLiteral("A/a.txt") << fileKept << true;
        QTest::newRow("a file deleted on the server in a folder moved here, edited in place over an older journal's record, is uploaded")
            << QStringLiteral("A>X/M") << QStringLiteral("-A/a.txt") << QStringLiteral("edited in place") << QStringLiteral("X/M/a.txt")
            << QStringLiteral("X/M/a.txt") << movedFileKept << true;
    }

    void replacedAfterDiscoveryOutlivesTheRemoval()
    {
        QFETCH(QString, local);
        QFETCH(QString, remote);
        QFETCH(QString, how);
        QFETCH(QString, file);
        QFETCH(QString, removed);
        QFETCH(QString, expected);
        QFETCH(bool, olderJournal);

        SyncFolder folder;
        QVERIFY(folder.isValid());
        folder.synced(QStringLiteral("A/ A/a.txt=aa A/Q/ A/Q/q.txt=qq X/ X/x.txt=xx"));
        if (olderJournal) {
            QVERIFY(makeRecordsOlder(folder));
        }
        folder.changeLocal(local, DiscoveryFixture::baseTime + 10);
        folder.changeRemote(remote, DiscoveryFixture::baseTime + 20);

        bool written = false;
        const auto first = folder.sync([&](SyncEngine &engine) {
            QObject::connect(&engine, &SyncEngine::aboutToPropagate, &engine,
                [&](SyncFileItemVector &) { written = writeKeepingSizeAndTime(folder.localRoot, how, file); }, Qt::SingleShotConnection);
        });
        QVERIFY(written);
        QVERIFY(first.ended);
        const auto removal = first.completedItem(removed);
        QVERIFY(removal);
        QCOMPARE(removal->_instruction, REZIR_INSTRUCTION_REMOVE);
        QCOMPARE(removal->_status, SyncFileItem::SoftError);
        QCOMPARE(folder.engine->isAnotherSyncNeeded(), FollowUpImmediate);

        checkSettlesAs(folder, expected);
    }

    // The run ends before its removal comes: the server goes into
    // maintenance on the way, or the user stops the run as it starts. What
    // the user wrote since discovery must not pass for what discovery saw in
    // the next run, which would remove it; also where the journal's records
    // know whole seconds only, and where the folder is still where the
    // server's move of it was to take it from.
    void aReplacementBeforeARemovalThatNeverCameStays_data()
    {
        QTest::addColumn<QString>("remote");
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("olderJournal");
        QTest::addColumn<bool>("stoppedAtOnce");
        QTest::addColumn<QString>("expected");
        const QString deleted = QStringLiteral("-A X/x.txt=new");
        const QString kept = QStringLiteral("A/ A/a.txt=bb X/ X/x.txt=new");
        QTest::newRow("records of this journal") << deleted << QStringLiteral("A/a.txt") << false << false << kept;
        QTest::newRow("records of an older journal") << deleted << QStringLiteral("A/a.txt") << true << false << kept;
        QTest::newRow("records of an older journal, the folder the server moved not yet moved here")
            << QStringLiteral("A>C -C/Q") << QStringLiteral("A/Q/q.txt") << true << true
            << QStringLiteral("C/ C/Q/ C/Q/q.txt=bb C/a.txt=aa X/ X/x.txt=xx");
    }

    void aReplacementBeforeARemovalThatNeverCameStays()
    {
        QFETCH(QString, remote);
        QFETCH(QString, file);
        QFETCH(bool, olderJournal);
        QFETCH(bool, stoppedAtOnce);
        QFETCH(QString, expected);
        SyncFolder folder;
        QVERIFY(folder.isValid());
        folder.synced(QStringLiteral("A/ A/a.txt=aa A/Q/ A/Q/q.txt=qq X/ X/x.txt=xx"));
        if (olderJournal) {
            QVERIFY(makeRecordsOlder(folder));
        }
        folder.changeRemote(remote, DiscoveryFixture::baseTime + 20);

        bool written = false;
        const auto first = folder.sync([&](SyncEngine &engine) {
            QObject::connect(&engine, &SyncEngine::aboutToPropagate, &engine, [&](SyncFileItemVector &) {
                written = writeKeepingSizeAndTime(folder.localRoot, QStringLiteral("edited in place"), file);
                if (stoppedAtOnce) {
                    // Before the first job of the run acts.
                    QMetaObject::invokeMethod(&engine, [&engine] { engine.abort(); }, Qt::QueuedConnection);
                } else {
                    folder.server().state().options().maintenance = true;
                }
            }, Qt::SingleShotConnection);
        });
        QVERIFY(written);
        QVERIFY(first.ended);
        QVERIFY(!first.success);
        QVERIFY(folder.localTree().contains(file + QStringLiteral("=bb")));
        folder.server().state().options().maintenance = false;

        checkSettlesAs(folder, expected);
    }

    // A file the server wrote and the last run downloaded, changed here in a
    // way that keeps its size and whole-second time: within the second of
    // the downloaded version, or with its time put back (as copies and
    // archives that keep times do). Discovery looks at its content and
    // uploads it; a change of mode alone uploads nothing.
    void anEditKeepingSizeAndTimeAfterADownloadGoesUp_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("olderJournal");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("uploaded");
        const QString edited = QStringLiteral("A/ A/f.txt=bb X/ X/x.txt=xx");
        for (const char *how : {"written in the same second", "edited in place", "renamed over", "written again"}) {
            QTest::addRow("a file %s after its download is uploaded", how) << QString::fromLatin1(how) << false << edited << true;
        }
        QTest::newRow("a file edited in place after a run completed the records of an older journal is uploaded")
            << QStringLiteral("edited in place") << true << edited << true;
        QTest::newRow("a file whose mode changed after its download is not uploaded")
            << QStringLiteral("chmod") << false << QStringLiteral("A/ A/f.txt=sv X/ X/x.txt=xx") << false;
        QTest::newRow("a file whose mode changed after a run completed the records of an older journal is not uploaded")
            << QStringLiteral("chmod") << true << QStringLiteral("A/ A/f.txt=sv X/ X/x.txt=xx") << false;
        QTest::newRow("a file read with its time of access set after its download is not uploaded")
            << QStringLiteral("touch -a") << false << QStringLiteral("A/ A/f.txt=sv X/ X/x.txt=xx") << false;
    }

    void anEditKeepingSizeAndTimeAfterADownloadGoesUp()
    {
        QFETCH(QString, how);
        QFETCH(bool, olderJournal);
        QFETCH(QString, expected);
        QFETCH(bool, uploaded);

        SyncFolder folder;
        QVERIFY(folder.isValid());
        folder.synced(QStringLiteral("A/ A/f.txt=aa X/ X/x.txt=xx"));
        const qint64 serverTime = DiscoveryFixture::baseTime + 20;
        folder.changeRemote(QStringLiteral("A/f.txt=sv"), serverTime);
        QVERIFY(folder.sync().success);
        QVERIFY(folder.localTree().contains(QStringLiteral("A/f.txt=sv")));
        if (olderJournal) {
            // Records as a journal of an earlier version left them: whole
            // seconds only. A run completes them, uploading nothing.
            QVERIFY(makeRecordsOlder(folder));
            const auto completing = folder.sync();
            QVERIFY(completing.success);
            QCOMPARE(completing.filesActedOn(), QString());
        }
        const QByteArray etag = folder.remote().find(QStringLiteral("A/f.txt"))->etag;

        if (how == QLatin1String("chmod") || how == QLatin1String("touch -a")) {
            QVERIFY(touchMetadata(folder.localRoot + QStringLiteral("A/f.txt"), how));
        } else {
            QVERIFY(writeKeepingSizeAndTime(folder.localRoot, how, QStringLiteral("A/f.txt"), serverTime));
        }
        checkSettlesAs(folder, expected);
        QCOMPARE(folder.remote().find(QStringLiteral("A/f.txt"))->etag != etag, uploaded);
    }

    // The same edit, and the server writes the file again before the next
    // run: both changed, so the edit is kept as a conflict copy beside the
    // server's version, never overwritten by it nor taken for it. So too
    // where the server's version keeps the size and time of the last one
    // (another device put its time back), which size and time cannot tell
    // from the edit here when the server lists no checksum.
    void anEditKeepingSizeAndTimeAfterADownloadMeetsAServerEdit_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<qint64>("serverLater");
        for (const char *how : {"written in the same second", "edited in place"}) {
            QTest::addRow("a file %s after its download, edited on the server too, is kept as a conflict copy", how)
                << QString::fromLatin1(how) << qint64(10);
            QTest::addRow("a file %s after its download, edited on the server with its time put back, is kept as a conflict copy", how)
                << QString::fromLatin1(how) << qint64(0);
        }
    }

    void anEditKeepingSizeAndTimeAfterADownloadMeetsAServerEdit()
    {
        QFETCH(QString, how);
        QFETCH(qint64, serverLater);

        SyncFolder folder;
        QVERIFY(folder.isValid());
        folder.synced(QStringLiteral("A/ A/f.txt=aa X/ X/x.txt=xx"));
        const qint64 serverTime = DiscoveryFixture::baseTime + 20;
        folder.changeRemote(QStringLiteral("A/f.txt=sv"), serverTime);
        QVERIFY(folder.sync().success);
        QVERIFY(folder.localTree().contains(QStringLiteral("A/f.txt=sv")));
        QVERIFY(writeKeepingSizeAndTime(folder.localRoot, how, QStringLiteral("A/f.txt"), serverTime));
        folder.changeRemote(QStringLiteral("A/f.txt=s2"), serverTime + serverLater);

        checkSettlesWithCopiesHere(folder, QStringLiteral("A/ A/f%20(conflicted%20copy).txt=bb A/f.txt=s2 X/ X/x.txt=xx"), 3);
    }

    // A server change meets a local one made after discovery that kept the
    // file's size and time: the download leaves the edit, and the next run
    // keeps it as a conflict copy beside the server's version. So too where
    // the server made a folder of the file.
    void anEditAfterDiscoveryOutlivesTheServersReplacement_data()
    {
        QTest::addColumn<QString>("remote");
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("expected");
        for (const char *how : {"edited in place", "written in the same second"}) {
            const QString written = QString::fromLatin1(how);
            QTest::addRow("a download over a file %s after discovery keeps the edit as a conflict copy", how)
                << QStringLiteral("A/a.txt=sv") << written
                << QStringLiteral("A/ A/a%20(conflicted%20copy).txt=bb A/a.txt=sv X/ X/x.txt=xx");
            QTest::addRow("a server folder in the place of a file %s after discovery keeps the edit as a conflict copy", how)
                << QStringLiteral("-A/a.txt A/a.txt/ A/a.txt/n.txt=nn") << written
                << QStringLiteral("A/ A/a%20(conflicted%20copy).txt=bb A/a.txt/ A/a.txt/n.txt=nn X/ X/x.txt=xx");
        }
    }

    void anEditAfterDiscoveryOutlivesTheServersReplacement()
    {
        QFETCH(QString, remote);
        QFETCH(QString, how);
        QFETCH(QString, expected);

        SyncFolder folder;
        QVERIFY(folder.isValid());
        folder.synced(QStringLiteral("A/ A/a.txt=aa X/ X/x.txt=xx"));
        folder.changeRemote(remote, DiscoveryFixture::baseTime + 20);

        bool written = false;
        const auto first = folder.sync([&](SyncEngine &engine) {
            QObject::connect(&engine, &SyncEngine::aboutToPropagate, &engine,
                [&](SyncFileItemVector &) { written = writeKeepingSizeAndTime(folder.localRoot, how, QStringLiteral("A/a.txt")); },
                Qt::SingleShotConnection);
        });
        QVERIFY(written);
        QVERIFY(first.ended);
        QVERIFY(folder.localTree().contains(QStringLiteral("A/a.txt=bb")));

        // The trees agree within three runs; the conflict copy stays here.
        checkSettlesWithCopiesHere(folder, expected, 3);
    }

    // A removal that meets a change of metadata alone: a new time of last
    // access is no change, the folder goes as the other device deleted it;
    // a change of mode keeps today's careful answer, the file stays.
    void metadataTouchedAfterDiscoveryInAFolderDeletedOnTheServer_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("expected");
        QTest::newRow("a file given a time of last access in a folder deleted on the server goes with it")
            << QStringLiteral("touch -a") << QStringLiteral("X/ X/x.txt=xx");
        QTest::newRow("a file given another mode in a folder deleted on the server stays")
            << QStringLiteral("chmod") << QStringLiteral("A/ A/a.txt=aa X/ X/x.txt=xx");
    }

    void metadataTouchedAfterDiscoveryInAFolderDeletedOnTheServer()
    {
        QFETCH(QString, how);
        QFETCH(QString, expected);

        SyncFolder folder;
        QVERIFY(folder.isValid());
        folder.synced(QStringLiteral("A/ A/a.txt=aa X/ X/x.txt=xx"));
        // The checksum a server that keeps them lists, as the download left
        // it in the record: what tells the content synced.
        QVERIFY(folder.journal->updateFileRecordChecksum(
            QStringLiteral("A/a.txt"), QCryptographicHash::hash("aa", QCryptographicHash::Sha1).toHex(), "SHA1"));
        folder.changeRemote(QStringLiteral("-A"), DiscoveryFixture::baseTime + 20);
        bool touched = false;
        const auto first = folder.sync([&](SyncEngine &engine) {
            QObject::connect(&engine, &SyncEngine::aboutToPropagate, &engine,
                [&](SyncFileItemVector &) { touched = touchMetadata(folder.localRoot + QStringLiteral("A/a.txt"), how); },
                Qt::SingleShotConnection);
        });
        QVERIFY(touched);
        QVERIFY(first.ended);
        checkSettlesAs(folder, expected);
    }

    // Where the journal's records are an older journal's (whole seconds,
    // no change time), only the mark a removal leaves on what it kept tells
    // the next run of an edit that kept size and time. Every entry the
    // removal kept is marked, whichever the folder lists first.
    void everyEntryARemovalKeptIsMarked_data()
    {
        QTest::addColumn<QStringList>("edited");
        QTest::addColumn<QString>("expected");
        QTest::newRow("the entry listed first edited") << QStringList{QStringLiteral("first")}
                                                       << QStringLiteral("A/ A/%1=bb X/ X/x.txt=xx");
        QTest::newRow("the entry listed last edited") << QStringList{QStringLiteral("last")}
                                                      << QStringLiteral("A/ A/%2=bb X/ X/x.txt=xx");
        QTest::newRow("both entries edited") << QStringList{QStringLiteral("first"), QStringLiteral("last")}
                                             << QStringLiteral("A/ A/%1=bb A/%2=bb X/ X/x.txt=xx");
    }

    void everyEntryARemovalKeptIsMarked()
    {
        QFETCH(QStringList, edited);
        QFETCH(QString, expected);

        SyncFolder folder;
        QVERIFY(folder.isValid());
        folder.synced(QStringLiteral("A/ A/a.txt=aa A/b.txt=ab X/ X/x.txt=xx"));
        QVERIFY(makeRecordsOlder(folder));
        QStringList listed;
        QDirIterator it(folder.localRoot + QStringLiteral("A"), QDir::Files);
        while (it.hasNext()) {
            listed << it.next().mid(folder.localRoot.size() + 2);
        }
        QCOMPARE(listed.size(), 2);
        folder.changeRemote(QStringLiteral("-A"), DiscoveryFixture::baseTime + 20);

        bool written = true;
        const auto first = folder.sync([&](SyncEngine &engine) {
            QObject::connect(&engine, &SyncEngine::aboutToPropagate, &engine, [&](SyncFileItemVector &) {
                for (const QString &which : edited) {
                    const QString name = which == QLatin1String("first") ? listed.first() : listed.last();
                    written &= writeKeepingSizeAndTime(folder.localRoot, QStringLiteral("edited in place"), QStringLiteral("A/") + name);
                }
            }, Qt::SingleShotConnection);
        });
        QVERIFY(written);
        QVERIFY(first.ended);
        checkSettlesAs(folder, QString(expected).replace(QStringLiteral("%1"), listed.first()).replace(QStringLiteral("%2"), listed.last()));
    }

    // A file moved on one side and edited on this one in a way that keeps
    // its size and time: the move carries what the record knows of the
    // file, never the edit's figures, so the edit goes up under the new name.
    void aMoveCarriesAnEditThatKeptSizeAndTime_data()
    {
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("remote");
        QTest::addColumn<QString>("edited");
        QTest::addColumn<QString>("expected");
        for (const char *how : {"edited in place", "written in the same second"}) {
            QTest::addRow("a file the server moved, %s here, goes up under its new name", how)
                << QString() << QStringLiteral("A/a.txt>A/b.txt") << QString::fromLatin1(how) << QStringLiteral("A/ A/b.txt=bb X/ X/x.txt=xx");
        }
        QTest::newRow("a file moved here and written in the same second goes up under its new name")
            << QStringLiteral("A/a.txt>A/c.txt") << QString() << QStringLiteral("written in the same second")
            << QStringLiteral("A/ A/c.txt=bb X/ X/x.txt=xx");
    }

    void aMoveCarriesAnEditThatKeptSizeAndTime()
    {
        QFETCH(QString, local);
        QFETCH(QString, remote);
        QFETCH(QString, edited);
        QFETCH(QString, expected);

        SyncFolder folder;
        QVERIFY(folder.isValid());
        folder.synced(QStringLiteral("A/ A/a.txt=aa X/ X/x.txt=xx"));
        folder.changeLocal(local, DiscoveryFixture::baseTime + 10);
        folder.changeRemote(remote, DiscoveryFixture::baseTime + 20);
        const QString file = local.isEmpty() ? QStringLiteral("A/a.txt") : QStringLiteral("A/c.txt");
        QVERIFY(writeKeepingSizeAndTime(folder.localRoot, edited, file));

        // The first run may meet the edited file under its old name while
        // the server's move takes it to the new one; the next uploads it.
        for (int run = 0; run < 3; ++run) {
            QVERIFY(folder.sync().ended);
        }
        QCOMPARE(joined(folder.localTree()), joined(entries(expected)));
        QCOMPARE(joined(folder.remoteTree()), joined(entries(expected)));
        const auto again = folder.sync();
        QVERIFY(again.success);
        QCOMPARE(again.filesActedOn(), QString());
    }

    // A folder left out of the sync goes from here with what nobody
    // changed; an edit that kept its size and time is no less an edit, and
    // stays, as the removal of a folder deleted on the server keeps it.
    void aFolderLeftOutOfTheSyncKeepsAnEditThatKeptSizeAndTime_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("expected");
        QTest::newRow("an untouched file goes with the folder") << QString() << QStringLiteral("X/ X/x.txt=xx");
        for (const char *how : {"edited in place", "written in the same second"}) {
            QTest::addRow("a file %s stays with its folder", how) << QString::fromLatin1(how) << QStringLiteral("A/ A/a.txt=bb X/ X/x.txt=xx");
        }
    }

    void aFolderLeftOutOfTheSyncKeepsAnEditThatKeptSizeAndTime()
    {
        QFETCH(QString, how);
        QFETCH(QString, expected);

        SyncFolder folder;
        QVERIFY(folder.isValid());
        folder.synced(QStringLiteral("A/ A/a.txt=aa X/ X/x.txt=xx"));
        if (!how.isEmpty()) {
            QVERIFY(writeKeepingSizeAndTime(folder.localRoot, how, QStringLiteral("A/a.txt")));
        }
        folder.journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, {QStringLiteral("A/")});
        folder.journal->commit(QStringLiteral("test"));

        syncUntilSettled(folder);
        QCOMPARE(joined(folder.localTree()), joined(entries(expected)));
        QCOMPARE(joined(folder.remoteTree()), QStringLiteral("A/ A/a.txt=aa X/ X/x.txt=xx"));
        QCOMPARE(joined(desktopTrash()), QString());
    }

    // A check keeps an edit made after discovery in a folder the server
    // deleted, and the run dies at that very instant: at the check's log
    // line, before the journal knows of it, or right after the mark. Whatever
    // the instant, the next runs keep the edit and upload it. Where the
    // removal keeps two entries, each is marked, wherever the folder lists
    // them beside the one that goes.
    void whatACheckKeptSurvivesAKill_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("cutAt");
        QTest::addColumn<bool>("olderJournal");
        // Which of the folder's three files are edited, by the place the
        // folder lists them in.
        QTest::addColumn<QList<int>>("edited");
        const QString check = QStringLiteral("kept, new or changed since discovery:");
        const QString marked = QStringLiteral("marked for the next run, changed since discovery:");
        QTest::newRow("an edit in place with its time put back, killed at the check before the mark")
            << QStringLiteral("edited in place") << check << false << QList<int>{0};
        QTest::newRow("an edit in place with its time put back, killed right after the mark")
            << QStringLiteral("edited in place") << marked << false << QList<int>{0};
        QTest::newRow("a file removed and written again with its size and time, killed at the check before the mark")
            << QStringLiteral("written again") << check << false << QList<int>{0};
        // Records that know whole seconds only: the mark alone tells the
        // next run, and it is in the journal when the run dies.
        QTest::newRow("an edit in place with its time put back over an older journal's record, killed right after the mark")
            << QStringLiteral("edited in place") << marked << true << QList<int>{0};
        QTest::newRow("two edits in place listed before an unchanged file, over an older journal's records, killed right after the mark")
            << QStringLiteral("edited in place") << marked << true << QList<int>{0, 1};
        QTest::newRow("two edits in place listed after an unchanged file, over an older journal's records, killed right after the mark")
            << QStringLiteral("edited in place") << marked << true << QList<int>{1, 2};
    }

    void whatACheckKeptSurvivesAKill()
    {
#ifdef SYNCRUN_CHILD_PATH
        QFETCH(QString, how);
        QFETCH(QString, cutAt);
        QFETCH(bool, olderJournal);
        QFETCH(QList<int>, edited);

        SyncFolder folder;
        QVERIFY(folder.isValid());
        folder.synced(QStringLiteral("B/ B/b.txt=ab X/ X/x.txt=xx Z/ Z/a.txt=aa Z/c.txt=ac Z/d.txt=ad"));
        if (olderJournal) {
            QVERIFY(makeRecordsOlder(folder));
        }
        QStringList listed;
        QDirIterator it(folder.localRoot + QStringLiteral("Z"), QDir::Files);
        while (it.hasNext()) {
            listed << QStringLiteral("Z/") + it.next().section(QLatin1Char('/'), -1);
        }
        QCOMPARE(listed.size(), 3);
        QString expected = QStringLiteral("C/ C/b.txt=ab X/ X/x.txt=xx Z/");
        for (const int place : std::as_const(edited)) {
            expected += QLatin1Char(' ') + listed.at(place) + QStringLiteral("=bb");
        }
        folder.changeLocal(QStringLiteral("B>C"), DiscoveryFixture::baseTime + 10);
        folder.changeRemote(QStringLiteral("-Z"), DiscoveryFixture::baseTime + 20);
        // The folder's move goes first and holds the rest of the run back:
        // the window between discovery and the removal, where the user writes.
        const int held = folder.server().addFault(Fault::on("MOVE", QStringLiteral("*/B")).heldBack().once());

        QTemporaryDir work;
        QFile certificate(work.filePath(QStringLiteral("server.pem")));
        QVERIFY(certificate.open(QIODevice::WriteOnly) && certificate.write(folder.server().certificate().toPem()) > 0);
        certificate.close();
        QProcess child;
        folder.startRunInProcess(child, QStringLiteral(SYNCRUN_CHILD_PATH), certificate.fileName(), ConfigFile().configPath(),
            work.filePath(QStringLiteral("child.log")), {QStringLiteral("--exit-at-log"), cutAt});
        QVERIFY(QTest::qWaitFor([&] { return folder.server().state().faults().hits(held) > 0; }, 60000));
        for (const int place : std::as_const(edited)) {
            QVERIFY(writeKeepingSizeAndTime(folder.localRoot, how, listed.at(place)));
        }
        folder.server().state().releaseHeldAnswers();
        QVERIFY(QTest::qWaitFor([&] { return child.state() == QProcess::NotRunning; }, 60000));
        QFile log(work.filePath(QStringLiteral("child.log")));
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QByteArray output = log.readAll();
        QVERIFY2(child.exitCode() == 9 && output.contains("cut off at the log line"), output.constData());

        checkSettlesAs(folder, expected);
#else
        QSKIP("no process to run a sync in");
#endif
    }

    // Where the file system makes inode numbers up each time an entry is
    // loaded, a new number alone is no new file: the removal goes as if it
    // were the same, whether the number changed after discovery or since
    // the journal recorded it. Where numbers are kept, another number is
    // another file, and it stays.
    void anInodeThatChangedAloneCountsOnlyWhereInodesAreKept_data()
    {
        QTest::addColumn<QString>("fileSystem");
        QTest::addColumn<bool>("sinceTheRecord");
        QTest::addColumn<bool>("goes");
        for (const bool sinceTheRecord : {false, true}) {
            const char *when = sinceTheRecord ? "since the journal recorded it" : "after discovery";
            QTest::addRow("FAT: a file whose inode changed %s goes with its folder", when) << QStringLiteral("FAT32") << sinceTheRecord << true;
            QTest::addRow("exFAT: a file whose inode changed %s goes with its folder", when)
                << QStringLiteral("exFAT") << sinceTheRecord << true;
            QTest::addRow("FUSE: a file whose inode changed %s goes with its folder", when) << QStringLiteral("fuse") << sinceTheRecord << true;
            QTest::addRow("ext4: a file whose inode changed %s stays and is uploaded", when)
                << QStringLiteral("ext4") << sinceTheRecord << false;
        }
    }

    void anInodeThatChangedAloneCountsOnlyWhereInodesAreKept()
    {
        QFETCH(QString, fileSystem);
        QFETCH(bool, sinceTheRecord);
        QFETCH(bool, goes);
        FileSystem::setVolumeFileSystemNameLookup([fileSystem](const QString &) { return fileSystem; });
        const auto restoreLookup = qScopeGuard([] { FileSystem::setVolumeFileSystemNameLookup({}); });

        SyncFolder folder;
        QVERIFY(folder.isValid());
        folder.synced(QStringLiteral("A/ A/a.txt=aa X/ X/x.txt=xx"));
        folder.changeRemote(QStringLiteral("-A"), DiscoveryFixture::baseTime + 20);
        // The file itself is untouched: only the number it is known by differs.
        if (sinceTheRecord) {
            SyncJournalFileRecord record;
            QVERIFY(folder.journal->getFileRecord(QStringLiteral("A/a.txt"), &record));
            record._inode += 1;
            QVERIFY(folder.journal->setFileRecord(record));
        }
        const auto first = folder.sync([&](SyncEngine &engine) {
            if (!sinceTheRecord) {
                QObject::connect(&engine, &SyncEngine::aboutToPropagate, &engine, [](SyncFileItemVector &items) {
                    for (const auto &item : items) {
                        if (item->_file == QLatin1String("A/a.txt")) {
                            item->_inode += 1;
                        }
                    }
                }, Qt::SingleShotConnection);
            }
        });
        QVERIFY(first.ended);
        if (goes) {
            QVERIFY(first.success);
            QCOMPARE(folder.engine->isAnotherSyncNeeded(), FollowUpNone);
            QCOMPARE(joined(folder.localTree()), QStringLiteral("X/ X/x.txt=xx"));
            QCOMPARE(joined(folder.remoteTree()), QStringLiteral("X/ X/x.txt=xx"));
        }
        checkSettlesAs(folder, goes ? QStringLiteral("X/ X/x.txt=xx") : QStringLiteral("A/ A/a.txt=aa X/ X/x.txt=xx"));
    }

    // A record that knows no inode (an old journal's) says nothing about
    // the file being another one: the removal goes by size and time, also
    // where the records stand for a folder discovery did not read here.
    void aRecordWithoutAnInodeGoesBySizeAndTime_data()
    {
        QTest::addColumn<bool>("readHere");
        QTest::newRow("the folder read here") << true;
        QTest::newRow("the folder known from the journal only") << false;
    }

    void aRecordWithoutAnInodeGoesBySizeAndTime()
    {
        QFETCH(bool, readHere);
        SyncFolder folder;
        QVERIFY(folder.isValid());
        folder.synced(QStringLiteral("A/ A/a.txt=aa A/Q/ A/Q/q.txt=qq X/ X/x.txt=xx"));
        for (const QString &path : {QStringLiteral("A"), QStringLiteral("A/a.txt"), QStringLiteral("A/Q"), QStringLiteral("A/Q/q.txt")}) {
            SyncJournalFileRecord record;
            QVERIFY(folder.journal->getFileRecord(path, &record));
            record._inode = 0;
            QVERIFY(folder.journal->setFileRecord(record));
        }
        folder.changeRemote(QStringLiteral("-A"), DiscoveryFixture::baseTime + 20);
        if (!readHere) {
            folder.engine->setLocalDiscoveryOptions(LocalDiscoveryEnums::DatabaseAndFilesystem, {QStringLiteral("X/x.txt")});
        }

        const auto run = folder.sync();
        QVERIFY(run.success);
        QCOMPARE(folder.engine->isAnotherSyncNeeded(), FollowUpNone);
        QCOMPARE(joined(folder.localTree()), QStringLiteral("X/ X/x.txt=xx"));
        QCOMPARE(joined(folder.remoteTree()), QStringLiteral("X/ X/x.txt=xx"));
    }

    // The mirror case: a folder or file deleted here while another device
    // writes into it on the server, between discovery and the deletion.
    // The deletion asks for what discovery saw and finds it changed: nothing
    // goes, and the next run brings the new work down; what nobody changed
    // goes. Nothing of the new work ends in the server's trash.
    void aServerWriteAfterDiscoveryOutlivesTheDeletionHere_data()
    {
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("written");
        QTest::addColumn<QString>("expected");
        QTest::newRow("a server edit in a folder deleted here comes down")
            << QStringLiteral("-A") << QStringLiteral("A/a.txt=theirs") << QStringLiteral("A/ A/a.txt=theirs X/ X/x.txt=xx");
        QTest::newRow("a new server file in a new folder of a folder deleted here comes down")
            << QStringLiteral("-A") << QStringLiteral("A/S/ A/S/new.txt=new") << QStringLiteral("A/ A/S/ A/S/new.txt=new X/ X/x.txt=xx");
        QTest::newRow("a new server file deep in a folder deleted here comes down")
            << QStringLiteral("-A") << QStringLiteral("A/Q/new.txt=new") << QStringLiteral("A/ A/Q/ A/Q/new.txt=new X/ X/x.txt=xx");
        QTest::newRow("a server edit of a file deleted here comes down")
            << QStringLiteral("-A/a.txt") << QStringLiteral("A/a.txt=theirs")
            << QStringLiteral("A/ A/Q/ A/Q/q.txt=qq A/a.txt=theirs X/ X/x.txt=xx");
        // Moved out on the server before the deletion, in the same run: the
        // folder's ETag changes on the way and cannot tell the new work.
        QTest::newRow("a server edit in a folder deleted here after a file was moved out of it comes down")
            << QStringLiteral("A/Q/q.txt>X/q.txt -A") << QStringLiteral("A/a.txt=theirs")
            << QStringLiteral("A/ A/a.txt=theirs X/ X/q.txt=qq X/x.txt=xx");
        QTest::newRow("a new server file where a file was moved out of a folder deleted here comes down")
            << QStringLiteral("A/Q/q.txt>X/q.txt -A") << QStringLiteral("A/Q/new.txt=new")
            << QStringLiteral("A/ A/Q/ A/Q/new.txt=new X/ X/q.txt=qq X/x.txt=xx");
    }

    void aServerWriteAfterDiscoveryOutlivesTheDeletionHere()
    {
        QFETCH(QString, local);
        QFETCH(QString, written);
        QFETCH(QString, expected);

        SyncFolder folder;
        QVERIFY(folder.isValid());
        folder.synced(QStringLiteral("A/ A/a.txt=aa A/Q/ A/Q/q.txt=qq X/ X/x.txt=xx"));
        folder.changeLocal(local, DiscoveryFixture::baseTime + 10);

        const auto first = folder.sync([&](SyncEngine &engine) {
            QObject::connect(&engine, &SyncEngine::aboutToPropagate, &engine,
                [&](SyncFileItemVector &) { folder.changeRemote(written, DiscoveryFixture::baseTime + 30); }, Qt::SingleShotConnection);
        });
        QVERIFY(first.ended);
        const auto deletion = first.completedItem(local.section(QLatin1Char('-'), -1));
        QVERIFY(deletion);
        QCOMPARE(deletion->_instruction, REZIR_INSTRUCTION_REMOVE);
        QCOMPARE(deletion->_status, SyncFileItem::SoftError);
        QCOMPARE(folder.engine->isAnotherSyncNeeded(), FollowUpImmediate);
        QVERIFY(folder.remote().trash().empty());

        checkSettlesAs(folder, expected);
    }

    // A server change of metadata alone (the file's permissions) is written
    // at once during discovery; an edit saved at that very moment, keeping
    // the file's size and time, is not taken into the record: it goes up.
    void anEditDuringAMetadataUpdateGoesUp()
    {
        SyncFolder folder;
        QVERIFY(folder.isValid());
        folder.synced(QStringLiteral("A/ A/a.txt=aa X/ X/x.txt=xx"));
        folder.setRemotePermissions(QStringLiteral("A/a.txt"), QStringLiteral("GWDNVRS"));
        folder.journal->schedulePathForRemoteDiscovery(QStringLiteral("A/a.txt"));

        bool written = false;
        const auto first = folder.sync([&](SyncEngine &engine) {
            QObject::connect(&engine, &SyncEngine::itemDiscovered, &engine, [&](const SyncFileItemPtr &item) {
                if (item->_file == QLatin1String("A/a.txt") && item->_instruction == REZIR_INSTRUCTION_UPDATE_METADATA && !written) {
                    written = writeKeepingSizeAndTime(folder.localRoot, QStringLiteral("edited in place"), QStringLiteral("A/a.txt"));
                }
            });
        });
        QVERIFY(written);
        QVERIFY(first.ended);

        checkSettlesAs(folder, QStringLiteral("A/ A/a.txt=bb X/ X/x.txt=xx"), {}, 3);
    }

    // A local file became a folder, and another device edits the server's
    // file after discovery: the file goes only as discovery saw it, so the
    // request fails (412) and the next run keeps both, the edit in place and
    // the folder beside it as a conflict copy. Nothing goes to the server's
    // trash.
    void aServerEditAfterDiscoveryOutlivesALocalTypeChange()
    {
        SyncFolder folder;
        QVERIFY(folder.isValid());
        folder.synced(QStringLiteral("A/ A/a.txt=aa X/ X/x.txt=xx"));
        folder.changeLocal(QStringLiteral("-A/a.txt A/a.txt/new.txt=new"), DiscoveryFixture::baseTime + 10);

        const auto first = folder.sync([&](SyncEngine &engine) {
            QObject::connect(&engine, &SyncEngine::aboutToPropagate, &engine,
                [&](SyncFileItemVector &) { folder.changeRemote(QStringLiteral("A/a.txt=theirs"), DiscoveryFixture::baseTime + 30); },
                Qt::SingleShotConnection);
        });
        QVERIFY(first.ended);
        const auto replacement = first.completedItem(QStringLiteral("A/a.txt"));
        QVERIFY(replacement);
        QCOMPARE(replacement->_instruction, REZIR_INSTRUCTION_TYPE_CHANGE);
        QCOMPARE(replacement->_status, SyncFileItem::SoftError);
        QCOMPARE(int(replacement->_httpErrorCode), 412);
        QVERIFY(folder.remote().trash().empty());

        QVERIFY(syncUntilSettled(folder, nullptr, 3));
        const QString rest = QStringLiteral("A/ A/a.txt=theirs X/ X/x.txt=xx");
        QCOMPARE(joined(withPlainConflictNames(folder.localTree())),
            joined(entries(rest + QStringLiteral(" A/a%20(conflicted%20copy).txt/ A/a%20(conflicted%20copy).txt/new.txt=new"))));
        QCOMPARE(joined(folder.remoteTree()), joined(entries(rest)));
        QVERIFY(folder.remote().trash().empty());
        const auto again = folder.sync();
        QVERIFY(again.success);
        QCOMPARE(again.filesActedOnBesidesConflictCopies(), QString());
    }

    // A folder's DELETE carries no condition: the folder is looked at just
    // before it goes. So another device's work in it outlives the deletion
    // here also on a server that would ignore If-Match.
    void aServerIgnoringIfMatchKeepsTheWorkInAFolderDeletedHere()
    {
        SyncFolder folder;
        QVERIFY(folder.isValid());
        folder.server().state().options().deleteObeysIfMatch = false;
        folder.synced(QStringLiteral("A/ A/a.txt=aa X/ X/x.txt=xx"));
        folder.changeLocal(QStringLiteral("-A"), DiscoveryFixture::baseTime + 10);

        const auto run = folder.sync([&](SyncEngine &engine) {
            QObject::connect(&engine, &SyncEngine::aboutToPropagate, &engine,
                [&](SyncFileItemVector &) { folder.changeRemote(QStringLiteral("A/a.txt=theirs"), DiscoveryFixture::baseTime + 30); },
                Qt::SingleShotConnection);
        });
        QVERIFY(run.ended);
        const auto deletion = run.completedItem(QStringLiteral("A"));
        QVERIFY(deletion);
        QCOMPARE(deletion->_status, SyncFileItem::SoftError);
        QVERIFY(folder.remote().trash().empty());

        checkSettlesAs(folder, QStringLiteral("A/ A/a.txt=theirs X/ X/x.txt=xx"));
    }

    // A deletion inside a folder moved in the same run takes the journal's
    // record along to where the move put it: none is left for an entry
    // neither side holds, which would speak for a later file of that name.
    void aDeletionInAFolderMovedInTheSameRunLeavesNoRecord_data()
    {
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("remote");
        QTest::addColumn<QString>("expected");

        QTest::newRow("a file deleted here in a folder moved here")
            << QStringLiteral("A>X/M -X/M/a.txt") << QString() << QStringLiteral("X/ X/M/ X/M/Q/ X/M/Q/q.txt=qq X/x.txt=xx");
        QTest::newRow("a folder deleted here in a folder moved here")
            << QStringLiteral("A>X/M -X/M/Q") << QString() << QStringLiteral("X/ X/M/ X/M/a.txt=aa X/x.txt=xx");
        QTest::newRow("a file deleted on the server in a folder moved here")
            << QStringLiteral("A>X/M") << QStringLiteral("-A/a.txt") << QStringLiteral("X/ X/M/ X/M/Q/ X/M/Q/q.txt=qq X/x.txt=xx");
        QTest::newRow("a folder deleted on the server in a folder moved here")
            << QStringLiteral("A>X/M") << QStringLiteral("-A/Q") << QStringLiteral("X/ X/M/ X/M/a.txt=aa X/x.txt=xx");
    }

    void aDeletionInAFolderMovedInTheSameRunLeavesNoRecord()
    {
        QFETCH(QString, local);
        QFETCH(QString, remote);
        QFETCH(QString, expected);

        SyncFolder folder;
        QVERIFY(folder.isValid());
        folder.synced(QStringLiteral("A/ A/a.txt=aa A/Q/ A/Q/q.txt=qq X/ X/x.txt=xx"));
        folder.changeLocal(local, DiscoveryFixture::baseTime + 10);
        folder.changeRemote(remote, DiscoveryFixture::baseTime + 20);

        const auto run = folder.sync();
        QVERIFY(run.success);
        QCOMPARE(joined(folder.localTree()), expected);
        QCOMPARE(joined(folder.remoteTree()), expected);
        QCOMPARE(joined(staleETags(folder).filter(QStringLiteral("=not on the server"))), QString());

        checkSettlesAs(folder, expected);
    }

    // The file watcher saw nothing change in a folder the server deleted, so
    // discovery reads it here from the journal only, and not what lies
    // deeper: the removal compares those entries with their records and
    // takes the folder in one run.
    void aFolderDiscoveryDidNotReadHereGoesAsItsRecordsTell()
    {
        SyncFolder folder;
        QVERIFY(folder.isValid());
        folder.synced(QStringLiteral("A/ A/a.txt=aa A/Q/ A/Q/q.txt=qq A/Q/R/ A/Q/R/r.txt=rr X/ X/x.txt=xx"));
        folder.changeRemote(QStringLiteral("-A"), DiscoveryFixture::baseTime + 20);
        folder.engine->setLocalDiscoveryOptions(LocalDiscoveryEnums::DatabaseAndFilesystem, {QStringLiteral("X/x.txt")});

        const auto run = folder.sync();
        QVERIFY(run.success);
        QCOMPARE(folder.engine->isAnotherSyncNeeded(), FollowUpNone);
        QCOMPARE(joined(folder.localTree()), QStringLiteral("X/ X/x.txt=xx"));
        QCOMPARE(joined(folder.remoteTree()), QStringLiteral("X/ X/x.txt=xx"));
    }

    // What is never synced, in a folder deleted on the server: there before
    // the run or written while it ran. What the exclude lists let go with
    // its folder, as the client's own unfinished download, goes with it in
    // that run: discovery makes no item of it. A name Windows reserves is
    // never synced either, but on this file system it is the user's file
    // like any other: it keeps its folder, as an ignored entry does.
    void whatIsNeverSyncedInAFolderDeletedOnTheServer_data()
    {
        QTest::addColumn<QString>("unsynced");
        QTest::addColumn<bool>("afterDiscovery");
        // Whether the folder goes in the first run, which then succeeds.
        QTest::addColumn<bool>("goesInOneRun");
        QTest::addColumn<QString>("expectedLocal");
        QTest::addColumn<QString>("expectedRemote");

        const QString excluded = QStringLiteral("A/Thumbs.db=junk A/.a.txt.~1f2e=part");
        const QString reserved = QStringLiteral("A/aux.txt=mine");
        const QString rest = QStringLiteral("X/ X/x.txt=xx");
        for (const bool afterDiscovery : {false, true}) {
            const char *when = afterDiscovery ? "written after discovery" : "there before the run";
            QTest::addRow("what the exclude list lets go leaves with its folder, %s", when)
                << excluded << afterDiscovery << true << rest << rest;
            QTest::addRow("a file with a reserved name keeps its folder, %s", when)
                << reserved << afterDiscovery << false << QStringLiteral("A/ A/aux.txt=mine ") + rest << QStringLiteral("A/ ") + rest;
            QTest::addRow("a folder the exclude list lets go leaves with its folder what the list lets go, %s", when)
                << QStringLiteral("A/._stuff/._a.txt=junk A/._stuff/Thumbs.db=junk") << afterDiscovery << true << rest << rest;
            QTest::addRow("a folder the exclude list lets go keeps its folder for a file of the user's in it, %s", when)
                << QStringLiteral("A/._stuff/thesis.txt=mine") << afterDiscovery << false
                << QStringLiteral("A/ A/._stuff/ A/._stuff/thesis.txt=mine ") + rest << QStringLiteral("A/ ") + rest;
            QTest::addRow("a file the exclude list leaves out without letting it go keeps its folder, %s", when)
                << QStringLiteral("A/notes.tmp=mine") << afterDiscovery << false << QStringLiteral("A/ A/notes.tmp=mine ") + rest
                << QStringLiteral("A/ ") + rest;
        }
    }

    void whatIsNeverSyncedInAFolderDeletedOnTheServer()
    {
        QFETCH(QString, unsynced);
        QFETCH(bool, afterDiscovery);
        QFETCH(bool, goesInOneRun);
        QFETCH(QString, expectedLocal);
        QFETCH(QString, expectedRemote);

        SyncFolder folder;
        QVERIFY(folder.isValid());
        folder.engine->excludedFiles().addManualExclude(QStringLiteral("]Thumbs.db"));
        folder.engine->excludedFiles().addManualExclude(QStringLiteral("]._*"));
        folder.engine->excludedFiles().addManualExclude(QStringLiteral("*.tmp"));
        folder.synced(QStringLiteral("A/ A/a.txt=aa X/ X/x.txt=xx"));
        if (!afterDiscovery) {
            folder.changeLocal(unsynced);
        }
        folder.changeRemote(QStringLiteral("-A"), DiscoveryFixture::baseTime + 20);

        const auto run = folder.sync([&](SyncEngine &engine) {
            if (afterDiscovery) {
                QObject::connect(&engine, &SyncEngine::aboutToPropagate, &engine,
                    [&](SyncFileItemVector &) { folder.changeLocal(unsynced, DiscoveryFixture::baseTime + 30); },
                    Qt::SingleShotConnection);
            }
        });
        if (goesInOneRun) {
            QVERIFY(run.success);
            QCOMPARE(joined(folder.localTree()), expectedLocal);
            QCOMPARE(joined(folder.remoteTree()), expectedRemote);
        }
        QVERIFY(syncUntilSettled(folder));
        QCOMPARE(joined(folder.localTree()), expectedLocal);
        QCOMPARE(joined(folder.remoteTree()), expectedRemote);
        QCOMPARE(joined(desktopTrash()), QString());
    }

    // The server moves an entry into a folder deleted here while the folder
    // it came from cannot be listed: the move is then confirmed by asking the
    // server for the old path, and must keep the folder deleted here just the
    // same, or the deletion takes the moved entry into the server's trash.
    void aServerMoveIntoAFolderDeletedHereIsKeptWhileItsSourceCannotBeListed_data()
    {
        QTest::addColumn<QString>("move");
        QTest::addColumn<QString>("expected");
        QTest::newRow("a file") << QStringLiteral("X/x.txt>P/x.txt") << QStringLiteral("P/ P/x.txt=xx X/ X/Y/ X/Y/y.txt=yy");
        QTest::newRow("a folder") << QStringLiteral("X/Y>P/Y") << QStringLiteral("P/ P/Y/ P/Y/y.txt=yy X/ X/x.txt=xx");
    }

    void aServerMoveIntoAFolderDeletedHereIsKeptWhileItsSourceCannotBeListed()
    {
        QFETCH(QString, move);
        QFETCH(QString, expected);

        SyncFolder folder;
        QVERIFY(folder.isValid());
        folder.synced(QStringLiteral("P/ P/a.txt=aa X/ X/x.txt=xx X/Y/ X/Y/y.txt=yy"));
        folder.changeLocal(QStringLiteral("-P"), DiscoveryFixture::baseTime + 10);
        folder.changeRemote(move, DiscoveryFixture::baseTime + 20);
        folder.server().addFault(Fault::on("PROPFIND", QStringLiteral("*/X")).withStatus(503).count(1));

        // The run that meets the busy server leaves the old folder for later.
        const auto busy = folder.sync();
        QVERIFY(busy.ended);
        QVERIFY(syncUntilSettled(folder));
        QCOMPARE(joined(folder.localTree()), joined(entries(expected)));
        QCOMPARE(joined(folder.remoteTree()), joined(entries(expected)));
        QCOMPARE(joined(desktopTrash()), QString());
        QCOMPARE(joined(serverTrash(folder)), QStringLiteral("aa"));
    }

    // A folder deleted here, or replaced here by a file, while the server
    // writes into a sub-folder of it that cannot be listed in this run: the
    // server's folder must not go with what nobody here has seen. It waits
    // for the run that can list the sub-folder, which keeps what the server
    // wrote: in the folder made again, or in the server's folder beside the
    // conflict copy of the file. What the server wrote into another
    // sub-folder keeps the server's folder at once.
    void aFolderGoneHereWaitsForASubFolderThatCannotBeListed_data()
    {
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("remote");
        QTest::addColumn<QString>("expectedLocal");
        QTest::addColumn<QString>("expectedRemote");
        // How the folder's item ends in the run that cannot list the
        // sub-folder; NoStatus where it is not reported.
        QTest::addColumn<SyncFileItem::Status>("firstRunStatus");

        const QString written = QStringLiteral("P/S/s.txt=new");
        const QString kept = QStringLiteral("P/ P/S/ P/S/s.txt=new");
        const QString copy = QStringLiteral(" P%20(conflicted%20copy)=mine");
        QTest::newRow("a folder deleted here is kept on the server")
            << QStringLiteral("-P") << written << kept << kept << SyncFileItem::NoStatus;
        QTest::newRow("a folder replaced here by a file is kept on the server, the file waits, then is kept aside")
            << QStringLiteral("-P P=mine") << written << kept + copy << kept << SyncFileItem::SoftError;
        const QString keptBoth = kept + QStringLiteral(" P/X/ P/X/new.txt=new");
        QTest::newRow("a folder replaced here by a file, a file new in another sub-folder on the server: the file kept aside at once")
            << QStringLiteral("-P P=mine") << written + QStringLiteral(" P/X/new.txt=new") << keptBoth + copy << keptBoth
            << SyncFileItem::Conflict;
    }

    void aFolderGoneHereWaitsForASubFolderThatCannotBeListed()
    {
        QFETCH(QString, local);
        QFETCH(QString, remote);
        QFETCH(QString, expectedLocal);
        QFETCH(QString, expectedRemote);
        QFETCH(SyncFileItem::Status, firstRunStatus);

        SyncFolder folder;
        QVERIFY(folder.isValid());
        folder.synced(QStringLiteral("P/ P/a.txt=aa P/S/ P/S/s.txt=ss P/X/"));
        folder.changeLocal(local, DiscoveryFixture::baseTime + 10);
        folder.changeRemote(remote, DiscoveryFixture::baseTime + 20);
        folder.server().addFault(Fault::on("PROPFIND", QStringLiteral("*/P/S")).withStatus(500).count(1));

        const auto failing = folder.sync();
        QVERIFY(failing.ended);
        QVERIFY(folder.remote().find(QStringLiteral("P/S/s.txt")));
        QCOMPARE(joined(serverTrash(folder)), QStringLiteral("aa"));
        if (firstRunStatus != SyncFileItem::NoStatus) {
            const auto item = failing.completedItem(QStringLiteral("P"));
            QVERIFY(item);
            QCOMPARE(item->_status, firstRunStatus);
        }
        folder.journal->wipeErrorBlacklist();
        QVERIFY(syncUntilSettled(folder));
        QCOMPARE(joined(withPlainConflictNames(folder.localTree())), joined(entries(expectedLocal)));
        QCOMPARE(joined(folder.remoteTree()), joined(entries(expectedRemote)));
        QCOMPARE(joined(serverTrash(folder)), QStringLiteral("aa"));
        QCOMPARE(joined(desktopTrash()), QString());
    }

    // The server deletes a folder that holds a conflict copy here: the copy
    // keeps the folder here, and the folder is made again on the server, so
    // what is put into it later goes up as anywhere else.
    void aFolderKeptForAConflictCopyIsMadeAgainOnTheServer()
    {
        SyncFolder folder;
        QVERIFY(folder.isValid());
        folder.synced(QStringLiteral("D/ D/a.txt=aa X/ X/x.txt=xx"));
        folder.changeLocal(QStringLiteral("D/a.txt=mine"), DiscoveryFixture::baseTime + 10);
        folder.changeRemote(QStringLiteral("D/a.txt=theirs"), DiscoveryFixture::baseTime + 20);
        QVERIFY(syncUntilSettled(folder));
        QStringList copies;
        for (const QString &entry : folder.localTree()) {
            if (Utility::isConflictFile(entry)) {
                copies << entry;
            }
        }
        QCOMPARE(copies.size(), 1);

        folder.changeRemote(QStringLiteral("-D"));
        QList<SyncFileItemPtr> completed;
        QVERIFY(syncUntilSettled(folder, &completed));
        QCOMPARE(joined(folder.localTree()), joined(entries(QStringLiteral("D/ X/ X/x.txt=xx")) + copies));
        QCOMPARE(joined(folder.remoteTree()), joined(entries(QStringLiteral("D/ X/ X/x.txt=xx"))));
        // Reported as a folder made again, with the reason.
        SyncFileItemPtr made;
        for (const auto &item : completed) {
            if (item->_file == QLatin1String("D") && item->_instruction == REZIR_INSTRUCTION_NEW) {
                made = item;
            }
        }
        QVERIFY(made);
        QCOMPARE(made->_direction, SyncFileItem::Up);
        QCOMPARE(made->_status, SyncFileItem::Restoration);
        QCOMPARE(made->_errorString, QStringLiteral("Folder deleted on the server; made again there to keep new content"));

        // New files and folders in it, and a file moved into it, go up.
        folder.changeLocal(QStringLiteral("D/n.txt=nn D/S/s.txt=ss X/x.txt>D/x.txt"), DiscoveryFixture::baseTime + 30);
        QVERIFY(syncUntilSettled(folder));
        const QString expected = QStringLiteral("D/ D/S/ D/S/s.txt=ss D/n.txt=nn D/x.txt=xx X/");
        QCOMPARE(joined(folder.remoteTree()), joined(entries(expected)));
        QCOMPARE(joined(folder.localTree()), joined(entries(expected) + copies));
        QCOMPARE(joined(desktopTrash()), QString());
        QCOMPARE(joined(serverTrash(folder)), QString());
        bool hasBlacklistEntries = false;
        for (const QString &path : {QStringLiteral("D/S"), QStringLiteral("D/n.txt"), QStringLiteral("D/x.txt")}) {
            hasBlacklistEntries |= folder.journal->errorBlacklistEntry(path).isValid();
        }
        QVERIFY(!hasBlacklistEntries);
    }

    // On a file system that tells names apart by case, a name that differs
    // from a synced one only in case is a file of its own and goes up.
    void caseTwinsAreUploaded_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("local");

        QTest::newRow("a new file differing only in case from a synced one")
            << QStringLiteral("b.txt=bb") << QStringLiteral("B.TXT=big");
        QTest::newRow("a new file differing only in case from a synced one in a folder")
            << QStringLiteral("D/ D/Readme.md=r") << QStringLiteral("D/README.md=R");
        QTest::newRow("a new folder differing only in case from a synced one")
            << QStringLiteral("d/ d/a.txt=aa") << QStringLiteral("D/a.txt=AA");
    }

    void caseTwinsAreUploaded()
    {
        QFETCH(QString, base);
        QFETCH(QString, local);
        if (Utility::fsCasePreserving()) {
            QSKIP("runs where names differing only in case are two names");
        }

        SyncFolder folder;
        QVERIFY(folder.isValid());
        folder.synced(base);
        folder.changeLocal(local, DiscoveryFixture::baseTime + 10);

        QVERIFY(syncUntilSettled(folder));
        const QString expected = base + QLatin1Char(' ') + local + (local.startsWith(QLatin1String("D/a")) ? QStringLiteral(" D/") : QString());
        QCOMPARE(joined(folder.localTree()), joined(entries(expected)));
        QCOMPARE(joined(folder.remoteTree()), joined(entries(expected)));
        const QString twin = local.left(local.indexOf(QLatin1Char('=')));
        QVERIFY(!folder.journal->errorBlacklistEntry(twin).isValid());
    }

    // A server that takes names without regard to case may refuse the
    // second one: the user reads the server's refusal, not a clash found here.
    void aServerRefusingACaseTwinIsReportedAsTheServersRefusal()
    {
        SyncFolder folder;
        QVERIFY(folder.isValid());
        folder.synced(QStringLiteral("b.txt=bb"));
        folder.changeLocal(QStringLiteral("B.TXT=big"), DiscoveryFixture::baseTime + 10);
        folder.server().addFault(Fault::on("PUT", QStringLiteral("*/B.TXT"))
                                     .withStatus(409,
                                         "<?xml version=\"1.0\"?><d:error xmlns:d=\"DAV:\" xmlns:s=\"http://sabredav.org/ns\">"
                                         "<s:exception>Sabre\\DAV\\Exception\\Conflict</s:exception>"
                                         "<s:message>The name is taken by b.txt</s:message></d:error>",
                                         "application/xml; charset=utf-8"));

        const auto run = folder.sync();
        QVERIFY(run.ended);
        const auto item = run.completedItem(QStringLiteral("B.TXT"));
        QVERIFY(item);
        QCOMPARE(int(item->_httpErrorCode), 409);
        QVERIFY2(item->_errorString.contains(QLatin1String("The name is taken by b.txt")), qPrintable(item->_errorString));
        QVERIFY2(!item->_errorString.contains(QLatin1String("differing only in case")), qPrintable(item->_errorString));
    }

    // A folder moved into the other while the server moves the other into
    // it: both together would put a folder inside itself. The move found
    // first wins, the other is undone, and every file stays where the
    // winning move put it.
    void crossedFolderMovesKeepEveryFile_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("remote");
        QTest::addColumn<QString>("expected");

        const QString base = QStringLiteral("A/ A/a.txt=aa B/ B/b.txt=bb");
        const QString nested = QStringLiteral("A/ A/B/ A/B/b.txt=bb A/a.txt=aa");
        QTest::newRow("the server's move wins, the local one is moved back")
            << base << QStringLiteral("A>B/A") << QStringLiteral("B>A/B") << nested;
        QTest::newRow("the local move wins, the server's one is moved back")
            << base << QStringLiteral("B>A/B") << QStringLiteral("A>B/A") << nested;
        QTest::newRow("the local move wins, a file edited here in the folder the server moved back")
            << base << QStringLiteral("A/a.txt=mine B>A/B") << QStringLiteral("A>B/A")
            << QStringLiteral("A/ A/B/ A/B/b.txt=bb A/a.txt=mine");
        QTest::newRow("moves under new names: the server's move wins")
            << base << QStringLiteral("A>B/A2") << QStringLiteral("B>A/B2") << QStringLiteral("A/ A/B2/ A/B2/b.txt=bb A/a.txt=aa");
        QTest::newRow("moves under new names: the local move wins")
            << base << QStringLiteral("B>A/B2") << QStringLiteral("A>B/A2") << QStringLiteral("A/ A/B2/ A/B2/b.txt=bb A/a.txt=aa");
        QTest::newRow("a server move onto a folder made here under the same name")
            << QStringLiteral("A/ A/a.txt=aa S/ S/B/ S/B/b.txt=bb") << QStringLiteral("A/B/") << QStringLiteral("S/B>A/B")
            << QStringLiteral("A/ A/B/ A/B/b.txt=bb A/a.txt=aa S/");
        QTest::newRow("crossed moves, the server's move onto a folder made here under the same name")
            << QStringLiteral("A/ A/a.txt=aa S/ S/B/ S/B/b.txt=bb") << QStringLiteral("A/B/ A>S/B/A") << QStringLiteral("S/B>A/B")
            << QStringLiteral("A/ A/B/ A/B/b.txt=bb A/a.txt=aa S/");
        QTest::newRow("crossed moves, the server's move onto a folder made here with a file in it")
            << QStringLiteral("A/ A/a.txt=aa S/ S/B/ S/B/b.txt=bb") << QStringLiteral("A/B/n.txt=nn A>S/B/A") << QStringLiteral("S/B>A/B")
            << QStringLiteral("A/ A/B/ A/B/b.txt=bb A/B/n.txt=nn A/a.txt=aa S/");
        QTest::newRow("crossed moves, the server's move onto a folder made here, a file in the moved folder edited there")
            << QStringLiteral("D/ D/X/ N/ N/f.txt=ff") << QStringLiteral("D/X/N/ D/X>N/X") << QStringLiteral("N/f.txt=theirs N>D/X/N")
            << QStringLiteral("D/ D/X/ D/X/N/ D/X/N/f.txt=theirs");
        QTest::newRow("crossed moves, the server's move onto a folder made here, a file added to the moved folder there")
            << QStringLiteral("D/ D/X/ N/ N/f.txt=ff") << QStringLiteral("D/X/N/ D/X>N/X") << QStringLiteral("N/g.txt=new N>D/X/N")
            << QStringLiteral("D/ D/X/ D/X/N/ D/X/N/f.txt=ff D/X/N/g.txt=new");
        QTest::newRow("moves into sub-folders of each other: the server's move wins")
            << QStringLiteral("A/ A/a.txt=aa A/S/ A/S/s.txt=ss B/ B/b.txt=bb B/T/ B/T/t.txt=tt") << QStringLiteral("A>B/T/A")
            << QStringLiteral("B>A/S/B")
            << QStringLiteral("A/ A/a.txt=aa A/S/ A/S/s.txt=ss A/S/B/ A/S/B/b.txt=bb A/S/B/T/ A/S/B/T/t.txt=tt");
        QTest::newRow("a folder deleted here, its sub-folder moved here into a folder the server moved into it: the server's move wins")
            << QStringLiteral("W/ W/X/ W/X/x.txt=xx Z/ Z/z.txt=zz") << QStringLiteral("W/X>Z/X -W") << QStringLiteral("Z>W/X/Z")
            << QStringLiteral("W/ W/X/ W/X/Z/ W/X/Z/z.txt=zz W/X/x.txt=xx");
        QTest::newRow("moves into sub-folders of each other: the local move wins")
            << QStringLiteral("A/ A/a.txt=aa A/S/ A/S/s.txt=ss B/ B/b.txt=bb B/T/ B/T/t.txt=tt") << QStringLiteral("B>A/S/B")
            << QStringLiteral("A>B/T/A")
            << QStringLiteral("A/ A/a.txt=aa A/S/ A/S/s.txt=ss A/S/B/ A/S/B/b.txt=bb A/S/B/T/ A/S/B/T/t.txt=tt");

        // Not crossed: one side moves a folder out of its parent, then the
        // parent into it. Both moves are applied on the other side.
        const QString nestedBase = QStringLiteral("a%20b/ a%20b/a.txt=aa a%20b/Photos%202024%208/ a%20b/Photos%202024%208/p.txt=pp");
        const QString nestedMoves = QStringLiteral("a%20b/Photos%202024%208>docs2 a%20b>docs2/x");
        const QString bothMoved = QStringLiteral("docs2/ docs2/p.txt=pp docs2/x/ docs2/x/a.txt=aa");
        QTest::newRow("nested moves on the server: a folder out of its parent, then the parent into it")
            << nestedBase << QString() << nestedMoves << bothMoved;
        QTest::newRow("nested moves here: a folder out of its parent, then the parent into it")
            << nestedBase << nestedMoves << QString() << bothMoved;
    }

    void crossedFolderMovesKeepEveryFile()
    {
        QFETCH(QString, base);
        QFETCH(QString, local);
        QFETCH(QString, remote);
        QFETCH(QString, expected);

        SyncFolder folder;
        QVERIFY(folder.isValid());
        folder.synced(base);
        folder.changeLocal(local);
        folder.changeRemote(remote);

        checkSettlesAs(folder, expected, {}, 3);
        QCOMPARE(joined(serverTrash(folder)), QString());
    }

    // A folder the local move took along changes on the server before the
    // move is undone: the undone move puts the folder back under its old
    // name, and the folder's record must not keep its old ETag below a
    // record that has the server's new one: no run would list it again.
    void aFolderBroughtBackByAnUndoneMoveKeepsTheServersNewETag_data()
    {
        QTest::addColumn<QString>("remoteInside");

        QTest::newRow("a file removed from the folder taken along") << QStringLiteral("-D/D/D/f.txt");
        QTest::newRow("a file added to the folder taken along") << QStringLiteral("D/D/D/new.txt=new");
        QTest::newRow("a sub-folder removed from the folder taken along") << QStringLiteral("-D/D/D/S");
    }

    void aFolderBroughtBackByAnUndoneMoveKeepsTheServersNewETag()
    {
        QFETCH(QString, remoteInside);

        SyncFolder folder;
        QVERIFY(folder.isValid());
        folder.synced(QStringLiteral("D/ D/D/ D/D/g.txt=gg D/D/D/ D/D/D/f.txt=ff D/D/D/k.txt=kk D/D/D/S/ D/D/D/S/s.txt=ss D/E/ D/E/N/ D/E/N/h.txt=hh"));
        folder.changeLocal(QStringLiteral("D/D>D/E/N/x-D"));
        folder.changeRemote(QStringLiteral("D/E/N>D/D/N ") + remoteInside);

        QVERIFY(syncUntilSettled(folder));
        QCOMPARE(joined(folder.localTree()), joined(folder.remoteTree()));
        // Folders above a deletion keep an old ETag until the next run
        // lists them again; after that run none may be stale.
        QVERIFY(folder.sync().success);
        QCOMPARE(joined(staleETags(folder)), QString());
        QCOMPARE(joined(desktopTrash()), QString());
        QCOMPARE(joined(serverTrash(folder)), QString());
    }

    // The server moves a folder into a folder that was moved here into a
    // folder the server deleted: the deleted folder is made again for the
    // moved one, and the server's move goes into the moved folder where it
    // now is, with what was written in it here. Once the deleted folder's
    // job had placed the server's move below the old name, the move failed
    // and the next runs kept uploading into the folder the server had moved.
    void aServerMoveIntoAFolderMovedHereIntoAFolderDeletedThereFollowsIt_data()
    {
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("expected");

        const QString moved = QStringLiteral("D>S/T/D");
        const QString tree = QStringLiteral("M/ S/ S/T/ S/T/D/ S/T/D/E/ S/T/D/E/N/ S/T/D/E/N/g.txt=gg ");
        QTest::newRow("nothing written in it") << moved << tree + QStringLiteral("S/T/D/E/N/f.txt=ff");
        QTest::newRow("a file in it edited here")
            << moved + QStringLiteral(" M/N/f.txt=mine") << tree + QStringLiteral("S/T/D/E/N/f.txt=mine");
    }

    void aServerMoveIntoAFolderMovedHereIntoAFolderDeletedThereFollowsIt()
    {
        QFETCH(QString, local);
        QFETCH(QString, expected);

        SyncFolder folder;
        QVERIFY(folder.isValid());
        folder.synced(QStringLiteral("D/ D/E/ M/ M/N/ M/N/f.txt=ff M/N/g.txt=gg S/ S/T/"));
        folder.changeLocal(local);
        folder.changeRemote(QStringLiteral("M/N>D/E/N -S"));

        QVERIFY(syncUntilSettled(folder));
        QCOMPARE(joined(folder.localTree()), joined(entries(expected)));
        QCOMPARE(joined(folder.remoteTree()), joined(entries(expected)));
        QCOMPARE(joined(desktopTrash()), QString());
        QCOMPARE(joined(serverTrash(folder)), QString());
    }

    // A folder renamed here, another folder moved here into its old name,
    // while the server moves their parent into that other folder: the
    // parent looks deleted on the server until its move is found, and what
    // the journal knows below the renamed folder must still be there when
    // its contents are judged at the new place, also in a later run when
    // the first could not finish. Both sides end alike.
    void aFolderTakingTheNameOfOneRenamedHereKeepsBothSidesAlike_data()
    {
        QTest::addColumn<bool>("movesFailFirst");

        QTest::newRow("in one run") << false;
        QTest::newRow("the first run's moves of the renamed folder's contents fail") << true;
    }

    void aFolderTakingTheNameOfOneRenamedHereKeepsBothSidesAlike()
    {
        QFETCH(bool, movesFailFirst);

        SyncFolder folder;
        QVERIFY(folder.isValid());
        folder.synced(QStringLiteral("D/ D/X/ D/X/f.txt=ff D/X/S/ E/ E/F/"));
        folder.changeLocal(QStringLiteral("D/X>D/N E/F>D/X"));
        folder.changeRemote(QStringLiteral("D>E/F/x-D"));
        if (movesFailFirst) {
            folder.server().addFault(Fault::on("MOVE", QStringLiteral("*/x-D/X/*")).withStatus(503).count(2));
            QVERIFY(!folder.sync().success);
            // As when the retry delay has passed.
            folder.journal->wipeErrorBlacklist();
        }

        QVERIFY(syncUntilSettled(folder));
        const QStringList local = folder.localTree();
        QCOMPARE(joined(local), joined(folder.remoteTree()));
        QVERIFY2(local.contains(QStringLiteral("E/F/x-D/N/f.txt=ff")), qPrintable(joined(local)));
        QCOMPARE(joined(desktopTrash()), QString());
    }

    // The server moves a folder into a second one and that one into a folder
    // moved here into the second under the same name as the first: the
    // second goes back to its place, and two folders want one name in it.
    // Neither may replace the other (the move here replaced the server's
    // folder, which went to the server's trash).
    void twoFoldersMovedToOneNameKeepEveryFile()
    {
        SyncFolder folder;
        QVERIFY(folder.isValid());
        folder.synced(QStringLiteral("A/ A/N/ A/N/f.txt=ff A/S/ A/S/s.txt=ss X/ X/M/ X/M/g.txt=gg"));
        folder.changeRemote(QStringLiteral("A/N>A/S/K A/S>X/M/S"));
        folder.changeLocal(QStringLiteral("X/M>A/S/K"));

        // The server refuses to replace its folder: the move made here is
        // undone, and the next run takes the server's folder in.
        const auto refused = folder.sync();
        QVERIFY(refused.ended);
        folder.journal->wipeErrorBlacklist();
        QVERIFY(syncUntilSettled(folder));
        const QStringList local = folder.localTree();
        QCOMPARE(joined(local), joined(folder.remoteTree()));
        QCOMPARE(joined(contentsOf(local)), QStringLiteral("ff gg ss"));
        QCOMPARE(joined(serverTrash(folder)), QString());
        QCOMPARE(joined(desktopTrash()), QString());
    }

    // A folder moved here into a folder that is itself moved here into a
    // third, while the server moves a folder from inside the first into the
    // first one's new place and the third's sub-folder into the second: the
    // folder's own deletion was undone with its parent's before its move
    // was found. The run must not stop on it, and every file stays.
    void aMoveInsideFoldersMovedOnBothSidesDoesNotStopTheSync()
    {
        SyncFolder folder;
        QVERIFY(folder.isValid());
        folder.synced(QStringLiteral("A/ A/B/ A/B/C/ A/B/C/c.txt=cc A/B/b.txt=bb X/ X/Y/ X/x.txt=xx S/ S/T/ S/T/t.txt=tt"));
        folder.changeLocal(QStringLiteral("A>X/Y/A X>S/T/X"));
        folder.changeRemote(QStringLiteral("A/B/C>X/Y/A S/T>X/T"));

        QVERIFY(syncUntilSettled(folder));
        const QStringList local = folder.localTree();
        QCOMPARE(joined(local), joined(folder.remoteTree()));
        QCOMPARE(joined(contentsOf(local)), QStringLiteral("bb cc tt xx"));
        QCOMPARE(joined(desktopTrash()), QString());
        QCOMPARE(joined(serverTrash(folder)), QString());
    }

    // The user moves a folder here while on the server another entry takes
    // its place: a file, or a new folder. The move must not carry that entry
    // off: the folder goes up as new under its new name, and the server's
    // entry stays. Also when the new name sorts before the old one, so that
    // the move is found before the old place is judged. Where the server
    // only wrote into the folder, the move goes up.
    void aLocalFolderMoveLeavesAnEntryPutInItsPlaceOnTheServer_data()
    {
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("remote");
        QTest::addColumn<QString>("expected");

        const QString rest = QStringLiteral(" X/ X/x.txt=xx");
        for (const QString &name : {QStringLiteral("G"), QStringLiteral("A")}) {
            const QString local = QStringLiteral("F>") + name;
            const QString moved = name + QStringLiteral("/ ") + name + QStringLiteral("/S/ ") + name + QStringLiteral("/S/s.txt=ss ");
            const QByteArray to = name.toUtf8();
            QTest::addRow("the server put a file in its place, moved to %s", to.constData())
                << local << QStringLiteral("-F F=theirs") << QStringLiteral("F=theirs ") + moved + name + QStringLiteral("/f.txt=ff") + rest;
            QTest::addRow("the server put a new folder with a file in its place, moved to %s", to.constData())
                << local << QStringLiteral("-F F/new.txt=new")
                << QStringLiteral("F/ F/new.txt=new ") + moved + name + QStringLiteral("/f.txt=ff") + rest;
            QTest::addRow("the server put a new empty folder in its place, moved to %s", to.constData())
                << local << QStringLiteral("-F F/") << QStringLiteral("F/ ") + moved + name + QStringLiteral("/f.txt=ff") + rest;
            QTest::addRow("the server wrote into the folder, moved to %s", to.constData())
                << local << QStringLiteral("F/f.txt=theirs F/S/new.txt=new")
                << moved + name + QStringLiteral("/S/new.txt=new ") + name + QStringLiteral("/f.txt=theirs") + rest;
        }
    }

    void aLocalFolderMoveLeavesAnEntryPutInItsPlaceOnTheServer()
    {
        QFETCH(QString, local);
        QFETCH(QString, remote);
        QFETCH(QString, expected);

        SyncFolder folder;
        QVERIFY(folder.isValid());
        folder.synced(QStringLiteral("F/ F/f.txt=ff F/S/ F/S/s.txt=ss X/ X/x.txt=xx"));
        folder.changeLocal(local, DiscoveryFixture::baseTime + 10);
        folder.changeRemote(remote, DiscoveryFixture::baseTime + 20);

        checkSettlesAs(folder, expected, {}, 3);
    }

    // The server's entry changes after discovery found it moved here, before
    // the move goes up: the move goes only while the entry has the ETag
    // discovery saw. A folder's ETag changes with anything inside it, also
    // with a move out of it that the run makes first: the folder still moves
    // in that run. Another entry in its place, or an edited file, moves not:
    // the entry here stays at its new name and goes up as new in the next
    // run. A new name the server took meanwhile moves the entry here back.
    void aLocalMoveMeetsAServerChangeAfterDiscovery_data()
    {
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("remoteDuringRun");
        QTest::addColumn<QString>("moved");
        QTest::addColumn<SyncFileItem::Status>("moveStatus");
        QTest::addColumn<QString>("expected");

        const QString rest = QStringLiteral(" A/ X/ X/x.txt=xx");
        QTest::newRow("a folder the server wrote into: it moves with what was written")
            << QStringLiteral("F>G") << QStringLiteral("F/new.txt=new") << QStringLiteral("F") << SyncFileItem::Success
            << QStringLiteral("G/ G/f.txt=ff G/new.txt=new G/S/ G/S/s.txt=ss") + rest;
        QTest::newRow("a folder the run moved a file out of first: it moves")
            << QStringLiteral("F/f.txt>A/f.txt F>G") << QString() << QStringLiteral("F") << SyncFileItem::Success
            << QStringLiteral("A/f.txt=ff G/ G/S/ G/S/s.txt=ss") + rest;
        QTest::newRow("a folder the server put a file in the place of: it goes up as new")
            << QStringLiteral("F>G") << QStringLiteral("-F F=theirs") << QStringLiteral("F") << SyncFileItem::SoftError
            << QStringLiteral("F=theirs G/ G/f.txt=ff G/S/ G/S/s.txt=ss") + rest;
        QTest::newRow("a file the server edited: it goes up as new, the edit comes down")
            << QStringLiteral("F/f.txt>F/g.txt") << QStringLiteral("F/f.txt=theirs") << QStringLiteral("F/f.txt")
            << SyncFileItem::SoftError << QStringLiteral("F/ F/f.txt=theirs F/g.txt=ff F/S/ F/S/s.txt=ss") + rest;
        QTest::newRow("a file whose new name the server took: it moves back")
            << QStringLiteral("F/f.txt>F/g.txt") << QStringLiteral("F/g.txt=theirs") << QStringLiteral("F/f.txt")
            << SyncFileItem::SoftError << QStringLiteral("F/ F/f.txt=ff F/g.txt=theirs F/S/ F/S/s.txt=ss") + rest;
        QTest::newRow("a folder in which the server edited a file: it moves with the edit")
            << QStringLiteral("F>G") << QStringLiteral("F/f.txt=theirs") << QStringLiteral("F") << SyncFileItem::Success
            << QStringLiteral("G/ G/f.txt=theirs G/S/ G/S/s.txt=ss") + rest;
        QTest::newRow("a folder the server removed: it goes up as new")
            << QStringLiteral("F>G") << QStringLiteral("-F") << QStringLiteral("F") << SyncFileItem::SoftError
            << QStringLiteral("G/ G/f.txt=ff G/S/ G/S/s.txt=ss") + rest;
        QTest::newRow("a file the server removed: it goes up as new")
            << QStringLiteral("F/f.txt>F/g.txt") << QStringLiteral("-F/f.txt") << QStringLiteral("F/f.txt") << SyncFileItem::SoftError
            << QStringLiteral("F/ F/g.txt=ff F/S/ F/S/s.txt=ss") + rest;
        QTest::newRow("a folder whose new name the server took: it moves back")
            << QStringLiteral("F>G") << QStringLiteral("G/ G/g.txt=theirs") << QStringLiteral("F") << SyncFileItem::SoftError
            << QStringLiteral("F/ F/f.txt=ff F/S/ F/S/s.txt=ss G/ G/g.txt=theirs") + rest;
    }

    void aLocalMoveMeetsAServerChangeAfterDiscovery()
    {
        QFETCH(QString, local);
        QFETCH(QString, remoteDuringRun);
        QFETCH(QString, moved);
        QFETCH(SyncFileItem::Status, moveStatus);
        QFETCH(QString, expected);

        SyncFolder folder;
        QVERIFY(folder.isValid());
        folder.synced(QStringLiteral("A/ F/ F/f.txt=ff F/S/ F/S/s.txt=ss X/ X/x.txt=xx"));
        folder.changeLocal(local, DiscoveryFixture::baseTime + 10);

        const auto first = folder.sync([&](SyncEngine &engine) {
            QObject::connect(&engine, &SyncEngine::aboutToPropagate, &engine,
                [&](SyncFileItemVector &) { folder.changeRemote(remoteDuringRun, DiscoveryFixture::baseTime + 30); },
                Qt::SingleShotConnection);
        });
        QVERIFY(first.ended);
        const auto move = first.completedItem(moved);
        QVERIFY2(move, qPrintable(moved));
        QCOMPARE(move->_instruction, REZIR_INSTRUCTION_RENAME);
        QCOMPARE(move->_status, moveStatus);

        checkSettlesAs(folder, expected, {}, 3);
    }

    // A folder renamed here holds a file another user has locked on the
    // server, which moves nothing of the folder then (423). The folder keeps
    // its new name here and every run sends the move again; nothing inside
    // goes anywhere meanwhile. Once the lock is gone the move goes.
    void aFolderWithALockedFileInsideKeepsItsNewName()
    {
        SyncFolder folder;
        QVERIFY(folder.isValid());
        folder.synced(QStringLiteral("F/ F/f.txt=ff F/S/ F/S/s.txt=ss X/ X/x.txt=xx"));
        folder.lockRemote(QStringLiteral("F/S/s.txt"), 3600);
        folder.changeLocal(QStringLiteral("F>G"), DiscoveryFixture::baseTime + 10);
        const QString moved = QStringLiteral("G/ G/f.txt=ff G/S/ G/S/s.txt=ss X/ X/x.txt=xx");
        const QString notMoved = QStringLiteral("F/ F/f.txt=ff F/S/ F/S/s.txt=ss X/ X/x.txt=xx");

        for (int run = 0; run < 2; ++run) {
            const auto refused = folder.sync();
            QVERIFY(refused.ended);
            const auto move = refused.completedItem(QStringLiteral("F"));
            QVERIFY(move);
            QCOMPARE(move->_instruction, REZIR_INSTRUCTION_RENAME);
            QCOMPARE(move->_status, SyncFileItem::FileLocked);
            QCOMPARE(move->_errorString,
                QStringLiteral("The folder \"F\" cannot be moved to \"G\" on the server while a file in it is locked. It keeps its new "
                               "name here and is moved on the server once the lock is released."));
            QCOMPARE(folder.localTree(), entries(moved));
            QCOMPARE(folder.remoteTree(), entries(notMoved));
        }

        folder.lockRemote(QStringLiteral("F/S/s.txt"), 0);
        checkSettlesAs(folder, moved);
        QVERIFY(folder.remote().trash().empty());
    }

    // A server that refuses the same request for its conditions on every run
    // is told, from the second refusal on, in the user's words: which item,
    // that the server keeps refusing it, and what the user can do. Nothing
    // is lost meanwhile.
    void aRefusalThatRepeatsIsToldInTheUsersWords_data()
    {
        QTest::addColumn<QString>("local");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expectedLocal");
        QTest::addColumn<QString>("expectedRemote");

        QTest::newRow("a deletion")
            << QStringLiteral("-A/a.txt") << QByteArray("DELETE") << QStringLiteral("A/a.txt")
            << QStringLiteral("The server keeps refusing to delete \"A/a.txt\", so it stays on the server. Nothing is lost. You can delete it "
                              "in the server's web interface, or ask your server administrator why the server refuses.")
            << QStringLiteral("A/ X/ X/x.txt=xx") << QStringLiteral("A/ A/a.txt=aa X/ X/x.txt=xx");
        const QString copy = QStringLiteral("A/a (conflicted copy 2024-03-05 140709).txt");
        QTest::newRow("the upload of a conflict copy")
            << QString(copy).replace(QLatin1Char(' '), QLatin1String("%20")) + QStringLiteral("=mine") << QByteArray("PUT") << copy
            << QStringLiteral("The server keeps refusing to store \"%1\", so it is kept on this computer only. Nothing is lost. You can "
                              "rename it here to sync it under another name, or ask your server administrator why the server refuses.").arg(copy)
            << QStringLiteral("A/ A/a%20(conflicted%20copy%202024-03-05%20140709).txt=mine A/a.txt=aa X/ X/x.txt=xx")
            << QStringLiteral("A/ A/a.txt=aa X/ X/x.txt=xx");
    }

    void aRefusalThatRepeatsIsToldInTheUsersWords()
    {
        QFETCH(QString, local);
        QFETCH(QByteArray, method);
        QFETCH(QString, item);
        QFETCH(QString, text);
        QFETCH(QString, expectedLocal);
        QFETCH(QString, expectedRemote);

        SyncFolder folder;
        QVERIFY(folder.isValid());
        folder.synced(QStringLiteral("A/ A/a.txt=aa X/ X/x.txt=xx"));
        // Conflict copies go up too, as the capability asks.
        folder.account->setCapabilities(QVariantMap{{QStringLiteral("uploadConflictFiles"), true}});
        folder.changeLocal(local, DiscoveryFixture::baseTime + 10);
        folder.server().addFault(Fault::on(method, QStringLiteral("*/") + item).withStatus(412));

        const auto first = folder.sync();
        const auto once = first.completedItem(item);
        QVERIFY(once);
        QCOMPARE(once->_status, SyncFileItem::SoftError);

        const auto second = folder.sync();
        const auto again = second.completedItem(item);
        QVERIFY(again);
        QCOMPARE(again->_status, SyncFileItem::NormalError);
        QCOMPARE(again->_errorString, text);
        QCOMPARE(folder.localTree(), entries(expectedLocal));
        QCOMPARE(folder.remoteTree(), entries(expectedRemote));
        QVERIFY(folder.remote().trash().empty());
    }

    // The server moves a file onto a name where a file stands here: the one
    // the server replaced, or a new one of the user's. What nobody changed
    // here makes room; what the user wrote (before the run, or after
    // discovery in a way that keeps size and time) is kept as a conflict
    // copy beside the moved file.
    void aServerMoveOntoAnEntryHereKeepsWhatWasWritten_data()
    {
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("remote");
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("expected");

        const QString replaced = QStringLiteral("-A/b.txt A/a.txt>A/b.txt");
        const QString moved = QStringLiteral("A/ A/b.txt=aa X/ X/x.txt=xx");
        QTest::newRow("onto a file the server replaced, unchanged here") << QString() << replaced << QString() << moved;
        QTest::newRow("onto a file the server replaced, edited here before the run")
            << QStringLiteral("A/b.txt=mine") << replaced << QString() << moved + QStringLiteral(" A/b%20(conflicted%20copy).txt=mine");
        for (const char *how : {"edited in place", "written in the same second"}) {
            QTest::addRow("onto a file the server replaced, %s after discovery", how)
                << QString() << replaced << QString::fromLatin1(how) << moved + QStringLiteral(" A/b%20(conflicted%20copy).txt=bb");
        }
        QTest::newRow("onto a new file here")
            << QStringLiteral("A/c.txt=new") << QStringLiteral("A/a.txt>A/c.txt") << QString()
            << QStringLiteral("A/ A/b.txt=ab A/c.txt=aa A/c%20(conflicted%20copy).txt=new X/ X/x.txt=xx");
    }

    void aServerMoveOntoAnEntryHereKeepsWhatWasWritten()
    {
        QFETCH(QString, local);
        QFETCH(QString, remote);
        QFETCH(QString, how);
        QFETCH(QString, expected);

        SyncFolder folder;
        QVERIFY(folder.isValid());
        folder.synced(QStringLiteral("A/ A/a.txt=aa A/b.txt=ab X/ X/x.txt=xx"));
        folder.changeLocal(local, DiscoveryFixture::baseTime + 10);
        folder.changeRemote(remote, DiscoveryFixture::baseTime + 20);

        bool written = how.isEmpty();
        const auto first = folder.sync([&](SyncEngine &engine) {
            if (!how.isEmpty()) {
                QObject::connect(&engine, &SyncEngine::aboutToPropagate, &engine,
                    [&](SyncFileItemVector &) { written = writeKeepingSizeAndTime(folder.localRoot, how, QStringLiteral("A/b.txt")); },
                    Qt::SingleShotConnection);
            }
        });
        QVERIFY(written);
        QVERIFY(first.ended);

        checkSettlesWithCopiesHere(folder, expected, 3);
    }

    // A file renamed here inside a folder the server moved: the run moves the
    // folder here and the file there, and leaves no record at a path where
    // nothing is. When the server renames the file back in a later run, it
    // is renamed back here too, and goes from neither side.
    void aRenameInsideAFolderTheServerMovedLeavesNoRecordBehind_data()
    {
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("remote");
        QTest::addColumn<QString>("remoteLater");
        QTest::addColumn<QString>("expected");

        const QString rest = QStringLiteral(" X/ X/x.txt=xx");
        QTest::newRow("a file renamed in a folder the server moved, renamed back there")
            << QStringLiteral("D/f.txt>D/g.txt") << QStringLiteral("D>E") << QStringLiteral("E/g.txt>E/f.txt")
            << QStringLiteral("E/ E/f.txt=ff E/h.txt=hh") + rest;
        QTest::newRow("a file renamed in a sub-folder of a folder the server moved, renamed back there")
            << QStringLiteral("D/S/s.txt>D/S/t.txt") << QStringLiteral("D>E") << QStringLiteral("E/S/t.txt>E/S/s.txt")
            << QStringLiteral("E/ E/f.txt=ff E/h.txt=hh E/S/ E/S/s.txt=ss") + rest;
        QTest::newRow("a file renamed in a folder the server renamed inside another, renamed back there")
            << QStringLiteral("D/f.txt>D/g.txt") << QStringLiteral("D>X/E") << QStringLiteral("X/E/g.txt>X/E/f.txt")
            << QStringLiteral("X/ X/x.txt=xx X/E/ X/E/f.txt=ff X/E/h.txt=hh");
        QTest::newRow("a file renamed in a folder the server moved, moved back into the folder's old name there")
            << QStringLiteral("D/f.txt>D/g.txt") << QStringLiteral("D>E") << QStringLiteral("E>D D/g.txt>D/f.txt")
            << QStringLiteral("D/ D/f.txt=ff D/h.txt=hh") + rest;
        QTest::newRow("a file the server renamed in a folder moved here, renamed back there")
            << QStringLiteral("D>E") << QStringLiteral("D/f.txt>D/g.txt") << QStringLiteral("E/g.txt>E/f.txt")
            << QStringLiteral("E/ E/f.txt=ff E/h.txt=hh") + rest;
    }

    void aRenameInsideAFolderTheServerMovedLeavesNoRecordBehind()
    {
        QFETCH(QString, local);
        QFETCH(QString, remote);
        QFETCH(QString, remoteLater);
        QFETCH(QString, expected);

        SyncFolder folder;
        QVERIFY(folder.isValid());
        const QString tree = QStringLiteral("D/ D/f.txt=ff D/h.txt=hh X/ X/x.txt=xx");
        folder.synced(local.contains(QLatin1String("D/S/")) ? tree + QStringLiteral(" D/S/ D/S/s.txt=ss") : tree);
        folder.changeLocal(local, DiscoveryFixture::baseTime + 10);
        folder.changeRemote(remote, DiscoveryFixture::baseTime + 20);
        QVERIFY(syncUntilSettled(folder, nullptr, 3));
        QCOMPARE(joined(folder.localTree()), joined(folder.remoteTree()));
        // A folder's record may keep an older ETag (the next run lists it
        // again); a record of an entry the server does not have must not be.
        QStringList stale = staleETags(folder);
        stale.removeIf([](const QString &entry) { return !entry.endsWith(QLatin1String("=not on the server")); });
        QCOMPARE(joined(stale), QString());

        folder.changeRemote(remoteLater, DiscoveryFixture::baseTime + 30);
        checkSettlesAs(folder, expected, {}, 3);
        QVERIFY(folder.remote().trash().empty());
        QCOMPARE(joined(staleETags(folder)), QString());
    }

    // A file on the server takes the place of a folder nobody changed here:
    // the folder goes as the server deleted it and the file takes its name,
    // also where the run that brings it down is cut off during the download,
    // or the download fails once. The folder stays until the file is here,
    // and the folder above keeps its old ETag until then, so the next run
    // lists it again and brings the file: the file never goes to the
    // server's trash, and no conflict copy holds what the server deleted.
    void aServerFileInAFolderPlaceComesDownAfterACutRun_data()
    {
        QTest::addColumn<QString>("cut");

        QTest::newRow("the run goes through") << QString();
        QTest::newRow("the download fails once") << QStringLiteral("failed");
        QTest::newRow("the run is killed during the download") << QStringLiteral("killed");
    }

    void aServerFileInAFolderPlaceComesDownAfterACutRun()
    {
        QFETCH(QString, cut);

        SyncFolder folder;
        QVERIFY(folder.isValid());
        folder.synced(QStringLiteral("P/ P/x/ P/x/a.txt=aa P/x/S/ P/x/S/s.txt=ss P/y.txt=yy X/ X/x.txt=xx"));
        folder.changeRemote(QStringLiteral("-P/x P/x=theirs"), DiscoveryFixture::baseTime + 20);

        if (cut == QLatin1String("killed")) {
            // Cut off while the server holds back the file, once the
            // download's temporary file is there: the journal knows of the
            // download then, and has what the run wrote before it.
            const int held = folder.server().addFault(Fault::on("GET", QStringLiteral("*/P/x")).heldBack().once());
            const bool killed = killedWhen(folder, [&] {
                return folder.server().state().faults().hits(held) > 0
                    && !QDir(folder.localRoot + QStringLiteral("P")).entryList({QStringLiteral(".x.~*")}, QDir::Files | QDir::Hidden).isEmpty();
            });
            folder.server().state().releaseHeldAnswers();
            QVERIFY(killed);
            // What the run was about to replace is still here.
            QVERIFY(folder.localTree().contains(QStringLiteral("P/x/a.txt=aa")));
        } else if (cut == QLatin1String("failed")) {
            folder.server().addFault(Fault::on("GET", QStringLiteral("*/P/x")).withStatus(503).once());
            QVERIFY(folder.sync().ended);
            QVERIFY(folder.localTree().contains(QStringLiteral("P/x/a.txt=aa")));
            // As when the retry delay has passed.
            folder.journal->wipeErrorBlacklist();
        }

        checkSettlesAs(folder, QStringLiteral("P/ P/x=theirs P/y.txt=yy X/ X/x.txt=xx"), {}, 3);
        QCOMPARE(joined(staleETags(folder)), QString());
    }

    // A file on the server takes the place of a folder, and the user writes
    // into the folder after discovery: the folder stays with all it holds,
    // kept as a conflict copy beside the server's file.
    void aFolderWrittenIntoAfterDiscoveryOutlivesTheServersFile_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("kept");

        const QString copy = QStringLiteral("P/x%20(conflicted%20copy)/");
        const QString untouched = copy + QStringLiteral(" ") + copy + QStringLiteral("S/ ") + copy + QStringLiteral("S/s.txt=ss ");
        QTest::newRow("a new file") << QStringLiteral("new") << QStringLiteral("P/x/S/new.txt")
                                    << untouched + copy + QStringLiteral("a.txt=aa ") + copy + QStringLiteral("S/new.txt=bb");
        for (const char *how : {"edited in place", "written in the same second"}) {
            QTest::addRow("a file %s with its size and time", how)
                << QString::fromLatin1(how) << QStringLiteral("P/x/a.txt") << untouched + copy + QStringLiteral("a.txt=bb");
        }
        QTest::newRow("the folder removed and made again, empty") << QStringLiteral("made again") << QStringLiteral("P/x") << copy;
    }

    void aFolderWrittenIntoAfterDiscoveryOutlivesTheServersFile()
    {
        QFETCH(QString, how);
        QFETCH(QString, path);
        QFETCH(QString, kept);

        SyncFolder folder;
        QVERIFY(folder.isValid());
        folder.synced(QStringLiteral("P/ P/x/ P/x/a.txt=aa P/x/S/ P/x/S/s.txt=ss X/ X/x.txt=xx"));
        folder.changeRemote(QStringLiteral("-P/x P/x=theirs"), DiscoveryFixture::baseTime + 20);

        bool written = false;
        const auto first = folder.sync([&](SyncEngine &engine) {
            QObject::connect(&engine, &SyncEngine::aboutToPropagate, &engine, [&](SyncFileItemVector &) {
                if (how == QLatin1String("new")) {
                    folder.changeLocal(path + QStringLiteral("=bb"), DiscoveryFixture::baseTime + 30);
                    written = true;
                } else if (how == QLatin1String("made again")) {
                    written = QDir(folder.localRoot + path).removeRecursively() && QDir().mkdir(folder.localRoot + path);
                } else {
                    written = writeKeepingSizeAndTime(folder.localRoot, how, path);
                }
            }, Qt::SingleShotConnection);
        });
        QVERIFY(written);
        QVERIFY(first.ended);

        QVERIFY(syncUntilSettled(folder, nullptr, 3));
        const QString rest = QStringLiteral("P/ P/x=theirs X/ X/x.txt=xx");
        QCOMPARE(joined(withPlainConflictNames(folder.localTree())), joined(entries(rest + QLatin1Char(' ') + kept)));
        QCOMPARE(joined(folder.remoteTree()), joined(entries(rest)));
        QCOMPARE(joined(desktopTrash()), QString());
        const auto again = folder.sync();
        QVERIFY(again.success);
        QCOMPARE(again.filesActedOnBesidesConflictCopies(), QString());
    }

    // The other way: a file here takes the place of a folder, and another
    // device writes into the server's folder after discovery. What the user
    // removed with the folder goes, what the other device wrote stays on the
    // server and comes down, and the file here is kept beside it as a
    // conflict copy.
    void aServerFolderWrittenIntoAfterDiscoveryOutlivesTheFileHere_data()
    {
        QTest::addColumn<QString>("serverWrite");
        QTest::addColumn<QString>("expectedFolder");

        QTest::newRow("a new file two levels down") << QStringLiteral("P/x/S/new.txt=bb") << QStringLiteral("P/x/ P/x/S/ P/x/S/new.txt=bb");
        QTest::newRow("an edit") << QStringLiteral("P/x/a.txt=bbb") << QStringLiteral("P/x/ P/x/a.txt=bbb");
        QTest::newRow("nothing: the file replaces the folder") << QString() << QString();
    }

    void aServerFolderWrittenIntoAfterDiscoveryOutlivesTheFileHere()
    {
        QFETCH(QString, serverWrite);
        QFETCH(QString, expectedFolder);

        SyncFolder folder;
        QVERIFY(folder.isValid());
        folder.synced(QStringLiteral("P/ P/x/ P/x/a.txt=aa P/x/S/ P/x/S/s.txt=ss X/ X/x.txt=xx"));
        folder.changeLocal(QStringLiteral("-P/x P/x=mine"), DiscoveryFixture::baseTime + 20);

        const auto first = folder.sync([&](SyncEngine &engine) {
            QObject::connect(&engine, &SyncEngine::aboutToPropagate, &engine, [&](SyncFileItemVector &) {
                if (!serverWrite.isEmpty()) {
                    folder.changeRemote(serverWrite, DiscoveryFixture::baseTime + 30);
                }
            }, Qt::SingleShotConnection);
        });
        QVERIFY(first.ended);

        const QString rest = QStringLiteral("P/ X/ X/x.txt=xx ");
        checkSettlesWithCopiesHere(folder,
            rest + (serverWrite.isEmpty() ? QStringLiteral("P/x=mine") : QStringLiteral("P/x%20(conflicted%20copy)=mine ") + expectedFolder), 3);
    }

    // A folder replaced by a file, or a file by a folder, on one side while
    // the other side writes into it or edits it, also right after the entry
    // was uploaded (its record then has no server permissions yet) and also
    // two levels down. What either side wrote stays: in both trees, or in
    // the conflict copy that keeps the version the other side replaced.
    void typeChangesKeepWhatEitherSideWrote_data()
    {
        QTest::addColumn<QString>("uploaded");
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("remote");
        QTest::addColumn<QString>("expectedLocal");
        QTest::addColumn<QString>("expectedRemote");

        // The synced tree is "A/ A/a.txt=aa F/ F/f.txt=ff F/S/ F/S/s.txt=ss".
        const QString rest = QStringLiteral("A/ A/a.txt=aa ");
        const QString keptF = QStringLiteral("F%20(conflicted%20copy)/ F%20(conflicted%20copy)/f.txt=ff "
                                             "F%20(conflicted%20copy)/S/ F%20(conflicted%20copy)/S/s.txt=ss ");
        const QString serverFileF = QStringLiteral("F=theirs");
        QTest::newRow("a server folder became a file: a new local file in it stays in the folder's conflict copy")
            << QString() << QStringLiteral("F/new.txt=new") << QStringLiteral("-F F=theirs")
            << rest + keptF + QStringLiteral("F%20(conflicted%20copy)/new.txt=new ") + serverFileF << rest + serverFileF;
        QTest::newRow("a server folder became a file: a new local folder tree in it stays in the folder's conflict copy")
            << QString() << QStringLiteral("F/N/ F/N/deep.txt=new") << QStringLiteral("-F F=theirs")
            << rest + keptF + QStringLiteral("F%20(conflicted%20copy)/N/ F%20(conflicted%20copy)/N/deep.txt=new ") + serverFileF
            << rest + serverFileF;
        QTest::newRow("a server folder became a file: a new empty local folder in it stays in the folder's conflict copy")
            << QString() << QStringLiteral("F/N/") << QStringLiteral("-F F=theirs")
            << rest + keptF + QStringLiteral("F%20(conflicted%20copy)/N/ ") + serverFileF << rest + serverFileF;
        QTest::newRow("a server folder became a file: a local edit in it stays in the folder's conflict copy")
            << QString() << QStringLiteral("F/f.txt=mine") << QStringLiteral("-F F=theirs")
            << rest + QString(keptF).replace(QStringLiteral("f.txt=ff"), QStringLiteral("f.txt=mine")) + serverFileF
            << rest + serverFileF;
        QTest::newRow("a server folder became a file: a local edit two levels down stays in the folder's conflict copy")
            << QString() << QStringLiteral("F/S/s.txt=mine") << QStringLiteral("-F F=theirs")
            << rest + QString(keptF).replace(QStringLiteral("s.txt=ss"), QStringLiteral("s.txt=mine")) + serverFileF
            << rest + serverFileF;
        QTest::newRow("a server folder became a file: a new local file two levels down stays in the folder's conflict copy")
            << QString() << QStringLiteral("F/S/new.txt=new") << QStringLiteral("-F F=theirs")
            << rest + keptF + QStringLiteral("F%20(conflicted%20copy)/S/new.txt=new ") + serverFileF << rest + serverFileF;
        QTest::newRow("a server folder became a file after a file in it was renamed to another letter case, renamed here too: "
                      "the file stays in the folder's conflict copy")
            << QString() << QStringLiteral("F/f.txt>F/F.TXT") << QStringLiteral("F/f.txt>F/F.TXT -F F=theirs")
            << rest + QString(keptF).replace(QStringLiteral("f.txt=ff"), QStringLiteral("F.TXT=ff")) + serverFileF
            << rest + serverFileF;

        const QString serverFolderF = QStringLiteral("F/ F/S/ ");
        const QString keptFile = QStringLiteral("F%20(conflicted%20copy)=mine ");
        QTest::newRow("a local folder became a file: a server file new in it comes down, the local file kept aside")
            << QString() << QStringLiteral("-F F=mine") << QStringLiteral("F/new.txt=new")
            << rest + keptFile + QStringLiteral("F/ F/new.txt=new") << rest + QStringLiteral("F/ F/new.txt=new");
        QTest::newRow("a local folder became a file: a server file new two levels down comes down, the local file kept aside")
            << QString() << QStringLiteral("-F F=mine") << QStringLiteral("F/S/new.txt=new")
            << rest + keptFile + serverFolderF + QStringLiteral("F/S/new.txt=new") << rest + serverFolderF + QStringLiteral("F/S/new.txt=new");
        QTest::newRow("a local folder became a file: a server folder new two levels down comes down, the local file kept aside")
            << QString() << QStringLiteral("-F F=mine") << QStringLiteral("F/S/N/ F/S/N/new.txt=new")
            << rest + keptFile + serverFolderF + QStringLiteral("F/S/N/ F/S/N/new.txt=new")
            << rest + serverFolderF + QStringLiteral("F/S/N/ F/S/N/new.txt=new");
        QTest::newRow("a local folder became a file: a server edit two levels down comes down, the local file kept aside")
            << QString() << QStringLiteral("-F F=mine") << QStringLiteral("F/S/s.txt=theirs")
            << rest + keptFile + serverFolderF + QStringLiteral("F/S/s.txt=theirs") << rest + serverFolderF + QStringLiteral("F/S/s.txt=theirs");

        const QString base = QStringLiteral("F/ F/f.txt=ff F/S/ F/S/s.txt=ss ");
        QTest::newRow("a local file became a folder with a new file while the server edited it: the folder kept aside")
            << QString() << QStringLiteral("-A/a.txt A/a.txt/new.txt=new") << QStringLiteral("A/a.txt=theirs")
            << base + QStringLiteral("A/ A/a.txt=theirs A/a%20(conflicted%20copy).txt/ A/a%20(conflicted%20copy).txt/new.txt=new")
            << base + QStringLiteral("A/ A/a.txt=theirs");
        QTest::newRow("a local file became a folder with a new tree while the server edited it: the folder kept aside")
            << QString() << QStringLiteral("-A/a.txt A/a.txt/N/ A/a.txt/N/deep.txt=new") << QStringLiteral("A/a.txt=theirs")
            << base + QStringLiteral("A/ A/a.txt=theirs A/a%20(conflicted%20copy).txt/ A/a%20(conflicted%20copy).txt/N/ "
                                     "A/a%20(conflicted%20copy).txt/N/deep.txt=new")
            << base + QStringLiteral("A/ A/a.txt=theirs");
        QTest::newRow("a server file became a folder with a new tree while the file was edited here: the edit kept aside")
            << QString() << QStringLiteral("A/a.txt=mine") << QStringLiteral("-A/a.txt A/a.txt/ A/a.txt/N/ A/a.txt/N/deep.txt=new")
            << base + QStringLiteral("A/ A/a.txt/ A/a.txt/N/ A/a.txt/N/deep.txt=new A/a%20(conflicted%20copy).txt=mine")
            << base + QStringLiteral("A/ A/a.txt/ A/a.txt/N/ A/a.txt/N/deep.txt=new");

        const QString synced = rest + base;
        QTest::newRow("a file uploaded in the last run became a folder with a new file: the file goes up")
            << QStringLiteral("G=g") << QStringLiteral("-G G/new.txt=new") << QString()
            << synced + QStringLiteral("G/ G/new.txt=new") << synced + QStringLiteral("G/ G/new.txt=new");
        QTest::newRow("a file uploaded in the last run became a folder with an empty folder in it: both go up")
            << QStringLiteral("G=g") << QStringLiteral("-G G/N/") << QString()
            << synced + QStringLiteral("G/ G/N/") << synced + QStringLiteral("G/ G/N/");
        QTest::newRow("a file uploaded in the last run became a folder with a new tree: the tree goes up")
            << QStringLiteral("G=g") << QStringLiteral("-G G/N/ G/N/deep.txt=new") << QString()
            << synced + QStringLiteral("G/ G/N/ G/N/deep.txt=new") << synced + QStringLiteral("G/ G/N/ G/N/deep.txt=new");
        QTest::newRow("a file uploaded in the last run became a folder while the server edited it: the folder kept aside")
            << QStringLiteral("G=g") << QStringLiteral("-G G/new.txt=new") << QStringLiteral("G=theirs")
            << synced + QStringLiteral("G=theirs G%20(conflicted%20copy)/ G%20(conflicted%20copy)/new.txt=new")
            << synced + QStringLiteral("G=theirs");
        QTest::newRow("a file uploaded in the last run became a folder on the server while it was edited here: the edit kept aside")
            << QStringLiteral("G=g") << QStringLiteral("G=mine") << QStringLiteral("-G G/ G/N/ G/N/deep.txt=new")
            << synced + QStringLiteral("G/ G/N/ G/N/deep.txt=new G%20(conflicted%20copy)=mine")
            << synced + QStringLiteral("G/ G/N/ G/N/deep.txt=new");
        QTest::newRow("a folder uploaded in the last run became a file on the server: a new local file in it kept aside")
            << QStringLiteral("G/ G/g.txt=g") << QStringLiteral("G/new.txt=new") << QStringLiteral("-G G=theirs")
            << synced + QStringLiteral("G=theirs G%20(conflicted%20copy)/ G%20(conflicted%20copy)/g.txt=g G%20(conflicted%20copy)/new.txt=new")
            << synced + QStringLiteral("G=theirs");
        QTest::newRow("a folder uploaded in the last run became a file here: a server file new two levels down comes down")
            << QStringLiteral("G/ G/S/ G/S/g.txt=g") << QStringLiteral("-G G=mine") << QStringLiteral("G/S/new.txt=new")
            << synced + QStringLiteral("G/ G/S/ G/S/new.txt=new G%20(conflicted%20copy)=mine")
            << synced + QStringLiteral("G/ G/S/ G/S/new.txt=new");
    }

    void typeChangesKeepWhatEitherSideWrote()
    {
        QFETCH(QString, uploaded);
        QFETCH(QString, local);
        QFETCH(QString, remote);
        QFETCH(QString, expectedLocal);
        QFETCH(QString, expectedRemote);

        SyncFolder folder;
        QVERIFY(folder.isValid());
        folder.synced(QStringLiteral("A/ A/a.txt=aa F/ F/f.txt=ff F/S/ F/S/s.txt=ss"));
        if (!uploaded.isEmpty()) {
            folder.changeLocal(uploaded);
            QVERIFY(syncUntilSettled(folder));
        }
        folder.changeLocal(local, DiscoveryFixture::baseTime + 10);
        folder.changeRemote(remote, DiscoveryFixture::baseTime + 20);

        QList<SyncFileItemPtr> completed;
        QVERIFY(syncUntilSettled(folder, &completed));
        QCOMPARE(joined(withPlainConflictNames(folder.localTree())), joined(entries(expectedLocal)));
        QCOMPARE(joined(withPlainConflictNames(folder.remoteTree())), joined(entries(expectedRemote)));
        QCOMPARE(joined(desktopTrash()), QString());
        // Nothing was refused as if the server forbade it: the folders these
        // entries are in allow them.
        for (const auto &item : std::as_const(completed)) {
            QVERIFY2(item->_status != SyncFileItem::FileIgnored || Utility::isConflictFile(item->_file),
                qPrintable(item->_file + QLatin1String(": ") + item->_errorString));
        }

        // Settled: another run has nothing to do, and the journal holds no
        // row for what the server no longer has.
        const auto again = folder.sync();
        QVERIFY(again.success);
        QCOMPARE(again.filesActedOnBesidesConflictCopies(), QString());
        QCOMPARE(joined(withPlainConflictNames(folder.localTree())), joined(entries(expectedLocal)));
        QCOMPARE(joined(staleETags(folder)), QString());
    }

    // The server takes the right to add entries to a folder while new
    // entries wait in it here: they stay where they are, are not uploaded,
    // and their items say why; once the right is back, they go up.
    void newEntriesInAFolderThatLostTheCreateRightStay_data()
    {
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("refused");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<bool>("knownAtTheLastRun");

        const QString noFiles = QStringLiteral("Not allowed because you don't have permission to add files in that folder");
        const QString noFolders = QStringLiteral("Not allowed because you don't have permission to add subfolders to that folder");
        QTest::newRow("a new file, the right taken since the last run")
            << QStringLiteral("RO/new.txt=new") << QStringLiteral("RO/new.txt") << noFiles << false;
        QTest::newRow("a new folder tree, the right taken since the last run")
            << QStringLiteral("RO/N/ RO/N/E/ RO/N/deep.txt=new") << QStringLiteral("RO/N") << noFolders << false;
        QTest::newRow("a new file, the right taken before the last run")
            << QStringLiteral("RO/new.txt=new") << QStringLiteral("RO/new.txt") << noFiles << true;
        QTest::newRow("a new folder tree, the right taken before the last run")
            << QStringLiteral("RO/N/ RO/N/E/ RO/N/deep.txt=new") << QStringLiteral("RO/N") << noFolders << true;
    }

    void newEntriesInAFolderThatLostTheCreateRightStay()
    {
        QFETCH(QString, local);
        QFETCH(QString, refused);
        QFETCH(QString, reason);
        QFETCH(bool, knownAtTheLastRun);

        SyncFolder folder;
        QVERIFY(folder.isValid());
        folder.synced(QStringLiteral("RO/ RO/keep.txt=k"));
        folder.setRemotePermissions(QStringLiteral("RO"), QStringLiteral("RGDNV"));
        if (knownAtTheLastRun) {
            folder.recordJournal(QString());
        }
        folder.changeLocal(local, DiscoveryFixture::baseTime + 10);

        const QStringList withNew = entries(QStringLiteral("RO/ RO/keep.txt=k ") + local);
        for (int run = 0; run < 2; ++run) {
            const auto refusing = folder.sync();
            QVERIFY(refusing.ended);
            QCOMPARE(joined(folder.localTree()), joined(withNew));
            QCOMPARE(joined(folder.remoteTree()), QStringLiteral("RO/ RO/keep.txt=k"));
            const auto item = refusing.completedItem(refused);
            QVERIFY2(item, qPrintable(refused));
            QCOMPARE(item->_status, SyncFileItem::FileIgnored);
            QCOMPARE(item->_errorString, reason);
        }
        QCOMPARE(joined(desktopTrash()), QString());

        folder.setRemotePermissions(QStringLiteral("RO"), QStringLiteral("RGDNVCK"));
        QVERIFY(syncUntilSettled(folder));
        QCOMPARE(joined(folder.localTree()), joined(withNew));
        QCOMPARE(joined(folder.remoteTree()), joined(withNew));
    }

    // As above, in a folder whose file watcher tells the engine which paths
    // changed, so that a run reads only those from disk and takes the rest
    // of the local tree from the journal: the entries kept while the right
    // was missing have no journal row, and the watcher reported them before
    // the run that sees the right back. That run reads them all the same.
    void entriesKeptWhileTheCreateRightWasMissingGoUpOnceItIsBack_data()
    {
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("elsewhere");
        QTest::addColumn<bool>("knownAtTheLastRun");

        QTest::newRow("a new file, the right taken since the last run") << QStringLiteral("RO/new.txt=new") << QString() << false;
        QTest::newRow("a new folder tree, the right taken since the last run")
            << QStringLiteral("RO/N/ RO/N/E/ RO/N/deep.txt=new") << QString() << false;
        QTest::newRow("a new file, the right taken before the last run") << QStringLiteral("RO/new.txt=new") << QString() << true;
        QTest::newRow("a new file in a synced sub-folder, the right taken before the last run")
            << QStringLiteral("RO/S/new.txt=new") << QString() << true;
        QTest::newRow("a new file, while a file elsewhere is written as the right comes back")
            << QStringLiteral("RO/new.txt=new") << QStringLiteral("A/a.txt=mine") << false;
    }

    void entriesKeptWhileTheCreateRightWasMissingGoUpOnceItIsBack()
    {
        QFETCH(QString, local);
        QFETCH(QString, elsewhere);
        QFETCH(bool, knownAtTheLastRun);

        const QString synced = QStringLiteral("A/ A/a.txt=aa RO/ RO/keep.txt=k RO/S/ ");
        SyncFolder folder;
        QVERIFY(folder.isValid());
        folder.synced(synced);
        LocalDiscoveryTracker tracker;
        QObject::connect(folder.engine.get(), &SyncEngine::finished, &tracker, &LocalDiscoveryTracker::slotSyncFinished);
        QObject::connect(folder.engine.get(), &SyncEngine::itemCompleted, &tracker,
            [&tracker](const SyncFileItemPtr &item) { tracker.slotItemCompleted(item); });
        // Writes as the user does; the file watcher reports every path made.
        const auto write = [&](const QString &changes, qint64 mtime) {
            folder.changeLocal(changes, mtime);
            for (const QString &entry : changes.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
                QString path = entry.section(QLatin1Char('='), 0, 0);
                if (path.endsWith(QLatin1Char('/'))) {
                    path.chop(1);
                }
                tracker.addTouchedPath(path);
            }
        };
        const auto syncAsWatched = [&] {
            folder.engine->setLocalDiscoveryOptions(LocalDiscoveryEnums::DatabaseAndFilesystem, tracker.localDiscoveryPaths());
            tracker.startSyncPartialDiscovery();
            return folder.sync();
        };

        folder.setRemotePermissions(QStringLiteral("RO"), QStringLiteral("RGDNV"));
        folder.setRemotePermissions(QStringLiteral("RO/S"), QStringLiteral("RGDNV"));
        if (knownAtTheLastRun) {
            folder.recordJournal(QString());
        }
        write(local, DiscoveryFixture::baseTime + 10);
        const auto refusing = syncAsWatched();
        QVERIFY(refusing.ended);
        QCOMPARE(joined(folder.localTree()), joined(entries(synced + local)));
        QCOMPARE(joined(folder.remoteTree()), joined(entries(synced)));

        folder.setRemotePermissions(QStringLiteral("RO"), QStringLiteral("RGDNVCK"));
        folder.setRemotePermissions(QStringLiteral("RO/S"), QStringLiteral("RGDNVCK"));
        if (!elsewhere.isEmpty()) {
            write(elsewhere, DiscoveryFixture::baseTime + 30);
        }
        const auto allowed = syncAsWatched();
        QVERIFY(allowed.ended);
        QVERIFY2(allowed.success, qPrintable(allowed.errors.join(QLatin1Char(' '))));
        QString expected = synced + local;
        if (!elsewhere.isEmpty()) {
            expected.replace(QStringLiteral("A/a.txt=aa"), elsewhere);
        }
        QCOMPARE(joined(folder.localTree()), joined(entries(expected)));
        QCOMPARE(joined(folder.remoteTree()), joined(entries(expected)));
    }

    // A folder moved here into a server folder that takes no new entries:
    // the move is not made on the server and the folder comes back where it
    // was, also when its parent moves in the same run, here or on the
    // server. The next run lists the parent at its new place to bring it
    // down; meanwhile what the move took along stays here, and goes up once
    // the right is back. A parent moved here into the refused folder is not
    // seen at its new place and looks deleted here: it stays on the server
    // for the folder that comes back into it, and for what the server moved
    // into it.
    void aFolderMovedWhereTheServerRefusesItComesBackBelowItsMovedParent_data()
    {
        QTest::addColumn<QString>("synced");
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("remote");
        QTest::addColumn<QString>("localWhileRefused");
        QTest::addColumn<QString>("expected");

        QTest::newRow("an empty folder, its parent moved here")
            << QStringLiteral("P/ P/S/ RO/ RO/keep.txt=k") << QStringLiteral("P/S>RO/S P>Q") << QString()
            << QStringLiteral("Q/ Q/S/ RO/ RO/keep.txt=k") << QStringLiteral("Q/ Q/S/ RO/ RO/keep.txt=k");
        QTest::newRow("a folder with a file, its parent moved here")
            << QStringLiteral("P/ P/S/ P/S/s.txt=ss RO/ RO/keep.txt=k") << QStringLiteral("P/S>RO/S P>Q") << QString()
            << QStringLiteral("Q/ Q/S/ Q/S/s.txt=ss RO/ RO/keep.txt=k RO/S/ RO/S/s.txt=ss")
            << QStringLiteral("Q/ Q/S/ Q/S/s.txt=ss RO/ RO/keep.txt=k RO/S/ RO/S/s.txt=ss");
        QTest::newRow("a folder with a file, its parent then moved here into it")
            << QStringLiteral("RO/ RO/W/ RO/W/S/ RO/W/S/s.txt=ss") << QStringLiteral("RO/W/S>RO/S RO/W>RO/S/W") << QString()
            << QStringLiteral("RO/ RO/S/ RO/S/W/ RO/S/s.txt=ss RO/W/ RO/W/S/ RO/W/S/s.txt=ss")
            << QStringLiteral("RO/ RO/S/ RO/S/W/ RO/S/s.txt=ss RO/W/ RO/W/S/ RO/W/S/s.txt=ss");
        QTest::newRow("a folder with a file, its parent then moved here into it, a sub-folder of which is moved here into a "
                      "folder the server moved into that sub-folder")
            << QStringLiteral("RO/ RO/W/ RO/W/S/ RO/W/S/s.txt=ss RO/W/X/ RO/W/X/x.txt=xx Z/ Z/z.txt=zz")
            << QStringLiteral("RO/W/X>Z/X RO/W/S>RO/S RO/W>RO/S/W") << QStringLiteral("Z>RO/W/X/Z")
            << QStringLiteral("RO/ RO/S/ RO/S/W/ RO/S/s.txt=ss RO/W/ RO/W/S/ RO/W/S/s.txt=ss RO/W/X/ RO/W/X/Z/ RO/W/X/Z/z.txt=zz RO/W/X/x.txt=xx")
            << QStringLiteral("RO/ RO/S/ RO/S/W/ RO/S/s.txt=ss RO/W/ RO/W/S/ RO/W/S/s.txt=ss RO/W/X/ RO/W/X/Z/ RO/W/X/Z/z.txt=zz RO/W/X/x.txt=xx");
        QTest::newRow("an empty folder, its parent moved on the server")
            << QStringLiteral("P/ P/S/ RO/ RO/keep.txt=k") << QStringLiteral("P/S>RO/S") << QStringLiteral("P>Q")
            << QStringLiteral("Q/ Q/S/ RO/ RO/keep.txt=k") << QStringLiteral("Q/ Q/S/ RO/ RO/keep.txt=k");
    }

    void aFolderMovedWhereTheServerRefusesItComesBackBelowItsMovedParent()
    {
        QFETCH(QString, synced);
        QFETCH(QString, local);
        QFETCH(QString, remote);
        QFETCH(QString, localWhileRefused);
        QFETCH(QString, expected);

        SyncFolder folder;
        QVERIFY(folder.isValid());
        folder.synced(synced);
        folder.setRemotePermissions(QStringLiteral("RO"), QStringLiteral("RGDNV"));
        folder.recordJournal(QString());
        folder.changeLocal(local);
        folder.changeRemote(remote);

        QVERIFY(syncUntilSettled(folder));
        QCOMPARE(joined(folder.localTree()), joined(entries(localWhileRefused)));
        const QStringList onTheServer = entries(localWhileRefused).filter(QRegularExpression(QStringLiteral("^(?!RO/S/)")));
        QCOMPARE(joined(folder.remoteTree()), joined(onTheServer));

        folder.setRemotePermissions(QStringLiteral("RO"), QStringLiteral("RGDNVCK"));
        folder.remote().touch(folder.remote().find(QStringLiteral("RO")));
        checkSettlesAs(folder, expected, {}, 3);
        QCOMPARE(joined(serverTrash(folder)), QString());
    }

    // A folder deleted here that holds a file the user may not delete: the
    // file is restored from the server, and the folder stays there for it;
    // the rest of the folder goes.
    void aFolderDeletedHereKeepsAFileTheUserMayNotDelete()
    {
        SyncFolder folder;
        QVERIFY(folder.isValid());
        folder.synced(QStringLiteral("A/ A/a.txt=aa A/b.txt=bb"));
        folder.setRemotePermissions(QStringLiteral("A/a.txt"), QStringLiteral("GWNV"));
        folder.recordJournal(QString());
        folder.changeLocal(QStringLiteral("-A"));

        checkSettlesAs(folder, QStringLiteral("A/ A/a.txt=aa"));
    }

    // A local edit of a server file the user may not change is undone from
    // the server; the edit stays beside it as a conflict copy.
    void aLocalEditOfAReadOnlyServerFileIsKeptAsAConflictCopy_data()
    {
        QTest::addColumn<QString>("edit");

        QTest::newRow("an edit of another size") << QStringLiteral("RO/r.txt=mine");
        QTest::newRow("an edit of the same size") << QStringLiteral("RO/r.txt=me");
    }

    void aLocalEditOfAReadOnlyServerFileIsKeptAsAConflictCopy()
    {
        QFETCH(QString, edit);

        SyncFolder folder;
        QVERIFY(folder.isValid());
        folder.synced(QStringLiteral("RO/ RO/r.txt=rr"));
        folder.setRemotePermissions(QStringLiteral("RO/r.txt"), QStringLiteral("RGDNV"));
        folder.recordJournal(QString());
        folder.changeLocal(edit, DiscoveryFixture::baseTime + 10);

        QVERIFY(syncUntilSettled(folder));
        const QString mine = edit.mid(edit.indexOf(QLatin1Char('=')) + 1);
        QCOMPARE(joined(withPlainConflictNames(folder.localTree())),
            joined(entries(QStringLiteral("RO/ RO/r.txt=rr RO/r%20(conflicted%20copy).txt=") + mine)));
        QCOMPARE(joined(folder.remoteTree()), QStringLiteral("RO/ RO/r.txt=rr"));
    }
};

QTEST_GUILESS_MAIN(TestSyncCrossedChanges)
#include "tst_synccrossedchanges.moc"
