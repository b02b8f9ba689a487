/*
 * Tests the SQLite wrapper against real files in a temporary folder: opening and checking a
 * database, preparing, binding and running statements, caching them, and coping with locks held by
 * others. SqlDatabase owns the connection, SqlQuery works on it, and PreparedSqlQueryManager keeps
 * statements for reuse. RawConnection bypasses the wrapper, to build test data and to hold locks.
 * The busy policy is shared by all tests, so one that changes it must put it back before it
 * returns.
 */
#include "common/preparedsqlquerymanager.h"
#include "common/sqldatabase.h"
#include "common/sqlquery.h"

#include "logcapture.h"

#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <QtTest/QtTest>

#include <functional>
#include <utility>

#include <sqlite3.h>
#include <sys/stat.h>

using namespace FHX;

namespace {

// A second, plain connection to the same file, as another process would hold it.
class RawConnection
{
public:
    explicit RawConnection(const QString &path)
    {
        sqlite3_open_v2(path.toUtf8().constData(), &_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    }
    // Closing also rolls back an open transaction and gives up its locks.
    ~RawConnection() { sqlite3_close(_db); }
    // sqlite3_exec runs statements separated by semicolons in turn and stops at the first that
    // fails, returning its code; SQLITE_OK therefore covers the whole text.
    int exec(const char *sql) { return sqlite3_exec(_db, sql, nullptr, nullptr, nullptr); }

private:
    sqlite3 *_db = nullptr;
};

// Returns the permission bits without the file type, or -1 if the file can't be examined, which no
// real mode equals.
int fileMode(const QString &path)
{
    struct stat st;
    if (::stat(path.toLocal8Bit().constData(), &st) != 0) {
        return -1;
    }
    return st.st_mode & 07777;
}

// Collects the first column as text. next() runs the statement itself, so no exec() is needed
// before the loop.
QStringList column(SqlDatabase &db, const QByteArray &sql)
{
    SqlQuery query(sql, db);
    QStringList values;
    while (query.next().hasData) {
        values.append(query.stringValue(0));
    }
    return values;
}

} // namespace

class TestSqlDatabase : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    // Counts up with each path handed out, so tests don't share a file by accident. The current
    // number also lets a test name its latest file again.
    int _fileCounter = 0;

    QString newPath() { return _dir.filePath(QStringLiteral("db%1.db").arg(++_fileCounter)); }

    // A database with a table of 200 rows, spread over several pages.
    QString makeFilledDatabase()
    {
        const QString path = newPath();
        RawConnection raw(path);
        // The page size takes effect only while the file is empty, so it must come before the
        // first table. The recursive query counts i from 1 to 200; each text has 31 characters,
        // about 6200 bytes in all, which needs more than six pages of 1024 bytes for the table
        // alone.
        raw.exec("PRAGMA page_size=1024; CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT); CREATE INDEX t_v ON t(v);"
                 "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<200) "
                 "INSERT INTO t SELECT i, printf('row %04d with some padding text', i) FROM n;");
        return path;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // A failure in initTestCase skips the other tests, which could not open a file without
        // this folder.
        QVERIFY(_dir.isValid());
        // Waiting for a lock is SQLite's and the retry loop's business; the
        // tests only need it to give up soon.
        SqlDatabase::setBusyPolicy({20, 3, 1000});
    }

    void bindingStoresValuesAsTheyRead_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("storedType");
        QTest::addColumn<QByteArray>("storedBytes");

        // Null and empty are kept apart: this row stores SQL NULL, the next one a text of length
        // zero.
        QTest::newRow("a null string stores NULL") << QVariant(QString()) << "null" << QByteArray();
        QTest::newRow("an empty string stores empty text") << QVariant(QStringLiteral("")) << "text" << QByteArray("");
        QTest::newRow("a string stores its text") << QVariant(QStringLiteral("Grüße")) << "text" << QByteArray("Grüße");
        QTest::newRow("a byte array stores text, not a blob") << QVariant(QByteArray("a\xc3\xa9z")) << "text" << QByteArray("a\xc3\xa9z");
        QTest::newRow("an empty byte array stores empty text") << QVariant(QByteArray("")) << "text" << QByteArray("");
        QTest::newRow("a bool stores an integer") << QVariant(true) << "integer" << QByteArray("1");
        // The number is -(2^53 + 1), which a double can't hold; a detour through one would give a
        // last digit of 2 instead of 3.
        QTest::newRow("a large 64-bit integer keeps all its bits") << QVariant(qint64(-9007199254740993LL)) << "integer" << QByteArray("-9007199254740993");
        // 2^40 is 1099511627776, so binding it as a 32-bit integer would lose it.
        QTest::newRow("an unsigned 64-bit integer stores its bits") << QVariant(quint64(1) << 40) << "integer" << QByteArray("1099511627776");
        QTest::newRow("a double stores a real") << QVariant(2.5) << "real" << QByteArray("2.5");
        // The 10 milliseconds are written with three digits, as .010.
        QTest::newRow("a date-time stores its text")
            << QVariant(QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9, 10))) << "text" << QByteArray("2024-03-05T07:08:09.010");
    }

    void bindingStoresValuesAsTheyRead()
    {
        QFETCH(QVariant, value);
        QFETCH(QString, storedType);
        QFETCH(QByteArray, storedBytes);

        SqlDatabase db;
        QVERIFY(db.openOrCreateReadWrite(newPath()));
        // The column has no declared type, so SQLite stores a value as it was bound and typeof()
        // shows what the binding did.
        SqlQuery create("CREATE TABLE t(v);", db);
        QVERIFY(create.exec());

        // Through a QVariant, and as the typed overloads take the same value
        // without one: each way stores the same.
        using Binder = std::function<void(SqlQuery &)>;
        QList<std::pair<const char *, Binder>> binders{{"QVariant", [&](SqlQuery &q) { q.bindValue(1, value); }}};
        // Declared outside the loop because bindValueReferenced takes no copy: the bytes must stay
        // alive and unchanged until the statement has run.
        const QByteArray bytes = value.toByteArray();
        switch (value.metaType().id()) {
        case QMetaType::QString:
            binders.append({"QString", [&](SqlQuery &q) { q.bindValue(1, value.toString()); }});
            break;
        case QMetaType::QByteArray:
            binders.append({"QByteArray", [&](SqlQuery &q) { q.bindValue(1, bytes); }});
            binders.append({"QByteArray without a copy", [&](SqlQuery &q) { q.bindValueReferenced(1, bytes); }});
            break;
        case QMetaType::Bool:
            binders.append({"bool", [&](SqlQuery &q) { q.bindValue(1, value.toBool()); }});
            break;
        case QMetaType::LongLong:
            binders.append({"qint64", [&](SqlQuery &q) { q.bindValue(1, value.toLongLong()); }});
            break;
        case QMetaType::ULongLong:
            binders.append({"quint64", [&](SqlQuery &q) { q.bindValue(1, value.toULongLong()); }});
            break;
        // Doubles and date-times get no extra binder here and are tested through QVariant alone.
        default:
            break;
        }

        for (const auto &[how, bind] : std::as_const(binders)) {
            // Removes the row of the previous binder, so the select below can only read the one
            // just inserted.
            QVERIFY(SqlQuery("DELETE FROM t;", db).exec());
            SqlQuery insert("INSERT INTO t VALUES (?1);", db);
            bind(insert);
            QVERIFY2(insert.exec(), how);
            QCOMPARE(insert.numRowsAffected(), 1);

            SqlQuery select("select typeof(v), v, v IS NULL from t;", db);
            QVERIFY(select.next().hasData);
            QVERIFY2(select.stringValue(0) == storedType, how);
            QVERIFY2(select.baValue(1) == storedBytes, how);
            // Null must be reported for SQL NULL alone. Empty text gives an empty string that
            // isn't null, and SQLite's own IS NULL is read as a second opinion.
            QCOMPARE(select.nullValue(1), storedType == QLatin1String("null"));
            QCOMPARE(select.stringValue(1).isNull(), storedType == QLatin1String("null"));
            QCOMPARE(select.intValue(2), storedType == QLatin1String("null") ? 1 : 0);
        }
    }

    void execLeavesSelectsToNext()
    {
        SqlDatabase db;
        QVERIFY(db.openOrCreateReadWrite(newPath()));
        QVERIFY(SqlQuery("CREATE TABLE t(v);", db).exec());
        QVERIFY(SqlQuery("INSERT INTO t VALUES (1), (2);", db).exec());

        // Had exec() stepped the lower-case SELECT, next() would start at
        // the second row.
        SqlQuery select("  select v from t order by v;", db);
        // The SELECT must be recognised although it is in lower case and follows two spaces; the
        // text is kept without those spaces.
        QVERIFY(select.isSelect());
        QCOMPARE(select.lastQuery(), QByteArray("select v from t order by v;"));
        QVERIFY(select.exec());
        QVERIFY(select.next().hasData);
        QCOMPARE(select.intValue(0), 1);
        QVERIFY(select.next().hasData);
        QCOMPARE(select.intValue(0), 2);
        // The end of the rows is a success without data. That keeps it apart from a failed step,
        // for which hasData alone would not be enough.
        const auto end = select.next();
        QVERIFY(end.ok);
        QVERIFY(!end.hasData);
    }

    void emptyTextPreparesNothing()
    {
        SqlDatabase db;
        QVERIFY(db.openOrCreateReadWrite(newPath()));
        Fixtures::LogCapture log;
        SqlQuery query(db);
        // The return value 0 equals SQLITE_OK, yet there is no statement afterwards. A caller that
        // looks at the code alone learns of it in exec().
        QCOMPARE(query.prepare(" \n\t "), 0);
        QVERIFY(!query.exec());
        QCOMPARE(log.matching(QStringLiteral("Can't exec query, statement unprepared.")).size(), 1);
    }

    void statementErrorsAreReported()
    {
        SqlDatabase db;
        QVERIFY(db.openOrCreateReadWrite(newPath()));
        Fixtures::LogCapture log;
        SqlQuery query(db);
        // SQLite resolves table names while preparing, so the unknown table is reported here,
        // before any exec().
        QCOMPARE(query.prepare("SELECT v FROM nowhere;"), SQLITE_ERROR);
        QVERIFY(query.error().contains(QLatin1String("no such table")));
        QCOMPARE(log.matching(QStringLiteral("Sqlite prepare statement error:")).size(), 1);

        QVERIFY(SqlQuery("CREATE TABLE t(v UNIQUE);", db).exec());
        QVERIFY(SqlQuery("INSERT INTO t VALUES (1);", db).exec());
        // Preparing succeeds, as the duplicate value is noticed only when the row is inserted. The
        // error is therefore logged as an exec error, not a prepare error.
        SqlQuery duplicate("INSERT INTO t VALUES (1);", db);
        QVERIFY(!duplicate.exec());
        QCOMPARE(duplicate.errorId(), SQLITE_CONSTRAINT);
        QCOMPARE(log.matching(QStringLiteral("Sqlite exec statement error:")).size(), 1);
    }

    void cachedStatementsAreReusedAndResetAfterUse()
    {
        SqlDatabase db;
        QVERIFY(db.openOrCreateReadWrite(newPath()));
        QVERIFY(SqlQuery("CREATE TABLE t(k, v);", db).exec());

        PreparedSqlQueryManager manager;
        const auto key = PreparedSqlQueryManager::SetKeyValueStoreQuery;
        {
            // The block ends the use of this statement before the same key is requested again.
            const auto insert = manager.get(key, "INSERT INTO t VALUES (?1, ?2);", db);
            QVERIFY(insert);
            insert->bindValue(1, 1);
            insert->bindValue(2, QStringLiteral("one"));
            QVERIFY(insert->exec());
        }
        {
            // Already prepared: the other text is ignored, and the bindings of
            // the last use are gone.
            const auto again = manager.get(key, "DELETE FROM t;", db);
            QVERIFY(again);
            QCOMPARE(again->lastQuery(), QByteArray("INSERT INTO t VALUES (?1, ?2);"));
            // Only ?1 is bound this time. SQLite treats an unbound parameter as NULL, so a
            // leftover 'one' from the first use would show up in the second row.
            again->bindValue(1, 2);
            QVERIFY(again->exec());
        }
        // quote() puts text in quotation marks and writes NULL as a bare word, which tells a NULL
        // from an empty text.
        QCOMPARE(column(db, "SELECT quote(v) FROM t ORDER BY k;"), (QStringList{QStringLiteral("'one'"), QStringLiteral("NULL")}));

        // Closing finalizes every statement; the slot is prepared again on
        // the next use, with the text given then.
        db.close();
        // The counter hasn't moved since newPath(), so this is the same file with its two rows.
        QVERIFY(db.openOrCreateReadWrite(_dir.filePath(QStringLiteral("db%1.db").arg(_fileCounter))));
        const auto afterReopen = manager.get(key, "DELETE FROM t;", db);
        QVERIFY(afterReopen);
        QVERIFY(afterReopen->exec());
        // An empty table proves that the DELETE ran; the old INSERT would have left the rows in
        // place and added another.
        QVERIFY(column(db, "SELECT k FROM t;").isEmpty());
    }

    void closeUnpreparesQueriesAndIsQuietWhenClosed()
    {
        SqlDatabase db;
        QVERIFY(db.openOrCreateReadWrite(newPath()));
        SqlQuery create("CREATE TABLE t(v);", db);
        db.close();
        QVERIFY(!db.isOpen());

        Fixtures::LogCapture log;
        db.close();
        QVERIFY(log.messages().isEmpty());
        // The query object outlives the connection. close() has taken its statement away, so
        // exec() must fail with a message instead of using it.
        QVERIFY(!create.exec());
        QCOMPARE(log.matching(QStringLiteral("Can't exec query, statement unprepared.")).size(), 1);
        // Preparing again on the closed database fails instead of touching
        // the connection that is gone.
        QVERIFY(create.prepare("CREATE TABLE t(v);") != SQLITE_OK);
    }

    void newFilesAreForTheUserOnly()
    {
        const QString path = newPath();
        SqlDatabase db;
        QVERIFY(db.openOrCreateReadWrite(path));
        {
            SqlQuery wal("PRAGMA journal_mode=WAL;", db);
            QVERIFY(wal.next().hasData);
            QCOMPARE(wal.stringValue(0), QStringLiteral("wal"));
        }
        QVERIFY(SqlQuery("CREATE TABLE t(v);", db).exec());

        // The write above brings the log file into being, and it must be looked at while db is
        // open, since SQLite removes it when the last connection closes cleanly.
        QVERIFY(QFileInfo::exists(path + QLatin1String("-wal")));
        for (const QString &file : QStringList{path, path + QLatin1String("-wal"), path + QLatin1String("-shm")}) {
            // 0600 lets the owner read and write and gives nobody else access. The companion files
            // hold database content too, so they need the same protection.
            QCOMPARE(fileMode(file), 0600);
        }
    }

    void consistencyCheck_data()
    {
        QTest::addColumn<QByteArray>("damage");
        QTest::addColumn<bool>("replaced");

        QTest::newRow("a healthy database is kept") << QByteArray() << false;
        QTest::newRow("a file that is not a database is replaced") << QByteArray("overwrite-header") << true;
        QTest::newRow("a database with a damaged page is replaced") << QByteArray("overwrite-page") << true;
    }

    void consistencyCheck()
    {
        QFETCH(QByteArray, damage);
        QFETCH(bool, replaced);

        const QString path = makeFilledDatabase();
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite));
            // The first 100 bytes are SQLite's file header, with the signature it recognises a
            // database by.
            if (damage == "overwrite-header") {
                file.write(QByteArray(100, 'x'));
            } else if (damage == "overwrite-page") {
                // Offset 3072 is where page 4 starts, as pages count from 1 and hold 1024 bytes.
                // Page 1 with the header and the schema stays intact, so the file still passes as
                // a database and the damage has to be found by checking its contents.
                file.seek(1024 * 3);
                file.write(QByteArray(1024, '\xff'));
            }
        }
        // Companions of a broken database must not survive it: a stale log
        // would be applied to the new, empty one.
        if (replaced) {
            for (const char *suffix : {"-wal", "-journal"}) {
                QFile companion(path + QLatin1String(suffix));
                QVERIFY(companion.open(QIODevice::WriteOnly));
                companion.write("stale");
            }
        }

        // Read-only opening never deletes.
        {
            SqlDatabase readOnly;
            // Opening for reading succeeds for the healthy file alone, and a failure must leave
            // the broken file where it is.
            QCOMPARE(readOnly.openReadOnly(path), !replaced);
            QVERIFY(QFileInfo::exists(path));
        }

        Fixtures::LogCapture log;
        SqlDatabase db;
        // Succeeds in all three rows: a broken file is removed and an empty database takes its
        // place.
        QVERIFY(db.openOrCreateReadWrite(path));
        QCOMPARE(log.matching(QStringLiteral("Consistency check failed, removing broken db")).size(), replaced ? 1 : 0);
        if (replaced) {
            // sqlite_master lists the tables and indexes; no entry means that nothing of the old
            // database was carried over.
            QVERIFY(column(db, "SELECT name FROM sqlite_master;").isEmpty());
            QVERIFY(!QFileInfo::exists(path + QLatin1String("-wal")));
            QVERIFY(!QFileInfo::exists(path + QLatin1String("-journal")));
        } else {
            QCOMPARE(column(db, "SELECT count(*) FROM t;"), QStringList{QStringLiteral("200")});
        }
    }

    void busyConsistencyCheckKeepsTheFile()
    {
        const QString path = makeFilledDatabase();
        RawConnection other(path);
        // The exclusive lock keeps other connections from reading as well, so the check on opening
        // can't even look at the file.
        QCOMPARE(other.exec("PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE;"), SQLITE_OK);

        Fixtures::LogCapture log;
        {
            SqlDatabase db;
            QVERIFY(!db.openOrCreateReadWrite(path));
            QVERIFY(!db.isOpen());
            // Locked must not be mistaken for broken, or a database in use elsewhere would be
            // deleted. The open fails, and the rows must still be there afterwards.
            QVERIFY(db.error().contains(QLatin1String("locked")));
        }
        QVERIFY(log.matching(QStringLiteral("removing broken db")).isEmpty());

        // Switching back to NORMAL doesn't free the lock by itself; SQLite lets go at the next
        // access to the file, which the SELECT provides.
        QCOMPARE(other.exec("COMMIT; PRAGMA locking_mode=NORMAL; SELECT 1 FROM t;"), SQLITE_OK);
        SqlDatabase db;
        QVERIFY(db.openOrCreateReadWrite(path));
        QCOMPARE(column(db, "SELECT count(*) FROM t;"), QStringList{QStringLiteral("200")});
    }

    void writeToALockedDatabaseGivesUpAsBusy()
    {
        const QString path = makeFilledDatabase();
        SqlDatabase db;
        QVERIFY(db.openOrCreateReadWrite(path));
        // Opened and prepared before the lock is taken, so that exec() is the first step to run
        // into it.
        SqlQuery insert("INSERT INTO t(v) VALUES ('late');", db);

        RawConnection other(path);
        QCOMPARE(other.exec("BEGIN EXCLUSIVE;"), SQLITE_OK);

        Fixtures::LogCapture log;
        QVERIFY(!insert.exec());
        QCOMPARE(insert.errorId(), SQLITE_BUSY);
        QCOMPARE(log.matching(QStringLiteral("Sqlite exec statement error:")).size(), 1);
        other.exec("ROLLBACK;");
    }

    void writeWaitsForALockThatIsReleased()
    {
        // The other connection lets go well after SQLite's own time-out, so
        // only the retries bring the write through.
        SqlDatabase::setBusyPolicy({20, 500, 2000});
        const QString path = makeFilledDatabase();
        SqlDatabase db;
        QVERIFY(db.openOrCreateReadWrite(path));
        SqlQuery insert("INSERT INTO t(v) VALUES ('late');", db);

        // Created on the heap because the thread below takes it over: it commits after 200 ms and
        // then deletes the connection.
        auto *other = new RawConnection(path);
        QCOMPARE(other->exec("BEGIN EXCLUSIVE;"), SQLITE_OK);
        QScopedPointer<QThread> releaser(QThread::create([other] {
            QThread::msleep(200);
            other->exec("COMMIT;");
            delete other;
        }));
        releaser->start();

        // The result is kept and checked later, since a failing QVERIFY returns at once and would
        // skip the wait and the reset of the busy policy.
        const bool written = insert.exec();
        // The thread must have finished before releaser deletes it; destroying a running QThread
        // aborts the program.
        releaser->wait();
        SqlDatabase::setBusyPolicy({20, 3, 1000});
        QVERIFY(written);
        // A count of 1 shows that the retries wrote the row once, not once per attempt.
        QCOMPARE(column(db, "SELECT count(*) FROM t WHERE v = 'late';"), QStringList{QStringLiteral("1")});
    }
};

// Runs the slots in the order of their declaration, with initTestCase first.
QTEST_GUILESS_MAIN(TestSqlDatabase)
#include "tst_sqldatabase.moc"
