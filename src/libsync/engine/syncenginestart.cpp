// The start of a run: left-over work, the start checks, and the set-up of
// discovery.

#include "engine/syncengine.h"

#include "account/account.h"
#include "account/capabilities.h"
#include "common/encryptionstatusenums.h"
#include "common/filesystembase.h"
#include "common/syncjournaldb.h"
#include "common/syncjournalfilerecord.h"
#include "common/utility.h"
#include "common/vfs.h"
#include "discovery/discoveryphase.h"
#include "discovery/processdirectoryjob.h"
#include "e2ee/locktokencipher.h"
#include "e2ee/unlockencryptfolderapijob.h"
#include "engine/syncfilestatustracker.h"
#include "transfers/cleanuppollsjob.h"
#include "propagator/fernholdpropagator.h"
#include "propagator/progressinfo.h"
#include "rezir/excludedfiles.h"

#include <QtCore/QFileInfo>
#include <QtNetwork/QSslSocket>

namespace FHX {

Q_LOGGING_CATEGORY(lcEngineStart, "stratovel.sync.engine.start", QtInfoMsg)

void SyncEngine::startSync()
{
    // A start refused because a run is going on touches nothing: the
    // journal's lock tokens may be that run's own.
    if (s_anySyncRunning || _running) {
        return;
    }

    // Stays true when no journal exists yet, since there can be no stored lock tokens to release
    // then.
    bool locksReleased = true;
    if (_journal->exists()) {
        // Uploads still waiting for the server's answer are finished before
        // anything else looks at the tree; the run starts when they are done.
        if (!_journal->getPollInfos().isEmpty()) {
            qCInfo(lcEngineStart) << "Finish Poll jobs before starting a sync";
            auto *job = new CleanupPollsJob(_account, _journal, _localPath, _syncOptions._vfs, this);
            // The finished signal enters this method again from the top. That works only because
            // neither running flag has been set yet; otherwise the guard above would refuse the
            // second entry. Both signals are connected before the job starts, so an early end is
            // not missed.
            connect(job, &CleanupPollsJob::finished, this, &SyncEngine::startSync);
            connect(job, &CleanupPollsJob::aborted, this, &SyncEngine::slotCleanPollsJobAborted);
            job->start();
            return;
        }
        locksReleased = releaseLeftOverEncryptedFolderLocks();
    }

    if (!locksReleased) {
        // The start goes no further, but it ends like any run: a start that
        // just stopped here would leave its sync folder waiting for good.
        failRun(tr("A lock on an end-to-end encrypted folder left by an earlier sync could not be released: its key does not match."));
        return;
    }

    // Folders whose stored encryption status is lower than the one belonging to the server's
    // encryption version are scheduled here for remote discovery. Folders already at that status
    // are left alone.
    const auto apiStatus = EncryptionStatusEnums::itemEncryptionStatusFromApiVersion(_account->capabilities().clientSideEncryptionVersion());
    const auto dbStatus = EncryptionStatusEnums::itemEncryptionStatusToDbStatus(apiStatus);
    _journal->listAllE2eeFoldersWithEncryptionStatusLessThan(static_cast<int>(dbStatus),
        [this](const SyncJournalFileRecord &record) { _journal->schedulePathForRemoteDiscovery(record._path); });

    // Both flags go up together, and from here each early exit in this method goes through
    // failRun. A plain return would leave them set, and the guard at the top would turn down later
    // starts.
    s_anySyncRunning = true;
    _running = true;
    // Cleared before the checks below, because two of them raise it to FollowUpDelayed when they
    // fail.
    _anotherSyncNeeded = FollowUpNone;
    _clearTouchedFilesTimer.stop();
    _hasUnchangedItems = false;
    _hasRemovals = false;
    _seenConflictFiles.clear();
    _progressInfo->reset();

    if (!QFileInfo::exists(_localPath)) {
        // Set before failRun, so that the wish for a later retry is already in place when the run
        // ends.
        _anotherSyncNeeded = FollowUpDelayed;
        failRun(QStringLiteral("Unable to find local sync folder."));
        return;
    }

    const qint64 minFree = FernholdPropagator::criticalFreeSpaceLimit();
    const qint64 freeBytes = Utility::freeDiskSpace(_localPath);
    // A negative result means the free space is unknown, and the run goes on with only a warning.
    // This has to be tested before the limit: -1 is also less than minFree and would otherwise be
    // reported as a full disk.
    if (freeBytes < 0) {
        qCWarning(lcEngineStart) << "Could not determine free space available at" << _localPath;
    } else if (freeBytes < minFree) {
        qCWarning(lcEngineStart) << "Too little space available at" << _localPath << ". Have" << freeBytes
                                 << "bytes and require at least" << minFree << "bytes";
        _anotherSyncNeeded = FollowUpDelayed;
        //: Placeholders are postfixed with file sizes using Utility::octetsToString()
        failRun(tr("Only %1 are available, need at least %2 to start")
                    .arg(Utility::octetsToString(freeBytes), Utility::octetsToString(minFree)));
        return;
    } else {
        qCInfo(lcEngineStart) << "There are" << freeBytes << "bytes available at" << _localPath;
    }

    // What the previous run collected is dropped only after the folder and disk space checks, so a
    // start refused by those leaves the old items in place.
    _items.clear();
    _hasItemsToPropagate = false;
    // Logged before open() is called, because opening creates a missing journal and the answer
    // would then be the same in both cases.
    qCInfo(lcEngineStart) << (_journal->exists() ? "Sync with existing sync journal" : "New sync (no sync journal exists)");
    qCInfo(lcEngineStart).noquote() << "Using Qt " + QString::fromLatin1(qVersion()) + " SSL library "
            + QSslSocket::sslLibraryVersionString() + " on " + Utility::platformName();

    if (!_journal->open()) {
        qCWarning(lcEngineStart) << "No way to create a sync journal!";
        failRun(tr("Unable to open or create the local sync database. Make sure you have write access in the sync folder."));
        return;
    }

    _journal->clearEtagStorageFilter();
    // Conflict files are left out of the sync unless the server's capabilities ask for them to be
    // uploaded.
    _excludedFiles->setExcludeConflictFiles(!_account->capabilities().uploadConflictFiles());
    // A name is judged by the file system it is to live on, asked on every
    // run: a removable medium may be mounted at the folder's path since.
    _excludedFiles->setWindowsNameRules(FileSystem::namesFollowWindowsRules(_localPath));
    _lastLocalDiscoveryStyle = _localDiscoveryStyle;

    // In suffix mode only the name ending tells a placeholder from a real file. With an empty
    // suffix the placeholder of photo.jpg would itself be called photo.jpg, so the run must not
    // begin.
    if (_syncOptions._vfs && _syncOptions._vfs->mode() == Vfs::WithSuffix && _syncOptions._vfs->fileSuffix().isEmpty()) {
        failRun(tr("Using virtual files with suffix, but suffix is not set"));
        return;
    }

    bool ok = false;
    const QStringList selectiveSyncBlackList = _journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
    // The flag separates a failed read from a list that is really empty. Taking a failure for an
    // empty list would bring in folders the user has chosen not to sync.
    if (!ok) {
        qCWarning(lcEngineStart) << "Could not retrieve selective sync list from DB";
        failRun(tr("Unable to read the blacklist from the local database"));
        return;
    }
    qCInfo(lcEngineStart) << (selectiveSyncBlackList.isEmpty() ? "NOT Using Selective Sync" : "Using Selective Sync");

    // Needs the opened journal, and has to come before the root job starts so that the folders it
    // schedules are visited in this run.
    processCaseClashConflictsBeforeDiscovery();

    _stopWatch.start();
    _progressInfo->phase = ProgressInfo::Starting;
    Q_EMIT transmissionProgress(*_progressInfo);
    qCInfo(lcEngineStart) << "#### Discovery start ####################################################";
    qCInfo(lcEngineStart) << "Server" << _account->serverVersion() << (_account->isHttp2Supported() ? "Using HTTP/2" : "");
    _progressInfo->phase = ProgressInfo::Discovery;
    Q_EMIT transmissionProgress(*_progressInfo);

    _remnantReadOnlyFolders.clear();
    // Each run gets a fresh discovery object, so lists and settings of an earlier run cannot leak
    // into this one.
    _discovery = std::make_unique<DiscoveryPhase>();
    _discovery->_filesystemPermissionsReliable = _filesystemPermissionsReliable;
    _discovery->_acceptedInvalidNames = _acceptedInvalidFileNames;
    _discovery->_account = _account;
    // Only a plain pointer is handed over. The engine keeps ownership, so the exclude rules must
    // not be replaced while discovery is using them.
    _discovery->_excludedFiles = _excludedFiles.get();
    const QString excludeFilePath = _localPath + QStringLiteral(".sync-exclude.lst");
    // The sync folder may carry its own exclude list. It is loaded before the root job starts, so
    // its patterns already hold for the first directory listed.
    if (FileSystem::fileExists(excludeFilePath)) {
        _excludedFiles->addExcludeFilePath(excludeFilePath);
        _excludedFiles->reloadExcludeFiles();
    }
    _discovery->_journal = _journal;
    _discovery->_localRootPath = Utility::trailingSlashPath(_localPath);
    _discovery->_remoteRootPath = Utility::trailingSlashPath(_remotePath);
    _discovery->_options = _syncOptions;
    // The predicate captures the engine itself. This is sound because the engine owns the
    // discovery object through _discovery.
    _discovery->_discoverLocallyPredicate = [this](const QString &path) { return shouldDiscoverLocally(path); };
    _discovery->setBlackListedFolders(selectiveSyncBlackList);
    // The flag is used a second time here and the call overwrites it, so the check below speaks of
    // this read and not of the blacklist read above.
    _discovery->setAcceptedFolders(_journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, &ok));
    if (!ok) {
        qCWarning(lcEngineStart) << "Unable to read selective sync list, aborting.";
        failRun(tr("Unable to read from the sync journal."));
        return;
    }

    const auto &caps = _account->capabilities();
    _discovery->_forbiddenNames = caps.forbiddenFilenames();
    _discovery->_forbiddenBaseNames = caps.forbiddenFilenameBasenames();
    _discovery->_forbiddenExtensions = caps.forbiddenFilenameExtensions();
    _discovery->_forbiddenCharacters = caps.forbiddenFilenameCharacters();
    _discovery->_enforceWindowsNames = true;

    QString invalidFilenamePattern = caps.invalidFilenameRegex();
    // The test is for null, not for empty: an empty pattern that is not null is kept, and then no
    // pattern is set at all. The fallback serves only older servers without a pattern, and rejects
    // names such as "a:b.txt" or "what?.txt".
    if (invalidFilenamePattern.isNull() && _account->serverVersionInt() < 0x080100) {
        invalidFilenamePattern = QStringLiteral("[\\\\:?*\"<>|]");
    }
    if (!invalidFilenamePattern.isEmpty()) {
        _discovery->_invalidNamePattern = QRegularExpression(invalidFilenamePattern);
    }
    _discovery->_serverBlacklistedNames = caps.blacklistedFiles();
    _discovery->_ignoreHiddenFiles = _ignoreHiddenFiles;

    // These connections are made before the root job starts, so that no item or error reported
    // early is lost.
    connect(_discovery.get(), &DiscoveryPhase::itemDiscovered, this, &SyncEngine::slotItemDiscovered);
    connect(_discovery.get(), &DiscoveryPhase::newBigFolder, this, &SyncEngine::newBigFolder);
    connect(_discovery.get(), &DiscoveryPhase::existingFolderNowBig, this, &SyncEngine::existingFolderNowBig);
    connect(_discovery.get(), &DiscoveryPhase::fatalError, this, [this](const QString &errorString, ErrorCategory category) {
        // The error is sent before finalize, so listeners learn the reason before the run is wound
        // up.
        Q_EMIT syncError(errorString, category);
        finalize(false);
    });
    connect(_discovery.get(), &DiscoveryPhase::finished, this, &SyncEngine::slotDiscoveryFinished);
    connect(_discovery.get(), &DiscoveryPhase::silentlyExcluded, _statusTracker.get(),
        &SyncFileStatusTracker::slotAddSilentlyExcluded);
    connect(_discovery.get(), &DiscoveryPhase::remnantReadOnlyFolderDiscovered, this, &SyncEngine::remnantReadOnlyFolderDiscovered);

    // Zero stands in when the journal holds no time of an earlier sync.
    const qint64 lastSyncTime = _journal->keyValueStoreGetInt(QStringLiteral("last_sync"), 0);
    ProcessDirectoryJob *rootJob = nullptr;
    const auto &single = _singleItemDiscoveryOptions;
    if (single.isValid()) {
        // The exclusive list restricts discovery to the one target file. It is filled even when no
        // directory item is given, in which case the search still begins at the root.
        _discovery->_listExclusiveFiles.clear();
        _discovery->_listExclusiveFiles.append(single.targetFile);
    }
    if (single.isValid() && single.targetDirectoryItem) {
        _discovery->_dataFingerprint = _journal->dataFingerprint();
        ProcessDirectoryJob::PathTuple path;
        // The four paths are the same because the start directory is taken as not renamed in this
        // run, neither locally nor on the server.
        path.dbPath = path.targetPath = path.serverPath = path.localPath = single.targetDirectory;
        SyncJournalFileRecord dirRecord;
        // A successful read may still find no row, so the record's own validity is tested as well.
        const bool known = _journal->getFileRecord(single.targetDirectoryItem->_file, &dirRecord) && dirRecord.isValid();
        const auto queryMode = known ? ProcessDirectoryJob::NormalQuery : ProcessDirectoryJob::ParentDontExist;
        // Without virtual files everything is kept local. With them, a directory the journal does
        // not know starts as OnlineOnly, so its contents are not downloaded at once; a known one
        // uses its stored pin state, or Unspecified when none is stored.
        PinState pinState = PinState::AlwaysLocal;
        if (_syncOptions._vfs && _syncOptions._vfs->mode() != Vfs::Off) {
            if (!known) {
                pinState = PinState::OnlineOnly;
            } else {
                const auto stored = _journal->internalPinStates().rawForPath(single.targetDirectoryItem->_file.toUtf8());
                pinState = stored ? *stored : PinState::Unspecified;
            }
        }
        rootJob = new ProcessDirectoryJob(_discovery.get(), pinState, path, single.targetDirectoryItem, {}, queryMode,
            lastSyncTime, _discovery.get());
    } else {
        rootJob = new ProcessDirectoryJob(_discovery.get(), PinState::AlwaysLocal, lastSyncTime, _discovery.get());
    }
    _discovery->startRootJob(rootJob);
    connect(rootJob, &ProcessDirectoryJob::etag, this, &SyncEngine::slotRootEtagReceived);
    connect(rootJob, &ProcessDirectoryJob::updatedRootFolderQuota, _account.data(), &Account::rootFolderQuotaChanged);
    connect(rootJob, &ProcessDirectoryJob::rootFileIdReceived, this, &SyncEngine::slotRootFileIdReceived);
    connect(_discovery.get(), &DiscoveryPhase::addErrorToGui, this, &SyncEngine::addErrorToGui);
}

// Schedules the parent folder of each recorded case clash for remote discovery, so the clash is
// looked at again even if nothing else changed there. The set keeps a folder from being scheduled
// twice: "a/b/x.txt" and "a/b/X.txt" both give "a/b".
void SyncEngine::processCaseClashConflictsBeforeDiscovery()
{
    QSet<QByteArray> parents;
    const auto paths = _journal->caseClashConflictRecordPaths();
    for (const QByteArray &path : paths) {
        const int slash = path.lastIndexOf('/');
        // The index is -1 for a file directly in the sync folder and 0 for a leading slash.
        // Neither leaves a parent name to schedule.
        if (slash <= 0) {
            continue;
        }
        parents.insert(path.left(slash));
    }
    for (const QByteArray &parent : std::as_const(parents)) {
        _journal->schedulePathForRemoteDiscovery(parent);
    }
}

// Starts one unlock job for each folder still recorded as locked and does not wait for any of
// them. The result therefore says only whether each stored token could be decrypted, not whether
// the server has released the lock.
bool SyncEngine::releaseLeftOverEncryptedFolderLocks()
{
    bool allReleased = true;
    const auto lockedFolders = _journal->e2EeLockedFolders();
    for (const auto &[folderId, storedToken] : lockedFolders) {
        qCInfo(lcEngineStart) << "start unlock job for folderId:" << folderId;
        const auto token = LockTokenCipher::decryptToken(_account, storedToken);
        if (!token) {
            qCWarning(lcEngineStart) << "decrypt failed";
            // No later start could open it either: the entry would stop
            // every run of this folder. The server lets the lock expire.
            _journal->deleteE2EeLockedFolder(folderId);
            // The loop goes on, so the other folders still get their unlock jobs. This start
            // fails, but the next one no longer meets the deleted entry.
            allReleased = false;
            continue;
        }
        auto *unlockJob = new UnlockEncryptFolderApiJob(_account, folderId, *token, _journal, this);
        // Changes an interrupted run left half done are thrown away; those of
        // a run that finished them and only failed to unlock stay.
        unlockJob->setShouldRollbackMetadataChanges(!_journal->isE2EeLockedFolderCommitted(folderId));
        unlockJob->start();
    }
    return allReleased;
}

} // namespace FHX
