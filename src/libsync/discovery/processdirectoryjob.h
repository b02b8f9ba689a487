#pragma once

#include "common/pinstate.h"
#include "common/remoteinfo.h"
#include "common/syncjournalfilerecord.h"
#include "discovery/discoverysingledirectoryjob.h"
#include "discovery/localinfo.h"
#include "core/syncfileitem.h"
#include "rezir/excludedfiles.h"
#include "tessarinesynclib.h"

#include <QtCore/QMap>
#include <QtCore/QObject>
#include <QtCore/QPointer>

#include <deque>
#include <functional>
#include <map>

namespace FHX {

class DiscoveryPhase;

// Discovers one directory of a sync folder in one run: lists it on the server
// and on disk, merges both listings with the journal's records by name, and
// decides an item for every name. Child directories that need discovery
// become child jobs, started as the phase's listing budget allows.
class TESSARINESYNC_EXPORT ProcessDirectoryJob : public QObject
{
    Q_OBJECT

    friend class DiscoveryPhase;

public:
    // The four relative paths of an item or directory; "" for the sync root.
    // The four relative paths of an item or directory; "" for the sync root.
    struct PathTuple
    {
        // Where the item is recorded in the journal (before this run's renames).
        QString dbPath;
        // Where the item will be after this run.
        QString targetPath;
        // The path on the server (encrypted names for encrypted items).
        QString serverPath;
        // The path on disk (with the suffix of a suffixed virtual file).
        QString localPath;

        static QString joinPath(const QString &base, const QString &name)
        {
            return base.isEmpty() ? name : base + QLatin1Char('/') + name;
        }
        PathTuple appendName(const QString &name) const
        {
            PathTuple result;
            result.dbPath = joinPath(dbPath, name);
            auto buildString = [&](const QString &other) {
                // Shares the string with dbPath when the field holds no
                // rename of its own, so renames carry on into every child.
                return other == dbPath ? result.dbPath : joinPath(other, name);
            };
            result.targetPath = buildString(targetPath);
            result.serverPath = buildString(serverPath);
            result.localPath = buildString(localPath);
            return result;
        }
    };

    enum QueryMode {
        NormalQuery,
        ParentDontExist, // the directory is new on the other side
        ParentNotChanged, // unchanged on this side: take its state from the journal
        InBlackList, // server side only: the selective-sync black list holds it
    };
    Q_ENUM(QueryMode)

    // The root job of a discovery run.
    ProcessDirectoryJob(DiscoveryPhase *phase, PinState basePinState, qint64 lastSyncTime, QObject *parent);
    // A job for a directory below its parent job.
    ProcessDirectoryJob(const PathTuple &path, const SyncFileItemPtr &dirItem, QueryMode localQueryMode,
        QueryMode serverQueryMode, qint64 lastSyncTime, ProcessDirectoryJob *parent);
    // A job for one directory of a one-file sync.
    ProcessDirectoryJob(DiscoveryPhase *phase, PinState basePinState, const PathTuple &path,
        const SyncFileItemPtr &dirItem, const SyncFileItemPtr &parentDirItem, QueryMode localQueryMode,
        qint64 lastSyncTime, QObject *parent);

    void start();
    // Starts up to `nbJobs` child jobs anywhere below this job; returns how
    // many it started. Also notices when this job is complete.
    int processSubJobs(int nbJobs);
    // Stops the listings and server checks this job still waits for: nothing
    // they report reaches the job any more.
    void abort();

    SyncFileItemPtr _dirItem;
    SyncFileItemPtr _dirParentItem;

Q_SIGNALS:
    void finished();
    void etag(const QByteArray &, const QDateTime &time);
    void updatedRootFolderQuota(int64_t bytesUsed, int64_t bytesAvailable);
    void rootFileIdReceived(qlonglong fileId);

private Q_SLOTS:
    void setFolderQuota(const FHX::FolderQuota &folderQuota);

private:
    struct Entries
    {
        QString overrideName;
        SyncJournalFileRecord dbEntry;
        RemoteInfo serverEntry;
        LocalInfo localEntry;
    };
    using EntryTable = std::map<QString, Entries>;

    enum class ServerEntryKind { NoServerEntry = 0, HasServerEntry = 1 };

    struct MovePermissionResult
    {
        bool sourceOk = false;
        bool destinationOk = false;
        bool destinationNewOk = false;
    };

    void subJobFinished();
    // This job's folder, deleted on one side, keeps what is inside it: made
    // again on that side, and so are the deleted folders above it.
    void keepDeletedFolder(const SyncFileItemPtr &folder);
    // The folders above this one that were deleted on the side `removal`
    // names are made again there, for what this one keeps.
    void keepDeletedFoldersAbove(SyncFileItem::Direction removal);
    static void makeDeletedFolderAgain(const SyncFileItemPtr &item, SyncFileItem::Direction removal);
    // Calls `visit` for each folder above this one that `folders` holds by
    // its journal path, which differs from its item's path below a folder
    // the other side moved.
    void forEachFolderAbove(const QMap<QString, SyncFileItemPtr> &folders, const std::function<void(const SyncFileItemPtr &)> &visit);
    // Calls `visit` for each folder above this one that is to be deleted on
    // the side `removal` names.
    void forEachDeletedFolderAbove(SyncFileItem::Direction removal, const std::function<void(const SyncFileItemPtr &)> &visit);
    // Calls `visit` for each folder above this one that a file is to take
    // the place of on the side `removal` names.
    void forEachFolderReplacedByFileAbove(SyncFileItem::Direction removal, const std::function<void(const SyncFileItemPtr &)> &visit);
    // A folder that a file took the place of on one side, while something
    // inside it changed on the other: the folder stays, and the file goes to
    // a conflict copy beside it.
    static void keepFolderReplacedByFile(const SyncFileItemPtr &folder);
    bool usesSuffixVirtualFiles() const;
    void appendVirtualFileSuffix(QString &str) const;
    bool endsWithVirtualFileSuffix(const QString &str) const;
    void chopVirtualFileSuffix(QString &str) const;
    void reportJournalError();
    void applyPinStateToRecord(SyncJournalFileRecord &record);
    void computeDirPinState(PinState parentState);

    void startAsyncServerQuery();
    void startLocalListing();
    void process();
    void markCaseClashes(EntryTable &entries);
    // Ends the job before its merge, giving back what it still holds.
    void finishEarly();
    // Drops the listings of this directory still in flight and gives back
    // their slots in the phase's budget.
    void dropListings();

    // Entry analysis: remote side, local side, conflicts, finalisation.
    void processFile(PathTuple path, const LocalInfo &localEntry, const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry);
    void processFileAnalyzeRemoteInfo(const SyncFileItemPtr &item, PathTuple path, const LocalInfo &localEntry,
        const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry);
    void postProcessServerNew(const SyncFileItemPtr &item, PathTuple &path, const LocalInfo &localEntry,
        const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry);
    void processFileAnalyzeLocalInfo(const SyncFileItemPtr &item, PathTuple path, const LocalInfo &localEntry,
        const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry, QueryMode recurseQueryServer);
    // The local side's analysis of one entry, and the helpers its cases call.
    struct LocalDecision;
    // What follows a case's action.
    enum class LocalCaseNext {
        FinalizeItem, // the item's last checks, then its finalisation
        Nothing, // the action did all there is to do
    };
    // A row of the table of the local side's cases: the first row whose
    // condition holds acts on the item.
    struct LocalCase
    {
        const char *name;
        bool (*applies)(const LocalDecision &);
        void (*act)(LocalDecision &);
        LocalCaseNext next;
    };
    static const LocalCase localCases[];
    void finishLocalAnalysis(const LocalDecision &d);
    void markLocalChange(LocalDecision &d);
    void markNewLocalEntry(LocalDecision &d);
    // A recorded placeholder that holds more than a placeholder's byte.
    void takePlaceholderForItsFile(LocalDecision &d);
    // A new local entry: uploaded as new, or sent as a move of the entry the
    // journal records with its inode, when the server allows that move;
    // dropped when that move was found already.
    void processLocalNewOrMove(LocalDecision &d);
    bool isLocalMove(LocalDecision &d, const SyncJournalFileRecord &base);
    bool applyLocalRename(const SyncFileItemPtr &item, PathTuple &path, const QString &originalPath,
        const SyncJournalFileRecord &base);
    // Asks the server whether the move's source is still as recorded; the
    // item is finalised with the answer.
    void checkLocalMoveOnServer(LocalDecision &d, const SyncJournalFileRecord &base);
    void keepOrWipeUnrecordedPlaceholder(LocalDecision &d);
    void processFileConflict(const SyncFileItemPtr &item, PathTuple path, const LocalInfo &localEntry,
        const RemoteInfo &serverEntry, const SyncJournalFileRecord &dbEntry);
    // `readLocalTree`: the item's folder and everything below it are read
    // from disk, whatever the paths this run was asked to read.
    void processFileFinalize(const SyncFileItemPtr &item, PathTuple path, bool recurse, QueryMode recurseQueryLocal,
        QueryMode recurseQueryServer, bool readLocalTree = false);
    // Whether a folder (not a link to one) is at `localPath` on disk.
    bool isLocalFolder(const QString &localPath) const;

    // Names: exclusion, selective sync, Windows compatibility.
    bool handleExcluded(const QString &path, const Entries &entries, const EntryTable &allEntries, bool isHidden, bool isBlacklisted);
    // Keeps an encrypted folder that cannot be read yet off the sync (black
    // list) and notes it for its return once the keys are set up.
    void blacklistUnreadableEncryptedFolder(const QString &path);
    void processBlacklisted(const PathTuple &, const LocalInfo &, const SyncJournalFileRecord &dbEntry);
    // One error item for each entry the server listing named in a way that
    // cannot be followed.
    void reportRefusedServerEntries();
    // The reason an item cannot be at `targetPath` on this file system (its
    // path or its name is longer than the system allows, or its path leaves
    // no room for the names the jobs give it), or empty.
    QString localPathLimitError(const QString &targetPath) const;
    // `renamedTo` gets the name the file was given, when it was renamed.
    bool maybeRenameForWindowsCompatibility(const QString &absoluteFileName, REZIR_EXCLUDE_TYPE excludeReason, QString *renamedTo);

    // Permissions, quota and restorations.
    bool checkPermissions(const SyncFileItemPtr &item);
    // A removal here the server does not allow is undone: the entry comes
    // down again, for `reason`.
    void restoreFromServer(const SyncFileItemPtr &item, const QString &reason);
    bool canRemoveCaseClashConflictedCopy(const QString &path, const EntryTable &allEntries);
    qint64 folderBytesAvailable(const SyncFileItemPtr &item, ServerEntryKind serverEntry) const;
    bool isAnyParentBeingRestored(const QString &file) const;
    MovePermissionResult checkMovePermissions(RemotePermissions srcPerm, const QString &srcPath, bool isDirectory);
    bool isInCurrentFolder(const QString &path) const;
    bool computeLocalChecksum(const QByteArray &header, const QString &path, const SyncFileItemPtr &item);
    // The local file judged against its record by the one rule of what a
    // change is (FileSystem::compareWithSeen): size and time, and where
    // figures that tell a change moved on (a change time, the fraction of a
    // second, the inode), its content against the record's checksum.
    FileSystem::LocalChange localFileChangeSinceRecord(const PathTuple &path, const LocalInfo &localEntry,
        const SyncJournalFileRecord &dbEntry) const;
    QStringList queryEditorsKeepingFileOpen(const SyncFileItemPtr &item, const PathTuple &path);

    // What processFile is looking at while it runs, for the text that
    // describes an entry: built only for the items that need it (debug
    // output, or an item that is to change something), as the unchanged
    // items of a large tree would otherwise pay for it on every run.
    struct EntrySources
    {
        QString file;
        const LocalInfo *localEntry = nullptr;
        const RemoteInfo *serverEntry = nullptr;
        const SyncJournalFileRecord *dbEntry = nullptr;
    };
    // Gives the item the text on its entries unless it has one already;
    // only within processFile, or after it when the item got it before.
    void ensureDiscoveryLogText(const SyncFileItemPtr &item) const;

    const EntrySources *currentEntrySources = nullptr;
    qint64 lastSyncTime = 0;
    QueryMode serverQueryMode = NormalQuery;
    QueryMode localQueryMode = NormalQuery;
    QList<RemoteInfo> serverEntries;
    // Entries of the server listing that are not synced; each is reported.
    QList<DiscoverySingleDirectoryJob::RefusedEntry> refusedServerEntries;
    QList<LocalInfo> localEntries;
    bool _serverQueryDone = false;
    bool _localQueryDone = false;
    RemotePermissions listedFolderPermissions;
    QPointer<DiscoverySingleDirectoryJob> serverListingJob;
    // Listings and asynchronous checks still running; -1 once finished().
    int pendingQueries = 0;
    std::deque<ProcessDirectoryJob *> queuedSubJobs;
    QList<ProcessDirectoryJob *> runningSubJobs;
    DiscoveryPhase *phase;
    PathTuple folderPaths;
    bool anyChildModified = false;
    bool anyChildIgnored = false;
    PinState dirPinState = PinState::Unspecified;
    bool insideEncryptedTree = false;
    // This folder and everything below it are read from disk, whatever the
    // paths this run was asked to read.
    bool readsLocalTree = false;
    // The job is, or lies below, the job of a folder deleted on one side.
    bool insideDeletedTree = false;
    FolderQuota _folderQuota;
    // Listings of this directory still holding a slot of the phase's budget;
    // a job that finishes early gives them back.
    bool _serverListingCounted = false;
    bool _localListingCounted = false;
    // Receives the local listing's signals; dropped to disconnect a listing
    // whose result is no longer wanted.
    QPointer<QObject> _localListingReceiver;
};

} // namespace FHX
