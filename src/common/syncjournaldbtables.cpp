// The journal's smaller tables: error blacklist, transfer resumption records,
// conflict and case-clash records, key-value store, data fingerprint, locked
// encrypted folders and selective-sync lists.
//
// Every operation holds the journal's mutex for its whole run and connects
// on demand first; see syncjournaldb.cpp.

#include "common/syncjournaldb.h"

#include "common/asserts.h"
#include "common/sqlquery.h"
#include "common/syncjournalfilerecord.h"
#include "common/utility.h"

#include <QtCore/QMutexLocker>

#include <algorithm>

namespace FHX {

namespace {

    // Runs the prepared one-parameter deletion once per path, in order, and
    // stops at the first that fails. `deleted` receives how many ran, so that
    // a caller knows which rows are gone even when a later one failed.
    bool deleteEntriesByPath(SqlQuery &query, const QStringList &paths, qsizetype *deleted = nullptr)
    {
        // Counts successful deletions only: with paths a, b, c and a failure on b, done is 1 and
        // the loop ends, so c is not tried and its row stays.
        qsizetype done = 0;
        bool result = true;
        for (const auto &path : paths) {
            // The same prepared statement runs again for each path, so it is reset first; SQLite
            // does not accept new bindings on a statement that has been stepped and not reset.
            query.reset_and_clear_bindings();
            query.bindValue(1, path);
            if (!query.exec()) {
                result = false;
                break;
            }
            ++done;
        }
        // Callers that need only the overall result leave the pointer null.
        if (deleted) {
            *deleted = done;
        }
        return result;
    }

    // Steps through every row of a SELECT that has been executed; false when a
    // step failed, in which case the rows handed to `row` so far are partial.
    template <typename RowFunction>
    bool forEachRow(SqlQuery &query, RowFunction row)
    {
        // The loop has two ways out, which must stay apart: a step that failed gives false, a step
        // that succeeded without data is the normal end and gives true. A select with no rows at
        // all therefore returns true without calling the function.
        for (;;) {
            const auto next = query.next();
            if (!next.ok) {
                return false;
            }
            if (!next.hasData) {
                return true;
            }
            // The function gets no argument: it captures the same query and reads the columns of
            // the current row from it. It has to copy out what it needs, because the next step
            // moves on to another row.
            row();
        }
    }

    // Whether `path` equals an entry of the sorted list or lies below one.
    bool sortedListHoldsPrefixOf(const QStringList &list, const QString &path)
    {
        // Every entry that is a prefix of the path sorts before it. Walking
        // back from the path, an entry that is not a prefix shares only its
        // first `common` characters with it, and every earlier entry that is
        // a prefix must then be a prefix of those characters: search again
        // for them. So also an entry above a nearer, unrelated one is found
        // (a/ for a/c/ in a/, a/b/).
        QStringView target(path);
        // Binary search with the comparison that the list must already be sorted by,
        // case-sensitive and by code unit. On a list in another order the result is meaningless.
        // The iterator ends up at the first entry not less than the path, so an equal entry would
        // be exactly there.
        auto end = std::lower_bound(list.cbegin(), list.cend(), target, [](const QString &entry, QStringView value) {
            return QStringView(entry).compare(value, Qt::CaseSensitive) < 0;
        });
        if (end != list.cend() && *end == target) {
            return true;
        }
        // Each round examines the nearest entry before end and then moves end to that entry or
        // further back, so the loop terminates. For a/d/ in a/, a/b/, a/b/x/, a/c/ the first
        // search yields the list's end, a/c/ shares 2 characters, and the second search for a/
        // lands on the first entry: a match, with a/b/ and a/b/x/ never examined.
        while (end != list.cbegin()) {
            const QString &entry = *(end - 1);
            if (target.startsWith(entry, Qt::CaseSensitive)) {
                return true;
            }
            qsizetype common = 0;
            // Bounds the comparison by the shorter string, so that at() is not called past the end
            // of either one.
            const qsizetype limit = qMin(entry.size(), target.size());
            while (common < limit && entry.at(common) == target.at(common)) {
                ++common;
            }
            // Shortens the view only; the path itself is not copied or changed. With nothing in
            // common the target becomes empty, the next search lands on the first entry and the
            // loop ends.
            target = target.left(common);
            // The entry just examined is left out of the next search. Nothing is lost by that,
            // since it was found not to be a prefix.
            const auto previousEnd = end - 1;
            end = std::lower_bound(list.cbegin(), previousEnd, target, [](const QString &entry, QStringView value) {
                return QStringView(entry).compare(value, Qt::CaseSensitive) < 0;
            });
            // When the search finds nothing, end equals previousEnd, which is the entry already
            // rejected and need not be compared again.
            if (end != previousEnd && *end == target) {
                return true;
            }
        }
        return false;
    }

} // namespace

// The validity flag is part of the comparison, so an info that stands for "no row" differs from a
// valid one even when the other fields agree.
bool operator==(const SyncJournalDb::DownloadInfo &lhs, const SyncJournalDb::DownloadInfo &rhs)
{
    return lhs._tmpfile == rhs._tmpfile && lhs._etag == rhs._etag && lhs._errorCount == rhs._errorCount && lhs._valid == rhs._valid;
}

// Covers the checksum and the validity flag as well as the chunk state, so two infos for the same
// transfer id are unequal as soon as the file's size, time or content checksum differs.
bool operator==(const SyncJournalDb::UploadInfo &lhs, const SyncJournalDb::UploadInfo &rhs)
{
    return lhs._chunk == rhs._chunk && lhs._transferid == rhs._transferid && lhs._size == rhs._size && lhs._modtime == rhs._modtime
        && lhs._errorCount == rhs._errorCount && lhs._valid == rhs._valid && lhs._contentChecksum == rhs._contentChecksum;
}

// --- error blacklist ---

SyncJournalErrorBlacklistRecord SyncJournalDb::errorBlacklistEntry(const QString &path)
{
    // Returned as constructed when the path is empty, when no row matches or when the query fails;
    // the caller cannot tell these apart. The fields are filled only inside the row function
    // below.
    SyncJournalErrorBlacklistRecord entry;
    if (path.isEmpty()) {
        return entry;
    }

    // Prepared by the connect step, with the collation the file system needs.
    runCached(PreparedSqlQueryManager::GetErrorBlacklistQuery, {}, {path}, [&](SqlQuery &query) {
        // Columns are read by position, so the order here has to match the select list of the
        // statement prepared at connect time. A column added there in the middle would shift the
        // ones after it.
        entry._lastTryEtag = query.baValue(0);
        entry._lastTryModtime = static_cast<qint64>(query.int64Value(1));
        entry._retryCount = query.intValue(2);
        entry._errorString = query.stringValue(3);
        entry._lastTryTime = static_cast<qint64>(query.int64Value(4));
        entry._ignoreDuration = static_cast<qint64>(query.int64Value(5));
        entry._renameTarget = query.stringValue(6);
        entry._errorCategory = static_cast<SyncJournalErrorBlacklistRecord::Category>(query.intValue(7));
        entry._requestId = query.baValue(8);
        // The caller's spelling, also when the row matched without regard to case.
        entry._file = path;
    }, Rows::First);
    return entry;
}

// Writes the whole record: a row already stored for the path is replaced, not merged, so a caller
// that wants to keep a field such as the retry count must pass it in again. The replacement relies
// on path being the table's unique key.
void SyncJournalDb::setErrorBlacklistEntry(const SyncJournalErrorBlacklistRecord &record)
{
    qCInfo(lcDb) << "Setting blacklist entry for" << record._file << record._retryCount << record._errorString << record._lastTryTime
                 << record._ignoreDuration << record._lastTryModtime << record._lastTryEtag << record._renameTarget << record._errorCategory;

    runCached(PreparedSqlQueryManager::SetErrorBlacklistQuery,
        QByteArrayLiteral("INSERT OR REPLACE INTO blacklist (path, lastTryEtag, lastTryModtime, retrycount, errorstring, lastTryTime, ignoreDuration, "
                          "renameTarget, errorCategory, requestId) VALUES ( ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)"),
        {record._file, record._lastTryEtag, record._lastTryModtime, record._retryCount, record._errorString, record._lastTryTime,
            record._ignoreDuration, record._renameTarget, static_cast<int>(record._errorCategory), record._requestId});
}

// An empty path is ignored, matching errorBlacklistEntry(), which does not look one up either.
void SyncJournalDb::wipeErrorBlacklistEntry(const QString &path)
{
    if (path.isEmpty()) {
        return;
    }

    QMutexLocker locker(&_mutex);
    if (!checkConnect()) {
        return;
    }

    // Exact: a row matched only without regard to case stays.
    SqlQuery query(_db);
    if (query.prepare("DELETE FROM blacklist WHERE path=?1") == 0) {
        query.bindValue(1, path);
    }
    if (!query.exec()) {
        sqlFail(QStringLiteral("Deletion of blacklist item failed."), query);
    }
}

void SyncJournalDb::wipeErrorBlacklistCategory(SyncJournalErrorBlacklistRecord::Category category)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect()) {
        return;
    }

    SqlQuery query(_db);
    if (query.prepare("DELETE FROM blacklist WHERE errorCategory=?1") == 0) {
        query.bindValue(1, category);
    }
    if (!query.exec()) {
        sqlFail(QStringLiteral("Deletion of blacklist category failed."), query);
    }
}

// Returns the number of rows removed, or -1 when the connection or the deletion failed. An already
// empty table gives 0, so callers should test for a negative value to detect failure.
int SyncJournalDb::wipeErrorBlacklist()
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect()) {
        return -1;
    }

    SqlQuery query(_db);
    query.prepare("DELETE FROM blacklist");
    if (!query.exec()) {
        sqlFail(QStringLiteral("Deletion of whole blacklist failed"), query);
        return -1;
    }
    return query.numRowsAffected();
}

// Returns 0 for an empty blacklist and also on failure, unlike wipeErrorBlacklist() with its -1.
// The result is thus no proof that the table is empty; a failed query shows up through sqlFail().
int SyncJournalDb::errorBlackListEntryCount()
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect()) {
        return 0;
    }

    SqlQuery query(_db);
    query.prepare("SELECT count(*) FROM blacklist");
    if (!query.exec()) {
        sqlFail(QStringLiteral("Count number of blacklist entries failed"), query);
        return 0;
    }
    const auto next = query.next();
    if (!next.ok) {
        sqlFail(QStringLiteral("Count number of blacklist entries failed"), query);
        return 0;
    }
    return next.hasData ? query.intValue(0) : 0;
}

// Removes the rows whose path is not in `keep`, in two passes: list first, then delete. With rows
// a, b, c and only b kept, a and c are deleted. False can also mean a partial result: if the
// deletion of c fails, a is already gone. An empty `keep` clears the whole table.
bool SyncJournalDb::deleteStaleErrorBlacklistEntries(const QSet<QString> &keep)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect()) {
        return false;
    }

    SqlQuery query(_db);
    query.prepare("SELECT path FROM blacklist");
    if (!query.exec()) {
        return false;
    }
    // The paths are collected before anything is deleted, so the table is not modified while the
    // select is still stepping through it.
    QStringList stale;
    const bool listed = forEachRow(query, [&] {
        const QString path = query.stringValue(0);
        if (!keep.contains(path)) {
            stale.append(path);
        }
    });
    // Nothing has been deleted at this point, so a listing that broke off leaves the table as it
    // was.
    if (!listed) {
        return false;
    }
    if (stale.isEmpty()) {
        return true;
    }

    SqlQuery deleteQuery(_db);
    if (deleteQuery.prepare("DELETE FROM blacklist WHERE path = ?") != 0) {
        return false;
    }
    return deleteEntriesByPath(deleteQuery, stale);
}

// --- transfer resumption records ---

SyncJournalDb::DownloadInfo SyncJournalDb::getDownloadInfo(const QString &path)
{
    // The info counts as found only if the row function sets _valid; on a missing row or a failed
    // query the caller gets the default-constructed info.
    DownloadInfo info;
    runCached(PreparedSqlQueryManager::GetDownloadInfoQuery, QByteArrayLiteral("SELECT tmpfile, etag, errorcount FROM downloadinfo WHERE path=?1"), {path},
        [&](SqlQuery &query) {
            info._tmpfile = query.stringValue(0);
            info._etag = query.baValue(1);
            info._errorCount = query.intValue(2);
            info._valid = true;
        },
        Rows::First);
    return info;
}

// Does two jobs, chosen by _valid: a valid info is stored under the path, replacing an earlier
// one, and an info that is not valid deletes the path's row. Passing back what getDownloadInfo()
// returned for an unknown path therefore stores nothing.
void SyncJournalDb::setDownloadInfo(const QString &path, const DownloadInfo &info)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect()) {
        return;
    }

    if (info._valid) {
        const auto query = cachedQuery(PreparedSqlQueryManager::SetDownloadInfoQuery,
            QByteArrayLiteral("INSERT OR REPLACE INTO downloadinfo (path, tmpfile, etag, errorcount) VALUES ( ?1 , ?2, ?3, ?4 )"));
        if (!query) {
            return;
        }
        // The bind positions follow the numbered parameters of the statement above; both have to
        // be changed together.
        query->bindValue(1, path);
        query->bindValue(2, info._tmpfile);
        query->bindValue(3, info._etag);
        query->bindValue(4, info._errorCount);
        execLogged(*query);
        return;
    }

    // No SQL text is passed here, so this statement has to be prepared already, as the blacklist
    // look-up is by the connect step. getAndDeleteStaleDownloadInfos() uses the same one.
    const auto query = cachedQuery(PreparedSqlQueryManager::DeleteDownloadInfoQuery);
    if (!query) {
        return;
    }
    query->bindValue(1, path);
    execLogged(*query);
}

// Removes the records whose path is not in `keep` and hands them back. The result holds just the
// records whose rows were really deleted, so an empty list can mean that nothing was stale or that
// the listing failed.
QList<SyncJournalDb::DownloadInfo> SyncJournalDb::getAndDeleteStaleDownloadInfos(const QSet<QString> &keep)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect()) {
        return {};
    }

    // Two parallel lists: the info at an index belongs to the path at the same index. The
    // shortening after a failed deletion depends on both being appended to together.
    QStringList stalePaths;
    QList<DownloadInfo> staleInfos;
    {
        // The block limits the select's lifetime: its statement is gone before the first deletion
        // runs on the same table.
        SqlQuery query(_db);
        query.prepare("SELECT tmpfile, etag, errorcount, path FROM downloadinfo");
        if (!execLogged(query)) {
            return {};
        }
        const bool listed = forEachRow(query, [&] {
            // The path is the last column of this select, at index 3, so that the info's fields
            // keep the positions they have in getDownloadInfo().
            const QString path = query.stringValue(3);
            if (keep.contains(path)) {
                return;
            }
            DownloadInfo info;
            info._tmpfile = query.stringValue(0);
            info._etag = query.baValue(1);
            info._errorCount = query.intValue(2);
            info._valid = true;
            stalePaths.append(path);
            staleInfos.append(info);
        });
        if (!listed) {
            qCWarning(lcDb) << "database error:" << query.error();
            // A partial listing is thrown away. No row has been deleted yet, so the same records
            // are found again by a later call.
            return {};
        }
    }

    const auto query = cachedQuery(PreparedSqlQueryManager::DeleteDownloadInfoQuery);
    if (!query) {
        // Without the delete statement the rows stay, so no record may be reported as removed.
        return {};
    }
    // The records whose rows are gone are reported even when a later deletion
    // failed: the caller removes their temporary files, which nothing else
    // would find again.
    qsizetype deleted = 0;
    if (!deleteEntriesByPath(*query, stalePaths, &deleted)) {
        qCWarning(lcDb) << "database error:" << query->error();
        // Deletions run in list order, so the first `deleted` infos are those whose rows are gone.
        // With three stale records and a failure on the second, deleted is 1 and only the first
        // info is returned; the other two keep their rows for a later call.
        staleInfos.resize(deleted);
    }
    return staleInfos;
}

// As with errorBlackListEntryCount(), 0 stands both for an empty table and for a count that could
// not be taken.
int SyncJournalDb::downloadInfoCount()
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect()) {
        return 0;
    }

    SqlQuery query(_db);
    query.prepare("SELECT count(*) FROM downloadinfo");
    if (!query.exec()) {
        sqlFail(QStringLiteral("Count number of downloadinfo entries failed"), query);
        return 0;
    }
    const auto next = query.next();
    if (!next.ok) {
        sqlFail(QStringLiteral("Count number of downloadinfo entries failed"), query);
        return 0;
    }
    return next.hasData ? query.intValue(0) : 0;
}

SyncJournalDb::UploadInfo SyncJournalDb::getUploadInfo(const QString &path)
{
    // Follows getDownloadInfo(): _valid is set only when a row was read, and it is what the caller
    // has to test before using the other fields.
    UploadInfo info;
    runCached(PreparedSqlQueryManager::GetUploadInfoQuery,
        QByteArrayLiteral("SELECT chunk, transferid, errorcount, size, modtime, contentChecksum FROM uploadinfo WHERE path=?1"), {path},
        [&](SqlQuery &query) {
            info._chunk = query.intValue(0);
            // Stored as a 64-bit integer so that ids of 2^31 and above keep their value.
            info._transferid = static_cast<uint>(query.int64Value(1));
            info._errorCount = query.intValue(2);
            info._size = static_cast<qint64>(query.int64Value(3));
            info._modtime = static_cast<qint64>(query.int64Value(4));
            info._contentChecksum = query.baValue(5);
            info._valid = true;
        },
        Rows::First);
    return info;
}

// Stores a valid info or, when _valid is false, deletes the path's row, in the same way as
// setDownloadInfo(). The row is replaced whole, so chunk, transfer id, size, modification time and
// checksum always come from the same info.
void SyncJournalDb::setUploadInfo(const QString &path, const UploadInfo &info)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect()) {
        return;
    }

    if (info._valid) {
        const auto query = cachedQuery(PreparedSqlQueryManager::SetUploadInfoQuery,
            QByteArrayLiteral("INSERT OR REPLACE INTO uploadinfo (path, chunk, transferid, errorcount, size, modtime, contentChecksum) VALUES ( ?1 , ?2, ?3 , "
                              "?4 ,  ?5, ?6 , ?7 )"));
        if (!query) {
            return;
        }
        query->bindValue(1, path);
        query->bindValue(2, info._chunk);
        query->bindValue(3, info._transferid);
        // The error count is ?4, ahead of size and modification time, although operator== lists
        // the fields in another order.
        query->bindValue(4, info._errorCount);
        query->bindValue(5, info._size);
        query->bindValue(6, info._modtime);
        query->bindValue(7, info._contentChecksum);
        execLogged(*query);
        return;
    }

    const auto query = cachedQuery(PreparedSqlQueryManager::DeleteUploadInfoQuery);
    if (!query) {
        return;
    }
    query->bindValue(1, path);
    execLogged(*query);
}

// Deletes the upload records whose path is not in `keep` and returns their transfer ids. Unlike
// the download counterpart, it does not shorten the result when a deletion fails. A row that could
// not be deleted stays in the table, so its id is returned again by a later call that does not
// keep its path.
QList<uint> SyncJournalDb::deleteStaleUploadInfos(const QSet<QString> &keep)
{
    QMutexLocker locker(&_mutex);
    QList<uint> ids;
    if (!checkConnect()) {
        return ids;
    }

    QStringList stalePaths;
    {
        SqlQuery query(_db);
        query.prepare("SELECT path,transferid FROM uploadinfo");
        if (!query.exec()) {
            return ids;
        }
        const bool listed = forEachRow(query, [&] {
            const QString path = query.stringValue(0);
            if (!keep.contains(path)) {
                stalePaths.append(path);
                // Read as 64 bits and then narrowed, as in getUploadInfo(): an id of 3000000000
                // does not fit a signed 32-bit int but does fit a uint.
                ids.append(static_cast<uint>(query.int64Value(1)));
            }
        });
        if (!listed) {
            // A listing that broke off returns no ids, not even those read so far, and deletes
            // nothing; the rows remain for the next attempt.
            return {};
        }
    }

    // The ids go back whatever the deletion does: their uploads on the server
    // are to be cleaned up in any case.
    const auto query = cachedQuery(PreparedSqlQueryManager::DeleteUploadInfoQuery);
    if (!query) {
        return ids;
    }
    deleteEntriesByPath(*query, stalePaths);
    return ids;
}

// Returns the stored poll jobs, or an empty list when there are none or when reading failed at any
// point. A partial list is not handed out.
QList<SyncJournalDb::PollInfo> SyncJournalDb::getPollInfos()
{
    QMutexLocker locker(&_mutex);
    QList<PollInfo> infos;
    if (!checkConnect()) {
        return infos;
    }

    SqlQuery query(_db);
    query.prepare("SELECT path, modtime, filesize, pollpath FROM async_poll");
    if (!query.exec()) {
        return infos;
    }
    const bool listed = forEachRow(query, [&] {
        PollInfo info;
        info._file = query.stringValue(0);
        info._modtime = static_cast<qint64>(query.int64Value(1));
        info._fileSize = static_cast<qint64>(query.int64Value(2));
        info._url = query.stringValue(3);
        infos.append(info);
    });
    if (!listed) {
        return {};
    }
    return infos;
}

// An empty _url is the signal to delete: the job stored for _file is dropped and the other fields
// are ignored. With a non-empty _url the job is stored, replacing the one for the same path.
// getPollInfos() reads back what is written here.
void SyncJournalDb::setPollInfo(const PollInfo &info)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect()) {
        return;
    }

    SqlQuery query(_db);
    if (info._url.isEmpty()) {
        qCDebug(lcDb) << "Deleting Poll job" << info._file;
        if (query.prepare("DELETE FROM async_poll WHERE path=?") == 0) {
            query.bindValue(1, info._file);
        }
        if (!query.exec()) {
            sqlFail(QStringLiteral("setPollInfo DELETE FROM async_poll"), query);
        }
        return;
    }

    if (query.prepare("INSERT OR REPLACE INTO async_poll (path, modtime, filesize, pollpath) VALUES( ? , ? , ? , ? )") == 0) {
        query.bindValue(1, info._file);
        query.bindValue(2, info._modtime);
        query.bindValue(3, info._fileSize);
        query.bindValue(4, info._url);
    }
    if (!query.exec()) {
        sqlFail(QStringLiteral("setPollInfo INSERT OR REPLACE INTO async_poll"), query);
    }
}

// --- conflict and case-clash records ---

namespace {

    // Values of ?1 to ?5: path, baseFileId, baseModtime, baseEtag, basePath.
    QVariantList conflictRecordValues(const ConflictRecord &record)
    {
        // Shared by the conflict and the case-clash insert, whose column lists are the same. The
        // order here is the order of ?1 to ?5, so a new column has to go into both statements and
        // this list.
        return {record.path, record.baseFileId, record.baseModtime, record.baseEtag, record.basePath};
    }

    // Columns path, baseFileId, baseModtime, baseEtag, basePath.
    ConflictRecord conflictRecordFromRow(SqlQuery &query)
    {
        // Fits only selects that begin with the path. conflictRecord() does not select it, so its
        // columns sit one position lower and it fills the record itself.
        ConflictRecord record;
        record.path = query.baValue(0);
        record.baseFileId = query.baValue(1);
        record.baseModtime = static_cast<qint64>(query.int64Value(2));
        record.baseEtag = query.baValue(3);
        record.basePath = query.baValue(4);
        return record;
    }

} // namespace

// One record per conflict file, keyed by the path of the conflict copy rather than that of the
// base; storing the same path again replaces the earlier record.
void SyncJournalDb::setConflictRecord(const ConflictRecord &record)
{
    runCached(PreparedSqlQueryManager::SetConflictRecordQuery,
        QByteArrayLiteral("INSERT OR REPLACE INTO conflicts (path, baseFileId, baseModtime, baseEtag, basePath) VALUES (?1, ?2, ?3, ?4, ?5);"),
        conflictRecordValues(record));
}

ConflictRecord SyncJournalDb::conflictRecord(const QByteArray &path)
{
    ConflictRecord entry;
    runCached(PreparedSqlQueryManager::GetConflictRecordQuery,
        QByteArrayLiteral("SELECT baseFileId, baseModtime, baseEtag, basePath FROM conflicts WHERE path=?1;"), {path},
        [&](SqlQuery &query) {
            // Taken from the argument, since the select leaves the path out. It is set only when a
            // row exists, so a record for an unknown path stays default-constructed.
            entry.path = path;
            entry.baseFileId = query.baValue(0);
            entry.baseModtime = static_cast<qint64>(query.int64Value(1));
            entry.baseEtag = query.baValue(2);
            entry.basePath = query.baValue(3);
        },
        Rows::First);
    return entry;
}

void SyncJournalDb::deleteConflictRecord(const QByteArray &path)
{
    runCached(PreparedSqlQueryManager::DeleteConflictRecordQuery, QByteArrayLiteral("DELETE FROM conflicts WHERE path=?1;"), {path});
}

// Returns an empty list both when no conflicts are recorded and when the listing failed; the
// failures after connecting are logged.
QList<QByteArray> SyncJournalDb::conflictRecordPaths()
{
    QMutexLocker locker(&_mutex);
    QList<QByteArray> paths;
    if (!checkConnect()) {
        return paths;
    }

    SqlQuery query(_db);
    query.prepare("SELECT path FROM conflicts");
    if (!execLogged(query)) {
        return paths;
    }
    if (!forEachRow(query, [&] { paths.append(query.baValue(0)); })) {
        qCWarning(lcDb) << "database error:" << query.error();
        return {};
    }
    return paths;
}

// Tries three sources in turn and stops at the first that gives a name: the current path of the
// file with the recorded file id, the base path in the record, and the pattern in the conflict
// file's own name. If the record says docs/a.txt but the file with that id is now docs/b.txt, the
// result is docs/b.txt.
QByteArray SyncJournalDb::conflictFileBaseName(const QByteArray &conflictName)
{
    // No lock of its own: each of the two look-ups holds the mutex while it runs.
    const auto conflict = conflictRecord(conflictName);
    QByteArray result;
    if (conflict.isValid()) {
        const bool listed = getFileRecordsByFileId(conflict.baseFileId, [&result](const SyncJournalFileRecord &record) {
            if (!record._path.isEmpty()) {
                // Assigned for each matching record, so if several share the file id, the last one
                // with a non-empty path wins.
                result = record._path;
            }
        });
        if (!listed) {
            // A failed look-up is not fatal: it is logged, and the sources below are used if no
            // path was found.
            qCWarning(lcDb) << "conflictFileBaseName failed to getFileRecordsByFileId: " << conflictName;
        }
    }

    if (result.isEmpty()) {
        // The record names the base as it was, whole: the copy's name may
        // have been shortened to fit, and then leads back only to its start.
        result = conflict.basePath;
    }
    if (result.isEmpty()) {
        // The last resort, which needs no record at all: it works from the name alone, also for
        // conflict copies the journal does not know.
        result = Utility::conflictFileBaseNameFromPattern(conflictName);
    }
    return result;
}

void SyncJournalDb::setCaseConflictRecord(const ConflictRecord &record)
{
    runCached(PreparedSqlQueryManager::SetCaseClashConflictRecordQuery,
        QByteArrayLiteral("INSERT OR REPLACE INTO caseconflicts (path, baseFileId, baseModtime, baseEtag, basePath) VALUES (?1, ?2, ?3, ?4, ?5);"),
        conflictRecordValues(record));
}

// Looks a clash up from the side of the base file, while caseConflictRecordByPath() starts from
// the conflict copy. If several rows have the same base path, one of them is returned, with no
// order defined. No match gives a default-constructed record.
ConflictRecord SyncJournalDb::caseConflictRecordByBasePath(const QString &basePath)
{
    ConflictRecord record;
    runCached(PreparedSqlQueryManager::GetCaseClashConflictRecordQuery,
        QByteArrayLiteral("SELECT path, baseFileId, baseModtime, baseEtag, basePath FROM caseconflicts WHERE basePath=?1;"), {basePath},
        [&](SqlQuery &query) { record = conflictRecordFromRow(query); }, Rows::First);
    return record;
}

ConflictRecord SyncJournalDb::caseConflictRecordByPath(const QString &path)
{
    ConflictRecord record;
    runCached(PreparedSqlQueryManager::GetCaseClashConflictRecordByPathQuery,
        QByteArrayLiteral("SELECT path, baseFileId, baseModtime, baseEtag, basePath FROM caseconflicts WHERE path=?1;"), {path},
        [&](SqlQuery &query) { record = conflictRecordFromRow(query); }, Rows::First);
    return record;
}

void SyncJournalDb::deleteCaseClashConflictByPathRecord(const QString &path)
{
    runCached(PreparedSqlQueryManager::DeleteCaseClashConflictRecordQuery, QByteArrayLiteral("DELETE FROM caseconflicts WHERE path=?1;"), {path});
}

QList<QByteArray> SyncJournalDb::caseClashConflictRecordPaths()
{
    QList<QByteArray> paths;
    const bool listed = runCached(PreparedSqlQueryManager::GetAllCaseClashConflictPathQuery, QByteArrayLiteral("SELECT path FROM caseconflicts;"), {},
        [&](SqlQuery &query) { paths.append(query.baValue(0)); });
    // Rows collected before a failed step are dropped, so the caller does not mistake a partial
    // list for the full one.
    return listed ? paths : QList<QByteArray>();
}

// --- key-value store, data fingerprint, locked encrypted folders ---

void SyncJournalDb::keyValueStoreSet(const QString &key, QVariant value)
{
    runCached(PreparedSqlQueryManager::SetKeyValueStoreQuery, QByteArrayLiteral("INSERT OR REPLACE INTO key_value_store (key, value) VALUES(?1, ?2);"),
        {key, value});
}

// Returns the default for each kind of failure as well as for a missing key, so choose one that is
// harmless when the journal cannot be read. isE2EeLockedFolderCommitted() does so by passing 0.
qint64 SyncJournalDb::keyValueStoreGetInt(const QString &key, qint64 defaultValue)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect()) {
        return defaultValue;
    }

    const auto query = cachedQuery(PreparedSqlQueryManager::GetKeyValueStoreQuery, QByteArrayLiteral("SELECT value FROM key_value_store WHERE key=?1"));
    if (!query) {
        return defaultValue;
    }
    query->bindValue(1, key);
    if (!execLogged(*query)) {
        return defaultValue;
    }
    const auto next = query->next();
    if (!next.ok) {
        qCWarning(lcDb) << "database error:" << query->error();
        return defaultValue;
    }
    // A key that simply has no row is no error.
    if (!next.hasData) {
        return defaultValue;
    }
    return static_cast<qint64>(query->int64Value(0));
}

// Deleting a key that has no row counts as success; only a statement that could not be run is
// logged, and the caller is not told.
void SyncJournalDb::keyValueStoreDelete(const QString &key)
{
    if (!runCached(PreparedSqlQueryManager::DeleteKeyValueStoreQuery, QByteArrayLiteral("DELETE FROM key_value_store WHERE key=?1;"), {key})) {
        qCWarning(lcDb) << "Failed to exec _deleteKeyValueStoreQuery for key" << key;
    }
}

// The select has no condition and takes the first row, which relies on setDataFingerprint()
// emptying the table before it inserts. An empty result means that nothing is stored or that
// reading failed.
QByteArray SyncJournalDb::dataFingerprint()
{
    QByteArray fingerprint;
    runCached(PreparedSqlQueryManager::GetDataFingerprintQuery, QByteArrayLiteral("SELECT fingerprint FROM datafingerprint"), {},
        [&](SqlQuery &query) { fingerprint = query.baValue(0); }, Rows::First);
    return fingerprint;
}

void SyncJournalDb::setDataFingerprint(const QByteArray &fingerprint)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect()) {
        return;
    }

    const auto deleteQuery = _queryManager.get(PreparedSqlQueryManager::SetDataFingerprintQuery1, QByteArrayLiteral("DELETE FROM datafingerprint;"), _db);
    const auto insertQuery = _queryManager.get(PreparedSqlQueryManager::SetDataFingerprintQuery2,
        QByteArrayLiteral("INSERT INTO datafingerprint (fingerprint) VALUES (?1);"), _db);
    if (!deleteQuery) {
        qCWarning(lcDb) << "database error:" << deleteQuery->error();
        return;
    }
    if (!insertQuery) {
        qCWarning(lcDb) << "database error:" << insertQuery->error();
        return;
    }

    // The deletion must come before the insertion: the other way round it would remove the new
    // fingerprint too.
    execLogged(*deleteQuery);
    insertQuery->bindValue(1, fingerprint);
    execLogged(*insertQuery);
}

namespace {
    // The committed marks live in the general key-value table, so the prefix keeps them apart from
    // other keys there. Folder id 42 gives the key e2eLockCommitted/42. Setting, testing and
    // deleting a mark must all go through this function to hit the same row.
    QString e2EeLockCommittedKey(const QByteArray &folderId)
    {
        return QStringLiteral("e2eLockCommitted/") + QString::fromUtf8(folderId);
    }
}

void SyncJournalDb::setE2EeLockedFolder(const QByteArray &folderId, const QByteArray &token)
{
    // The mark of an earlier lock is removed before the new token is stored. In the opposite
    // order, an interruption between the two steps would leave the new token looking committed
    // because of the old mark.
    keyValueStoreDelete(e2EeLockCommittedKey(folderId));
    runCached(PreparedSqlQueryManager::SetE2EeLockedFolderQuery,
        QByteArrayLiteral("INSERT OR REPLACE INTO e2EeLockedFolders (folderId, token) VALUES (?1, ?2);"), {folderId, token});
}

// Marks the folder's current lock; the token's row is not touched. The mark lasts until the folder
// is locked anew or its lock is deleted.
void SyncJournalDb::setE2EeLockedFolderCommitted(const QByteArray &folderId)
{
    keyValueStoreSet(e2EeLockCommittedKey(folderId), 1);
}

// A missing mark and an unreadable journal both give 0 and so count as not committed.
bool SyncJournalDb::isE2EeLockedFolderCommitted(const QByteArray &folderId)
{
    return keyValueStoreGetInt(e2EeLockCommittedKey(folderId), 0) == 1;
}

// An empty token means that no lock is recorded for the folder or that the query failed.
QByteArray SyncJournalDb::e2EeLockedFolder(const QByteArray &folderId)
{
    QByteArray token;
    runCached(PreparedSqlQueryManager::GetE2EeLockedFolderQuery, QByteArrayLiteral("SELECT token FROM e2EeLockedFolders WHERE folderId=?1;"), {folderId},
        [&](SqlQuery &query) { token = query.baValue(0); }, Rows::First);
    return token;
}

QList<std::pair<QByteArray, QByteArray>> SyncJournalDb::e2EeLockedFolders()
{
    QList<std::pair<QByteArray, QByteArray>> folders;
    // The columns are taken by position from SELECT *, so this depends on folderId being the
    // table's first column and token its second.
    const bool listed = runCached(PreparedSqlQueryManager::GetE2EeLockedFoldersQuery, QByteArrayLiteral("SELECT * FROM e2EeLockedFolders"), {},
        [&](SqlQuery &query) { folders.append({query.baValue(0), query.baValue(1)}); });
    return listed ? folders : QList<std::pair<QByteArray, QByteArray>>();
}

// Removes the mark along with the row, as nothing else would clear it until the same folder is
// locked again.
void SyncJournalDb::deleteE2EeLockedFolder(const QByteArray &folderId)
{
    keyValueStoreDelete(e2EeLockCommittedKey(folderId));
    runCached(PreparedSqlQueryManager::DeleteE2EeLockedFolderQuery, QByteArrayLiteral("DELETE FROM e2EeLockedFolders WHERE folderId=?1;"), {folderId});
}

// --- selective sync lists ---

QStringList SyncJournalDb::getSelectiveSyncList(SelectiveSyncListType type, bool *ok)
{
    // Passing null is a programming error, yet the code after the assertion still copes with it:
    // the outcome then goes to a local flag, so the assignments below need no null check.
    FHX_ASSERT(ok);
    bool ignored = false;
    if (!ok) {
        ok = &ignored;
    }

    QMutexLocker locker(&_mutex);
    QStringList result;
    *ok = false;
    if (!checkConnect()) {
        return result;
    }

    const auto query = cachedQuery(PreparedSqlQueryManager::GetSelectiveSyncListQuery,
        QByteArrayLiteral("SELECT path FROM selectivesync WHERE type=?1"));
    if (!query) {
        return result;
    }
    query->bindValue(1, static_cast<int>(type));
    if (!execLogged(*query)) {
        return result;
    }
    // Entries are given a trailing slash on reading, so that prefix matching works on whole folder
    // names. The select has no ORDER BY, so the order is not guaranteed;
    // findPathInSelectiveSyncList() needs a sorted list.
    if (!forEachRow(*query, [&] { result.append(Utility::trailingSlashPath(query->stringValue(0))); })) {
        qCWarning(lcDb) << "database error:" << query->error();
        // Here the result may hold the rows read before the failure. Callers must go by `ok`,
        // which is still false, and not by whether the list is empty.
        return result;
    }
    *ok = true;
    return result;
}

// Replaces the stored list of this type and leaves the rows of other types alone. Paths are
// written as given, without adding slashes or removing duplicates; the add and remove functions
// below do both before they call this.
void SyncJournalDb::setSelectiveSyncList(SelectiveSyncListType type, const QStringList &list)
{
    QMutexLocker locker(&_mutex);
    if (!checkConnect()) {
        return;
    }

    // Deletion and insertions share one transaction, so another connection does not see the list
    // emptied but not yet refilled, and the rows are not each committed on their own.
    startTransaction();

    // Prepared afresh each time: the list is replaced rarely.
    SqlQuery deleteQuery(_db);
    if (deleteQuery.prepare("DELETE FROM selectivesync WHERE type == ?1") == 0) {
        deleteQuery.bindValue(1, static_cast<int>(type));
    }
    if (!deleteQuery.exec()) {
        qCWarning(lcDb) << "SQL error when deleting selective sync list" << list << deleteQuery.error();
    }

    SqlQuery insertQuery(_db);
    // No column names are given, so the values must follow the table's own order: path, then type.
    const bool insertPrepared = insertQuery.prepare("INSERT INTO selectivesync VALUES (?1, ?2)") == 0;
    for (const auto &path : list) {
        if (insertPrepared) {
            // As in deleteEntriesByPath(), the statement is reused and has to be reset before the
            // next path is bound.
            insertQuery.reset_and_clear_bindings();
            insertQuery.bindValue(1, path);
            insertQuery.bindValue(2, static_cast<int>(type));
        }
        if (!insertQuery.exec()) {
            qCWarning(lcDb) << "SQL error when inserting into selective sync" << type << path << insertQuery.error();
        }
    }

    commitInternal(QStringLiteral("setSelectiveSyncList"));
}

QStringList SyncJournalDb::addSelectiveSyncLists(SelectiveSyncListType type, const QString &path)
{
    // Brought to the same form that getSelectiveSyncList() returns, so that the set below
    // recognises an entry that is already present.
    const QString entry = Utility::trailingSlashPath(path);

    bool ok = false;
    const QStringList current = getSelectiveSyncList(type, &ok);
    if (!ok) {
        // Writing back what could not be read would replace the user's list
        // with this one entry.
        qCWarning(lcDb) << "Could not read the selective sync list" << type << "- not adding" << path;
        // An empty list signals the failure here: after a successful addition the result holds at
        // least the new entry.
        return {};
    }

    // The set removes duplicates, so adding a path that is already listed leaves the list's
    // content unchanged. A set has no defined order, hence the sort afterwards, in the order that
    // findPathInSelectiveSyncList() requires.
    QSet<QString> entries(current.cbegin(), current.cend());
    entries.insert(entry);
    QStringList list = entries.values();
    list.sort(Qt::CaseSensitive);

    setSelectiveSyncList(type, list);
    qCInfo(lcSql) << "add" << path << "into" << type << list;
    return list;
}

// Takes out the one entry for this path and returns the list that remains. An empty result is
// ambiguous: either the last entry was removed or the list could not be read.
QStringList SyncJournalDb::removeSelectiveSyncLists(SelectiveSyncListType type, const QString &path)
{
    const QString entry = Utility::trailingSlashPath(path);

    bool ok = false;
    const QStringList current = getSelectiveSyncList(type, &ok);
    if (!ok) {
        // Writing back what could not be read would empty the user's list.
        qCWarning(lcDb) << "Could not read the selective sync list" << type << "- not removing" << path;
        return {};
    }

    QSet<QString> entries(current.cbegin(), current.cend());
    // Only the exact entry goes: removing a leaves a/b/ in the list. If the path was not listed,
    // the same entries are written back.
    entries.remove(entry);
    QStringList list = entries.values();
    list.sort(Qt::CaseSensitive);

    setSelectiveSyncList(type, list);
    qCInfo(lcSql) << "remove" << path << "into" << type << list;
    return list;
}

// Tells whether the path or one of its parent folders is in the list, which must be sorted
// case-sensitively and have entries ending in a slash. The path itself is passed without a
// trailing slash.
bool SyncJournalDb::findPathInSelectiveSyncList(const QStringList &list, const QString &path)
{
    // The root entry needs its own case, because a relative path such as a/b does not begin with a
    // slash and the prefix search would miss it. The shortcut applies only when the root is the
    // sole entry.
    if (list.size() == 1 && list.first() == QLatin1String("/")) {
        return true;
    }
    // The added slash lets a path match its own entry and stops matches in the middle of a name: a
    // becomes a/ and equals the entry a/, while ab becomes ab/, which does not begin with a/.
    return sortedListHoldsPrefixOf(list, path + QLatin1Char('/'));
}

} // namespace FHX
