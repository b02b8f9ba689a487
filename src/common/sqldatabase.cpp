#include "common/sqldatabase.h"

#include "common/sqlquery.h"
#include "common/utility.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <sqlite3.h>

#include <atomic>

namespace FHX {

Q_LOGGING_CATEGORY(lcSql, "stratovel.sync.database.sql", QtInfoMsg)

namespace {

    std::atomic<int> busyTimeoutMs{SqlDatabase::BusyPolicy().busyTimeoutMs};
    std::atomic<int> maxAttempts{SqlDatabase::BusyPolicy().maxAttempts};
    std::atomic<int> retrySleepUsec{SqlDatabase::BusyPolicy().retrySleepUsec};

    // Results that say the file itself is damaged. Everything else (busy,
    // locked, out of memory, I/O trouble) says nothing about the file's content.
    bool isDamage(int sqliteCode)
    {
        const int primary = sqliteCode & 0xff;
        return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
    }

    // SQLite gives a new database file the mode 0644 (less the umask), and its
    // "-wal", "-shm" and "-journal" files the mode of the database. The journal
    // holds lock tokens and plain paths, so the file is made first, for the
    // user alone; an empty file is a valid empty database.
    void createPrivateFile(const QString &filename)
    {
        if (QFileInfo(filename).exists()) {
            return;
        }
        QFile file(filename);
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
            file.close();
        }
    }

    // A damaged database goes together with its companions: a stale WAL or
    // rollback journal next to a new, empty database would be applied to it.
    bool removeDatabaseFiles(const QString &filename)
    {
        bool ok = true;
        for (const auto &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm"), QStringLiteral("-journal")}) {
            const QString path = filename + suffix;
            QFile file(path);
            if (QFileInfo(path).exists() && !file.remove()) {
                qCWarning(lcSql) << "Could not remove" << path << file.errorString();
                ok = false;
            }
        }
        return ok;
    }

} // namespace

void SqlDatabase::setBusyPolicy(const BusyPolicy &policy)
{
    busyTimeoutMs = policy.busyTimeoutMs;
    maxAttempts = policy.maxAttempts;
    retrySleepUsec = policy.retrySleepUsec;
}

SqlDatabase::BusyPolicy SqlDatabase::busyPolicy()
{
    BusyPolicy policy;
    policy.busyTimeoutMs = busyTimeoutMs;
    policy.maxAttempts = maxAttempts;
    policy.retrySleepUsec = retrySleepUsec;
    return policy;
}

SqlDatabase::SqlDatabase() = default;

SqlDatabase::~SqlDatabase()
{
    close();
}

bool SqlDatabase::isOpen() const
{
    return _db != nullptr;
}

bool SqlDatabase::openHelper(const QString &filename, int sqliteFlags)
{
    if (isOpen()) {
        return true;
    }

    if (sqliteFlags & SQLITE_OPEN_CREATE) {
        createPrivateFile(filename);
    }

    sqliteFlags |= SQLITE_OPEN_NOMUTEX;

    // Nothing reads SQLite's statistics of its memory; without them an
    // allocation takes no process-wide lock, and a sync allocates several
    // times for every record it writes. Only possible before SQLite's first
    // use in the process; a later call is refused and changes nothing.
    static const bool memoryStatisticsOff = [] {
        return sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;
    }();
    Q_UNUSED(memoryStatisticsOff)

    _errId = sqlite3_open_v2(filename.toUtf8().constData(), &_db, sqliteFlags, nullptr);

    if (_errId != SQLITE_OK) {
        _error = QString::fromUtf8(sqlite3_errmsg(_db));
        qCWarning(lcSql) << "Error:" << _error << "for" << filename;
        if (_errId == SQLITE_CANTOPEN) {
            qCWarning(lcSql) << "CANTOPEN extended errcode: " << sqlite3_extended_errcode(_db);
            qCWarning(lcSql) << "CANTOPEN system errno: " << sqlite3_system_errno(_db);
        }
        // Release the half-open connection but keep the reason it failed.
        const int openError = _errId;
        close();
        _errId = openError;
        return false;
    }

    if (!_db) {
        qCWarning(lcSql) << "Error: no database for" << filename;
        return false;
    }

    sqlite3_busy_timeout(_db, busyPolicy().busyTimeoutMs);

    return true;
}

SqlDatabase::CheckDbResult SqlDatabase::checkDb()
{
    SqlQuery quick_check(*this);

    if (quick_check.prepare("PRAGMA quick_check;", /*allow_failure=*/true) != SQLITE_OK) {
        qCWarning(lcSql) << "Error preparing quick_check on database";
        _errId = quick_check.errorId();
        _error = quick_check.error();
        return CantPrepare;
    }
    if (!quick_check.exec()) {
        qCWarning(lcSql) << "Error running quick_check on database";
        _errId = quick_check.errorId();
        _error = quick_check.error();
        return CantExec;
    }

    const auto result = quick_check.next();
    if (!result.ok || !result.hasData) {
        // The check could not run to its verdict (busy, locked, I/O trouble):
        // that says nothing about the file unless SQLite called it damaged.
        qCWarning(lcSql) << "Error running quick_check on database";
        _errId = quick_check.errorId();
        _error = quick_check.error();
        return CantExec;
    }

    const QString text = quick_check.stringValue(0);
    if (text != QLatin1String("ok")) {
        qCWarning(lcSql) << "quick_check returned failure:" << text;
        return NotOk;
    }

    return Ok;
}

bool SqlDatabase::openOrCreateReadWrite(const QString &filename)
{
    if (isOpen()) {
        return true;
    }

    if (!openHelper(filename, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)) {
        return false;
    }

    const auto checkResult = checkDb();
    if (checkResult == Ok) {
        return true;
    }

    if (checkResult == CantPrepare) {
        const auto freeSpace = Utility::freeDiskSpace(QFileInfo(filename).absolutePath());
        if (freeSpace != -1 && freeSpace < 1000000) {
            qCWarning(lcSql) << "Can't prepare consistency check and disk space is low:" << freeSpace;
            close();
            return false;
        }

        if (_errId == SQLITE_CANTOPEN) {
            qCWarning(lcSql) << "Can't open db to prepare consistency check, aborting";
            close();
            return false;
        }
    }

    // Only a file that SQLite itself reports damaged is replaced. A check that
    // could not run (another process holds the lock, the disk hiccups) leaves
    // the journal alone: deleting it would throw away the whole sync state.
    if (checkResult != NotOk && !isDamage(_errId)) {
        qCWarning(lcSql) << "Consistency check could not run, keeping the db" << filename << _error;
        const int checkError = _errId;
        close();
        _errId = checkError;
        return false;
    }

    qCCritical(lcSql) << "Consistency check failed, removing broken db" << filename;
    close();
    if (!removeDatabaseFiles(filename)) {
        return false;
    }

    return openHelper(filename, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
}

bool SqlDatabase::openReadOnly(const QString &filename)
{
    if (isOpen()) {
        return true;
    }

    if (!openHelper(filename, SQLITE_OPEN_READONLY)) {
        return false;
    }

    if (checkDb() != Ok) {
        qCWarning(lcSql) << "Consistency check failed in readonly mode, giving up" << filename;
        close();
        return false;
    }

    return true;
}

QString SqlDatabase::error() const
{
    return _error;
}

void SqlDatabase::close()
{
    if (!_db) {
        return;
    }

    // finish() removes each query from the set, so walk a copy.
    const auto queries = _possibleLeakingQueries;
    for (auto *query : queries) {
        query->finish();
    }

    _errId = sqlite3_close(_db);
    if (_errId != SQLITE_OK) {
        _error = QString::fromUtf8(sqlite3_errmsg(_db));
        qCWarning(lcSql) << "Closing database failed" << _error;
    }
    _db = nullptr;
}

bool SqlDatabase::transaction()
{
    if (!_db) {
        return false;
    }
    _errId = sqlite3_exec(_db, "BEGIN", nullptr, nullptr, nullptr);
    if (_errId != SQLITE_OK) {
        _error = QString::fromUtf8(sqlite3_errmsg(_db));
    }
    return _errId == SQLITE_OK;
}

bool SqlDatabase::commit()
{
    if (!_db) {
        return false;
    }
    _errId = sqlite3_exec(_db, "COMMIT", nullptr, nullptr, nullptr);
    if (_errId != SQLITE_OK) {
        _error = QString::fromUtf8(sqlite3_errmsg(_db));
    }
    return _errId == SQLITE_OK;
}

sqlite3 *SqlDatabase::sqliteDb()
{
    return _db;
}

} // namespace FHX
