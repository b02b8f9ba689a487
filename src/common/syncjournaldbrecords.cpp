// The journal's file records: reading and writing them, tree queries and
// rediscovery marks, and the look-ups of encrypted folders.

#include "common/syncjournaldb.h"

#include "common/checksums.h"
#include "common/sqlquery.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QMutex>

#include <algorithm>
#include <cstring>
#include <deque>
#include <vector>

namespace FHX {

// --- file records ---

namespace {

    // Every whole-record read selects these columns, in the order that
    // fillRecordFromRow reads them; each operation appends its condition,
    // once: the statement is prepared once, but some are asked for every item.
    const QByteArray recordQuery = QByteArrayLiteral(
        "SELECT path, inode, modtime, type, md5, fileid, remotePerm, filesize,  ignoredChildrenRemote, "
        "contentchecksumtype.name || ':' || contentChecksum, e2eMangledName, isE2eEncrypted, "
        "e2eCertificateFingerprint,   lock, lockOwnerDisplayName, lockOwnerId, lockType, lockOwnerEditor, lockTime, "
        "lockTimeout, lockToken, isShared, lastShareStateFetchedTimestmap,   sharedByMe, isLivePhoto, livePhotoFile, "
        "quotaBytesUsed, quotaBytesAvailable, modtimeNanoseconds, changeTime FROM metadata  LEFT JOIN checksumtype as contentchecksumtype ON "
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
        rec._modtimeNanoseconds = query.intValue(28);
        rec._changeTime = static_cast<qint64>(query.int64Value(29));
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

    static const QByteArray sql = recordQuery + "WHERE phash=?1";

    const auto query = cachedQuery(PreparedSqlQueryManager::GetFileRecordQuery, sql);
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

    static const QByteArray sql = recordQuery + "WHERE e2eMangledName=?1";

    const auto query = cachedQuery(PreparedSqlQueryManager::GetFileRecordQueryByMangledName, sql);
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
    static const QByteArray sql = recordQuery + "WHERE inode=?1";
    return runCached(PreparedSqlQueryManager::GetFileRecordQueryByInode, sql, {inode},
        [&](SqlQuery &query) { fillRecordFromRow(query, *rec); }, Rows::First);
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

    static const QByteArray sql = recordQuery + "WHERE fileid=?1";

    const auto query = cachedQuery(PreparedSqlQueryManager::GetFileRecordQueryByFileId, sql);
    if (!query) {
        return false;
    }
    query->bindValue(1, fileId);
    return forEachRecord(*query, rowCallback);
}

Result<void, QString> SyncJournalDb::setFileRecord(const SyncJournalFileRecord &record)
{
    QMutexLocker locker(&_mutex);

    if (record._modtime <= 0) {
        qCCritical(lcDb) << "invalid modification time";
    }

    // Stored as '' rather than NULL: later comparisons treat them as text.
    // The etag filter may change what is stored; the caller's record stays.
    QByteArray etag = record._etag.isNull() ? QByteArrayLiteral("") : record._etag;
    if (!_etagStorageFilter.isEmpty()) {
        // A folder that is, or lies above, a path scheduled for remote
        // discovery must keep an etag that makes the next sync list it again.
        const QByteArray prefix = record._path + "/";
        for (const auto &it : std::as_const(_etagStorageFilter)) {
            if (it.startsWith(prefix)) {
                qCInfo(lcDb) << "Filtered writing the etag of" << prefix << "because it is a prefix of" << it;
                etag = "_invalid_";
                break;
            }
        }
    }

    // One line per record written: a sync writes thousands in a row, so the
    // line is for debugging, not for the default log.
    if (lcDb().isDebugEnabled()) {
        qCDebug(lcDb) << "Updating file record for path:" << record.path() << "inode:" << record._inode << "modtime:" << record._modtime
                     << "type:" << record._type << "etag:" << etag << "fileId:" << record._fileId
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
    _encryptedFolderByHash.remove(phash);
    if (!checkConnect()) {
        qCWarning(lcDb) << "Failed to connect database.";
        return tr("Failed to connect database.");
    }

    const QByteArray fileId = record._fileId.isNull() ? QByteArrayLiteral("") : record._fileId;
    const QByteArray remotePerm = record._remotePerm.toDbValue();
    static const QByteArray emptyText = QByteArrayLiteral("");

    QByteArray checksumType;
    QByteArray checksum;
    parseChecksumHeader(record._checksumHeader, &checksumType, &checksum);
    const int contentChecksumTypeId = mapChecksumType(checksumType);

    // The texts above outlive the statement's use (it is reset when `query`
    // goes, before them), so SQLite reads them where they are: a run writes
    // thousands of records, and copying every text of each costs more than
    // keeping them.
    const auto query = cachedQuery(PreparedSqlQueryManager::SetFileRecordQuery, QByteArrayLiteral(
        "INSERT OR REPLACE INTO metadata (phash, pathlen, path, inode, uid, gid, mode, modtime, type, md5, fileid, "
        "remotePerm, filesize, ignoredChildrenRemote, contentChecksum, contentChecksumTypeId, e2eMangledName, "
        "isE2eEncrypted, e2eCertificateFingerprint, lock, lockType, lockOwnerDisplayName, lockOwnerId, "
        "lockOwnerEditor, lockTime, lockTimeout, lockToken, isShared, lastShareStateFetchedTimestmap, sharedByMe, "
        "isLivePhoto, livePhotoFile, quotaBytesUsed, quotaBytesAvailable, modtimeNanoseconds, changeTime) VALUES (?1 , ?2, "
        "?3 , ?4 , ?5 , ?6 , ?7,  ?8 , ?9 , ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23, ?24, "
        "?25, ?26, ?27, ?28, ?29, ?30, ?31, ?32, ?33, ?34, ?35, ?36);"));
    if (!query) {
        return query->error();
    }

    query->bindValue(1, phash);
    query->bindValue(2, static_cast<int>(record._path.size()));
    query->bindValueReferenced(3, record._path);
    query->bindValue(4, record._inode);
    query->bindValue(5, 0); // uid, gid and mode are not kept any more
    query->bindValue(6, 0);
    query->bindValue(7, 0);
    query->bindValue(8, record._modtime);
    query->bindValue(9, static_cast<int>(record._type));
    query->bindValueReferenced(10, etag);
    query->bindValueReferenced(11, fileId);
    query->bindValueReferenced(12, remotePerm);
    query->bindValue(13, record._fileSize);
    query->bindValue(14, record._ignoredChildrenRemote ? 1 : 0);
    query->bindValueReferenced(15, checksum);
    query->bindValue(16, contentChecksumTypeId);
    query->bindValueReferenced(17, record._e2eMangledName);
    query->bindValue(18, static_cast<int>(record._encryptionStatus));
    query->bindValueReferenced(19, emptyText);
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
    query->bindValue(35, record._modtimeNanoseconds);
    query->bindValue(36, record._changeTime);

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
    _encryptedFolderByHash.clear();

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

bool SyncJournalDb::updateLocalMetadata(const QString &filename, qint64 modtime, qint32 modtimeNanoseconds, qint64 changeTime, qint64 size,
    quint64 inode, const SyncJournalFileLockInfo &lockInfo)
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
                          "lockOwnerEditor = ?9, lockTime=?10, lockTimeout=?11, lockToken=?12, modtimeNanoseconds=?13, changeTime=?14 "
                          "WHERE phash == ?1;"));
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
    query->bindValue(13, modtimeNanoseconds);
    query->bindValue(14, changeTime);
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
    QByteArray name;
    bool found = false;
    const bool ran = runCached(PreparedSqlQueryManager::GetChecksumTypeQuery, QByteArrayLiteral("SELECT name FROM checksumtype WHERE id=?1"), {checksumTypeId},
        [&](SqlQuery &query) {
            name = query.baValue(0);
            found = true;
        },
        Rows::First);
    if (ran && !found) {
        qCWarning(lcDb) << "No checksum type mapping found for" << checksumTypeId;
    }
    return name;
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

    // The rows are put in the order of path||'/' here rather than by an ORDER
    // BY: SQLite's sorter would carry every column of every row through the
    // sort, which costs more than reading them. Discovery lists every folder of
    // the tree on every run.
    static const QByteArray sql = recordQuery + "WHERE parent_hash(path) = ?1";
    const auto query = cachedQuery(PreparedSqlQueryManager::ListFilesInPathQuery, sql);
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
    // Kept where they are read; only pointers to them move while sorting.
    std::deque<SyncJournalFileRecord> records;
    const bool read = forEachRecord(*query, [&](const SyncJournalFileRecord &rec) {
        if (!isDirectChild(rec._path)) {
            qCWarning(lcDb) << "hash collision" << path << rec._path;
            return;
        }
        records.push_back(rec);
    });
    if (!read) {
        return false;
    }
    std::vector<const SyncJournalFileRecord *> ordered;
    ordered.reserve(records.size());
    for (const SyncJournalFileRecord &rec : records) {
        ordered.push_back(&rec);
    }
    // path||'/' compared byte by byte, as SQLite's binary collation does.
    std::sort(ordered.begin(), ordered.end(), [](const SyncJournalFileRecord *a, const SyncJournalFileRecord *b) {
        const qsizetype common = std::min(a->_path.size(), b->_path.size());
        if (const int order = std::memcmp(a->_path.constData(), b->_path.constData(), size_t(common)); order != 0) {
            return order < 0;
        }
        const auto byteAfter = [common](const QByteArray &p) { return static_cast<unsigned char>(p.size() > common ? p.at(common) : '/'); };
        return a->_path.size() != b->_path.size() && byteAfter(a->_path) < byteAfter(b->_path);
    });
    for (const SyncJournalFileRecord *rec : ordered) {
        rowCallback(*rec);
    }
    return true;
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
        static const QByteArray sql = recordQuery + "ORDER BY path||'/' ASC";
        const auto query = cachedQuery(PreparedSqlQueryManager::GetAllFilesQuery, sql);
        if (!query) {
            return false;
        }
        return forEachRecord(*query, rowCallback);
    }

    static const QByteArray sql = recordQuery
        + "WHERE (path > (?1||'/') AND path < (?1||'0')) OR (e2eMangledName > (?1||'/') AND e2eMangledName < (?1||'0')) "
          "ORDER BY path||'/' ASC";
    const auto query = cachedQuery(PreparedSqlQueryManager::GetFilesBelowPathQuery, sql);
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

void SyncJournalDb::followMoveForRemoteDiscovery(const QString &from, const QString &to)
{
    QMutexLocker locker(&_mutex);
    const QByteArray fromSlash = from.toUtf8() + '/';
    const QByteArray toSlash = to.toUtf8() + '/';
    // The entries under the old path stay: an item of this sync may still
    // write a record there before its own move.
    const QList<QByteArray> scheduled = _etagStorageFilter;
    for (const QByteArray &path : scheduled) {
        if (path.startsWith(fromSlash)) {
            _etagStorageFilter.append(toSlash + path.mid(fromSlash.size()));
        }
    }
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
    _encryptedFolderByHash.clear();
    SqlQuery query(_db);
    query.prepare("DELETE FROM metadata;");
    if (!execLogged(query)) {
        sqlFail(QStringLiteral("clearFileTable"), query);
    }
}

// --- encryption lookups ---

SyncJournalDb::AncestorLookup SyncJournalDb::encryptedAncestorLocked(const QString &filename, QByteArray *ancestor)
{
    ancestor->clear();
    const auto slash = filename.lastIndexOf(QLatin1Char('/'));
    if (slash <= 0) {
        return AncestorLookup::NoFolder;
    }
    QByteArray candidate = filename.left(slash).toUtf8();
    if (_metadataTableIsEmpty) {
        return AncestorLookup::NoRecords; // no row to find yet
    }
    if (!checkConnect()) {
        qCWarning(lcDb) << "could not get file from local DB" << candidate;
        return AncestorLookup::Failed;
    }

    // Every item of a run asks this for all its folders, and nearly always
    // none is encrypted: each folder is looked up by its encryption state
    // alone.
    const auto query = cachedQuery(PreparedSqlQueryManager::IsE2eEncryptedFolderQuery,
        "SELECT path FROM metadata WHERE phash=?1 AND isE2eEncrypted != 0");
    if (!query) {
        qCWarning(lcDb) << "could not get file from local DB" << candidate;
        return AncestorLookup::Failed;
    }
    for (;;) {
        const qint64 phash = getPHash(candidate);
        auto known = _encryptedFolderByHash.constFind(phash);
        if (known == _encryptedFolderByHash.cend()) {
            query->reset_and_clear_bindings();
            query->bindValue(1, phash);
            const bool executed = execLogged(*query);
            const auto next = executed ? query->next() : SqlQuery::NextResult{false, false};
            if (!next.ok) {
                qCWarning(lcDb) << "could not get file from local DB" << candidate;
                close();
                return AncestorLookup::Failed;
            }
            known = _encryptedFolderByHash.insert(phash, next.hasData ? query->baValue(0) : QByteArray());
        }
        // Rows are keyed by the path's hash alone; another path with the same
        // hash is not this folder.
        if (*known == candidate) {
            *ancestor = candidate;
            return AncestorLookup::Found;
        }
        const auto parentSlash = candidate.lastIndexOf('/');
        if (parentSlash <= 0) {
            *ancestor = candidate; // the top folder, which is not encrypted
            return AncestorLookup::NotFound;
        }
        candidate.truncate(parentSlash);
    }
}

bool SyncJournalDb::findEncryptedAncestorForRecord(const QString &filename, SyncJournalFileRecord *rec)
{
    QMutexLocker locker(&_mutex);

    rec->_path.clear();

    // Without an encrypted folder among them, the top folder's record is
    // handed back, as the walk up from the item ends there.
    QByteArray folder;
    switch (encryptedAncestorLocked(filename, &folder)) {
    case AncestorLookup::NoFolder:
    case AncestorLookup::NoRecords:
        return true;
    case AncestorLookup::Failed:
        return false;
    case AncestorLookup::Found:
    case AncestorLookup::NotFound:
        break;
    }
    if (!getFileRecord(folder, rec)) {
        qCWarning(lcDb) << "could not get file from local DB" << folder;
        return false;
    }
    return true;
}

bool SyncJournalDb::hasEncryptedAncestor(const QString &filename)
{
    QMutexLocker locker(&_mutex);
    QByteArray folder;
    if (encryptedAncestorLocked(filename, &folder) != AncestorLookup::Found) {
        return false;
    }
    // The record read whole, as findEncryptedAncestorForRecord hands it out.
    SyncJournalFileRecord rec;
    return getFileRecord(folder, &rec) && rec.isValid() && rec.isE2eEncrypted();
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

    // Below the first encrypted status nothing can match; the statement would
    // still read every row of the table, on every run.
    if (status <= static_cast<int>(EncryptionStatusEnums::JournalDbEncryptionStatus::Encrypted)) {
        return true;
    }
    static const QByteArray sql = recordQuery + "WHERE type == 2 AND isE2eEncrypted >= ?1 AND isE2eEncrypted < ?2 ORDER BY path||'/' ASC";
    const auto query = cachedQuery(PreparedSqlQueryManager::ListAllTopLevelE2eeFoldersStatusLessThanQuery, sql);
    if (!query) {
        return false;
    }
    query->bindValue(1, static_cast<int>(EncryptionStatusEnums::JournalDbEncryptionStatus::Encrypted));
    query->bindValue(2, status);
    return forEachRecord(*query, rowCallback);
}

} // namespace FHX
