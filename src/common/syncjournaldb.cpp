#include "common/syncjournaldb.h"

#include "common/asserts.h"
#include "common/checksums.h"
#include "common/filesystembase.h"
#include "common/sqlquery.h"
#include "common/utility.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QMutex>
#include <QtCore/QVersionNumber>

#include <sqlite3.h>

#include <initializer_list>
#include <utility>

namespace FHX {

Q_LOGGING_CATEGORY(lcDb, "stratovel.sync.database", QtInfoMsg)

namespace {

    // --- path hash: Bob Jenkins' 64-bit hash (lookup8), level 0 ---

    inline void mix64(quint64 &a, quint64 &b, quint64 &c)
    {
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
        const auto text = reinterpret_cast<const char *>(sqlite3_value_text(argv[0]));
        const int size = text ? sqlite3_value_bytes(argv[0]) : 0;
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
            if (value.compare(candidate, Qt::CaseInsensitive) == 0) {
                return value;
            }
        }
        qCWarning(lcDb) << "Ignoring" << name << "value" << value << "that SQLite does not accept";
        return {};
    }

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

    QMutex fileSystemNameLookupMutex;
    std::function<QString(const QString &)> fileSystemNameLookup;

    QString fileSystemNameOf(const QString &path)
    {
        std::function<QString(const QString &)> lookup;
        {
            QMutexLocker locker(&fileSystemNameLookupMutex);
            lookup = fileSystemNameLookup;
        }
        return lookup ? lookup(path) : FileSystem::volumeFileSystemName(path);
    }

    // The tables in the order of creation.
    struct TableDefinition
    {
        const char *name;
        const char *sql;
    };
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

    const char *const databaseFileSuffixes[] = {"", "-wal", "-shm", "-journal"};

} // namespace

// --- file system, files and names ---

void setJournalFileSystemNameLookup(std::function<QString(const QString &path)> lookup)
{
    QMutexLocker locker(&fileSystemNameLookupMutex);
    fileSystemNameLookup = std::move(lookup);
}

QByteArray defaultJournalMode(const QString &dbPath)
{
    const QString fileSystem = fileSystemNameOf(dbPath);
    qCInfo(lcDb) << "Detected filesystem" << fileSystem << "for" << dbPath;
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
    _journalMode = environmentJournalMode();
    if (_journalMode.isEmpty()) {
        _journalMode = defaultJournalMode(_dbFilePath);
    }
}

SyncJournalDb::~SyncJournalDb()
{
    if (isOpen()) {
        close();
    }
}

QString SyncJournalDb::makeDbName(const QString &localPath, const QUrl &remoteUrl, const QString &remotePath, const QString &user)
{
    const QString key = QStringLiteral("%1@%2:%3").arg(user, remoteUrl.toString(), remotePath);
    const QByteArray digest = QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Md5);
    const QString journalPath = QLatin1String(".sync_") + QString::fromLatin1(digest.left(6).toHex()) + QLatin1String(".db");

    // Try whether the folder lets us write the journal.
    QFile file(QDir(localPath).filePath(journalPath));
    if (file.exists()) {
        return journalPath;
    }
    if (file.open(QIODevice::ReadWrite)) {
        file.close();
        file.remove();
        return journalPath;
    }
    qCWarning(lcDb) << "Could not find a writable database path" << file.fileName() << file.errorString();
    return journalPath;
}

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

qint64 SyncJournalDb::getPHash(const QByteArray &path)
{
    return pathHash(path.constData(), path.size());
}

// --- connection ---

bool SyncJournalDb::open()
{
    QMutexLocker locker(&_mutex);
    return checkConnect();
}

bool SyncJournalDb::isOpen()
{
    QMutexLocker locker(&_mutex);
    return _db.isOpen();
}

void SyncJournalDb::close()
{
    QMutexLocker locker(&_mutex);
    qCInfo(lcDb) << "Closing DB" << _dbFilePath;

    commitTransaction();
    _db.close();
    // Closing ends any transaction, also one whose COMMIT failed.
    _transaction = 0;
    _etagStorageFilter.clear();
    _metadataTableIsEmpty = false;
}

bool SyncJournalDb::checkConnect()
{
    if (_db.isOpen()) {
        // The connection stays usable for a while after the file went away;
        // writing on would only fill an unlinked file.
        if (!QFile::exists(_dbFilePath)) {
            qCWarning(lcDb) << "Database open, but file" << _dbFilePath << "does not exist";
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

    _inConnect = true;
    const bool connected = connectSteps();
    _inConnect = false;
    return connected;
}

bool SyncJournalDb::connectSteps()
{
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

    const QByteArray synchronousMode = _journalMode.compare("wal", Qt::CaseInsensitive) == 0 ? QByteArrayLiteral("NORMAL") : QByteArrayLiteral("FULL");
    pragma1.prepare("PRAGMA synchronous = " + synchronousMode + ";");
    if (!pragma1.exec()) {
        return sqlFail(QStringLiteral("Set PRAGMA synchronous"), pragma1);
    }
    qCInfo(lcDb) << "sqlite3 synchronous=" << synchronousMode;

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
        if (lockQuery.prepare("BEGIN IMMEDIATE;") == 0 && lockQuery.exec()) {
            if (lockQuery.prepare("COMMIT;") != 0 || !lockQuery.exec()) {
                lockQuery.prepare("ROLLBACK;");
                lockQuery.exec();
            }
        }
    }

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

    const bool structureUpdated = updateDatabaseStructure();
    if (!structureUpdated) {
        qCWarning(lcDb) << "Failed to update the database structure!";
    }
    if (!_db.isOpen()) {
        // A failed migration step closed the connection.
        return false;
    }

    if (forceRemoteDiscovery) {
        forceRemoteDiscoveryNextSyncLocked();
        if (!_db.isOpen()) {
            return false;
        }
    }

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
        errorBlacklistSql += " COLLATE NOCASE";
    }
    const auto getErrorBlacklist = cachedQuery(PreparedSqlQueryManager::GetErrorBlacklistQuery, errorBlacklistSql);
    if (!getErrorBlacklist) {
        return sqlFail(QStringLiteral("prepare _getErrorBlacklistQuery"), *getErrorBlacklist);
    }

    commitInternal(QStringLiteral("checkConnect End"), false);

    _metadataTableIsEmpty = (getFileRecordCount() == 0);

    for (const char *suffix : databaseFileSuffixes) {
        const QString path = _dbFilePath + QLatin1String(suffix);
        if (FileSystem::fileExists(path)) {
            FileSystem::setFileHidden(path, true);
        }
    }

    return structureUpdated;
}

bool SyncJournalDb::writeVersionRow(bool *forceRemoteDiscovery)
{
    const auto &current = clientVersion();

    int major = 0;
    int minor = 0;
    int patch = 0;
    bool hasRow = false;
    {
        SqlQuery versionQuery("SELECT major, minor, patch FROM version;", _db);
        if (versionQuery.next().hasData) {
            hasRow = true;
            major = versionQuery.intValue(0);
            minor = versionQuery.intValue(1);
            patch = versionQuery.intValue(2);
        }
    }

    SqlQuery query(_db);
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

bool SyncJournalDb::updateMetadataTableStructure()
{
    auto columns = tableColumns("metadata");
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
        query.prepare(QStringLiteral("ALTER TABLE metadata ADD COLUMN %1 %2;").arg(name, typeAndDefault).toLatin1());
        if (!query.exec()) {
            sqlFail(QStringLiteral("updateMetadataTableStructure: add %1 column").arg(name), query);
            re = false;
            return;
        }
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

    addColumn(QStringLiteral("fileid"), QStringLiteral("VARCHAR(128)"), true);
    addColumn(QStringLiteral("remotePerm"), QStringLiteral("VARCHAR(128)"));
    addColumn(QStringLiteral("filesize"), QStringLiteral("BIGINT"));

    if (createIndex("CREATE INDEX IF NOT EXISTS metadata_inode ON metadata(inode);", QStringLiteral("updateMetadataTableStructure: create index inode"))) {
        commitInternal(QStringLiteral("update database structure: add inode index"), true);
    }
    if (createIndex("CREATE INDEX IF NOT EXISTS metadata_path ON metadata(path);", QStringLiteral("updateMetadataTableStructure: create index path"))) {
        commitInternal(QStringLiteral("update database structure: add path index"), true);
    }
    if (createIndex("CREATE INDEX IF NOT EXISTS metadata_parent ON metadata(parent_hash(path));",
            QStringLiteral("updateMetadataTableStructure: create index parent"))) {
        commitInternal(QStringLiteral("update database structure: add parent index"), true);
    }

    addColumn(QStringLiteral("ignoredChildrenRemote"), QStringLiteral("INT"));
    addColumn(QStringLiteral("contentChecksum"), QStringLiteral("TEXT"));
    addColumn(QStringLiteral("contentChecksumTypeId"), QStringLiteral("INTEGER"));
    addColumn(QStringLiteral("e2eMangledName"), QStringLiteral("TEXT"));
    addColumn(QStringLiteral("isE2eEncrypted"), QStringLiteral("INTEGER"));
    addColumn(QStringLiteral("e2eCertificateFingerprint"), QStringLiteral("TEXT"));
    addColumn(QStringLiteral("isShared"), QStringLiteral("INTEGER"));
    addColumn(QStringLiteral("lastShareStateFetchedTimestmap"), QStringLiteral("INTEGER"));
    addColumn(QStringLiteral("sharedByMe"), QStringLiteral("INTEGER"));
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

    addColumn(QStringLiteral("lock"), QStringLiteral("INTEGER"));
    addColumn(QStringLiteral("lockType"), QStringLiteral("INTEGER"));
    addColumn(QStringLiteral("lockOwnerDisplayName"), QStringLiteral("TEXT"));
    addColumn(QStringLiteral("lockOwnerId"), QStringLiteral("TEXT"));
    addColumn(QStringLiteral("lockOwnerEditor"), QStringLiteral("TEXT"));
    addColumn(QStringLiteral("lockTime"), QStringLiteral("INTEGER"));
    addColumn(QStringLiteral("lockTimeout"), QStringLiteral("INTEGER"));
    addColumn(QStringLiteral("lockToken"), QStringLiteral("TEXT"));
    if (!_db.isOpen()) {
        return false;
    }

    if (!createIndex("CREATE INDEX IF NOT EXISTS caseconflicts_basePath ON caseconflicts(basePath);",
            QStringLiteral("caseconflictsTableStructure: create index basePath"))) {
        return false;
    }
    commitInternal(QStringLiteral("update database structure: add basePath index"), true);

    addColumn(QStringLiteral("isLivePhoto"), QStringLiteral("INTEGER"));
    addColumn(QStringLiteral("livePhotoFile"), QStringLiteral("TEXT"));
    if (!_db.isOpen()) {
        return false;
    }

    // Earlier versions made the quota columns without a default; they are
    // made again with one (their values are the server's and come back).
    bool removedColumn = false;
    for (const auto &column : {QStringLiteral("quotaBytesUsed"), QStringLiteral("quotaBytesAvailable")}) {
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
        columns = tableColumns("metadata");
    }
    addColumn(QStringLiteral("quotaBytesUsed"), QStringLiteral("BIGINT"), false, QStringLiteral("DEFAULT -1 NOT NULL"));
    addColumn(QStringLiteral("quotaBytesAvailable"), QStringLiteral("BIGINT"), false, QStringLiteral("DEFAULT -1 NOT NULL"));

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

    if (!alter("CREATE INDEX IF NOT EXISTS blacklist_index ON blacklist(path collate nocase);",
            QStringLiteral("updateErrorBlacklistTableStructure: create index blacklit"))) {
        return false;
    }

    return re;
}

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
        return !query.nullValue(0);
    }
    qCWarning(lcDb) << "database error:" << query.error();
    return false;
}

bool SyncJournalDb::removeColumn(const QString &column)
{
    SqlQuery query(_db);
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

void SyncJournalDb::commitTransaction()
{
    if (_transaction == 1) {
        if (!_db.commit()) {
            qCWarning(lcDb) << "ERROR committing to the database:" << _db.error();
            return;
        }
        _transaction = 0;
    } else {
        qCDebug(lcDb) << "No database Transaction to commit";
    }
}

void SyncJournalDb::commitInternal(const QString &context, bool startTrans)
{
    qCDebug(lcDb) << "Transaction commit" << context << (startTrans ? "and starting new transaction" : "");
    commitTransaction();
    if (startTrans) {
        startTransaction();
    }
}

void SyncJournalDb::commit(const QString &context, bool startTrans)
{
    QMutexLocker locker(&_mutex);
    commitInternal(context, startTrans);
}

void SyncJournalDb::commitIfNeededAndStartNewTransaction(const QString &context)
{
    QMutexLocker locker(&_mutex);
    if (_transaction == 1) {
        commitInternal(context, true);
    } else {
        startTransaction();
    }
}

bool SyncJournalDb::sqlFail(const QString &log, const SqlQuery &query)
{
    commitTransaction();
    qCWarning(lcDb) << "SQL Error" << log << query.error();
    _db.close();
    // Closing ends any transaction, also one whose COMMIT failed just now;
    // the reconnect must be free to start its own.
    _transaction = 0;
    FHX_ASSERT(false);
    return false;
}

void SyncJournalDb::walCheckpoint()
{
    QMutexLocker locker(&_mutex);
    QElapsedTimer timer;
    timer.start();
    SqlQuery pragma1(_db);
    pragma1.prepare("PRAGMA wal_checkpoint(FULL);");
    if (pragma1.exec() && pragma1.next().ok) {
        qCDebug(lcDb) << "took" << timer.elapsed() << "msec";
    }
}


// --- file records ---

namespace {

    // Every whole-record read selects these columns, in the order that
    // fillRecordFromRow reads them; each operation appends its condition.
    const QByteArray recordQuery = QByteArrayLiteral(
        "SELECT path, inode, modtime, type, md5, fileid, remotePerm, filesize,  ignoredChildrenRemote, "
        "contentchecksumtype.name || ':' || contentChecksum, e2eMangledName, isE2eEncrypted, "
        "e2eCertificateFingerprint,   lock, lockOwnerDisplayName, lockOwnerId, lockType, lockOwnerEditor, lockTime, "
        "lockTimeout, lockToken, isShared, lastShareStateFetchedTimestmap,   sharedByMe, isLivePhoto, livePhotoFile, "
        "quotaBytesUsed, quotaBytesAvailable FROM metadata  LEFT JOIN checksumtype as contentchecksumtype ON "
        "metadata.contentChecksumTypeId == contentchecksumtype.id ");

    // A text column as a QString: NULL reads as a null string, '' as an empty one.
    QString textValue(SqlQuery &query, int column)
    {
        if (query.nullValue(column)) {
            return QString();
        }
        const QByteArray bytes = query.baValue(column);
        return bytes.isEmpty() ? QStringLiteral("") : QString::fromUtf8(bytes);
    }

    // Fills every field, so the record may come in any state.
    void fillRecordFromRow(SqlQuery &query, SyncJournalFileRecord &rec)
    {
        rec._path = query.baValue(0);
        rec._inode = query.int64Value(1);
        rec._modtime = static_cast<qint64>(query.int64Value(2));
        rec._type = static_cast<ItemType>(query.intValue(3));
        rec._etag = query.baValue(4);
        rec._fileId = query.baValue(5);
        rec._remotePerm = RemotePermissions::fromDbValue(query.baValue(6));
        rec._fileSize = static_cast<qint64>(query.int64Value(7));
        rec._ignoredChildrenRemote = query.intValue(8) > 0;
        rec._checksumHeader = query.baValue(9);
        rec._e2eMangledName = query.baValue(10);
        rec._encryptionStatus = static_cast<EncryptionStatusEnums::JournalDbEncryptionStatus>(query.intValue(11));
        rec._lockstate._locked = query.intValue(13) > 0;
        rec._lockstate._lockOwnerDisplayName = textValue(query, 14);
        rec._lockstate._lockOwnerId = textValue(query, 15);
        rec._lockstate._lockOwnerType = static_cast<qint64>(query.int64Value(16));
        rec._lockstate._lockOwnerEditor = textValue(query, 17);
        rec._lockstate._lockTime = static_cast<qint64>(query.int64Value(18));
        rec._lockstate._lockTimeout = static_cast<qint64>(query.int64Value(19));
        rec._lockstate._lockToken = textValue(query, 20);
        rec._isShared = query.intValue(21) > 0;
        rec._lastShareStateFetchedTimestamp = static_cast<qint64>(query.int64Value(22));
        rec._sharedByMe = query.intValue(23) > 0;
        rec._isLivePhoto = query.intValue(24) > 0;
        rec._livePhotoFile = textValue(query, 25);
        rec._folderQuota.bytesUsed = static_cast<qint64>(query.int64Value(26));
        rec._folderQuota.bytesAvailable = static_cast<qint64>(query.int64Value(27));
    }

    // Steps a borrowed record statement to its end, handing each row to the
    // callback as a fresh record.
    bool forEachRecord(SqlQuery &query, const SyncJournalDb::FileRecordCallback &rowCallback)
    {
        if (!query.exec()) {
            qCWarning(lcDb) << "database error:" << query.error();
            return false;
        }
        for (;;) {
            const auto next = query.next();
            if (!next.ok) {
                qCWarning(lcDb) << "database error:" << query.error();
                return false;
            }
            if (!next.hasData) {
                return true;
            }
            SyncJournalFileRecord rec;
            fillRecordFromRow(query, rec);
            rowCallback(rec);
        }
    }

} // namespace

bool SyncJournalDb::getFileRecord(const QByteArray &filename, SyncJournalFileRecord *rec)
{
    QMutexLocker locker(&_mutex);

    rec->_path.clear();

    if (_metadataTableIsEmpty) {
        return true; // no row to find yet
    }
    if (!checkConnect()) {
        return false;
    }
    if (filename.isEmpty()) {
        return true;
    }

    const auto query = cachedQuery(PreparedSqlQueryManager::GetFileRecordQuery, recordQuery + "WHERE phash=?1");
    if (!query) {
        return false;
    }
    query->bindValue(1, getPHash(filename));
    if (!execLogged(*query)) {
        close();
        return false;
    }
    const auto next = query->next();
    if (!next.ok) {
        const QString error = query->error();
        qCWarning(lcDb) << "No journal entry found for" << filename << "Error:" << error;
        close();
        return false;
    }
    if (next.hasData) {
        fillRecordFromRow(*query, *rec);
        // Rows are keyed by the path's hash alone; another path with the same
        // hash is not this one's record.
        if (rec->_path != filename) {
            qCWarning(lcDb) << "hash collision" << filename << rec->_path;
            rec->_path.clear();
        }
    }
    return true;
}

bool SyncJournalDb::getFileRecordByE2eMangledName(const QString &mangledName, SyncJournalFileRecord *rec)
{
    QMutexLocker locker(&_mutex);

    rec->_path.clear();

    if (_metadataTableIsEmpty) {
        return true;
    }
    if (!checkConnect()) {
        return false;
    }
    if (mangledName.isEmpty()) {
        return true;
    }

    const auto query = cachedQuery(PreparedSqlQueryManager::GetFileRecordQueryByMangledName, recordQuery + "WHERE e2eMangledName=?1");
    if (!query) {
        return false;
    }
    query->bindValue(1, mangledName);
    if (!execLogged(*query)) {
        close();
        return false;
    }
    const auto next = query->next();
    if (!next.ok) {
        const QString error = query->error();
        qCWarning(lcDb) << "No journal entry found for mangled name" << mangledName << "Error: " << error;
        close();
        return false;
    }
    if (next.hasData) {
        fillRecordFromRow(*query, *rec);
    }
    return true;
}

bool SyncJournalDb::getFileRecordByInode(quint64 inode, SyncJournalFileRecord *rec)
{
    QMutexLocker locker(&_mutex);

    rec->_path.clear();

    if (!inode || _metadataTableIsEmpty) {
        return true;
    }
    if (!checkConnect()) {
        return false;
    }

    const auto query = cachedQuery(PreparedSqlQueryManager::GetFileRecordQueryByInode, recordQuery + "WHERE inode=?1");
    if (!query) {
        return false;
    }
    query->bindValue(1, inode);
    if (!execLogged(*query)) {
        return false;
    }
    const auto next = nextLogged(*query);
    if (!next.ok) {
        return false;
    }
    if (next.hasData) {
        fillRecordFromRow(*query, *rec);
    }
    return true;
}

bool SyncJournalDb::getFileRecordsByFileId(const QByteArray &fileId, const FileRecordCallback &rowCallback)
{
    QMutexLocker locker(&_mutex);

    if (fileId.isEmpty() || _metadataTableIsEmpty) {
        return true;
    }
    if (!checkConnect()) {
        return false;
    }

    const auto query = cachedQuery(PreparedSqlQueryManager::GetFileRecordQueryByFileId, recordQuery + "WHERE fileid=?1");
    if (!query) {
        return false;
    }
    query->bindValue(1, fileId);
    return forEachRecord(*query, rowCallback);
}

Result<void, QString> SyncJournalDb::setFileRecord(const SyncJournalFileRecord &recordIn)
{
    // The etag filter may change what is stored; the caller's record stays.
    SyncJournalFileRecord record = recordIn;
    QMutexLocker locker(&_mutex);

    if (record._modtime <= 0) {
        qCCritical(lcDb) << "invalid modification time";
    }

    if (!_etagStorageFilter.isEmpty()) {
        // A folder that is, or lies above, a path scheduled for remote
        // discovery must keep an etag that makes the next sync list it again.
        const QByteArray prefix = record._path + "/";
        for (const auto &it : std::as_const(_etagStorageFilter)) {
            if (it.startsWith(prefix)) {
                qCInfo(lcDb) << "Filtered writing the etag of" << prefix << "because it is a prefix of" << it;
                record._etag = "_invalid_";
                break;
            }
        }
    }

    // One line per record written: a sync writes thousands in a row, so the
    // line is for debugging, not for the default log.
    if (lcDb().isDebugEnabled()) {
        qCDebug(lcDb) << "Updating file record for path:" << record.path() << "inode:" << record._inode << "modtime:" << record._modtime
                     << "type:" << record._type << "etag:" << record._etag << "fileId:" << record._fileId
                     << "remotePerm:" << record._remotePerm.toString() << "fileSize:" << record._fileSize << "checksum:" << record._checksumHeader
                     << "e2eMangledName:" << record.e2eMangledName() << "isE2eEncrypted:" << record.isE2eEncrypted()
                     << "lock:" << (record._lockstate._locked ? "true" : "false") << "lock owner type:" << record._lockstate._lockOwnerType
                     << "lock owner:" << record._lockstate._lockOwnerDisplayName << "lock owner id:" << record._lockstate._lockOwnerId
                     << "lock editor:" << record._lockstate._lockOwnerEditor << "sharedByMe:" << record._sharedByMe << "isShared:" << record._isShared
                     << "lastShareStateFetchedTimestamp:" << record._lastShareStateFetchedTimestamp << "isLivePhoto" << record._isLivePhoto
                     << "livePhotoFile" << record._livePhotoFile << "folderQuota - bytesUsed:" << record._folderQuota.bytesUsed
                     << "bytesAvailable:" << record._folderQuota.bytesAvailable;
    }

    const qint64 phash = getPHash(record._path);
    if (!checkConnect()) {
        qCWarning(lcDb) << "Failed to connect database.";
        return tr("Failed to connect database.");
    }

    // Stored as '' rather than NULL: later comparisons treat them as text.
    const QByteArray etag = record._etag.isNull() ? QByteArrayLiteral("") : record._etag;
    const QByteArray fileId = record._fileId.isNull() ? QByteArrayLiteral("") : record._fileId;

    QByteArray checksumType;
    QByteArray checksum;
    parseChecksumHeader(record._checksumHeader, &checksumType, &checksum);
    const int contentChecksumTypeId = mapChecksumType(checksumType);

    const auto query = cachedQuery(PreparedSqlQueryManager::SetFileRecordQuery, QByteArrayLiteral(
        "INSERT OR REPLACE INTO metadata (phash, pathlen, path, inode, uid, gid, mode, modtime, type, md5, fileid, "
        "remotePerm, filesize, ignoredChildrenRemote, contentChecksum, contentChecksumTypeId, e2eMangledName, "
        "isE2eEncrypted, e2eCertificateFingerprint, lock, lockType, lockOwnerDisplayName, lockOwnerId, "
        "lockOwnerEditor, lockTime, lockTimeout, lockToken, isShared, lastShareStateFetchedTimestmap, sharedByMe, "
        "isLivePhoto, livePhotoFile, quotaBytesUsed, quotaBytesAvailable) VALUES (?1 , ?2, ?3 , ?4 , ?5 , ?6 , ?7,  ?8 "
        ", ?9 , ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23, ?24, ?25, ?26, ?27, ?28, ?29, "
        "?30, ?31, ?32, ?33, ?34);"));
    if (!query) {
        return query->error();
    }

    query->bindValue(1, phash);
    query->bindValue(2, static_cast<int>(record._path.size()));
    query->bindValue(3, record._path);
    query->bindValue(4, record._inode);
    query->bindValue(5, 0); // uid, gid and mode are not kept any more
    query->bindValue(6, 0);
    query->bindValue(7, 0);
    query->bindValue(8, record._modtime);
    query->bindValue(9, static_cast<int>(record._type));
    query->bindValue(10, etag);
    query->bindValue(11, fileId);
    query->bindValue(12, record._remotePerm.toDbValue());
    query->bindValue(13, record._fileSize);
    query->bindValue(14, record._ignoredChildrenRemote ? 1 : 0);
    query->bindValue(15, checksum);
    query->bindValue(16, contentChecksumTypeId);
    query->bindValue(17, record._e2eMangledName);
    query->bindValue(18, static_cast<int>(record._encryptionStatus));
    query->bindValue(19, QByteArrayLiteral(""));
    query->bindValue(20, record._lockstate._locked ? 1 : 0);
    query->bindValue(21, record._lockstate._lockOwnerType);
    query->bindValue(22, record._lockstate._lockOwnerDisplayName);
    query->bindValue(23, record._lockstate._lockOwnerId);
    query->bindValue(24, record._lockstate._lockOwnerEditor);
    query->bindValue(25, record._lockstate._lockTime);
    query->bindValue(26, record._lockstate._lockTimeout);
    query->bindValue(27, record._lockstate._lockToken);
    query->bindValue(28, record._isShared);
    query->bindValue(29, record._lastShareStateFetchedTimestamp);
    query->bindValue(30, record._sharedByMe);
    query->bindValue(31, record._isLivePhoto);
    query->bindValue(32, record._livePhotoFile);
    query->bindValue(33, record._folderQuota.bytesUsed);
    query->bindValue(34, record._folderQuota.bytesAvailable);

    if (!execLogged(*query)) {
        return query->error();
    }

    // A record exists now; lookups must query again.
    _metadataTableIsEmpty = false;
    return {};
}

bool SyncJournalDb::deleteFileRecord(const QString &filename, bool recursively)
{
    QMutexLocker locker(&_mutex);

    if (!checkConnect()) {
        qCWarning(lcDb) << "Failed to connect database.";
        return false;
    }

    // Always delete the row of the path itself, even when it is a folder.
    const auto query = cachedQuery(PreparedSqlQueryManager::DeleteFileRecordPhash, QByteArrayLiteral("DELETE FROM metadata WHERE phash=?1"));
    if (!query) {
        return false;
    }
    query->bindValue(1, getPHash(filename.toUtf8()));
    if (!execLogged(*query)) {
        return false;
    }

    if (recursively) {
        // '0' follows '/' in byte order: the range holds exactly the paths
        // that begin with the path and a '/'.
        const auto recursiveQuery = cachedQuery(PreparedSqlQueryManager::DeleteFileRecordRecursively,
            QByteArrayLiteral("DELETE FROM metadata WHERE (path > (?1||'/') AND path < (?1||'0'))"));
        if (!recursiveQuery) {
            return false;
        }
        recursiveQuery->bindValue(1, filename);
        if (!execLogged(*recursiveQuery)) {
            return false;
        }
    }
    return true;
}

bool SyncJournalDb::updateFileRecordChecksum(const QString &filename, const QByteArray &contentChecksum, const QByteArray &contentChecksumType)
{
    QMutexLocker locker(&_mutex);

    qCInfo(lcDb) << "Updating file checksum" << filename << contentChecksum << contentChecksumType;

    const qint64 phash = getPHash(filename.toUtf8());
    if (!checkConnect()) {
        qCWarning(lcDb) << "Failed to connect database.";
        return false;
    }

    const int checksumTypeId = mapChecksumType(contentChecksumType);

    const auto query = cachedQuery(PreparedSqlQueryManager::SetFileRecordChecksumQuery,
        QByteArrayLiteral("UPDATE metadata SET contentChecksum = ?2, contentChecksumTypeId = ?3 WHERE phash == ?1;"));
    if (!query) {
        return false;
    }
    query->bindValue(1, phash);
    query->bindValue(2, contentChecksum);
    query->bindValue(3, checksumTypeId);
    return execLogged(*query);
}

bool SyncJournalDb::updateLocalMetadata(const QString &filename, qint64 modtime, qint64 size, quint64 inode, const SyncJournalFileLockInfo &lockInfo)
{
    QMutexLocker locker(&_mutex);

    qCInfo(lcDb) << "Updating local metadata for:" << filename << modtime << size << inode;

    const qint64 phash = getPHash(filename.toUtf8());
    if (!checkConnect()) {
        qCWarning(lcDb) << "Failed to connect database.";
        return false;
    }

    const auto query = cachedQuery(PreparedSqlQueryManager::SetFileRecordLocalMetadataQuery,
        QByteArrayLiteral("UPDATE metadata SET inode=?2, modtime=?3, filesize=?4, lock=?5, lockType=?6, lockOwnerDisplayName=?7, lockOwnerId=?8, "
                          "lockOwnerEditor = ?9, lockTime=?10, lockTimeout=?11, lockToken=?12 WHERE phash == ?1;"));
    if (!query) {
        return false;
    }
    query->bindValue(1, phash);
    query->bindValue(2, inode);
    query->bindValue(3, modtime);
    query->bindValue(4, size);
    query->bindValue(5, lockInfo._locked ? 1 : 0);
    query->bindValue(6, lockInfo._lockOwnerType);
    query->bindValue(7, lockInfo._lockOwnerDisplayName);
    query->bindValue(8, lockInfo._lockOwnerId);
    query->bindValue(9, lockInfo._lockOwnerEditor);
    query->bindValue(10, lockInfo._lockTime);
    query->bindValue(11, lockInfo._lockTimeout);
    query->bindValue(12, lockInfo._lockToken);
    return execLogged(*query);
}

bool SyncJournalDb::hasFileIds(const QList<qint64> &fileIds)
{
    if (fileIds.isEmpty()) {
        return false;
    }

    QMutexLocker locker(&_mutex);
    if (!checkConnect()) {
        return false;
    }

    // The ids travel as one JSON array of decimal strings; both sides are
    // compared by their integer value, so a stored id with a suffix after
    // its digits matches the number of its digits.
    QJsonArray ids;
    for (const auto fileId : fileIds) {
        ids.append(QString::number(fileId));
    }
    const QByteArray idsJson = QJsonDocument(ids).toJson(QJsonDocument::Compact);

    const auto query = cachedQuery(PreparedSqlQueryManager::HasFileIdQuery,
        QByteArrayLiteral("SELECT 1 FROM metadata, json_each(?1) file_ids WHERE CAST(metadata.fileid AS INTEGER) = CAST(file_ids.value AS INTEGER) LIMIT 1;"));
    if (!query) {
        return false;
    }
    query->bindValue(1, idsJson);
    if (!query->exec()) {
        qCWarning(lcDb) << "file id query failed:" << query->error();
        return false;
    }
    const auto next = query->next();
    return next.ok && next.hasData && query->intValue(0) == 1;
}

int SyncJournalDb::mapChecksumType(const QByteArray &checksumType)
{
    if (checksumType.isEmpty()) {
        return 0;
    }

    const auto cached = _checksumTypeCache.constFind(checksumType);
    if (cached != _checksumTypeCache.constEnd()) {
        return *cached;
    }

    {
        const auto insertQuery = cachedQuery(PreparedSqlQueryManager::InsertChecksumTypeQuery,
            QByteArrayLiteral("INSERT OR IGNORE INTO checksumtype (name) VALUES (?1)"));
        if (!insertQuery) {
            return 0;
        }
        insertQuery->bindValue(1, checksumType);
        if (!execLogged(*insertQuery)) {
            return 0;
        }
    }

    const auto query = cachedQuery(PreparedSqlQueryManager::GetChecksumTypeIdQuery, QByteArrayLiteral("SELECT id FROM checksumtype WHERE name=?1"));
    if (!query) {
        return 0;
    }
    query->bindValue(1, checksumType);
    if (!execLogged(*query)) {
        return 0;
    }
    const auto next = query->next();
    if (!next.hasData) {
        qCWarning(lcDb) << "No checksum type mapping found for" << checksumType;
        return 0;
    }
    const int id = query->intValue(0);
    _checksumTypeCache[checksumType] = id;
    return id;
}

QByteArray SyncJournalDb::getChecksumType(int checksumTypeId)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect()) {
        return QByteArray();
    }

    const auto query = cachedQuery(PreparedSqlQueryManager::GetChecksumTypeQuery, QByteArrayLiteral("SELECT name FROM checksumtype WHERE id=?1"));
    if (!query) {
        return QByteArray();
    }
    query->bindValue(1, checksumTypeId);
    if (!execLogged(*query)) {
        return QByteArray();
    }
    if (!query->next().hasData) {
        qCWarning(lcDb) << "No checksum type mapping found for" << checksumTypeId;
        return QByteArray();
    }
    return query->baValue(0);
}

// --- tree queries and rediscovery marks ---

bool SyncJournalDb::listFilesInPath(const QByteArray &path, const FileRecordCallback &rowCallback)
{
    QMutexLocker locker(&_mutex);

    if (_metadataTableIsEmpty) {
        return true;
    }
    if (!checkConnect()) {
        return false;
    }

    const auto query = cachedQuery(PreparedSqlQueryManager::ListFilesInPathQuery,
        recordQuery + "WHERE parent_hash(path) = ?1 ORDER BY path||'/' ASC");
    if (!query) {
        return false;
    }
    query->bindValue(1, getPHash(path));

    // A row is listed by the hash of its parent folder; one whose path is not
    // a direct child of the folder carries a colliding hash.
    const auto isDirectChild = [&path](const QByteArray &candidate) {
        if (path.isEmpty()) {
            return !candidate.isEmpty() && !candidate.contains('/');
        }
        return candidate.size() > path.size() + 1 && candidate.startsWith(path) && candidate.at(path.size()) == '/'
            && candidate.indexOf('/', path.size() + 1) < 0;
    };
    return forEachRecord(*query, [&](const SyncJournalFileRecord &rec) {
        if (!isDirectChild(rec._path)) {
            qCWarning(lcDb) << "hash collision" << path << rec._path;
            return;
        }
        rowCallback(rec);
    });
}

bool SyncJournalDb::getFilesBelowPath(const QByteArray &path, const FileRecordCallback &rowCallback)
{
    QMutexLocker locker(&_mutex);

    if (_metadataTableIsEmpty) {
        return true; // no error, nothing to list
    }
    if (!checkConnect()) {
        return false;
    }

    // Ordering by path||'/' puts a folder right before its contents: a-b and
    // a.txt sort before a, and a/x follows a directly.
    if (path.isEmpty()) {
        const auto query = cachedQuery(PreparedSqlQueryManager::GetAllFilesQuery, recordQuery + "ORDER BY path||'/' ASC");
        if (!query) {
            return false;
        }
        return forEachRecord(*query, rowCallback);
    }

    const auto query = cachedQuery(PreparedSqlQueryManager::GetFilesBelowPathQuery,
        recordQuery
            + "WHERE (path > (?1||'/') AND path < (?1||'0')) OR (e2eMangledName > (?1||'/') AND e2eMangledName < (?1||'0')) "
              "ORDER BY path||'/' ASC");
    if (!query) {
        return false;
    }
    query->bindValue(1, path);
    return forEachRecord(*query, rowCallback);
}

Optional<SyncJournalDb::HasHydratedDehydrated> SyncJournalDb::hasHydratedOrDehydratedFiles(const QByteArray &filename)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect()) {
        return {};
    }

    const auto query = cachedQuery(PreparedSqlQueryManager::CountDehydratedFilesQuery,
        QByteArrayLiteral("SELECT DISTINCT type FROM metadata WHERE ((path == ?1 OR (path > (?1||'/') AND path < (?1||'0'))) OR ?1 == '');"));
    if (!query) {
        return {};
    }
    query->bindValue(1, filename);
    if (!execLogged(*query)) {
        return {};
    }

    HasHydratedDehydrated result;
    for (;;) {
        const auto next = nextLogged(*query);
        if (!next.ok) {
            return {};
        }
        if (!next.hasData) {
            break;
        }
        const auto type = static_cast<ItemType>(query->intValue(0));
        if (type == ItemTypeFile || type == ItemTypeVirtualFileDehydration) {
            result.hasHydrated = true;
        }
        if (type == ItemTypeVirtualFile || type == ItemTypeVirtualFileDownload) {
            result.hasDehydrated = true;
        }
    }
    return result;
}

void SyncJournalDb::markVirtualFileForDownloadRecursively(const QByteArray &path)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect()) {
        return;
    }

    static_assert(ItemTypeVirtualFile == 4 && ItemTypeVirtualFileDownload == 5, "the statement uses the numbers");
    SqlQuery query(_db);
    query.prepare("UPDATE metadata SET type=5 WHERE ((path > (?1||'/') AND path < (?1||'0')) OR ?1 == '') AND type=4;");
    query.bindValue(1, path);
    if (!execLogged(query)) {
        sqlFail(QStringLiteral("markVirtualFileForDownloadRecursively UPDATE metadata SET type=5 path: %1").arg(QString::fromUtf8(path)), query);
        // The connection is closed now; the etags are left for the next try.
        return;
    }

    // Also make sure we do not skip the discovery of the folders on the way.
    query.prepare("UPDATE metadata SET md5='_invalid_' WHERE ((path > (?1||'/') AND path < (?1||'0')) OR ?1 == '' OR (?1 == path OR (?1 > (path||'/') AND ?1 < (path||'0')))) AND type == 2;");
    query.bindValue(1, path);
    if (!execLogged(query)) {
        sqlFail(QStringLiteral("markVirtualFileForDownloadRecursively UPDATE metadata SET md5='_invalid_' path: %1").arg(QString::fromUtf8(path)), query);
    }
}

void SyncJournalDb::schedulePathForRemoteDiscovery(const QByteArray &fileName)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect()) {
        return;
    }

    QByteArray argument = fileName;
    if (argument.endsWith('/')) {
        argument.chop(1);
    }

    SqlQuery query(_db);
    // Invalidates the etag of the folder itself and of every folder above it.
    query.prepare("UPDATE metadata SET md5='_invalid_' WHERE (?1 == path OR (?1 > (path||'/') AND ?1 < (path||'0'))) AND type == 2;");
    query.bindValue(1, argument);
    if (!query.exec()) {
        sqlFail(QStringLiteral("schedulePathForRemoteDiscovery path: %1").arg(QString::fromUtf8(fileName)), query);
    }

    // Keeps the etags invalid while this sync writes the folders again.
    _etagStorageFilter.append(argument + "/");
}

void SyncJournalDb::forceRemoteDiscoveryNextSync()
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect()) {
        return;
    }
    forceRemoteDiscoveryNextSyncLocked();
}

void SyncJournalDb::avoidRenamesOnNextSync(const QByteArray &path)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect()) {
        return;
    }

    SqlQuery query(_db);
    query.prepare("UPDATE metadata SET fileid = '', inode = '0' WHERE (path == ?1 OR (path > (?1||'/') AND path < (?1||'0')))");
    query.bindValue(1, path);
    if (!query.exec()) {
        sqlFail(QStringLiteral("avoidRenamesOnNextSync path: %1").arg(QString::fromUtf8(path)), query);
    }

    // Without a file id and inode nothing there is recognised as moved; the
    // folders must be listed from the server again for the same reason.
    schedulePathForRemoteDiscovery(path);
}

void SyncJournalDb::clearEtagStorageFilter()
{
    QMutexLocker locker(&_mutex);
    _etagStorageFilter.clear();
}

void SyncJournalDb::clearFileTable()
{
    QMutexLocker locker(&_mutex);
    SqlQuery query(_db);
    query.prepare("DELETE FROM metadata;");
    if (!execLogged(query)) {
        sqlFail(QStringLiteral("clearFileTable"), query);
    }
}

// --- encryption lookups ---

bool SyncJournalDb::findEncryptedAncestorForRecord(const QString &filename, SyncJournalFileRecord *rec)
{
    rec->_path.clear();

    const auto slash = filename.lastIndexOf(QLatin1Char('/'));
    const QString parentPath = slash < 0 ? QString() : filename.left(slash);
    auto components = parentPath.split(QLatin1Char('/'));
    while (!components.isEmpty()) {
        const QString candidate = components.join(QLatin1Char('/'));
        if (!getFileRecord(candidate.toUtf8(), rec)) {
            qCWarning(lcDb) << "could not get file from local DB" << candidate;
            return false;
        }
        if (rec->isValid() && rec->isE2eEncrypted()) {
            return true;
        }
        components.removeLast();
    }
    return true;
}

bool SyncJournalDb::getRootE2eFolderRecord(const QString &remoteFolderPath, SyncJournalFileRecord *rec)
{
    rec->_path.clear();

    if (remoteFolderPath.isEmpty() || remoteFolderPath == QLatin1String("/")) {
        qCWarning(lcDb) << "Invalid folder path!";
        return false;
    }

    auto components = remoteFolderPath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (components.isEmpty()) {
        qCWarning(lcDb) << "Invalid folder path!";
        return false;
    }

    while (!components.isEmpty()) {
        const QString candidate = components.join(QLatin1Char('/'));
        if (!getFileRecord(candidate.toUtf8(), rec)) {
            return false;
        }
        if (rec->isValid() && rec->isE2eEncrypted() && rec->_e2eMangledName.isEmpty()) {
            return true;
        }
        components.removeLast();
    }

    // In no encrypted tree. Callers take a valid record for the top of one,
    // so the last record read (a plain folder) must not be handed out.
    rec->_path.clear();
    return true;
}

bool SyncJournalDb::listAllE2eeFoldersWithEncryptionStatusLessThan(int status, const FileRecordCallback &rowCallback)
{
    QMutexLocker locker(&_mutex);

    if (_metadataTableIsEmpty) {
        return true;
    }
    if (!checkConnect()) {
        return false;
    }

    const auto query = cachedQuery(PreparedSqlQueryManager::ListAllTopLevelE2eeFoldersStatusLessThanQuery,
        recordQuery + "WHERE type == 2 AND isE2eEncrypted >= ?1 AND isE2eEncrypted < ?2 ORDER BY path||'/' ASC");
    if (!query) {
        return false;
    }
    query->bindValue(1, static_cast<int>(EncryptionStatusEnums::JournalDbEncryptionStatus::Encrypted));
    query->bindValue(2, status);
    return forEachRecord(*query, rowCallback);
}

// --- pin states ---

namespace {

    // Runs a borrowed write statement of the flags table; false after
    // logging when it could not be prepared or run.
    bool runFlagsWrite(const PreparedSqlQuery &query)
    {
        if (!query) {
            qCWarning(lcDb) << "database error:" << query->error();
            return false;
        }
        if (!query->exec()) {
            qCWarning(lcDb) << "database error:" << query->error();
            return false;
        }
        return true;
    }

    // One state column of a single-row pin state query. No row gives
    // `fallback`; a failed step gives an empty result without a message.
    Optional<PinState> readPinState(const PreparedSqlQuery &query, PinState fallback)
    {
        if (!query) {
            qCWarning(lcDb) << "database error:" << query->error();
            return {};
        }
        if (!query->exec()) {
            qCWarning(lcDb) << "database error:" << query->error();
            return {};
        }
        const auto next = query->next();
        if (!next.ok) {
            return {};
        }
        if (!next.hasData) {
            return fallback;
        }
        return static_cast<PinState>(query->intValue(0));
    }

} // namespace

Optional<PinState> SyncJournalDb::PinStateInterface::rawForPath(const QByteArray &path)
{
    QMutexLocker locker(&_db->_mutex);
    if (!_db->checkConnect()) {
        return {};
    }

    const auto query = _db->_queryManager.get(PreparedSqlQueryManager::GetRawPinStateQuery,
        QByteArrayLiteral("SELECT pinState FROM flags WHERE path == ?1;"), _db->_db);
    if (query) {
        query->bindValue(1, path);
    }
    // A NULL column reads as 0, Inherited.
    return readPinState(query, PinState::Inherited);
}

Optional<PinState> SyncJournalDb::PinStateInterface::effectiveForPath(const QByteArray &path)
{
    QMutexLocker locker(&_db->_mutex);
    if (!_db->checkConnect()) {
        return {};
    }

    // The nearest of the path itself, its ancestors and the root that has a
    // state of its own.
    const auto query = _db->_queryManager.get(PreparedSqlQueryManager::GetEffectivePinStateQuery,
        QByteArrayLiteral("SELECT pinState FROM flags WHERE ((?1 == path OR (?1 > (path||'/') AND ?1 < (path||'0'))) OR path == '') "
                          "AND pinState is not null AND pinState != 0 ORDER BY length(path) DESC LIMIT 1;"),
        _db->_db);
    if (query) {
        query->bindValue(1, path);
    }
    // Without any state a folder keeps everything local.
    return readPinState(query, PinState::AlwaysLocal);
}

Optional<PinState> SyncJournalDb::PinStateInterface::effectiveForPathRecursive(const QByteArray &path)
{
    // Held across both statements, so that both see the same table.
    QMutexLocker locker(&_db->_mutex);

    const auto basePin = effectiveForPath(path);
    if (!basePin) {
        return {};
    }

    if (!_db->checkConnect()) {
        return {};
    }
    const auto query = _db->cachedQuery(PreparedSqlQueryManager::GetSubPinsQuery,
        QByteArrayLiteral("SELECT DISTINCT pinState FROM flags WHERE ((path > (?1||'/') AND path < (?1||'0')) OR ?1 == '') "
                          "AND pinState is not null and pinState != 0;"));
    if (!query) {
        return {};
    }
    query->bindValue(1, path);
    if (!execLogged(*query)) {
        return {};
    }

    for (;;) {
        const auto next = nextLogged(*query);
        if (!next.ok) {
            return {};
        }
        if (!next.hasData) {
            break;
        }
        // Any other state below means the tree is mixed.
        if (static_cast<PinState>(query->intValue(0)) != *basePin) {
            return PinState::Inherited;
        }
    }
    return *basePin;
}

void SyncJournalDb::PinStateInterface::setForPath(const QByteArray &path, PinState state)
{
    QMutexLocker locker(&_db->_mutex);
    if (!_db->checkConnect()) {
        return;
    }
    _db->setPinStateLocked(path, state);
}

void SyncJournalDb::PinStateInterface::wipeForPathAndBelow(const QByteArray &path)
{
    QMutexLocker locker(&_db->_mutex);
    if (!_db->checkConnect()) {
        return;
    }
    _db->wipePinStatesLocked(path);
}

bool SyncJournalDb::PinStateInterface::wipeForPathAndBelowAndSet(const QByteArray &path, PinState state)
{
    QMutexLocker locker(&_db->_mutex);
    if (!_db->checkConnect()) {
        return false;
    }

    // A savepoint nests inside the transaction a sync run keeps open, and
    // is a transaction of its own when none is open.
    SqlQuery savepoint(_db->_db);
    savepoint.prepare("SAVEPOINT pinstate;");
    if (!execLogged(savepoint)) {
        return false;
    }

    const bool stored = _db->wipePinStatesLocked(path) && (state == PinState::Inherited || _db->setPinStateLocked(path, state));
    if (!stored) {
        SqlQuery rollback(_db->_db);
        rollback.prepare("ROLLBACK TO pinstate;");
        execLogged(rollback);
    }
    SqlQuery release(_db->_db);
    release.prepare("RELEASE pinstate;");
    if (!execLogged(release)) {
        return false;
    }
    return stored;
}

Optional<QList<std::pair<QByteArray, PinState>>> SyncJournalDb::PinStateInterface::rawList()
{
    QMutexLocker locker(&_db->_mutex);
    if (!_db->checkConnect()) {
        return {};
    }

    SqlQuery query("SELECT path, pinState FROM flags;", _db->_db);
    if (!query.exec()) {
        _db->sqlFail(QStringLiteral("PinStateInterface::rawList"), query);
        return {};
    }

    QList<std::pair<QByteArray, PinState>> result;
    for (;;) {
        const auto next = nextLogged(query);
        if (!next.ok) {
            return {};
        }
        if (!next.hasData) {
            break;
        }
        result.append({query.baValue(0), static_cast<PinState>(query.intValue(1))});
    }
    return result;
}

bool SyncJournalDb::setPinStateLocked(const QByteArray &path, PinState state)
{
    const auto query = _queryManager.get(PreparedSqlQueryManager::SetPinStateQuery,
        QByteArrayLiteral("INSERT OR REPLACE INTO flags(path, pinState) VALUES(?1, ?2);"), _db);
    if (query) {
        query->bindValue(1, path);
        query->bindValue(2, state);
    }
    return runFlagsWrite(query);
}

bool SyncJournalDb::wipePinStatesLocked(const QByteArray &path)
{
    const auto query = _queryManager.get(PreparedSqlQueryManager::WipePinStateQuery,
        QByteArrayLiteral("DELETE FROM flags WHERE  ((path == ?1 OR (path > (?1||'/') AND path < (?1||'0'))) OR ?1 == '');"), _db);
    if (query) {
        query->bindValue(1, path);
    }
    return runFlagsWrite(query);
}

void SyncJournalDb::deleteStaleFlagsEntries()
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect()) {
        return;
    }

    // The root's state stays although no record has the empty path.
    SqlQuery delQuery("DELETE FROM flags WHERE path != '' AND path NOT IN (SELECT path from metadata);", _db);
    if (!delQuery.exec()) {
        sqlFail(QStringLiteral("deleteStaleFlagsEntries"), delQuery);
    }
}

} // namespace FHX
