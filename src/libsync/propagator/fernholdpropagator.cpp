#include "propagator/fernholdpropagator.h"

#include "common/asserts.h"
#include "common/conflictrecord.h"
#include "common/filesystembase.h"
#include "common/syncjournaldb.h"
#include "common/utility.h"
#include "discovery/discoveryphase.h"
#include "propagator/folderflusher.h"
#include "propagator/updatemigratede2eemetadatajob.h"
#include "propagator/propagatedirectory.h"
#include "propagator/propagateignorejob.h"
#include "propagator/propagateitemjob.h"
#include "propagator/propagatelocalmkdir.h"
#include "propagator/propagatelocalremove.h"
#include "propagator/propagatelocalrename.h"
#include "propagator/propagateremotedelete.h"
#include "propagator/propagateremotemkdir.h"
#include "propagator/propagateremotemove.h"
#include "propagator/propagaterootdirectory.h"
#include "propagator/propagatevfsupdatemetadatajob.h"
#include "propagator/transferjobfactory.h"

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFileInfo>
#include <QtCore/QScopedValueRollback>
#include <QtCore/QTimer>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace FHX {

Q_LOGGING_CATEGORY(lcPropagator, "stratovel.sync.propagator", QtInfoMsg)

namespace {

    QString withTrailingSlash(const QString &path)
    {
        return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
    }

    constexpr qint64 initialChunkSize = 10 * 1000 * 1000;

    // Scheduling passes asked for within this time are merged into one.
    constexpr int schedulingDelayMs = 3;
    // How long one pass may go on starting jobs.
    constexpr qint64 schedulingPassBudgetMs = 10;
    // How long an asynchronous abort may take before the run ends anyway.
    constexpr int abortTimeoutMs = 5000;

    bool isDirectoryItem(const SyncFileItemPtr &item)
    {
        return item->_type == ItemTypeDirectory || item->_type == ItemTypeVirtualDirectory;
    }

} // namespace

FernholdPropagator::FernholdPropagator(AccountPtr account, const QString &localDir, const QString &remoteFolder,
    SyncJournalDb *progressDb, QSet<QString> &bulkUploadBlackList)
    : _journalDb(progressDb)
    , _currentChunkSize(initialChunkSize)
    , _account(std::move(account))
    , _localRoot(withTrailingSlash(localDir))
    , _remoteRoot(withTrailingSlash(remoteFolder))
    , _bulkUploadExclusions(bulkUploadBlackList)
    , _folderFlusher(std::make_unique<FolderFlusher>())
{
    qRegisterMetaType<PropagatorJob::AbortType>("PropagatorJob::AbortType");
    if (_journalDb) {
        _journalDb->setBeforeCommit(this, [this] { return flushFoldersForCommit(); });
    }
}

FernholdPropagator::~FernholdPropagator()
{
    commitBatchedJournalWrites();
    if (_journalDb) {
        // Whatever is still waiting goes to the disk before the journal
        // commits without this propagator.
        flushFoldersForCommit();
        _journalDb->removeBeforeCommit(this);
    }
    // The flusher's thread posts nothing to this object any more.
    _folderFlusher->dropWaiters();
    _delayedUploads.clear();
    deleteRetiredJobs();
    _rootDirJob.reset();
    // The jobs that are left go in the order they were made, as QObject
    // children would: a directory before the composite it holds by value,
    // which its own destruction takes out of the list.
    while (_firstJob) {
        delete _firstJob;
    }
    _account.reset();
}

void FernholdPropagator::adoptJob(PropagatorJob *job)
{
    job->_previousJob = _lastJob;
    job->_nextJob = nullptr;
    if (_lastJob) {
        _lastJob->_nextJob = job;
    } else {
        _firstJob = job;
    }
    _lastJob = job;
}

void FernholdPropagator::retireJob(PropagatorJob *job)
{
    _retiredJobs.push_back(job);
    scheduleNextJob();
}

void FernholdPropagator::deleteRetiredJobs()
{
    // Taken first, so that the list stays whole whatever a destructor does.
    const auto retired = std::exchange(_retiredJobs, {});
    for (auto *job : retired) {
        delete job;
    }
}

void FernholdPropagator::releaseJob(PropagatorJob *job)
{
    if (job->_previousJob) {
        job->_previousJob->_nextJob = job->_nextJob;
    } else {
        _firstJob = job->_nextJob;
    }
    if (job->_nextJob) {
        job->_nextJob->_previousJob = job->_previousJob;
    } else {
        _lastJob = job->_previousJob;
    }
    job->_previousJob = nullptr;
    job->_nextJob = nullptr;
    job->_propagator = nullptr;
}

// --- run control ---

void FernholdPropagator::setSyncOptions(const SyncOptions &syncOptions)
{
    _options = syncOptions;
    _currentChunkSize = _options._initialChunkSize;
}

int FernholdPropagator::maximumActiveTransferJob()
{
    if (_downloadRateLimit != 0 || _uploadRateLimit != 0 || _options._parallelNetworkJobs == 0) {
        // Any bandwidth limit makes parallel transfers pointless.
        return 1;
    }
    return std::min(3, (_options._parallelNetworkJobs + 1) / 2);
}

int FernholdPropagator::hardMaximumActiveJob()
{
    return _options._parallelNetworkJobs == 0 ? 1 : _options._parallelNetworkJobs;
}

void FernholdPropagator::scheduleNextJob()
{
    if (_scheduleQueued) {
        return;
    }
    _scheduleQueued = true;
    QTimer::singleShot(schedulingDelayMs, this, &FernholdPropagator::scheduleNextJobImpl);
}

void FernholdPropagator::transferSlotFreed()
{
    if (_freedSlotPassQueued) {
        return;
    }
    _freedSlotPassQueued = true;
    QMetaObject::invokeMethod(this, &FernholdPropagator::runPassForFreedSlot, Qt::QueuedConnection);
}

bool FernholdPropagator::enterCommitWait()
{
    if (_downloadsInCommitWait >= hardMaximumActiveJob()) {
        return false;
    }
    ++_downloadsInCommitWait;
    return true;
}

void FernholdPropagator::leaveCommitWait()
{
    if (_downloadsInCommitWait > 0) {
        --_downloadsInCommitWait;
    }
}

void FernholdPropagator::runPassForFreedSlot()
{
    _freedSlotPassQueued = false;
    runSchedulingPass();
}

void FernholdPropagator::scheduleNextJobImpl()
{
    _scheduleQueued = false;
    runSchedulingPass();
}

void FernholdPropagator::runSchedulingPass()
{
    deleteRetiredJobs();
    if (!_rootDirJob) {
        return;
    }

    // A pass goes on starting jobs while the limits allow it and the tree
    // has one to start, for a few milliseconds at most. Jobs that finish at
    // once (most local changes) would otherwise each wait for a pass of their
    // own; the event loop still gets its turn between passes.
    QElapsedTimer pass;
    pass.start();
    {
        QScopedValueRollback inPass(_inSchedulingPass, true);
        while (startNextAllowedJob()) {
            if (_aborting || _finishedSent || pass.elapsed() >= schedulingPassBudgetMs) {
                scheduleNextJob();
                break;
            }
        }
    }
    // The downloads this pass started share one commit, made now rather than
    // after whatever the event loop holds: finished downloads waiting there
    // would each add a rename whose folder flush the commit must wait for.
    if (!_stepsAfterCommit.empty()) {
        commitJournalWhenFlushedAhead();
    }
}

bool FernholdPropagator::startNextAllowedJob()
{
    const int maximum = maximumActiveTransferJob();
    if (_activeJobList.count() < maximum) {
        return _rootDirJob->scheduleSelfOrChild();
    }

    if (_activeJobList.count() < hardMaximumActiveJob()) {
        // Jobs that will be done soon do not hold back another start.
        int likelyFinishedQuicklyCount = 0;
        for (int i = 0; i < maximum && i < _activeJobList.count(); ++i) {
            if (_activeJobList.at(i)->isLikelyFinishedQuickly()) {
                ++likelyFinishedQuicklyCount;
            }
        }
        if (_activeJobList.count() < maximum + likelyFinishedQuicklyCount) {
            qCDebug(lcPropagator) << "Can pump in another request! activeJobs =" << _activeJobList.count();
            return _rootDirJob->scheduleSelfOrChild();
        }
    }
    // The next job that finishes asks for another pass.
    return false;
}

void FernholdPropagator::abort()
{
    if (_aborting) {
        return;
    }
    _aborting = true;
    // What is in place must not wait for the end of an abort that may never
    // come (the process may be ended while it runs).
    commitBatchedJournalWrites();

    if (_rootDirJob) {
        connect(_rootDirJob.get(), &PropagatorJob::abortFinished, this, &FernholdPropagator::emitFinished);
        // From the event loop: the caller may be a job inside the tree.
        QMetaObject::invokeMethod(
            _rootDirJob.get(), [job = _rootDirJob.get()] { job->abort(PropagatorJob::Asynchronous); }, Qt::QueuedConnection);
        QTimer::singleShot(abortTimeoutMs, this, &FernholdPropagator::abortTimeout);
    } else {
        emitFinished(SyncFileItem::NormalError);
    }
}

void FernholdPropagator::abortTimeout()
{
    qCWarning(lcPropagator) << "Abort did not finish in time, ending the run";
    if (_rootDirJob) {
        _rootDirJob->abort(PropagatorJob::Synchronous);
    }
    emitFinished(SyncFileItem::NormalError);
}

void FernholdPropagator::emitFinished(SyncFileItem::Status status)
{
    commitBatchedJournalWrites();
    if (!_finishedSent) {
        Q_EMIT finished(status);
    }
    _finishedSent = true;
    _aborting = false;
}

// --- job creation ---

std::unique_ptr<PropagateItemJob> FernholdPropagator::createJob(const SyncFileItemPtr &item)
{
    const bool isDirectory = isDirectoryItem(item);
    const bool deleteExisting = item->_instruction == REZIR_INSTRUCTION_TYPE_CHANGE;

    switch (item->_instruction) {
    case REZIR_INSTRUCTION_REMOVE:
        if (item->_direction == SyncFileItem::Down) {
            return std::make_unique<PropagateLocalRemove>(this, item);
        }
        return std::make_unique<PropagateRemoteDelete>(this, item);
    case REZIR_INSTRUCTION_RENAME:
        if (item->_direction == SyncFileItem::Up) {
            return std::make_unique<PropagateRemoteMove>(this, item);
        }
        return std::make_unique<PropagateLocalRename>(this, item);
    case REZIR_INSTRUCTION_NEW:
    case REZIR_INSTRUCTION_CONFLICT:
    case REZIR_INSTRUCTION_TYPE_CHANGE:
        if (isDirectory) {
            if (item->_direction == SyncFileItem::Up) {
                auto job = std::make_unique<PropagateRemoteMkdir>(this, item);
                job->setRemoveExisting(deleteExisting);
                return job;
            }
            auto job = std::make_unique<PropagateLocalMkdir>(this, item);
            job->setRemoveBlockingFile(deleteExisting);
            return job;
        }
        [[fallthrough]];
    case REZIR_INSTRUCTION_SYNC:
        if (item->_direction == SyncFileItem::Up) {
            if (deleteExisting || !isDelayedUploadItem(item)) {
                return createUploadJob(item, deleteExisting);
            }
            pushDelayedUploadTask(item);
            return nullptr;
        }
        if (!_transferJobs) {
            return missingTransferJob(item);
        }
        return _transferJobs->createDownloadJob(this, item, deleteExisting);
    case REZIR_INSTRUCTION_IGNORE:
    case REZIR_INSTRUCTION_ERROR:
        return std::make_unique<PropagateIgnoreJob>(this, item);
    case REZIR_INSTRUCTION_UPDATE_VFS_METADATA:
        return std::make_unique<PropagateVfsUpdateMetadataJob>(this, item);
    case REZIR_INSTRUCTION_UPDATE_ENCRYPTION_METADATA:
        return std::make_unique<UpdateMigratedE2eeMetadataJob>(this, item,
            fullRemotePath(item->_file.section(QLatin1Char('/'), 0, 0)), remotePath());
    default:
        return nullptr;
    }
}

std::unique_ptr<PropagateItemJob> FernholdPropagator::createUploadJob(SyncFileItemPtr item, bool deleteExisting)
{
    if (!_transferJobs) {
        return missingTransferJob(item);
    }
    return _transferJobs->createUploadJob(this, item, deleteExisting);
}

void FernholdPropagator::setTransferJobFactory(std::shared_ptr<const TransferJobFactory> factory)
{
    _transferJobs = std::move(factory);
    _bandwidth = _transferJobs ? _transferJobs->createBandwidthManager(this) : nullptr;
}

std::unique_ptr<PropagateItemJob> FernholdPropagator::missingTransferJob(const SyncFileItemPtr &item)
{
    FHX_ASSERT(_transferJobs);
    item->_status = SyncFileItem::NormalError;
    item->_errorString = QStringLiteral("No transfer job could be made for this file");
    return std::make_unique<PropagateIgnoreJob>(this, item);
}

bool FernholdPropagator::isDelayedUploadItem(const SyncFileItemPtr &item) const
{
    Q_UNUSED(item)
    return false;
}

void FernholdPropagator::pushDelayedUploadTask(SyncFileItemPtr item)
{
    _delayedUploads.push_back(std::move(item));
}

void FernholdPropagator::clearDelayedTasks()
{
    _delayedUploads.clear();
}

void FernholdPropagator::resetDelayedUploadTasks()
{
    _delayedUploadsScheduled = false;
    _delayedUploads.clear();
}

void FernholdPropagator::setScheduleDelayedTasks(bool active)
{
    _delayedUploadsScheduled = active;
}

void FernholdPropagator::addToBulkUploadBlackList(const QString &file)
{
    qCDebug(lcPropagator) << "black list for bulk upload" << file;
    _bulkUploadExclusions.insert(file);
}

void FernholdPropagator::removeFromBulkUploadBlackList(const QString &file)
{
    qCDebug(lcPropagator) << "black list for bulk upload" << file;
    _bulkUploadExclusions.remove(file);
}

bool FernholdPropagator::isInBulkUploadBlackList(const QString &file) const
{
    return _bulkUploadExclusions.contains(file);
}

// --- services to jobs ---

QString FernholdPropagator::fullLocalPath(const QString &tmpFileName) const
{
    return QDir::fromNativeSeparators(FileSystem::joinPath(_localRoot, tmpFileName));
}

QString FernholdPropagator::fullRemotePath(const QString &tmpFileName) const
{
    return _remoteRoot + tmpFileName;
}

QString FernholdPropagator::fulllRemotePathToPathInSyncJournalDb(const QString &fullRemotePath) const
{
    QString result = fullRemotePath;
    if (_remoteRoot != QLatin1String("/")) {
        result = result.mid(_remoteRoot.size());
    }
    if (result.startsWith(QLatin1Char('/'))) {
        result = result.mid(1);
    }
    return result;
}

QString FernholdPropagator::adjustRenamedPath(const QString &original) const
{
    return applyRenames(_renamedDirs, original);
}

QString FernholdPropagator::recordPathOf(const SyncFileItem &item) const
{
    return adjustRenamedPath(item._originalFile.isEmpty() ? item._file : item._originalFile);
}

void FernholdPropagator::reportProgress(const SyncFileItem &item, qint64 bytes)
{
    Q_EMIT progress(item, bytes);
}

Result<Vfs::ConvertToPlaceholderResult, QString> FernholdPropagator::updateMetadata(
    const SyncFileItem &item, Vfs::UpdateMetadataTypes updateType, std::optional<quint64> knownInode)
{
    return staticUpdateMetadata(item, _localRoot, _options._vfs.data(), _journalDb, updateType, knownInode);
}

Result<Vfs::ConvertToPlaceholderResult, QString> FernholdPropagator::staticUpdateMetadata(const SyncFileItem &item,
    const QString &localDir, Vfs *vfs, SyncJournalDb *const journal, Vfs::UpdateMetadataTypes updateType,
    std::optional<quint64> knownInode)
{
    const QString fsPath = localDir + item.destination();
    const auto record = knownInode ? item.toSyncJournalFileRecordWithInode(*knownInode) : item.toSyncJournalFileRecordWithInode(fsPath);
    // A file that took the place of a folder: the rows of what the folder
    // held go with it, or they would speak for files of a later folder of
    // that name. A conflict may be such a file too, the folder moved aside
    // as its conflict copy.
    const bool mayReplaceFolder = item._instruction == REZIR_INSTRUCTION_TYPE_CHANGE || item._instruction == REZIR_INSTRUCTION_CONFLICT;
    if (mayReplaceFolder && !item.isDirectory() && !journal->deleteFileRecord(item.destination(), true)) {
        return QStringLiteral("Could not delete the records below %1").arg(item.destination());
    }
    const auto dbResult = journal->setFileRecord(record);
    if (!dbResult) {
        return dbResult.error();
    }
    const auto result = vfs->convertToPlaceholder(fsPath, item, QString(), updateType);
    if (!result) {
        return result.error();
    }
    if (*result == Vfs::ConvertToPlaceholderResult::Locked) {
        return Vfs::ConvertToPlaceholderResult::Locked;
    }
    return Vfs::ConvertToPlaceholderResult::Ok;
}

qint64 FernholdPropagator::freeSpaceLimit()
{
    static const qint64 value = [] {
        bool ok = false;
        const qint64 fromEnv = qEnvironmentVariable("FERNHOLD_FREE_SPACE_BYTES").toLongLong(&ok);
        return ok ? fromEnv : qint64(1000LL * 1000 * 1000);
    }();
    return value;
}

qint64 FernholdPropagator::criticalFreeSpaceLimit()
{
    static const qint64 value = [] {
        bool ok = false;
        qint64 fromEnv = qEnvironmentVariable("FERNHOLD_CRITICAL_FREE_SPACE_BYTES").toLongLong(&ok);
        if (!ok) {
            fromEnv = 512LL * 1000 * 1000;
        }
        return std::clamp<qint64>(fromEnv, 0, std::max<qint64>(0, freeSpaceLimit()));
    }();
    return value;
}

void FernholdPropagator::commitJournalInBatches(const QString &context)
{
    // Every commit writes the changed pages of the table and its indexes
    // whole; in a run of thousands of small items that costs more than the
    // items themselves.
    constexpr auto interval = std::chrono::seconds(1);
    const auto now = std::chrono::steady_clock::now();
    if (_lastBatchedCommit && now - *_lastBatchedCommit < interval) {
        _batchedWritesPending = true;
        return;
    }
    _journalDb->commit(context);
    _lastBatchedCommit = now;
    _batchedWritesPending = false;
}

void FernholdPropagator::commitBatchedJournalWrites()
{
    if (!_batchedWritesPending || !_journalDb) {
        return;
    }
    _journalDb->commit(QStringLiteral("batched propagation writes"));
    _batchedWritesPending = false;
}

void FernholdPropagator::commitJournalThen(QObject *context, std::function<void(bool committed)> next)
{
    if (_stepsAfterCommit.empty() && !_inSchedulingPass) {
        // The steps asked for until the event loop comes back share the
        // commit (a scheduling pass makes it at its end). Waiting longer for
        // more would only hold back the downloads, whose requests are out
        // while they wait.
        QMetaObject::invokeMethod(this, &FernholdPropagator::commitJournalWhenFlushedAhead, Qt::QueuedConnection);
    }
    _stepsAfterCommit.push_back({context, std::move(next)});
}

void FernholdPropagator::commitJournalWhenFlushedAhead()
{
    if (_commitWaitsForFlusher || _stepsAfterCommit.empty()) {
        // A commit that waits takes the steps asked for meanwhile too.
        return;
    }
    // The commit must wait until the folders of the renames so far are
    // flushed. Where the flusher's thread is at it, the event loop goes on
    // meanwhile (the bodies of other downloads, other renames) instead of
    // blocking on the disk, and the commit is made once the thread is done;
    // the downloads that wait for it have their requests out already.
    const bool flushedAhead = _folderFlusher->whenFlushedAhead([this] {
        QMetaObject::invokeMethod(this, &FernholdPropagator::commitJournalAfterFlusher, Qt::QueuedConnection);
    });
    if (flushedAhead) {
        commitJournalForWaitingSteps();
        return;
    }
    _commitWaitsForFlusher = true;
}

void FernholdPropagator::commitJournalAfterFlusher()
{
    _commitWaitsForFlusher = false;
    commitJournalForWaitingSteps();
}

void FernholdPropagator::commitJournalForWaitingSteps()
{
    auto steps = std::exchange(_stepsAfterCommit, {});
    if (steps.empty() || !_journalDb) {
        return;
    }
    const bool committed = _journalDb->commit(QStringLiteral("download file start"));
    for (auto &step : steps) {
        if (step.context) {
            step.next(committed);
        }
    }
}

void FernholdPropagator::flushFolderBeforeCommit(const QString &folder)
{
    _folderFlusher->flushLater(folder);
}

void FernholdPropagator::whenFolderFlushed(const QString &folder, QObject *context, std::function<void()> then)
{
    const QPointer<QObject> guard(context);
    _folderFlusher->flushThen(folder, [this, folder, guard, then = std::move(then)](bool flushed) {
        // Under the flusher's lock: only posted from here.
        QMetaObject::invokeMethod(
            this,
            [this, folder, guard, then, flushed] {
                if (!flushed) {
                    flushFolderBeforeCommit(folder);
                }
                if (guard) {
                    then();
                }
            },
            Qt::QueuedConnection);
    });
}

void FernholdPropagator::setFolderFlush(std::function<int(const QString &folder)> flush)
{
    _folderFlusher = std::make_unique<FolderFlusher>(std::move(flush));
}

bool FernholdPropagator::flushFoldersForCommit()
{
    return _folderFlusher->flushAll();
}

FernholdPropagator::DiskSpaceResult FernholdPropagator::diskSpaceCheck() const
{
    const qint64 freeBytes = Utility::freeDiskSpace(_localRoot);
    if (freeBytes < 0) {
        return EnoughSpace;
    }
    if (freeBytes < criticalFreeSpaceLimit()) {
        return BelowCriticalLimit;
    }
    const qint64 committed = _rootDirJob ? _rootDirJob->committedDiskSpace() : 0;
    if (freeBytes - committed < freeSpaceLimit()) {
        return BelowFreeSpaceLimit;
    }
    return EnoughSpace;
}

} // namespace FHX
