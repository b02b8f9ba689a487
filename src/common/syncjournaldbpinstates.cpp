// The journal's pin states, kept in the flags table.

#include "common/syncjournaldb.h"

#include "common/sqlquery.h"

#include <QtCore/QMutex>

#include <utility>

namespace FHX {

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
