// The folder's side of one sync run: preparing and starting the engine,
// relaying its reports, and turning its end into a result.

#include "folders/folder.h"

#include "account/account.h"
#include "account/capabilities.h"
#include "config/configfile.h"
#include "config/logger.h"
#include "config/theme.h"
#include "engine/localdiscoverytracker.h"
#include "folders/folderhost.h"
#include "folders/folderwatcher.h"
#include "propagator/progressdispatcher.h"
#include "rezir/excludedfiles.h"
#include "folders/syncrunfilelog.h"

#include <QtCore/QDir>
#include <QtCore/QLoggingCategory>
#include <QtCore/QTimer>
#include <QtNetwork/QSslSocket>

#include <optional>

namespace FHX {

Q_LOGGING_CATEGORY(lcFolderSyncRun, "stratovel.gui.foldersyncrun", QtInfoMsg)

namespace {

// Read once per process, at the first run.
std::chrono::milliseconds fullLocalDiscoveryInterval()
{
    // The lambda initialises a function-local static, so its body runs for the first caller and
    // later calls return the stored value.
    static const std::chrono::milliseconds interval = [] {
        auto value = ConfigFile().fullLocalDiscoveryInterval();
        const QByteArray env = qgetenv("FERNHOLD_FULL_LOCAL_DISCOVERY_INTERVAL");
        bool ok = false;
        const qint64 fromEnv = env.toLongLong(&ok);
        // The environment value replaces the configured one only when it parses as a whole number.
        // Zero and negative numbers are accepted, and a negative one switches off the periodic
        // full discovery in startSync.
        if (!env.isEmpty() && ok) {
            value = std::chrono::milliseconds(fromEnv);
        }
        return value;
    }();
    return interval;
}

} // namespace

// startSync calls this for each run that gets past its early returns, so a changed setting or
// server capability reaches the engine with the next run, not the current one.
SyncOptions Folder::buildSyncOptions() const
{
    const ConfigFile cfg;
    const AccountPtr account = _accountState->account();
    SyncOptions opt;
    const auto newFolderLimit = cfg.newBigFolderSizeLimit();
    // The configured number is multiplied by a million: 500 becomes 500000000. A limit that is
    // switched off becomes -1.
    opt._newBigFolderSizeLimit = newFolderLimit.first ? newFolderLimit.second * 1000LL * 1000LL : -1;
    opt._confirmExternalStorage = cfg.confirmExternalStorage();
    opt._moveFilesToTrash = cfg.moveToTrash();
    opt._vfs = _vfs;

    const int maxParallel = account->capabilities().maxConcurrentChunkUploads();
    // A positive number from the server wins. Otherwise HTTP/2 gets 20 parallel jobs and older
    // connections 6.
    opt._parallelNetworkJobs = maxParallel > 0 ? maxParallel : (account->isHttp2Supported() ? 20 : 6);

    opt.setMinChunkSize(cfg.minChunkSize());
    const qint64 capabilityMax = account->capabilities().maxChunkSize();
    opt.setMaxChunkSize(capabilityMax != 0 ? capabilityMax : cfg.maxChunkSize());
    // Without a maximum from the server, the configured chunk size is held between the configured
    // bounds: with bounds 5 and 100, a size of 200 gives 100 and a size of 2 gives 5. The lower
    // bound is applied last, so it wins if the two contradict each other.
    opt._initialChunkSize = capabilityMax != 0
        ? capabilityMax
        : std::max(cfg.minChunkSize(), std::min(cfg.maxChunkSize(), cfg.chunkSize()));

    // The environment comes after the assignments above so that they cannot overwrite it, and the
    // check of the chunk sizes comes last so that it sees the final values.
    opt.fillFromEnvironmentVariables();
    opt.verifyChunkSizes();
    return opt;
}

void Folder::applyNetworkLimits()
{
    const AccountPtr account = _accountState->account();
    // Zero is passed unless the setting is positive; a positive one sends the limit times 1000, so
    // 80 becomes 80000. The engine takes the upload limit first.
    const int download = account->downloadLimitSetting() > 0 ? int(account->downloadLimit() * 1000) : 0;
    const int upload = account->uploadLimitSetting() > 0 ? int(account->uploadLimit() * 1000) : 0;
    _engine->setNetworkLimits(upload, download);
}

// Prepares a run and posts the engine's start without waiting for it. The outcome arrives later
// through slotSyncFinished, which reads the start timer and the result that are reset here.
void Folder::startSync()
{
    _silenceErrorsUntilNextSync = false;

    const auto singleItem = _engine->singleItemDiscoveryOptions();
    if (singleItem.targetDirectoryItem && singleItem.targetDirectoryItem->_type != ItemTypeDirectory
        && singleItem.targetDirectoryItem->_type != ItemTypeVirtualDirectory) {
        qCCritical(lcFolderSyncRun) << "startSync only accepts directory SyncFileItem, not a file.";
    }

    // This return has to come before the timer and the result are reset, or the run in progress
    // would lose its start time and its collected errors.
    if (isBusy()) {
        qCWarning(lcFolderSyncRun) << "The sync engine is still running; the new sync request is dropped.";
        return;
    }

    _timeSinceLastSyncStart.start();
    startSyncResult(SyncResult::SyncPrepare);
    Q_EMIT syncStateChange();

    qCInfo(lcFolderSyncRun) << "*** Start syncing " << remoteUrl().toString() << " -"
                            << "Tessarine" << "client version" << Theme::instance()->version();

    _fileLog->start(path());

    // The error string recorded here is what makes slotSyncFinished report an error. That call is
    // queued, so the caller gets control back before the run is declared finished.
    if (!reloadExcludes()) {
        slotSyncError(tr("Could not read system exclude file"), ErrorCategory::General);
        QMetaObject::invokeMethod(this, [this] { slotSyncFinished(false); }, Qt::QueuedConnection);
        return;
    }

    applyNetworkLimits();
    _engine->setSyncOptions(buildSyncOptions());

    const auto interval = fullLocalDiscoveryInterval();
    const bool hasDoneFullLocalDiscovery = _timeSinceLastFullLocalDiscovery.isValid();
    // A negative interval disables the periodic scan. With 3600000, a full scan is due once more
    // than an hour has passed since the last one counted, and also when none has been counted yet.
    const bool periodicFullLocalDiscoveryNow = interval.count() >= 0
        && (!hasDoneFullLocalDiscovery || _timeSinceLastFullLocalDiscovery.hasExpired(interval.count()));

    // A single-item run hands over just its target directory as the path to look at. The root "/"
    // is no restriction, so it takes the ordinary choice below.
    if (singleItem.isValid() && singleItem.targetDirectory != QLatin1String("/")) {
        qCInfo(lcFolderSyncRun) << "Going to sync just one file";
        _engine->setLocalDiscoveryOptions(LocalDiscoveryEnums::DatabaseAndFilesystem, {singleItem.targetDirectory});
        // Reading from the database is allowed only if the watcher can be relied on to have
        // reported changes since a full scan. Without a counted full scan this test fails even
        // when the periodic scan is disabled.
        _localDiscoveryTracker->startSyncPartialDiscovery();
    } else if (_folderWatcher && _folderWatcher->isReliable() && hasDoneFullLocalDiscovery
        && !periodicFullLocalDiscoveryNow) {
        qCInfo(lcFolderSyncRun) << "Allowing local discovery to read from the database";
        _engine->setLocalDiscoveryOptions(
            LocalDiscoveryEnums::DatabaseAndFilesystem, _localDiscoveryTracker->localDiscoveryPaths());
        _localDiscoveryTracker->startSyncPartialDiscovery();
    } else {
        qCInfo(lcFolderSyncRun) << "Forbidding local discovery to read from the database";
        _engine->setLocalDiscoveryOptions(LocalDiscoveryEnums::FilesystemOnly);
        _localDiscoveryTracker->startSyncFullDiscovery();
    }

    _engine->setIgnoreHiddenFiles(_definition.ignoreHiddenFiles);
    _engine->setFilesystemPermissionsReliable(_folderWatcher && _folderWatcher->canSetPermissions());

    correctPlaceholderFiles();

    // The call is posted to the engine's event loop with the engine as its context, so it is
    // dropped if the engine is destroyed first. All options have to be set before this point.
    QMetaObject::invokeMethod(_engine.get(), &SyncEngine::startSync, Qt::QueuedConnection);

    Q_EMIT syncStarted();
}

// Lasts until the next startSync clears it. Meanwhile failed items become soft errors, error
// messages are dropped, and a run that has already collected errors ends as a success.
void Folder::setSilenceErrorsUntilNextSync(bool silenceErrors)
{
    _silenceErrorsUntilNextSync = silenceErrors;
}

void Folder::slotSyncStarted()
{
    qCInfo(lcFolderSyncRun) << "#### Propagation start ####################################################";
    _syncResult.setStatus(SyncResult::SyncRunning);
    Q_EMIT syncStateChange();
}

void Folder::slotLogPropagationStart()
{
    _fileLog->appendLapLine(QStringLiteral("Propagation starts"));
}

void Folder::slotTransmissionProgress(const ProgressInfo &progress)
{
    Q_EMIT progressInfo(progress);
    ProgressDispatcher::instance()->setProgressInfo(alias(), progress);
}

void Folder::slotItemCompleted(const SyncFileItemPtr &item, ErrorCategory category)
{
    // Items without an action and pure metadata updates are left out of the result, the run's log
    // and the dispatcher.
    if (item->_instruction == REZIR_INSTRUCTION_NONE || item->_instruction == REZIR_INSTRUCTION_UPDATE_METADATA) {
        return;
    }
    // The item is changed in place before it is passed on, so the result, the log and the
    // dispatcher all see the softened status.
    if (_silenceErrorsUntilNextSync && item->_status != SyncFileItem::NoStatus
        && item->_status != SyncFileItem::Success) {
        item->_errorString.clear();
        item->_status = SyncFileItem::SoftError;
    }
    _syncResult.processCompletedItem(item);
    _fileLog->appendItemLine(*item);
    ProgressDispatcher::instance()->itemCompleted(alias(), item, category);
}

void Folder::slotSyncError(const QString &message, ErrorCategory category)
{
    if (_silenceErrorsUntilNextSync) {
        return;
    }
    // These strings decide in slotSyncFinished whether the run failed; a silenced message returns
    // above and leaves no trace there.
    _syncResult.appendErrorString(message);
    ProgressDispatcher::instance()->syncError(alias(), message, category);
}

void Folder::slotAddErrorToGui(SyncFileItem::Status status, const QString &errorMessage, const QString &subject,
    ErrorCategory category)
{
    ProgressDispatcher::instance()->addErrorToGui(alias(), status, errorMessage, subject, category);
}

void Folder::slotSyncFinished(bool success)
{
    qCInfo(lcFolderSyncRun) << "Client version" << Theme::instance()->version() << " Qt" << qVersion() << " SSL "
                            << QSslSocket::sslLibraryVersionString();

    // The collected strings, not the success argument, decide on the error status. The argument
    // matters only for the full discovery timer below.
    const bool syncError = !_syncResult.errorStrings().isEmpty();
    if (syncError) {
        qCWarning(lcFolderSyncRun) << "SyncEngine finished with ERROR";
    } else {
        qCInfo(lcFolderSyncRun) << "SyncEngine finished without problem.";
    }
    _fileLog->endRun();
    showSyncResultPopup();

    const auto anotherSyncNeeded = _engine->isAnotherSyncNeeded();

    // The first match wins: a paused folder with files left unsynced ends as Problem, not as
    // Paused.
    if (syncError) {
        _syncResult.setStatus(_silenceErrorsUntilNextSync ? SyncResult::Success : SyncResult::Error);
    } else if (_syncResult.foundFilesNotSynced()) {
        _syncResult.setStatus(SyncResult::Problem);
    } else if (_definition.paused) {
        _syncResult.setStatus(SyncResult::Paused);
    } else {
        _syncResult.setStatus(SyncResult::Success);
    }

    const auto status = _syncResult.status();
    // Problem resets the count as Success does. The scheduler derives its back-off and its timed
    // retries from this number.
    if (status == SyncResult::Success || status == SyncResult::Problem) {
        _consecutiveFailingSyncs = 0;
    } else {
        ++_consecutiveFailingSyncs;
        qCInfo(lcFolderSyncRun) << "the last" << _consecutiveFailingSyncs << "syncs failed";
    }

    // Only a successful run that read the whole file system restarts the interval. Partial runs
    // leave it running, so frequent small syncs cannot put off the next full scan.
    if ((status == SyncResult::Success || status == SyncResult::Problem) && success
        && _engine->lastLocalDiscoveryStyle() == LocalDiscoveryEnums::FilesystemOnly) {
        _timeSinceLastFullLocalDiscovery.start();
    }

    Q_EMIT syncStateChange();

    // The delay lets the duration and timers below be set before receivers of syncFinished read
    // them.
    QTimer::singleShot(200, this, &Folder::slotEmitFinishedDelayed);

    _lastSyncDuration = _timeSinceLastSyncStart.elapsed();
    _timeSinceLastSyncDone.start();

    if (anotherSyncNeeded == FollowUpImmediate) {
        ++_consecutiveFollowUpSyncs;
        qCInfo(lcFolderSyncRun) << "another sync was requested by the finished sync, this has"
                                << "happened" << _consecutiveFollowUpSyncs << "times";
        // Immediate follow-ups are limited to three in a row. A fourth request only raises the
        // count, and a run that ends without such a request sets it back to zero.
        if (_consecutiveFollowUpSyncs <= 3) {
            _scheduleSelfTimer.start();
        }
    } else {
        _consecutiveFollowUpSyncs = 0;
    }
}

void Folder::slotEmitFinishedDelayed()
{
    Q_EMIT syncFinished(_syncResult);

    const auto status = _syncResult.status();
    // The ETag is requested only after a usable run in which at least one item was new, deleted,
    // renamed, updated or in conflict.
    if ((status == SyncResult::Success || status == SyncResult::Problem)
        && (_syncResult.firstItemNew() || _syncResult.firstItemDeleted() || _syncResult.firstItemRenamed()
            || _syncResult.firstItemUpdated() || _syncResult.firstNewConflictItem())) {
        slotRunEtagJob();
    }
}

void Folder::showSyncResultPopup()
{
    if (_syncResult.firstItemError()) {
        postResultLog(_syncResult.firstItemError()->destination(), false, _syncResult.numErrorItems());
    }
    if (_syncResult.firstNewConflictItem()) {
        postResultLog(_syncResult.firstNewConflictItem()->destination(), true, _syncResult.numNewConflictItems());
    }
    qCInfo(lcFolderSyncRun) << "Folder" << _syncResult.folder() << "sync result: " << _syncResult.status();
}

// The named file is one of the count, so the text mentions one fewer: a count of 3 reads as the
// file and 2 others.
void Folder::postResultLog(const QString &file, bool conflict, int count)
{
    if (count <= 0) {
        return;
    }
    const QString nativeFile = QDir::toNativeSeparators(file);
    QString text;
    if (conflict) {
        text = count == 1 ? tr("%1 has a sync conflict. Please check the conflict file!").arg(nativeFile)
                          : tr("%1 and %n other file(s) have sync conflicts.", "", count - 1).arg(nativeFile);
    } else {
        text = count == 1
            ? tr("%1 could not be synced due to an error. See the log for details.").arg(nativeFile)
            : tr("%1 and %n other file(s) could not be synced due to errors. See the log for details.", "", count - 1)
                  .arg(nativeFile);
    }
    Logger::instance()->postGuiLog(tr("Sync Activity"), text);
}

void Folder::slotFolderConflicts(const QString &folder, const QStringList &conflictPaths)
{
    if (folder != alias()) {
        return;
    }
    // The number of old conflicts is only raised to fit the list. With 5 paths, 2 new and 1 old
    // conflict, the old count becomes 3; a shorter list changes nothing.
    if (conflictPaths.size() > _syncResult.numNewConflictItems() + _syncResult.numOldConflictItems()) {
        _syncResult.setNumOldConflictItems(int(conflictPaths.size()) - _syncResult.numNewConflictItems());
    }
}

void Folder::slotTerminateSync()
{
    qCInfo(lcFolderSyncRun) << "folder " << alias() << " Terminating!";
    // An idle engine is left alone, so the status of the last finished run is kept.
    if (_engine->isSyncRunning()) {
        _engine->abort();
        setSyncState(SyncResult::SyncAbortRequested);
    }
}

void Folder::slotScheduleThisFolder()
{
    if (_host) {
        _host->scheduleFolder(this);
    }
}

} // namespace FHX
