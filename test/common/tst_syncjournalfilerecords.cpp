/*
 * Checks how a SyncJournalDb stores, finds, changes and deletes SyncJournalFileRecord rows, and
 * how a record compares with another. Tests build records with makeRecord or fullRecord, many
 * write them through journalWith into a fresh file in one temporary folder, and then read them
 * back through a second journal, so that the values come from the file and not from memory.
 * RawJournal goes round the journal class to look at columns or to plant rows that it would not
 * write itself. StatementCounter and LogCapture observe what the return values cannot show:
 * whether a query ran, and whether a message was logged.
 */
#include "common/sqldatabase.h"
#include "common/syncjournaldb.h"
#include "common/syncjournalfilerecord.h"

#include "logcapture.h"
#include "rawjournal.h"

#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <QtTest/QtTest>

#include <sqlite3.h>

#include <atomic>
#include <functional>
#include <tuple>

using namespace FHX;
using Fixtures::RawJournal;
using JournalDbEncryptionStatus = EncryptionStatusEnums::JournalDbEncryptionStatus;

namespace {

// Counts the statements that every connection of this process runs whose text
// contains a given piece, so a test can tell whether a lookup touched the
// database at all.
class StatementCounter
{
public:
    // SQLite calls a registered auto extension for each connection opened from then on, while
    // connections already open are not touched. The counter must therefore exist before the
    // journal under test opens, or its statements go uncounted.
    StatementCounter() { sqlite3_auto_extension(reinterpret_cast<void (*)()>(&install)); }
    // This only keeps later connections from being traced. One that is still open goes on calling
    // trace, which is possible because the mutex and the list are function statics and not members
    // of the counter object.
    ~StatementCounter() { sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&install)); }

    // Counts statements and not occurrences, by a case-sensitive substring search. The stored text
    // is the SQL as it was prepared, with parameters left as placeholders, so a piece such as
    // "WHERE phash=?1" matches whatever value was bound.
    static int count(const QByteArray &piece)
    {
        QMutexLocker locker(&mutex());
        return statements().filter(QString::fromUtf8(piece)).size();
    }
    // The list belongs to the process and not to one counter, so it still holds what earlier tests
    // and the opening of a journal added. Call this right before the part that is to be measured.
    static void clear()
    {
        QMutexLocker locker(&mutex());
        statements().clear();
    }

private:
    // Guards the list because SQLite runs the trace callback on whichever thread executes the
    // statement.
    static QMutex &mutex()
    {
        static QMutex m;
        return m;
    }
    static QStringList &statements()
    {
        static QStringList s;
        return s;
    }
    // SQLITE_TRACE_STMT fires when a prepared statement starts running, not when it is prepared,
    // so a statement that is reset and run again is counted again. The third argument is the
    // statement itself for this event, hence the cast.
    static int trace(unsigned, void *, void *stmt, void *)
    {
        QMutexLocker locker(&mutex());
        statements().append(QString::fromUtf8(sqlite3_sql(static_cast<sqlite3_stmt *>(stmt))));
        return 0;
    }
    // Runs while a connection is being opened. Anything other than SQLITE_OK would make that open
    // fail. No context pointer is needed, as trace reaches its storage through the static
    // functions.
    static int install(sqlite3 *db, char **, const void *)
    {
        sqlite3_trace_v2(db, SQLITE_TRACE_STMT, &trace, nullptr);
        return SQLITE_OK;
    }
};

// Gives a record that differs from others by its path. The inode lies between 1000 and 100999 and
// so is never 0, which the journal takes as no inode, but two paths may share one. The file id
// starts with a letter, so it has no leading digits. Tests that expect the plain value "etag" rely
// on the default argument.
SyncJournalFileRecord makeRecord(const QByteArray &path, ItemType type = ItemTypeFile, const QByteArray &etag = "etag")
{
    SyncJournalFileRecord rec;
    rec._path = path;
    rec._type = type;
    rec._etag = etag;
    rec._modtime = 1700000000;
    rec._inode = 1000 + qHash(path) % 100000;
    rec._fileId = "id-" + path;
    return rec;
}

// Every field set to a value other than its default.
SyncJournalFileRecord fullRecord()
{
    SyncJournalFileRecord rec;
    rec._path = "Photos/Été 2024/beach.jpg";
    rec._inode = Q_UINT64_C(18446744073709551000); // above 2^63: kept whole
    rec._modtime = 1712345678;
    // The largest nanosecond part that fits below one full second.
    rec._modtimeNanoseconds = 999999999;
    rec._changeTime = Q_INT64_C(1712345679123456789);
    rec._type = ItemTypeVirtualFileDehydration;
    rec._etag = "\"5f3a-etag\"";
    rec._fileId = "00001234ocwxyz";
    // Above 2^32 (4294967296), so a size cut to 32 bits on its way to the file or back would show.
    rec._fileSize = Q_INT64_C(5000000000);
    rec._remotePerm = RemotePermissions::fromDbValue("WDNVR");
    rec._ignoredChildrenRemote = true;
    rec._checksumHeader = "SHA1:2fd4e1c67a2d28fced849ee1bb76e7391b93eb12";
    rec._e2eMangledName = "Photos/8f14e45fceea167a";
    rec._encryptionStatus = JournalDbEncryptionStatus::EncryptedMigratedV1_2;
    rec._lockstate._locked = true;
    rec._lockstate._lockOwnerDisplayName = QStringLiteral("Ånna");
    rec._lockstate._lockOwnerId = QStringLiteral("anna");
    rec._lockstate._lockOwnerType = 2;
    rec._lockstate._lockOwnerEditor = QStringLiteral("office");
    rec._lockstate._lockTime = 1712000000;
    rec._lockstate._lockTimeout = 1800;
    rec._lockstate._lockToken = QStringLiteral("token-1");
    rec._isShared = true;
    rec._lastShareStateFetchedTimestamp = Q_INT64_C(1712345678901);
    rec._sharedByMe = true;
    rec._isLivePhoto = true;
    rec._livePhotoFile = QStringLiteral("beach.mov");
    rec._folderQuota.bytesUsed = 123;
    // Zero is a real value here, distinct from the default of -1, so a reader that took 0 for "not
    // set" would fail the comparison.
    rec._folderQuota.bytesAvailable = 0;
    return rec;
}

// The equality operator of the record leaves out lock, sharing, encryption, live photo and quota,
// so a round trip has to be compared field by field. A new field needs a line here and a value in
// fullRecord. A failing QCOMPARE marks the test as failed but returns only from this helper, and
// the calling test goes on.
void compareAllFields(const SyncJournalFileRecord &got, const SyncJournalFileRecord &want)
{
    QCOMPARE(got._path, want._path);
    QCOMPARE(got._inode, want._inode);
    QCOMPARE(got._modtime, want._modtime);
    QCOMPARE(got._modtimeNanoseconds, want._modtimeNanoseconds);
    QCOMPARE(got._changeTime, want._changeTime);
    QCOMPARE(got._type, want._type);
    QCOMPARE(got._etag, want._etag);
    QCOMPARE(got._fileId, want._fileId);
    QCOMPARE(got._fileSize, want._fileSize);
    QCOMPARE(got._remotePerm.toDbValue(), want._remotePerm.toDbValue());
    QCOMPARE(got._ignoredChildrenRemote, want._ignoredChildrenRemote);
    QCOMPARE(got._checksumHeader, want._checksumHeader);
    QCOMPARE(got._e2eMangledName, want._e2eMangledName);
    QCOMPARE(got._encryptionStatus, want._encryptionStatus);
    QCOMPARE(got._lockstate._locked, want._lockstate._locked);
    QCOMPARE(got._lockstate._lockOwnerDisplayName, want._lockstate._lockOwnerDisplayName);
    QCOMPARE(got._lockstate._lockOwnerId, want._lockstate._lockOwnerId);
    QCOMPARE(got._lockstate._lockOwnerType, want._lockstate._lockOwnerType);
    QCOMPARE(got._lockstate._lockOwnerEditor, want._lockstate._lockOwnerEditor);
    QCOMPARE(got._lockstate._lockTime, want._lockstate._lockTime);
    QCOMPARE(got._lockstate._lockTimeout, want._lockstate._lockTimeout);
    QCOMPARE(got._lockstate._lockToken, want._lockstate._lockToken);
    QCOMPARE(got._isShared, want._isShared);
    QCOMPARE(got._lastShareStateFetchedTimestamp, want._lastShareStateFetchedTimestamp);
    QCOMPARE(got._sharedByMe, want._sharedByMe);
    QCOMPARE(got._isLivePhoto, want._isLivePhoto);
    QCOMPARE(got._livePhotoFile, want._livePhotoFile);
    QCOMPARE(got._folderQuota.bytesUsed, want._folderQuota.bytesUsed);
    QCOMPARE(got._folderQuota.bytesAvailable, want._folderQuota.bytesAvailable);
}

// Keeps the order of the records, so comparing the result with a list checks both which rows came
// and in what sequence.
QByteArrayList paths(const QList<SyncJournalFileRecord> &records)
{
    QByteArrayList result;
    for (const auto &rec : records) {
        result.append(rec._path);
    }
    return result;
}

} // namespace

// Qt Test runs each private slot as a test, and a slot with the same name plus "_data" supplies
// its rows. The tests share the temporary folder and the file counter but no journal, so they do
// not depend on each other's rows.
class TestSyncJournalFileRecords : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    int _counter = 0;

    // Only makes up a name and creates no file. The counter rises before use, so the first name is
    // journal1.db and no two calls return the same one.
    QString newJournalPath() { return _dir.filePath(QStringLiteral("journal%1.db").arg(++_counter)); }

    // A journal file holding the given records, closed again.
    QString journalWith(const QList<SyncJournalFileRecord> &records)
    {
        // An empty string returned from here means that a write failed.
        const QString path = newJournalPath();
        SyncJournalDb journal(path);
        for (const auto &rec : records) {
            if (!journal.setFileRecord(rec)) {
                return {};
            }
        }
        // Closed before the path is handed out, so the caller's own journal or raw connection
        // starts with no other connection from here on the file.
        journal.close();
        return path;
    }

    // A small tree with two look-alikes of "a". Both "a-b" and "ab" start with the same letter but
    // are not below it, and '-' sorts before '/' while 'b' sorts after it. A query that tests the
    // bare prefix, or sorts the bare path, gives a wrong result on these rows.
    static QList<SyncJournalFileRecord> fiveRows()
    {
        return {makeRecord("a", ItemTypeDirectory), makeRecord("a/b", ItemTypeDirectory), makeRecord("a/b/c"), makeRecord("a-b"), makeRecord("ab")};
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Qt Test calls this before the first test, and a failure here skips them all, as no
        // journal could be created without the folder.
        QVERIFY(_dir.isValid());
        // Set through a static function before any journal opens, so it is in place for each test.
        SqlDatabase::setBusyPolicy({20, 3, 1000});
    }

    void recordKinds_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("isDirectory");
        QTest::addColumn<bool>("isFile");
        QTest::addColumn<bool>("isVirtualFile");

        QTest::newRow("a file is a file") << int(ItemTypeFile) << false << true << false;
        QTest::newRow("a file being dehydrated is still a file") << int(ItemTypeVirtualFileDehydration) << false << true << false;
        QTest::newRow("a placeholder is a virtual file") << int(ItemTypeVirtualFile) << false << false << true;
        QTest::newRow("a placeholder being downloaded is a virtual file") << int(ItemTypeVirtualFileDownload) << false << false << true;
        QTest::newRow("a folder is a directory") << int(ItemTypeDirectory) << true << false << false;
        QTest::newRow("a virtual folder is a directory") << int(ItemTypeVirtualDirectory) << true << false << false;
        QTest::newRow("a symbolic link is none of them") << int(ItemTypeSoftLink) << false << false << false;
    }

    // QTEST fetches the expected value from the column named by its second argument, so these
    // strings must match the addColumn names. The rows show that at most one of the three answers
    // is true for a type.
    void recordKinds()
    {
        QFETCH(int, type);
        SyncJournalFileRecord rec;
        rec._type = static_cast<ItemType>(type);
        QTEST(rec.isDirectory(), "isDirectory");
        QTEST(rec.isFile(), "isFile");
        QTEST(rec.isVirtualFile(), "isVirtualFile");
    }

    // Lookups report "no such row" by handing back a record that is not valid, so a freshly built
    // one has to be invalid too. The quota starts at -1 because 0 is a possible amount.
    void defaultRecord()
    {
        const SyncJournalFileRecord rec;
        QVERIFY(!rec.isValid());
        QCOMPARE(rec._type, ItemTypeSkip);
        QCOMPARE(rec._folderQuota.bytesUsed, -1);
        QCOMPARE(rec._folderQuota.bytesAvailable, -1);
        QVERIFY(!rec.isE2eEncrypted());
        QVERIFY(rec._remotePerm.isNull());
    }

    void numericFileId_data()
    {
        QTest::addColumn<QByteArray>("fileId");
        QTest::addColumn<QByteArray>("numeric");

        // Only the leading run of digits counts. The zeros in front stay, and the "12" at the end,
        // after the letters, is not picked up.
        QTest::newRow("digits then the instance suffix give the digits") << QByteArray("00001234ocabc12") << QByteArray("00001234");
        QTest::newRow("only digits give the whole id") << QByteArray("42") << QByteArray("42");
        QTest::newRow("a leading letter gives nothing") << QByteArray("oc42") << QByteArray("");
        // QByteArray compares a null array and an empty one as equal, so these rows do not say
        // which of the two is returned.
        QTest::newRow("an empty id gives nothing") << QByteArray() << QByteArray("");
    }

    void numericFileId()
    {
        QFETCH(QByteArray, fileId);
        SyncJournalFileRecord rec;
        rec._fileId = fileId;
        QTEST(rec.numericFileId(), "numeric");
    }

    // Each row changes one aspect of a copy of fullRecord. The new value must differ from the one
    // set there, or the row would compare two identical records and prove nothing.
    void equality_data()
    {
        QTest::addColumn<std::function<void(SyncJournalFileRecord &)>>("change");
        QTest::addColumn<bool>("equal");

        using Change = std::function<void(SyncJournalFileRecord &)>;
        QTest::newRow("another path differs") << Change([](auto &r) { r._path = "other"; }) << false;
        QTest::newRow("another inode differs") << Change([](auto &r) { r._inode = 7; }) << false;
        QTest::newRow("another time differs") << Change([](auto &r) { r._modtime = 7; }) << false;
        QTest::newRow("another type differs") << Change([](auto &r) { r._type = ItemTypeFile; }) << false;
        QTest::newRow("another etag differs") << Change([](auto &r) { r._etag = "x"; }) << false;
        QTest::newRow("another file id differs") << Change([](auto &r) { r._fileId = "x"; }) << false;
        QTest::newRow("another size differs") << Change([](auto &r) { r._fileSize = 7; }) << false;
        QTest::newRow("other permissions differ") << Change([](auto &r) { r._remotePerm = RemotePermissions::fromDbValue("G"); }) << false;
        QTest::newRow("ignored children differ") << Change([](auto &r) { r._ignoredChildrenRemote = false; }) << false;
        QTest::newRow("another checksum differs") << Change([](auto &r) { r._checksumHeader = "MD5:00"; }) << false;
        // From here on the changed fields must not matter. These rows have meaning because
        // fullRecord gives the fields non-default values, so resetting them is a real change.
        QTest::newRow("lock state takes no part") << Change([](auto &r) { r._lockstate = {}; }) << true;
        QTest::newRow("sharing takes no part") << Change([](auto &r) {
            r._isShared = false;
            r._sharedByMe = false;
            r._lastShareStateFetchedTimestamp = 0;
        }) << true;
        QTest::newRow("encryption takes no part") << Change([](auto &r) {
            r._encryptionStatus = JournalDbEncryptionStatus::NotEncrypted;
            r._e2eMangledName.clear();
        }) << true;
        QTest::newRow("live photo and quota take no part") << Change([](auto &r) {
            r._isLivePhoto = false;
            r._livePhotoFile.clear();
            r._folderQuota = {};
        }) << true;
    }

    void equality()
    {
        QFETCH(std::function<void(SyncJournalFileRecord &)>, change);
        const SyncJournalFileRecord original = fullRecord();
        SyncJournalFileRecord changed = original;
        change(changed);
        QTEST(changed == original, "equal");
    }

    // Four different lookups have to rebuild the same complete record from the row. A column that
    // is missing or out of place in only one of them shows up in that lookup's comparison.
    void fullRecordRoundTripsThroughEveryColumn()
    {
        const SyncJournalFileRecord written = fullRecord();
        const QString path = journalWith({written});
        QVERIFY(!path.isEmpty());

        SyncJournalDb journal(path);
        SyncJournalFileRecord byPath;
        QVERIFY(journal.getFileRecord(written.path(), &byPath));
        compareAllFields(byPath, written);

        SyncJournalFileRecord byInode;
        // SQLite integers are signed 64-bit, and this inode read as signed is 18446744073709551000
        // - 2^64 = -616. Writing, binding the search value and reading must therefore convert in
        // the same way, or the row is not found or comes back with another number.
        QVERIFY(journal.getFileRecordByInode(written._inode, &byInode));
        compareAllFields(byInode, written);

        SyncJournalFileRecord byMangledName;
        QVERIFY(journal.getFileRecordByE2eMangledName(written.e2eMangledName(), &byMangledName));
        compareAllFields(byMangledName, written);

        // File ids are looked up through a callback, since the interface allows for several rows
        // with one id. Here exactly one must come.
        QList<SyncJournalFileRecord> byFileId;
        QVERIFY(journal.getFileRecordsByFileId(written._fileId, [&](const auto &rec) { byFileId.append(rec); }));
        QCOMPARE(byFileId.size(), 1);
        compareAllFields(byFileId.first(), written);
        // The journal lets go of the file before the raw connection opens it.
        journal.close();

        RawJournal raw(path);
        // Shows the columns that the record does not expose. The header "SHA1:2fd4..." is split at
        // the colon into a checksum and a row of checksumtype. The empty fingerprint appears as
        // nothing between two bars. The path length counts bytes, not characters: with two bytes
        // each for É and é in UTF-8, the 25 characters of this path give 27.
        QCOMPARE(raw.rows("SELECT contentChecksum, checksumtype.name, e2eCertificateFingerprint, uid, gid, mode, pathlen FROM metadata "
                          "JOIN checksumtype ON contentChecksumTypeId = checksumtype.id"),
            QStringList{QStringLiteral("2fd4e1c67a2d28fced849ee1bb76e7391b93eb12|SHA1||0|0|0|%1").arg(written._path.size())});
    }

    // A null etag and a null file id must reach the table as empty text and not as SQL NULL,
    // because a comparison with NULL is never true in SQL and such a row would drop out of
    // conditions on those columns. The lock token is the exception: it is stored as NULL and reads
    // back as a null string.
    void emptyValuesAreStoredAsEmptyText()
    {
        SyncJournalFileRecord rec = makeRecord("plain.txt", ItemTypeFile, QByteArray());
        rec._fileId = QByteArray();
        const QString path = journalWith({rec});

        RawJournal raw(path);
        QCOMPARE(raw.rows("SELECT typeof(md5), typeof(fileid), typeof(e2eCertificateFingerprint), typeof(lockToken) FROM metadata"),
            QStringList{QStringLiteral("text|text|text|null")});

        SyncJournalDb journal(path);
        SyncJournalFileRecord read;
        QVERIFY(journal.getFileRecord(QByteArray("plain.txt"), &read));
        QVERIFY(read.isValid());
        QVERIFY(read._etag.isEmpty());
        QVERIFY(read._lockstate._lockToken.isNull());
    }

    void lookupsThatFindNothing()
    {
        // Declared ahead of the journal so that the journal's connection is traced from its start.
        StatementCounter counter;
        StatementCounter::clear();

        // A new journal has no rows: lookups succeed without a query.
        SyncJournalDb journal(newJournalPath());
        QVERIFY(journal.open());
        // The record passed in is already filled. A lookup that finds nothing has to reset it, or
        // the caller would take the stale content for a result.
        SyncJournalFileRecord rec = makeRecord("stale");
        QVERIFY(journal.getFileRecord(QByteArray("missing"), &rec));
        QVERIFY(!rec.isValid());
        QVERIFY(journal.getFileRecordByInode(77, &rec));
        QVERIFY(journal.listFilesInPath("", [](const auto &) { QFAIL("nothing to list"); }));
        // The piece must match the query text to the letter, including the two spaces. If that
        // text changes, adapt it here as well, since a count of 0 would also result from a piece
        // that no longer matches.
        QCOMPARE(StatementCounter::count("FROM metadata  LEFT JOIN"), 0);

        // One stored row ends the shortcut for new journals: the next lookup by path really
        // queries, which the count of 1 below shows.
        QVERIFY(journal.setFileRecord(makeRecord("present")));
        rec = makeRecord("stale");
        QVERIFY(journal.getFileRecord(QByteArray("missing"), &rec));
        QVERIFY(!rec.isValid());
        QCOMPARE(StatementCounter::count("WHERE phash=?1"), 1);

        // The empty path is the root, which has no record; inode 0 is no inode.
        QVERIFY(journal.getFileRecord(QByteArray(), &rec));
        QVERIFY(!rec.isValid());
        QVERIFY(journal.getFileRecordByInode(0, &rec));
        QVERIFY(!rec.isValid());
        // Still 1, so the lookup of the empty path was answered without a query. The count of 0
        // for inodes covers both inode lookups above, 77 on the empty journal and 0 now.
        QCOMPARE(StatementCounter::count("WHERE phash=?1"), 1);
        QCOMPARE(StatementCounter::count("WHERE inode=?1"), 0);
        QVERIFY(journal.getFileRecordsByFileId(QByteArray(), [](const auto &) { QFAIL("no file id"); }));
    }

    // A time of 0 is reported but not refused: the row is written, counts as valid and reads back
    // with 0. Exactly one critical line must come from the write.
    void zeroModificationTimeIsStoredWithACriticalLine()
    {
        SyncJournalDb journal(newJournalPath());
        SyncJournalFileRecord rec = makeRecord("timeless");
        rec._modtime = 0;
        Fixtures::LogCapture log;
        QVERIFY(journal.setFileRecord(rec));
        QCOMPARE(log.messages(QtCriticalMsg).filter(QStringLiteral("invalid modification time")).size(), 1);
        SyncJournalFileRecord read;
        QVERIFY(journal.getFileRecord(QByteArray("timeless"), &read));
        QVERIFY(read.isValid());
        QCOMPARE(read._modtime, 0);
    }

    void etagStorageFilter()
    {
        SyncJournalDb journal(newJournalPath());
        QVERIFY(journal.setFileRecord(makeRecord("seed")));
        // Neither "a" nor "a/b" has a row yet. The filter works on paths, so it also takes effect
        // on rows that are written for the first time later on.
        journal.schedulePathForRemoteDiscovery(QByteArray("a/b"));

        Fixtures::LogCapture log;
        // Covers the scheduled folder, its ancestor, a child and two names that merely share a
        // prefix. Only the first two may lose their etag: writing "a" with "fresh-a" stores
        // "_invalid_", while "a/bc" keeps "fresh-a/bc". This keeps a write during the same sync
        // from undoing the request to look at the folder again.
        for (const QByteArray path : {"a", "a/b", "a/b/c", "ab", "a/bc"}) {
            QVERIFY(journal.setFileRecord(makeRecord(path, ItemTypeDirectory, "fresh-" + path)));
        }
        const QHash<QByteArray, QByteArray> expected = {
            {"a", "_invalid_"}, {"a/b", "_invalid_"}, {"a/b/c", "fresh-a/b/c"}, {"ab", "fresh-ab"}, {"a/bc", "fresh-a/bc"}};
        for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
            SyncJournalFileRecord read;
            QVERIFY(journal.getFileRecord(it.key(), &read));
            QCOMPARE(read._etag, it.value());
        }
        // One line for each etag that was held back, "a" and "a/b".
        QCOMPARE(log.matching(QStringLiteral("Filtered writing the etag of")).size(), 2);

        // A new sync starts with an empty filter.
        journal.clearEtagStorageFilter();
        QVERIFY(journal.setFileRecord(makeRecord("a", ItemTypeDirectory, "learnt")));
        SyncJournalFileRecord read;
        QVERIFY(journal.getFileRecord(QByteArray("a"), &read));
        QCOMPARE(read._etag, QByteArray("learnt"));
    }

    void checksumHeaders_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QByteArray>("readBack");

        QTest::newRow("a type and a checksum read back alike") << QByteArray("SHA256:abcd") << QByteArray("SHA256:abcd");
        // The colon separates the type from the checksum. Without it there is no type to store the
        // value under, so the whole header is dropped while the write itself succeeds.
        QTest::newRow("a header without a colon is stored as no checksum") << QByteArray("abcd") << QByteArray();
        QTest::newRow("no header stores no checksum") << QByteArray() << QByteArray();
    }

    // The value is read by a second journal object, which has to resolve the type from the table
    // in the file, not from what the writing object remembered.
    void checksumHeaders()
    {
        QFETCH(QByteArray, header);
        SyncJournalFileRecord rec = makeRecord("file");
        rec._checksumHeader = header;
        const QString path = journalWith({rec});
        SyncJournalDb journal(path);
        SyncJournalFileRecord read;
        QVERIFY(journal.getFileRecord(QByteArray("file"), &read));
        QTEST(read._checksumHeader, "readBack");
    }

    // The table of checksum types maps a name to an id, and the journal should ask for each id
    // once. Four uses of SHA1, three records and one update, must cost one insert and one select.
    void checksumTypeIdsAreCached()
    {
        StatementCounter counter;
        SyncJournalDb journal(newJournalPath());
        QVERIFY(journal.open());
        // Cleared after opening, so that statements run while the journal is being set up are not
        // counted.
        StatementCounter::clear();

        for (const QByteArray path : {"one", "two", "three"}) {
            SyncJournalFileRecord rec = makeRecord(path);
            rec._checksumHeader = "SHA1:" + path;
            QVERIFY(journal.setFileRecord(rec));
        }
        QVERIFY(journal.updateFileRecordChecksum(QStringLiteral("one"), "beef", "SHA1"));
        QCOMPARE(StatementCounter::count("SELECT id FROM checksumtype"), 1);
        QCOMPARE(StatementCounter::count("INSERT OR IGNORE INTO checksumtype"), 1);

        // The journal is closed first, and the lambda ends the life of the raw connection before
        // the journal is used again.
        const int id = [&] {
            journal.close();
            RawJournal raw(journal.databaseFilePath());
            return raw.rows("SELECT id FROM checksumtype WHERE name = 'SHA1'").value(0).toInt();
        }();
        QVERIFY(id > 0);
        // Works after close(): the lookup needs no explicit open() from the caller.
        QCOMPARE(journal.getChecksumType(id), QByteArray("SHA1"));
        Fixtures::LogCapture log;
        // Only one type was stored, so this id belongs to none. The answer is an empty name and
        // one log line, not an error.
        QCOMPARE(journal.getChecksumType(id + 100), QByteArray());
        QCOMPARE(log.matching(QStringLiteral("No checksum type mapping found for")).size(), 1);
    }

    void checksumsSurviveARecreatedJournalFile()
    {
        // The ids of checksum types belong to one file. A journal whose file
        // vanished starts a new one, where the ids learnt before name nothing.
        const QString path = newJournalPath();
        SyncJournalDb journal(path);
        // Two types are stored in a set order, so SHA1 comes second in the old file but first in
        // the new one. If the journal kept its remembered ids across the change of file, the row
        // written below would refer to an id that does not exist there and its checksum would read
        // back empty.
        SyncJournalFileRecord first = makeRecord("first");
        first._checksumHeader = "MD5:aaaa";
        SyncJournalFileRecord second = makeRecord("second");
        second._checksumHeader = "SHA1:bbbb";
        QVERIFY(journal.setFileRecord(first));
        QVERIFY(journal.setFileRecord(second));

        QVERIFY(QFile::remove(path));
        QVERIFY(!journal.open()); // fails once on the vanished file
        SyncJournalFileRecord again = makeRecord("again");
        again._checksumHeader = "SHA1:cccc";
        // No open() in between: after the failed attempt the write itself has to open the journal
        // again and create the file.
        QVERIFY(journal.setFileRecord(again));

        SyncJournalFileRecord read;
        QVERIFY(journal.getFileRecord(QByteArray("again"), &read));
        QCOMPARE(read._checksumHeader, QByteArray("SHA1:cccc"));
    }

    void deleteFileRecord_data()
    {
        QTest::addColumn<QString>("deleted");
        QTest::addColumn<bool>("recursively");
        QTest::addColumn<QByteArrayList>("remaining");

        QTest::newRow("recursively removes the folder and all below, not its look-alikes")
            << QStringLiteral("a") << true << QByteArrayList{"a-b", "ab"};
        // The rows below stay although their folder is gone. Deleting works on paths and does not
        // require a complete tree.
        QTest::newRow("alone removes only the folder's own row") << QStringLiteral("a") << false << QByteArrayList{"a-b", "a/b", "a/b/c", "ab"};
        // Deleting something that is not there still returns true, as the test checks the result
        // for each row of data.
        QTest::newRow("a path without a row changes nothing") << QStringLiteral("zz") << true << QByteArrayList{"a-b", "a", "a/b", "a/b/c", "ab"};
    }

    void deleteFileRecord()
    {
        QFETCH(QString, deleted);
        QFETCH(bool, recursively);
        SyncJournalDb journal(journalWith(fiveRows()));
        QVERIFY(journal.deleteFileRecord(deleted, recursively));
        QList<SyncJournalFileRecord> left;
        // The empty path stands for the root, so this lists the whole table, in tree order.
        QVERIFY(journal.getFilesBelowPath("", [&](const auto &rec) { left.append(rec); }));
        QTEST(paths(left), "remaining");
    }

    // The update may touch only what the local file system, the lock and the checksum say. The
    // expected record is a copy of the original with just those fields replaced, so a change to
    // the etag, file id, permissions or sharing would fail the comparison.
    void updateLocalMetadataKeepsTheServerSide()
    {
        const SyncJournalFileRecord original = fullRecord();
        SyncJournalDb journal(journalWith({original}));
        // The lock state is replaced as a whole and not merged: the owner name, editor and token
        // of fullRecord must be gone afterwards.
        SyncJournalFileLockInfo lock;
        lock._locked = false;
        lock._lockOwnerType = 1;
        // After the path come modification time, nanoseconds, change time, size and inode. They
        // are all integers, so a swap would compile. The distinct values make it visible in the
        // comparison.
        QVERIFY(journal.updateLocalMetadata(original.path(), 1800000000, 250, 1800000000250000000, 42, 99, lock));
        QVERIFY(journal.updateFileRecordChecksum(original.path(), "cafe", "MD5"));
        // A path without a row changes nothing and is no failure.
        QVERIFY(journal.updateFileRecordChecksum(QStringLiteral("nowhere"), "cafe", "MD5"));

        SyncJournalFileRecord read;
        QVERIFY(journal.getFileRecord(original.path(), &read));
        SyncJournalFileRecord expected = original;
        expected._modtime = 1800000000;
        expected._modtimeNanoseconds = 250;
        expected._changeTime = 1800000000250000000;
        expected._fileSize = 42;
        expected._inode = 99;
        expected._lockstate = lock;
        expected._checksumHeader = "MD5:cafe";
        compareAllFields(read, expected);
    }

    void hasFileIds_data()
    {
        QTest::addColumn<QList<qint64>>("ids");
        QTest::addColumn<bool>("found");

        QTest::newRow("an empty list finds nothing") << QList<qint64>{} << false;
        // The stored id 00001234ocwxyz counts as 1234: leading zeros do not matter and the letters
        // end the number. One match is enough, so the absent 5 does no harm, while 12345 fails
        // because the whole number has to agree.
        QTest::newRow("the number of a stored id's leading digits is found") << QList<qint64>{5, 1234} << true;
        QTest::newRow("other numbers are not found") << QList<qint64>{5, 12345} << false;
    }

    void hasFileIds()
    {
        QFETCH(QList<qint64>, ids);
        SyncJournalDb journal(journalWith({fullRecord()})); // file id 00001234ocwxyz
        QTEST(journal.hasFileIds(ids), "found");
    }

    void treeOrders_data()
    {
        QTest::addColumn<bool>("below");
        QTest::addColumn<QByteArray>("folder");
        QTest::addColumn<QByteArrayList>("expected");

        QTest::newRow("children of a are a/b only") << false << QByteArray("a") << QByteArrayList{"a/b"};
        QTest::newRow("children of the root come folder before look-alikes") << false << QByteArray() << QByteArrayList{"a-b", "a", "ab"};
        QTest::newRow("below a are a/b and a/b/c") << true << QByteArray("a") << QByteArrayList{"a/b", "a/b/c"};
        // The order is that of the paths with a slash added: "a-b/", "a/", "a/b/", "a/b/c/",
        // "ab/". As '-' is smaller than '/' and 'b' is larger, "a-b" precedes "a", and nothing
        // comes between a folder and its contents. Sorting the bare paths would put "a-b" between
        // "a" and "a/b".
        QTest::newRow("below the root is everything, depth first") << true << QByteArray() << QByteArrayList{"a-b", "a", "a/b", "a/b/c", "ab"};
        QTest::newRow("below a file is nothing") << true << QByteArray("ab") << QByteArrayList{};
    }

    void treeOrders()
    {
        QFETCH(bool, below);
        QFETCH(QByteArray, folder);
        SyncJournalDb journal(journalWith(fiveRows()));
        QList<SyncJournalFileRecord> seen;
        const auto collect = [&](const SyncJournalFileRecord &rec) { seen.append(rec); };
        // Both listings take the same callback and report success apart from the rows, so a folder
        // with nothing in it is a success with an empty list.
        QVERIFY(below ? journal.getFilesBelowPath(folder, collect) : journal.listFilesInPath(folder, collect));
        QTEST(paths(seen), "expected");
    }

    void listingSkipsRowsWithACollidingParentHash()
    {
        const QString path = journalWith(fiveRows());
        {
            // Rows whose parent hash says "a" although a is not their parent.
            RawJournal raw(path, [](const QByteArray &rowPath, const QByteArray &parent) {
                return rowPath == "ax" || rowPath == "x/y" ? QByteArray("a") : parent;
            });
            // exec returns an error text, and an empty one means success.
            QCOMPARE(raw.exec(RawJournal::metadataRow("ax", ItemTypeFile) + RawJournal::metadataRow("x/y", ItemTypeFile)), QString());
        }

        SyncJournalDb journal(path);
        Fixtures::LogCapture log;
        QList<SyncJournalFileRecord> seen;
        QVERIFY(journal.listFilesInPath("a", [&](const auto &rec) { seen.append(rec); }));
        QCOMPARE(paths(seen), QByteArrayList{"a/b"});
        // One line for each planted row. They are skipped without making the listing fail.
        QCOMPARE(log.matching(QStringLiteral("hash collision")).size(), 2);
    }

    void lookupByPathIgnoresARowOfAnotherPathWithTheSameHash()
    {
        const QString path = journalWith(fiveRows());
        {
            // Plants a row under the hash of "wanted" with the path 'other', whose length is the 5
            // given. The hash alone would find it, so the lookup has to compare the path as well
            // and treat a mismatch as no record.
            RawJournal raw(path);
            QCOMPARE(raw.exec("INSERT INTO metadata (phash, pathlen, path, type, md5, modtime) VALUES ("
                         + QByteArray::number(SyncJournalDb::getPHash("wanted")) + ", 5, 'other', 0, 'e', 1);"),
                QString());
        }
        SyncJournalDb journal(path);
        SyncJournalFileRecord rec;
        QVERIFY(journal.getFileRecord(QByteArray("wanted"), &rec));
        QVERIFY(!rec.isValid());
    }

    void filesBelowIncludeEncryptedNamesBelow()
    {
        SyncJournalFileRecord hidden = makeRecord("Secret/plain-name.txt");
        // By its path the file is not below "a", but its mangled name is. The listing has to test
        // both names, otherwise encrypted items would be missed when the caller asks with the
        // server's folder name.
        hidden._e2eMangledName = "a/6f1ed002ab5595859014ebf0951522d9";
        SyncJournalDb journal(journalWith({makeRecord("a", ItemTypeDirectory), hidden, makeRecord("b")}));
        QList<SyncJournalFileRecord> seen;
        QVERIFY(journal.getFilesBelowPath("a", [&](const auto &rec) { seen.append(rec); }));
        QCOMPARE(paths(seen), QByteArrayList{"Secret/plain-name.txt"});
    }

    void hydrationState_data()
    {
        QTest::addColumn<QByteArray>("folder");
        QTest::addColumn<bool>("hydrated");
        QTest::addColumn<bool>("dehydrated");

        QTest::newRow("folders and skipped items alone are neither") << QByteArray("dirs") << false << false;
        QTest::newRow("a path without rows is neither") << QByteArray("nowhere") << false << false;
        QTest::newRow("files and placeholders below are both") << QByteArray("mixed") << true << true;
        QTest::newRow("a file being dehydrated counts as hydrated") << QByteArray("dehydrating") << true << false;
        QTest::newRow("a placeholder being downloaded counts as dehydrated") << QByteArray("downloading") << false << true;
        // The path itself is looked at too, not just what is below it.
        QTest::newRow("a single placeholder path is dehydrated") << QByteArray("mixed/p") << false << true;
        QTest::newRow("the root sees everything") << QByteArray() << true << true;
        // "dir" is a bare prefix of "dirs" and of its children, yet it has no rows of its own.
        QTest::newRow("a look-alike name is not below") << QByteArray("dir") << false << false;
    }

    void hydrationState()
    {
        QFETCH(QByteArray, folder);
        // Some files, such as "dehydrating/f", have no row for their folder. The answer comes from
        // the paths and needs no parent row.
        SyncJournalDb journal(journalWith({makeRecord("dirs", ItemTypeDirectory), makeRecord("dirs/sub", ItemTypeVirtualDirectory),
            makeRecord("dirs/skip", ItemTypeSkip), makeRecord("mixed", ItemTypeDirectory), makeRecord("mixed/f", ItemTypeFile),
            makeRecord("mixed/p", ItemTypeVirtualFile), makeRecord("dehydrating/f", ItemTypeVirtualFileDehydration),
            makeRecord("downloading/f", ItemTypeVirtualFileDownload)}));
        // The result can be empty, which means that the query could not be made. That differs from
        // a result with both flags false, which is the answer for folders without files.
        const auto result = journal.hasHydratedOrDehydratedFiles(folder);
        QVERIFY(result);
        QTEST(result->hasHydrated, "hydrated");
        QTEST(result->hasDehydrated, "dehydrated");
    }

    void markVirtualFilesForDownload()
    {
        // "top/v" is a placeholder row that also has rows below it, so the test can tell the
        // treatment of the given path from that of its contents. "top/vx" is the look-alike.
        SyncJournalDb journal(journalWith({makeRecord("top", ItemTypeDirectory), makeRecord("top/v", ItemTypeVirtualFile),
            makeRecord("top/v/p", ItemTypeVirtualFile), makeRecord("top/v/sub", ItemTypeDirectory), makeRecord("top/v/sub/q", ItemTypeVirtualFile),
            makeRecord("top/w", ItemTypeDirectory), makeRecord("top/vx", ItemTypeVirtualFile), makeRecord("top/vx/r", ItemTypeVirtualFile)}));
        // Placeholders below the path become downloads. Folders on the way to them, "top" and
        // "top/v/sub", get an invalid etag so that the next discovery goes into them, while
        // "top/w" is left alone.
        journal.markVirtualFileForDownloadRecursively("top/v");

        const QHash<QByteArray, std::pair<ItemType, QByteArray>> expected = {
            {"top", {ItemTypeDirectory, "_invalid_"}},
            {"top/v", {ItemTypeVirtualFile, "etag"}}, // the folder's own row keeps its type
            {"top/v/p", {ItemTypeVirtualFileDownload, "etag"}},
            {"top/v/sub", {ItemTypeDirectory, "_invalid_"}},
            {"top/v/sub/q", {ItemTypeVirtualFileDownload, "etag"}},
            {"top/w", {ItemTypeDirectory, "etag"}},
            {"top/vx/r", {ItemTypeVirtualFile, "etag"}},
        };
        for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
            SyncJournalFileRecord rec;
            QVERIFY(journal.getFileRecord(it.key(), &rec));
            QCOMPARE(rec._type, it.value().first);
            QCOMPARE(rec._etag, it.value().second);
        }
    }

    void rediscoveryMarks_data()
    {
        QTest::addColumn<std::function<void(SyncJournalDb &)>>("mark");
        QTest::addColumn<QByteArrayList>("invalidEtags");
        QTest::addColumn<QByteArrayList>("withoutIdentity");

        using Mark = std::function<void(SyncJournalDb &)>;
        // Rows name the exact set of paths that change. The test goes through all six records, so
        // a path missing from a list must have kept its value.
        QTest::newRow("scheduling a folder invalidates it and its ancestors")
            << Mark([](SyncJournalDb &j) { j.schedulePathForRemoteDiscovery(QByteArray("a/b")); }) << QByteArrayList{"a", "a/b"} << QByteArrayList{};
        QTest::newRow("a trailing slash makes no difference")
            << Mark([](SyncJournalDb &j) { j.schedulePathForRemoteDiscovery(QStringLiteral("a/b/")); }) << QByteArrayList{"a", "a/b"} << QByteArrayList{};
        // "a/b/c" is a file: it keeps its own etag, and the invalidation starts at its parent.
        QTest::newRow("scheduling a file invalidates only its folders")
            << Mark([](SyncJournalDb &j) { j.schedulePathForRemoteDiscovery(QByteArray("a/b/c")); }) << QByteArrayList{"a", "a/b"} << QByteArrayList{};
        // Without a file id and an inode an item can no longer be matched to one with another
        // path, which is how a rename would be noticed. The etags of the folders are invalidated
        // as well, so that the items are visited.
        QTest::newRow("avoiding renames forgets identities at and below and invalidates upwards")
            << Mark([](SyncJournalDb &j) { j.avoidRenamesOnNextSync(QByteArray("a/b")); }) << QByteArrayList{"a", "a/b"} << QByteArrayList{"a/b", "a/b/c"};
        // Plain files and the virtual folder keep their etag.
        QTest::newRow("a forced discovery invalidates every plain folder")
            << Mark([](SyncJournalDb &j) { j.forceRemoteDiscoveryNextSync(); }) << QByteArrayList{"a", "a/b", "ab"} << QByteArrayList{};
    }

    void rediscoveryMarks()
    {
        QFETCH(std::function<void(SyncJournalDb &)>, mark);
        QFETCH(QByteArrayList, invalidEtags);
        QFETCH(QByteArrayList, withoutIdentity);

        const QByteArrayList all = {"a", "a/b", "a/b/c", "ab", "a-b", "virtual"};
        const QString path = journalWith({makeRecord("a", ItemTypeDirectory), makeRecord("a/b", ItemTypeDirectory), makeRecord("a/b/c"),
            makeRecord("ab", ItemTypeDirectory), makeRecord("a-b"), makeRecord("virtual", ItemTypeVirtualDirectory)});
        SyncJournalDb journal(path);
        mark(journal);
        // Closing drops what is held in memory, so the lookups below read what reached the file.
        // They open the journal again by themselves.
        journal.close();

        for (const auto &item : all) {
            SyncJournalFileRecord rec;
            QVERIFY(journal.getFileRecord(item, &rec));
            QVERIFY(rec.isValid());
            QCOMPARE(rec._etag, invalidEtags.contains(item) ? QByteArray("_invalid_") : QByteArray("etag"));
            const bool forgotten = withoutIdentity.contains(item);
            QCOMPARE(rec._fileId.isEmpty(), forgotten);
            // makeRecord never gives an inode of 0, so 0 can only come from the call under test.
            QCOMPARE(rec._inode == 0, forgotten);
        }
    }

    void clearFileTable()
    {
        SyncJournalDb journal(journalWith(fiveRows()));
        QVERIFY(journal.open());
        // The call gives no result to check, so the journal is opened explicitly beforehand and
        // the table is examined afterwards in two ways, by a lookup and by a full listing.
        journal.clearFileTable();
        SyncJournalFileRecord rec;
        QVERIFY(journal.getFileRecord(QByteArray("a"), &rec));
        QVERIFY(!rec.isValid());
        int count = 0;
        QVERIFY(journal.getFilesBelowPath("", [&](const auto &) { ++count; }));
        QCOMPARE(count, 0);
    }

    void encryptionLookups_data()
    {
        QTest::addColumn<bool>("root");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QByteArray>("found");

        // The asked path needs no row of its own. The nearest folder is handed out, "e/s" and not
        // "e".
        QTest::newRow("the ancestor of a file in a subfolder is the subfolder") << false << QStringLiteral("e/s/f") << true << QByteArray("e/s");
        QTest::newRow("the ancestor of a file in the top folder is the top folder") << false << QStringLiteral("e/f") << true << QByteArray("e");
        QTest::newRow("a top-level file has no ancestor") << false << QStringLiteral("f") << true << QByteArray();
        // Success does not mean encrypted here. The search hands back the plain folder, so a
        // caller has to check the record. The root lookup further down behaves otherwise and
        // leaves the record empty for plain folders.
        QTest::newRow("a plain folder is handed back, unencrypted") << false << QStringLiteral("x/y") << true << QByteArray("x");
        QTest::newRow("the root of a deep folder is the top folder") << true << QStringLiteral("e/s/t") << true << QByteArray("e");
        QTest::newRow("a leading slash is allowed") << true << QStringLiteral("/e/s/t") << true << QByteArray("e");
        QTest::newRow("a plain folder is in no encrypted tree") << true << QStringLiteral("x/y") << true << QByteArray();
        QTest::newRow("a path without rows is in no encrypted tree") << true << QStringLiteral("q/r") << true << QByteArray();
        // Paths that name nothing once the slashes are gone are refused with false, as opposed to
        // paths without an encrypted folder, which give true and an empty record.
        QTest::newRow("the empty path is refused") << true << QString() << false << QByteArray();
        QTest::newRow("the slash alone is refused") << true << QStringLiteral("/") << false << QByteArray();
        QTest::newRow("only slashes are refused") << true << QStringLiteral("//") << false << QByteArray();
    }

    void encryptionLookups()
    {
        QFETCH(bool, root);
        QFETCH(QString, path);

        SyncJournalFileRecord e = makeRecord("e", ItemTypeDirectory);
        e._encryptionStatus = JournalDbEncryptionStatus::EncryptedMigratedV2_0;
        SyncJournalFileRecord s = makeRecord("e/s", ItemTypeDirectory);
        s._encryptionStatus = JournalDbEncryptionStatus::EncryptedMigratedV2_0;
        s._e2eMangledName = "e/0a1b2c";
        SyncJournalDb journal(journalWith({e, s, makeRecord("x", ItemTypeDirectory), makeRecord("x/y", ItemTypeDirectory)}));

        SyncJournalFileRecord rec;
        Fixtures::LogCapture log;
        const bool result = root ? journal.getRootE2eFolderRecord(path, &rec) : journal.findEncryptedAncestorForRecord(path, &rec);
        QTEST(result, "result");
        QTEST(rec._path, "found");
        // A refusal logs exactly one line, and a successful lookup logs none of this kind.
        QCOMPARE(log.matching(QStringLiteral("Invalid folder path!")).size(), result ? 0 : 1);
        if (!root) {
            // The short answer agrees with the record handed out, asked first or again.
            QCOMPARE(journal.hasEncryptedAncestor(path), rec.isValid() && rec.isE2eEncrypted());
            QCOMPARE(journal.hasEncryptedAncestor(path), rec.isValid() && rec.isE2eEncrypted());
        }
    }

    void encryptedAncestorFollowsWrites()
    {
        // What the look-up learned of a folder is kept for the next items;
        // every change of the folder's row must show all the same.
        const auto folder = [](const QByteArray &path, bool encrypted) {
            SyncJournalFileRecord rec = makeRecord(path, ItemTypeDirectory);
            if (encrypted) {
                rec._encryptionStatus = JournalDbEncryptionStatus::EncryptedMigratedV2_0;
            }
            return rec;
        };
        SyncJournalDb journal(journalWith({folder("d", false), folder("d/s", false)}));
        const QString file = QStringLiteral("d/s/f");
        // Asked once before any change, so that an answer is already remembered when the first
        // step alters a folder.
        QVERIFY(!journal.hasEncryptedAncestor(file));

        // The steps run in this order and each builds on the state left by the one before. After
        // "the top folder written plain again" the answer stays true only because of "d/s", so
        // deleting "d/s" must turn it to false. A remembered answer that survived a write, a
        // delete or the clearing of the table would break the step that follows. The lambdas
        // capture the journal by reference and so may only run within this method.
        const QList<std::tuple<const char *, std::function<bool()>, bool>> steps{
            {"the top folder written encrypted", [&] { return bool(journal.setFileRecord(folder("d", true))); }, true},
            {"the subfolder written encrypted", [&] { return bool(journal.setFileRecord(folder("d/s", true))); }, true},
            {"the top folder written plain again", [&] { return bool(journal.setFileRecord(folder("d", false))); }, true},
            {"a commit", [&] { journal.commit(QStringLiteral("test")); return true; }, true},
            {"the subfolder deleted", [&] { return journal.deleteFileRecord(QStringLiteral("d/s")); }, false},
            {"the subfolder written encrypted once more", [&] { return bool(journal.setFileRecord(folder("d/s", true))); }, true},
            {"the folders deleted below the top one", [&] { return journal.deleteFileRecord(QStringLiteral("d"), true); }, false},
            {"the top folder written encrypted again", [&] { return bool(journal.setFileRecord(folder("d", true))); }, true},
            {"the journal closed and opened", [&] { journal.close(); return journal.open(); }, true},
            {"the table cleared", [&] { journal.clearFileTable(); return true; }, false},
        };
        // The step acts first and the question comes after it. The text in "what" names the
        // failing step, as the line number is the same for all of them.
        for (const auto &[what, step, expected] : steps) {
            QVERIFY2(step(), what);
            QVERIFY2(journal.hasEncryptedAncestor(file) == expected, what);
        }
    }

    void encryptedFoldersBelowAStatus_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArrayList>("expected");

        QTest::newRow("below V2.0 are all older encrypted folders")
            << int(JournalDbEncryptionStatus::EncryptedMigratedV2_0) << QByteArrayList{"e1", "e1/inner", "e2"};
        // The comparison is strict and follows the order Encrypted, V1_2Invalid, V1_2, V2_0. Below
        // V1_2 are "e1" and "e2", but not "e1/inner", which has that very state.
        QTest::newRow("below V1.2 are the first two states") << int(JournalDbEncryptionStatus::EncryptedMigratedV1_2) << QByteArrayList{"e1", "e2"};
        // The folder "plain" is not encrypted and must stay out even though it is not at any
        // encrypted state yet. The result is therefore empty, not a list of plain folders.
        QTest::newRow("below Encrypted is nothing") << int(JournalDbEncryptionStatus::Encrypted) << QByteArrayList{};
    }

    void encryptedFoldersBelowAStatus()
    {
        QFETCH(int, status);
        const auto encrypted = [](const QByteArray &path, JournalDbEncryptionStatus state, ItemType type = ItemTypeDirectory) {
            SyncJournalFileRecord rec = makeRecord(path, type);
            rec._encryptionStatus = state;
            return rec;
        };
        // "e1/file" has the lowest encrypted state but is a file, so it must not show up in any
        // row.
        SyncJournalDb journal(journalWith({encrypted("e1", JournalDbEncryptionStatus::Encrypted),
            encrypted("e1/inner", JournalDbEncryptionStatus::EncryptedMigratedV1_2),
            encrypted("e1/file", JournalDbEncryptionStatus::Encrypted, ItemTypeFile),
            encrypted("e2", JournalDbEncryptionStatus::EncryptedMigratedV1_2Invalid),
            encrypted("new", JournalDbEncryptionStatus::EncryptedMigratedV2_0), makeRecord("plain", ItemTypeDirectory)}));
        QList<SyncJournalFileRecord> seen;
        QVERIFY(journal.listAllE2eeFoldersWithEncryptionStatusLessThan(status, [&](const auto &rec) { seen.append(rec); }));
        QTEST(paths(seen), "expected");
    }

    void unopenableJournalReportsFailure()
    {
        // The folder of this path does not exist, so the database file cannot be created and each
        // call below fails to open the journal.
        SyncJournalDb journal(_dir.filePath(QStringLiteral("missing-folder/journal.db")));
        Fixtures::LogCapture log;
        const auto written = journal.setFileRecord(makeRecord("a"));
        QVERIFY(!written);
        QCOMPARE(written.error(), QStringLiteral("Failed to connect database."));
        SyncJournalFileRecord rec;
        QVERIFY(!journal.getFileRecord(QByteArray("a"), &rec));
        QVERIFY(!journal.getFileRecordByInode(5, &rec));
        QVERIFY(!journal.deleteFileRecord(QStringLiteral("a"), true));
        QVERIFY(!journal.updateLocalMetadata(QStringLiteral("a"), 1, 0, 0, 1, 1, {}));
        // False here is the same answer as for ids that are not stored; this call has no separate
        // way to report an error.
        QVERIFY(!journal.hasFileIds({1}));
        QVERIFY(!journal.listFilesInPath("", [](const auto &) {}));
        QVERIFY(!journal.getFilesBelowPath("a", [](const auto &) {}));
        QVERIFY(!journal.hasHydratedOrDehydratedFiles("a"));
        QVERIFY(!journal.listAllE2eeFoldersWithEncryptionStatusLessThan(4, [](const auto &) {}));
        QVERIFY(!journal.findEncryptedAncestorForRecord(QStringLiteral("a/b"), &rec));
        // Counted before the root lookup runs, so the single line belongs to the calls above.
        QCOMPARE(log.matching(QStringLiteral("could not get file from local DB")).size(), 1);
        QVERIFY(!journal.getRootE2eFolderRecord(QStringLiteral("a/b"), &rec));
    }

    void twoThreadsLoseNoWrite()
    {
        SyncJournalDb journal(newJournalPath());
        // Opened before the threads start, so both work on one journal that is already open.
        QVERIFY(journal.open());
        // Turns off the info lines of the database category for the many writes that follow. The
        // empty rules set after the threads end restore the default.
        QLoggingCategory::setFilterRules(QStringLiteral("stratovel.sync.database.info=false"));

        // Failures are counted and checked later on the main thread, because a failing QVERIFY in
        // a worker would merely return from the lambda there. Both threads add to it, hence the
        // atomic.
        std::atomic<int> failures{0};
        const auto writer = [&](const QByteArray &prefix) {
            // The prefix is copied because the parameter is gone by the time the thread runs. The
            // journal and the counter are captured by reference, so both threads must have ended
            // before this method returns.
            return [&, prefix] {
                for (int i = 0; i < 500; ++i) {
                    SyncJournalFileRecord rec = makeRecord(prefix + "/file" + QByteArray::number(i));
                    // Each thread uses a type of its own, so both add to the map of checksum types
                    // while the other is working.
                    rec._checksumHeader = prefix == "left" ? "SHA1:aa" : "MD5:bb"; // both map a type
                    if (!journal.setFileRecord(rec)) {
                        ++failures;
                    }
                    SyncJournalFileRecord read;
                    if (!journal.getFileRecord(rec._path, &read) || !read.isValid()) {
                        ++failures;
                    }
                    // Commits at i = 0, 100, 200, 300 and 400, in the middle of whatever the other
                    // thread is doing. Neither a write nor the read that follows it may get lost
                    // through that.
                    if (i % 100 == 0) {
                        journal.commitIfNeededAndStartNewTransaction(QStringLiteral("writer"));
                    }
                }
            };
        };
        // QThread::create leaves ownership with the caller. The waits below matter for the scoped
        // pointers too, since a QThread must not be destroyed while it runs.
        QScopedPointer<QThread> left(QThread::create(writer("left")));
        QScopedPointer<QThread> right(QThread::create(writer("right")));
        left->start();
        right->start();
        left->wait();
        right->wait();
        // Covers what was written after the last commit of either thread.
        journal.commit(QStringLiteral("done"), false);
        QLoggingCategory::setFilterRules(QString());

        QCOMPARE(failures.load(), 0);
        int count = 0;
        QVERIFY(journal.getFilesBelowPath("", [&](const SyncJournalFileRecord &rec) {
            ++count;
            // A mix-up of type ids between the threads would show here as a row below "left/" with
            // the type MD5, or the reverse.
            if (rec._checksumHeader != (rec._path.startsWith("left/") ? "SHA1:aa" : "MD5:bb")) {
                ++failures;
            }
        }));
        // Two threads with 500 distinct paths each.
        QCOMPARE(count, 1000);
        QCOMPARE(failures.load(), 0);
    }
};

// Runs the tests with a QCoreApplication and no GUI. The moc file is included afterwards because a
// class with Q_OBJECT that is defined in a source file needs its generated code in the same
// translation unit.
QTEST_GUILESS_MAIN(TestSyncJournalFileRecords)
#include "tst_syncjournalfilerecords.moc"
