// The journal's record operations against plain SQLite doing the same work on
// the same schema: one prepared statement, bound and stepped by hand, every
// column of each row read. Both sides use the journal's pragmas (exclusive
// locking, the journal mode of the volume) and the same 100,010 records: ten
// top folders, each with 100 subfolders of 99 files, so that every top folder
// holds 10,000 entries.
//
// The logging rules are left as they are by default, as a user runs the
// client: whatever the journal logs at that level is part of its cost.
//
// The two sides run in pairs, one after the other, and the medians are compared.

#include "benchrun.h"
#include "common/syncjournaldb.h"
#include "common/syncjournalfilerecord.h"
#include "pairedruns.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

using namespace FHX;

namespace {

// The record count follows as 10 × (1 + 100 × (1 + 99)) = 100,010. The titles in
// registerComparisons spell out that total and the 10,000 as plain text, so they have to be
// changed along with these constants.
constexpr int topFolders = 10;
constexpr int subFolders = 100;
constexpr int filesPerSubFolder = 99;
const QByteArray measuredFolder = "folder-3";
// The + 1 is each subfolder's own row: 100 × (99 + 1) = 10,000. The measured folder's own row is
// not counted, which matches the ranges used on the raw side.
constexpr int entriesBelowMeasuredFolder = subFolders * (filesPerSubFolder + 1);

// Points at a local of main and has to be set before the first call of freshPath.
QTemporaryDir *workDir = nullptr;
// Filled once before the benchmarks run and only read after that, so both sides work through the
// same records in the same order.
std::vector<SyncJournalFileRecord> records;
QString emptyJournalTemplate; // the schema, no rows
QString fullJournalTemplate; // the schema and every record

// Yields 28 columns, the number readRow loops over. The text ends in a space so that a WHERE
// clause can be appended. With the LEFT JOIN, a row without a matching checksum type still comes
// back, with NULL in the combined checksum column.
const QByteArray recordQuery = QByteArrayLiteral(
    "SELECT path, inode, modtime, type, md5, fileid, remotePerm, filesize,  ignoredChildrenRemote, contentchecksumtype.name || ':' || "
    "contentChecksum, e2eMangledName, isE2eEncrypted, e2eCertificateFingerprint,   lock, lockOwnerDisplayName, lockOwnerId, lockType, "
    "lockOwnerEditor, lockTime, lockTimeout, lockToken, isShared, lastShareStateFetchedTimestmap,   sharedByMe, isLivePhoto, livePhotoFile, "
    "quotaBytesUsed, quotaBytesAvailable FROM metadata  LEFT JOIN checksumtype as contentchecksumtype ON "
    "metadata.contentChecksumTypeId == contentchecksumtype.id ");

// The placeholder numbers are the positions rawInsertAll binds by hand. The order differs from
// recordQuery: here lockType (?21) comes before the lock owner columns.
const QByteArray insertQuery = QByteArrayLiteral(
    "INSERT OR REPLACE INTO metadata (phash, pathlen, path, inode, uid, gid, mode, modtime, type, md5, fileid, remotePerm, filesize, "
    "ignoredChildrenRemote, contentChecksum, contentChecksumTypeId, e2eMangledName, isE2eEncrypted, e2eCertificateFingerprint, lock, lockType, "
    "lockOwnerDisplayName, lockOwnerId, lockOwnerEditor, lockTime, lockTimeout, lockToken, isShared, lastShareStateFetchedTimestmap, sharedByMe, "
    "isLivePhoto, livePhotoFile, quotaBytesUsed, quotaBytesAvailable) VALUES (?1 , ?2, ?3 , ?4 , ?5 , ?6 , ?7,  ?8 , ?9 , ?10, ?11, ?12, ?13, ?14, "
    "?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23, ?24, ?25, ?26, ?27, ?28, ?29, ?30, ?31, ?32, ?33, ?34);");

// Derives every value from n and the path, so that records differ from each other but both sides
// store the same data. For the first file, n = 2: inode 4000002, file id "00100002ocq2x7c9", size
// 2048.
SyncJournalFileRecord makeRecord(const QByteArray &path, ItemType type, int n)
{
    SyncJournalFileRecord rec;
    rec._path = path;
    rec._type = type;
    rec._inode = 4000000 + n;
    rec._modtime = 1700000000 + n;
    rec._etag = QByteArray::number(0x5f3a0000 + n, 16) + "e7c1";
    rec._fileId = QByteArray::number(100000 + n).rightJustified(8, '0') + "ocq2x7c9";
    rec._fileSize = type == ItemTypeDirectory ? 0 : 1024 * (n % 5000);
    rec._remotePerm = RemotePermissions::fromDbValue(type == ItemTypeDirectory ? "WDNVCKR" : "WDNVR");
    if (type != ItemTypeDirectory) {
        // The path's hash in hex, filled up on the left to the 40 characters of a SHA1 digest.
        // Folders keep an empty header, the case rawInsertAll recognises by the absent colon.
        rec._checksumHeader = "SHA1:" + QByteArray::number(qHash(path), 16).rightJustified(40, 'a');
    }
    return rec;
}

void makeRecords()
{
    // Runs on across folders and files, from 0 to 100,009, so no two records share an inode or a
    // file id.
    int n = 0;
    for (int top = 0; top < topFolders; ++top) {
        const QByteArray topPath = "folder-" + QByteArray::number(top);
        records.push_back(makeRecord(topPath, ItemTypeDirectory, n++));
        for (int sub = 0; sub < subFolders; ++sub) {
            const QByteArray subPath = topPath + "/sub-" + QByteArray::number(sub);
            records.push_back(makeRecord(subPath, ItemTypeDirectory, n++));
            for (int file = 0; file < filesPerSubFolder; ++file) {
                records.push_back(makeRecord(subPath + "/file-" + QByteArray::number(file) + ".dat", ItemTypeFile, n++));
            }
        }
    }
}

QString freshPath(const char *name)
{
    // One counter for all names: the templates become empty-template-1.db and full-template-2.db,
    // and every later copy gets a number of its own. QFile::copy does not overwrite, so a name
    // must not come up twice.
    static int counter = 0;
    return workDir->filePath(QStringLiteral("%1-%2.db").arg(QLatin1String(name)).arg(++counter));
}

QString copyOf(const QString &templatePath, const char *name)
{
    const QString path = freshPath(name);
    QFile::copy(templatePath, path);
    return path;
}

// Builds the full template in main and is also the timed work of journalWrite. It stops at the
// first record the journal refuses, before the commit.
bool writeThroughJournal(SyncJournalDb &journal)
{
    journal.commitIfNeededAndStartNewTransaction(QStringLiteral("bench"));
    for (const auto &rec : records) {
        if (!journal.setFileRecord(rec)) {
            return false;
        }
    }
    journal.commit(QStringLiteral("bench"), false);
    return true;
}

// --- the raw side ---

void parentHash(sqlite3_context *context, int, sqlite3_value **argv)
{
    const auto text = reinterpret_cast<const char *>(sqlite3_value_text(argv[0]));
    const QByteArray path(text, sqlite3_value_bytes(argv[0]));
    // "folder-3/sub-7/file-1.dat" gives the hash of "folder-3/sub-7"; a top-level path such as
    // "folder-3" has no slash and gives the hash of the empty path.
    const auto slash = path.lastIndexOf('/');
    sqlite3_result_int64(context, SyncJournalDb::getPHash(slash < 0 ? QByteArray() : path.left(slash)));
}

// A connection set up as the journal sets up its own.
struct RawDb
{
    explicit RawDb(const QString &path)
    {
        // Without SQLITE_OPEN_CREATE the database has to exist already, so callers pass a path
        // from copyOf.
        sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
        sqlite3_create_function(db, "parent_hash", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, &parentHash, nullptr, nullptr);
        const QByteArray journalMode = defaultJournalMode(path);
        const QByteArray synchronous = journalMode == "WAL" ? "NORMAL" : "FULL";
        // The locking mode comes before the journal mode: when SQLite is in exclusive mode before
        // its first WAL access, it keeps the WAL index in its own memory instead of a
        // shared-memory file.
        exec("PRAGMA locking_mode=EXCLUSIVE; PRAGMA journal_mode=" + journalMode + "; PRAGMA synchronous=" + synchronous
            + "; PRAGMA case_sensitive_like=ON;");
    }
    ~RawDb()
    {
        // sqlite3_close refuses to close while prepared statements remain, so whoever prepares one
        // on a short-lived RawDb finalizes it first.
        sqlite3_close(db);
    }
    void exec(const QByteArray &sql) { sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr); }
    sqlite3_stmt *prepare(const QByteArray &sql)
    {
        // Stays null if the SQL does not compile. The caller owns the statement.
        sqlite3_stmt *stmt = nullptr;
        sqlite3_prepare_v2(db, sql.constData(), -1, &stmt, nullptr);
        return stmt;
    }

    sqlite3 *db = nullptr;
};

// Reads every column of the current row, as the journal fills a record.
qint64 readRow(sqlite3_stmt *stmt)
{
    // The sum has no meaning of its own. It makes every value read count towards a result, which
    // the callers pass to DoNotOptimize so that the reads are not optimized away.
    qint64 sum = 0;
    for (int column = 0; column < 28; ++column) {
        // A text adds its length and the lowest bit of its address, so both the pointer and the
        // size are really fetched. NULL columns take the other branch and add 0.
        if (sqlite3_column_type(stmt, column) == SQLITE_TEXT) {
            sum += qint64(reinterpret_cast<quintptr>(sqlite3_column_text(stmt, column)) & 1) + sqlite3_column_bytes(stmt, column);
        } else {
            sum += sqlite3_column_int64(stmt, column);
        }
    }
    return sum;
}

void bindText(sqlite3_stmt *stmt, int pos, const QByteArray &value)
{
    // SQLITE_STATIC makes SQLite keep the pointer without copying, so the value has to stay alive
    // and unchanged until the statement has been stepped. An empty QByteArray is bound as an empty
    // text, not as NULL.
    sqlite3_bind_text(stmt, pos, value.constData(), int(value.size()), SQLITE_STATIC);
}

void rawInsertAll(RawDb &raw, int checksumTypeId)
{
    // One transaction around all rows, as in writeThroughJournal; otherwise each insert would be
    // committed separately and the commits would dominate the time.
    raw.exec("BEGIN;");
    sqlite3_stmt *stmt = raw.prepare(insertQuery);
    for (const auto &rec : records) {
        // For "SHA1:…" the colon is at 4 and the digest starts at 5. A folder has no colon (-1)
        // and gets an empty checksum and type id 0.
        const qsizetype colon = rec._checksumHeader.indexOf(':');
        const QByteArray checksum = colon < 0 ? QByteArray() : rec._checksumHeader.mid(colon + 1);
        // Kept in a local, like the checksum above, because bindText does not copy: a temporary
        // would be gone before the step.
        const QByteArray permissions = rec._remotePerm.toDbValue();
        sqlite3_bind_int64(stmt, 1, SyncJournalDb::getPHash(rec._path));
        sqlite3_bind_int(stmt, 2, int(rec._path.size()));
        bindText(stmt, 3, rec._path);
        sqlite3_bind_int64(stmt, 4, qint64(rec._inode));
        sqlite3_bind_int(stmt, 5, 0);
        sqlite3_bind_int(stmt, 6, 0);
        sqlite3_bind_int(stmt, 7, 0);
        sqlite3_bind_int64(stmt, 8, rec._modtime);
        sqlite3_bind_int(stmt, 9, rec._type);
        bindText(stmt, 10, rec._etag);
        bindText(stmt, 11, rec._fileId);
        bindText(stmt, 12, permissions);
        sqlite3_bind_int64(stmt, 13, rec._fileSize);
        sqlite3_bind_int(stmt, 14, rec._ignoredChildrenRemote);
        bindText(stmt, 15, checksum);
        sqlite3_bind_int(stmt, 16, colon < 0 ? 0 : checksumTypeId);
        bindText(stmt, 17, rec._e2eMangledName);
        sqlite3_bind_int(stmt, 18, int(rec._encryptionStatus));
        sqlite3_bind_text(stmt, 19, "", 0, SQLITE_STATIC);
        sqlite3_bind_int(stmt, 20, rec._lockstate._locked);
        sqlite3_bind_int64(stmt, 21, rec._lockstate._lockOwnerType);
        for (int pos : {22, 23, 24, 27, 32}) {
            sqlite3_bind_null(stmt, pos); // the empty lock and live-photo texts
        }
        sqlite3_bind_int64(stmt, 25, rec._lockstate._lockTime);
        sqlite3_bind_int64(stmt, 26, rec._lockstate._lockTimeout);
        sqlite3_bind_int(stmt, 28, rec._isShared);
        sqlite3_bind_int64(stmt, 29, rec._lastShareStateFetchedTimestamp);
        sqlite3_bind_int(stmt, 30, rec._sharedByMe);
        sqlite3_bind_int(stmt, 31, rec._isLivePhoto);
        sqlite3_bind_int64(stmt, 33, rec._folderQuota.bytesUsed);
        sqlite3_bind_int64(stmt, 34, rec._folderQuota.bytesAvailable);
        sqlite3_step(stmt);
        // A statement has to be reset before it takes new bindings; without this the binds for the
        // second record would fail.
        sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
    raw.exec("COMMIT;");
}

// --- the comparisons ---

PairedBenchmarks comparisons;

// Opened on first use and kept for every pair: reading leaves the file as it is.
SyncJournalDb &journal()
{
    // Created by the first call and never deleted, so it serves every later lap. The callers fetch
    // it before they start the lap, which keeps the copying and opening out of the time.
    static SyncJournalDb *journal = [] {
        auto opened = new SyncJournalDb(copyOf(fullJournalTemplate, "read-journal"));
        opened->open();
        return opened;
    }();
    return *journal;
}

RawDb &raw()
{
    // Has its own copy of the full template, because the connection behind journal() locks its
    // file exclusively.
    static RawDb *raw = new RawDb(copyOf(fullJournalTemplate, "read-raw"));
    return *raw;
}

bool journalWrite(Lap &lap)
{
    // Each lap starts from a fresh copy without rows, made and opened before the time starts. The
    // journal is destroyed only after the lap has stopped, so closing it is not timed either.
    SyncJournalDb journal(copyOf(emptyJournalTemplate, "write-journal"));
    if (!journal.open()) {
        return false;
    }
    lap.start();
    const bool ok = writeThroughJournal(journal);
    lap.stop();
    return ok;
}

bool rawWrite(Lap &lap)
{
    RawDb raw(copyOf(emptyJournalTemplate, "write-raw"));
    // Adds the checksum type whose id, 1, is passed to rawInsertAll. As a first write in exclusive
    // mode, it also leaves the connection holding its lock before the lap starts.
    raw.exec("INSERT INTO checksumtype (name) VALUES ('SHA1');");
    lap.start();
    rawInsertAll(raw, 1);
    lap.stop();
    return true;
}

bool journalRead(Lap &lap)
{
    SyncJournalDb &db = journal();
    lap.start();
    qint64 found = 0;
    SyncJournalFileRecord rec;
    for (const auto &wanted : records) {
        db.getFileRecord(wanted._path, &rec);
        found += rec.isValid();
    }
    lap.stop();
    lap.result = QByteArray::number(found);
    // The lap counts as good only if every record was found.
    return found == qint64(records.size());
}

bool rawRead(Lap &lap)
{
    // Prepared on the first lap, before the time starts, and reused by later ones. It is never
    // finalized, as the connection from raw() stays open too.
    static sqlite3_stmt *stmt = raw().prepare(recordQuery + "WHERE phash=?1");
    lap.start();
    qint64 sum = 0;
    qint64 found = 0;
    for (const auto &wanted : records) {
        sqlite3_bind_int64(stmt, 1, SyncJournalDb::getPHash(wanted._path));
        if (sqlite3_step(stmt) == SQLITE_ROW) {
            sum += readRow(stmt);
            ++found;
        }
        // One step is enough for a lookup by hash, so the statement still stands on its row here;
        // the reset ends that read and allows the next bind.
        sqlite3_reset(stmt);
    }
    lap.stop();
    benchmark::DoNotOptimize(sum);
    lap.result = QByteArray::number(found);
    return true;
}

bool journalFilesBelow(Lap &lap)
{
    SyncJournalDb &db = journal();
    lap.start();
    int count = 0;
    db.getFilesBelowPath(measuredFolder, [&count](const SyncJournalFileRecord &rec) { count += rec.isValid(); });
    lap.stop();
    lap.result = QByteArray::number(count);
    return count == entriesBelowMeasuredFolder;
}

bool rawFilesBelow(Lap &lap)
{
    // '0' is the character right after '/' in ASCII, so the range holds exactly the paths that
    // begin with "folder-3/" and go on. "folder-3/sub-0" is inside; "folder-3" itself and anything
    // starting with "folder-30" are outside.
    static sqlite3_stmt *stmt = raw().prepare(recordQuery + "WHERE path > (?1||'/') AND path < (?1||'0')");
    lap.start();
    qint64 sum = 0;
    int count = 0;
    bindText(stmt, 1, measuredFolder);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        sum += readRow(stmt);
        ++count;
    }
    sqlite3_reset(stmt);
    lap.stop();
    benchmark::DoNotOptimize(sum);
    lap.result = QByteArray::number(count);
    return count == entriesBelowMeasuredFolder;
}

bool journalDelete(Lap &lap)
{
    // Deleting uses up the data, so unlike the reading comparisons each lap needs its own full
    // copy.
    SyncJournalDb journal(copyOf(fullJournalTemplate, "delete-journal"));
    if (!journal.open()) {
        return false;
    }
    lap.start();
    journal.commitIfNeededAndStartNewTransaction(QStringLiteral("bench"));
    const bool ok = journal.deleteFileRecord(QString::fromUtf8(measuredFolder), true);
    journal.commit(QStringLiteral("bench"), false);
    lap.stop();
    return ok;
}

bool rawDelete(Lap &lap)
{
    RawDb raw(copyOf(fullJournalTemplate, "delete-raw"));
    // The range alone: the folder's own row is one more for the journal.
    sqlite3_stmt *stmt = raw.prepare("DELETE FROM metadata WHERE (path > (?1||'/') AND path < (?1||'0'))");
    raw.exec("SELECT count(*) FROM metadata;"); // takes the exclusive lock, as the journal's open does
    lap.start();
    raw.exec("BEGIN;");
    bindText(stmt, 1, measuredFolder);
    // A DELETE returns no rows, so a single step removes the whole range and ends in SQLITE_DONE.
    const bool ok = sqlite3_step(stmt) == SQLITE_DONE;
    sqlite3_reset(stmt);
    raw.exec("COMMIT;");
    lap.stop();
    // Has to come before raw goes out of scope and closes its connection, and stays outside the
    // timed part.
    sqlite3_finalize(stmt);
    return ok;
}

void registerComparisons()
{
    constexpr double target = 1.5;
    // The journal's function comes first and the raw one second, in the order of the two labels.
    // Registering runs nothing, so it can happen before the templates exist.
    comparisons.add("Write", {"write 100,010 records in one transaction", "journal", "raw SQLite", target}, 5, journalWrite, rawWrite);
    comparisons.add("ReadByPath", {"read each of the 100,010 records by path", "journal", "raw SQLite", target}, 7, journalRead, rawRead);
    comparisons.add("FilesBelow", {"list the 10,000 entries below one folder", "journal", "raw SQLite", target}, 31, journalFilesBelow,
        rawFilesBelow);
    comparisons.add("Delete", {"delete one folder and its 10,000 entries", "journal", "raw SQLite", target}, 7, journalDelete, rawDelete);
}

} // namespace

int main(int argc, char **argv)
{
    BenchRun benchRun(&argc, argv);
    registerComparisons();
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }

    // Lives until main returns, since the databases of all laps lie in it; its destructor removes
    // them.
    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    workDir = &dir;
    makeRecords();

    emptyJournalTemplate = freshPath("empty-template");
    fullJournalTemplate = freshPath("full-template");
    {
        // The inner block ends both journals before any lap copies the templates. copyOf takes
        // only the .db file, so rows still waiting in a separate WAL file would be missing from
        // the copies.
        SyncJournalDb empty(emptyJournalTemplate);
        SyncJournalDb full(fullJournalTemplate);
        // Opening alone gives the empty template its schema; only the full one receives the
        // records.
        if (!empty.open() || !full.open() || !writeThroughJournal(full)) {
            std::fprintf(stderr, "could not build the template journals in %s\n", qPrintable(dir.path()));
            return 1;
        }
    }

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("\n%zu records, %d entries below the measured folder", records.size(), entriesBelowMeasuredFolder);
    comparisons.printAll();
    return 0;
}
