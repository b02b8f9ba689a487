#include "discovery/processdirectoryjob.h"

#include "account/abstractnetworkjob.h"
#include "account/account.h"
#include "common/asserts.h"
#include "common/filesystembase.h"
#include "common/syncjournaldb.h"
#include "common/utility.h"
#include "common/vfs.h"
#include "discovery/discoveryphase.h"
#include "discovery/discoverysinglelocaldirectoryjob.h"
#include "e2ee/clientsideencryption.h"

#include <QtCore/QHash>
#include <QtCore/QThreadPool>
#include <QtCore/QTimer>

#include <algorithm>

namespace FHX {

ProcessDirectoryJob::ProcessDirectoryJob(DiscoveryPhase *phase, PinState basePinState, qint64 lastSyncTime, QObject *parent)
    : QObject(parent)
    , lastSyncTime(lastSyncTime)
    , phase(phase)
{
    computeDirPinState(basePinState);
}

ProcessDirectoryJob::ProcessDirectoryJob(const PathTuple &path, const SyncFileItemPtr &dirItem, QueryMode localQueryMode,
    QueryMode serverQueryMode, qint64 lastSyncTime, ProcessDirectoryJob *parent)
    : QObject(parent)
    , _dirItem(dirItem)
    , _dirParentItem(parent->_dirItem)
    , lastSyncTime(lastSyncTime)
    , serverQueryMode(serverQueryMode)
    , localQueryMode(localQueryMode)
    , phase(parent->phase)
    , folderPaths(path)
{
    qCDebug(lcDiscovery) << "PREPARING" << folderPaths.serverPath << serverQueryMode << folderPaths.localPath << localQueryMode;
    computeDirPinState(parent->dirPinState);
}

ProcessDirectoryJob::ProcessDirectoryJob(DiscoveryPhase *phase, PinState basePinState, const PathTuple &path,
    const SyncFileItemPtr &dirItem, const SyncFileItemPtr &parentDirItem, QueryMode localQueryMode,
    qint64 lastSyncTime, QObject *parent)
    : QObject(parent)
    , _dirItem(dirItem)
    , _dirParentItem(parentDirItem)
    , lastSyncTime(lastSyncTime)
    , serverQueryMode(NormalQuery)
    , localQueryMode(localQueryMode)
    , phase(phase)
    , folderPaths(path)
{
    qCDebug(lcDiscovery) << "PREPARING" << folderPaths.serverPath << serverQueryMode << folderPaths.localPath << localQueryMode;
    computeDirPinState(basePinState);
}

void ProcessDirectoryJob::computeDirPinState(PinState parentState)
{
    dirPinState = parentState;
    if (localQueryMode != ParentDontExist && phase->_options._vfs
        && FileSystem::fileExists(phase->_localRootPath + folderPaths.localPath)) {
        if (const auto state = phase->_options._vfs->pinState(folderPaths.localPath)) {
            dirPinState = *state;
        }
    }
}

bool ProcessDirectoryJob::usesSuffixVirtualFiles() const
{
    return phase->_options._vfs && phase->_options._vfs->mode() == Vfs::WithSuffix;
}

void ProcessDirectoryJob::appendVirtualFileSuffix(QString &str) const
{
    str.append(phase->_options._vfs->fileSuffix());
}

bool ProcessDirectoryJob::endsWithVirtualFileSuffix(const QString &str) const
{
    return usesSuffixVirtualFiles() && str.endsWith(phase->_options._vfs->fileSuffix());
}

void ProcessDirectoryJob::chopVirtualFileSuffix(QString &str) const
{
    if (!usesSuffixVirtualFiles()) {
        return;
    }
    const QString suffix = phase->_options._vfs->fileSuffix();
    if (str.endsWith(suffix)) {
        str.chop(suffix.size());
    } else {
        qCDebug(lcDiscovery) << "has no suffix" << str;
    }
}

void ProcessDirectoryJob::reportJournalError()
{
    Q_EMIT phase->fatalError(tr("Error while reading the database"), ErrorCategory::General);
}

void ProcessDirectoryJob::applyPinStateToRecord(SyncJournalFileRecord &record)
{
    if (!usesSuffixVirtualFiles()) {
        return;
    }
    auto pin = phase->_journal->internalPinStates().rawForPath(record._path);
    PinState state = (!pin || *pin == PinState::Inherited) ? dirPinState : *pin;
    if (record._type == ItemTypeFile && state == PinState::OnlineOnly) {
        record._type = ItemTypeVirtualFileDehydration;
    } else if (record._type == ItemTypeVirtualFile && state == PinState::AlwaysLocal) {
        record._type = ItemTypeVirtualFileDownload;
    }
}

void ProcessDirectoryJob::start()
{
    qCInfo(lcDiscovery) << "STARTING" << folderPaths.serverPath << serverQueryMode << folderPaths.localPath << localQueryMode;

    phase->_noCaseClashRecords = phase->_journal->caseClashConflictRecordPaths().isEmpty();

    if (serverQueryMode == NormalQuery) {
        startAsyncServerQuery();
    } else {
        _serverQueryDone = true;
    }

    if (localQueryMode == NormalQuery && !readsLocalTree && phase->_discoverLocallyPredicate
        && !phase->_discoverLocallyPredicate(folderPaths.localPath)
        && (folderPaths.localPath == folderPaths.dbPath || !phase->_discoverLocallyPredicate(folderPaths.dbPath))
        && !phase->isExcludedBySelectiveSync(folderPaths.dbPath)) {
        localQueryMode = ParentNotChanged;
        qCDebug(lcDiscovery) << "adjusted discovery policy" << folderPaths.serverPath << serverQueryMode
                             << folderPaths.localPath << localQueryMode;
    }

    if (localQueryMode == NormalQuery) {
        startLocalListing();
    } else {
        _localQueryDone = true;
    }

    if (_localQueryDone && _serverQueryDone) {
        process();
    }
}

void ProcessDirectoryJob::startAsyncServerQuery()
{
    if (_dirItem && _dirItem->_e2eEncryptionStatus != EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted
        && _dirItem->_encryptedFileName.isEmpty()) {
        // The path the folder is listed under: inside a folder renamed in this
        // run the item already carries its new name, which the server does
        // not know yet.
        phase->_encryptedRootPaths.insert(phase->_remoteRootPath + folderPaths.serverPath);
    }
    auto *serverJob = new DiscoverySingleDirectoryJob(phase->_account, folderPaths.serverPath, phase->_remoteRootPath,
        phase->_encryptedRootPaths,
        _dirItem ? _dirItem->_e2eEncryptionStatus : EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted, this);
    if (!_dirItem) {
        serverJob->setIsRootPath();
    } else {
        SyncJournalFileRecord knownRecord;
        if (phase->_journal->getFileRecord(folderPaths.dbPath, &knownRecord) && knownRecord.isValid()) {
            serverJob->setKnownEncryptionStatus(EncryptionStatusEnums::itemEncryptionStatusFromDbStatus(knownRecord._encryptionStatus));
        }
    }
    connect(serverJob, &DiscoverySingleDirectoryJob::etag, this, &ProcessDirectoryJob::etag);
    connect(serverJob, &DiscoverySingleDirectoryJob::firstDirectoryFileId, this, &ProcessDirectoryJob::rootFileIdReceived);
    connect(serverJob, &DiscoverySingleDirectoryJob::setfolderQuota, this, &ProcessDirectoryJob::setFolderQuota);
    connect(serverJob, &DiscoverySingleDirectoryJob::firstDirectoryPermissions, this,
        [this](const RemotePermissions &perms) { listedFolderPermissions = perms; });
    connect(serverJob, &DiscoverySingleDirectoryJob::finished, this, [this, serverJob](const HttpResult<QList<RemoteInfo>> &results) {
        if (_dirItem && _dirItem->_e2eEncryptionStatus != EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted) {
            _dirItem->_isFileDropDetected = serverJob->isFileDropDetected();
            _dirItem->_e2eEncryptionStatus = serverJob->currentEncryptionStatus();
            _dirItem->_e2eEncryptionStatusRemote = serverJob->currentEncryptionStatus();
            _dirItem->_e2eEncryptionServerCapability = serverJob->requiredEncryptionStatus();
            SyncJournalFileRecord record;
            const bool alreadyDownloaded = phase->_journal->getFileRecord(_dirItem->_file, &record) && record.isValid();
            _dirItem->_encryptedMetadataNeedsMigration = alreadyDownloaded && serverJob->encryptedMetadataNeedUpdate();
            phase->_followUpSyncNeeded = !alreadyDownloaded && serverJob->encryptedMetadataNeedUpdate();
        }
        if (_dirItem) {
            qCDebug(lcDiscovery) << "serverJob has finished for folder:" << _dirItem->_file << " and it has _isFileDropDetected:"
                                 << _dirItem->_isFileDropDetected << "with quota bytesUsed:" << _dirItem->_folderQuota.bytesUsed
                                 << "bytesAvailable:" << _dirItem->_folderQuota.bytesAvailable;
        }
        _serverListingCounted = false;
        --phase->_runningListingCount;
        --pendingQueries;
        if (!results) {
            qCWarning(lcDiscovery) << "Server error in directory" << folderPaths.serverPath << results.error().code;
            if (_dirItem && results.error().code >= 403) {
                // The folders above take their new ETags from this run; without
                // this, the changes in this folder would never be listed. A
                // folder moved on the server is listed under its new place.
                phase->_journal->schedulePathForRemoteDiscovery(folderPaths.dbPath);
                if (folderPaths.targetPath != folderPaths.dbPath) {
                    phase->_journal->schedulePathForRemoteDiscovery(folderPaths.targetPath);
                }
                _dirItem->_instruction = REZIR_INSTRUCTION_IGNORE;
                _dirItem->_errorString = results.error().message;
                // What it holds is unknown: a folder deleted here above it
                // must not take it along on the server, as it may hold what
                // was written there since. The next run looks again.
                forEachDeletedFolderAbove(SyncFileItem::Up, [](const SyncFileItemPtr &parent) {
                    qCInfo(lcDiscovery) << "Folder above a folder that could not be listed is not deleted" << parent->_file;
                    parent->_instruction = REZIR_INSTRUCTION_NONE;
                });
                // Nor replaced by a file written here in its place.
                forEachFolderReplacedByFileAbove(SyncFileItem::Up, [this](const SyncFileItemPtr &parent) {
                    qCInfo(lcDiscovery) << "Folder above a folder that could not be listed is not replaced" << parent->_file;
                    phase->_replacementsWaitingForAListing.append(parent);
                });
                finishEarly();
            } else {
                qCWarning(lcDiscovery) << "Error:" << results.error().message;
                Q_EMIT phase->fatalError(results.error().message, ErrorCategory::Network);
            }
            return;
        }
        serverEntries = *results;
        refusedServerEntries = serverJob->refusedEntries();
        _serverQueryDone = true;
        if (!serverJob->dataFingerprint().isEmpty() && phase->_dataFingerprint.isEmpty()) {
            phase->_dataFingerprint = serverJob->dataFingerprint();
        }
        if (_localQueryDone) {
            process();
        }
    });
    ++phase->_runningListingCount;
    ++pendingQueries;
    _serverListingCounted = true;
    serverJob->start();
    serverListingJob = serverJob;
}

void ProcessDirectoryJob::startLocalListing()
{
    auto *localJob = new DiscoverySingleLocalDirectoryJob(phase->_account, phase->_localRootPath + folderPaths.localPath,
        phase->_options._vfs, phase->_filesystemPermissionsReliable, nullptr);
    localJob->setRelativePath(folderPaths.localPath);
    ++phase->_runningListingCount;
    ++pendingQueries;
    _localListingCounted = true;

    // The results come through a receiver of their own, so that a job that
    // finishes early can drop them without touching the listing.
    auto *receiver = new QObject(this);
    _localListingReceiver = receiver;
    const auto done = [this, receiver] {
        _localListingCounted = false;
        --phase->_runningListingCount;
        --pendingQueries;
        receiver->deleteLater();
    };
    connect(localJob, &DiscoverySingleLocalDirectoryJob::itemDiscovered, phase, &DiscoveryPhase::itemDiscovered);
    connect(localJob, &DiscoverySingleLocalDirectoryJob::childIgnored, receiver, [this](bool b) { anyChildIgnored = b; });
    connect(localJob, &DiscoverySingleLocalDirectoryJob::finishedFatalError, receiver, [this, done](const QString &msg) {
        done();
        if (serverListingJob) {
            serverListingJob->abort();
        }
        Q_EMIT phase->fatalError(msg, ErrorCategory::Network);
    });
    connect(localJob, &DiscoverySingleLocalDirectoryJob::finishedNonFatalError, receiver, [this, done](const QString &msg) {
        done();
        if (_dirItem) {
            _dirItem->_instruction = REZIR_INSTRUCTION_IGNORE;
            _dirItem->_errorString = msg;
            finishEarly();
        } else {
            Q_EMIT phase->fatalError(msg, ErrorCategory::General);
        }
    });
    connect(localJob, &DiscoverySingleLocalDirectoryJob::finished, receiver, [this, done](const QList<LocalInfo> &results) {
        done();
        localEntries = results;
        _localQueryDone = true;
        if (_serverQueryDone) {
            process();
        }
    });

    QThreadPool::globalInstance()->start(localJob, 0);
}

void ProcessDirectoryJob::finishEarly()
{
    // The other listing of this directory may still be in flight. Its result
    // is no longer wanted, and its slot in the phase's budget must be given
    // back now: nobody would hand it back later, and with every slot lost the
    // run would never start another directory nor finish.
    dropListings();
    pendingQueries = -1;
    Q_EMIT finished();
}

void ProcessDirectoryJob::abort()
{
    dropListings();
    // The checks of single entries (a move's source on the server).
    const auto checks = findChildren<AbstractNetworkJob *>(Qt::FindDirectChildrenOnly);
    for (auto *check : checks) {
        check->disconnect(this);
        if (check->reply() && check->reply()->isRunning()) {
            check->reply()->abort();
        }
    }
}

void ProcessDirectoryJob::dropListings()
{
    // A listing that reported already gave its slot back; its receiver may be
    // the caller, so it is left alone.
    if (_serverListingCounted) {
        _serverListingCounted = false;
        --phase->_runningListingCount;
        --pendingQueries;
        if (serverListingJob) {
            serverListingJob->disconnect(this);
            serverListingJob->abort();
        }
    }
    if (_localListingCounted) {
        _localListingCounted = false;
        --phase->_runningListingCount;
        --pendingQueries;
        // The listing's results may wait in the event queue already: only
        // the receiver's deletion drops them.
        delete _localListingReceiver.data();
    }
}

void ProcessDirectoryJob::process()
{
    FHX_ASSERT(_localQueryDone && _serverQueryDone);

    EntryTable entries;
    for (auto &e : serverEntries) {
        entries[e.name].serverEntry = std::move(e);
    }
    serverEntries.clear();

    const QByteArray pathU8 = folderPaths.dbPath.toUtf8();
    const bool ok = phase->_journal->listFilesInPath(pathU8, [&](const SyncJournalFileRecord &rec) {
        QString name = pathU8.isEmpty() ? rec.path() : QString::fromUtf8(rec._path.constData() + pathU8.size() + 1);
        if (rec._type == ItemTypeVirtualFile || rec._type == ItemTypeVirtualFileDownload) {
            chopVirtualFileSuffix(name);
        }
        // The records come in path order, which is nearly always the
        // table's order of names: inserted at the end with no search.
        auto &dbEntry = entries.try_emplace(entries.end(), std::move(name))->second.dbEntry;
        dbEntry = rec;
        applyPinStateToRecord(dbEntry);
    });
    if (!ok) {
        reportJournalError();
        return;
    }

    const bool suffixVirtualFiles = usesSuffixVirtualFiles();
    for (auto &e : localEntries) {
        // The suffix pass below reads the listing again; otherwise its
        // records can move into the table.
        if (suffixVirtualFiles) {
            entries[e.name].localEntry = e;
        } else {
            entries[e.name].localEntry = std::move(e);
        }
    }
    if (suffixVirtualFiles) {
        for (const auto &e : std::as_const(localEntries)) {
            if (!e.isVirtualFile) {
                continue;
            }
            auto &suffixedEntry = entries[e.name];
            const bool hasOtherData = suffixedEntry.serverEntry.isValid() || suffixedEntry.dbEntry.isValid();
            QString nonvirtualName = e.name;
            chopVirtualFileSuffix(nonvirtualName);
            // References into a std::map stay valid across insertions.
            auto &nonvirtualEntry = entries[nonvirtualName];
            if (!nonvirtualEntry.localEntry.isValid()) {
                std::swap(nonvirtualEntry.localEntry, suffixedEntry.localEntry);
                if (!hasOtherData) {
                    entries.erase(e.name);
                }
            } else if (!hasOtherData) {
                suffixedEntry.overrideName = nonvirtualName;
            }
        }
    }
    localEntries.clear();

    reportRefusedServerEntries();

    if (Utility::fsCasePreserving()) {
        markCaseClashes(entries);
    }

    for (auto &f : entries) {
        auto &e = f.second;
        PathTuple path = folderPaths.appendName(e.overrideName.isEmpty() ? f.first : e.overrideName);

        if (!phase->_listExclusiveFiles.isEmpty() && !phase->_listExclusiveFiles.contains(path.serverPath)) {
            qCInfo(lcDiscovery) << "Skipping a file:" << path.serverPath << "as it is not listed in the _listExclusiveFiles";
            continue;
        }

        if (usesSuffixVirtualFiles()) {
            if (e.dbEntry.isValid()) {
                path.dbPath = e.dbEntry.path();
            } else if (e.localEntry.isVirtualFile) {
                path.dbPath = PathTuple::joinPath(folderPaths.dbPath, e.localEntry.name);
            }
            if (e.localEntry.isValid()) {
                path.localPath = PathTuple::joinPath(folderPaths.localPath, e.localEntry.name);
            } else if (e.dbEntry._type == ItemTypeVirtualFile || e.dbEntry._type == ItemTypeVirtualFileDownload) {
                appendVirtualFileSuffix(path.localPath);
            }
        }

        if (!e.serverEntry.e2eMangledName.isEmpty()) {
            const int rootLength = phase->_remoteRootPath.startsWith(QLatin1Char('/')) ? phase->_remoteRootPath.size() - 1
                                                                                          : phase->_remoteRootPath.size();
            path.serverPath = e.serverEntry.e2eMangledName.mid(rootLength);
        }

        const bool isHidden = e.localEntry.isHidden || (!f.first.isEmpty() && f.first[0] == QLatin1Char('.'));
        // An encrypted server folder is unreadable until the account's
        // end-to-end encryption keys are set up; it stays off the sync until
        // then and is remembered so that it can come back afterwards.
        const bool isEncryptedFolderButE2eIsNotSetup = e.serverEntry.isValid() && e.serverEntry.isE2eEncrypted
            && phase->_account->e2e() && !phase->_account->e2e()->isInitialized();
        if (isEncryptedFolderButE2eIsNotSetup) {
            blacklistUnreadableEncryptedFolder(path.serverPath + QLatin1Char('/'));
        }
        const bool isBlacklisted = serverQueryMode == InBlackList || phase->isExcludedBySelectiveSync(path.dbPath)
            || isEncryptedFolderButE2eIsNotSetup;

        if (handleExcluded(path.targetPath, e, entries, isHidden, isBlacklisted)) {
            continue;
        }
        if (isBlacklisted) {
            processBlacklisted(path, e.localEntry, e.dbEntry);
            continue;
        }
        e.serverEntry.etag = Utility::normalizeEtag(e.serverEntry.etag);
        processFile(std::move(path), e.localEntry, e.serverEntry, e.dbEntry);
    }
    phase->_listExclusiveFiles.clear();
    QTimer::singleShot(0, phase, &DiscoveryPhase::startMoreJobs);
}

void ProcessDirectoryJob::blacklistUnreadableEncryptedFolder(const QString &path)
{
    auto *journal = phase->_journal;
    journal->addSelectiveSyncLists(SyncJournalDb::SelectiveSyncBlackList, path);
    journal->addSelectiveSyncLists(SyncJournalDb::SelectiveSyncE2eFoldersToRemoveFromBlacklist, path);
}

void ProcessDirectoryJob::markCaseClashes(EntryTable &entries)
{
    // Where the file system keeps letter case but compares names without it,
    // a server name with no local entry of its own and a local name that
    // differs from it in case only stand for the same file on disk: the
    // download would land on the local entry. The local entry carries the
    // server name so that its analysis sees the clash.
    QHash<QString, Entries *> localByFoldedName;
    for (auto &f : entries) {
        if (f.second.localEntry.isValid()) {
            localByFoldedName.insert(f.second.localEntry.name.toCaseFolded(), &f.second);
        }
    }
    if (localByFoldedName.isEmpty()) {
        return;
    }
    for (const auto &f : entries) {
        const auto &serverEntry = f.second.serverEntry;
        if (!serverEntry.isValid() || f.second.localEntry.isValid()) {
            continue;
        }
        auto *clash = localByFoldedName.value(serverEntry.name.toCaseFolded());
        if (clash && clash->localEntry.name != serverEntry.name) {
            clash->localEntry.caseClashName = serverEntry.name;
        }
    }
}

int ProcessDirectoryJob::processSubJobs(int nbJobs)
{
    if (queuedSubJobs.empty() && runningSubJobs.empty() && pendingQueries == 0) {
        pendingQueries = -1; // never completes twice
        if (_dirItem) {
            if (anyChildModified && _dirItem->_instruction == REZIR_INSTRUCTION_REMOVE) {
                // A folder deleted on one side while something inside it
                // changed on the other: deleting it would take the change
                // with it. The folder is made again where it was deleted, and
                // the changed entries follow it there.
                qCInfo(lcDiscovery) << "Child modified in a folder to remove" << _dirItem->_file << "direction"
                                    << _dirItem->_direction;
                keepDeletedFolder(_dirItem);
            }
            if (anyChildModified && insideDeletedTree && _dirItem->_instruction == REZIR_INSTRUCTION_NONE
                && folderPaths.dbPath == folderPaths.targetPath) {
                // This folder's own deletion was withdrawn while its job ran:
                // a move found inside it was of the folder itself, crossed
                // with a server move into it, and the folder stays where it
                // is. What changed in it still needs the folders above it
                // that were deleted on the same side; their jobs ran before
                // this one.
                qCInfo(lcDiscovery) << "Child modified in a folder kept in its place" << _dirItem->_file << "direction"
                                    << _dirItem->_direction;
                keepDeletedFoldersAbove(_dirItem->_direction);
            }
            if (anyChildModified && _dirItem->_instruction == REZIR_INSTRUCTION_TYPE_CHANGE && !_dirItem->isDirectory()) {
                keepFolderReplacedByFile(_dirItem);
            }
            if (anyChildIgnored && _dirItem->_instruction == REZIR_INSTRUCTION_REMOVE) {
                qCInfo(lcDiscovery) << "Child ignored for a folder to remove" << _dirItem->_file << "direction" << _dirItem->_direction;
                if (_dirItem->_direction == SyncFileItem::Down && !_dirItem->_isSelectiveSync) {
                    // Kept here for what it holds (a conflict copy, an
                    // ignored file): a folder that stays here without its
                    // server side would take in everything put into it
                    // and pass none of it on. It is made again there. (A
                    // folder left out of the sync is still on the server.)
                    keepDeletedFolder(_dirItem);
                } else {
                    _dirItem->_instruction = REZIR_INSTRUCTION_NONE;
                }
            }
        }
        Q_EMIT finished();
    }

    int started = 0;
    // A copy: a sub-job that has nothing left to do finishes inside its
    // processSubJobs, and subJobFinished takes it out of runningSubJobs while
    // the loop walks it. Its deletion waits for the event loop.
    const QList<ProcessDirectoryJob *> running = runningSubJobs;
    for (auto *rj : running) {
        started += rj->processSubJobs(nbJobs - started);
        if (started >= nbJobs) {
            return started;
        }
    }
    while (started < nbJobs && !queuedSubJobs.empty()) {
        auto *f = queuedSubJobs.front();
        queuedSubJobs.pop_front();
        runningSubJobs.append(f);
        f->start();
        started++;
    }
    return started;
}

void ProcessDirectoryJob::makeDeletedFolderAgain(const SyncFileItemPtr &item, SyncFileItem::Direction removal)
{
    item->_instruction = REZIR_INSTRUCTION_NEW;
    item->_direction = removal == SyncFileItem::Up ? SyncFileItem::Down : SyncFileItem::Up;
    // Reported as a restoration, so the user sees why a folder deleted
    // elsewhere is back.
    item->_isRestoration = true;
    item->_errorString = removal == SyncFileItem::Down
        ? tr("Folder deleted on the server; made again there to keep new content")
        : tr("Folder deleted locally; made again here to keep new content from the server");
}

void ProcessDirectoryJob::keepDeletedFolder(const SyncFileItemPtr &folder)
{
    const SyncFileItem::Direction removal = folder->_direction;
    makeDeletedFolderAgain(folder, removal);
    keepDeletedFoldersAbove(removal);
}

void ProcessDirectoryJob::keepDeletedFoldersAbove(SyncFileItem::Direction removal)
{
    // The folders above this one that were deleted on the side `removal`
    // names: their jobs ran before this one (deleted folders go in path
    // order), so they did not see what this one holds. They are known by the
    // paths the journal has for them, which differ from their items' paths
    // below a folder the other side moved.
    forEachDeletedFolderAbove(removal, [removal](const SyncFileItemPtr &parent) {
        qCInfo(lcDiscovery) << "Folder above a folder made again is kept too" << parent->_file;
        makeDeletedFolderAgain(parent, removal);
    });

    // A folder above that a file took the place of on the same side: its
    // job ended before this one started, so it did not see what this one
    // keeps. Replaced all the same, it would take that along.
    forEachFolderReplacedByFileAbove(removal, [](const SyncFileItemPtr &parent) {
        qCInfo(lcDiscovery) << "Folder replaced by a file above a folder made again is kept" << parent->_file;
        keepFolderReplacedByFile(parent);
    });
}

void ProcessDirectoryJob::keepFolderReplacedByFile(const SyncFileItemPtr &folder)
{
    folder->_instruction = REZIR_INSTRUCTION_CONFLICT;
    if (folder->_direction == SyncFileItem::Up) {
        // The server's folder comes down; the local file is moved aside.
        folder->_type = ItemTypeDirectory;
        folder->_direction = SyncFileItem::Down;
    }
}

void ProcessDirectoryJob::forEachFolderAbove(const QMap<QString, SyncFileItemPtr> &folders,
    const std::function<void(const SyncFileItemPtr &)> &visit)
{
    const QString &dbPath = folderPaths.dbPath;
    for (qsizetype slash = dbPath.indexOf(QLatin1Char('/')); slash > 0; slash = dbPath.indexOf(QLatin1Char('/'), slash + 1)) {
        if (const SyncFileItemPtr parent = folders.value(dbPath.left(slash))) {
            visit(parent);
        }
    }
}

void ProcessDirectoryJob::forEachDeletedFolderAbove(SyncFileItem::Direction removal, const std::function<void(const SyncFileItemPtr &)> &visit)
{
    forEachFolderAbove(phase->_deletedItems, [removal, &visit](const SyncFileItemPtr &parent) {
        if (parent->isDirectory() && parent->_instruction == REZIR_INSTRUCTION_REMOVE && parent->_direction == removal
            && !parent->_isSelectiveSync) {
            visit(parent);
        }
    });
}

void ProcessDirectoryJob::forEachFolderReplacedByFileAbove(SyncFileItem::Direction removal,
    const std::function<void(const SyncFileItemPtr &)> &visit)
{
    forEachFolderAbove(phase->_foldersReplacedByFiles, [removal, &visit](const SyncFileItemPtr &parent) {
        if (parent->_instruction == REZIR_INSTRUCTION_TYPE_CHANGE && !parent->isDirectory() && parent->_direction == removal) {
            visit(parent);
        }
    });
}

void ProcessDirectoryJob::subJobFinished()
{
    auto *job = qobject_cast<ProcessDirectoryJob *>(sender());
    FHX_ASSERT(job);
    if (!job) {
        return;
    }
    anyChildIgnored |= job->anyChildIgnored;
    anyChildModified |= job->anyChildModified;
    if (job->_dirItem) {
        Q_EMIT phase->itemDiscovered(job->_dirItem);
    }
    const auto count = runningSubJobs.removeAll(job);
    FHX_ASSERT(count == 1);
    job->deleteLater();
    QTimer::singleShot(0, phase, &DiscoveryPhase::startMoreJobs);
}

void ProcessDirectoryJob::setFolderQuota(const FolderQuota &folderQuota)
{
    qCDebug(lcDiscovery) << "Setting quota for folder" << phase->_localRootPath + folderPaths.localPath
                         << "bytes used:" << folderQuota.bytesUsed << "bytes available:" << folderQuota.bytesAvailable;
    _folderQuota = folderQuota;
    if (folderPaths.dbPath.isEmpty()) {
        Q_EMIT updatedRootFolderQuota(folderQuota.bytesUsed, folderQuota.bytesAvailable);
    }
}

} // namespace FHX
