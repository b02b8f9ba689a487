// The run from the first discovered item to the end of propagation.

#include "engine/syncengine.h"

#include "account/account.h"
#include "account/capabilities.h"
#include "common/filesystembase.h"
#include "common/syncjournaldb.h"
#include "common/syncjournalfilerecord.h"
#include "common/utility.h"
#include "common/vfs.h"
#include "config/configfile.h"
#include "discovery/discoveryphase.h"
#include "engine/syncfilestatustracker.h"
#include "propagator/fernholdpropagator.h"
#include "propagator/propagatelocalremove.h"
#include "core/filesystem.h"
#include "propagator/progressinfo.h"
#include "transfers/standardtransferjobfactory.h"

#include <algorithm>

namespace FHX {

// Collects discovered items, decides whether the run may go on, and hands the items to a
// propagator. slotItemDiscovered settles unchanged items and metadata-only file changes at once
// and queues the rest in sorted `_items`, setting flags that the mass-deletion check reads later.
// slotDiscoveryFinished then ends the run for a restart, waits for the user's answer, or goes on
// to finishSync, which moves `_items` into a new propagator. slotPropagationFinished does the
// closing journal work and finalizes the run with its result.
Q_LOGGING_CATEGORY(lcEngineRun, "stratovel.sync.engine.run", QtInfoMsg)

namespace {
    bool isWriteProtected(const SyncFileItem &item)
    {
        // Null permissions count as writable, so a file is not made read-only just because nothing
        // is known about its rights.
        return !item._remotePerm.isNull() && !item._remotePerm.hasPermission(RemotePermissions::PermWrite);
    }
}

void SyncEngine::slotItemDiscovered(const SyncFileItemPtr &item)
{
    Q_EMIT itemDiscovered(item);

    // Done ahead of the switch, so that conflict files are noted even when their case returns
    // early.
    if (Utility::isConflictFile(item->_file)) {
        _seenConflictFiles.insert(item->_file);
    }

    switch (item->_instruction) {
    case REZIR_INSTRUCTION_UPDATE_METADATA:
        // Only files are settled here and stay out of `_items`; a directory leaves the switch and
        // is queued like other changes.
        if (!item->isDirectory()) {
            updateFileMetadata(item);
            return;
        }
        break;
    case REZIR_INSTRUCTION_NONE:
        _hasUnchangedItems = true;
        _statusTracker->slotCheckAndRemoveSilentlyExcluded(item->_file);
        if (_account->capabilities().uploadConflictFiles() && Utility::isConflictFile(item->_file)) {
            item->_errorString = tr("Unresolved conflict.");
            item->_instruction = REZIR_INSTRUCTION_IGNORE;
            item->_status = SyncFileItem::Conflict;
        }
        return;
    case REZIR_INSTRUCTION_REMOVE:
        // Removals that come from selective sync do not set the flag, so deselecting folders does
        // not by itself look like the loss of everything in handleMassDeletion.
        if (!item->_isSelectiveSync) {
            _hasRemovals = true;
        }
        break;
    case REZIR_INSTRUCTION_RENAME:
        _hasUnchangedItems = true;
        break;
    case REZIR_INSTRUCTION_TYPE_CHANGE:
    case REZIR_INSTRUCTION_SYNC:
        // An upload over an existing entry means the server's side was left as it was, which
        // counts as something unchanged; a download gives no such sign.
        if (item->_direction == SyncFileItem::Up) {
            _hasUnchangedItems = true;
        }
        break;
    default:
        break;
    }

    checkErrorBlacklisting(*item);
    _hasItemsToPropagate = true;
    // Keeps `_items` sorted at every insertion; an item equal to one already queued goes in front
    // of it.
    _items.insert(std::lower_bound(_items.begin(), _items.end(), item,
                      [](const SyncFileItemPtr &a, const SyncFileItemPtr &b) { return *a < *b; }),
        item);
    slotNewItem(item);

    if (item->isDirectory()) {
        // An empty etag is taken as the sign that the folder was found by local discovery.
        slotFolderDiscovered(item->_etag.isEmpty(), item->_file);
    }
}

// Applies a change that touches only metadata of a file on the spot: one
// journal write instead of a propagation job per file.
void SyncEngine::updateFileMetadata(const SyncFileItemPtr &item)
{
    const QString filePath = _localPath + item->_file;

    // For any direction but Down the file on disk is left alone and only the journal row is
    // updated. A failed write is logged, yet the item still counts as unchanged and no
    // itemCompleted is emitted.
    if (item->_direction != SyncFileItem::Down) {
        SyncJournalFileLockInfo lockInfo;
        lockInfo._locked = item->_locked == SyncFileItemEnums::LockStatus::LockedItem;
        lockInfo._lockOwnerDisplayName = item->_lockOwnerDisplayName;
        lockInfo._lockOwnerId = item->_lockOwnerId;
        lockInfo._lockOwnerType = static_cast<qint64>(item->_lockOwnerType);
        lockInfo._lockOwnerEditor = item->_lockEditorApp;
        lockInfo._lockTime = item->_lockTime;
        lockInfo._lockTimeout = item->_lockTimeout;
        lockInfo._lockToken = item->_lockToken;
        if (!_journal->updateLocalMetadata(
                item->_file, item->_modtime, item->_localModtimeNanoseconds, item->_localChangeTime, item->_size, item->_inode, lockInfo)) {
            qCWarning(lcEngineRun) << "Could not update local metadata for file" << item->_file;
        }
        _hasUnchangedItems = true;
        return;
    }

    // A failed update is an error of the item: it is reported with the
    // generic category and counts against the run like any other failure.
    auto fail = [&](const QString &message) {
        // Callers must return right after this, or the item would be completed a second time and
        // counted as unchanged.
        item->_status = SyncFileItem::NormalError;
        item->_instruction = REZIR_INSTRUCTION_ERROR;
        item->_errorString = message;
        Q_EMIT itemCompleted(item, ErrorCategory::General);
    };

    Vfs *vfs = _syncOptions._vfs.data();
    // The mode and time written below give the file another change time. A
    // file as discovery saw it takes the new one into its record; one
    // changed since keeps what discovery saw, and the next run looks into it.
    FileSystem::SeenEntry seen = item->seenLocalFileToReplace();
    seen.isDirectory = item->isDirectory();
    // Has to be asked before the first write below, because those writes change the very state
    // that is compared here.
    const bool asSeen = FileSystem::isUnchangedSinceDiscovery(filePath, seen, vfs);

    SyncJournalFileRecord prev;
    const bool hasPrev = _journal->getFileRecord(item->_file, &prev) && prev.isValid();
    bool modified = false;
    // Without a previous record there is no write bit to compare, so this step leaves the file's
    // mode alone.
    if (hasPrev
        && prev._remotePerm.hasPermission(RemotePermissions::PermWrite) != item->_remotePerm.hasPermission(RemotePermissions::PermWrite)) {
        modified = FileSystem::setFileReadOnlyWeak(filePath, isWriteProtected(*item));
    }
    if (item->_localPermissionsInvalid) {
        FileSystem::setFileReadOnly(filePath, isWriteProtected(*item));
    }
    // `modified` matters for a virtual file, where it selects updateMetadata instead of setModTime
    // further down.
    if (hasPrev && item->_size != prev._fileSize) {
        modified = true;
    }

    auto rec = item->toSyncJournalFileRecordWithInode(filePath);
    // The item may carry no checksum; the one from the previous record is kept then, as the new
    // record would otherwise be stored without it. The ignored-children flag is likewise only ever
    // added to, not cleared.
    if (rec._checksumHeader.isEmpty()) {
        rec._checksumHeader = prev._checksumHeader;
    }
    rec._ignoredChildrenRemote |= prev._ignoredChildrenRemote;

    if (item->_type == ItemTypeFile && vfs && vfs->mode() != Vfs::Off) {
        const auto result = vfs->convertToPlaceholder(filePath, *item, {}, Vfs::DatabaseMetadata);
        if (!result) {
            fail(tr("Could not update file: %1").arg(result.error()));
            return;
        }
        modified = true;
    }

    if (item->_type == ItemTypeVirtualFile) {
        // Picks the lock type under which the owner may keep writing: a token lock where the
        // server offers lock types, else a user lock. With lock types on offer, a user lock held
        // by this same account therefore still makes the file read-only, while its own token lock
        // falls through to the remote permissions.
        const auto lockOwnerTypeToSkipReadonly = _account->capabilities().filesLockTypeAvailable()
            ? SyncFileItemEnums::LockOwnerType::TokenLock
            : SyncFileItemEnums::LockOwnerType::UserLock;
        if (item->_locked == SyncFileItemEnums::LockStatus::LockedItem
            && (item->_lockOwnerType != lockOwnerTypeToSkipReadonly || item->_lockOwnerId != _account->davUser())) {
            qCDebug(lcEngineRun) << filePath << "file is locked: making it read only";
            FileSystem::setFileReadOnly(filePath, true);
        } else {
            qCDebug(lcEngineRun) << filePath << "file is not locked: making it"
                                 << (isWriteProtected(*item) ? "read only" : "read write");
            FileSystem::setFileReadOnlyWeak(filePath, isWriteProtected(*item));
        }
    }

    // A modified virtual file gets its time through the vfs. Otherwise the time is written only if
    // it is new: with 100 in both the item and the previous record, the file is not touched.
    if (modified && item->_type == ItemTypeVirtualFile && vfs) {
        const auto result = vfs->updateMetadata(*item, filePath, {});
        if (!result) {
            fail(tr("Could not update virtual file metadata: %1").arg(result.error()));
            return;
        }
    } else if (!hasPrev || item->_modtime != prev._modtime) {
        if (!FileSystem::setModTime(filePath, item->_modtime)) {
            fail(tr("Could not update file metadata: %1").arg(filePath));
            return;
        }
    }

    // Must follow the last write to the file, so that the change time noted is the final one, and
    // precede setFileRecord, which stores it.
    if (asSeen && !item->isDirectory() && item->noteLocalIdentity(filePath)) {
        rec._modtimeNanoseconds = item->_localModtimeNanoseconds;
        rec._changeTime = item->_localChangeTime;
    }
    // The journal comes last, so a step that fails earlier leaves the previous record in place.
    if (!_journal->setFileRecord(rec)) {
        qCWarning(lcEngineRun) << "Could not set file record to local DB" << rec.path();
        fail(tr("Could not set file record to local DB: %1").arg(rec.path()));
        return;
    }
    _hasUnchangedItems = true;
    Q_EMIT itemCompleted(item, ErrorCategory::Unspecified);
}

void SyncEngine::slotFolderDiscovered(bool local, const QString &folder)
{
    // Limits progress signals to one per 200 ms; folders found in between are dropped, not
    // reported later. The first call passes because the timer is not yet valid.
    if (_folderDiscoveredTimer.isValid() && _folderDiscoveredTimer.elapsed() < 200) {
        return;
    }
    _folderDiscoveredTimer.start();
    if (local) {
        _progressInfo->discoveringLocalFolder = folder;
        _progressInfo->discoveringRemoteFolder.clear();
    } else {
        _progressInfo->discoveringRemoteFolder = folder;
        _progressInfo->discoveringLocalFolder.clear();
    }
    Q_EMIT transmissionProgress(*_progressInfo);
}

void SyncEngine::slotDiscoveryFinished()
{
    if (!_discovery) {
        return;
    }
    qCInfo(lcEngineRun) << "#### Discovery end #################################################### "
                        << _stopWatch.addLapTime(QStringLiteral("Discovery Finished")) << "ms";

    if (!_journal->open()) {
        qCWarning(lcEngineRun) << "Bailing out, DB failure";
        failRun(tr("Cannot open the sync journal"));
        return;
    }
    _journal->commitIfNeededAndStartNewTransaction(QStringLiteral("Post discovery"));

    _progressInfo->discoveringRemoteFolder.clear();
    _progressInfo->discoveringLocalFolder.clear();
    _progressInfo->phase = ProgressInfo::Reconcile;
    Q_EMIT transmissionProgress(*_progressInfo);

    // Comes before the mass-deletion check, so the user is not asked about removals that an
    // incomplete discovery may have made up. The flag set here lets the next run pass without
    // another restart, and that run resets it below.
    if (shouldRestartSync()) {
        qCInfo(lcEngineRun) << "Restarting sync as discovery results might be incomplete.";
        _anotherSyncNeeded = FollowUpDelayed;
        _restartedForIncompleteDiscovery = true;
        finalize(false);
        return;
    }
    _restartedForIncompleteDiscovery = false;

    // True means a question is open: nothing more may happen here, and the run goes on from
    // cancelSyncOrContinue.
    if (handleMassDeletion()) {
        return;
    }
    if (!_remnantReadOnlyFolders.isEmpty()) {
        handleRemnantReadOnlyFolders();
    }
    finishSync();
}

// Wants a second discovery before removals are sent to the server, at most once in a row. Only
// runs without a vfs, or with one in WindowsCfApi mode, can ask for it.
bool SyncEngine::shouldRestartSync() const
{
    if (_restartedForIncompleteDiscovery) {
        return false;
    }
    if (_syncOptions._vfs && _syncOptions._vfs->mode() != Vfs::WindowsCfApi) {
        return false;
    }
    return std::any_of(_items.cbegin(), _items.cend(), [](const SyncFileItemPtr &item) {
        return item->_instruction == REZIR_INSTRUCTION_REMOVE && item->_direction == SyncFileItem::Up;
    });
}

// Asks the user if the run would remove everything it knows or more files than the threshold
// allows. With a threshold of 100, a count of 100 passes and 101 asks; a single removal asks too
// when nothing unchanged was seen. Returns true if the question was put.
bool SyncEngine::handleMassDeletion()
{
    ConfigFile cfg;
    const bool mayAsk = cfg.promptDeleteFiles() && !_syncOptions.isCmd();
    const bool everythingDeleted = _hasRemovals && !_hasUnchangedItems;

    qint64 count = 0;
    int side = 0;
    for (const auto &item : std::as_const(_items)) {
        if (item->_instruction != REZIR_INSTRUCTION_REMOVE) {
            continue;
        }
        // Each removed item has one vote, whatever its size: two folders going Down and one file
        // going Up give 1, so the question names Down. A tie does as well.
        side += item->_direction == SyncFileItem::Down ? 1 : -1;
        if (!item->isDirectory()) {
            ++count;
            continue;
        }
        // A removed folder adds the files that the journal lists below it, not itself. Purely
        // virtual files are left out of this count. If the listing fails, the count may be too
        // low, and the check goes on with it.
        const bool ok = _journal->listFilesInPath(item->_file.toUtf8(), [&count](const SyncJournalFileRecord &rec) {
            if (rec._type == ItemTypeFile || rec._type == ItemTypeVirtualFileDehydration) {
                ++count;
            }
        });
        if (!ok) {
            qCDebug(lcEngineRun) << "unable to find the number of files within a deleted folder:" << item->_file;
        }
    }

    if (!mayAsk || (!everythingDeleted && count <= cfg.deleteFilesThreshold())) {
        return false;
    }
    qCWarning(lcEngineRun) << "Many files are going to be deleted, asking the user";
    const auto direction = side >= 0 ? SyncFileItem::Down : SyncFileItem::Up;
    promptUserBeforePropagation(direction, [this](bool cancel) { cancelSyncOrContinue(cancel); });
    return true;
}

void SyncEngine::promptUserBeforePropagation(SyncFileItem::Direction direction, const std::function<void(bool)> &callback)
{
    auto *guard = new QObject();
    _massDeletionGuard = guard;
    QPointer<SyncEngine> self = this;
    QPointer<QObject> guardRef = guard;
    // The answer may come after the run was aborted or the engine is gone;
    // the guard is deleted by the first answer and by the end of the run, so
    // only the first answer to a question of the running run acts.
    Q_EMIT aboutToRemoveAllFiles(direction, [self, guardRef, callback](bool cancel) {
        if (!self || !guardRef) {
            return;
        }
        // Deleted before the callback runs, so a further answer arriving while the callback works
        // already finds the guard gone.
        delete guardRef.data();
        callback(cancel);
    });
}

void SyncEngine::cancelSyncOrContinue(bool cancel)
{
    if (cancel) {
        qCInfo(lcEngineRun) << "User aborted sync";
        finalize(false);
    } else {
        finishSync();
    }
}

// Protects local data when the server seems to have been set back to an older state. A download
// over an existing file becomes a conflict, and a removal coming from the server becomes a new
// upload. Virtual files stay removed, as they have no local content to upload; uploads and
// selective sync items are left as they are.
void SyncEngine::restoreOldFiles(SyncFileItemVector &items)
{
    for (const auto &item : std::as_const(items)) {
        if (item->_direction != SyncFileItem::Down || item->_isSelectiveSync) {
            continue;
        }
        if (item->_instruction == REZIR_INSTRUCTION_SYNC) {
            qCWarning(lcEngineRun) << "restoreOldFiles: RESTORING" << item->_file;
            item->_instruction = REZIR_INSTRUCTION_CONFLICT;
        } else if (item->_instruction == REZIR_INSTRUCTION_REMOVE && item->_type != ItemTypeVirtualFile
            && item->_type != ItemTypeVirtualFileDownload) {
            qCWarning(lcEngineRun) << "restoreOldFiles: RESTORING" << item->_file;
            item->_instruction = REZIR_INSTRUCTION_NEW;
            item->_direction = SyncFileItem::Up;
        }
    }
}

void SyncEngine::finishSync()
{
    const QByteArray databaseFingerprint = _journal->dataFingerprint();
    // An empty stored fingerprint means there is nothing to compare yet. The new one is stored
    // only in slotPropagationFinished, so after a run that failed, the next one finds the same
    // difference and restores again.
    if (!databaseFingerprint.isEmpty() && _discovery && _discovery->_dataFingerprint != databaseFingerprint) {
        qCInfo(lcEngineRun) << "data fingerprint changed, assume restore from backup" << databaseFingerprint
                            << _discovery->_dataFingerprint;
        restoreOldFiles(_items);
    }

    // Delayed paths get their own schedule; otherwise an immediate follow-up is set only if none
    // was chosen before.
    if (_discovery && _discovery->_followUpSyncNeeded) {
        if (!_discovery->_delayedSyncPaths.isEmpty()) {
            slotScheduleFilesDelayedSync();
        } else if (_anotherSyncNeeded == FollowUpNone) {
            _anotherSyncNeeded = FollowUpImmediate;
        }
    }
    if (_discovery && !_discovery->_delayedSyncCancellations.isEmpty()) {
        slotUnscheduleFilesDelayedSync();
    }
    // Unlike the step above, this replaces a follow-up that was already chosen, even a delayed
    // one.
    if (_discovery && _discovery->_hasUploadErrors && _discovery->_hasDownloadRemovals) {
        _anotherSyncNeeded = FollowUpImmediate;
    }

    qCInfo(lcEngineRun) << "#### Reconcile (aboutToPropagate) #################################################### "
                        << _stopWatch.addLapTime(QStringLiteral("Reconcile (aboutToPropagate)")) << "ms";
    // Discovery must be over by now: with the set empty, shouldDiscoverLocally answers false for
    // every path unless the style is FilesystemOnly.
    _localDiscoveryPaths.clear();
    Q_EMIT aboutToPropagate(_items);
    qCInfo(lcEngineRun) << "#### Reconcile (aboutToPropagate OK) #################################################### "
                        << _stopWatch.addLapTime(QStringLiteral("Reconcile (aboutToPropagate OK)")) << "ms";

    _progressInfo->phase = ProgressInfo::Propagation;
    Q_EMIT transmissionProgress(*_progressInfo);
    _progressInfo->startEstimateUpdates();

    _journal->commit(QStringLiteral("post treewalk"), true);

    _propagator = QSharedPointer<FernholdPropagator>::create(_account, _localPath, _remotePath, _journal, _bulkUploadBlackList);
    _propagator->setTransferJobFactory(std::make_shared<StandardTransferJobFactory>());
    _propagator->setSyncOptions(_syncOptions);
    _propagator->setExcludedFiles(_excludedFiles.get());
    connect(_propagator.data(), &FernholdPropagator::itemCompleted, this, &SyncEngine::slotItemCompleted);
    connect(_propagator.data(), &FernholdPropagator::progress, this, &SyncEngine::slotProgress);
    // Queued, so that the slot, which finalizes the run, is called from the event loop and not
    // from inside the propagator or the start() call below.
    connect(_propagator.data(), &FernholdPropagator::finished, this, &SyncEngine::slotPropagationFinished, Qt::QueuedConnection);
    connect(_propagator.data(), &FernholdPropagator::seenLockedFile, this, &SyncEngine::seenLockedFile);
    connect(_propagator.data(), &FernholdPropagator::touchedFile, this, &SyncEngine::slotAddTouchedFile);
    connect(_propagator.data(), &FernholdPropagator::insufficientLocalStorage, this, &SyncEngine::slotInsufficientLocalStorage);
    connect(_propagator.data(), &FernholdPropagator::insufficientRemoteStorage, this, &SyncEngine::slotInsufficientRemoteStorage);
    connect(_propagator.data(), &FernholdPropagator::newItem, this, &SyncEngine::slotNewItem);

    setNetworkLimits(_uploadLimit, _downloadLimit);

    // These three need the complete item list, so they must run before `_items` is moved away
    // below.
    deleteStaleDownloadInfos(_items);
    deleteStaleUploadInfos(_items);
    deleteStaleErrorBlacklistEntries(_items);
    _journal->commit(QStringLiteral("post stale entry removal"), true);

    // With nothing queued no started signal goes out, although the propagator is started either
    // way.
    if (_hasItemsToPropagate) {
        Q_EMIT started();
    }
    // Keeps its own pointers to local removals, since `_items` is about to be given away;
    // slotPropagationFinished needs them if the run fails. Items without a change time from
    // discovery are left out.
    _localRemovals.clear();
    for (const auto &item : std::as_const(_items)) {
        if (item->_instruction == REZIR_INSTRUCTION_REMOVE && item->_direction == SyncFileItem::Down && item->_localChangeTime != 0) {
            _localRemovals.append(item);
        }
    }
    _propagator->start(std::move(_items));
    // A moved-from container has no guaranteed content, so it is emptied explicitly for the next
    // run.
    _items.clear();

    qCInfo(lcEngineRun) << "#### Post-Reconcile end #################################################### "
                        << _stopWatch.addLapTime(QStringLiteral("Post-Reconcile Finished")) << "ms";
}

void SyncEngine::slotPropagationFinished(SyncFileItem::Status status)
{
    if (_propagator && _propagator->_needsAnotherSync && _anotherSyncNeeded == FollowUpNone) {
        _anotherSyncNeeded = FollowUpImmediate;
    }
    // A run that ended with blacklisted errors also accepts the server's fingerprint, though it is
    // finalized as unsuccessful below.
    if ((status == SyncFileItem::Success || status == SyncFileItem::BlacklistedError) && _discovery) {
        _journal->setDataFingerprint(_discovery->_dataFingerprint);
    }

    if (status != SyncFileItem::Success && _propagator) {
        // The user may have written since discovery into what a removal
        // that never came would have taken; the next run must not take it
        // for what discovery saw.
        PropagateLocalRemove::markWhatChangedBeforeItsRemoval(*_propagator, _localRemovals);
    }
    _localRemovals.clear();

    conflictRecordMaintenance();
    caseClashConflictRecordMaintenance();
    _journal->deleteStaleFlagsEntries();
    // Commits after the maintenance steps above, so that their changes are included.
    _journal->commit(QStringLiteral("All Finished."), false);

    _progressInfo->lastFinishedItem = SyncFileItem();
    _progressInfo->phase = ProgressInfo::Finished;
    Q_EMIT transmissionProgress(*_progressInfo);

    finalize(status == SyncFileItem::Success);
}

} // namespace FHX
