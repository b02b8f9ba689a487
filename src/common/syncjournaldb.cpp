#include "common/syncjournaldb.h"

#include "common/asserts.h"
#include "common/filesystembase.h"
#include "common/sqlquery.h"
#include "common/utility.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QMutex>
#include <QtCore/QVersionNumber>

#include <sqlite3.h>

#include <initializer_list>
#include <utility>

namespace FHX {

Q_LOGGING_CATEGORY(lcDb, "stratovel.sync.database", QtInfoMsg)

namespace {

    // How long a successful look-up of the open database file's path is trusted.
    constexpr std::chrono::milliseconds fileLookupInterval(100);

    // --- path hash: Bob Jenkins' 64-bit hash (lookup8), level 0 ---

    inline void mix64(quint64 &a, quint64 &b, quint64 &c)
    {
        // The unsigned arithmetic wraps modulo 2^64, and the hash depends on that. The order of
        // the steps and the shift amounts are part of the journal's format: hashes stored in phash
        // are compared with newly computed ones, so any change here would make existing rows
        // unreachable.
        a -= b; a -= c; a ^= (c >> 43);
        b -= c; b -= a; b ^= (a << 9);
        c -= a; c -= b; c ^= (b >> 8);
        a -= b; a -= c; a ^= (c >> 38);
        b -= c; b -= a; b ^= (a << 23);
        c -= a; c -= b; c ^= (b >> 5);
        a -= b; a -= c; a ^= (c >> 35);
        b -= c; b -= a; b ^= (a << 49);
        c -= a; c -= b; c ^= (b >> 11);
        a -= b; a -= c; a ^= (c >> 12);
        b -= c; b -= a; b ^= (a << 18);
        c -= a; c -= b; c ^= (b >> 22);
    }

    // Assembles the value byte by byte from the highest down, so the result is the same on every
    // host and k needs no alignment. The bytes 01 02 followed by six zeros give 0x0201.
    inline quint64 readLittleEndian64(const uchar *k)
    {
        quint64 value = 0;
        for (int i = 7; i >= 0; --i) {
            value = (value << 8) | k[i];
        }
        return value;
    }

    qint64 pathHash(const char *data, qsizetype length)
    {
        const auto *k = reinterpret_cast<const uchar *>(data);
        quint64 a = 0; // the level
        quint64 b = 0;
        quint64 c = 0x9e3779b97f4a7c13ULL;
        qsizetype len = length;

        // Whole blocks of 24 bytes are mixed here and the rest below. A path of 50 bytes takes two
        // rounds and leaves 2 bytes; one of 48 leaves none, but the final mix still runs. With
        // length 0 the data pointer is not read at all, so it may then be null.
        while (len >= 24) {
            a += readLittleEndian64(k);
            b += readLittleEndian64(k + 8);
            c += readLittleEndian64(k + 16);
            mix64(a, b, c);
            k += 24;
            len -= 24;
        }

        c += quint64(length);
        // The last 0 to 23 bytes; the lowest byte of c holds the length.
        for (qsizetype i = 0; i < len; ++i) {
            // Bytes fill a, then b, then c, lowest first. "a/b" adds 0x622f61 to a and its length
            // 3 to c. In c the shifts start at 8 rather than 0: byte 16 is shifted by 8 and byte
            // 22, the last possible one, by 56.
            const quint64 byte = k[i];
            if (i < 8) {
                a += byte << (8 * i);
            } else if (i < 16) {
                b += byte << (8 * (i - 8));
            } else {
                c += byte << (8 * (i - 16 + 1));
            }
        }
        mix64(a, b, c);
        // SQLite integers are signed, so a hash with the top bit set is stored as a negative
        // number. The cast keeps all the bits, which is enough for comparing hashes.
        return static_cast<qint64>(c);
    }

    // SQL "parent_hash(path)": the hash of the path up to its last '/', or of
    // the empty path for a top-level name. Equals getPHash of the parent folder.
    void parentHashFunction(sqlite3_context *context, int argc, sqlite3_value **argv)
    {
        if (argc != 1) {
            sqlite3_result_null(context);
            return;
        }
        // The text is fetched before its size because sqlite3_value_text() may convert the value,
        // and sqlite3_value_bytes() then counts the converted UTF-8 bytes. A NULL argument ends up
        // as the empty path.
        const auto text = reinterpret_cast<const char *>(sqlite3_value_text(argv[0]));
        const int size = text ? sqlite3_value_bytes(argv[0]) : 0;
        // Scans back from the last byte. For "a/b/c" it stops at index 3 and hashes the three
        // bytes "a/b"; for "c" it runs down to -1, which is turned into length 0.
        int parentLength = size - 1;
        while (parentLength >= 0 && text[parentLength] != '/') {
            --parentLength;
        }
        sqlite3_result_int64(context, pathHash(text, parentLength < 0 ? 0 : parentLength));
    }

    // --- settings read once per process ---

    // An environment value that goes into a PRAGMA, taken only when it is one
    // of the values SQLite accepts there: it is pasted into the statement.
    QByteArray acceptedEnvironmentValue(const char *name, std::initializer_list<const char *> accepted)
    {
        const QByteArray value = qgetenv(name);
        if (value.isEmpty()) {
            return {};
        }
        for (const char *candidate : accepted) {
            // Case is ignored in the comparison, but the value is returned as it was spelled, so
            // code that compares it later has to allow for lower case.
            if (value.compare(candidate, Qt::CaseInsensitive) == 0) {
                return value;
            }
        }
        qCWarning(lcDb) << "Ignoring" << name << "value" << value << "that SQLite does not accept";
        return {};
    }

    // Empty means that the environment names no usable mode; the constructor then chooses by file
    // system. The static is set on the first call, so a later change of the environment has no
    // effect.
    const QByteArray &environmentJournalMode()
    {
        static const QByteArray mode = acceptedEnvironmentValue("FERNHOLD_SQLITE_JOURNAL_MODE",
            {"DELETE", "TRUNCATE", "PERSIST", "MEMORY", "WAL", "OFF"});
        return mode;
    }

    const QByteArray &environmentLockingMode()
    {
        static const QByteArray mode = [] {
            const QByteArray value = acceptedEnvironmentValue("FERNHOLD_SQLITE_LOCKING_MODE", {"NORMAL", "EXCLUSIVE"});
            return value.isEmpty() ? QByteArrayLiteral("EXCLUSIVE") : value;
        }();
        return mode;
    }

    const QByteArray &environmentTempStore()
    {
        static const QByteArray value = acceptedEnvironmentValue("FERNHOLD_SQLITE_TEMP_STORE",
            {"DEFAULT", "FILE", "MEMORY", "0", "1", "2"});
        return value;
    }

    struct ClientVersion
    {
        int major = 0;
        int minor = 0;
        int patch = 0;
        qint64 build = 0;
    };

    const ClientVersion &clientVersion()
    {
        // The version text is split into numbers, so "3.16.2" becomes 3, 16 and 2. The build
        // number comes from its own macro and is 0 when that text is not a plain number.
        static const ClientVersion version = [] {
            const auto number = QVersionNumber::fromString(QLatin1String(TESSARINE_VERSION_STRING));
            ClientVersion v;
            v.major = number.majorVersion();
            v.minor = number.minorVersion();
            v.patch = number.microVersion();
            v.build = QByteArray(TESSARINE_BUILD_NUMBER).toLongLong();
            return v;
        }();
        return version;
    }

    // The tables in the order of creation.
    struct TableDefinition
    {
        const char *name;
        const char *sql;
    };
    // IF NOT EXISTS leaves a table from an earlier release as it is, so a column added here
    // reaches existing journals only through a matching step in updateDatabaseStructure(). The
    // first entry has to stay a real table creation: connectSteps() tries its fallback to DELETE
    // mode on that entry alone.
    const TableDefinition tableDefinitions[] = {
        {"metadata",
            "CREATE TABLE IF NOT EXISTS metadata(phash INTEGER(8),pathlen INTEGER,path VARCHAR(4096),inode INTEGER,uid INTEGER,gid INTEGER,mode INTEGER,modtime INTEGER(8),type INTEGER,md5 VARCHAR(32),PRIMARY KEY(phash));"},
        {"key_value_store", "CREATE TABLE IF NOT EXISTS key_value_store(key VARCHAR(4096), value VARCHAR(4096), PRIMARY KEY(key));"},
        {"downloadinfo",
            "CREATE TABLE IF NOT EXISTS downloadinfo(path VARCHAR(4096),tmpfile VARCHAR(4096),etag VARCHAR(32),errorcount INTEGER,PRIMARY KEY(path));"},
        {"uploadinfo",
            "CREATE TABLE IF NOT EXISTS uploadinfo(path VARCHAR(4096),chunk INTEGER,transferid INTEGER,errorcount INTEGER,size INTEGER(8),modtime INTEGER(8),contentChecksum TEXT,PRIMARY KEY(path));"},
        {"blacklist",
            "CREATE TABLE IF NOT EXISTS blacklist (path VARCHAR(4096),lastTryEtag VARCHAR[32],lastTryModtime INTEGER[8],retrycount INTEGER,errorstring VARCHAR[4096],PRIMARY KEY(path));"},
        {"async_poll", "CREATE TABLE IF NOT EXISTS async_poll(path VARCHAR(4096),modtime INTEGER(8),filesize BIGINT,pollpath VARCHAR(4096));"},
        {"selectivesync", "CREATE TABLE IF NOT EXISTS selectivesync (path VARCHAR(4096),type INTEGER);"},
        {"checksumtype", "CREATE TABLE IF NOT EXISTS checksumtype(id INTEGER PRIMARY KEY,name TEXT UNIQUE);"},
        {"datafingerprint", "CREATE TABLE IF NOT EXISTS datafingerprint(fingerprint TEXT UNIQUE);"},
        {"flags", "CREATE TABLE IF NOT EXISTS flags (path TEXT PRIMARY KEY,pinState INTEGER);"},
        {"conflicts", "CREATE TABLE IF NOT EXISTS conflicts(path TEXT PRIMARY KEY,baseFileId TEXT,baseEtag TEXT,baseModtime INTEGER);"},
        {"caseconflicts",
            "CREATE TABLE IF NOT EXISTS caseconflicts(path TEXT PRIMARY KEY,baseFileId TEXT,baseEtag TEXT,baseModtime INTEGER,basePath TEXT UNIQUE);"},
        {"version", "CREATE TABLE IF NOT EXISTS version(major INTEGER(8),minor INTEGER(8),patch INTEGER(8),custom VARCHAR(256));"},
        {"e2EeLockedFolders", "CREATE TABLE IF NOT EXISTS e2EeLockedFolders(folderId VARCHAR(128) PRIMARY KEY,token VARCHAR(4096));"},
    };

    // The database and the files SQLite may keep beside it; connectSteps() hides those that exist.
    const char *const databaseFileSuffixes[] = {"", "-wal", "-shm", "-journal"};

} // namespace

// --- file system, files and names ---

QByteArray defaultJournalMode(const QString &dbPath)
{
    const QString fileSystem = FileSystem::volumeFileSystemName(dbPath);
    qCInfo(lcDb) << "Detected filesystem" << fileSystem << "for" << dbPath;
    // A substring match, so "FAT32" and "exFAT" both count. It is case-sensitive.
    if (fileSystem.contains(QLatin1String("FAT"))) {
        qCInfo(lcDb) << "Filesystem contains FAT - using DELETE journal mode";
        return QByteArrayLiteral("DELETE");
    }
    return QByteArrayLiteral("WAL");
}

SyncJournalDb::SyncJournalDb(const QString &dbFilePath, QObject *parent)
    : QObject(parent)
    , _dbFilePath(dbFilePath)
{
    // The environment's choice wins over the one derived from the file system. The member is not
    // constant afterwards: connectSteps() may change it to DELETE, and later reconnects of this
    // object then keep that mode.
    _journalMode = environmentJournalMode();
    if (_journalMode.isEmpty()) {
        _journalMode = defaultJournalMode(_dbFilePath);
    }
}

SyncJournalDb::~SyncJournalDb()
{
    // close() commits the open transaction and thereby runs the _beforeCommit hook, so an owner
    // that is destroyed before the journal has to call removeBeforeCommit() first.
    if (isOpen()) {
        close();
    }
}

QString SyncJournalDb::makeDbName(const QString &localPath, const QUrl &remoteUrl, const QString &remotePath, const QString &user)
{
    // The key has the form "user@url:path". All three values go into a single arg() call, so a '%'
    // sequence inside one of them is not taken for a placeholder.
    const QString key = QStringLiteral("%1@%2:%3").arg(user, remoteUrl.toString(), remotePath);
    // The digest serves to derive a stable name: its first 6 bytes give 12 hex digits, as in
    // ".sync_" plus 12 digits plus ".db". The same account and folder have to give the same name
    // each time, or the existing journal would not be found and a new one would be started.
    const QByteArray digest = QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Md5);
    const QString journalPath = QLatin1String(".sync_") + QString::fromLatin1(digest.left(6).toHex()) + QLatin1String(".db");

    // Try whether the folder lets us write the journal.
    QFile file(QDir(localPath).filePath(journalPath));
    if (file.exists()) {
        return journalPath;
    }
    // Opening for writing creates the file, so it is removed again and the folder is left as it
    // was. A journal that already exists has returned above and is not touched by this test.
    if (file.open(QIODevice::ReadWrite)) {
        file.close();
        file.remove();
        return journalPath;
    }
    // The name is returned even though the test failed; the caller learns of the problem from this
    // warning or when opening the journal.
    qCWarning(lcDb) << "Could not find a writable database path" << file.fileName() << file.errorString();
    return journalPath;
}

// Moves a journal from its old fixed name to absoluteJournalPath. It returns true when the move
// succeeded or there was nothing to move. The files are renamed as they lie, so no connection may
// have either database open. The old name is appended directly to localPath, which therefore has
// to end with a separator.
bool SyncJournalDb::maybeMigrateDb(const QString &localPath, const QString &absoluteJournalPath)
{
    const QString oldDbName = localPath + QLatin1String(".rezir_journal.db");
    if (!FileSystem::fileExists(oldDbName)) {
        return true;
    }
    const QString &newDbName = absoluteJournalPath;

    // The old journal is the live one; whatever lies at the new name is stale.
    // A stale "-wal" or "-journal" left there would be applied to the moved
    // database, so it goes as well.
    const std::pair<QString, const char *> staleFiles[] = {
        {newDbName, "Database migration: Could not remove db file"},
        {newDbName + QLatin1String("-wal"), "Database migration: Could not remove db WAL file"},
        {newDbName + QLatin1String("-shm"), "Database migration: Could not remove db SHM file"},
        {newDbName + QLatin1String("-journal"), "Database migration: Could not remove db journal file"},
    };
    // The first file that cannot be removed ends the migration before the old journal has been
    // touched, so it can be tried again later.
    for (const auto &[path, message] : staleFiles) {
        QString error;
        if (FileSystem::fileExists(path) && !FileSystem::remove(path, &error)) {
            qCWarning(lcDb) << message << path << "due to" << error;
            return false;
        }
    }

    // The companions move first and the database last, and a failure moves
    // back what was moved: a database never arrives without its write-ahead
    // log. A companion that does not exist (a cleanly closed database has no
    // log) is simply not moved.
    QList<std::pair<QString, QString>> moved;
    // Undoes the renames in reverse order. One that fails is logged and the loop goes on, so that
    // as many files as possible get back to the old name.
    const auto moveBack = [&moved] {
        for (auto it = moved.crbegin(); it != moved.crend(); ++it) {
            QString error;
            if (!FileSystem::rename(it->second, it->first, &error)) {
                qCWarning(lcDb) << "Database migration: could not rename" << it->second << "to" << it->first << ":" << error;
            }
        }
    };
    for (const char *suffix : {"-wal", "-shm", "-journal", ""}) {
        const QString from = oldDbName + QLatin1String(suffix);
        const QString to = newDbName + QLatin1String(suffix);
        // Only companions may be missing. For the empty suffix, the database itself, the test is
        // skipped and a missing file shows up as a failed rename. If "-wal" has moved and the
        // database then fails, moved holds the "-wal" pair and moveBack() returns it.
        if (*suffix && !FileSystem::fileExists(from)) {
            continue;
        }
        QString error;
        if (!FileSystem::rename(from, to, &error)) {
            qCWarning(lcDb) << "Database migration: could not rename" << from << "to" << to << ":" << error;
            moveBack();
            return false;
        }
        moved.append({from, to});
    }

    qCInfo(lcDb) << "Journal successfully migrated from" << oldDbName << "to" << newDbName;
    return true;
}

QString SyncJournalDb::databaseFilePath() const
{
    return _dbFilePath;
}

bool SyncJournalDb::exists()
{
    QMutexLocker locker(&_mutex);
    return !_dbFilePath.isEmpty() && QFile::exists(_dbFilePath);
}

// Gives the value that SQL parent_hash() computes for the children of path. For the two to agree,
// path has to be the UTF-8 form used in the database, without a trailing '/'. It uses no member
// and needs no lock.
qint64 SyncJournalDb::getPHash(const QByteArray &path)
{
    return pathHash(path.constData(), path.size());
}

// --- connection ---

bool SyncJournalDb::open()
{
    QMutexLocker locker(&_mutex);
    // An explicit open answers for the file as it is now.
    _fileFoundAt.reset();
    return checkConnect();
}

bool SyncJournalDb::isOpen()
{
    QMutexLocker locker(&_mutex);
    return _db.isOpen();
}

void SyncJournalDb::close()
{
    // checkConnect() calls close() while its own caller already holds the mutex, so _mutex has to
    // be recursive.
    QMutexLocker locker(&_mutex);
    qCInfo(lcDb) << "Closing DB" << _dbFilePath;

    // This comes before closing because SQLite rolls an open transaction back when its connection
    // closes. If the _beforeCommit hook refuses, that is what happens to the pending writes.
    commitTransaction();
    _db.close();
    // Closing ends any transaction, also one whose COMMIT failed.
    _transaction = 0;
    // These members describe the contents of the database that was open. The next connection may
    // find another file, so nothing may carry over.
    _encryptedFolderByHash.clear();
    _etagStorageFilter.clear();
    _metadataTableIsEmpty = false;
    _fileFoundAt.reset();
}

// Makes sure that there is a usable connection; the caller holds _mutex. An open database costs at
// most a look-up of its file, a closed one goes through the whole of connectSteps().
bool SyncJournalDb::checkConnect()
{
    if (_db.isOpen()) {
        // The connection stays usable for a while after the file went away;
        // writing on would only fill an unlinked file.
        if (!databaseFileStillThere()) {
            qCWarning(lcDb) << "Database open, but file" << _dbFilePath << "does not exist";
            // The running operation fails rather than continuing on a new, empty database. The
            // next one finds _db closed and connects again.
            close();
            return false;
        }
        return true;
    }

    if (_inConnect) {
        // A step of the running connect failed and closed the database; the
        // next operation connects again.
        return false;
    }

    // The ids of checksum types belong to one database file, and this
    // connection may find a new one (the old file vanished or was damaged).
    _checksumTypeCache.clear();

    // Steps of the connect come back here, for instance through tableColumns(). While the database
    // is open they get true; once a step has closed it, this flag makes them fail instead of
    // starting a second connect inside the first.
    _inConnect = true;
    const bool connected = connectSteps();
    _inConnect = false;
    return connected;
}

bool SyncJournalDb::databaseFileStillThere()
{
    // A sync writes and reads thousands of records in a row, and a path
    // look-up for each of them costs about as much as a fifth of the record's
    // own work. An operation within the interval after a successful look-up
    // acts as if the file had gone away that much later: whatever it wrote
    // would have been lost with the file either way, and the first operation
    // after the interval notices the loss.
    const auto now = std::chrono::steady_clock::now();
    // This answer does not renew the time stamp, so frequent calls cannot put off the look-up for
    // good. After a look-up at 0 ms, a call at 60 ms returns here and one at 100 ms looks again.
    // The steady clock keeps changes of the system time out of it.
    if (_fileFoundAt && now - *_fileFoundAt < fileLookupInterval) {
        return true;
    }
    if (!QFile::exists(_dbFilePath)) {
        _fileFoundAt.reset();
        return false;
    }
    _fileFoundAt = now;
    return true;
}

bool SyncJournalDb::connectSteps()
{
    _fileFoundAt.reset();
    if (_dbFilePath.isEmpty()) {
        qCWarning(lcDb) << "Database filename" << _dbFilePath << "is empty";
        return false;
    }

    if (!_db.openOrCreateReadWrite(_dbFilePath)) {
        qCWarning(lcDb) << "Error opening the db:" << _db.error();
        return false;
    }

    if (!FileSystem::fileExists(_dbFilePath)) {
        qCWarning(lcDb) << "Database file" << _dbFilePath << "does not exist";
        return false;
    }
    _fileFoundAt = std::chrono::steady_clock::now();

    SqlQuery pragma1(_db);
    pragma1.prepare("SELECT sqlite_version();");
    if (!pragma1.exec()) {
        return sqlFail(QStringLiteral("SELECT sqlite_version()"), pragma1);
    }
    if (pragma1.next().hasData) {
        qCInfo(lcDb) << "sqlite3 version" << pragma1.stringValue(0);
    }

    pragma1.prepare("PRAGMA locking_mode=" + environmentLockingMode() + ";");
    if (!pragma1.exec()) {
        return sqlFail(QStringLiteral("Set PRAGMA locking_mode"), pragma1);
    }
    if (pragma1.next().hasData) {
        qCInfo(lcDb) << "sqlite3 locking_mode=" << pragma1.stringValue(0);
    }

    pragma1.prepare("PRAGMA journal_mode=" + _journalMode + ";");
    if (!pragma1.exec()) {
        return sqlFail(QStringLiteral("Set PRAGMA journal_mode"), pragma1);
    }
    // The journal mode changes when the statement is stepped, so this next() does the switch and
    // is not there just for the log. The row it returns names the mode now in force, which may
    // differ from the one asked for.
    if (pragma1.next().hasData) {
        qCInfo(lcDb) << "sqlite3 journal_mode=" << pragma1.stringValue(0);
    }

    // SQLite applies the following three settings when it prepares them;
    // exec() does not step a PRAGMA.
    const QByteArray &tempStore = environmentTempStore();
    if (!tempStore.isEmpty()) {
        pragma1.prepare("PRAGMA temp_store = " + tempStore + ";");
        if (!pragma1.exec()) {
            return sqlFail(QStringLiteral("Set PRAGMA temp_store"), pragma1);
        }
        qCInfo(lcDb) << "sqlite3 with temp_store =" << tempStore;
    }

    // With a write-ahead log, NORMAL keeps the database consistent after a power loss, though the
    // latest commits may be missing; a rollback journal needs FULL for comparable protection. Case
    // is ignored because a mode from the environment keeps its spelling.
    const QByteArray synchronousMode = _journalMode.compare("wal", Qt::CaseInsensitive) == 0 ? QByteArrayLiteral("NORMAL") : QByteArrayLiteral("FULL");
    pragma1.prepare("PRAGMA synchronous = " + synchronousMode + ";");
    if (!pragma1.exec()) {
        return sqlFail(QStringLiteral("Set PRAGMA synchronous"), pragma1);
    }
    qCInfo(lcDb) << "sqlite3 synchronous=" << synchronousMode;

    // By default LIKE treats "Docs" and "docs" as equal, which would mix up paths that differ in
    // case. The setting belongs to the connection and has to be made on each connect.
    pragma1.prepare("PRAGMA case_sensitive_like = ON;");
    if (!pragma1.exec()) {
        return sqlFail(QStringLiteral("Set PRAGMA case_sensitivity"), pragma1);
    }

    // The consistency check has read the file before the locking mode was
    // set, so a journal in WAL mode takes its exclusive lock only with its
    // first write: until then every read takes and drops a shared lock on the
    // WAL index (two system calls per statement) while another process may
    // still open the file. An empty write transaction takes the lock now; if
    // it cannot, the journal goes on as before and takes it with its first write.
    if (environmentLockingMode() == "EXCLUSIVE") {
        SqlQuery lockQuery(_db);
        // This transaction bypasses _transaction, so it has to be over before startTransaction()
        // below: SQLite does not nest BEGIN. That is why a failed COMMIT is followed by a
        // ROLLBACK.
        if (lockQuery.prepare("BEGIN IMMEDIATE;") == 0 && lockQuery.exec()) {
            if (lockQuery.prepare("COMMIT;") != 0 || !lockQuery.exec()) {
                lockQuery.prepare("ROLLBACK;");
                lockQuery.exec();
            }
        }
    }

    // SQL functions belong to the connection, so this is repeated on each connect. It has to come
    // before any write to metadata, whose metadata_parent index evaluates parent_hash(path).
    // SQLite accepts a function in an index only when it is marked SQLITE_DETERMINISTIC.
    const int functionResult = sqlite3_create_function(_db.sqliteDb(), "parent_hash", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
        &parentHashFunction, nullptr, nullptr);
    if (functionResult != SQLITE_OK) {
        qCWarning(lcDb) << "database error:" << "could not register parent_hash" << functionResult;
    }

    startTransaction();

    SqlQuery createQuery(_db);
    for (const auto &table : tableDefinitions) {
        createQuery.prepare(table.sql);
        if (createQuery.exec()) {
            continue;
        }
        // Some file systems cannot map the shared memory of a write-ahead
        // log; such a journal falls back to a rollback journal for good.
        if (&table == &tableDefinitions[0] && _journalMode != "DELETE" && createQuery.errorId() == SQLITE_IOERR
            && sqlite3_extended_errcode(_db.sqliteDb()) == SQLITE_IOERR_SHMMAP) {
            qCWarning(lcDb) << "IO error SHMMAP on table creation, attempting with DELETE journal mode";
            // The change of mode also ends the recursion: the condition above requires a mode
            // other than "DELETE", so the second run cannot come back here. It starts from a
            // closed database with _transaction at 0, as a first run does.
            _journalMode = QByteArrayLiteral("DELETE");
            commitTransaction();
            _db.close();
            _transaction = 0;
            return connectSteps();
        }
        return sqlFail(QStringLiteral("Create table ") + QLatin1String(table.name), createQuery);
    }

    bool forceRemoteDiscovery = false;
    if (!writeVersionRow(&forceRemoteDiscovery)) {
        return false;
    }

    commitInternal(QStringLiteral("checkConnect"));

    // A failed migration does not stop the connect as long as the connection is open. The
    // remaining steps still run, and the failure is reported through the return value at the end.
    const bool structureUpdated = updateDatabaseStructure();
    if (!structureUpdated) {
        qCWarning(lcDb) << "Failed to update the database structure!";
    }
    if (!_db.isOpen()) {
        // A failed migration step closed the connection.
        return false;
    }

    // The flag was set by writeVersionRow() but is acted on only after the migration, and before
    // the last commit of the connect.
    if (forceRemoteDiscovery) {
        forceRemoteDiscoveryNextSyncLocked();
        if (!_db.isOpen()) {
            return false;
        }
    }

    // Preparing these statements now makes a mismatch with the schema show up at connect time. It
    // also serves runCached(), which with an empty SQL text looks a statement up by its key alone.
    const auto deleteDownloadInfo = cachedQuery(PreparedSqlQueryManager::DeleteDownloadInfoQuery, QByteArrayLiteral("DELETE FROM downloadinfo WHERE path=?1"));
    if (!deleteDownloadInfo) {
        return sqlFail(QStringLiteral("prepare _deleteDownloadInfoQuery"), *deleteDownloadInfo);
    }

    const auto deleteUploadInfo = cachedQuery(PreparedSqlQueryManager::DeleteUploadInfoQuery, QByteArrayLiteral("DELETE FROM uploadinfo WHERE path=?1"));
    if (!deleteUploadInfo) {
        return sqlFail(QStringLiteral("prepare _deleteUploadInfoQuery"), *deleteUploadInfo);
    }

    QByteArray errorBlacklistSql = QByteArrayLiteral("SELECT lastTryEtag, lastTryModtime, retrycount, errorstring, lastTryTime, ignoreDuration, renameTarget, errorCategory, requestId "
                                                     "FROM blacklist WHERE path=?1");
    if (Utility::fsCasePreserving()) {
        // The collation applies to the comparison, so "docs/a" also finds an entry stored as
        // "Docs/a". NOCASE folds ASCII letters only.
        errorBlacklistSql += " COLLATE NOCASE";
    }
    const auto getErrorBlacklist = cachedQuery(PreparedSqlQueryManager::GetErrorBlacklistQuery, errorBlacklistSql);
    if (!getErrorBlacklist) {
        return sqlFail(QStringLiteral("prepare _getErrorBlacklistQuery"), *getErrorBlacklist);
    }

    // The connect ends without opening a new transaction; one begins when startTransaction() is
    // next called.
    commitInternal(QStringLiteral("checkConnect End"), false);

    // A failed count gives -1, so it is not mistaken for an empty table.
    _metadataTableIsEmpty = (getFileRecordCount() == 0);

    for (const char *suffix : databaseFileSuffixes) {
        const QString path = _dbFilePath + QLatin1String(suffix);
        if (FileSystem::fileExists(path)) {
            FileSystem::setFileHidden(path, true);
        }
    }

    return structureUpdated;
}

// Compares the version stored in the journal with the running one and updates the row when they
// differ. The output flag is only ever set to true, so the caller has to initialise it to false. A
// stored 2.2.4 sets the flag and is then replaced by the current version.
bool SyncJournalDb::writeVersionRow(bool *forceRemoteDiscovery)
{
    const auto &current = clientVersion();

    int major = 0;
    int minor = 0;
    int patch = 0;
    bool hasRow = false;
    {
        // The block ends the reading statement before the table is written below.
        SqlQuery versionQuery("SELECT major, minor, patch FROM version;", _db);
        if (versionQuery.next().hasData) {
            hasRow = true;
            major = versionQuery.intValue(0);
            minor = versionQuery.intValue(1);
            patch = versionQuery.intValue(2);
        }
    }

    SqlQuery query(_db);
    // Without a row the journal is new, or its version table has only just been created, so
    // nothing is known about who wrote it and the remote side is read again.
    if (!hasRow) {
        query.prepare("INSERT INTO version VALUES (?1, ?2, ?3, ?4);");
        query.bindValue(1, current.major);
        query.bindValue(2, current.minor);
        query.bindValue(3, current.patch);
        query.bindValue(4, current.build);
        if (!query.exec()) {
            return sqlFail(QStringLiteral("Update version"), query);
        }
        *forceRemoteDiscovery = true;
        return true;
    }

    if (major == 1 && minor == 8 && (patch == 0 || patch == 1)) {
        qCInfo(lcDb) << "possibleUpgradeFromBrisel_1_8_0_or_1 detected!";
        *forceRemoteDiscovery = true;
    }

    if (major == 2 && minor < 3) {
        qCInfo(lcDb) << "upgrade form client < 2.3.0 detected! forcing remote discovery";
        *forceRemoteDiscovery = true;
    }

    if (major == current.major && minor == current.minor && patch == current.patch) {
        // Written by this version; the build number does not matter.
        return true;
    }

    query.prepare("UPDATE version SET major=?1, minor=?2, patch =?3, custom=?4 WHERE major=?5 AND minor=?6 AND patch=?7;");
    query.bindValue(1, current.major);
    query.bindValue(2, current.minor);
    query.bindValue(3, current.patch);
    query.bindValue(4, current.build);
    query.bindValue(5, major);
    query.bindValue(6, minor);
    query.bindValue(7, patch);
    if (!query.exec()) {
        return sqlFail(QStringLiteral("Update version"), query);
    }

    // Reached only when the version has changed, so the correction does not run on every connect.
    // Journals up to any 3.16 release get it, those from 3.17 on do not. A failure is logged and
    // the connect goes on.
    if (major < 3 || (major == 3 && minor <= 16)) {
        if (!ensureCorrectEncryptionStatus()) {
            qCWarning(lcDb) << "Failed to update the encryption status";
        }
    }
    return true;
}

int SyncJournalDb::getFileRecordCount()
{
    SqlQuery query(_db);
    query.prepare("SELECT COUNT(*) FROM metadata");
    if (!query.exec()) {
        return -1;
    }
    if (query.next().hasData) {
        return query.intValue(0);
    }
    return -1;
}

// Overwrites the stored etags instead of deleting rows. The caller holds _mutex, as no lock is
// taken here. On failure sqlFail() closes the connection, which is why connectSteps() checks
// isOpen() after the call.
void SyncJournalDb::forceRemoteDiscoveryNextSyncLocked()
{
    qCInfo(lcDb) << "Forcing remote re-discovery by deleting folder Etags";
    SqlQuery deleteRemoteFolderEtagsQuery(_db);
    deleteRemoteFolderEtagsQuery.prepare("UPDATE metadata SET md5='_invalid_' WHERE type=2;");
    if (!deleteRemoteFolderEtagsQuery.exec()) {
        sqlFail(QStringLiteral("forceRemoteDiscoveryNextSyncLocked"), deleteRemoteFolderEtagsQuery);
    }
}

// --- schema migrations ---

bool SyncJournalDb::updateDatabaseStructure()
{
    if (!updateMetadataTableStructure()) {
        return false;
    }
    return updateErrorBlacklistTableStructure();
}

// Adds the columns and indexes that the journal lacks. Existing ones are skipped and the steps are
// committed as they go, so a migration that was interrupted continues with what is missing. The
// columns list is a snapshot: addColumn does not update it.
bool SyncJournalDb::updateMetadataTableStructure()
{
    auto columns = tableColumns("metadata");
    // A table has at least one column, so an empty list means that the query failed.
    if (columns.isEmpty()) {
        return false;
    }
    bool re = true;

    // Once a step has failed, sqlFail has closed the connection and the
    // remaining steps cannot run; the migration then ends with false.
    const auto addColumn = [this, &re, &columns](const QString &name, const QString &type, bool withIndex = false, const QString &defaultClause = QString()) {
        if (!_db.isOpen()) {
            re = false;
            return;
        }
        if (columns.contains(name.toLatin1())) {
            return;
        }
        SqlQuery query(_db);
        const QString typeAndDefault = defaultClause.isEmpty() ? type : type + QLatin1Char(' ') + defaultClause;
        // Names and types cannot be bound as parameters and are pasted in; they come from the
        // fixed lists below. With a default the result reads, for instance, "ALTER TABLE metadata
        // ADD COLUMN quotaBytesUsed BIGINT DEFAULT -1 NOT NULL;".
        query.prepare(QStringLiteral("ALTER TABLE metadata ADD COLUMN %1 %2;").arg(name, typeAndDefault).toLatin1());
        if (!query.exec()) {
            sqlFail(QStringLiteral("updateMetadataTableStructure: add %1 column").arg(name), query);
            re = false;
            return;
        }
        // The index is made only along with its column, as a journal that already has the column
        // has returned above. For fileid it is named metadata_fileid.
        if (withIndex) {
            query.prepare(QStringLiteral("CREATE INDEX metadata_%1 ON metadata(%1);").arg(name).toLatin1());
            if (!query.exec()) {
                sqlFail(QStringLiteral("updateMetadataTableStructure: create index %1").arg(name), query);
                re = false;
                return;
            }
        }
        commitInternal(QStringLiteral("update database structure: add %1 column").arg(name), true);
    };

    // Does not commit, so a caller can put several indexes into one commit, as the two for
    // encrypted items do.
    const auto createIndex = [this, &re](const QByteArray &sql, const QString &failureContext) {
        if (!_db.isOpen()) {
            re = false;
            return false;
        }
        SqlQuery query(_db);
        query.prepare(sql);
        if (!query.exec()) {
            sqlFail(failureContext, query);
            re = false;
            return false;
        }
        return true;
    };

    // The columns each release added, in the order they came; the steps
    // between the groups depend on the columns before them.
    struct Column
    {
        const char *name;
        const char *type;
        bool withIndex = false;
        const char *defaultClause = "";
    };
    const auto addColumns = [&addColumn](std::initializer_list<Column> group) {
        for (const auto &column : group) {
            addColumn(QLatin1String(column.name), QLatin1String(column.type), column.withIndex, QLatin1String(column.defaultClause));
        }
    };

    addColumns({
        {"fileid", "VARCHAR(128)", true},
        {"remotePerm", "VARCHAR(128)"},
        {"filesize", "BIGINT"},
    });

    struct Index
    {
        const char *sql;
        const char *name;
    };
    for (const auto &index : {Index{"CREATE INDEX IF NOT EXISTS metadata_inode ON metadata(inode);", "inode"},
             Index{"CREATE INDEX IF NOT EXISTS metadata_path ON metadata(path);", "path"},
             Index{"CREATE INDEX IF NOT EXISTS metadata_parent ON metadata(parent_hash(path));", "parent"}}) {
        const QString name = QLatin1String(index.name);
        if (createIndex(index.sql, QStringLiteral("updateMetadataTableStructure: create index %1").arg(name))) {
            commitInternal(QStringLiteral("update database structure: add %1 index").arg(name), true);
        }
    }

    // These names are the ones in existing journals, including the spelling
    // "lastShareStateFetchedTimestmap". Renaming an entry would not rename the column but add a
    // second, empty one.
    addColumns({
        {"ignoredChildrenRemote", "INT"},
        {"contentChecksum", "TEXT"},
        {"contentChecksumTypeId", "INTEGER"},
        {"e2eMangledName", "TEXT"},
        {"isE2eEncrypted", "INTEGER"},
        {"e2eCertificateFingerprint", "TEXT"},
        {"isShared", "INTEGER"},
        {"lastShareStateFetchedTimestmap", "INTEGER"},
        {"sharedByMe", "INTEGER"},
    });
    // addColumns returns nothing; a failed step shows in the closed connection. The steps below
    // use the database directly and need it open.
    if (!_db.isOpen()) {
        return false;
    }

    {
        const auto uploadInfoColumns = tableColumns("uploadinfo");
        if (uploadInfoColumns.isEmpty()) {
            return false;
        }
        if (!uploadInfoColumns.contains("contentChecksum")) {
            SqlQuery query(_db);
            query.prepare("ALTER TABLE uploadinfo ADD COLUMN contentChecksum TEXT;");
            if (!query.exec()) {
                sqlFail(QStringLiteral("updateMetadataTableStructure: add contentChecksum column"), query);
                return false;
            }
            commitInternal(QStringLiteral("update database structure: add contentChecksum col for uploadinfo"), true);
        }
    }

    {
        const auto conflictsColumns = tableColumns("conflicts");
        if (conflictsColumns.isEmpty()) {
            return false;
        }
        // The CREATE TABLE for conflicts has no basePath, so new journals get the column here too.
        // It has no commit of its own and goes with the commit after the two indexes below.
        if (!conflictsColumns.contains("basePath")) {
            SqlQuery query(_db);
            query.prepare("ALTER TABLE conflicts ADD COLUMN basePath TEXT;");
            if (!query.exec()) {
                sqlFail(QStringLiteral("updateMetadataTableStructure: add basePath column"), query);
                return false;
            }
        }
    }

    const bool e2eIdIndex = createIndex("CREATE INDEX IF NOT EXISTS metadata_e2e_id ON metadata(e2eMangledName);",
        QStringLiteral("updateMetadataTableStructure: create index e2eMangledName"));
    const bool e2eStatusIndex = e2eIdIndex
        && createIndex("CREATE INDEX IF NOT EXISTS metadata_e2e_status ON metadata (path, phash, type, isE2eEncrypted)",
            QStringLiteral("updateMetadataTableStructure: create index metadata_e2e_status"));
    if (!e2eStatusIndex) {
        return false;
    }
    commitInternal(QStringLiteral("update database structure: add e2eMangledName index"), true);

    addColumns({
        {"lock", "INTEGER"},
        {"lockType", "INTEGER"},
        {"lockOwnerDisplayName", "TEXT"},
        {"lockOwnerId", "TEXT"},
        {"lockOwnerEditor", "TEXT"},
        {"lockTime", "INTEGER"},
        {"lockTimeout", "INTEGER"},
        {"lockToken", "TEXT"},
    });
    if (!_db.isOpen()) {
        return false;
    }

    if (!createIndex("CREATE INDEX IF NOT EXISTS caseconflicts_basePath ON caseconflicts(basePath);",
            QStringLiteral("caseconflictsTableStructure: create index basePath"))) {
        return false;
    }
    commitInternal(QStringLiteral("update database structure: add basePath index"), true);

    addColumns({
        {"isLivePhoto", "INTEGER"},
        {"livePhotoFile", "TEXT"},
    });
    if (!_db.isOpen()) {
        return false;
    }

    // Earlier versions made the quota columns without a default; they are
    // made again with one (their values are the server's and come back).
    bool removedColumn = false;
    for (const auto &column : {QStringLiteral("quotaBytesUsed"), QStringLiteral("quotaBytesAvailable")}) {
        // The order of the conditions matters: hasDefaultValue() also returns false when its query
        // failed, and that closes the connection. Testing isOpen() after it keeps a failed check
        // from being taken for a column without a default.
        if (columns.contains(column.toLatin1()) && !hasDefaultValue(column) && _db.isOpen()) {
            if (removeColumn(column)) {
                removedColumn = true;
            } else {
                re = false;
            }
        }
        if (!_db.isOpen()) {
            return false;
        }
    }
    if (removedColumn) {
        // Without reading the columns again, addColumn would find the dropped names in the old
        // list and not create them.
        columns = tableColumns("metadata");
    }
    // SQLite accepts a new NOT NULL column only with a default that is not NULL. Rows already in
    // the table then read as -1 here, and as 0 in the group below.
    addColumns({
        {"quotaBytesUsed", "BIGINT", false, "DEFAULT -1 NOT NULL"},
        {"quotaBytesAvailable", "BIGINT", false, "DEFAULT -1 NOT NULL"},
    });
    addColumns({
        {"modtimeNanoseconds", "INTEGER", false, "DEFAULT 0 NOT NULL"},
        {"changeTime", "INTEGER", false, "DEFAULT 0 NOT NULL"},
    });

    return re;
}

bool SyncJournalDb::updateErrorBlacklistTableStructure()
{
    const auto columns = tableColumns("blacklist");
    if (columns.isEmpty()) {
        return false;
    }
    bool re = true;

    // Runs one ALTER TABLE; a failure closes the connection and ends the migration.
    const auto alter = [this, &re](const QByteArray &sql, const QString &failureContext) {
        SqlQuery query(_db);
        query.prepare(sql);
        if (!query.exec()) {
            sqlFail(failureContext, query);
            re = false;
            return false;
        }
        return true;
    };

    // The two columns came together, so the presence of the first stands for both.
    if (!columns.contains("lastTryTime")) {
        if (!alter("ALTER TABLE blacklist ADD COLUMN lastTryTime INTEGER(8);", QStringLiteral("updateBlacklistTableStructure: Add lastTryTime fileid"))
            || !alter("ALTER TABLE blacklist ADD COLUMN ignoreDuration INTEGER(8);", QStringLiteral("updateBlacklistTableStructure: Add ignoreDuration fileid"))) {
            return false;
        }
        commitInternal(QStringLiteral("update database structure: add lastTryTime, ignoreDuration cols"), true);
    }
    if (!columns.contains("renameTarget")) {
        if (!alter("ALTER TABLE blacklist ADD COLUMN renameTarget VARCHAR(4096);", QStringLiteral("updateBlacklistTableStructure: Add renameTarget"))) {
            return false;
        }
        commitInternal(QStringLiteral("update database structure: add renameTarget col"), true);
    }
    if (!columns.contains("errorCategory")) {
        if (!alter("ALTER TABLE blacklist ADD COLUMN errorCategory INTEGER(8);", QStringLiteral("updateBlacklistTableStructure: Add errorCategory"))) {
            return false;
        }
        commitInternal(QStringLiteral("update database structure: add errorCategory col"), true);
    }
    if (!columns.contains("requestId")) {
        if (!alter("ALTER TABLE blacklist ADD COLUMN requestId VARCHAR(36);", QStringLiteral("updateBlacklistTableStructure: Add requestId"))) {
            return false;
        }
        commitInternal(QStringLiteral("update database structure: add requestId col"), true);
    }

    // Its collation matches the NOCASE look-up prepared in connectSteps(); SQLite could not use an
    // index with another collation for it. The last commit of the connect covers this step.
    if (!alter("CREATE INDEX IF NOT EXISTS blacklist_index ON blacklist(path collate nocase);",
            QStringLiteral("updateErrorBlacklistTableStructure: create index blacklit"))) {
        return false;
    }

    return re;
}

// An empty result stands for a failed connection, a failed query and an unknown table alike. The
// table name is pasted into the statement, so it has to be a fixed name and not outside input.
QList<QByteArray> SyncJournalDb::tableColumns(const QByteArray &table)
{
    QList<QByteArray> columns;
    if (!checkConnect()) {
        return columns;
    }
    SqlQuery query("PRAGMA table_info('" + table + "');", _db);
    if (!query.exec()) {
        return columns;
    }
    while (query.next().hasData) {
        columns.append(query.baValue(1));
    }
    qCDebug(lcDb) << "Columns in the current journal:" << columns;
    return columns;
}

bool SyncJournalDb::hasDefaultValue(const QString &column)
{
    SqlQuery query(_db);
    query.prepare(QStringLiteral("SELECT dflt_value FROM pragma_table_info('metadata') WHERE name = '%1';").arg(column).toLatin1());
    if (!query.exec()) {
        sqlFail(QStringLiteral("check default value for: %1").arg(column), query);
        return false;
    }
    if (query.next().hasData) {
        // dflt_value is NULL when the column was declared without a default. A column that does
        // not exist gives no row and ends in the warning below.
        return !query.nullValue(0);
    }
    qCWarning(lcDb) << "database error:" << query.error();
    return false;
}

bool SyncJournalDb::removeColumn(const QString &column)
{
    SqlQuery query(_db);
    // SQLite refuses to drop a column that an index uses; the quota columns, for which this is
    // called, are added without one.
    query.prepare(QStringLiteral("ALTER TABLE metadata DROP COLUMN %1;").arg(column).toLatin1());
    if (!query.exec()) {
        sqlFail(QStringLiteral("update metadata structure: drop %1 column").arg(column), query);
        return false;
    }
    commitInternal(QStringLiteral("update database structure: drop %1 column").arg(column), true);
    return true;
}

bool SyncJournalDb::ensureCorrectEncryptionStatus()
{
    qCInfo(lcDb) << "migration: ensure proper encryption status in database";
    // The update changes the very statuses this cache was filled from.
    _encryptedFolderByHash.clear();

    // Each item is judged by its direct parent, found through parent_hash. If folder "a" has a
    // status other than 0 and "a/b" has 0, the hash of the "a" part of "a/b" equals the folder's
    // phash, and "a/b" is set to 4.
    const auto query = cachedQuery(PreparedSqlQueryManager::FolderUpdateInvalidEncryptionStatus,
        QByteArrayLiteral("UPDATE metadata AS invalidItem SET isE2eEncrypted = 4 WHERE invalidItem.isE2eEncrypted = 0 AND (invalidItem.type = 0 OR "
                          "invalidItem.type = 2) AND EXISTS ( SELECT * FROM metadata parentFolder WHERE parent_hash(invalidItem.path) = "
                          "parentFolder.phash AND parentFolder.isE2eEncrypted <> 0)"));
    if (!query) {
        return false;
    }
    return execLogged(*query);
}

// --- transactions ---

void SyncJournalDb::startTransaction()
{
    // _transaction is 0 or 1, with no nesting depth: a second start joins the running transaction,
    // and the first commit ends it for everyone. If BEGIN fails it stays 0, and SQLite then
    // commits each statement by itself.
    if (_transaction == 0) {
        if (!_db.transaction()) {
            qCWarning(lcDb) << "ERROR starting transaction:" << _db.error();
            return;
        }
        _transaction = 1;
    } else {
        qCDebug(lcDb) << "Database Transaction is running, not starting another one!";
    }
}

bool SyncJournalDb::commitTransaction()
{
    if (_transaction == 1) {
        // A refusal, like a failed COMMIT, leaves _transaction at 1. The writes stay in the open
        // transaction and the next commit tries again. Without a running transaction the hook is
        // not asked and the result is true.
        if (_beforeCommit && !_beforeCommit()) {
            qCWarning(lcDb) << "Not committing: what the open transaction records is not on the disk yet";
            return false;
        }
        if (!_db.commit()) {
            qCWarning(lcDb) << "ERROR committing to the database:" << _db.error();
            return false;
        }
        _transaction = 0;
        _encryptedFolderByHash.clear();
    } else {
        qCDebug(lcDb) << "No database Transaction to commit";
    }
    return true;
}

// There is room for one hook, so a new one replaces the one before. It is called with _mutex held.
// The owner pointer is only compared, not dereferenced.
void SyncJournalDb::setBeforeCommit(const void *owner, std::function<bool()> beforeCommit)
{
    QMutexLocker locker(&_mutex);
    _beforeCommitOwner = owner;
    _beforeCommit = std::move(beforeCommit);
}

void SyncJournalDb::removeBeforeCommit(const void *owner)
{
    QMutexLocker locker(&_mutex);
    // An owner whose hook has been replaced in the meantime must not remove its successor's.
    if (_beforeCommitOwner == owner) {
        _beforeCommitOwner = nullptr;
        _beforeCommit = {};
    }
}

// The result tells whether the commit worked and says nothing about the new transaction. After a
// failed commit startTransaction() finds the old one still running and simply continues it.
bool SyncJournalDb::commitInternal(const QString &context, bool startTrans)
{
    qCDebug(lcDb) << "Transaction commit" << context << (startTrans ? "and starting new transaction" : "");
    const bool committed = commitTransaction();
    if (startTrans) {
        startTransaction();
    }
    return committed;
}

bool SyncJournalDb::commit(const QString &context, bool startTrans)
{
    QMutexLocker locker(&_mutex);
    return commitInternal(context, startTrans);
}

// Can be called with or without a running transaction. A commit that fails is not reported to the
// caller; its writes stay pending for the next one.
void SyncJournalDb::commitIfNeededAndStartNewTransaction(const QString &context)
{
    QMutexLocker locker(&_mutex);
    if (_transaction == 1) {
        commitInternal(context, true);
    } else {
        startTransaction();
    }
}

// Runs one cached statement from binding to the last row, all under the mutex, so the row callback
// should be brief and sees the query only during its call. True means that no step failed, not
// that a row was found: a caller notices an empty result by row not having been called.
bool SyncJournalDb::runCached(PreparedSqlQueryManager::Key key, const QByteArray &sql, const QVariantList &values,
    const std::function<void(SqlQuery &)> &row, Rows rows)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect()) {
        return false;
    }

    const auto query = sql.isEmpty() ? cachedQuery(key) : cachedQuery(key, sql);
    if (!query) {
        return false;
    }
    for (qsizetype i = 0; i < values.size(); ++i) {
        // Parameters count from 1 and the list from 0, so values.at(0) goes to ?1.
        query->bindValue(static_cast<int>(i + 1), values.at(i));
    }
    if (!execLogged(*query)) {
        return false;
    }
    // Statements that return no rows are complete after execLogged(). A SELECT is not stepped by
    // it, so its rows are fetched in the loop below and need a callback.
    if (!row) {
        return true;
    }
    for (;;) {
        const auto next = nextLogged(*query);
        if (!next.ok) {
            return false;
        }
        if (!next.hasData) {
            return true;
        }
        row(*query);
        if (rows == Rows::First) {
            return true;
        }
    }
}

// Ends the connection after a failed statement; it returns false in every case so that callers can
// return its result directly. The caller's other statements cannot be used after it, and code that
// goes on has to check _db.isOpen().
bool SyncJournalDb::sqlFail(const QString &log, const SqlQuery &query)
{
    // Saves what was written before the failing statement; closing the connection with the
    // transaction still open would roll it back.
    commitTransaction();
    qCWarning(lcDb) << "SQL Error" << log << query.error();
    _db.close();
    // Closing ends any transaction, also one whose COMMIT failed just now;
    // the reconnect must be free to start its own.
    _transaction = 0;
    FHX_ASSERT(false);
    return false;
}

} // namespace FHX
