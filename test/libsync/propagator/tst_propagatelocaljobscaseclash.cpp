// The local propagation jobs on a file system that keeps letter case but
// ignores it, where two names that differ only in case are one entry. This
// program runs with FERNHOLD_TEST_CASE_PRESERVING set, which is read once per
// process.

#include "localjobsfixture.h"

#include "common/utility.h"

using namespace FHX;
using namespace LocalJobs;

// Each test puts real entries on the disk, and where the case needs it a record in the journal,
// then runs one job and compares its status with what is left. The setting changes how the code
// judges names, not how the disk stores them, so the disk underneath must itself keep "Photos" and
// "photos" apart for the checks to hold.
class TestPropagateLocalJobsCaseClash : public QObject, public LocalJobsFixture
{
    Q_OBJECT

private Q_SLOTS:
    // A failure here makes Qt Test skip the test functions, so a run without the setting stops at
    // once.
    void initTestCase() { QVERIFY(Utility::fsCasePreserving()); }
    void init() { setUpFolder(); }
    void cleanup() { tearDownFolder(); }

    void mkdirOfANameTakenInAnotherCase()
    {
        QVERIFY(QDir().mkdir(local(QStringLiteral("Photos"))));
        auto item = makeItem(QStringLiteral("photos"), ItemTypeDirectory, REZIR_INSTRUCTION_NEW);
        auto job = makeJob<PropagateLocalMkdir>(item);
        QCOMPARE(run(*job), SyncFileItem::FileNameClash);
        QCOMPARE(item->_errorString,
            QStringLiteral("Folder %1 cannot be created because of a local file or folder name clash!").arg(local(QStringLiteral("photos"))));
        // On a disk that really ignored case this would find Photos and fail. With the two names
        // distinct underneath, it proves that no second folder was made.
        QVERIFY(!QFileInfo::exists(local(QStringLiteral("photos"))));
        QVERIFY(!record(QStringLiteral("photos")).isValid());
    }

    void removeOfANameTakenInAnotherCase()
    {
        // Only the other casing is there: it is not the entry to remove.
        seedRecord(QStringLiteral("a.txt"), ItemTypeFile);
        QVERIFY(writeFile(local(QStringLiteral("A.txt")), "other"));
        auto item = makeItem(QStringLiteral("a.txt"), ItemTypeFile, REZIR_INSTRUCTION_REMOVE);
        auto job = makeJob<PropagateLocalRemove>(item);
        QCOMPARE(run(*job), SyncFileItem::FileNameClash);
        QCOMPARE(item->_errorString,
            QStringLiteral("Could not remove %1 because of a local file name clash").arg(local(QStringLiteral("a.txt"))));
        QCOMPARE(readFile(local(QStringLiteral("A.txt"))), QByteArray("other"));
        // The record outlives the refusal: dropping it would note a deletion that did not take
        // place.
        QVERIFY(record(QStringLiteral("a.txt")).isValid());
    }

    // Source and target are one entry under this setting, so a plain check for an existing target
    // would find the file itself. The job has to tell that from a clash and go ahead.
    void renameOnlyInCase()
    {
        seedRecord(QStringLiteral("a.txt"), ItemTypeFile);
        QVERIFY(writeFile(local(QStringLiteral("a.txt")), "content"));
        auto item = makeItem(QStringLiteral("a.txt"), ItemTypeFile, REZIR_INSTRUCTION_RENAME);
        item->_renameTarget = QStringLiteral("A.txt");
        auto job = makeJob<PropagateLocalRename>(item);
        QCOMPARE(run(*job), SyncFileItem::Success);
        // The listing gives the name as stored and so tells A.txt from a.txt; an existence check
        // could accept either spelling on a disk that ignores case.
        QCOMPARE(QDir(_local).entryList(QDir::Files), QStringList{QStringLiteral("A.txt")});
        QVERIFY(record(QStringLiteral("A.txt")).isValid());
        QVERIFY(!record(QStringLiteral("a.txt")).isValid());
    }

    void renameAFolderOntoANameTakenInAnotherCase()
    {
        seedRecord(QStringLiteral("Old"), ItemTypeDirectory);
        QVERIFY(QDir().mkdir(local(QStringLiteral("Old"))));
        QVERIFY(QDir().mkdir(local(QStringLiteral("Taken"))));
        auto item = makeItem(QStringLiteral("Old"), ItemTypeDirectory, REZIR_INSTRUCTION_RENAME);
        item->_renameTarget = QStringLiteral("taken");
        auto job = makeJob<PropagateLocalRename>(item);
        QCOMPARE(run(*job), SyncFileItem::FileNameClash);
        QCOMPARE(item->_errorString, QStringLiteral("Folder Old cannot be renamed because of a local file or folder name clash!"));
        // A folder that clashes stays in place with its record, unlike the file in the next test,
        // whose content ends up under another name.
        QVERIFY(QFileInfo(local(QStringLiteral("Old"))).isDir());
        QVERIFY(record(QStringLiteral("Old")).isValid());
    }

    void renameAFileOntoANameTakenInAnotherCase()
    {
        seedRecord(QStringLiteral("x.txt"), ItemTypeFile);
        QVERIFY(writeFile(local(QStringLiteral("x.txt")), "mine"));
        QVERIFY(FileSystem::setModTime(local(QStringLiteral("x.txt")), baseTime));
        QVERIFY(writeFile(local(QStringLiteral("B.txt")), "theirs"));
        auto item = makeItem(QStringLiteral("x.txt"), ItemTypeFile, REZIR_INSTRUCTION_RENAME);
        item->_renameTarget = QStringLiteral("b.txt");
        auto job = makeJob<PropagateLocalRename>(item);
        QCOMPARE(run(*job), SyncFileItem::FileNameClash);
        QCOMPARE(item->_errorString, QStringLiteral("File x.txt downloaded but it resulted in a local file name clash!"));
        // The renamed file is kept aside under a case-clash name.
        const QStringList copies = QDir(_local).entryList({QStringLiteral("x (case clash from *).txt")}, QDir::Files);
        // The asterisk covers the part of the name that the test leaves open. Exactly one match
        // means that the content was neither lost nor kept twice.
        QCOMPARE(copies.size(), 1);
        QCOMPARE(readFile(local(copies.first())), QByteArray("mine"));
        QCOMPARE(readFile(local(QStringLiteral("B.txt"))), QByteArray("theirs"));
    }
};

QTEST_GUILESS_MAIN(TestPropagateLocalJobsCaseClash)
#include "tst_propagatelocaljobscaseclash.moc"
