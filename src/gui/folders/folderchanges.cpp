// Changes that make the folder want a run: a new root ETag on the server,
// paths the watcher reports, office documents opened or closed locally, and
// folders that grew past the size limit.

#include "folders/folder.h"

#include "account/account.h"
#include "account/capabilities.h"
#include "common/filesystembase.h"
#include "common/utility.h"
#include "config/configfile.h"
#include "config/logger.h"
#include "config/theme.h"
#include "engine/localdiscoverytracker.h"
#include "folders/folderhost.h"
#include "folders/folderwatcher.h"
#include "jobs/requestetagjob.h"
#include "core/filesystem.h"
#include "platform/filestatus.h"
#include "rezir/excludedfiles.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QLoggingCategory>

namespace FHX {

Q_LOGGING_CATEGORY(lcFolderChanges, "stratovel.gui.folderchanges", QtInfoMsg)

// --- remote changes ---

RequestEtagJob *Folder::requestEtagJob() const
{
    return _requestEtagJob.data();
}

// Creates the check and hands it to the host, which decides when it runs; the answer comes back
// through etagRetrieved(). At most one check exists at a time.
void Folder::slotRunEtagJob()
{
    qCInfo(lcFolderChanges) << "Trying to check" << remoteUrl().toString()
                            << "for changes via ETag check. (time since last sync:"
                            << (_timeSinceLastSyncDone.elapsed() / 1000) << "s)";
    // _requestEtagJob is a QPointer, so it turns null by itself once the job is deleted, and the
    // next check can then be made.
    if (_requestEtagJob) {
        qCInfo(lcFolderChanges) << remoteUrl().toString() << "has ETag job queued, not trying to sync";
        return;
    }
    if (!canSync()) {
        qCInfo(lcFolderChanges) << "Not syncing.  :" << remoteUrl().toString() << _definition.paused
                                << _accountState->state();
        return;
    }
    auto *job = new RequestEtagJob(_accountState->account(), remotePath(), this);
    _requestEtagJob = job;
    // In milliseconds: 60 * 1000 gives the request one minute.
    job->setTimeout(60 * 1000);
    connect(job, &RequestEtagJob::etagRetrieved, this, &Folder::etagRetrieved);
    if (_host) {
        _host->scheduleEtagJob(alias(), job);
    }
}

void Folder::etagRetrieved(const QByteArray &etag, const QDateTime &tp)
{
    if (_host) {
        _host->setSyncEnabled(true);
    }
    // Before the first answer _lastEtag is empty, so the first ETag received counts as a change
    // and queues a run. The same value arriving again does not.
    if (_lastEtag != etag) {
        qCInfo(lcFolderChanges) << "Compare etag with previous etag: last:" << _lastEtag << ", received:" << etag
                                << "-> CHANGED";
        _lastEtag = etag;
        slotScheduleThisFolder();
    }
    // Recorded for an unchanged ETag too, since the request itself succeeded.
    _accountState->tagLastSuccessfulETagRequest(tp);
}

// Stores the ETag seen by a run without queueing another. If the run reports "abc" and the next
// check also returns "abc", etagRetrieved() finds no difference.
void Folder::etagRetrievedFromSyncEngine(const QByteArray &etag, const QDateTime &time)
{
    qCInfo(lcFolderChanges) << "Root etag from during sync:" << etag;
    _accountState->tagLastSuccessfulETagRequest(time);
    _lastEtag = etag;
}

void Folder::rootFileIdReceivedFromSyncEngine(qlonglong fileId)
{
    qCDebug(lcFolderChanges) << "retrieved root fileId=" << fileId;
    _rootFileId = fileId;
}

// --- local changes ---

bool Folder::pathIsIgnored(const QString &path) const
{
    // An empty path counts as ignored, so the tests below work on a real one.
    if (path.isEmpty()) {
        return true;
    }
    if (!isPathExcluded(path)) {
        return false;
    }
    if (Utility::isConflictFile(path)) {
        return false;
    }
    // A name that cannot be synced is shown to the user, with a way to
    // rename it, by the sync that meets it: the change must start one.
    if (path.startsWith(this->path()) && _engine->excludedFiles().exclusionOf(path, this->path()) == REZIR_EXCLUDE_INVALID_NAME) {
        return false;
    }
    qCDebug(lcFolderChanges) << "* Ignoring file" << path;
    return true;
}

// Decides whether a reported change leads to a run. It first brings the pin state in line with the
// exclude rules, then notes the path for local discovery, and then drops changes made by the
// engine itself and reports where nothing differs. What is left is announced and starts the delay
// timer.
void Folder::slotWatchedPathChanged(QStringView pathView, ChangeReason reason)
{
    const QString changedPath = pathView.toString();
    // path() ends with a slash, so a sibling with a longer name does not match, and neither does
    // the root reported without its slash. The cut below therefore leaves a relative path with no
    // leading slash.
    if (!changedPath.startsWith(path())) {
        qCDebug(lcFolderChanges) << "Changed path is not contained in folder, ignoring:" << changedPath;
        return;
    }
    const QString relativePath = changedPath.mid(path().length());

    if (_vfs) {
        const auto pinState = _vfs->pinState(relativePath);
        if (pathIsIgnored(changedPath)) {
            // Only what exists is pinned; the test must look in the folder,
            // not in the process's working directory.
            if (!(pinState && *pinState == PinState::Excluded) && FileSystem::fileExists(changedPath)) {
                if (!_vfs->setPinState(relativePath, PinState::Excluded)) {
                    qCWarning(lcFolderChanges) << "Could not set pin state of" << relativePath << "to excluded";
                }
            }
            return;
        }
        // The path was excluded before and no longer is, for example after a rename or changed
        // exclude rules. Inherited lets it follow its parent folder again.
        if (pinState && *pinState == PinState::Excluded) {
            if (!_vfs->setPinState(relativePath, PinState::Inherited)) {
                qCWarning(lcFolderChanges) << "Could not switch pin state of" << relativePath << "from" << *pinState
                                           << "to inherited";
            }
        }
    }

    // Noted before the early returns below, so a path whose report is dropped there is still known
    // to the tracker for the next local discovery.
    _localDiscoveryTracker->addTouchedPath(relativePath);

    if (_engine->wasFileTouched(changedPath)) {
        qCDebug(lcFolderChanges) << "Changed path was touched by SyncEngine, ignoring:" << changedPath;
        return;
    }

    qCDebug(lcFolderChanges) << "Detected changes in paths:" << changedPath;

    SyncJournalFileRecord record;
    // A failed lookup does not end the handling. The record then stays invalid, the comparison
    // below is skipped, and the path is treated like a new one.
    if (!_journal.getFileRecord(relativePath.toUtf8(), &record)) {
        qCWarning(lcFolderChanges) << "could not get file from local DB" << relativePath;
    }

    Platform::FileStatus status;
    // A report is spurious only if a valid record exists and the file on disk still matches it. A
    // released lock skips this test: the file may look unchanged and still need the run that was
    // held back by the lock.
    if (reason != ChangeReason::UnLock && record.isValid() && _vfs
        && Platform::readFileStatus(QFile::encodeName(changedPath).constData(), &status) == 0
        && FileSystem::compareWithSeen(changedPath, status, FileSystem::seenEntryOfRecord(record), FileSystem::ContentLook::AccessTimeOnly)
            == FileSystem::LocalChange::None) {
        const auto pinState = _vfs->pinState(relativePath);
        if (pinState) {
            qCDebug(lcFolderChanges) << "PinState for" << relativePath << "is" << *pinState;
        }
        // An unchanged file can still need work. AlwaysLocal on a virtual file means its content
        // has to be fetched, and OnlineOnly on a full file means it has to be freed; both go on to
        // a run. So does a path whose pin state is missing or unspecified.
        if (pinState && *pinState != PinState::Unspecified
            && !(*pinState == PinState::AlwaysLocal && record.isVirtualFile())
            && !(*pinState == PinState::OnlineOnly && record.isFile()) && _vfs->isPlaceHolderInSync(changedPath)) {
            qCDebug(lcFolderChanges) << "Ignoring spurious notification for file" << relativePath;
            return;
        }
    }

    warnOnNewExcludedItem(record, relativePath);
    Q_EMIT watchedFileChangedExternally(changedPath);
    // Restarts the delay with each accepted change, so a burst of them leads to one run after the
    // last.
    _scheduleSelfTimer.start();
}

// Tells the user that an item just created locally sits at a path deselected earlier. Items with a
// valid record are known already and cause no message.
void Folder::warnOnNewExcludedItem(const SyncJournalFileRecord &record, QStringView relativePath)
{
    if (record.isValid()) {
        return;
    }
    const QFileInfo fi(path() + relativePath.toString());
    if (!fi.exists()) {
        return;
    }
    bool ok = false;
    const QStringList blacklist = _journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
    // The black list holds paths with a trailing slash, so "Photos" is looked up as "Photos/". A
    // plain file with the name of a deselected folder matches too, hence the two messages below.
    if (!ok || !blacklist.contains(relativePath.toString() + QLatin1Char('/'))) {
        return;
    }
    const QString message = fi.isDir()
        ? tr("The folder %1 was created but was excluded from synchronization previously. Data inside it will not be synchronized.")
              .arg(fi.filePath())
        : tr("The file %1 was created but was excluded from synchronization previously. It will not be synchronized.")
              .arg(fi.filePath());
    Logger::instance()->postGuiLog(Theme::instance()->appNameGUI(), message);
}

// Only notes the path for the next run; unlike slotWatchedPathChanged() it does not start the
// timer that queues one.
void Folder::schedulePathForLocalDiscovery(const QString &relativePath)
{
    _localDiscoveryTracker->addTouchedPath(relativePath);
}

// Puts the timer back in the invalid state it has after construction, as if no full local
// discovery had taken place. Reached when the watcher reports lost changes; it does not queue a
// run itself.
void Folder::slotNextSyncFullLocalDiscovery()
{
    _timeSinceLastFullLocalDiscovery.invalidate();
}

// Informs the log and the user, and leaves both the watcher and the schedule as they are.
void Folder::slotWatcherUnreliable(const QString &message)
{
    qCWarning(lcFolderChanges) << "Folder watcher for" << path() << "became unreliable:" << message;
    Logger::instance()->postGuiLog(Theme::instance()->appNameGUI(),
        tr("Changes in synchronized folders could not be tracked reliably.\n\nThis means that the synchronization "
           "client might not upload local changes immediately and will instead only scan for local changes and "
           "upload them occasionally (every two hours by default).\n\n%1")
            .arg(message));
}

// Holds a new large folder back until the user decides. "Photos" is stored as "Photos/" in both
// the black list, which keeps it out, and the undecided list, which marks the choice as open.
// blacklistPath() or whitelistPath() later settles it.
void Folder::slotNewBigFolderDiscovered(const QString &newFolder, bool isExternal)
{
    const QString p = Utility::trailingSlashPath(newFolder);

    bool okBlack = false;
    bool okWhite = false;
    QStringList blacklist = _journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &okBlack);
    const QStringList whitelist = _journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, &okWhite);
    // Both reads must have succeeded, because a failed one looks like an empty list and saving
    // that would erase earlier choices. A path already on either list keeps its place.
    if (okBlack && okWhite && !blacklist.contains(p) && !whitelist.contains(p)) {
        blacklist.append(p);
        _journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, blacklist);
    }

    bool okUndecided = false;
    QStringList undecided = _journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, &okUndecided);
    if (!okUndecided) {
        return;
    }
    // The signal is sent only when the path is new to the undecided list, so a folder found again
    // in a later run does not raise it twice. The message below is posted either way.
    if (!undecided.contains(p)) {
        undecided.append(p);
        _journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, undecided);
        Q_EMIT newBigFolderDiscovered(p);
    }

    const QString message = isExternal
        ? tr("A folder from an external storage has been added.\n")
        : tr("A new folder larger than %1 MB has been added: %2.\n")
              .arg(ConfigFile().newBigFolderSizeLimit().second)
              .arg(newFolder);
    Logger::instance()->postGuiLog(Theme::instance()->appNameGUI(),
        message + tr("Please go in the settings to select it if you wish to download it."));
}

// Handles a folder already synced that grew past the limit. Depending on the setting it is stopped
// through the black list or kept through the white list; in both cases it also becomes undecided,
// so that the user is asked.
void Folder::slotExistingFolderNowBig(const QString &folderPath)
{
    const QString p = Utility::trailingSlashPath(folderPath);
    const bool stop = ConfigFile().stopSyncingExistingFoldersOverLimit();

    bool okBlack = false;
    bool okWhite = false;
    QStringList blacklist = _journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &okBlack);
    QStringList whitelist = _journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, &okWhite);
    // A folder on either list has been dealt with, so it returns before any message. This also
    // keeps a folder whitelisted below from being reported again in each run.
    if (blacklist.contains(p) || whitelist.contains(p)) {
        return;
    }
    if (okBlack && okWhite) {
        if (stop) {
            blacklist.append(p);
            _journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, blacklist);
            // The current run began before the folder was put on the black list, so it is ended,
            // and the timer queues a new one that starts with the changed list.
            slotTerminateSync();
            _scheduleSelfTimer.start();
        } else {
            whitelist.append(p);
            _journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, whitelist);
        }
    }

    bool okUndecided = false;
    QStringList undecided = _journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, &okUndecided);
    if (!okUndecided) {
        return;
    }
    if (!undecided.contains(p)) {
        undecided.append(p);
        _journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, undecided);
        Q_EMIT newBigFolderDiscovered(p);
    }

    const QString outcome = stop ? tr("Synchronization of this folder has been disabled.")
                                 : tr("Synchronization of this folder can be disabled in the settings window.");
    // The last two values go into one arg() call, which replaces both markers in a single pass.
    // With separate calls, a folder name containing "%3" would be taken for a marker.
    Logger::instance()->postGuiLog(Theme::instance()->appNameGUI(),
        tr("A folder has surpassed the set folder size limit of %1MB: %2.\n%3")
            .arg(ConfigFile().newBigFolderSizeLimit().second)
            .arg(folderPath, outcome));
}

// Drops the stored download entries together with their partial files, so interrupted downloads
// start over. The journal hands back the entries it deleted, which give the names of the files to
// remove.
int Folder::slotDiscardDownloadProgress()
{
    const auto infos = _journal.getAndDeleteStaleDownloadInfos(QSet<QString>());
    for (const auto &info : infos) {
        const QString tmpPath = QDir(_definition.localPath).filePath(info._tmpfile);
        qCInfo(lcFolderChanges) << "Deleting temporary file: " << tmpPath;
        FileSystem::remove(tmpPath);
    }
    // Counts journal entries, not files: an entry is included even if its temporary file was gone
    // or could not be removed.
    return int(infos.size());
}

int Folder::downloadInfoCount()
{
    return _journal.downloadInfoCount();
}

int Folder::slotWipeErrorBlacklist()
{
    return _journal.wipeErrorBlacklist();
}

int Folder::errorBlackListEntryCount()
{
    return _journal.errorBlackListEntryCount();
}

void Folder::slotCapabilitiesChanged()
{
    // The capability may become known only after the watcher was registered, when the lock reports
    // were still left out. This adds them later; it does not disconnect them if the capability
    // goes away.
    if (_folderWatcher && _accountState->account()->capabilities().filesLockAvailable()) {
        connectLockReports();
    }
}

// --- office lock files ---

void Folder::slotFilesLockImposed(const QSet<QString> &files)
{
    qCDebug(lcFolderChanges) << "Lock files detected for office files" << files;
    for (const QString &file : files) {
        SyncJournalFileRecord record;
        // Files the journal does not know have no placeholder state to refresh and are passed
        // over. The record is created anew in each round, so nothing carries over from the file
        // before.
        if (_journal.getFileRecord(relativePathOf(file), &record) && record.isValid()) {
            const auto item = SyncFileItem::fromSyncJournalFileRecord(record);
            (void)_vfs->updatePlaceholderMarkInSync(path() + record.path(), *item);
        }
    }
}

// Locks files on the server that were opened locally. Only files with a valid record qualify, as
// the request needs their ETag and server path.
void Folder::slotLockedFilesFound(const QSet<QString> &files)
{
    qCDebug(lcFolderChanges) << "Found new lock files" << files;
    const AccountPtr account = _accountState->account();
    for (const QString &file : files) {
        SyncJournalFileRecord record;
        const bool found = _journal.getFileRecord(relativePathOf(file), &record);
        // A file recorded as locked is skipped whoever holds the lock, so no second lock is
        // requested on top of it.
        if (!found || !record.isValid() || record._lockstate._locked) {
            qCDebug(lcFolderChanges) << "Skipping locking file" << file << "with rec.isValid():" << record.isValid()
                                     << "and rec._lockstate._lockOwnerId:" << record._lockstate._lockOwnerId
                                     << "and davUser:" << account->davUser();
            continue;
        }
        qCDebug(lcFolderChanges) << "Automatically locking file on server" << remotePathTrailingSlash() + record.path();
        sendLockState(record, SyncFileItemEnums::LockStatus::LockedItem, SyncFileItemEnums::LockOwnerType::TokenLock,
            _pendingLock, "Locking file succeeded", "Failed to lock a file:");
    }
}

// Sends the request and attaches one pair of handlers that serves a single answer. The pair is
// captured through the reference pending, so it must live as long as the folder, as the two
// members do; a local variable would dangle. The texts are kept as bare pointers and have to be
// string literals.
void Folder::sendLockState(const SyncJournalFileRecord &record, SyncFileItemEnums::LockStatus status,
    SyncFileItemEnums::LockOwnerType ownerType, PendingLockRequest &pending, const char *succeededText,
    const char *failedText)
{
    const AccountPtr account = _accountState->account();
    const QString serverPath = remotePathTrailingSlash() + record.path();
    // The account reports every lock request's end on the same two signals:
    // only the newest request of a kind keeps handlers, so none is left
    // behind to answer for a later request.
    disconnect(pending.success);
    disconnect(pending.error);
    pending.success = connect(account.data(), &Account::lockFileSuccess, this, [this, &pending, serverPath, succeededText] {
        // Both connections go on either outcome. If only the one that fired were removed, the
        // other would stay and react to the end of a later request.
        disconnect(pending.success);
        disconnect(pending.error);
        qCDebug(lcFolderChanges) << succeededText << serverPath;
        // The lock changed on the server, so a run is started to bring the new state into the
        // journal.
        startSync();
    });
    // A failure is only logged, and no run or retry follows from here.
    pending.error = connect(account.data(), &Account::lockFileError, this,
        [&pending, serverPath, failedText](const QString &message) {
            disconnect(pending.success);
            disconnect(pending.error);
            qCWarning(lcFolderChanges) << failedText << serverPath << message;
        });
    account->setLockFileState(serverPath, remotePathTrailingSlash(), path(), QString::fromUtf8(record._etag), &_journal,
        status, ownerType);
}

// Refreshes the placeholder mark of each known file that was closed, then asks the server to
// unlock those this user locked. The refresh does not depend on the lock, so it also happens for
// files skipped afterwards.
void Folder::slotFilesLockReleased(const QSet<QString> &files)
{
    qCDebug(lcFolderChanges) << "Going to unlock office files" << files;
    const AccountPtr account = _accountState->account();
    for (const QString &file : files) {
        SyncJournalFileRecord record;
        const bool found = _journal.getFileRecord(relativePathOf(file), &record);
        if (found && record.isValid()) {
            const auto item = SyncFileItem::fromSyncJournalFileRecord(record);
            (void)_vfs->updatePlaceholderMarkInSync(path() + record.path(), *item);
        }
        // Unlocks only what the journal shows as locked by this account's user; a colleague's lock
        // has another owner id and is left alone. Where the server tells lock types apart, it must
        // also be a token lock, the type slotLockedFilesFound() asks for, so a lock of another
        // type stays.
        const bool mayUnlock = found && record.isValid() && record._lockstate._locked
            && (!account->capabilities().filesLockTypeAvailable()
                || record._lockstate._lockOwnerType == qint64(SyncFileItemEnums::LockOwnerType::TokenLock))
            && record._lockstate._lockOwnerId == account->davUser();
        if (!mayUnlock) {
            qCInfo(lcFolderChanges) << "Skipping file" << file << "with rec.isValid():" << record.isValid()
                                    << "and rec._lockstate._lockOwnerId:" << record._lockstate._lockOwnerId
                                    << "and lock type:" << record._lockstate._lockOwnerType
                                    << "and davUser:" << account->davUser();
            continue;
        }
        qCDebug(lcFolderChanges) << "Unlocking an office file" << remotePathTrailingSlash() + record.path();
        // Passes on the recorded owner type and not a fixed one, since without type support the
        // test above lets other values through. _pendingUnlock is separate from _pendingLock, so
        // this does not remove the handlers of a lock request still waiting.
        sendLockState(record, SyncFileItemEnums::LockStatus::UnlockedItem,
            static_cast<SyncFileItemEnums::LockOwnerType>(record._lockstate._lockOwnerType), _pendingUnlock,
            "Unlocking an office file succeeded", "Failed to unlock a file:");
    }
}

} // namespace FHX
