#pragma once

#include "common/rezirlib.h"
#include "common/sqlquery.h"

#include <QtCore/QByteArray>

namespace FHX {

class SqlDatabase;

// A borrowed statement of a PreparedSqlQueryManager. Resets the statement and
// clears its bindings when it goes out of scope, so the next user finds it
// idle. Copies reset it more than once, which does no harm.
class REZIR_EXPORT PreparedSqlQuery
{
public:
    PreparedSqlQuery(const PreparedSqlQuery &) = default;
    PreparedSqlQuery &operator=(const PreparedSqlQuery &) = default;
    ~PreparedSqlQuery();

    // Whether the statement is prepared and usable.
    explicit operator bool() const { return _ok; }

    SqlQuery *operator->() const { return _query; }
    SqlQuery &operator*() const { return *_query; }

private:
    friend class PreparedSqlQueryManager;

    PreparedSqlQuery(SqlQuery *query, bool ok = true);

    SqlQuery *_query;
    bool _ok;
};

// The journal's frequent statements, each prepared once per connection and
// then reused. The slots are a fixed array indexed by key.
class REZIR_EXPORT PreparedSqlQueryManager
{
    Q_DISABLE_COPY(PreparedSqlQueryManager)

public:
    // One key per cached statement; the numbers are fixed.
    enum Key {
        GetFileRecordQuery = 0,
        GetFileRecordQueryByMangledName = 1,
        GetFileRecordQueryByInode = 2,
        GetFileRecordQueryByFileId = 3,
        GetFilesBelowPathQuery = 4, // the two statements of the subtree walk
        GetAllFilesQuery = 5,
        ListFilesInPathQuery = 6,
        SetFileRecordQuery = 7,
        SetFileRecordChecksumQuery = 8,
        SetFileRecordLocalMetadataQuery = 9,
        GetDownloadInfoQuery = 10,
        SetDownloadInfoQuery = 11,
        DeleteDownloadInfoQuery = 12,
        GetUploadInfoQuery = 13,
        SetUploadInfoQuery = 14,
        DeleteUploadInfoQuery = 15,
        DeleteFileRecordPhash = 16,
        DeleteFileRecordRecursively = 17,
        GetErrorBlacklistQuery = 18,
        SetErrorBlacklistQuery = 19,
        GetSelectiveSyncListQuery = 20,
        GetChecksumTypeIdQuery = 21,
        GetChecksumTypeQuery = 22,
        InsertChecksumTypeQuery = 23,
        GetDataFingerprintQuery = 24,
        SetDataFingerprintQuery1 = 25, // delete the old fingerprint
        SetDataFingerprintQuery2 = 26, // insert the new one
        SetKeyValueStoreQuery = 27,
        GetKeyValueStoreQuery = 28,
        DeleteKeyValueStoreQuery = 29,
        GetConflictRecordQuery = 30,
        SetConflictRecordQuery = 31,
        GetCaseClashConflictRecordQuery = 32,
        GetCaseClashConflictRecordByPathQuery = 33,
        SetCaseClashConflictRecordQuery = 34,
        DeleteCaseClashConflictRecordQuery = 35,
        GetAllCaseClashConflictPathQuery = 36,
        DeleteConflictRecordQuery = 37,
        GetRawPinStateQuery = 38,
        GetEffectivePinStateQuery = 39,
        GetSubPinsQuery = 40,
        CountDehydratedFilesQuery = 41,
        SetPinStateQuery = 42,
        WipePinStateQuery = 43,
        SetE2EeLockedFolderQuery = 44,
        GetE2EeLockedFolderQuery = 45,
        GetE2EeLockedFoldersQuery = 46,
        DeleteE2EeLockedFolderQuery = 47,
        ListAllTopLevelE2eeFoldersStatusLessThanQuery = 48,
        FolderUpdateInvalidEncryptionStatus = 49,
        IsE2eEncryptedFolderQuery = 50,
        HasFileIdQuery = 51,

        PreparedQueryCount
    };

    PreparedSqlQueryManager() = default;

    // The slot's statement, which must have been prepared before.
    const PreparedSqlQuery get(Key key);

    // The slot's statement, prepared from `sql` on `db` when it is not
    // prepared yet (a prepared slot ignores `sql`). A slot once bound to a
    // database is only ever used with that database.
    const PreparedSqlQuery get(Key key, const QByteArray &sql, SqlDatabase &db);

private:
    SqlQuery _queries[PreparedQueryCount];
};

} // namespace FHX
