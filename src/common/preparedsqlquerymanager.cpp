/*
 * Prepares each keyed statement on first use and lends it out; the returned wrapper resets it on
 * destruction, so finish with one before getting the same key again.
 */
#include "common/preparedsqlquerymanager.h"

#include "common/asserts.h"
#include "common/sqldatabase.h"

#include <sqlite3.h>

namespace FHX {

PreparedSqlQuery::PreparedSqlQuery(SqlQuery *query, bool ok)
    : _query(query)
    , _ok(ok)
{
}

PreparedSqlQuery::~PreparedSqlQuery()
{
    _query->reset_and_clear_bindings();
}

const PreparedSqlQuery PreparedSqlQueryManager::get(Key key)
{
    auto &query = _queries[key];
    FHX_ASSERT(query._stmt);
    return {&query, query._stmt != nullptr};
}

const PreparedSqlQuery PreparedSqlQueryManager::get(Key key, const QByteArray &sql, SqlDatabase &db)
{
    auto &query = _queries[key];
    FHX_ASSERT(!query._sqldb || &db == query._sqldb);
    if (!query._stmt) {
        // Both are set before prepare(), which is passed only the SQL text.
        query._sqldb = &db;
        query._db = db.sqliteDb();
        return {&query, query.prepare(sql) == SQLITE_OK};
    }
    return {&query};
}

} // namespace FHX
