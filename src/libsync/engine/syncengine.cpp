/*
 * Sets up the engine, relays progress and errors during a run, and brings the run to its end. The
 * failure paths here, from failRun(), from an abort during discovery and from an aborted poll
 * cleanup, meet in finalize(), which lets go of the discovery phase, frees the process-wide flag,
 * emits finished() and then clears the state of the run. An abort during propagation merely tells
 * the propagator to stop, and the run ends later.
 */
#include "engine/syncengine.h"

#include "account/account.h"
#include "common/asserts.h"
#include "common/syncjournaldb.h"
#include "common/utility.h"
#include "discovery/discoveryphase.h"
#include "engine/syncfilestatustracker.h"
#include "propagator/fernholdpropagator.h"
#include "propagator/progressinfo.h"
#include "rezir/excludedfiles.h"

#include <QtCore/QDateTime>

namespace FHX {

Q_LOGGING_CATEGORY(lcEngineImpl, "stratovel.sync.engine", QtInfoMsg)

const QLoggingCategory &lcEngine()
{
    return lcEngineImpl();
}

bool SyncEngine::s_anySyncRunning = false;

SyncEngine::SyncEngine(AccountPtr account, const QString &localPath, const SyncOptions &syncOptions,
    const QString &remotePath, SyncJournalDb *journal)
    : _account(std::move(account))
    , _localPath(localPath)
    , _remotePath(remotePath)
    , _journal(journal)
    , _progressInfo(std::make_unique<ProgressInfo>())
    , _syncOptions(syncOptions)
{
    // Queued connections and QVariant can carry these types only once the meta-type system knows
    // them.
    qRegisterMetaType<SyncFileItem>("SyncFileItem");
    qRegisterMetaType<SyncFileItemPtr>("SyncFileItemPtr");
    qRegisterMetaType<SyncFileItem::Status>("SyncFileItem::Status");
    qRegisterMetaType<SyncFileStatus>("SyncFileStatus");
    qRegisterMetaType<SyncFileItemVector>("SyncFileItemVector");
    qRegisterMetaType<SyncFileItem::Direction>("SyncFileItem::Direction");

    FHX_ASSERT(localPath.endsWith(QLatin1Char('/')));

    _excludedFiles = std::make_unique<ExcludedFiles>(localPath);
    _statusTracker = std::make_unique<SyncFileStatusTracker>(this);

    // finalize() starts this timer, so the slot runs 30 seconds (30000 ms) after a run ended;
    // another run ending within that time starts the wait over.
    _clearTouchedFilesTimer.setSingleShot(true);
    _clearTouchedFilesTimer.setInterval(30000);
    connect(&_clearTouchedFilesTimer, &QTimer::timeout, this, &SyncEngine::slotClearTouchedFiles);
    _touchedFilesClock.start();

    // Every run, successful or not, moves the time the next discovery
    // compares modification times against.
    connect(this, &SyncEngine::finished, this, [this](bool) {
        // Connected during construction, so receivers that connect directly to the finished engine
        // later find the new time already stored.
        if (_journal) {
            _journal->keyValueStoreSet(QStringLiteral("last_sync"), QDateTime::currentSecsSinceEpoch());
        }
    });
}

SyncEngine::~SyncEngine()
{
    abort();
    // An abort during propagation ends the run only later, after this engine
    // is gone; the process-wide flag must not stay set, or no engine of the
    // process could ever start a run again.
    if (_running) {
        s_anySyncRunning = false;
    }
    _excludedFiles.reset();
}

void SyncEngine::finalize(bool success)
{
    setSingleItemDiscoveryOptions({});
    qCInfo(lcEngine) << "Sync run took " << _stopWatch.addLapTime(QStringLiteral("Sync Finished")) << "ms";
    _stopWatch.stop();

    // Does nothing when abort() has already released the phase.
    releaseDiscovery();
    // An answer to a mass-deletion question of this run must not act on a
    // later state of the engine.
    delete _massDeletionGuard.data();

    // Both flags fall before the signal, so receivers of finished() see an idle engine. The
    // propagator is reset only further down, so a directly connected receiver can still reach it
    // through getPropagator().
    s_anySyncRunning = false;
    _running = false;
    Q_EMIT finished(success);

    if (_account && _account->shouldSkipE2eeMetadataChecksumValidation()) {
        qCInfo(lcEngine) << "shouldSkipE2eeMetadataChecksumValidation was set. Sync is finished, so resetting it...";
        _account->resetShouldSkipE2eeMetadataChecksumValidation();
    }

    _propagator.reset();
    _seenConflictFiles.clear();
    _uniqueErrors.clear();
    _localDiscoveryPaths.clear();
    // The discovery options hold for one run. Unless they are set again, the next run reads the
    // whole local tree from disk.
    _localDiscoveryStyle = LocalDiscoveryEnums::FilesystemOnly;
    _clearTouchedFilesTimer.start();
    _acceptedInvalidFileNames.clear();
}

void SyncEngine::failRun(const QString &message)
{
    // The error goes out before finished(), so a receiver knows the reason when the run ends.
    Q_EMIT syncError(message, ErrorCategory::General);
    finalize(false);
}

// During propagation the run is still marked as running when this returns. During discovery it
// ends at once, with finished(false) emitted before the return. With neither object present this
// does nothing.
void SyncEngine::abort()
{
    if (_propagator) {
        qCInfo(lcEngine) << "Aborting sync in propagator...";
        _propagator->abort();
    } else if (_discovery) {
        releaseDiscovery();
        qCInfo(lcEngine) << "Aborting sync in discovery...";
        finalize(false);
    }
}

void SyncEngine::releaseDiscovery()
{
    if (!_discovery) {
        return;
    }
    // This may run inside one of the phase's signals: it is deleted later.
    // What it still waits for stops now, as the journal and this engine may
    // be gone by then; nothing more of it reaches the engine either (a second
    // listing's error would end the run twice).
    _discovery->disconnect(this);
    // Has to follow the disconnect, or a signal sent while the phase stops could call back into
    // the engine.
    _discovery->abort();
    // release() empties the pointer at once, so a second call returns early although the object
    // lives until the event loop deletes it.
    _discovery.release()->deleteLater();
}

// The limits are stored even when nothing is being propagated; a propagator at work takes them
// over immediately.
void SyncEngine::setNetworkLimits(int upload, int download)
{
    _uploadLimit = upload;
    _downloadLimit = download;
    if (!_propagator) {
        return;
    }
    _propagator->_uploadRateLimit = upload;
    _propagator->_downloadRateLimit = download;
    if (upload != 0 || download != 0) {
        qCInfo(lcEngine) << "Network Limits (down/up) " << upload << download;
    }
}

void SyncEngine::slotItemCompleted(const SyncFileItemPtr &item, ErrorCategory category)
{
    // Progress is brought up to date first, so receivers of itemCompleted() find the item already
    // counted.
    _progressInfo->setProgressComplete(*item);
    Q_EMIT transmissionProgress(*_progressInfo);
    Q_EMIT itemCompleted(item, category);
    detectFileLock(item);
}

void SyncEngine::slotProgress(const SyncFileItem &item, qint64 current)
{
    _progressInfo->setProgressItem(item, current);
    Q_EMIT transmissionProgress(*_progressInfo);
}

void SyncEngine::slotNewItem(const SyncFileItemPtr &item)
{
    _progressInfo->adjustTotalsForFile(*item);
}

// Reports a given text once per run: ten files failing with the same message give one syncError().
// finalize() empties the set, so the next run may report it again.
void SyncEngine::slotSummaryError(const QString &message)
{
    if (_uniqueErrors.contains(message)) {
        return;
    }
    _uniqueErrors.insert(message);
    Q_EMIT syncError(message, ErrorCategory::General);
}

void SyncEngine::slotInsufficientLocalStorage()
{
    slotSummaryError(tr("Disk space is low: Downloads that would reduce free space below %1 were skipped.")
                         .arg(Utility::octetsToString(FernholdPropagator::freeSpaceLimit())));
}

void SyncEngine::slotInsufficientRemoteStorage()
{
    // Shares the set of slotSummaryError() but cannot call it, because that would report the
    // General category.
    const QString message = tr("There is insufficient space available on the server for some uploads.");
    if (_uniqueErrors.contains(message)) {
        return;
    }
    _uniqueErrors.insert(message);
    Q_EMIT syncError(message, ErrorCategory::InsufficientRemoteStorage);
}

void SyncEngine::slotCleanPollsJobAborted(const QString &error, ErrorCategory category)
{
    Q_EMIT syncError(error, category);
    finalize(false);
}

void SyncEngine::slotRootEtagReceived(const QByteArray &etag, const QDateTime &time)
{
    // The first non-empty etag is kept and later ones are ignored. An empty one is passed on but
    // does not block the next.
    if (!_rootEtag.isEmpty()) {
        return;
    }
    qCDebug(lcEngine) << "Root etag:" << etag;
    _rootEtag = etag;
    Q_EMIT rootEtag(_rootEtag, time);
}

void SyncEngine::slotRootFileIdReceived(qlonglong fileId)
{
    // A separate flag marks the id as seen, since a value of 0 could not tell an unset id from a
    // received one.
    if (_rootFileIdSeen) {
        return;
    }
    _rootFileId = fileId;
    _rootFileIdSeen = true;
    Q_EMIT rootFileIdReceived(fileId);
}

void SyncEngine::remnantReadOnlyFolderDiscovered(const SyncFileItemPtr &item)
{
    _remnantReadOnlyFolders.append(item);
}

} // namespace FHX
