#pragma once

#include "account/accountfwd.h"
#include "common/pinstate.h"
#include "common/remotepermissions.h"
#include "core/syncfileitem.h"
#include "core/syncoptions.h"
#include "core/errorcategory.h"
#include "tessarinesynclib.h"

#include <QtCore/QByteArray>
#include <QtCore/QHash>
#include <QtCore/QLoggingCategory>
#include <QtCore/QMap>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QRegularExpression>
#include <QtCore/QSet>
#include <QtCore/QStringList>

#include <functional>
#include <optional>
#include <set>
#include <utility>

class ExcludedFiles;

namespace FHX {

TESSARINESYNC_EXPORT const QLoggingCategory &lcDiscovery();

class ProcessDirectoryJob;
class SyncJournalDb;

// The path of `path` after the renames of its parent folders that the map
// records (old path to new path); the nearest renamed parent wins, the path
// itself is never looked up.
TESSARINESYNC_EXPORT QString applyRenames(const QMap<QString, QString> &renames, const QString &path);

// The run-wide state and driver of one discovery: holds what spans
// directories (selective sync, renames, removals, the count of listings in
// flight) and reports items, errors and the end to the engine.
class TESSARINESYNC_EXPORT DiscoveryPhase : public QObject
{
    Q_OBJECT

    friend class ProcessDirectoryJob;

public:
    DiscoveryPhase() = default;
    ~DiscoveryPhase() override;

    // Configuration, set by the engine before the root job starts.
    QString _localRootPath;
    QString _remoteRootPath;
    SyncJournalDb *_journal = nullptr;
    AccountPtr _account;
    SyncOptions _options;
    ExcludedFiles *_excludedFiles = nullptr;
    QRegularExpression _invalidNamePattern;
    QStringList _serverBlacklistedNames;
    QStringList _acceptedInvalidNames;
    QStringList _forbiddenNames;
    QStringList _forbiddenBaseNames;
    QStringList _forbiddenExtensions;
    QStringList _forbiddenCharacters;
    bool _enforceWindowsNames = false;
    bool _ignoreHiddenFiles = false;
    bool _filesystemPermissionsReliable = false;
    std::function<bool(const QString &)> _discoverLocallyPredicate;
    QStringList _listExclusiveFiles;
    QByteArray _dataFingerprint;

    // Bookkeeping of the run; the engine reads the flags and maps afterwards.
    QPointer<ProcessDirectoryJob> _rootJob;
    int _runningListingCount = 0;
    QMap<QString, SyncFileItemPtr> _deletedItems;
    // Folders a file took the place of on one side, by journal path: a
    // deleted folder below one, kept for what was written in it, keeps the
    // folder too.
    QMap<QString, SyncFileItemPtr> _foldersReplacedByFiles;
    // Folders a file took the place of here, above a folder the server could
    // not list: unless something found later keeps the server's folder (a
    // conflict), the file waits for a run that lists it.
    QList<SyncFileItemPtr> _replacementsWaitingForAListing;
    QMap<QString, ProcessDirectoryJob *> _deletedDirectoryJobs;
    QStringList _restoredDirectories;
    QMap<QString, QString> _serverRenames;
    QMap<QString, QString> _localRenames;
    // Folder paths followed by "/" out of which a local move was refused.
    std::map<QString, bool> _removalBlockedFolders;
    std::set<QString> _permanentDeletionPaths;
    QSet<QString> _encryptedRootPaths;
    bool _noCaseClashRecords = true;
    bool _followUpSyncNeeded = false;
    QHash<QString, qint64> _delayedSyncPaths;
    QStringList _delayedSyncCancellations;
    bool _hasUploadErrors = false;
    bool _hasDownloadRemovals = false;

    void startRootJob(ProcessDirectoryJob *job);
    void startMoreJobs();
    // Stops the run: the listings and server checks in flight are aborted,
    // nothing they report reaches a job any more and no job starts. For the
    // engine that lets go of the phase, which is deleted later (the engine may
    // be inside one of its signals); by then the journal, the exclusion list
    // and the engine the jobs use may be gone.
    void abort();
    bool isExcludedBySelectiveSync(const QString &path) const;
    void setBlackListedFolders(const QStringList &list);
    void setAcceptedFolders(const QStringList &list);

    // The callback gets true when the folder must not be synced.
    void checkSelectiveSyncNewFolder(const QString &path, RemotePermissions remotePerm, const std::function<void(bool)> &callback);
    void checkSelectiveSyncExistingFolder(const QString &path);
    // The callback gets true when the folder is at or over the size limit.
    void checkFolderSizeLimit(const QString &path, const std::function<void(bool)> &callback);
    bool folderSizeLimitActive() const;
    bool warnAboutExistingBigFolders() const;

    QString renamedPath(const QString &path, SyncFileItem::Direction direction) const;
    bool wasRenamed(const QString &path) const;
    void queueDeletedDirectoryJob(const QString &path, ProcessDirectoryJob *job);
    // Cancels the removal decided for a moved item's source: whether one was
    // found, and the ETag it held.
    std::pair<bool, QByteArray> findAndCancelDeletedJob(const QString &originalPath);
    void markPermanentDeletionRequests();
    // A folder found moved after its job as a deleted folder ran: what that
    // job decided inside it is withdrawn, and what it still decides is
    // dropped, as the folder's contents are judged at their new place.
    void supersedeDeletedFolder(const QString &folder);
    // Whether an entry lies, on both sides, where a superseded folder's job
    // looked for it.
    bool isSuperseded(const QString &localPath, const QString &serverPath) const;
    // Notes an item decided inside a deleted folder, with its places.
    void noteItemInDeletedFolder(const QString &localPath, const QString &serverPath, const SyncFileItemPtr &item);
    // A server move of `originalPath` found earlier into a folder that was
    // then found moved (superseded), met again at `target` where that folder
    // is now: withdraws the earlier move and what was decided below it, so
    // that the move is made to `target`. False when there is no such move.
    bool withdrawServerMoveIntoSupersededFolder(const QString &originalPath, const QString &target);
    // A record of nothing on either side, found inside a deleted folder, is
    // deleted when discovery ends unless the folder turned out moved: its
    // records are then read, and judged again, at its new place.
    void noteStaleRecordInDeletedFolder(const QString &localPath, const QString &serverPath, const QString &dbPath);
    // Deletes the record of an entry gone on both sides (and those below
    // it); a journal failure ends the run. False then.
    bool deleteStaleRecord(const QString &dbPath);

Q_SIGNALS:
    void fatalError(const QString &errorString, FHX::ErrorCategory errorCategory);
    void itemDiscovered(const FHX::SyncFileItemPtr &item);
    void finished();
    void newBigFolder(const QString &folder, bool isExternal);
    void existingFolderNowBig(const QString &folder);
    void silentlyExcluded(const QString &folderPath);
    void addErrorToGui(FHX::SyncFileItem::Status status, const QString &errorMessage, const QString &subject,
        FHX::ErrorCategory category);
    void remnantReadOnlyFolderDiscovered(const FHX::SyncFileItemPtr &item);

private Q_SLOTS:
    void slotItemDiscovered(const FHX::SyncFileItemPtr &item);

private:
    void rootJobFinished(ProcessDirectoryJob *job);
    // Holds back the replacements of server folders that still wait for a
    // listing when discovery ends: each item ends with a soft error.
    void holdReplacementsWaitingForAListing();
    // False when the journal failed.
    bool deleteStaleRecordsInDeletedFolders();

    // The place (on disk, on the server) of an item or folder.
    struct Places
    {
        QString localPath;
        QString serverPath;
        // At or below `folder` on both sides.
        bool isWithin(const Places &folder) const;
    };
    // Withdraws what was decided inside a deleted folder at or below `folder`.
    void withdrawItemsWithin(const Places &folder, const char *why);
    // Deleted folders whose jobs have started, by journal path, with the
    // places their jobs looked at.
    QMap<QString, Places> _judgedDeletedFolders;
    QList<Places> _supersededFolders;
    QList<std::pair<Places, SyncFileItemPtr>> _itemsInDeletedFolders;
    QList<std::pair<Places, QString>> _staleRecordsInDeletedFolders;

    bool _aborted = false;
    QStringList _blackListedFolders;
    QStringList _acceptedFolders;
    // The setting behind warnAboutExistingBigFolders(), read at its first use
    // in the run.
    mutable std::optional<bool> _notifyExistingFoldersOverLimit;
};

} // namespace FHX
