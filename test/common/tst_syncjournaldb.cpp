/*
 * Tests the sync journal, an SQLite database, by driving SyncJournalDb and then reading the file
 * back over a raw connection. The usual path is to make a journal, change it with plain SQL, open
 * and close it through SyncJournalDb, and compare rows, schema and captured log lines. The raw
 * connection mostly has to wait until the journal is closed, because an open journal locks its
 * file. Journals live in separate folders below one temporary directory. Settings that hold for
 * the whole process, such as the faked file system name, are taken back after use, and the
 * environment switches are tried in child processes.
 */
#include "common/filesystembase.h"
#include "common/itemtype.h"
#include "common/sqldatabase.h"
#include "common/syncjournaldb.h"

#include "logcapture.h"
#include "rawjournal.h"
#include "unprivileged.h"

#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <QtTest/QtTest>

#include <sys/stat.h>

#include <atomic>

using namespace FHX;

namespace {

// environmentSwitches() hands its child process the journal path in this variable. Its presence
// also tells initTestCase() to leave the SQLite switches in place, since in the child they are the
// very thing under test.
const char childJournalVariable[] = "TST_SYNCJOURNALDB_CHILD_JOURNAL";

using Fixtures::RawJournal;

// Builds one INSERT for a metadata row. phash has to come from getPHash() over the same path,
// because it is the key of the row. The trailing semicolon lets callers chain several rows into
// one script, and columns not named here take the defaults of the schema.
QByteArray metadataRow(const QByteArray &path, int type, int encryptionStatus, const QByteArray &md5 = "etag")
{
    return QByteArrayLiteral("INSERT INTO metadata (phash, pathlen, path, type, md5, isE2eEncrypted) VALUES (")
        + QByteArray::number(SyncJournalDb::getPHash(path)) + ", " + QByteArray::number(path.size()) + ", '" + path + "', "
        + QByteArray::number(type) + ", '" + md5 + "', " + QByteArray::number(encryptionStatus) + ");";
}

// The order is that of a freshly created table, which newJournalGetsTheWholeSchema() compares
// exactly. A migrated table gets its missing columns appended at the end, so
// oldJournalIsMigrated() sorts both lists before it compares them.
const QStringList currentMetadataColumns = {
    "phash", "pathlen", "path", "inode", "uid", "gid", "mode", "modtime", "type", "md5", "fileid", "remotePerm", "filesize",
    "ignoredChildrenRemote", "contentChecksum", "contentChecksumTypeId", "e2eMangledName", "isE2eEncrypted", "e2eCertificateFingerprint",
    "isShared", "lastShareStateFetchedTimestmap", "sharedByMe", "lock", "lockType", "lockOwnerDisplayName", "lockOwnerId",
    "lockOwnerEditor", "lockTime", "lockTimeout", "lockToken", "isLivePhoto", "livePhotoFile", "quotaBytesUsed", "quotaBytesAvailable",
    "modtimeNanoseconds", "changeTime"};

// Kept sorted, because the queries that read the indexes back order them by name. Those queries
// also ask for sql IS NOT NULL, which leaves out the indexes SQLite makes by itself for primary
// keys.
const QStringList currentIndexes = {"blacklist_index", "caseconflicts_basePath", "metadata_e2e_id", "metadata_e2e_status",
    "metadata_fileid", "metadata_inode", "metadata_parent", "metadata_path"};

// A journal as an older client left it: fewer columns, no later indexes, quota
// columns without their default.
QByteArray oldJournalSql(bool quotaWithDefault)
{
    const QByteArray quota = quotaWithDefault ? "quotaBytesUsed BIGINT DEFAULT -1 NOT NULL, quotaBytesAvailable BIGINT DEFAULT -1 NOT NULL"
                                              : "quotaBytesUsed BIGINT, quotaBytesAvailable BIGINT";
    // The inserts into version, blacklist and uploadinfo name no columns, so their values must
    // match the old column lists one for one. Version 3.16 is new enough that opening forces no
    // rediscovery, which is why 'etag-docs' is expected to come through unchanged.
    return "CREATE TABLE metadata(phash INTEGER(8),pathlen INTEGER,path VARCHAR(4096),inode INTEGER,uid INTEGER,gid INTEGER,mode INTEGER,"
           "modtime INTEGER(8),type INTEGER,md5 VARCHAR(32),fileid VARCHAR(128),remotePerm VARCHAR(128),filesize BIGINT,"
        + quota
        + ",PRIMARY KEY(phash));"
          "CREATE INDEX metadata_fileid ON metadata(fileid);"
          "CREATE TABLE uploadinfo(path VARCHAR(4096),chunk INTEGER,transferid INTEGER,errorcount INTEGER,size INTEGER(8),modtime INTEGER(8),PRIMARY KEY(path));"
          "CREATE TABLE blacklist (path VARCHAR(4096),lastTryEtag VARCHAR[32],lastTryModtime INTEGER[8],retrycount INTEGER,errorstring VARCHAR[4096],PRIMARY KEY(path));"
          "CREATE TABLE conflicts(path TEXT PRIMARY KEY,baseFileId TEXT,baseEtag TEXT,baseModtime INTEGER);"
          "CREATE TABLE version(major INTEGER(8),minor INTEGER(8),patch INTEGER(8),custom VARCHAR(256));"
          "INSERT INTO version VALUES (3, 16, 2, '1234');"
          "INSERT INTO metadata (phash, pathlen, path, inode, type, md5, fileid, quotaBytesUsed, quotaBytesAvailable) VALUES ("
        + QByteArray::number(SyncJournalDb::getPHash("docs")) + ", 4, 'docs', 11, 2, 'etag-docs', 'id-docs', 500, 1000);"
        + "INSERT INTO blacklist VALUES ('docs/a.txt', 'etag-a', 99, 2, 'Server replied 507');"
        + "INSERT INTO uploadinfo VALUES ('docs/b.txt', 3, 77, 0, 1024, 99);";
}

// Gives each record the same etag, file id and time, so rows made with it are told apart by their
// path alone.
SyncJournalFileRecord fileRecord(const QByteArray &path)
{
    SyncJournalFileRecord record;
    record._path = path;
    record._type = ItemTypeFile;
    record._modtime = 1700000000;
    record._etag = "etag";
    record._fileId = "00000001id";
    return record;
}

// Returns the permission bits together with setuid, setgid and sticky. The mask takes off the file
// type: a regular file with st_mode 0100600 gives 0600. The -1 for a failed stat() equals no real
// mode, so a comparison fails instead of passing by accident.
int fileMode(const QString &path)
{
    struct stat st;
    if (::stat(path.toLocal8Bit().constData(), &st) != 0) {
        return -1;
    }
    return st.st_mode & 07777;
}

} // namespace

// Qt Test runs initTestCase() first and then the slots one after another on one object, with a
// _data slot filling the rows for the slot of the same name. Through the object the slots share
// only the temporary directory and the counter.
class TestSyncJournalDb : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    // Only grows, so the journals get folders j1, j2 and so on, also when one slot runs several
    // times over its data rows.
    int _counter = 0;

    QString newJournalPath() { return _dir.filePath(QStringLiteral("j%1/.sync_0123456789ab.db").arg(++_counter)); }

    // Creates the folder but not the database, so a test can decide whether SyncJournalDb or a raw
    // connection makes the file.
    QString makeJournalFolder()
    {
        const QString path = newJournalPath();
        QDir().mkpath(QFileInfo(path).absolutePath());
        return path;
    }

    // A journal with the current schema, closed again.
    QString makeCurrentJournal()
    {
        // The journal object ends with this function, and with it the lock on the file. Callers
        // depend on that, as many of them open the same path with a RawJournal right away.
        const QString path = makeJournalFolder();
        SyncJournalDb journal(path);
        journal.open();
        return path;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        // The switches are read once per process: this one runs without them.
        if (!qEnvironmentVariableIsSet(childJournalVariable)) {
            qunsetenv("FERNHOLD_SQLITE_JOURNAL_MODE");
            qunsetenv("FERNHOLD_SQLITE_LOCKING_MODE");
            qunsetenv("FERNHOLD_SQLITE_TEMP_STORE");
        }
        // Set once, before any slot opens a journal, because several tests run into a locked
        // database on purpose.
        SqlDatabase::setBusyPolicy({20, 3, 1000});
    }

    void makeDbName()
    {
        const QUrl url(QStringLiteral("https://cloud.example.org/remote.php/dav"));
        const QString folder = _dir.path() + QLatin1Char('/');
        const QString name = SyncJournalDb::makeDbName(folder, url, QStringLiteral("/Photos"), QStringLiteral("alice"));
        // Twelve lower-case hex digits between fixed parts. The file names written out by hand in
        // other tests, such as .sync_0123456789ab.db, keep to the same form.
        QVERIFY2(QRegularExpression(QStringLiteral("^\\.sync_[0-9a-f]{12}\\.db$")).match(name).hasMatch(), qPrintable(name));
        QCOMPARE(SyncJournalDb::makeDbName(folder, url, QStringLiteral("/Photos"), QStringLiteral("alice")), name);
        QVERIFY(SyncJournalDb::makeDbName(folder, url, QStringLiteral("/Photos"), QStringLiteral("bob")) != name);
        // The probe leaves nothing behind.
        QVERIFY(!QFileInfo::exists(folder + name));

        Fixtures::LogCapture log;
        const QString missingFolder = _dir.filePath(QStringLiteral("missing/"));
        // A folder that does not exist still yields the same name, so the local folder has no part
        // in it: url, remote path and user decide. The difference is the warning, and the log
        // capture starts just above so that only this call is counted.
        QCOMPARE(SyncJournalDb::makeDbName(missingFolder, url, QStringLiteral("/Photos"), QStringLiteral("alice")), name);
        QCOMPARE(log.matching(QStringLiteral("Could not find a writable database path")).size(), 1);
    }

    void pathHash_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<qint64>("hash");

        // The hash keys every row of existing journals: it must never change.
        QTest::newRow("the empty path") << QByteArray() << Q_INT64_C(-8235331962034358849);
        // The lengths are chosen around the block size of 24 bytes: 0, 1, 20, 24 and 38, the last
        // being 24 + 14. They cover a tail alone, a block alone and both together. Hashes are
        // signed 64-bit numbers, as SQLite integers are, so some of them are negative.
        QTest::newRow("one byte") << QByteArray("a") << Q_INT64_C(2110215103713784748);
        QTest::newRow("a tail of 20 bytes") << QByteArray("Documents/report.pdf") << Q_INT64_C(-1372946097153044194);
        QTest::newRow("exactly one block of 24 bytes") << QByteArray("abcdefghijklmnopqrstuvwx") << Q_INT64_C(-6239144262267182727);
        QTest::newRow("a block and a tail of 14 bytes") << QByteArray("Photos/2024/Holidays/beach-day-one.jpg") << Q_INT64_C(3354285824336642063);
    }

    void pathHash()
    {
        QFETCH(QByteArray, path);
        QFETCH(qint64, hash);
        QCOMPARE(SyncJournalDb::getPHash(path), hash);
    }

    void newJournalGetsTheWholeSchema()
    {
        const QString path = makeJournalFolder();
        Fixtures::LogCapture log;
        {
            SyncJournalDb journal(path);
            QVERIFY(!journal.exists());
            QVERIFY(journal.open());
            QVERIFY(journal.isOpen());
            QVERIFY(journal.exists());
            // Logged for a brand-new file too, although there is no folder row yet whose etag
            // could be invalidated.
            QCOMPARE(log.matching(QStringLiteral("Forcing remote re-discovery by deleting folder Etags")).size(), 1);
            // The journal and what SQLite keeps beside it are the user's alone.
            for (const char *suffix : {"", "-wal", "-shm", "-journal"}) {
                const QString file = path + QLatin1String(suffix);
                // Which side files exist depends on the journal and locking modes. With exclusive
                // locking, for example, SQLite may keep the index of the write-ahead log in memory
                // and make no -shm file. Missing ones are therefore passed over.
                if (QFileInfo::exists(file)) {
                    QCOMPARE(fileMode(file), 0600);
                }
            }
            // Has to be looked at while the journal is open, because the last connection to close
            // normally removes the log. It also shows that the loop above checked more than the
            // database file itself.
            QVERIFY(QFileInfo::exists(path + QLatin1String("-wal")));
        }

        // Opened only after the block above has closed the journal, whose lock would otherwise
        // turn these queries away.
        RawJournal raw(path);
        // Ordering by rowid lists the tables as they were entered into sqlite_master, so this pins
        // the order of creation as well as the names.
        QCOMPARE(raw.rows("SELECT name FROM sqlite_master WHERE type='table' ORDER BY rowid;"),
            (QStringList{"metadata", "key_value_store", "downloadinfo", "uploadinfo", "blacklist", "async_poll", "selectivesync",
                "checksumtype", "datafingerprint", "flags", "conflicts", "caseconflicts", "version", "e2EeLockedFolders"}));
        QCOMPARE(raw.rows("SELECT name FROM pragma_table_info('metadata');"), currentMetadataColumns);
        QCOMPARE(raw.rows("SELECT name FROM pragma_table_info('blacklist');"),
            (QStringList{"path", "lastTryEtag", "lastTryModtime", "retrycount", "errorstring", "lastTryTime", "ignoreDuration",
                "renameTarget", "errorCategory", "requestId"}));
        QCOMPARE(raw.rows("SELECT name FROM pragma_table_info('conflicts');").last(), QStringLiteral("basePath"));
        QCOMPARE(raw.rows("SELECT name FROM sqlite_master WHERE type='index' AND sql IS NOT NULL ORDER BY name;"), currentIndexes);
        // rows() gives one string per row with the columns joined by bars, so this is major 33,
        // minor 0, patch 7 and the custom field 26996.
        QCOMPARE(raw.rows("SELECT major, minor, patch, custom FROM version;"), QStringList{QStringLiteral("33|0|7|26996")});
        QCOMPARE(raw.rows("PRAGMA integrity_check;"), QStringList{QStringLiteral("ok")});
    }

    // Each row gives a stored version and what opening must do with it: invalidate folder etags or
    // not, repair the encryption status or not, and which version is left behind. The two are
    // decided separately: 3.16.4 gets the repair without a rediscovery, and 3.17.0 gets neither,
    // only a new version row.
    void versionRow_data()
    {
        QTest::addColumn<QByteArray>("storedVersion");
        QTest::addColumn<QString>("upgradeMessage");
        QTest::addColumn<bool>("rediscovery");
        QTest::addColumn<bool>("statusRepair");
        QTest::addColumn<QString>("versionAfter");

        QTest::newRow("a journal of 2.2 forces a rediscovery and is repaired")
            << QByteArray("2, 2, 5, '100'") << "upgrade form client < 2.3.0 detected! forcing remote discovery" << true << true << "33|0|7|26996";
        QTest::newRow("a journal of 1.8.1 forces a rediscovery")
            << QByteArray("1, 8, 1, '100'") << "possibleUpgradeFromBrisel_1_8_0_or_1 detected!" << true << true << "33|0|7|26996";
        QTest::newRow("a journal of 3.16 is repaired without a rediscovery") << QByteArray("3, 16, 4, '100'") << QString() << false << true << "33|0|7|26996";
        QTest::newRow("a journal of 3.17 is only restamped") << QByteArray("3, 17, 0, '100'") << QString() << false << false << "33|0|7|26996";
        // Major, minor and patch decide alone. 33, 0, 7 is already current, so the row is not
        // rewritten and its custom field stays 1 instead of becoming 26996.
        QTest::newRow("a journal of this version is left alone whatever its build") << QByteArray("33, 0, 7, '1'") << QString() << false << false << "33|0|7|1";
    }

    void versionRow()
    {
        QFETCH(QByteArray, storedVersion);
        QFETCH(QString, upgradeMessage);
        QFETCH(bool, rediscovery);
        QFETCH(bool, statusRepair);
        QFETCH(QString, versionAfter);

        const QString path = makeCurrentJournal();
        {
            RawJournal raw(path);
            // exec() returns the error text, so an empty string means that the whole script ran.
            // The old version row is deleted first, because the check at the end expects exactly
            // one.
            QCOMPARE(raw.exec("DELETE FROM version; INSERT INTO version VALUES (" + storedVersion + ");"
                + metadataRow("docs", ItemTypeDirectory, 0, "etag-docs") + metadataRow("online", ItemTypeVirtualDirectory, 0, "etag-online")),
                QString());
        }

        // Started after makeCurrentJournal(), so that what the first opening of the new file
        // logged is not counted here.
        Fixtures::LogCapture log;
        {
            SyncJournalDb journal(path);
            QVERIFY(journal.open());
        }
        if (!upgradeMessage.isEmpty()) {
            QCOMPARE(log.matching(upgradeMessage).size(), 1);
        }
        QCOMPARE(log.matching(QStringLiteral("migration: ensure proper encryption status in database")).size(), statusRepair ? 1 : 0);

        RawJournal raw(path);
        QCOMPARE(raw.rows("SELECT major, minor, patch, custom FROM version;"), QStringList{versionAfter});
        // A rediscovery invalidates the etags of folders, not of virtual ones.
        QCOMPARE(raw.rows("SELECT path, md5 FROM metadata ORDER BY path;"),
            (QStringList{rediscovery ? "docs|_invalid_" : "docs|etag-docs", "online|etag-online"}));
    }

    void encryptionStatusRepair_data()
    {
        // Rows as "path|type|status", before and after the repair.
        QTest::addColumn<QStringList>("before");
        // Must be listed in path order, since the rows are read back with ORDER BY path. The slash
        // sorts before the digit 2, which puts everything below enc ahead of enc2.
        QTest::addColumn<QStringList>("after");

        QTest::newRow("items directly inside an encrypted folder are marked, others left alone")
            << QStringList{"enc|2|2", "enc/a.txt|0|0", "enc/sub|2|0", "enc/online.txt|4|0", "enc/done.txt|0|3", "enc2|2|1", "enc2/inner|2|1",
                   "enc2/inner/deep.txt|0|0", "plain|2|0", "plain/b.txt|0|0", "top.txt|0|0"}
            << QStringList{"enc|2|2", "enc/a.txt|0|4", "enc/done.txt|0|3", "enc/online.txt|4|0", "enc/sub|2|4", "enc2|2|1", "enc2/inner|2|1",
                   "enc2/inner/deep.txt|0|4", "plain|2|0", "plain/b.txt|0|0", "top.txt|0|0"};
        // The string "|2|1" splits into an empty path, type 2 and status 1. top.txt has no slash,
        // so that row counts as its parent and it becomes 4; online.txt is spared again by its
        // type.
        QTest::newRow("top-level items have the empty path as parent")
            << QStringList{"|2|1", "top.txt|0|0", "online.txt|4|0"} << QStringList{"|2|1", "online.txt|4|0", "top.txt|0|4"};
    }

    void encryptionStatusRepair()
    {
        QFETCH(QStringList, before);
        QFETCH(QStringList, after);

        const QString path = makeCurrentJournal();
        {
            // Going back to 3.16 is what makes the next opening run the repair. At the current
            // version it would be skipped and the rows would stay as they are.
            QByteArray sql = "UPDATE version SET major=3, minor=16;";
            for (const auto &row : before) {
                const auto fields = row.split(QLatin1Char('|'));
                sql += metadataRow(fields[0].toUtf8(), fields[1].toInt(), fields[2].toInt());
            }
            // The temporary RawJournal lasts until the end of the statement, so its connection is
            // gone before the journal below opens the same file.
            QCOMPARE(RawJournal(path).exec(sql), QString());
        }
        {
            SyncJournalDb journal(path);
            QVERIFY(journal.open());
        }
        QCOMPARE(RawJournal(path).rows("SELECT path, type, isE2eEncrypted FROM metadata ORDER BY path;"), after);
    }

    void oldJournalIsMigrated_data()
    {
        QTest::addColumn<bool>("quotaWithDefault");
        QTest::addColumn<QString>("quotaAfter");

        // oldJournalSql() stores 500 and 1000. Columns declared without the default are replaced,
        // so both values come back as -1; columns that already have it are left alone and keep
        // them.
        QTest::newRow("quota columns without a default are made again, losing their values") << false << "-1|-1";
        QTest::newRow("quota columns with the default keep their values") << true << "500|1000";
    }

    void oldJournalIsMigrated()
    {
        QFETCH(bool, quotaWithDefault);
        QFETCH(QString, quotaAfter);

        const QString path = makeJournalFolder();
        QCOMPARE(RawJournal(path).exec(oldJournalSql(quotaWithDefault)), QString());

        {
            SyncJournalDb journal(path);
            QVERIFY(journal.open());
        }

        RawJournal raw(path);
        QStringList columns = raw.rows("SELECT name FROM pragma_table_info('metadata');");
        QStringList expectedColumns = currentMetadataColumns;
        columns.sort();
        expectedColumns.sort();
        QCOMPARE(columns, expectedColumns);
        // Reads the declaration and not just the values: "-1|1" is a default of -1 on a column
        // that is NOT NULL. The column name notnull is quoted because SQLite also knows NOTNULL as
        // an operator.
        QCOMPARE(raw.rows("SELECT name, dflt_value, \"notnull\" FROM pragma_table_info('metadata') WHERE name LIKE 'quota%';"),
            (QStringList{"quotaBytesUsed|-1|1", "quotaBytesAvailable|-1|1"}));
        QCOMPARE(raw.rows("SELECT path, fileid, md5, quotaBytesUsed, quotaBytesAvailable FROM metadata;"),
            QStringList{QStringLiteral("docs|id-docs|etag-docs|") + quotaAfter});
        // Rows of the older journal know whole seconds only, until a run
        // writes them again.
        QCOMPARE(raw.rows("SELECT modtimeNanoseconds, changeTime FROM metadata;"), QStringList{QStringLiteral("0|0")});
        // quote() turns a NULL into the text NULL, which keeps it distinct from an empty string in
        // the joined row. Columns that the migration adds to the blacklist stay NULL for entries
        // written before it.
        QCOMPARE(raw.rows("SELECT path, errorstring, quote(lastTryTime), quote(ignoreDuration), quote(requestId) FROM blacklist;"),
            QStringList{QStringLiteral("docs/a.txt|Server replied 507|NULL|NULL|NULL")});
        // SQLite appends added columns, so the last one shows that the migration reached this
        // table.
        QCOMPARE(raw.rows("SELECT name FROM pragma_table_info('uploadinfo');").last(), QStringLiteral("contentChecksum"));
        QCOMPARE(raw.rows("SELECT name FROM pragma_table_info('conflicts');").last(), QStringLiteral("basePath"));
        QCOMPARE(raw.rows("SELECT name FROM sqlite_master WHERE type='index' AND sql IS NOT NULL ORDER BY name;"), currentIndexes);
        QCOMPARE(raw.rows("SELECT major, minor, patch FROM version;"), QStringList{QStringLiteral("33|0|7")});
        QCOMPARE(raw.rows("PRAGMA integrity_check;"), QStringList{QStringLiteral("ok")});
    }

    void migratingAgainChangesNothing()
    {
        const QString path = makeJournalFolder();
        QCOMPARE(RawJournal(path).exec(oldJournalSql(false)), QString());
        {
            SyncJournalDb journal(path);
            QVERIFY(journal.open());
        }
        // SQLite raises schema_version with every change to the schema. Comparing it also catches
        // a column that is dropped and made again with the same text, which the SQL alone would
        // not show. The quota value is included because such a step would reset it.
        const auto schemaOf = [&path] {
            RawJournal raw(path);
            return raw.rows("PRAGMA schema_version;") + raw.rows("SELECT sql FROM sqlite_master ORDER BY name;")
                + raw.rows("SELECT quotaBytesUsed FROM metadata;");
        };
        const QStringList before = schemaOf();
        {
            SyncJournalDb journal(path);
            QVERIFY(journal.open());
        }
        QCOMPARE(schemaOf(), before);
    }

    void busyJournalIsKept()
    {
        const QString path = makeCurrentJournal();
        RawJournal other(path);
        QCOMPARE(other.exec("INSERT INTO key_value_store VALUES ('marker', 'kept');"), QString());
        // In write-ahead mode BEGIN EXCLUSIVE alone still lets others read. Exclusive locking mode
        // together with a read inside the transaction makes this connection hold the whole file,
        // so the journal below cannot even look at it.
        QCOMPARE(other.exec("PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; SELECT count(*) FROM version;"), QString());

        Fixtures::LogCapture log;
        {
            SyncJournalDb journal(path);
            QVERIFY(!journal.open());
            QVERIFY(!journal.isOpen());
        }
        // A locked database must count as an error and not as a broken file. A broken one would be
        // removed, and the marker row written above would be lost with it.
        QCOMPARE(log.matching(QStringLiteral("Error opening the db:")).size(), 1);
        QVERIFY(log.matching(QStringLiteral("removing broken db")).isEmpty());

        // Neither COMMIT nor the change of locking mode gives the lock up at once. SQLite lets go
        // at the next access to the database, which is what the final SELECT is for.
        QCOMPARE(other.exec("COMMIT; PRAGMA locking_mode=NORMAL; SELECT count(*) FROM version;"), QString());
        {
            SyncJournalDb journal(path);
            QVERIFY(journal.open());
        }
        QCOMPARE(other.rows("SELECT value FROM key_value_store WHERE key='marker';"), QStringList{QStringLiteral("kept")});
    }

    void openJournalKeepsOtherConnectionsOutBeforeItsFirstWrite()
    {
        // A journal of the current version: opening it writes nothing.
        const QString path = makeCurrentJournal();
        SyncJournalDb journal(path);
        QVERIFY(journal.open());
        SyncJournalFileRecord record;
        QVERIFY(journal.getFileRecord(QByteArrayLiteral("missing.txt"), &record));

        // The error text must not be empty here, and the same statement must succeed after
        // close(). That pins the failure on the lock of the journal and not on the query.
        QVERIFY(!RawJournal(path).exec("SELECT count(*) FROM metadata;").isEmpty());
        journal.close();
        QCOMPARE(RawJournal(path).exec("SELECT count(*) FROM metadata;"), QString());
    }

    void failedStatementClosesAndTheNextOperationReconnects()
    {
        const QString path = makeCurrentJournal();
        {
            RawJournal raw(path);
            // From version 3.17 the opening only has to rewrite the version row, and the trigger
            // aborts exactly that update. This gives a statement that fails at a known place while
            // the rest of the schema is in order.
            QCOMPARE(raw.exec("UPDATE version SET major=3, minor=17;"
                              "CREATE TRIGGER frozen BEFORE UPDATE ON version BEGIN SELECT RAISE(ABORT, 'version is frozen'); END;"),
                QString());
        }

        SyncJournalDb journal(path);
        {
            Fixtures::LogCapture log;
            QVERIFY(!journal.open());
            QVERIFY(!journal.isOpen());
            QCOMPARE(log.matching(QStringLiteral("SQL Error \"Update version\"")).size(), 1);
        }

        // Works only if the failed opening let go of the file; a connection still holding its lock
        // would keep the trigger from being dropped. The same journal object must then open
        // normally, so it may not remember the failure.
        QCOMPARE(RawJournal(path).exec("DROP TRIGGER frozen;"), QString());
        QVERIFY(journal.open());
        journal.close();
        QCOMPARE(RawJournal(path).rows("SELECT major, minor, patch FROM version;"), QStringList{QStringLiteral("33|0|7")});
    }

    // The view offers path and baseEtag but no basePath. The migration therefore tries to add that
    // column, which SQLite refuses for a view, and open() has to fail in the middle of updating
    // the structure.
    void failedMigrationStepDoesNotConnectAgain()
    {
        const QString path = makeCurrentJournal();
        // A view in place of a table: adding the missing column fails.
        QCOMPARE(RawJournal(path).exec("DROP TABLE conflicts; CREATE VIEW conflicts AS SELECT path, md5 AS baseEtag FROM metadata;"), QString());

        SyncJournalDb journal(path);
        {
            Fixtures::LogCapture log;
            QVERIFY(!journal.open());
            QVERIFY(!journal.isOpen());
            QCOMPARE(log.matching(QStringLiteral("SQL Error \"updateMetadataTableStructure: add basePath column\"")).size(), 1);
            QCOMPARE(log.matching(QStringLiteral("Failed to update the database structure!")).size(), 1);
            // This line belongs to connecting. Finding it once shows that the failing step did not
            // start a second connection within the same open().
            QCOMPARE(log.matching(QStringLiteral("sqlite3 version")).size(), 1);
        }

        // After this neither a view nor a table of that name exists, so the next opening has to
        // create conflicts from nothing, with basePath as its last column.
        QCOMPARE(RawJournal(path).exec("DROP VIEW conflicts;"), QString());
        QVERIFY(journal.open());
        journal.close();
        QCOMPARE(RawJournal(path).rows("SELECT name FROM pragma_table_info('conflicts');").last(), QStringLiteral("basePath"));
    }

    void failedCommitDoesNotOutliveTheConnection()
    {
        // With a rollback journal a reader keeps the journal from committing.
        FileSystem::setVolumeFileSystemNameLookup([](const QString &) { return QStringLiteral("FAT32"); });
        const QString path = makeCurrentJournal();
        // An older version gives the opening a row to write. Without a write there would be
        // nothing for the COMMIT to fail on.
        QCOMPARE(RawJournal(path).exec("UPDATE version SET major=3, minor=17;"), QString());

        SyncJournalDb journal(path);
        // Taken away before open(), so the journal must have settled on its mode while it was
        // constructed. Moving this line above the constructor would bring back the real file
        // system.
        FileSystem::setVolumeFileSystemNameLookup({});
        {
            RawJournal reader(path);
            // BEGIN alone takes no lock; the SELECT takes a shared one and keeps it until COMMIT.
            // With a rollback journal a writer can prepare changes next to a reader but needs the
            // file to itself to commit, so the COMMIT of the journal fails while its open() still
            // succeeds.
            QCOMPARE(reader.exec("BEGIN; SELECT count(*) FROM version;"), QString());
            Fixtures::LogCapture log;
            QVERIFY(journal.open());
            journal.close();
            QVERIFY(!log.matching(QStringLiteral("ERROR committing to the database:")).isEmpty());
            QCOMPARE(reader.exec("COMMIT;"), QString());
        }

        // Closing ended the transaction whose COMMIT failed: the next
        // connect runs in transactions of its own again.
        Fixtures::LogCapture log;
        QVERIFY(journal.open());
        journal.commit(QStringLiteral("after the reader left"));
        journal.close();
        QVERIFY2(log.matching(QStringLiteral("ERROR")).isEmpty(), qPrintable(log.matching(QStringLiteral("ERROR")).join(QLatin1Char('\n'))));
        // The failed COMMIT threw the first rewrite of this row away. Reading 33|0|7 now shows
        // that the second opening wrote it again and that its transaction reached the file.
        QCOMPARE(RawJournal(path).rows("SELECT major, minor, patch FROM version;"), QStringList{QStringLiteral("33|0|7")});
    }

    void commitWaitsUntilTheHookHasPutItsDataOnDisk()
    {
        const QString path = makeCurrentJournal();
        SyncJournalDb journal(path);
        QVERIFY(journal.open());
        int calls = 0;
        bool onDisk = false;
        int owner = 0;
        // The hook captures by reference, so the test can flip onDisk under it, and returning
        // false holds the commit back. The address of owner is the key under which it is
        // registered; the value behind it is not used.
        journal.setBeforeCommit(&owner, [&] {
            ++calls;
            return onDisk;
        });
        // Reads over a connection of its own, so it sees committed rows only and needs the journal
        // to be closed. That is why each call below comes after a close().
        const auto hasRecord = [&path](const QByteArray &file) {
            return RawJournal(path).rows("SELECT count(*) FROM metadata WHERE path='" + file + "';") == QStringList{QStringLiteral("1")};
        };

        // Nothing is committed on top of what is not on the disk yet, also
        // not when the journal closes: the record is never written.
        journal.commit(QStringLiteral("before the writes"));
        QVERIFY(journal.setFileRecord(fileRecord("docs/a.txt")));
        journal.commit(QStringLiteral("flush failed"));
        // One call although commit() ran twice: the hook was not asked by the commit made before
        // the record was written, only by the one after it.
        QCOMPARE(calls, 1);
        journal.close();
        // close() tries to commit what is still pending, asks the hook once more and is refused
        // again. The record is then dropped instead of being written behind the back of the hook.
        QCOMPARE(calls, 2);
        QVERIFY(!hasRecord("docs/a.txt"));

        onDisk = true;
        QVERIFY(journal.open());
        journal.commit(QStringLiteral("before the writes"));
        QVERIFY(journal.setFileRecord(fileRecord("docs/b.txt")));
        const int callsBeforeFlushed = calls;
        journal.commit(QStringLiteral("flushed"));
        QCOMPARE(calls, callsBeforeFlushed + 1);
        journal.close();
        QVERIFY(hasRecord("docs/b.txt"));

        // Only its owner removes it; without it the journal commits as before.
        int other = 0;
        // Removing with the wrong address must change nothing, which the extra call counted at
        // "still hooked" confirms. That commit has no new record to write and asks the hook all
        // the same.
        journal.removeBeforeCommit(&other);
        QVERIFY(journal.open());
        journal.commit(QStringLiteral("before the writes"));
        const int callsHooked = calls;
        journal.commit(QStringLiteral("still hooked"));
        QCOMPARE(calls, callsHooked + 1);
        journal.removeBeforeCommit(&owner);
        // A hook that was still registered would now refuse the commit. The unchanged counter and
        // the stored docs/c.txt together show that it is gone.
        onDisk = false;
        const int callsBefore = calls;
        QVERIFY(journal.setFileRecord(fileRecord("docs/c.txt")));
        journal.commit(QStringLiteral("no hook"));
        journal.close();
        QCOMPARE(calls, callsBefore);
        QVERIFY(hasRecord("docs/c.txt"));
    }

    void vanishedFileFailsOnceThenStartsAfresh()
    {
        const QString path = makeJournalFolder();
        SyncJournalDb journal(path);
        QVERIFY(journal.open());
        for (const char *suffix : {"", "-wal", "-shm"}) {
            QFile::remove(path + QLatin1String(suffix));
        }

        Fixtures::LogCapture log;
        // On Unix a deleted file stays usable through an open descriptor, so SQLite itself reports
        // nothing. The journal has to compare with its path: it finds no file there, fails this
        // one call and drops the connection, which leaves the next open() free to create a new
        // file.
        QVERIFY(!journal.open());
        QCOMPARE(log.matching(QStringLiteral("Database open, but file")).size(), 1);
        QVERIFY(journal.open());
        QVERIFY(QFileInfo::exists(path));
        journal.close();
        // The version row shows that the replacement went through the full set-up and is not just
        // an empty file.
        QCOMPARE(RawJournal(path).rows("SELECT major FROM version;"), QStringList{QStringLiteral("33")});
    }

    void recordOperationsNoticeTheVanishedFile_data()
    {
        QTest::addColumn<bool>("movedAside");

        QTest::newRow("a removed file is noticed and the journal starts afresh") << false;
        QTest::newRow("a file moved aside is noticed and gets no later writes") << true;
    }

    void recordOperationsNoticeTheVanishedFile()
    {
        QFETCH(bool, movedAside);
        const QString path = makeJournalFolder();
        const QString aside = path + QStringLiteral(".aside");
        SyncJournalDb journal(path);
        QVERIFY(journal.open());
        QVERIFY(journal.setFileRecord(fileRecord("before")));

        for (const char *suffix : {"", "-wal", "-shm"}) {
            const QString name = path + QLatin1String(suffix);
            if (movedAside) {
                QFile::rename(name, aside + QLatin1String(suffix));
            } else {
                QFile::remove(name);
            }
        }

        // Writes go on until the journal looks at its path again; the first
        // one after that fails, once, and the next starts a new file.
        Fixtures::LogCapture log;
        QDeadlineTimer patience(60000);
        bool failed = false;
        // The journal does not look at its path on each write, so an unknown number of these
        // succeed and land in the old file. The limit of 60 seconds only ends a run in which the
        // loss is never noticed.
        while (!failed && !patience.hasExpired()) {
            failed = !journal.setFileRecord(fileRecord("during"));
        }
        QVERIFY(failed);
        QCOMPARE(log.matching(QStringLiteral("Database open, but file")).size(), 1);
        QVERIFY(journal.setFileRecord(fileRecord("after")));
        QVERIFY(QFileInfo::exists(path));
        journal.close();

        // before and during were written to the old file, so after is the single row in the new
        // one.
        QCOMPARE(RawJournal(path).rows("SELECT path FROM metadata;"), QStringList{QStringLiteral("after")});
        if (movedAside) {
            // A renamed file goes on receiving writes through the open connection, so it may well
            // hold during rows. It must not hold after, which would mean that the old connection
            // was still in use.
            QVERIFY(RawJournal(aside).rows("SELECT path FROM metadata WHERE path = 'after';").isEmpty());
        }
    }

    void journalModeFollowsTheFileSystem_data()
    {
        QTest::addColumn<QString>("fileSystem");
        QTest::addColumn<QString>("journalMode");
        QTest::addColumn<QString>("synchronous");
        QTest::addColumn<int>("headerVersion"); // 1: rollback journal, 2: write-ahead log

        // The sync level goes with the journal mode: a rollback journal is paired with FULL and a
        // write-ahead log with NORMAL. Both are checked so that one cannot change without the
        // other.
        QTest::newRow("FAT32 media use a rollback journal") << "FAT32" << "delete" << "FULL" << 1;
        QTest::newRow("exFAT media use a rollback journal") << "exFAT" << "delete" << "FULL" << 1;
        QTest::newRow("NTFS uses a write-ahead log") << "NTFS" << "wal" << "NORMAL" << 2;
        QTest::newRow("ext4 uses a write-ahead log") << "ext4" << "wal" << "NORMAL" << 2;
    }

    void journalModeFollowsTheFileSystem()
    {
        QFETCH(QString, fileSystem);
        QFETCH(QString, journalMode);
        QFETCH(QString, synchronous);
        QFETCH(int, headerVersion);

        // The lookup ignores the path it is asked about, so the temporary folder passes for
        // whatever file system the row names. It has to be in place before the journal is
        // constructed.
        FileSystem::setVolumeFileSystemNameLookup([fileSystem](const QString &) { return fileSystem; });
        const QString path = makeJournalFolder();
        Fixtures::LogCapture log;
        {
            SyncJournalDb journal(path);
            QVERIFY(journal.open());
        }
        // An empty function takes the fake away. This comes before the comparisons, because a
        // failing one leaves the slot at once and later tests would inherit the faked name.
        FileSystem::setVolumeFileSystemNameLookup({});

        QCOMPARE(log.matching(QStringLiteral("sqlite3 journal_mode= \"%1\"").arg(journalMode)).size(), 1);
        QCOMPARE(log.matching(QStringLiteral("sqlite3 synchronous= \"%1\"").arg(synchronous)).size(), 1);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The log lines say what was asked for, while the header says what the file really became.
        // Byte 18 of an SQLite file holds the format version for writing, and read(19) returns
        // bytes 0 to 18, just enough to reach it.
        QCOMPARE(int(file.read(19).at(18)), headerVersion);
    }

    void environmentSwitches_data()
    {
        QTest::addColumn<QByteArray>("variable");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QStringList>("unexpected");

        const QByteArray journalMode = "FERNHOLD_SQLITE_JOURNAL_MODE";
        const QByteArray lockingMode = "FERNHOLD_SQLITE_LOCKING_MODE";
        const QByteArray tempStore = "FERNHOLD_SQLITE_TEMP_STORE";

        QTest::newRow("wal from the environment syncs NORMAL")
            << journalMode << QByteArray("wal") << QStringList{"sqlite3 journal_mode= \"wal\"", "sqlite3 synchronous= \"NORMAL\""} << QStringList();
        // SQLite reports its modes in lower case, so DELETE in the environment appears as "delete"
        // in the log.
        QTest::newRow("DELETE from the environment syncs FULL")
            << journalMode << QByteArray("DELETE") << QStringList{"sqlite3 journal_mode= \"delete\"", "sqlite3 synchronous= \"FULL\""} << QStringList();
        QTest::newRow("a journal mode SQLite does not take is ignored")
            << journalMode << QByteArray("OFF; DROP TABLE version") << QStringList{"Ignoring FERNHOLD_SQLITE_JOURNAL_MODE", "sqlite3 journal_mode= \"wal\""}
            << QStringList{"SQL Error"};
        QTest::newRow("the journal is locked exclusively by default") << QByteArray() << QByteArray() << QStringList{"sqlite3 locking_mode= \"exclusive\""}
                                                                    << QStringList{"sqlite3 with temp_store"};
        QTest::newRow("NORMAL locking from the environment") << lockingMode << QByteArray("NORMAL") << QStringList{"sqlite3 locking_mode= \"normal\""}
                                                           << QStringList();
        QTest::newRow("a locking mode SQLite does not take is ignored")
            << lockingMode << QByteArray("SHARED") << QStringList{"Ignoring FERNHOLD_SQLITE_LOCKING_MODE", "sqlite3 locking_mode= \"exclusive\""}
            << QStringList();
        QTest::newRow("temp store from the environment") << tempStore << QByteArray("MEMORY") << QStringList{"sqlite3 with temp_store = \"MEMORY\""}
                                                       << QStringList();
        QTest::newRow("a temp store SQLite does not take is ignored")
            << tempStore << QByteArray("2; DROP TABLE metadata") << QStringList{"Ignoring FERNHOLD_SQLITE_TEMP_STORE"}
            << QStringList{"sqlite3 with temp_store", "SQL Error"};
    }

    // The switches are read once per process, so each case runs in a child.
    void environmentSwitches()
    {
        QFETCH(QByteArray, variable);
        QFETCH(QByteArray, value);
        QFETCH(QStringList, expected);
        QFETCH(QStringList, unexpected);

        // Starts from the environment that initTestCase() has cleared of the switches, so the
        // child sees none but the one this row sets.
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(childJournalVariable), makeJournalFolder());
        if (!variable.isEmpty()) {
            environment.insert(QString::fromLatin1(variable), QString::fromLatin1(value));
        }
        QProcess child;
        child.setProcessEnvironment(environment);
        // Log lines and test results may go to different channels. Merging them puts both into one
        // text that can be searched and shown on failure.
        child.setProcessChannelMode(QProcess::MergedChannels);
        // Naming a slot on the command line makes the test program run only that one, apart from
        // the set-up, so the child does not start children of its own.
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("childOpensJournal")});
        QVERIFY(child.waitForFinished(120000));
        const QString output = QString::fromUtf8(child.readAll());
        // The exit code of a Qt Test program counts its failed tests, so 0 means that the checks
        // inside the child passed as well.
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, qPrintable(output));
        for (const auto &text : expected) {
            QVERIFY2(output.contains(text), qPrintable(text + QLatin1String(" missing in:\n") + output));
        }
        for (const auto &text : unexpected) {
            QVERIFY2(!output.contains(text), qPrintable(text + QLatin1String(" found in:\n") + output));
        }
    }

    void childOpensJournal()
    {
        const QString path = qEnvironmentVariable(childJournalVariable);
        if (path.isEmpty()) {
            QSKIP("runs as the child of environmentSwitches");
        }
        // Fixes the default at wal whatever the temporary directory lies on. The cases with an
        // ignored journal mode expect to fall back to exactly that.
        FileSystem::setVolumeFileSystemNameLookup([](const QString &) { return QStringLiteral("ext4"); });
        SyncJournalDb journal(path);
        QVERIFY(journal.open());
        journal.close();
        // Two rows mean that both tables exist, also after the cases whose values name one of them
        // in a DROP TABLE.
        QCOMPARE(RawJournal(path).rows("SELECT count(*) FROM sqlite_master WHERE name IN ('version', 'metadata');"), QStringList{"2"});
    }

    // File lists hold suffixes: the empty one is the database itself, and "-wal/" with its slash
    // is a folder at the name of the log. The lists of what is left follow the order in which
    // present() tries the suffixes.
    void maybeMigrateDb_data()
    {
        QTest::addColumn<QStringList>("oldFiles");
        QTest::addColumn<QStringList>("staleNewFiles");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QStringList>("newFilesAfter");
        QTest::addColumn<QStringList>("oldFilesAfter");

        QTest::newRow("without an old journal nothing changes") << QStringList() << QStringList{""} << true << QStringList{""} << QStringList();
        QTest::newRow("an old journal without a log moves alone") << QStringList{""} << QStringList() << true << QStringList{""} << QStringList();
        QTest::newRow("an old journal moves together with its log")
            << QStringList{"", "-wal", "-shm"} << QStringList() << true << QStringList{"", "-wal", "-shm"} << QStringList();
        QTest::newRow("stale files at the new name give way")
            << QStringList{"", "-wal"} << QStringList{"", "-wal", "-shm", "-journal"} << true << QStringList{"", "-wal"} << QStringList();
        // The folder cannot be removed as a file would be, so clearing the new name fails. Nothing
        // may have moved by then: the database and its log both have to be at the old name still.
        QTest::newRow("a new name that cannot be cleared leaves the old journal alone")
            << QStringList{"", "-wal"} << QStringList{"-wal/"} << false << QStringList{"-wal/"} << QStringList{"", "-wal"};
    }

    void maybeMigrateDb()
    {
        QFETCH(QStringList, oldFiles);
        QFETCH(QStringList, staleNewFiles);
        QFETCH(bool, result);
        QFETCH(QStringList, newFilesAfter);
        QFETCH(QStringList, oldFilesAfter);

        const QString folder = QFileInfo(makeJournalFolder()).absolutePath() + QLatin1Char('/');
        const QString oldName = folder + QLatin1String(".rezir_journal.db");
        const QString newName = folder + QLatin1String(".sync_0123456789ab.db");
        const auto write = [](const QString &path, const QByteArray &content) {
            if (path.endsWith(QLatin1Char('/'))) {
                // A folder with content, which no file removal takes away.
                QDir().mkpath(path);
                QFile file(path + QLatin1String("inside"));
                return file.open(QIODevice::WriteOnly);
            }
            QFile file(path);
            return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
        };
        for (const auto &suffix : oldFiles) {
            // The content names its origin, for example "old-wal" against "stale-wal". The last
            // loop of this test can thus tell a moved file from a leftover with the same name.
            QVERIFY(write(oldName + suffix, "old" + suffix.toLatin1()));
        }
        for (const auto &suffix : staleNewFiles) {
            QVERIFY(write(newName + suffix, "stale" + suffix.toLatin1()));
        }

        Fixtures::LogCapture log;
        QCOMPARE(SyncJournalDb::maybeMigrateDb(folder, newName), result);
        if (result) {
            QVERIFY(log.matching(QStringLiteral("Database migration:")).isEmpty());
        }

        const auto present = [](const QString &base) {
            QStringList suffixes;
            for (const char *suffix : {"", "-wal", "-shm", "-journal", "-wal/"}) {
                const QString path = base + QLatin1String(suffix);
                // A folder at the log's name exists under both "-wal" and "-wal/". Requiring that
                // the slash agrees with isDir() lists it once, under the suffix that tells it from
                // a file.
                if (QFileInfo::exists(path) && QFileInfo(path).isDir() == path.endsWith(QLatin1Char('/'))) {
                    suffixes.append(QLatin1String(suffix));
                }
            }
            return suffixes;
        };
        QCOMPARE(present(newName), newFilesAfter);
        QCOMPARE(present(oldName), oldFilesAfter);
        // What moved is the old journal, not what lay at the new name before.
        for (const auto &suffix : oldFiles) {
            // After a refused migration the files must still be at the old name with their old
            // content, so the check follows the result instead of being skipped.
            const QString moved = (result ? newName : oldName) + suffix;
            QFile file(moved);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), "old" + suffix.toLatin1());
        }
    }

    void migrationThatFailsHalfWayMovesBack()
    {
        if (!Fixtures::isRoot()) {
            QSKIP("needs root to make a file that the unprivileged user cannot move");
        }
        // In a sticky folder the unprivileged user may move its own log but
        // not root's database: the move of the database fails after the log's.
        QDir().mkpath(_dir.filePath(QStringLiteral("sticky")));
        const QString folder = _dir.filePath(QStringLiteral("sticky/"));
        // QTemporaryDir makes its folder accessible to its owner alone. The unprivileged user
        // needs to pass through it to reach the sticky folder below.
        QCOMPARE(::chmod(_dir.path().toLocal8Bit().constData(), 0755), 0);
        // 01777 lets everybody create files, while the sticky bit allows only the owner of a file,
        // the owner of the folder or root to rename one. It is set with chmod because a umask
        // would cut down the mode of a new folder.
        QCOMPARE(::chmod(folder.toLocal8Bit().constData(), 01777), 0);
        const QString oldName = folder + QLatin1String(".rezir_journal.db");
        const QString newName = folder + QLatin1String(".sync_0123456789ab.db");
        {
            QFile database(oldName);
            QVERIFY(database.open(QIODevice::WriteOnly));
            database.write("old");
        }

        // Problems come back as text because the Qt Test macros leave their function with a plain
        // return, which does not fit a lambda that returns a string. An empty string means
        // success.
        const QString failure = Fixtures::runUnprivileged([&]() -> QString {
            QFile log(oldName + QLatin1String("-wal"));
            if (!log.open(QIODevice::WriteOnly) || log.write("old-wal") != 7) {
                return QStringLiteral("could not write the log");
            }
            log.close();
            // The log belongs to this user and can move, the database belongs to root and cannot.
            // The log then has to go back, since a database parted from its log lacks the commits
            // that exist only there.
            if (SyncJournalDb::maybeMigrateDb(folder, newName)) {
                return QStringLiteral("the migration reported success");
            }
            if (!QFileInfo::exists(oldName + QLatin1String("-wal")) || QFileInfo::exists(newName + QLatin1String("-wal"))) {
                return QStringLiteral("the log was not moved back");
            }
            if (QFileInfo::exists(newName)) {
                return QStringLiteral("a database appeared at the new name");
            }
            return {};
        });
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QVERIFY(QFileInfo::exists(oldName));
    }

    void concurrentUseIsSerialized()
    {
        // Every operation holds the journal's lock for its whole run. Two
        // threads that open, commit and close at the same time leave a sound
        // journal behind.
        const QString path = makeJournalFolder();
        SyncJournalDb journal(path);
        QVERIFY(journal.open());

        // The workers only count, and the main thread compares after both have ended, because the
        // checking macros are meant for the thread that runs the test.
        std::atomic<int> failedOpens{0};
        const auto worker = [&journal, &failedOpens] {
            for (int i = 0; i < 60; ++i) {
                switch (i % 4) {
                case 0:
                    journal.commitIfNeededAndStartNewTransaction(QStringLiteral("worker"));
                    break;
                case 1:
                    journal.commit(QStringLiteral("worker"), true);
                    break;
                case 2:
                    journal.close();
                    break;
                default:
                    // The other thread may have opened or closed the journal just before. open()
                    // has to succeed in either case, so a single failure counts.
                    if (!journal.open()) {
                        ++failedOpens;
                    }
                }
            }
        };
        QScopedPointer<QThread> first(QThread::create(worker));
        QScopedPointer<QThread> second(QThread::create(worker));
        first->start();
        second->start();
        // Both threads must have ended before the counter is read and before the scoped pointers
        // delete them, as destroying a running QThread aborts the program.
        first->wait();
        second->wait();

        QCOMPARE(failedOpens.load(), 0);
        // The last step of each worker is an open, since 59 % 4 is 3, but the other thread may
        // still close after it. Opening and closing once more gives a known state before the raw
        // connection reads the file.
        QVERIFY(journal.open());
        journal.close();
        RawJournal raw(path);
        QCOMPARE(raw.rows("PRAGMA integrity_check;"), QStringList{QStringLiteral("ok")});
        QCOMPARE(raw.rows("SELECT major, minor, patch FROM version;"), QStringList{QStringLiteral("33|0|7")});
    }
};

QTEST_GUILESS_MAIN(TestSyncJournalDb)
#include "tst_syncjournaldb.moc"
