// Conflict copies and case clashes on a real folder with a real journal. The
// program runs as if the file system ignored letter case, which the library
// reads once while it loads: without the setting it starts itself again with it.

#include "common/conflictrecord.h"
#include "common/syncjournaldb.h"
#include "common/namelimits.h"
#include "common/utility.h"
#include "core/syncoptions.h"
#include "propagator/fernholdpropagator.h"
#include "propagator/propagatorcompositejob.h"
#include "transfers/standardtransferjobfactory.h"

#include "accountfixture.h"
#include "tempfiles.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

#include <unistd.h>

using namespace FHX;

namespace {

// Modification time that Folder::write() gives its files. stamp() formats the same value, so a
// test can work out the name of a conflict copy without reading the clock.
constexpr qint64 fileTime = 1700000000;

// A fresh local folder, journal, account and propagator for one test. The order of the fields
// matters: they are initialised as declared, so dbDir must come before the journal, and localDir,
// journal, bulkUploadExclusions and account before the propagator, whose constructor takes them.
// Destruction runs the other way, so the propagator goes first and the directories are removed
// last.
struct Folder
{
    // The journal gets a directory of its own, which keeps the database out of the folder under
    // test. The display name set here is the one that copy names carry when conflict uploads are
    // on.
    Folder()
        : journal(dbDir.filePath(QStringLiteral(".sync_journal.db")))
        , account(AccountFixture::makeAccount({.davDisplayName = QStringLiteral("Alice Example")}))
        , propagator(account, localDir.path(), QStringLiteral("/"), &journal, bulkUploadExclusions)
    {
        propagator.setTransferJobFactory(std::make_shared<StandardTransferJobFactory>());
        propagator.setSyncOptions(SyncOptions());
    }

    QString path(const QString &relative) const { return localDir.filePath(relative); }

    // A file with known content and modification time.
    bool write(const QString &relative, const QByteArray &content)
    {
        // QFile does not create missing folders. For a name without a folder the path is ".",
        // which already exists. A failure here shows up when the file is opened.
        QDir(localDir.path()).mkpath(QFileInfo(relative).path());
        QFile file(path(relative));
        // The flush has to come before the time is set: content still in the buffer would be
        // written on close and move the modification time to the present.
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() || !file.flush()) {
            return false;
        }
        return file.setFileTime(QDateTime::fromSecsSinceEpoch(fileTime), QFileDevice::FileModificationTime);
    }

    // A missing file and an empty one both give an empty array, so the tests compare against
    // content that is not empty; a match then also proves that the file exists.
    QByteArray read(const QString &relative) const
    {
        QFile file(path(relative));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir localDir;
    QTemporaryDir dbDir;
    SyncJournalDb journal;
    QSet<QString> bulkUploadExclusions;
    AccountPtr account;
    FernholdPropagator propagator;
};

// The time part of a copy's name, in local time and 17 characters long. It matches only because
// the tag is built from the modification time of the file, not from the moment of the conflict.
QString stamp()
{
    return QDateTime::fromSecsSinceEpoch(fileTime).toString(QStringLiteral("yyyy-MM-dd hhmmss"));
}

// A conflict on a file to be downloaded. The previous modification time differs on purpose from
// fileTime, so a check can tell the base version's time from that of the local file. The type is
// always a file, even where a test passes the path of a folder.
SyncFileItemPtr conflictItem(const QString &path)
{
    auto item = SyncFileItemPtr::create();
    item->_file = path;
    item->_originalFile = path;
    item->_type = ItemTypeFile;
    item->_instruction = REZIR_INSTRUCTION_CONFLICT;
    item->_direction = SyncFileItem::Down;
    item->_previousModtime = 1600000000;
    item->_previousSize = 5;
    return item;
}

} // namespace

// Each test builds its own Folder, puts files or journal records in place, calls the propagator
// directly without a whole sync run, and then checks the disk, the journal and the return values.
// Nothing is shared between tests or data rows, so they can run alone and in any order.
class TestPropagatorConflicts : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The %1 in copyName is filled with stamp() in the test. The tasks column is the expected
    // number of both queued uploads and newItem signals.
    void conflictCopy_data()
    {
        QTest::addColumn<bool>("uploadConflicts");
        QTest::addColumn<bool>("withComposite");
        QTest::addColumn<QString>("copyName");
        QTest::addColumn<int>("tasks");

        QTest::newRow("with conflict uploads the copy names the user and goes up in this run")
            << true << true << QStringLiteral("Docs/a (conflicted copy Alice Example %1).txt") << 1;
        QTest::newRow("without a composite only the record is written")
            << true << false << QStringLiteral("Docs/a (conflicted copy Alice Example %1).txt") << 0;
        // A composite is given here, so it is the missing capability alone that keeps the queue
        // empty; in the row before it is the other way round.
        QTest::newRow("without conflict uploads the copy names no user and stays local")
            << false << true << QStringLiteral("Docs/a (conflicted copy %1).txt") << 0;
    }

    void conflictCopy()
    {
        QFETCH(bool, uploadConflicts);
        QFETCH(bool, withComposite);
        QFETCH(int, tasks);
        Folder folder;
        AccountFixture::setUpAccount(folder.account, {.capabilities = QVariantMap{{QStringLiteral("uploadConflictFiles"), uploadConflicts}}});
        QVERIFY(folder.write(QStringLiteral("Docs/a.txt"), "local"));
        // The base etag and id go into both the item and the journal record, so the checks below
        // hold whichever of the two they are read from.
        auto known = conflictItem(QStringLiteral("Docs/a.txt"));
        known->_etag = "base-etag";
        known->_fileId = "base-id";
        QVERIFY(folder.journal.setFileRecord(known->toSyncJournalFileRecordWithInode(folder.path(QStringLiteral("Docs/a.txt")))));

        PropagatorCompositeJob composite(&folder.propagator);
        // A spy records only what is emitted after it is created, so both must exist before
        // createConflict() runs.
        QSignalSpy touched(&folder.propagator, &FernholdPropagator::touchedFile);
        QSignalSpy newItems(&folder.propagator, &FernholdPropagator::newItem);
        QString error;
        QVERIFY(folder.propagator.createConflict(known, withComposite ? &composite : nullptr, &error));

        QFETCH(QString, copyName);
        const QString copy = copyName.arg(stamp());
        QCOMPARE(folder.read(copy), QByteArray("local"));
        // The local file is moved, not duplicated: its old name must be free for the server's
        // version.
        QVERIFY(!QFileInfo::exists(folder.path(QStringLiteral("Docs/a.txt"))));
        // Only the number of signals is checked, not what they carry.
        QCOMPARE(touched.count(), 2);
        QVERIFY(folder.propagator._needsAnotherSync);

        // Conflict records are looked up by the path of the copy, in UTF-8, and point back to the
        // original through basePath.
        const auto record = folder.journal.conflictRecord(copy.toUtf8());
        QVERIFY(record.isValid());
        QCOMPARE(record.basePath, QByteArray("Docs/a.txt"));
        QCOMPARE(record.baseEtag, QByteArray("base-etag"));
        QCOMPARE(record.baseFileId, QByteArray("base-id"));
        // This is _previousModtime from conflictItem(), not the time of the local file, which
        // would be fileTime.
        QCOMPARE(record.baseModtime, qint64(1600000000));

        QCOMPARE(composite._queuedItems.size(), tasks);
        QCOMPARE(newItems.count(), tasks);
        // The guard is needed because first() must not be called on an empty list.
        if (tasks) {
            const auto upload = composite._queuedItems.first();
            QCOMPARE(upload->_file, copy);
            QCOMPARE(upload->_direction, SyncFileItem::Up);
            QCOMPARE(upload->_instruction, REZIR_INSTRUCTION_NEW);
            // Time and size describe the moved file: fileTime from write(), and 5 bytes for
            // "local".
            QCOMPARE(upload->_modtime, fileTime);
            QCOMPARE(upload->_size, qint64(5));
        }
    }

    // Nothing exists under the name, so no time can be read for the copy's tag. The call must
    // return false and name the full local path in the message, not the relative one.
    void conflictWithoutModificationTimeLeavesTheFile()
    {
        Folder folder;
        QString error;
        QVERIFY(!folder.propagator.createConflict(conflictItem(QStringLiteral("missing.txt")), nullptr, &error));
        QCOMPARE(error, QStringLiteral("Impossible to get modification time for file in conflict %1")
                            .arg(folder.path(QStringLiteral("missing.txt"))));
    }

    // Capability and composite are both present, as in the row of conflictCopy() that does queue
    // an upload. The item still claims to be a file, so only the disk shows that this is a folder.
    void conflictCopyOfAFolderIsNotUploaded()
    {
        Folder folder;
        AccountFixture::setUpAccount(folder.account, {.capabilities = QVariantMap{{QStringLiteral("uploadConflictFiles"), true}}});
        QVERIFY(folder.write(QStringLiteral("Dir/inside.txt"), "x"));
        PropagatorCompositeJob composite(&folder.propagator);
        QString error;
        QVERIFY(folder.propagator.createConflict(conflictItem(QStringLiteral("Dir")), &composite, &error));
        QVERIFY(composite._queuedItems.isEmpty());
    }

    // A copy never replaces what holds its name: here (a file, a dangling
    // link), or on the server as far as the journal knows. It takes the next
    // number instead, so that the conflict resolves in this run.
    void conflictCopyTakesTheNextFreeName_data()
    {
        // takenBy selects the branch that occupies the names; a value other than file, link or
        // record ends up in the conflict record branch.
        QTest::addColumn<QString>("takenBy");
        QTest::addColumn<int>("copiesBefore");
        QTest::newRow("an older copy of the same second on disk") << QStringLiteral("file") << 1;
        QTest::newRow("two older copies of the same second on disk") << QStringLiteral("file") << 2;
        QTest::newRow("a dangling link under the copy's name") << QStringLiteral("link") << 1;
        QTest::newRow("a server file the journal knows under the copy's name") << QStringLiteral("record") << 1;
        QTest::newRow("a conflict record of a copy under that name") << QStringLiteral("conflict") << 1;
    }

    // Occupies the first copiesBefore names and expects the copy under the one after them. With
    // two older copies, the names without a number and with 2 are taken, so the new copy gets 3.
    void conflictCopyTakesTheNextFreeName()
    {
        QFETCH(QString, takenBy);
        QFETCH(int, copiesBefore);

        Folder folder;
        QVERIFY(folder.write(QStringLiteral("Docs/a.txt"), "local"));
        const QString copyName = QStringLiteral("Docs/a (conflicted copy %1%2).txt");
        // The first copy has no number: 1 gives "(conflicted copy <stamp>)", 2 gives "(conflicted
        // copy <stamp> 2)". No user name appears, since this test does not turn on conflict
        // uploads.
        const auto numbered = [&](int number) { return copyName.arg(stamp(), number > 1 ? QStringLiteral(" %1").arg(number) : QString()); };
        for (int number = 1; number <= copiesBefore; ++number) {
            const QString taken = numbered(number);
            if (takenBy == QLatin1String("file")) {
                QVERIFY(folder.write(taken, "older copy " + QByteArray::number(number)));
            } else if (takenBy == QLatin1String("link")) {
                // The link's target is never created. An existence check that follows links
                // reports such a name as free, although the link is there.
                QVERIFY(QFile::link(folder.path(QStringLiteral("Docs/nowhere")), folder.path(taken)));
            } else if (takenBy == QLatin1String("record")) {
                auto record = conflictItem(taken);
                record->_etag = "server-etag";
                record->_fileId = "server-id";
                record->_modtime = fileTime;
                // Only the journal knows this name; there is no file on disk to take an inode
                // from, so a number is passed instead.
                QVERIFY(folder.journal.setFileRecord(record->toSyncJournalFileRecordWithInode(quint64(1))));
            } else {
                // Again nothing is on disk: the record by itself must be enough to reserve the
                // name.
                ConflictRecord record;
                record.path = taken.toUtf8();
                record.basePath = "Docs/a.txt";
                folder.journal.setConflictRecord(record);
            }
        }

        QString error;
        QVERIFY2(folder.propagator.createConflict(conflictItem(QStringLiteral("Docs/a.txt")), nullptr, &error), qPrintable(error));
        const QString copy = numbered(copiesBefore + 1);
        QCOMPARE(folder.read(copy), QByteArray("local"));
        QVERIFY(!QFileInfo::exists(folder.path(QStringLiteral("Docs/a.txt"))));
        QCOMPARE(folder.journal.conflictRecord(copy.toUtf8()).basePath, QByteArray("Docs/a.txt"));
        if (takenBy == QLatin1String("file")) {
            for (int number = 1; number <= copiesBefore; ++number) {
                // The number in the content shows that no older copy was overwritten or swapped
                // with another.
                QCOMPARE(folder.read(numbered(number)), "older copy " + QByteArray::number(number));
            }
        } else if (takenBy == QLatin1String("link")) {
            QVERIFY(QFileInfo(folder.path(numbered(1))).isSymLink());
            // Had the copy been written through the link, the content would have appeared under
            // the target's name.
            QVERIFY(!QFileInfo::exists(folder.path(QStringLiteral("Docs/nowhere"))));
        }
    }

    // A file as deep down as the sync takes it (its path of 4088 bytes
    // leaves the 7 bytes of a temporary download name below the limit of
    // 4095) gets a copy whose path does as well: its name is shortened to
    // the room its folder leaves, else the copy would fail, or not be synced
    // itself.
    void conflictCopyFitsWherePathsAreNearTheLimit()
    {
        Folder folder;
        const QString root = folder.localDir.path() + QLatin1Char('/');
        // Folders down to 3988 bytes, a name of 100 bytes: its copy with the
        // 36-byte tag would take 4124.
        QCOMPARE(NameLimits::maxPathBytes - NameLimits::roomForJobNames(100), qsizetype(4088));
        // The root with its slash counts towards the 3988 bytes. With a root of 28 bytes, 3960 are
        // left; 38 rounds of 100 bring that to 160, and the last folder takes 159 letters and a
        // slash. The loop ends between 101 and 200, so the last name has 100 to 199 letters: never
        // empty, and short enough for a single name.
        qsizetype need = 3988 - QFile::encodeName(root).size();
        QString folders;
        while (need > 200) {
            folders += QString(99, QLatin1Char('d')) + QLatin1Char('/');
            need -= 100;
        }
        folders += QString(need - 1, QLatin1Char('e')) + QLatin1Char('/');
        // 96 letters and the extension make 100 bytes. All names built here are ASCII, so
        // characters and bytes count the same.
        const QString file = folders + QString(96, QLatin1Char('n')) + QStringLiteral(".txt");
        QCOMPARE(QFile::encodeName(root + file).size(), 4088);
        QVERIFY(folder.write(file, "local"));

        QString error;
        QVERIFY2(folder.propagator.createConflict(conflictItem(file), nullptr, &error), qPrintable(error));
        // The shortened name is not fully predictable, so it is read from the disk. A single entry
        // also proves that the original is gone.
        const QStringList names = QDir(folder.path(folders)).entryList(QDir::Files);
        QCOMPARE(names.size(), 1);
        const QString copy = folders + names.first();
        QCOMPARE(folder.read(copy), QByteArray("local"));
        // The copy uses up all the room there is: 3988 bytes of folders leave exactly 100 for its
        // name.
        QCOMPARE(QFile::encodeName(root + copy).size(), 4088);
        // Still a copy of that file: its start, the tag and the extension.
        QVERIFY2(Utility::isConflictFile(copy), qPrintable(names.first()));
        // The 100 bytes are 51 letters of the old name, 18 for " (conflicted copy ", 17 for the
        // stamp, a space with 8 more characters, and 5 for ").txt". The space after the stamp
        // shows that a shortened name carries something extra there.
        QVERIFY2(names.first().startsWith(QString(51, QLatin1Char('n')) + QStringLiteral(" (conflicted copy ") + stamp() + QLatin1Char(' ')),
            qPrintable(names.first()));
        QVERIFY2(names.first().endsWith(QStringLiteral(").txt")), qPrintable(names.first()));
    }

    // Three spellings are in play: photo.jpg and photo.JPG on disk, and Photo.JPG as the rename
    // target. The copy's name follows _file, while the record's basePath follows _renameTarget.
    void caseClashDownloadIsStoredUnderItsOwnName()
    {
        Folder folder;
        QVERIFY(folder.write(QStringLiteral("photo.jpg"), "local"));
        QVERIFY(folder.write(QStringLiteral(".photo.JPG.~1234"), "downloaded"));
        auto item = conflictItem(QStringLiteral("photo.JPG"));
        item->_renameTarget = QStringLiteral("Photo.JPG");
        // The clashing local file is the one the download would replace.
        QVERIFY(folder.write(QStringLiteral("photo.JPG"), "local"));

        // Success is an empty result here, the reverse of createConflict(), which returns true.
        const auto error = folder.propagator.createCaseClashConflict(item, folder.path(QStringLiteral(".photo.JPG.~1234")));
        QVERIFY(!error);
        const QString copy = QStringLiteral("photo (case clash from %1).JPG").arg(stamp());
        QCOMPARE(folder.read(copy), QByteArray("downloaded"));
        QCOMPARE(folder.read(QStringLiteral("photo.jpg")), QByteArray("local"));
        const auto record = folder.journal.caseConflictRecordByPath(copy);
        QVERIFY(record.isValid());
        QCOMPARE(record.basePath, QByteArray("Photo.JPG"));
        QVERIFY(folder.propagator._needsAnotherSync);
    }

    // A second case clash of the same second finds the first copy's name
    // taken: it takes the next number, and the download is kept.
    void caseClashCopyTakesTheNextFreeName_data()
    {
        QTest::addColumn<int>("copiesBefore");
        QTest::newRow("a copy of the same second on disk") << 1;
        QTest::newRow("two copies of the same second on disk") << 2;
    }

    // The local file already has the name of the download, and the older copies hold the first
    // names. The download must land under the next number, with the local file and the older
    // copies unchanged.
    void caseClashCopyTakesTheNextFreeName()
    {
        QFETCH(int, copiesBefore);

        Folder folder;
        QVERIFY(folder.write(QStringLiteral("photo.JPG"), "local"));
        const auto numbered = [&](int number) {
            return QStringLiteral("photo (case clash from %1%2).JPG").arg(stamp(), number > 1 ? QStringLiteral(" %1").arg(number) : QString());
        };
        for (int number = 1; number <= copiesBefore; ++number) {
            QVERIFY(folder.write(numbered(number), "older copy " + QByteArray::number(number)));
        }
        QVERIFY(folder.write(QStringLiteral(".photo.JPG.~1234"), "downloaded"));
        auto item = conflictItem(QStringLiteral("photo.JPG"));

        const auto error = folder.propagator.createCaseClashConflict(item, folder.path(QStringLiteral(".photo.JPG.~1234")));
        QVERIFY2(!error, qPrintable(error ? *error : QString()));
        QCOMPARE(folder.read(numbered(copiesBefore + 1)), QByteArray("downloaded"));
        for (int number = 1; number <= copiesBefore; ++number) {
            QCOMPARE(folder.read(numbered(number)), "older copy " + QByteArray::number(number));
        }
        QCOMPARE(folder.read(QStringLiteral("photo.JPG")), QByteArray("local"));
    }

    void localNameClashes_data()
    {
        QTest::addColumn<QStringList>("onDisk");
        QTest::addColumn<QString>("asked");
        QTest::addColumn<bool>("clash");
        QTest::addColumn<bool>("accessProblem");

        QTest::newRow("another letter case on disk is a clash")
            << QStringList { QStringLiteral("Pics/photo.jpg") } << QStringLiteral("Pics/photo.JPG") << true << false;
        QTest::newRow("the same spelling on disk is no clash")
            << QStringList { QStringLiteral("Pics/photo.jpg") } << QStringLiteral("Pics/photo.jpg") << false << false;
        QTest::newRow("a name not on disk is no clash") << QStringList { QStringLiteral("Pics/other.jpg") }
                                                        << QStringLiteral("Pics/photo.jpg") << false << false;
        // The asked spelling exists, yet it counts as a clash because a second one lies beside it.
        // This row needs a disk that really tells letter case apart; otherwise the second file
        // would replace the first.
        QTest::newRow("two spellings on disk cannot both be reached")
            << QStringList { QStringLiteral("Pics/photo.jpg"), QStringLiteral("Pics/Photo.jpg") }
            << QStringLiteral("Pics/photo.jpg") << true << true;
        QTest::newRow("a folder in another letter case is a clash")
            << QStringList { QStringLiteral("docs/x.txt") } << QStringLiteral("Docs") << true << false;
    }

    // Creates the listed files with their folders, then asks about one path that need not exist.
    // QTEST fetches the expected value by column name, which is why clash and accessProblem are
    // not fetched above.
    void localNameClashes()
    {
        QFETCH(QStringList, onDisk);
        QFETCH(QString, asked);
        Folder folder;
        for (const auto &path : std::as_const(onDisk)) {
            QVERIFY(folder.write(path, "x"));
        }
        QTEST(folder.propagator.localFileNameClash(asked), "clash");
        QTEST(folder.propagator.hasCaseClashAccessibilityProblem(asked), "accessProblem");
    }
};

int main(int argc, char **argv)
{
    // The second start finds the variable set and goes straight on, so the program restarts itself
    // only once. The arguments are passed on unchanged, so a choice of single tests survives the
    // restart.
    if (qEnvironmentVariableIsEmpty("FERNHOLD_TEST_CASE_PRESERVING")) {
        qputenv("FERNHOLD_TEST_CASE_PRESERVING", "1");
        ::execv("/proc/self/exe", argv);
        // Reached only when execv() failed, since on success it replaces the process and does not
        // return.
        qCritical("could not start the test again with a case-preserving file system");
        return 1;
    }
    QCoreApplication app(argc, argv);
    // Stops before any test if the setting did not take effect; the clash tests would otherwise
    // fail for a reason that has nothing to do with the propagator.
    if (!Utility::fsCasePreserving()) {
        qCritical("the file system does not count as case-preserving");
        return 1;
    }
    TestPropagatorConflicts test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_propagatorconflicts.moc"
