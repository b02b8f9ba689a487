#pragma once

#include "common/conflictrecord.h"
#include "common/preparedsqlquerymanager.h"
#include "common/pinstate.h"
#include "common/result.h"
#include "common/rezirlib.h"
#include "common/sqldatabase.h"
#include "common/syncjournalfilerecord.h"
#include "common/syncjournalerrorblacklistrecord.h"

#include <QtCore/QByteArray>
#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QLoggingCategory>
#include <QtCore/QMap>
#include <QtCore/QObject>
#include <QtCore/QRecursiveMutex>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUrl>
#include <QtCore/QVariant>

#include <chrono>
#include <functional>
#include <optional>
#include <utility>

namespace FHX {

REZIR_EXPORT const QLoggingCategory &lcDb();

class SqlQuery;

// The per-folder sync journal: one SQLite database in the root of a sync
// folder that keeps, between runs, what the client knows about each file.
//
// Reached from several threads: every operation that touches the database
// holds the recursive mutex for its whole run and connects on demand first.
// A failed statement closes the connection (sqlFail), and the next operation
// connects again.
class REZIR_EXPORT SyncJournalDb : public QObject
{
    Q_OBJECT

public:
    explicit SyncJournalDb(const QString &dbFilePath, QObject *parent = nullptr);
    ~SyncJournalDb() override;

    // The journal's file name for a folder: ".sync_" + 12 hexadecimal digits +
    // ".db", to be joined with the local folder path by the caller.
    static QString makeDbName(const QString &localPath, const QUrl &remoteUrl, const QString &remotePath, const QString &user);

    // Moves a journal of the old name in `localPath` (which ends with a
    // separator) to `absoluteJournalPath`, together with its companion files.
    static bool maybeMigrateDb(const QString &localPath, const QString &absoluteJournalPath);

    QString databaseFilePath() const;
    bool exists();

    // The path hash that keys the metadata table (UTF-8 path bytes).
    static qint64 getPHash(const QByteArray &path);

    bool open();
    bool isOpen();
    void close();

    // False when the open transaction could not be committed (what it
    // records is not on the disk yet, or the database refused): its writes
    // then wait for a later commit.
    bool commit(const QString &context, bool startTrans = true);
    void commitIfNeededAndStartNewTransaction(const QString &context);
    // `beforeCommit` runs before each commit of the open transaction, with
    // the journal locked, and must not use the journal. When it gives false
    // nothing is committed: the transaction stays open for a later commit. It
    // lets a writer put on the disk what its records describe before the
    // records themselves, whoever commits them. There is one at a time;
    // `owner` names who set it, and removeBeforeCommit removes it only while
    // it is still that owner's (a new propagator may set its own before the
    // last one is gone).
    void setBeforeCommit(const void *owner, std::function<bool()> beforeCommit);
    void removeBeforeCommit(const void *owner);

    // --- file records, tree queries, encryption lookups and pin states ---

    using FileRecordCallback = std::function<void(const SyncJournalFileRecord &)>;

    // Record lookups. The result is false only on a database error; a record
    // that is not there leaves the out-record invalid.
    bool getFileRecord(const QByteArray &filename, SyncJournalFileRecord *rec);
    bool getFileRecord(const QString &filename, SyncJournalFileRecord *rec) { return getFileRecord(filename.toUtf8(), rec); }
    bool getFileRecordByE2eMangledName(const QString &mangledName, SyncJournalFileRecord *rec);
    bool getFileRecordByInode(quint64 inode, SyncJournalFileRecord *rec);
    bool getFileRecordsByFileId(const QByteArray &fileId, const FileRecordCallback &rowCallback);

    Result<void, QString> setFileRecord(const SyncJournalFileRecord &record);
    bool deleteFileRecord(const QString &filename, bool recursively = false);
    bool updateFileRecordChecksum(const QString &filename, const QByteArray &contentChecksum, const QByteArray &contentChecksumType);
    // Sets the local side of a record: time (with its fraction of a second and
    // the change time, see SyncJournalFileRecord), size, inode and lock.
    bool updateLocalMetadata(const QString &filename, qint64 modtime, qint32 modtimeNanoseconds, qint64 changeTime, qint64 size,
        quint64 inode, const SyncJournalFileLockInfo &lockInfo);
    // Whether any record's file id has one of these numeric values.
    bool hasFileIds(const QList<qint64> &fileIds);
    QByteArray getChecksumType(int checksumTypeId);

    // Direct children of a folder, in depth-first order.
    bool listFilesInPath(const QByteArray &path, const FileRecordCallback &rowCallback);
    // Everything below a folder (by plain or by encrypted path), in
    // depth-first order; every record for the empty path.
    bool getFilesBelowPath(const QByteArray &path, const FileRecordCallback &rowCallback);

    struct HasHydratedDehydrated
    {
        bool hasHydrated = false;
        bool hasDehydrated = false;
    };
    Optional<HasHydratedDehydrated> hasHydratedOrDehydratedFiles(const QByteArray &filename);
    void markVirtualFileForDownloadRecursively(const QByteArray &path);

    // Makes the next sync list the path and every folder above it from the
    // server again, also when this sync learns their etags later.
    void schedulePathForRemoteDiscovery(const QString &fileName) { schedulePathForRemoteDiscovery(fileName.toUtf8()); }
    void schedulePathForRemoteDiscovery(const QByteArray &fileName);
    void forceRemoteDiscoveryNextSync();
    // A folder moved during this sync from `from` to `to` (both relative,
    // without a trailing "/"): what was scheduled for remote discovery in it
    // is scheduled at its new place too, so the folder keeps an etag there
    // that makes the next sync list it.
    void followMoveForRemoteDiscovery(const QString &from, const QString &to);
    // Forgets the file ids and inodes at and below the path, so that nothing
    // there is taken for a move.
    void avoidRenamesOnNextSync(const QString &path) { avoidRenamesOnNextSync(path.toUtf8()); }
    void avoidRenamesOnNextSync(const QByteArray &path);
    void clearEtagStorageFilter();
    void clearFileTable();

    // The nearest encrypted folder above the path; true also when there is
    // none (test the record).
    bool findEncryptedAncestorForRecord(const QString &filename, SyncJournalFileRecord *rec);
    // Whether that folder exists and is encrypted: findEncryptedAncestorForRecord
    // and a test of its record, without reading the record of a folder that
    // is not encrypted. False also when the journal cannot be read.
    bool hasEncryptedAncestor(const QString &filename);
    // The top folder of the encrypted tree that holds the folder; true with
    // an invalid record when the folder is in no encrypted tree.
    bool getRootE2eFolderRecord(const QString &remoteFolderPath, SyncJournalFileRecord *rec);
    bool listAllE2eeFoldersWithEncryptionStatusLessThan(int status, const FileRecordCallback &rowCallback);

    // Pin states of the flags table. Paths are UTF-8, relative to the sync
    // folder, without leading or trailing '/'; the root is the empty path.
    // An empty result always means the journal could not be read.
    struct REZIR_EXPORT PinStateInterface
    {
        explicit PinStateInterface(SyncJournalDb *db)
            : _db(db)
        {
        }

        // The path's own state; Inherited when it has none.
        Optional<PinState> rawForPath(const QByteArray &path);
        // The state of the path or of its nearest ancestor that has one;
        // AlwaysLocal when none has.
        Optional<PinState> effectiveForPath(const QByteArray &path);
        // effectiveForPath, or Inherited when a different state is stored
        // below the path.
        Optional<PinState> effectiveForPathRecursive(const QByteArray &path);
        // Leaves the states below the path alone.
        void setForPath(const QByteArray &path, PinState state);
        // The path's own state and every state below it; all for the root.
        void wipeForPathAndBelow(const QByteArray &path);
        // wipeForPathAndBelow, then setForPath unless the state is Inherited,
        // as one transaction: either both happen or neither does, and no other
        // journal user sees the path between the two. False when it was
        // rolled back.
        bool wipeForPathAndBelowAndSet(const QByteArray &path, PinState state);
        Optional<QList<std::pair<QByteArray, PinState>>> rawList();

        SyncJournalDb *_db;
    };
    PinStateInterface internalPinStates() { return PinStateInterface(this); }
    // Drops the pin states of paths that no record has any more; the root's stays.
    void deleteStaleFlagsEntries();

    // --- error blacklist, transfer resumption, conflicts, small tables and
    // selective sync (syncjournaldbtables.cpp) ---

    // The path's record, or an invalid default record. Case-insensitive when
    // the file system preserves case only.
    SyncJournalErrorBlacklistRecord errorBlacklistEntry(const QString &path);
    // Stores the record whether it is valid or not, replacing the path's row.
    void setErrorBlacklistEntry(const SyncJournalErrorBlacklistRecord &record);
    void wipeErrorBlacklistEntry(const QString &path);
    void wipeErrorBlacklistCategory(SyncJournalErrorBlacklistRecord::Category category);
    // The number of rows deleted, -1 on failure.
    int wipeErrorBlacklist();
    // Deletes the rows of every path not in `keep`; true when all went.
    bool deleteStaleErrorBlacklistEntries(const QSet<QString> &keep);
    int errorBlackListEntryCount();

    // A download in progress, so that the next attempt can resume it.
    struct DownloadInfo
    {
        QString _tmpfile;
        QByteArray _etag;
        int _errorCount = 0;
        // True for a record read from the journal; storing a record that is
        // not valid deletes the path's row.
        bool _valid = false;
    };

    // An interrupted chunked upload.
    struct UploadInfo
    {
        int _chunk = 0;
        uint _transferid = 0;
        qint64 _size = 0;
        qint64 _modtime = 0;
        int _errorCount = 0;
        bool _valid = false;
        QByteArray _contentChecksum;
    };

    // An upload the server accepted for asynchronous processing.
    struct PollInfo
    {
        QString _file;
        // Empty when no poll is pending.
        QString _url;
        qint64 _modtime = 0;
        qint64 _fileSize = 0;
    };

    DownloadInfo getDownloadInfo(const QString &path);
    void setDownloadInfo(const QString &path, const DownloadInfo &info);
    // Deletes the records of the paths not in `keep` and returns those whose
    // rows were deleted (their temporary files are the caller's to remove).
    QList<DownloadInfo> getAndDeleteStaleDownloadInfos(const QSet<QString> &keep);
    int downloadInfoCount();
    UploadInfo getUploadInfo(const QString &path);
    void setUploadInfo(const QString &path, const UploadInfo &info);
    // Deletes the records of the paths not in `keep`; returns their transfer ids.
    QList<uint> deleteStaleUploadInfos(const QSet<QString> &keep);
    QList<PollInfo> getPollInfos();
    // A record without URL deletes every row of its file.
    void setPollInfo(const PollInfo &info);

    void setConflictRecord(const ConflictRecord &record);
    ConflictRecord conflictRecord(const QByteArray &path);
    void deleteConflictRecord(const QByteArray &path);
    QList<QByteArray> conflictRecordPaths();
    // The path of the file a conflict file was split from: by the base file id
    // of its record, else from the conflict tag in its name.
    QByteArray conflictFileBaseName(const QByteArray &conflictName);
    ConflictRecord caseConflictRecordByBasePath(const QString &basePath);
    ConflictRecord caseConflictRecordByPath(const QString &path);
    QList<QByteArray> caseClashConflictRecordPaths();

    void keyValueStoreSet(const QString &key, QVariant value);
    qint64 keyValueStoreGetInt(const QString &key, qint64 defaultValue);
    void keyValueStoreDelete(const QString &key);

    QByteArray dataFingerprint();
    void setDataFingerprint(const QByteArray &fingerprint);

    // Lock tokens of end-to-end-encrypted folders this client locked.
    void setE2EeLockedFolder(const QByteArray &folderId, const QByteArray &token);
    QByteArray e2EeLockedFolder(const QByteArray &folderId);
    QList<std::pair<QByteArray, QByteArray>> e2EeLockedFolders();
    void deleteE2EeLockedFolder(const QByteArray &folderId);
    // A recorded lock whose changes under it are complete and meant to stay
    // (its holder asked for a plain unlock): should the unlock not get
    // through, the lock is later released without a roll-back. A new lock of
    // the folder, and its release, clear the mark.
    void setE2EeLockedFolderCommitted(const QByteArray &folderId);
    bool isE2EeLockedFolderCommitted(const QByteArray &folderId);

    enum SelectiveSyncListType {
        // Remote folders that are not synchronised.
        SelectiveSyncBlackList = 1,
        // Folders synchronised without asking again; "/" alone accepts all.
        SelectiveSyncWhiteList = 2,
        // New folders waiting for the user's decision (black-listed meanwhile).
        SelectiveSyncUndecidedList = 3,
        // Encrypted folders black-listed automatically, to be taken off later.
        SelectiveSyncE2eFoldersToRemoveFromBlacklist = 4,
    };

    // The list's entries, each with a trailing '/', in no particular order.
    // `ok` (required) tells whether the list could be read.
    QStringList getSelectiveSyncList(SelectiveSyncListType type, bool *ok);
    void setSelectiveSyncList(SelectiveSyncListType type, const QStringList &list);
    // Add or remove one folder and return the stored list, sorted. A list that
    // cannot be read is left as it is, and the result is empty.
    QStringList addSelectiveSyncLists(SelectiveSyncListType type, const QString &path);
    QStringList removeSelectiveSyncLists(SelectiveSyncListType type, const QString &path);
    // Whether `path` is an entry of the sorted `list` or lies below one.
    static bool findPathInSelectiveSyncList(const QStringList &list, const QString &path);

public Q_SLOTS:
    // Also removes the record of another path with the same base path.
    void setCaseConflictRecord(const ConflictRecord &record);
    void deleteCaseClashConflictByPathRecord(const QString &path);

private:
    bool checkConnect();
    // The walk of findEncryptedAncestorForRecord, with the mutex held: the
    // nearest folder above `filename` whose record says it is encrypted, else
    // the top folder (NotFound).
    enum class AncestorLookup {
        NoFolder, // the path has no folder above it
        NoRecords, // the journal has no record yet
        Found,
        NotFound,
        Failed, // the journal could not be read
    };
    AncestorLookup encryptedAncestorLocked(const QString &filename, QByteArray *ancestor);
    bool connectSteps();
    bool writeVersionRow(bool *forceRemoteDiscovery);
    int getFileRecordCount();
    void forceRemoteDiscoveryNextSyncLocked();
    // The checksumtype id of a type name, added on first use; 0 for none.
    int mapChecksumType(const QByteArray &checksumType);
    // The two writes of the pin state operations, for a caller that holds
    // the mutex and is connected; false after logging "database error:".
    bool setPinStateLocked(const QByteArray &path, PinState state);
    bool wipePinStatesLocked(const QByteArray &path);

    bool updateDatabaseStructure();
    bool updateMetadataTableStructure();
    bool updateErrorBlacklistTableStructure();
    QList<QByteArray> tableColumns(const QByteArray &table);
    bool hasDefaultValue(const QString &column);
    bool removeColumn(const QString &column);
    bool ensureCorrectEncryptionStatus();

    // Whether the open database file is still at its path; looks again only
    // when the last look-up is older than a short interval.
    bool databaseFileStillThere();

    void startTransaction();
    bool commitTransaction();
    bool commitInternal(const QString &context, bool startTrans = true);
    bool sqlFail(const QString &log, const SqlQuery &query);

    // The statement cached under `key`, prepared from `sql` on first use (the
    // second form for one the connect step prepared). One that cannot be
    // prepared tests false after logging "database error:".
    PreparedSqlQuery cachedQuery(PreparedSqlQueryManager::Key key, const QByteArray &sql)
    {
        PreparedSqlQuery query = _queryManager.get(key, sql, _db);
        if (!query) {
            qCWarning(lcDb) << "database error:" << query->error();
        }
        return query;
    }
    PreparedSqlQuery cachedQuery(PreparedSqlQueryManager::Key key)
    {
        PreparedSqlQuery query = _queryManager.get(key);
        if (!query) {
            qCWarning(lcDb) << "database error:" << query->error();
        }
        return query;
    }
    // Which rows of a statement runCached hands on.
    enum class Rows {
        All,
        First,
    };
    // One cached statement from start to end, under the journal's lock:
    // connects, takes the statement cached under `key` (prepared from `sql` on
    // first use; an empty `sql` takes one the connect step prepared), binds
    // `values` to ?1, ?2, ..., runs it and hands the result rows to `row`.
    // False when the connection, the statement or a step failed; a failure
    // of the statement is logged as "database error:", and the rows handed on
    // before it are partial.
    bool runCached(PreparedSqlQueryManager::Key key, const QByteArray &sql, const QVariantList &values,
        const std::function<void(SqlQuery &)> &row = {}, Rows rows = Rows::All);
    // Runs the statement; false after logging "database error:".
    static bool execLogged(SqlQuery &query)
    {
        if (!query.exec()) {
            qCWarning(lcDb) << "database error:" << query.error();
            return false;
        }
        return true;
    }
    // Steps the statement; a failed step is logged as "database error:".
    static SqlQuery::NextResult nextLogged(SqlQuery &query)
    {
        const auto next = query.next();
        if (!next.ok) {
            qCWarning(lcDb) << "database error:" << query.error();
        }
        return next;
    }

    SqlDatabase _db;
    const QString _dbFilePath;
    QRecursiveMutex _mutex;
    QMap<QByteArray, int> _checksumTypeCache;
    int _transaction = 0;
    std::function<bool()> _beforeCommit;
    const void *_beforeCommitOwner = nullptr;
    bool _metadataTableIsEmpty = false;
    // What encryptedAncestorLocked read of folders since the last commit, by
    // path hash: the path of the encrypted folder with that hash, or nothing
    // when there is none. Every item of a run asks for all its folders; a
    // write of a row drops the entry of its hash, and deletions, commits and
    // closing drop them all.
    QHash<qint64, QByteArray> _encryptedFolderByHash;
    QList<QByteArray> _etagStorageFilter;
    QByteArray _journalMode;
    // Set while the connect step runs: a step that failed and closed the
    // connection must not make a nested look-up connect (and migrate) again.
    bool _inConnect = false;
    // When the open database file was last found at its path. Looking the
    // path up costs a system call per operation, as much as a good part of
    // writing a record, so operations within a short interval of the last
    // look-up trust it.
    std::optional<std::chrono::steady_clock::time_point> _fileFoundAt;
    PreparedSqlQueryManager _queryManager;
};

// Equal when every field, the valid flag included, is equal.
REZIR_EXPORT bool operator==(const SyncJournalDb::DownloadInfo &lhs, const SyncJournalDb::DownloadInfo &rhs);
REZIR_EXPORT bool operator==(const SyncJournalDb::UploadInfo &lhs, const SyncJournalDb::UploadInfo &rhs);

// The journal mode for a database file by the file system that holds it:
// "DELETE" on FAT media, which cannot hold the shared memory of a write-ahead
// log, "WAL" elsewhere.
REZIR_EXPORT QByteArray defaultJournalMode(const QString &dbPath);

} // namespace FHX
