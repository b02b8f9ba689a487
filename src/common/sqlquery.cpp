#include "common/sqlquery.h"

#include "common/asserts.h"
#include "common/sqldatabase.h"
#include "common/utility.h"

#include <QtCore/QDateTime>
#include <QtCore/QTime>

#include <sqlite3.h>

namespace FHX {

namespace {

    bool isBusyOrLocked(int code)
    {
        return code == SQLITE_BUSY || code == SQLITE_LOCKED;
    }

    // Ignores case and needs the keyword at the very start, which is why prepare() trims the text
    // first.
    bool startsWithKeyword(const QByteArray &sql, const char *keyword)
    {
        const auto length = qstrlen(keyword);
        return sql.size() >= qsizetype(length) && qstrnicmp(sql.constData(), keyword, length) == 0;
    }

} // namespace

SqlQuery::SqlQuery(SqlDatabase &db)
    : _sqldb(&db)
    , _db(db.sqliteDb())
{
}

SqlQuery::SqlQuery(const QByteArray &sql, SqlDatabase &db)
    : _sqldb(&db)
    , _db(db.sqliteDb())
{
    prepare(sql);
}

SqlQuery::~SqlQuery()
{
    // If the database closed first, it has already finalized the statement, and finish() with its
    // use of _sqldb is skipped.
    if (_stmt) {
        finish();
    }
}

// SQLite keeps only the message of the latest call on a connection, so this has to run before any
// other call on it.
void SqlQuery::setErrorFromConnection()
{
    sqlite3 *connection = _stmt ? sqlite3_db_handle(_stmt) : _db;
    _error = QString::fromUtf8(sqlite3_errmsg(connection));
}

int SqlQuery::prepare(const QByteArray &sql, bool allow_failure)
{
    // Failures are logged and reported to every caller alike; the ones that
    // expect them (the consistency check) look at the code themselves.
    Q_UNUSED(allow_failure)

    _sql = sql.trimmed();
    _rowsFromNext = isSelect() || isPragma();
    if (_stmt) {
        finish();
    }
    if (_sql.isEmpty()) {
        return _errId;
    }

    // The connection was copied when the query was bound. If the database was
    // closed since (or was closed then), that copy names no live connection.
    if (!_db || !_sqldb || _sqldb->sqliteDb() != _db) {
        _errId = SQLITE_MISUSE;
        _error = QStringLiteral("database is not open");
        qCWarning(lcSql) << "Sqlite prepare statement error:" << _error << "in" << _sql;
        return _errId;
    }

    const auto policy = SqlDatabase::busyPolicy();
    // With the default policy the sleeps add up to at most 20 × 0.1 s = 2 s, on top of SQLite's
    // own wait of up to 5 s in a call.
    for (int attempt = 0; attempt < policy.maxAttempts; ++attempt) {
        _errId = sqlite3_prepare_v2(_db, _sql.constData(), -1, &_stmt, nullptr);
        if (!isBusyOrLocked(_errId)) {
            break;
        }
        Utility::usleep(policy.retrySleepUsec);
    }

    if (_errId != SQLITE_OK) {
        _error = QString::fromUtf8(sqlite3_errmsg(_db));
        qCWarning(lcSql) << "Sqlite prepare statement error:" << _error << "in" << _sql;
        if (_stmt) {
            sqlite3_finalize(_stmt);
            _stmt = nullptr;
        }
        return _errId;
    }

    // A text of only comments compiles to no statement.
    FHX_ASSERT(_stmt);
    // sqlite3_close refuses while a statement is left, so SqlDatabase::close() uses this set to
    // finalize them first.
    _sqldb->_possibleLeakingQueries.insert(this);
    return 0;
}

bool SqlQuery::isSelect()
{
    return startsWithKeyword(_sql, "SELECT");
}

bool SqlQuery::isPragma()
{
    return startsWithKeyword(_sql, "PRAGMA");
}

bool SqlQuery::exec()
{
    if (!_stmt) {
        qCWarning(lcSql) << "Can't exec query, statement unprepared.";
        return false;
    }

    if (_rowsFromNext) {
        return true;
    }

    const auto policy = SqlDatabase::busyPolicy();
    int rc = SQLITE_OK;
    int retries = 0;
    do {
        rc = sqlite3_step(_stmt);
        if (rc == SQLITE_LOCKED) {
            // sqlite3_reset returns the failed step's code again, so rc stays locked and the
            // attempt is counted.
            rc = sqlite3_reset(_stmt);
            Utility::usleep(policy.retrySleepUsec);
        } else if (rc == SQLITE_BUSY) {
            Utility::usleep(policy.retrySleepUsec);
        }
        if (isBusyOrLocked(rc)) {
            ++retries;
        }
    } while (isBusyOrLocked(rc) && retries < policy.maxAttempts);

    _errId = rc;

    // SQLITE_ROW is no error and is not logged, but exec() returns true only when the statement
    // has run to its end.
    if (_errId != SQLITE_DONE && _errId != SQLITE_ROW) {
        setErrorFromConnection();
        qCWarning(lcSql) << "Sqlite exec statement error:" << _errId << _error << "in" << _sql;
        if (_errId == SQLITE_IOERR) {
            sqlite3 *connection = sqlite3_db_handle(_stmt);
            qCWarning(lcSql) << "IOERR extended errcode: " << sqlite3_extended_errcode(connection);
            qCWarning(lcSql) << "IOERR system errno: " << sqlite3_system_errno(connection);
        }
    }

    return _errId == SQLITE_DONE;
}

SqlQuery::NextResult SqlQuery::next()
{
    NextResult result;
    if (!_stmt) {
        _errId = SQLITE_MISUSE;
        _error = QStringLiteral("statement unprepared");
        qCWarning(lcSql) << "Sqlite step statement error:" << _errId << _error << "in" << _sql;
        return result;
    }

    // Only a statement that has not delivered rows yet may be reset and tried
    // again; resetting one in the middle of its rows would restart them.
    const bool firstStep = !sqlite3_stmt_busy(_stmt);

    _errId = sqlite3_step(_stmt);
    if (firstStep) {
        const auto policy = SqlDatabase::busyPolicy();
        int retries = 0;
        // The reset keeps the bindings, so each retry runs with the same values; a limit of 20
        // allows the first step and 20 more.
        while (isBusyOrLocked(_errId) && retries < policy.maxAttempts) {
            sqlite3_reset(_stmt);
            Utility::usleep(policy.retrySleepUsec);
            _errId = sqlite3_step(_stmt);
            ++retries;
        }
    }

    // A row gives ok and hasData, the end gives ok alone, a failure neither. Callers should stop
    // at the end, since another step would run the statement again from its start.
    result.ok = _errId == SQLITE_ROW || _errId == SQLITE_DONE;
    result.hasData = _errId == SQLITE_ROW;
    if (!result.ok) {
        setErrorFromConnection();
        qCWarning(lcSql) << "Sqlite step statement error:" << _errId << _error << "in" << _sql;
    }
    return result;
}

// Positions count from 1, and a statement that has been stepped takes new values only after a
// reset.
void SqlQuery::bindValueInternal(int pos, const QVariant &value)
{
    if (!_stmt) {
        FHX_ASSERT(false);
        return;
    }

    int res = -1;
    switch (value.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::Bool:
        res = sqlite3_bind_int(_stmt, pos, value.toInt());
        break;
    case QMetaType::Double:
        res = sqlite3_bind_double(_stmt, pos, value.toDouble());
        break;
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
        res = sqlite3_bind_int64(_stmt, pos, value.toLongLong());
        break;
    case QMetaType::QDateTime: {
        // The text carries no time zone. Its 23 characters are passed as 46 bytes, the unit
        // sqlite3_bind_text16 expects, and SQLite copies them at once because the local string
        // ends with this case.
        const QString text = value.toDateTime().toString(QStringLiteral("yyyy-MM-ddThh:mm:ss.zzz"));
        res = sqlite3_bind_text16(_stmt, pos, text.utf16(), int(text.size() * sizeof(char16_t)), SQLITE_TRANSIENT);
        break;
    }
    case QMetaType::QTime: {
        const QString text = value.toTime().toString(QStringLiteral("hh:mm:ss.zzz"));
        res = sqlite3_bind_text16(_stmt, pos, text.utf16(), int(text.size() * sizeof(char16_t)), SQLITE_TRANSIENT);
        break;
    }
    case QMetaType::QString: {
        const QString text = value.toString();
        if (text.isNull()) {
            res = sqlite3_bind_null(_stmt, pos);
        } else {
            res = sqlite3_bind_text16(_stmt, pos, text.utf16(), int(text.size() * sizeof(char16_t)), SQLITE_TRANSIENT);
        }
        break;
    }
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        // An empty text, not NULL, for an empty array: SQLite takes a null
        // pointer as NULL, and QByteArray's data() is never null.
        res = sqlite3_bind_text(_stmt, pos, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
        break;
    }
    default: {
        const QString text = value.toString();
        res = sqlite3_bind_text16(_stmt, pos, text.utf16(), int(text.size() * sizeof(char16_t)), SQLITE_TRANSIENT);
        break;
    }
    }

    if (res != SQLITE_OK) {
        qCWarning(lcSql) << "ERROR binding SQL value:" << value << "error:" << res;
    }
    FHX_ASSERT(res == 0);
}

void SqlQuery::bindValue(int pos, const QByteArray &value)
{
    if (!_stmt) {
        FHX_ASSERT(false);
        return;
    }
    // An empty text, not NULL, for an empty array: SQLite takes a null
    // pointer as NULL, and QByteArray's data() is never null.
    const int res = sqlite3_bind_text(_stmt, pos, value.constData(), int(value.size()), SQLITE_TRANSIENT);
    if (res != SQLITE_OK) {
        qCWarning(lcSql) << "ERROR binding SQL value:" << value << "error:" << res;
    }
    FHX_ASSERT(res == 0);
}

// SQLite keeps the pointer and copies nothing. The caller's bytes have to stay alive and unchanged
// until the parameter is bound again or cleared, or the query is finished; a temporary would leave
// the pointer dangling.
void SqlQuery::bindValueReferenced(int pos, const QByteArray &value)
{
    if (!_stmt) {
        FHX_ASSERT(false);
        return;
    }
    // An empty text, not NULL, for an empty array, as above.
    const int res = sqlite3_bind_text(_stmt, pos, value.constData(), int(value.size()), SQLITE_STATIC);
    if (res != SQLITE_OK) {
        qCWarning(lcSql) << "ERROR binding SQL value:" << value << "error:" << res;
    }
    FHX_ASSERT(res == 0);
}

void SqlQuery::bindValue(int pos, const QString &value)
{
    if (!_stmt) {
        FHX_ASSERT(false);
        return;
    }
    const int res = value.isNull()
        ? sqlite3_bind_null(_stmt, pos)
        : sqlite3_bind_text16(_stmt, pos, value.utf16(), int(value.size() * sizeof(char16_t)), SQLITE_TRANSIENT);
    if (res != SQLITE_OK) {
        qCWarning(lcSql) << "ERROR binding SQL value:" << value << "error:" << res;
    }
    FHX_ASSERT(res == 0);
}

void SqlQuery::bindValue(int pos, bool value)
{
    bindValue(pos, value ? 1 : 0);
}

void SqlQuery::bindValue(int pos, int value)
{
    if (!_stmt) {
        FHX_ASSERT(false);
        return;
    }
    const int res = sqlite3_bind_int(_stmt, pos, value);
    if (res != SQLITE_OK) {
        qCWarning(lcSql) << "ERROR binding SQL value:" << value << "error:" << res;
    }
    FHX_ASSERT(res == 0);
}

void SqlQuery::bindValue(int pos, qint64 value)
{
    if (!_stmt) {
        FHX_ASSERT(false);
        return;
    }
    const int res = sqlite3_bind_int64(_stmt, pos, value);
    if (res != SQLITE_OK) {
        qCWarning(lcSql) << "ERROR binding SQL value:" << value << "error:" << res;
    }
    FHX_ASSERT(res == 0);
}

// The largest value, 18446744073709551615, is stored as -1 and int64Value() turns it back; SQL
// comparisons see the negative number.
void SqlQuery::bindValue(int pos, quint64 value)
{
    // Stored as the signed value of the same bits, as before.
    bindValue(pos, static_cast<qint64>(value));
}

// Columns count from 0, unlike bind positions, and a row from next() has to be current. The text
// is read up to its first zero character.
QString SqlQuery::stringValue(int index)
{
    const auto text = static_cast<const char16_t *>(sqlite3_column_text16(_stmt, index));
    if (!text) {
        return QString();
    }
    QString result = QString::fromUtf16(text);
    if (result.isNull()) {
        // An empty text is not NULL and does not read as a null string.
        result = QStringLiteral("");
    }
    return result;
}

QByteArray SqlQuery::baValue(int index)
{
    // Text columns are read as text so that they come back as UTF-8 even when
    // the same column was read as UTF-16 before.
    if (sqlite3_column_type(_stmt, index) == SQLITE_TEXT) {
        const auto text = reinterpret_cast<const char *>(sqlite3_column_text(_stmt, index));
        return QByteArray(text, sqlite3_column_bytes(_stmt, index));
    }
    const auto data = static_cast<const char *>(sqlite3_column_blob(_stmt, index));
    return QByteArray(data, sqlite3_column_bytes(_stmt, index));
}

// Keeps the low 32 bits: 4294967297 reads as 1. NULL reads as 0.
int SqlQuery::intValue(int index)
{
    return sqlite3_column_int(_stmt, index);
}

quint64 SqlQuery::int64Value(int index)
{
    return static_cast<quint64>(sqlite3_column_int64(_stmt, index));
}

// Tells NULL from a stored 0, since the number methods return 0 for both.
bool SqlQuery::nullValue(int index)
{
    return sqlite3_column_type(_stmt, index) == SQLITE_NULL;
}

int SqlQuery::numRowsAffected()
{
    // The count belongs to the connection's latest INSERT, UPDATE or DELETE, so read it before
    // another query changes it.
    sqlite3 *connection = _stmt ? sqlite3_db_handle(_stmt) : (_sqldb ? _sqldb->sqliteDb() : nullptr);
    return connection ? sqlite3_changes(connection) : 0;
}

QString SqlQuery::error() const
{
    return _error;
}

// Not 0 after every success: a completed exec() leaves SQLITE_DONE and a row leaves SQLITE_ROW.
int SqlQuery::errorId() const
{
    return _errId;
}

const QByteArray &SqlQuery::lastQuery() const
{
    return _sql;
}

void SqlQuery::reset_and_clear_bindings()
{
    if (!_stmt) {
        return;
    }
    // The reset repeats the code of a failed step, and clearing the bindings then overwrites it,
    // so errorId() must be read before this method is called. The parameters are NULL afterwards.
    _errId = sqlite3_reset(_stmt);
    if (_errId != SQLITE_OK) {
        setErrorFromConnection();
    }
    _errId = sqlite3_clear_bindings(_stmt);
    if (_errId != SQLITE_OK) {
        setErrorFromConnection();
    }
}

void SqlQuery::finish()
{
    if (!_stmt) {
        return;
    }
    // Fetched first, because the statement is gone after sqlite3_finalize, which frees it even
    // when it returns an earlier step's error.
    sqlite3 *connection = sqlite3_db_handle(_stmt);
    _errId = sqlite3_finalize(_stmt);
    if (_errId != SQLITE_OK) {
        _error = QString::fromUtf8(sqlite3_errmsg(connection));
    }
    _stmt = nullptr;
    if (_sqldb) {
        _sqldb->_possibleLeakingQueries.remove(this);
    }
}

} // namespace FHX
