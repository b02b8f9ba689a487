#pragma once

#include "common/rezirlib.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QVariant>

#include <type_traits>

struct sqlite3;
struct sqlite3_stmt;

namespace FHX {

class SqlDatabase;

// One SQLite statement on a SqlDatabase. Not copyable; finalizes its
// statement when it goes away.
class REZIR_EXPORT SqlQuery
{
    Q_DISABLE_COPY(SqlQuery)

public:
    SqlQuery() = default;
    explicit SqlQuery(SqlDatabase &db);
    SqlQuery(const QByteArray &sql, SqlDatabase &db);
    ~SqlQuery();

    // Compiles the statement; returns SQLite's result code (0 on success).
    int prepare(const QByteArray &sql, bool allow_failure = false);

    // Runs a statement that returns no rows; true when it finished. A SELECT
    // or PRAGMA is not stepped here: its rows, or its effect, come from next().
    bool exec();

    struct NextResult
    {
        bool ok = false;
        bool hasData = false;
    };
    NextResult next();

    // Binds to the 1-based parameter `pos`; the value is copied by SQLite.
    template <class T>
    void bindValue(int pos, const T &value)
    {
        if constexpr (std::is_enum_v<T>) {
            bindValueInternal(pos, QVariant(static_cast<int>(value)));
        } else {
            bindValueInternal(pos, QVariant::fromValue(value));
        }
    }
    // The types the journal binds by the thousand go to SQLite directly,
    // without a QVariant in between.
    void bindValue(int pos, const QByteArray &value);
    void bindValue(int pos, int value);
    void bindValue(int pos, bool value);
    void bindValue(int pos, qint64 value);
    void bindValue(int pos, quint64 value);
    // A null string binds NULL, any other one text, as through a QVariant.
    void bindValue(int pos, const QString &value);
    // Binds the bytes as text without copying them: they must stay alive and
    // unchanged until the statement is reset or the parameter bound again.
    void bindValueReferenced(int pos, const QByteArray &value);

    // Column accessors, 0-based, valid after next() reported hasData.
    QString stringValue(int index);
    QByteArray baValue(int index);
    int intValue(int index);
    quint64 int64Value(int index);
    bool nullValue(int index);

    int numRowsAffected();
    QString error() const;
    int errorId() const;
    const QByteArray &lastQuery() const;
    bool isSelect();
    bool isPragma();

    // Makes the statement idle again with every parameter unbound.
    void reset_and_clear_bindings();

private:
    friend class SqlDatabase;
    friend class PreparedSqlQueryManager;

    void bindValueInternal(int pos, const QVariant &value);
    void finish();
    void setErrorFromConnection();

    SqlDatabase *_sqldb = nullptr;
    sqlite3 *_db = nullptr;
    sqlite3_stmt *_stmt = nullptr;
    QString _error;
    int _errId = 0;
    QByteArray _sql;
    // A SELECT or PRAGMA, which exec() leaves to next(); known from prepare on.
    bool _rowsFromNext = false;
};

} // namespace FHX
