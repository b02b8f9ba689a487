#pragma once

#include "common/rezirlib.h"

#include <QtCore/QLoggingCategory>
#include <QtCore/QSet>
#include <QtCore/QString>

struct sqlite3;

namespace FHX {

REZIR_EXPORT const QLoggingCategory &lcSql();

class SqlQuery;

// One SQLite connection. Adds to plain SQLite a retry policy for a busy or
// locked database, a consistency check on open that replaces a damaged file,
// and uniform logging. The class does no locking: the owner serializes every
// use of the database, its queries and its statement cache.
class REZIR_EXPORT SqlDatabase
{
    Q_DISABLE_COPY(SqlDatabase)

public:
    enum CheckDbResult {
        Ok = 0,
        CantPrepare = 1,
        CantExec = 2,
        NotOk = 3,
    };

    // How long a busy or locked database is waited for: SQLite's own busy
    // time-out inside each call, then up to `maxAttempts` tries of a prepare
    // or step with `retrySleepUsec` between them. Process-wide; tests shorten it.
    struct BusyPolicy
    {
        int busyTimeoutMs = 5000;
        int maxAttempts = 20;
        int retrySleepUsec = 100000;
    };
    static void setBusyPolicy(const BusyPolicy &policy);
    static BusyPolicy busyPolicy();

    SqlDatabase();
    ~SqlDatabase();

    bool isOpen() const;
    // Opens (creating when missing, readable by the user only) and checks the
    // file; a file that SQLite finds damaged is replaced by an empty database.
    bool openOrCreateReadWrite(const QString &filename);
    // Opens an existing file read-only; never deletes it.
    bool openReadOnly(const QString &filename);
    bool transaction();
    bool commit();
    void close();
    QString error() const;
    sqlite3 *sqliteDb();

private:
    friend class SqlQuery;

    bool openHelper(const QString &filename, int sqliteFlags);
    CheckDbResult checkDb();

    sqlite3 *_db = nullptr;
    QString _error;
    int _errId = 0;
    // Queries holding a prepared statement on this connection, finalized
    // before the connection closes so that SQLite can release the file.
    QSet<SqlQuery *> _possibleLeakingQueries;
};

} // namespace FHX
