#pragma once

#include "account/accountfwd.h"
#include "common/result.h"
#include "common/vfs.h"
#include "core/syncfileitem.h"
#include "core/syncoptions.h"
#include "core/errorcategory.h"
#include "tessarinesynclib.h"

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QLoggingCategory>
#include <QtCore/QMap>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class ExcludedFiles;

namespace FHX {

class BandwidthManager;
class FolderFlusher;
class SyncJournalDb;
class PropagateItemJob;
class PropagatorCompositeJob;
class PropagateDirectory;
class PropagateRootDirectory;
class PropagatorJob;
class TransferJobFactory;

TESSARINESYNC_EXPORT const QLoggingCategory &lcPropagator();

// Carries out the instructions of one sync run of one folder. `start` builds
// a tree of jobs from the run's items and the scheduler drives it until the
// root job finishes; every finished item, the transfers' progress and the
// end of the run are reported through the signals. Every job of the run
// reaches the account, the journal, the options, the local and remote roots
// and the shared limits through it.
//
// Lives on the thread that created it and is driven by its event loop.
class TESSARINESYNC_EXPORT FernholdPropagator : public QObject
{
    Q_OBJECT

public:
    enum DiskSpaceResult {
        // Enough, or the free space is not known.
        EnoughSpace = 0,
        BelowFreeSpaceLimit = 1,
        BelowCriticalLimit = 2,
    };

    // `bulkUploadBlackList` belongs to the caller and must outlive the propagator.
    FernholdPropagator(AccountPtr account, const QString &localDir, const QString &remoteFolder,
        SyncJournalDb *progressDb, QSet<QString> &bulkUploadBlackList);
    ~FernholdPropagator() override;

    // --- run control ---

    // Builds the job tree from the run's sorted items and starts scheduling.
    void start(SyncFileItemVector &&syncItems);
    // Ends the run: asynchronously through the job tree, and at the latest
    // after a safety time-out.
    void abort();

    // The job tree of the current run; null before `start`.
    PropagateRootDirectory *rootJob() const { return _rootDirJob.get(); }

    void setSyncOptions(const SyncOptions &syncOptions);
    const SyncOptions &syncOptions() const { return _options; }

    // The sync folder's exclude lists, not owned; null when none were set.
    // A folder removed here takes along what they let go with it (see
    // PropagateLocalRemove), entries discovery makes no item of.
    void setExcludedFiles(const ExcludedFiles *excludedFiles) { _excludedFiles = excludedFiles; }
    const ExcludedFiles *excludedFiles() const { return _excludedFiles; }

    // Queues one scheduling pass; passes asked for within a few milliseconds
    // are merged into one.
    void scheduleNextJob();
    // A transfer's request ended and left its place in `_activeJobList`: one
    // pass runs as soon as the event loop comes back, without the merging
    // delay, so that the next transfer goes out while this one is still being
    // finished. The transfers that end before it runs share it.
    void transferSlotFreed();

    // A download whose request is answered in full waits only for the
    // journal's commit before it writes its file: it may give its place in
    // `_activeJobList` to the next transfer meanwhile, as long as few do at
    // once (their answers wait in memory). True when it may, and it then
    // counts until leaveCommitWait().
    bool enterCommitWait();
    void leaveCommitWait();

    // Deletes a finished job from the event loop, as deleteLater would: at the
    // start of the next scheduling pass, or with the propagator. A run
    // finishes thousands of jobs, and an event for each would wake the event
    // loop's dispatcher once per job.
    void retireJob(PropagatorJob *job);

    // How many jobs may wait for requests at once, and the bound that even
    // quick jobs do not pass.
    int maximumActiveTransferJob();
    int hardMaximumActiveJob();

    // Transfers of smaller files count as likely to finish quickly.
    static constexpr qint64 smallFileSize() { return 100 * 1024; }

    // --- job creation ---

    // The maker of the jobs that transfer file contents; it also makes the
    // run's bandwidth manager. Set before `start` by whoever sets the
    // propagator up (the sync engine); without one, downloads and uploads end
    // in an error.
    void setTransferJobFactory(std::shared_ptr<const TransferJobFactory> factory);
    const TransferJobFactory *transferJobFactory() const { return _transferJobs.get(); }

    // The job for the item, or null when the item needs none.
    std::unique_ptr<PropagateItemJob> createJob(const SyncFileItemPtr &item);
    // The upload job for the item (a PropagateUploadFileCommon).
    std::unique_ptr<PropagateItemJob> createUploadJob(SyncFileItemPtr item, bool deleteExisting);

    // No upload is ever held back for a bulk upload.
    bool isDelayedUploadItem(const SyncFileItemPtr &item) const;
    void pushDelayedUploadTask(SyncFileItemPtr item);
    const std::deque<SyncFileItemPtr> &delayedTasks() const { return _delayedUploads; }
    void clearDelayedTasks();
    void resetDelayedUploadTasks();
    void setScheduleDelayedTasks(bool active);

    // Hands a new virtual file to the bulk placeholder job among the
    // directory's jobs still to do, creating that job when there is none.
    void addBulkPropagateDownloadItem(const SyncFileItemPtr &item, QList<QPair<QString, PropagateDirectory *>> &directories);

    void addToBulkUploadBlackList(const QString &file);
    void removeFromBulkUploadBlackList(const QString &file);
    bool isInBulkUploadBlackList(const QString &file) const;

    // --- services to jobs ---

    AccountPtr account() const { return _account; }
    // The local root, ending with "/".
    const QString &localPath() const { return _localRoot; }
    // The remote root, ending with "/".
    const QString &remotePath() const { return _remoteRoot; }

    // The local root joined with the relative path, with "/" separators.
    QString fullLocalPath(const QString &tmpFileName) const;
    // The remote root followed by the relative path.
    QString fullRemotePath(const QString &tmpFileName) const;
    // The path under which the journal stores the item at a full remote path.
    QString fulllRemotePathToPathInSyncJournalDb(const QString &fullRemotePath) const;

    // The path mapped through the directories moved in this run.
    QString adjustRenamedPath(const QString &original) const;
    // Where the journal now keeps the record discovery read for the item: a
    // folder moved earlier in this run took the records inside it along.
    QString recordPathOf(const SyncFileItem &item) const;

    void reportProgress(const SyncFileItem &item, qint64 bytes);

    // Writes the item's journal record and updates its placeholder. The
    // record's inode is read from the file, unless the caller has just read it
    // (`knownInode`).
    Result<Vfs::ConvertToPlaceholderResult, QString> updateMetadata(const SyncFileItem &item,
        Vfs::UpdateMetadataTypes updateType = Vfs::AllMetadata, std::optional<quint64> knownInode = {});
    static Result<Vfs::ConvertToPlaceholderResult, QString> staticUpdateMetadata(const SyncFileItem &item,
        const QString &localDir, Vfs *vfs, SyncJournalDb *const journal, Vfs::UpdateMetadataTypes updateType,
        std::optional<quint64> knownInode = {});

    // Commits the journal's open transaction unless this run committed less
    // than a second ago; then the writes join the open transaction, which a
    // later commit (at the latest the engine's at the end of the run) writes.
    // Only for records whose loss in a crash the next run repairs: an item
    // that is in place locally without its record is found again by the next
    // discovery as new on both sides and matched.
    void commitJournalInBatches(const QString &context);
    // Commits what commitJournalInBatches left in the open transaction, if
    // anything; run at the end of a run, on abort and at destruction.
    void commitBatchedJournalWrites();

    // Commits the journal and then calls `next`, unless `context` is gone by
    // then. The jobs that ask before the commit is made (a scheduling pass
    // starts several downloads) share it; it is made at the end of the pass,
    // or from the event loop when asked for outside one, and where folder
    // flushes it depends on are under way, once they ended (those asking
    // meanwhile join it). For steps that may only follow a commit, such as
    // creating a file that only the committed journal knows. `next` learns
    // whether the commit was made; when it was not, what the step waited
    // for is not recorded.
    void commitJournalThen(QObject *context, std::function<void(bool committed)> next);

    // The folder got a new name by a rename whose folder flush was left to
    // the caller (Platform::FolderFlush::ByCaller): it is flushed soon, off
    // this thread, and at the latest before the journal's next commit,
    // whoever makes it, so that no committed record names an entry a power
    // failure could still take back. Renames into one folder before its flush
    // begins share it.
    void flushFolderBeforeCommit(const QString &folder);
    // For a rename whose record waits for the folder's flush instead: no
    // commit waits for it, and `then` is called on `context`'s thread (unless
    // it is gone) once the folder is flushed. When the flush failed the
    // folder is left to the next commit, as by flushFolderBeforeCommit,
    // which tries again and reports it; `then` is called all the same.
    void whenFolderFlushed(const QString &folder, QObject *context, std::function<void()> then);
    // What flushes a folder (the platform's flush by default; see
    // FolderFlusher::FlushFunction). Set before the run starts.
    void setFolderFlush(std::function<int(const QString &folder)> flush);

    DiskSpaceResult diskSpaceCheck() const;
    // From FERNHOLD_FREE_SPACE_BYTES and FERNHOLD_CRITICAL_FREE_SPACE_BYTES,
    // read once per process.
    static qint64 freeSpaceLimit();
    static qint64 criticalFreeSpaceLimit();

    // --- conflict copies and case clashes ---

    // Moves the item's local file aside into a conflict copy and records the
    // conflict; with a composite, the copy is uploaded in this run when the
    // server wants conflict copies.
    bool createConflict(const SyncFileItemPtr &item, PropagatorCompositeJob *composite, QString *error);
    // Stores a downloaded file under a case-clash conflict name; the error
    // text on failure.
    Optional<QString> createCaseClashConflict(const SyncFileItemPtr &item, const QString &temporaryDownloadedFile);
    // Whether the local disk holds the path under another letter case.
    bool localFileNameClash(const QString &relFile);
    // Whether two local names at the path differ only in letter case.
    bool hasCaseClashAccessibilityProblem(const QString &relfile);

    // --- fields read and written by the jobs and the engine ---

    // The folder's journal, not owned.
    SyncJournalDb *_journalDb;
    // `finished` has been emitted; it is emitted at most once.
    bool _finishedSent = false;

    // Bytes per second set by the engine before a run; 0 means no limit.
    // The bandwidth manager reads them when it is created and every ten
    // seconds.
    int _downloadRateLimit = 0;
    int _uploadRateLimit = 0;
    // Made by the transfer job factory and owned here alone; the shared
    // pointer carries the means to destroy it, which this side does not know.
    std::shared_ptr<BandwidthManager> _bandwidth;

    // An abort was asked for and the run has not finished yet.
    bool _aborting = false;
    // Item jobs waiting for a request, once per request in flight.
    QList<PropagateItemJob *> _activeJobList;
    // The folder must be synced again after this run.
    bool _needsAnotherSync = false;
    // Upper bounds of the free server quota per folder, learned from refused uploads.
    QHash<QString, qint64> _folderQuotaGuesses;
    // Chunk size of chunked uploads, adapted by them.
    qint64 _currentChunkSize = 0;
    // Directories moved in this run, from the path before to the path after.
    QMap<QString, QString> _renamedDirs;

Q_SIGNALS:
    void newItem(const FHX::SyncFileItemPtr &item);
    void itemCompleted(const FHX::SyncFileItemPtr &item, FHX::ErrorCategory category);
    void progress(const FHX::SyncFileItem &item, qint64 bytes);
    void finished(FHX::SyncFileItem::Status status);
    // A local file another program holds open.
    void seenLockedFile(const QString &fileName);
    // A local path a job is about to change.
    void touchedFile(const QString &fileName);
    void insufficientLocalStorage();
    void insufficientRemoteStorage();

private Q_SLOTS:
    void abortTimeout();
    void emitFinished(FHX::SyncFileItem::Status status);
    void scheduleNextJobImpl();

private:
    // Starts jobs while the limits allow and the tree has them, for a few
    // milliseconds at most.
    void runSchedulingPass();
    void runPassForFreedSlot();
    friend class PropagatorJob;
    // The list of this propagator's jobs (see PropagatorJob), in the order
    // they were made.
    void adoptJob(PropagatorJob *job);
    void releaseJob(PropagatorJob *job);
    void deleteRetiredJobs();

    // Starts the next job when the limits allow one; false when none started.
    bool startNextAllowedJob();

    // The tree builder's steps, on the working state of one `start`.
    void startDirectoryPropagation(const SyncFileItemPtr &item, QList<QPair<QString, PropagateDirectory *>> &directories,
        QList<PropagatorJob *> &directoriesToRemove, QString &removedDirectory, const SyncFileItemVector &items);
    void startFilePropagation(const SyncFileItemPtr &item, QList<QPair<QString, PropagateDirectory *>> &directories,
        QList<PropagatorJob *> &directoriesToRemove, QString &removedDirectory, QString &maybeConflictDirectory);
    static void adjustDeletedFoldersWithNewChildren(SyncFileItemVector &items);
    // Gives a folder whose encrypted metadata is in an older format the job
    // that rewrites it.
    void processE2eeMetadataMigration(const SyncFileItemPtr &item, QList<QPair<QString, PropagateDirectory *>> &directories);
    static QString encryptedServerPath(const SyncFileItemPtr &item);

    // The names of a local folder that equal `fullPath`'s last part when
    // letter case is ignored. A folder's listing is kept while the folder
    // stays as it was, so checking every upload of a large folder reads it
    // once rather than once per file.
    QStringList namesEqualIgnoringCase(const QString &fullPath);
    struct FolderNames {
        qint64 changeTimeNs = 0;
        qint64 modificationTimeNs = 0;
        quint64 inode = 0;
        QHash<QString, QStringList> byFoldedName;
    };
    QHash<QString, FolderNames> _folderNames;
    // Whether a copy may not take the name (relative to the local root):
    // an entry holds it here, or the journal knows it.
    bool copyNameIsTaken(const QString &copyName);
    // Moves `source` to the first name `copyNameFor` gives for the numbers
    // 1, 2, ... that no copy may take, each fitted to the room left where
    // `path` lies; that name goes to `copyName`. The error text on failure.
    Optional<QString> moveToFreeCopyName(const QString &source, const QString &path,
        const std::function<QString(int number, qsizetype maxNameBytes)> &copyNameFor, QString *copyName);

    // The job that stands for an item that needed a transfer job when there
    // was no factory to make one.
    std::unique_ptr<PropagateItemJob> missingTransferJob(const SyncFileItemPtr &item);

    std::shared_ptr<const TransferJobFactory> _transferJobs;
    AccountPtr _account;
    std::unique_ptr<PropagateRootDirectory> _rootDirJob;
    SyncOptions _options;
    const ExcludedFiles *_excludedFiles = nullptr;
    bool _scheduleQueued = false;
    bool _freedSlotPassQueued = false;
    // A scheduling pass is starting jobs; it commits for them at its end.
    bool _inSchedulingPass = false;
    // Finished jobs that retireJob has not deleted yet.
    std::vector<PropagatorJob *> _retiredJobs;
    const QString _localRoot;
    const QString _remoteRoot;
    std::deque<SyncFileItemPtr> _delayedUploads;
    bool _delayedUploadsScheduled = false;
    QSet<QString> &_bulkUploadExclusions;
    std::optional<std::chrono::steady_clock::time_point> _lastBatchedCommit;
    bool _batchedWritesPending = false;

    // The journal's hook before each commit: waits until the folders of the
    // renames since the last one are flushed. False, with the folders kept,
    // when one of them could not be flushed.
    bool flushFoldersForCommit();
    void commitJournalForWaitingSteps();
    // Makes that commit now, or once the flusher's thread ended the flushes
    // it must wait for.
    void commitJournalWhenFlushedAhead();
    void commitJournalAfterFlusher();
    bool _commitWaitsForFlusher = false;
    int _downloadsInCommitWait = 0;
    // Flushes the folders of renames soon after each, off this thread, so
    // that a commit seldom waits for the disk.
    std::unique_ptr<FolderFlusher> _folderFlusher;
    struct StepAfterCommit {
        QPointer<QObject> context;
        std::function<void(bool committed)> next;
    };
    std::vector<StepAfterCommit> _stepsAfterCommit;
    PropagatorJob *_firstJob = nullptr;
    PropagatorJob *_lastJob = nullptr;
};

} // namespace FHX
