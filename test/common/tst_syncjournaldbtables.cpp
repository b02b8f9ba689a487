/*
 * Checks the smaller tables of a SyncJournalDb: error blacklist, transfer records, polls,
 * conflicts, key-value pairs, fingerprint, locked folders and selective sync lists. Helpers build
 * records with fixed values, and the tests store them in fresh numbered journal files inside one
 * temporary directory, read them back and compare. Where a test needs a state the journal will not
 * produce itself, or a view of the rows that does not rely on the journal's own lookups, it closes
 * the journal and works on the file through a raw connection; the journal opens again on its next
 * use. One test starts this program a second time, since the letter-case mode is fixed for the
 * life of a process.
 */
#include "common/sqldatabase.h"
#include "common/syncjournaldb.h"
#include "common/syncjournalfilerecord.h"
#include "common/utility.h"

#include "logcapture.h"
#include "rawjournal.h"

#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include <memory>

using namespace FHX;

using Category = SyncJournalErrorBlacklistRecord::Category;
using ListType = SyncJournalDb::SelectiveSyncListType;

// Lets a whole record travel in a QTest data column, which holds its values as QVariant;
// blacklistValidity depends on it. The macro specialises a Qt template, so it has to stand at
// global scope, outside the namespace below.
Q_DECLARE_METATYPE(SyncJournalErrorBlacklistRecord)

namespace {

// Marks a child started by runCasePreservingChild. Only its presence is tested, not its value:
// blacklistLetterCase then insists on the case-preserving mode, and
// blacklistLetterCaseWhenCasePreserving skips, so that a child does not start children of its own.
const char childVariable[] = "TST_SYNCJOURNALDBTABLES_CHILD";

using Fixtures::RawJournal;

// A trigger that makes SQLite refuse to delete the row of one path ("*" for
// every row) from a table, as a failing disk or a damaged file would.
QByteArray refuseDeletion(const QByteArray &table, const QByteArray &path)
{
    // The path goes into the SQL as a plain quoted literal, so it must not hold a single quote:
    // "b" becomes OLD.path = 'b'. The table needs a path column unless the condition is the
    // constant 1.
    const QByteArray condition = path == "*" ? QByteArrayLiteral("1") : "OLD.path = '" + path + "'";
    // ABORT undoes only the statement that fired the trigger, so rows deleted by earlier
    // statements can stay deleted. The trigger is stored in the file and is still there when the
    // journal opens it again. Its name comes from the table alone, which allows one such trigger
    // per table and journal.
    return "CREATE TRIGGER refuse_" + table + " BEFORE DELETE ON " + table + " WHEN " + condition + " BEGIN SELECT RAISE(ABORT, 'refused'); END;";
}

// The numbers and texts differ from field to field, so two columns swapped on the way in or out
// show up in compareBlacklistRecords. The last try, for instance, lies 100 seconds after the
// modification time.
SyncJournalErrorBlacklistRecord blacklistRecord(const QString &file, Category category = Category::Normal)
{
    SyncJournalErrorBlacklistRecord record;
    record._file = file;
    record._retryCount = 2;
    record._errorString = QStringLiteral("Server replied \"507 Insufficient Storage\"");
    record._errorCategory = category;
    record._lastTryModtime = 1700000000;
    record._lastTryEtag = "etag-1";
    record._lastTryTime = 1700000100;
    record._ignoreDuration = 3600;
    record._renameTarget = QStringLiteral("renamed/") + file;
    record._requestId = "request-7";
    return record;
}

// Compares field by field, so that a failure names the field that differs. By default a failed
// QCOMPARE returns from this helper only: the calling test is marked as failed but runs on.
void compareBlacklistRecords(const SyncJournalErrorBlacklistRecord &actual, const SyncJournalErrorBlacklistRecord &expected)
{
    QCOMPARE(actual._file, expected._file);
    QCOMPARE(actual._retryCount, expected._retryCount);
    QCOMPARE(actual._errorString, expected._errorString);
    QCOMPARE(actual._errorCategory, expected._errorCategory);
    QCOMPARE(actual._lastTryModtime, expected._lastTryModtime);
    QCOMPARE(actual._lastTryEtag, expected._lastTryEtag);
    QCOMPARE(actual._lastTryTime, expected._lastTryTime);
    QCOMPARE(actual._ignoreDuration, expected._ignoreDuration);
    QCOMPARE(actual._renameTarget, expected._renameTarget);
    QCOMPARE(actual._requestId, expected._requestId);
}

// The etag is derived from the temporary file name, "tmp-a" giving "etag-tmp-a", so a test can
// rebuild the whole expected record from the name alone. getAndDeleteStaleDownloadInfos does so,
// and relies on the default error count of 1.
SyncJournalDb::DownloadInfo downloadInfo(const QString &tmpfile, int errorCount = 1)
{
    SyncJournalDb::DownloadInfo info;
    info._tmpfile = tmpfile;
    info._etag = "etag-" + tmpfile.toUtf8();
    info._errorCount = errorCount;
    // Has to be set for the record to be stored at all, because a store with this flag off clears
    // the row.
    info._valid = true;
    return info;
}

SyncJournalDb::UploadInfo uploadInfo(uint transferId)
{
    SyncJournalDb::UploadInfo info;
    info._chunk = 3;
    info._transferid = transferId;
    // Larger than 2^32, so a size cut to 32 bits anywhere on the way would come back as 705032704.
    info._size = 5'000'000'000LL;
    info._modtime = 1700000000;
    info._errorCount = 1;
    info._valid = true;
    info._contentChecksum = "SHA1:a9993e364706816aba3e25717850c26c9cd0d89d";
    return info;
}

// Serves both the conflict table and the case-clash table, which take the same record type. The
// path is that of the conflict copy, the base path that of the file it was copied from.
ConflictRecord conflict(const QByteArray &path, const QByteArray &basePath, const QByteArray &baseFileId = "00000042ocid")
{
    ConflictRecord record;
    record.path = path;
    record.baseFileId = baseFileId;
    record.baseModtime = 1700000000;
    record.baseEtag = "base-etag";
    record.basePath = basePath;
    return record;
}

// The stale-row functions take the paths to keep as a set, while the data rows are easier to write
// as lists. Order and repeats are lost here.
QSet<QString> setOf(const QStringList &list)
{
    return {list.cbegin(), list.cend()};
}

} // namespace

// Qt Test runs the private slots in the order they are declared and feeds a test from the slot of
// the same name ending in _data. The members above the slots section are plain helpers and are not
// run as tests. The temporary directory belongs to this object and is removed with it, journals
// included.
class TestSyncJournalDbTables : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    // Counts up before use, so the first file is journal1.db. It is not reset between tests or
    // data rows, which gives every journal a file of its own and keeps rows from one case out of
    // the next.
    int _journals = 0;

    QString newJournalPath() { return _dir.filePath(QStringLiteral("journal%1.db").arg(++_journals)); }

    // A journal whose file exists with all its tables, closed, so that a raw
    // connection may change it first.
    std::unique_ptr<SyncJournalDb> createdJournal()
    {
        auto journal = std::make_unique<SyncJournalDb>(newJournalPath());
        // Opening is what creates the file and its tables. On failure the caller gets a null
        // pointer, so each caller checks the result with QVERIFY before using it.
        if (!journal->open()) {
            return nullptr;
        }
        // Closed, not discarded: the caller goes on using the same object, which opens the file
        // again by itself at the next store or query.
        journal->close();
        return journal;
    }

    // Closes the journal before a second connection reads the file, and the journal opens again on
    // its next use. Each row comes back as one string with its columns joined by "|", for example
    // "a/|2" for a path and a type.
    QStringList rawRows(SyncJournalDb &journal, const QByteArray &sql)
    {
        journal.close();
        return RawJournal(journal.databaseFilePath()).rows(sql);
    }

    // Runs one test function of this program in a child whose file system
    // counts as case-preserving (read once per process).
    void runCasePreservingChild(const char *function)
    {
        // Starts from the environment of this process, so that the child still finds its libraries
        // and settings. Both variables must be in place before start(), because the child reads
        // its letter-case mode only once.
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(childVariable), QStringLiteral("1"));
        environment.insert(QStringLiteral("FERNHOLD_TEST_CASE_PRESERVING"), QStringLiteral("1"));
        QProcess child;
        child.setProcessEnvironment(environment);
        // Joins standard error to standard output, so that readAll() returns everything the child
        // wrote and a failure below can show it in full.
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(function)});
        // Waits at most two minutes. On a timeout QVERIFY returns, and the destructor of the local
        // QProcess kills a child that is still running.
        QVERIFY(child.waitForFinished(120000));
        const QString output = QString::fromUtf8(child.readAll());
        // Both parts count: a crash shows in the exit status, while failed tests show in the exit
        // code, which Qt Test sets to the number of failures.
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, qPrintable(output));
        // An exit code of 0 is not enough, since a skipped function also gives 0. The text must
        // match the plain output of Qt Test, including its spaces and this class's name, so
        // renaming the class means changing it here too.
        QVERIFY2(output.contains(QLatin1String("PASS   : TestSyncJournalDbTables::") + QLatin1String(function)), qPrintable(output));
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Runs once before the tests. If it fails, Qt Test runs none of them, so no test has to
        // check the directory again.
        QVERIFY(_dir.isValid());
        // A static call and not bound to one journal, so it is made here, before a test opens the
        // first one.
        SqlDatabase::setBusyPolicy({20, 3, 1000});
    }

    // --- error blacklist ---

    void blacklistValidity_data()
    {
        QTest::addColumn<SyncJournalErrorBlacklistRecord>("record");
        QTest::addColumn<bool>("valid");

        // The rows together give the rule: a record is valid when it has a file, a last try time
        // above 0, and an etag or a modification time that is set. Retry count 5 does not help
        // when both of the latter are missing, and retry count 0 does no harm.
        const auto base = blacklistRecord(QStringLiteral("a.txt"));
        QTest::newRow("a default record is invalid") << SyncJournalErrorBlacklistRecord() << false;
        QTest::newRow("a full record is valid") << base << true;

        auto record = base;
        record._lastTryEtag.clear();
        QTest::newRow("an empty etag with a modification time is valid") << record << true;

        // Starting again from the full record undoes the changes made for the row before, so each
        // row differs from a valid record only in what its name says.
        record = base;
        record._lastTryModtime = 0;
        QTest::newRow("an etag without a modification time is valid") << record << true;

        record = base;
        record._lastTryEtag.clear();
        record._lastTryModtime = 0;
        record._retryCount = 5;
        QTest::newRow("neither etag nor modification time is invalid whatever the retry count") << record << false;

        record = base;
        record._retryCount = 0;
        QTest::newRow("the retry count takes no part") << record << true;

        record = base;
        record._lastTryTime = 0;
        QTest::newRow("a last try at time 0 is invalid") << record << false;

        record = base;
        record._lastTryTime = -5;
        QTest::newRow("a last try before the epoch is invalid") << record << false;

        record = base;
        record._file.clear();
        QTest::newRow("a record without file is invalid") << record << false;
    }

    void blacklistValidity()
    {
        QFETCH(SyncJournalErrorBlacklistRecord, record);
        QFETCH(bool, valid);
        QCOMPARE(record.isValid(), valid);
    }

    void blacklistStoreAndLookup()
    {
        // There is no call to open() here: the journal creates its file and tables by itself by
        // the time the first record is stored.
        SyncJournalDb journal(newJournalPath());
        // The category is not Normal at first and becomes Normal in the second store below, so a
        // replacement that left the old column value in place would be noticed.
        const auto record = blacklistRecord(QStringLiteral("dir/a.txt"), Category::InsufficientRemoteStorage);
        journal.setErrorBlacklistEntry(record);
        compareBlacklistRecords(journal.errorBlacklistEntry(QStringLiteral("dir/a.txt")), record);

        // Stored although invalid, and read back as stored.
        auto neverTried = blacklistRecord(QStringLiteral("b.txt"));
        neverTried._lastTryTime = 0;
        journal.setErrorBlacklistEntry(neverTried);
        const auto readBack = journal.errorBlacklistEntry(QStringLiteral("b.txt"));
        compareBlacklistRecords(readBack, neverTried);
        QVERIFY(!readBack.isValid());

        // A second store replaces the row of the path.
        auto retried = record;
        retried._retryCount = 3;
        retried._errorCategory = Category::Normal;
        journal.setErrorBlacklistEntry(retried);
        compareBlacklistRecords(journal.errorBlacklistEntry(QStringLiteral("dir/a.txt")), retried);
        // Three stores, but two paths: dir/a.txt was written twice and b.txt once.
        QCOMPARE(journal.errorBlackListEntryCount(), 2);

        QVERIFY(!journal.errorBlacklistEntry(QStringLiteral("missing.txt")).isValid());
        // An empty path is a lookup that finds nothing, and it gives a record without a file name.
        QVERIFY(journal.errorBlacklistEntry(QString())._file.isEmpty());
    }

    // Runs in this process (names tell case apart) and again in a child that
    // takes the file system for case-preserving.
    void blacklistLetterCase()
    {
        const bool casePreserving = Utility::fsCasePreserving();
        // Without this check a child that failed to switch modes would repeat the parent's case
        // and pass, and the case-preserving branch would go untested.
        if (qEnvironmentVariableIsSet(childVariable)) {
            QVERIFY(casePreserving);
        }

        SyncJournalDb journal(newJournalPath());
        journal.setErrorBlacklistEntry(blacklistRecord(QStringLiteral("Dir/Report.txt")));

        // Stored as "Dir/Report.txt" and asked for in other letters: a match is expected only in
        // the case-preserving mode.
        const auto found = journal.errorBlacklistEntry(QStringLiteral("dir/REPORT.txt"));
        QCOMPARE(found.isValid(), casePreserving);
        if (casePreserving) {
            // The record carries the name that was asked for, not the one in the table. The
            // request id shows that it was still filled from the stored row.
            QCOMPARE(found._file, QStringLiteral("dir/REPORT.txt"));
            QCOMPARE(found._requestId, QByteArray("request-7"));
        }

        // Wiping is exact on every file system.
        journal.wipeErrorBlacklistEntry(QStringLiteral("dir/REPORT.txt"));
        // The name in other letters removed nothing, even where the lookup above has just matched
        // it. Only the exact spelling takes the row away.
        QCOMPARE(journal.errorBlackListEntryCount(), 1);
        journal.wipeErrorBlacklistEntry(QStringLiteral("Dir/Report.txt"));
        QCOMPARE(journal.errorBlackListEntryCount(), 0);
    }

    void blacklistLetterCaseWhenCasePreserving()
    {
        // The child is started with blacklistLetterCase alone and does not normally come here. The
        // skip guards against a chain of processes if the variable is set for a whole run.
        if (qEnvironmentVariableIsSet(childVariable)) {
            QSKIP("the parent runs this");
        }
        // Passed as text, so the compiler does not check it: the name must be that of the slot
        // above, and it is also looked for in the child's output.
        runCasePreservingChild("blacklistLetterCase");
    }

    void blacklistWipes()
    {
        SyncJournalDb journal(newJournalPath());
        // The return value is the number of rows removed, so an empty table gives 0. A journal
        // that cannot be opened gives -1 instead, as unopenableJournal checks.
        QCOMPARE(journal.wipeErrorBlacklist(), 0);

        journal.setErrorBlacklistEntry(blacklistRecord(QStringLiteral("a"), Category::Normal));
        journal.setErrorBlacklistEntry(blacklistRecord(QStringLiteral("b"), Category::InsufficientRemoteStorage));
        journal.setErrorBlacklistEntry(blacklistRecord(QStringLiteral("c"), Category::InsufficientRemoteStorage));
        journal.setErrorBlacklistEntry(blacklistRecord(QStringLiteral("d"), Category::Normal));

        // Takes b and c out of the four rows and leaves a and d.
        journal.wipeErrorBlacklistCategory(Category::InsufficientRemoteStorage);
        QCOMPARE(journal.errorBlackListEntryCount(), 2);
        QVERIFY(journal.errorBlacklistEntry(QStringLiteral("a")).isValid());

        // An empty path must remove nothing. Of the two rows left, only a goes with the next call,
        // so the count below is 1; had the empty path matched a row, it would be lower.
        journal.wipeErrorBlacklistEntry(QString());
        journal.wipeErrorBlacklistEntry(QStringLiteral("a"));
        QCOMPARE(journal.errorBlackListEntryCount(), 1);

        QCOMPARE(journal.wipeErrorBlacklist(), 1);
        QCOMPARE(journal.errorBlackListEntryCount(), 0);
    }

    void deleteStaleErrorBlacklistEntries_data()
    {
        QTest::addColumn<QStringList>("keep");
        // The path handed to refuseDeletion: empty for no trigger, "*" for one that covers every
        // row.
        QTest::addColumn<QByteArray>("refused");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QStringList>("remaining");

        QTest::newRow("an empty keep set deletes every row") << QStringList() << QByteArray() << true << QStringList();
        QTest::newRow("kept paths stay") << QStringList{"b", "x"} << QByteArray() << true << QStringList{"b"};
        // None of the capital letters equals a stored path, so a, b and c all count as stale and
        // go.
        QTest::newRow("keeping compares letter case") << QStringList{"A", "B", "C"} << QByteArray() << true << QStringList();
        // The trigger would make any deletion fail, so a result of true shows that none was tried,
        // not merely that nothing was lost.
        QTest::newRow("with every path kept no deletion runs") << QStringList{"a", "b", "c"} << QByteArray("*") << true << QStringList{"a", "b", "c"};
        // Row a is deleted, b is refused and the work stops there. The trigger covers b alone, so
        // c is still present only because its deletion was not attempted.
        QTest::newRow("a failed deletion gives false and keeps the rows deleted before it deleted")
            << QStringList() << QByteArray("b") << false << QStringList{"b", "c"};
    }

    void deleteStaleErrorBlacklistEntries()
    {
        QFETCH(QStringList, keep);
        QFETCH(QByteArray, refused);
        QFETCH(bool, result);
        QFETCH(QStringList, remaining);

        auto journal = createdJournal();
        QVERIFY(journal);
        for (const char *path : {"a", "b", "c"}) {
            journal->setErrorBlacklistEntry(blacklistRecord(QString::fromLatin1(path)));
        }
        if (!refused.isEmpty()) {
            // The trigger is added after the rows are stored and while the journal is closed, so
            // that the raw connection has the file to itself. The raw exec returns the error text,
            // and an empty one means success.
            journal->close();
            QCOMPARE(RawJournal(journal->databaseFilePath()).exec(refuseDeletion("blacklist", refused)), QString());
        }

        QCOMPARE(journal->deleteStaleErrorBlacklistEntries(setOf(keep)), result);
        // Read through the raw connection, so the check on what is left does not depend on the
        // journal's own lookups.
        QCOMPARE(rawRows(*journal, "SELECT path FROM blacklist ORDER BY path"), remaining);
    }

    // --- transfer resumption records ---

    void downloadInfo()
    {
        SyncJournalDb journal(newJournalPath());
        QVERIFY(!journal.getDownloadInfo(QStringLiteral("a.txt"))._valid);

        // The leading :: is needed because the test slot of the same name hides the helper inside
        // this class. The error count of 2 differs from the helper's default, so a value that was
        // not stored would show.
        const auto info = ::downloadInfo(QStringLiteral(".a.txt.~1f2e"), 2);
        journal.setDownloadInfo(QStringLiteral("a.txt"), info);
        journal.setDownloadInfo(QStringLiteral("b.txt"), ::downloadInfo(QStringLiteral(".b.txt.~3c4d")));
        QCOMPARE(journal.getDownloadInfo(QStringLiteral("a.txt")), info);
        QCOMPARE(journal.downloadInfoCount(), 2);

        // Storing a record that is not valid deletes the path's row.
        journal.setDownloadInfo(QStringLiteral("a.txt"), SyncJournalDb::DownloadInfo());
        const auto gone = journal.getDownloadInfo(QStringLiteral("a.txt"));
        // The lookup of a removed row gives a record equal to a default-built one, so no field of
        // the old record remains in it.
        QCOMPARE(gone, SyncJournalDb::DownloadInfo());
        QCOMPARE(journal.downloadInfoCount(), 1);
    }

    void getAndDeleteStaleDownloadInfos_data()
    {
        QTest::addColumn<QStringList>("keep");
        QTest::addColumn<QByteArray>("refused");
        // The names are expected in the order the function returns them, since the test compares
        // lists and not sets.
        QTest::addColumn<QStringList>("returnedTmpFiles");
        QTest::addColumn<QStringList>("remaining");

        QTest::newRow("an empty keep set returns and deletes every record")
            << QStringList() << QByteArray() << QStringList{"tmp-a", "tmp-b", "tmp-c"} << QStringList();
        QTest::newRow("kept records stay and are not returned") << QStringList{"a", "c"} << QByteArray() << QStringList{"tmp-b"} << QStringList{"a", "c"};
        // As for the blacklist, the trigger on every row proves that no deletion is even tried
        // when all paths are kept.
        QTest::newRow("with every path kept nothing is returned or deleted")
            << QStringList{"a", "b", "c"} << QByteArray("*") << QStringList() << QStringList{"a", "b", "c"};
        // Once row a is deleted, its temporary file name is found only in the returned list. It
        // therefore has to be returned although the deletion of b then fails; b and c stay in the
        // table and are not returned.
        QTest::newRow("a failed deletion still returns the records already deleted")
            << QStringList() << QByteArray("b") << QStringList{"tmp-a"} << QStringList{"b", "c"};
        // Nothing was deleted, so nothing may be returned: a record in the list means that its row
        // is gone.
        QTest::newRow("a failed first deletion returns nothing") << QStringList() << QByteArray("a") << QStringList() << QStringList{"a", "b", "c"};
    }

    void getAndDeleteStaleDownloadInfos()
    {
        QFETCH(QStringList, keep);
        QFETCH(QByteArray, refused);
        QFETCH(QStringList, returnedTmpFiles);
        QFETCH(QStringList, remaining);

        auto journal = createdJournal();
        QVERIFY(journal);
        // The list holds C strings, so each is converted to a fresh QString for its turn of the
        // loop.
        for (const QString path : {"a", "b", "c"}) {
            journal->setDownloadInfo(path, ::downloadInfo(QStringLiteral("tmp-") + path));
        }
        if (!refused.isEmpty()) {
            journal->close();
            QCOMPARE(RawJournal(journal->databaseFilePath()).exec(refuseDeletion("downloadinfo", refused)), QString());
        }

        QStringList tmpFiles;
        for (const auto &info : journal->getAndDeleteStaleDownloadInfos(setOf(keep))) {
            // Rebuilds the expected record from the name in the record itself, which checks all
            // fields but the name. Whether these are the right names, in the right order, is
            // checked after the loop.
            QCOMPARE(info, ::downloadInfo(info._tmpfile));
            tmpFiles.append(info._tmpfile);
        }
        QCOMPARE(tmpFiles, returnedTmpFiles);
        QCOMPARE(rawRows(*journal, "SELECT path FROM downloadinfo ORDER BY path"), remaining);
    }

    void uploadInfo_data()
    {
        QTest::addColumn<uint>("transferId");
        QTest::newRow("a small transfer id") << 7u;
        // This value and the next do not fit a signed 32-bit integer, where they would turn into
        // -2147483648 and -1. They check that ids survive the way through the table unsigned.
        QTest::newRow("a transfer id of 2^31") << 2147483648u;
        QTest::newRow("the largest transfer id") << 4294967295u;
    }

    void uploadInfo()
    {
        QFETCH(uint, transferId);

        SyncJournalDb journal(newJournalPath());
        QVERIFY(!journal.getUploadInfo(QStringLiteral("a.bin"))._valid);

        // A first record under the same path, which the next store must replace. If it were kept
        // beside the new one, the id 12 would turn up in the list of stale ids below.
        journal.setUploadInfo(QStringLiteral("a.bin"), ::uploadInfo(12));
        const auto info = ::uploadInfo(transferId);
        journal.setUploadInfo(QStringLiteral("a.bin"), info);
        QCOMPARE(journal.getUploadInfo(QStringLiteral("a.bin")), info);
        // The braces are an empty set of paths to keep, so every upload row is stale. This also
        // empties the table before the second part of the test.
        QCOMPARE(journal.deleteStaleUploadInfos({}), QList<uint>{transferId});

        journal.setUploadInfo(QStringLiteral("b.bin"), info);
        journal.setUploadInfo(QStringLiteral("b.bin"), SyncJournalDb::UploadInfo());
        QCOMPARE(journal.getUploadInfo(QStringLiteral("b.bin")), SyncJournalDb::UploadInfo());
    }

    void deleteStaleUploadInfos()
    {
        auto journal = createdJournal();
        QVERIFY(journal);
        // Stored in the order c, a, b, so that the order of the returned ids can be told from the
        // order of the paths. The id 3000000000 is again above the signed 32-bit range.
        journal->setUploadInfo(QStringLiteral("c"), ::uploadInfo(3000000000u));
        journal->setUploadInfo(QStringLiteral("a"), ::uploadInfo(1));
        journal->setUploadInfo(QStringLiteral("b"), ::uploadInfo(2));

        QCOMPARE(journal->deleteStaleUploadInfos(setOf({"a", "b", "c"})), QList<uint>());
        // The ids follow the order in which the rows were stored, c before b; sorted by path they
        // would be 2 and then 3000000000.
        QCOMPARE(journal->deleteStaleUploadInfos(setOf({"a"})), (QList<uint>{3000000000u, 2}));
        QCOMPARE(rawRows(*journal, "SELECT path FROM uploadinfo"), QStringList{"a"});

        // The ids go back even when the rows cannot be deleted.
        QCOMPARE(RawJournal(journal->databaseFilePath()).exec(refuseDeletion("uploadinfo", "*")), QString());
        QCOMPARE(journal->deleteStaleUploadInfos({}), QList<uint>{1});
        QCOMPARE(rawRows(*journal, "SELECT path FROM uploadinfo"), QStringList{"a"});
    }

    void pollInfos()
    {
        SyncJournalDb journal(newJournalPath());
        QVERIFY(journal.getPollInfos().isEmpty());

        SyncJournalDb::PollInfo info;
        info._file = QStringLiteral("a.bin");
        info._url = QStringLiteral("https://cloud.example.org/poll/1");
        info._modtime = 1700000000;
        info._fileSize = 5'000'000'000LL;
        journal.setPollInfo(info);
        info._url = QStringLiteral("https://cloud.example.org/poll/2");
        // Same file, other URL: this adds a second row and does not replace the first, unlike the
        // other transfer records, which keep one row per path.
        journal.setPollInfo(info);
        // Shares the URL of the second a.bin row, so the removal further down can be seen to go by
        // file and not by URL.
        auto other = info;
        other._file = QStringLiteral("b.bin");
        journal.setPollInfo(other);

        const auto infos = journal.getPollInfos();
        // Two rows for a.bin and one for b.bin, in the order they were stored; index 1 is
        // therefore the second store of a.bin.
        QCOMPARE(infos.size(), 3);
        QCOMPARE(infos.at(1)._file, QStringLiteral("a.bin"));
        QCOMPARE(infos.at(1)._url, QStringLiteral("https://cloud.example.org/poll/2"));
        QCOMPARE(infos.at(1)._modtime, qint64(1700000000));
        QCOMPARE(infos.at(1)._fileSize, 5'000'000'000LL);

        // No URL: every row of the file goes.
        info._url.clear();
        journal.setPollInfo(info);
        const auto left = journal.getPollInfos();
        QCOMPARE(left.size(), 1);
        QCOMPARE(left.first()._file, QStringLiteral("b.bin"));
    }

    // --- conflict and case-clash records ---

    void conflictRecords()
    {
        QCOMPARE(ConflictRecord().baseModtime, qint64(-1));
        QVERIFY(!ConflictRecord().isValid());

        SyncJournalDb journal(newJournalPath());
        const auto missing = journal.conflictRecord("none.txt");
        QVERIFY(!missing.isValid());
        // A lookup that finds nothing keeps the -1 of a default record. A 0 here would look like a
        // real modification time.
        QCOMPARE(missing.baseModtime, qint64(-1));

        const auto first = conflict("a (conflicted copy 2024-01-02 030405).txt", "a.txt");
        const auto second = conflict("a (conflicted copy 2024-02-03 040506).txt", "a.txt");
        journal.setConflictRecord(first);
        journal.setConflictRecord(second);

        const auto readBack = journal.conflictRecord(first.path);
        QCOMPARE(readBack.path, first.path);
        QCOMPARE(readBack.baseFileId, first.baseFileId);
        QCOMPARE(readBack.baseModtime, first.baseModtime);
        QCOMPARE(readBack.baseEtag, first.baseEtag);
        QCOMPARE(readBack.basePath, first.basePath);
        // Both records with the same base path are kept.
        QCOMPARE(journal.conflictRecordPaths(), (QList<QByteArray>{first.path, second.path}));

        // Created after the records are stored, so only messages from the deletions are captured.
        // Deleting a path without a record is an ordinary case and must not log a warning.
        Fixtures::LogCapture log;
        journal.deleteConflictRecord("none.txt");
        QVERIFY(log.messages(QtWarningMsg).isEmpty());
        journal.deleteConflictRecord(first.path);
        QCOMPARE(journal.conflictRecordPaths(), QList<QByteArray>{second.path});
    }

    void caseConflictRecords()
    {
        SyncJournalDb journal(newJournalPath());
        QVERIFY(!journal.caseConflictRecordByPath(QStringLiteral("x")).isValid());
        QVERIFY(!journal.caseConflictRecordByBasePath(QStringLiteral("x")).isValid());

        // The first two records share a base path but have different paths of their own. The
        // conflict table in the test before keeps both such records; this table keeps one.
        journal.setCaseConflictRecord(conflict("Docs/readme (case clash from 1).md", "Docs/README.md"));
        journal.setCaseConflictRecord(conflict("Docs/readme (case clash from 2).md", "Docs/README.md"));
        journal.setCaseConflictRecord(conflict("b (case clash from 1)", "B"));

        // The base path is unique: the second record replaced the first.
        QCOMPARE(journal.caseClashConflictRecordPaths(), (QList<QByteArray>{"Docs/readme (case clash from 2).md", "b (case clash from 1)"}));
        const auto byBase = journal.caseConflictRecordByBasePath(QStringLiteral("Docs/README.md"));
        QCOMPARE(byBase.path, QByteArray("Docs/readme (case clash from 2).md"));
        QCOMPARE(byBase.baseEtag, QByteArray("base-etag"));
        QCOMPARE(byBase.baseModtime, qint64(1700000000));
        QCOMPARE(journal.caseConflictRecordByPath(QStringLiteral("b (case clash from 1)")).basePath, QByteArray("B"));
        // The lookup by path compares letter case: the record is stored under a small "b", so the
        // capital finds nothing.
        QVERIFY(!journal.caseConflictRecordByPath(QStringLiteral("B (case clash from 1)")).isValid());

        // Takes the path of the conflict copy, not the base path "B" of the same record.
        journal.deleteCaseClashConflictByPathRecord(QStringLiteral("b (case clash from 1)"));
        QCOMPARE(journal.caseClashConflictRecordPaths(), QList<QByteArray>{"Docs/readme (case clash from 2).md"});
    }

    void conflictFileBaseName_data()
    {
        // The rows cover three sources for the base name, in falling order of rank: the file now
        // holding the recorded file id, the base path in the record, and the conflict name itself.
        // An empty file id means that no record is stored.
        QTest::addColumn<QByteArray>("baseFileId");
        QTest::addColumn<QByteArray>("recordedBase");
        QTest::addColumn<QByteArray>("conflictName");
        QTest::addColumn<QByteArray>("baseName");

        const QByteArray name = "Docs/a (conflicted copy 2024-01-02 030405).txt";
        const QByteArray base = "Docs/a.txt";
        // The journal holds file id 00000042ocid under Moved/renamed.txt, so the present path of
        // that file is returned and not the Docs/a.txt that the record remembers.
        QTest::newRow("the file holding the base file id wins over the name")
            << QByteArray("00000042ocid") << base << name << QByteArray("Moved/renamed.txt");
        QTest::newRow("a base file id no file holds falls back to the base the record names")
            << QByteArray("00000099ocid") << base << name << base;
        // A copy of a long name was shortened to fit: its name leads back
        // only to the start of its base's.
        const QByteArray longBase = "Docs/" + QByteArray(236, 'n') + ".txt";
        // The base name has 240 bytes. The copy keeps 205 of its 236 letters, followed by a tag of
        // 45 bytes and ".txt", 254 bytes in all and within the usual limit of 255. Worked out from
        // the name alone, the base would come out 31 letters short.
        QTest::newRow("a shortened copy leads back to the whole base its record names")
            << QByteArray("00000099ocid") << longBase
            << "Docs/" + QByteArray(205, 'n') + " (conflicted copy 2024-01-02 030405 1a2b3c4d).txt" << longBase;
        QTest::newRow("a record without a base path falls back to the name")
            << QByteArray("00000099ocid") << QByteArray() << name << base;
        QTest::newRow("a name without record comes from its conflict tag") << QByteArray() << QByteArray() << name << base;
        // The older form has no brackets: the part from "_conflict-" up to the extension is
        // dropped, which turns b_conflict-20240102-030405.txt into b.txt.
        QTest::newRow("an old-style conflict name without record")
            << QByteArray() << QByteArray() << QByteArray("b_conflict-20240102-030405.txt") << QByteArray("b.txt");
        QTest::newRow("a name without marker and without record gives nothing")
            << QByteArray() << QByteArray() << QByteArray("plain.txt") << QByteArray();
    }

    void conflictFileBaseName()
    {
        QFETCH(QByteArray, baseFileId);
        QFETCH(QByteArray, recordedBase);
        QFETCH(QByteArray, conflictName);
        QFETCH(QByteArray, baseName);

        SyncJournalDb journal(newJournalPath());
        // The only file in the journal. Its id is the one the first data row refers to;
        // 00000099ocid belongs to no file.
        SyncJournalFileRecord file;
        file._path = "Moved/renamed.txt";
        file._fileId = "00000042ocid";
        file._type = ItemTypeFile;
        file._modtime = 1700000000;
        file._etag = "etag";
        QVERIFY(journal.setFileRecord(file));
        // With an empty id no record is written at all, so the answer has to come from the name.
        if (!baseFileId.isEmpty()) {
            journal.setConflictRecord(conflict(conflictName, recordedBase, baseFileId));
        }

        QCOMPARE(journal.conflictFileBaseName(conflictName), baseName);
    }

    // --- key-value store, data fingerprint, locked encrypted folders ---

    void keyValueStore_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<qint64>("read");

        QTest::newRow("an int comes back unchanged") << QVariant(42) << qint64(42);
        // A time in milliseconds needs more than 32 bits, so this row fails if the value is
        // narrowed in storing or reading.
        QTest::newRow("a 64-bit time comes back unchanged") << QVariant(qint64(1700000000123)) << qint64(1700000000123);
        QTest::newRow("a negative number comes back unchanged") << QVariant(-3) << qint64(-3);
        // SQLite turns a text into a number by its leading digits, and into 0 when there are none.
        // The row exists in both cases, so the caller's default of -1 must not be returned.
        QTest::newRow("a text with a leading number reads as that number") << QVariant(QStringLiteral("12abc")) << qint64(12);
        QTest::newRow("a text without a leading number reads as 0") << QVariant(QStringLiteral("abc")) << qint64(0);
    }

    void keyValueStore()
    {
        QFETCH(QVariant, value);
        QFETCH(qint64, read);

        SyncJournalDb journal(newJournalPath());
        // An earlier value that differs from all the expected ones, so a second store that did not
        // replace it would be noticed.
        journal.keyValueStoreSet(QStringLiteral("last_sync"), 7);
        journal.keyValueStoreSet(QStringLiteral("last_sync"), value);
        QCOMPARE(journal.keyValueStoreGetInt(QStringLiteral("last_sync"), -1), read);

        journal.keyValueStoreDelete(QStringLiteral("last_sync"));
        Fixtures::LogCapture log;
        // The row is gone, so the default passed by the caller comes back. No data row expects -1,
        // which keeps the default apart from a stored value.
        QCOMPARE(journal.keyValueStoreGetInt(QStringLiteral("last_sync"), -1), qint64(-1));
        // A key without a row is no database error.
        QCOMPARE(log.matching(QStringLiteral("database error:")), QStringList());
    }

    void keyValueStoreDeleteOfMissingKeyLogsNothing()
    {
        SyncJournalDb journal(newJournalPath());
        journal.keyValueStoreSet(QStringLiteral("placeholders_corrected"), 1);
        Fixtures::LogCapture log;
        journal.keyValueStoreDelete(QStringLiteral("missing"));
        QVERIFY(log.messages(QtWarningMsg).isEmpty());
        // The other key is still there, so deleting a missing key neither logs a warning nor
        // touches the rest of the table.
        QCOMPARE(journal.keyValueStoreGetInt(QStringLiteral("placeholders_corrected"), 0), qint64(1));
    }

    void dataFingerprint()
    {
        SyncJournalDb journal(newJournalPath());
        QCOMPARE(journal.dataFingerprint(), QByteArray());
        journal.setDataFingerprint("first");
        journal.setDataFingerprint("second");
        QCOMPARE(journal.dataFingerprint(), QByteArray("second"));
        // Exactly one row is left in the file: the second fingerprint replaced the first and was
        // not added beside it.
        QCOMPARE(rawRows(journal, "SELECT fingerprint FROM datafingerprint"), QStringList{"second"});
    }

    void e2EeLockedFolders()
    {
        SyncJournalDb journal(newJournalPath());
        Fixtures::LogCapture log;
        // A folder without a token is an ordinary answer, given as an empty token and without a
        // warning.
        QCOMPARE(journal.e2EeLockedFolder("00000010ocid"), QByteArray());
        QVERIFY(log.messages(QtWarningMsg).isEmpty());

        journal.setE2EeLockedFolder("00000010ocid", "token-1");
        journal.setE2EeLockedFolder("00000011ocid", "token-x");
        // A second token for the same folder replaces the first, so the list below holds two pairs
        // and not three.
        journal.setE2EeLockedFolder("00000010ocid", "token-2");
        QCOMPARE(journal.e2EeLockedFolder("00000010ocid"), QByteArray("token-2"));
        const QList<std::pair<QByteArray, QByteArray>> expected = {{"00000010ocid", "token-2"}, {"00000011ocid", "token-x"}};
        auto folders = journal.e2EeLockedFolders();
        // The order of the returned pairs is not part of what is tested, so they are sorted before
        // the comparison. After the deletion one pair is left, and no sorting is needed.
        std::sort(folders.begin(), folders.end());
        QCOMPARE(folders, expected);

        journal.deleteE2EeLockedFolder("00000010ocid");
        QCOMPARE(journal.e2EeLockedFolders(), expected.mid(1));
    }

    // --- selective sync lists ---

    void findPathInSelectiveSyncList_data()
    {
        QTest::addColumn<QStringList>("list");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("found");

        // Every list in these rows is in sorted order and its entries end in a slash, the form in
        // which the journal stores and returns them after an edit. Paths are given without the
        // slash.
        const QStringList root{"/"};
        QTest::newRow("a list of only / holds every path") << root << "any/where" << true;
        QTest::newRow("a list of only / holds the empty path") << root << "" << true;
        QTest::newRow("an empty list holds nothing") << QStringList() << "a" << false;
        QTest::newRow("an empty list holds not even the empty path") << QStringList() << "" << false;

        const QStringList a{"a/"};
        QTest::newRow("the entry itself is found") << a << "a" << true;
        QTest::newRow("a path below the entry is found") << a << "a/b/c" << true;
        // The slash at the end of the entry is what keeps "ab" out: with it added, "ab/" does not
        // begin with "a/".
        QTest::newRow("a longer name is not below the entry") << a << "ab" << false;
        QTest::newRow("letter case matters") << a << "A" << false;
        QTest::newRow("the empty path is not found") << a << "" << false;

        const QStringList nested{"a/", "a/b/"};
        QTest::newRow("a path below the outer of two nested entries is found") << nested << "a/c" << true;
        QTest::newRow("a path below the inner of two nested entries is found") << nested << "a/b/x" << true;

        const QStringList crowded{"a/", "a/b/", "a/b/c/", "a/bb/", "b/", "c/d/"};
        // In sorted order "a/bz/y" follows "a/bb/", which is not above it. The entry that does
        // hold it, "a/", lies three places further back, so looking only at the nearest entry
        // would miss it.
        QTest::newRow("unrelated entries between a path and its entry do not hide it") << crowded << "a/bz/y" << true;
        QTest::newRow("a path sorting after every entry is found below the last") << crowded << "c/d/e" << true;
        QTest::newRow("a sibling of an entry is not found") << crowded << "c/e" << false;
        // The slash sorts before letters, so "ab/c" falls between "a/bb/" and "b/" and lies below
        // neither.
        QTest::newRow("a path between entries that is below none is not found") << crowded << "ab/c" << false;
    }

    void findPathInSelectiveSyncList()
    {
        QFETCH(QStringList, list);
        QFETCH(QString, path);
        QFETCH(bool, found);
        QCOMPARE(SyncJournalDb::findPathInSelectiveSyncList(list, path), found);
    }

    void selectiveSyncListEdits()
    {
        SyncJournalDb journal(newJournalPath());
        // Starts as false, so the true checked below must come from the call: an empty list that
        // could be read counts as success.
        bool ok = false;
        QCOMPARE(journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok), QStringList());
        QVERIFY(ok);

        // Entries are stored with a slash at the end whether or not the caller gives one: "a/b" is
        // read back as "a/b/".
        journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, {"z/", "a/b"});
        // A list of another type, left alone until the end of the test, to show that edits of one
        // type do not spill into another.
        journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, {"new/"});
        auto blackList = journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
        // No order is assumed for a plain read, so the list is sorted here. The edit functions
        // return theirs sorted, capitals before small letters.
        blackList.sort();
        QCOMPARE(blackList, (QStringList{"a/b/", "z/"}));

        QCOMPARE(journal.addSelectiveSyncLists(SyncJournalDb::SelectiveSyncBlackList, QStringLiteral("Photos")), (QStringList{"Photos/", "a/b/", "z/"}));
        // The same folder with its slash already there is the same entry, so the list does not
        // grow.
        QCOMPARE(journal.addSelectiveSyncLists(SyncJournalDb::SelectiveSyncBlackList, QStringLiteral("Photos/")), (QStringList{"Photos/", "a/b/", "z/"}));
        // An empty path becomes the entry "/", which stands for the root. The entries below it are
        // kept.
        QCOMPARE(journal.addSelectiveSyncLists(SyncJournalDb::SelectiveSyncBlackList, QString()), (QStringList{"/", "Photos/", "a/b/", "z/"}));
        QCOMPARE(journal.removeSelectiveSyncLists(SyncJournalDb::SelectiveSyncBlackList, QStringLiteral("missing")), (QStringList{"/", "Photos/", "a/b/", "z/"}));
        QCOMPARE(journal.removeSelectiveSyncLists(SyncJournalDb::SelectiveSyncBlackList, QStringLiteral("a/b")), (QStringList{"/", "Photos/", "z/"}));
        // Read again from the journal, to show that the edits were stored and not only returned.
        QCOMPARE(journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok).size(), 3);

        // Duplicates stored by a set are gone after the next edit.
        journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, {"b/", "a/", "b/"});
        // The removed path was not in the list, yet the edit still writes it back without the
        // repeated "b/". The raw read at the end confirms one row for each entry.
        QCOMPARE(journal.removeSelectiveSyncLists(SyncJournalDb::SelectiveSyncWhiteList, QStringLiteral("c")), (QStringList{"a/", "b/"}));

        // An empty list removes the rows of its type only.
        journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, {});
        QCOMPARE(journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok), QStringList());
        QCOMPARE(journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, &ok), QStringList{"new/"});
        // White list rows are stored with type 2 and undecided ones with type 3. No row of type 1,
        // the black list, is left.
        QCOMPARE(rawRows(journal, "SELECT path, type FROM selectivesync ORDER BY type, path"), (QStringList{"a/|2", "b/|2", "new/|3"}));
    }

    void selectiveSyncListThatCannotBeRead_data()
    {
        QTest::addColumn<bool>("add");
        QTest::newRow("adding leaves the list alone") << true;
        QTest::newRow("removing leaves the list alone") << false;
    }

    // A list whose rows cannot be read must not be replaced by what the edit
    // would make of an empty list.
    void selectiveSyncListThatCannotBeRead()
    {
        QFETCH(bool, add);

        auto journal = createdJournal();
        QVERIFY(journal);
        {
            // Without a path column the list cannot be read, while rows of a
            // type can still be deleted and added.
            RawJournal raw(journal->databaseFilePath());
            // Type 1 is the black list, so both rows belong to the list edited below. An empty
            // error text means that the statements ran. The block ends the life of the raw
            // connection before the journal opens the file again.
            QCOMPARE(raw.exec("DROP TABLE selectivesync;"
                             "CREATE TABLE selectivesync (stored VARCHAR(4096), type INTEGER);"
                             "INSERT INTO selectivesync VALUES ('Private/', 1), ('Videos/', 1);"), QString());
        }

        // Starts as true, so that the false checked below must come from the failed read.
        bool ok = true;
        journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
        QVERIFY(!ok);

        // Both edits give an empty list when the read fails. An edit that took the failure for an
        // empty list would return "Music/" when adding, and would then write that over the two
        // stored rows.
        const QStringList result = add ? journal->addSelectiveSyncLists(SyncJournalDb::SelectiveSyncBlackList, QStringLiteral("Music"))
                                       : journal->removeSelectiveSyncLists(SyncJournalDb::SelectiveSyncBlackList, QStringLiteral("Private"));
        QCOMPARE(result, QStringList());
        QCOMPARE(rawRows(*journal, "SELECT stored FROM selectivesync ORDER BY stored"), (QStringList{"Private/", "Videos/"}));
    }

    // --- a journal that cannot be opened ---

    void unopenableJournal()
    {
        // SQLite creates a missing file but not a missing folder, so every attempt to open this
        // journal fails. Each call below must then return its fallback value without crashing.
        SyncJournalDb journal(_dir.filePath(QStringLiteral("missing-folder/journal.db")));
        const QSet<QString> keep;

        QVERIFY(!journal.errorBlacklistEntry(QStringLiteral("a")).isValid());
        journal.setErrorBlacklistEntry(blacklistRecord(QStringLiteral("a")));
        QCOMPARE(journal.errorBlackListEntryCount(), 0);
        // A failed wipe gives -1, which sets it apart from the 0 of an empty table. The counts
        // fall back to 0.
        QCOMPARE(journal.wipeErrorBlacklist(), -1);
        QCOMPARE(journal.deleteStaleErrorBlacklistEntries(keep), false);

        journal.setDownloadInfo(QStringLiteral("a"), ::downloadInfo(QStringLiteral("tmp")));
        QVERIFY(!journal.getDownloadInfo(QStringLiteral("a"))._valid);
        QVERIFY(journal.getAndDeleteStaleDownloadInfos(keep).isEmpty());
        QCOMPARE(journal.downloadInfoCount(), 0);
        QVERIFY(!journal.getUploadInfo(QStringLiteral("a"))._valid);
        QVERIFY(journal.deleteStaleUploadInfos(keep).isEmpty());
        QVERIFY(journal.getPollInfos().isEmpty());

        QVERIFY(!journal.conflictRecord("a").isValid());
        QVERIFY(journal.conflictRecordPaths().isEmpty());
        QVERIFY(!journal.caseConflictRecordByPath(QStringLiteral("a")).isValid());
        QVERIFY(journal.caseClashConflictRecordPaths().isEmpty());
        // The conflict tag in the name is enough for an answer, so this one works without a
        // database.
        QCOMPARE(journal.conflictFileBaseName("a (conflicted copy 2024-01-02 030405).txt"), QByteArray("a.txt"));

        // The default 17 is returned as given; being neither 0 nor -1, it cannot be confused with
        // a fallback of the function's own.
        QCOMPARE(journal.keyValueStoreGetInt(QStringLiteral("last_sync"), 17), qint64(17));
        QCOMPARE(journal.dataFingerprint(), QByteArray());
        QCOMPARE(journal.e2EeLockedFolder("id"), QByteArray());
        QVERIFY(journal.e2EeLockedFolders().isEmpty());

        bool ok = true;
        QCOMPARE(journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok), QStringList());
        QVERIFY(!ok);
        // The list cannot be read, so the edit returns nothing, not even the entry it was asked to
        // add.
        QCOMPARE(journal.addSelectiveSyncLists(SyncJournalDb::SelectiveSyncBlackList, QStringLiteral("a")), QStringList());
        // None of the calls above, stores included, has created the file.
        QVERIFY(!QFile::exists(journal.databaseFilePath()));
    }
};

// Supplies a main() with a QCoreApplication and no graphical part, so the tests need no display.
// The application object is also what gives runCasePreservingChild the path of this program. The
// moc file follows because the Q_OBJECT class is defined in this source and not in a header.
QTEST_GUILESS_MAIN(TestSyncJournalDbTables)
#include "tst_syncjournaldbtables.moc"
