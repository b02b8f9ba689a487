/*
 * Runs the root directory job and then the queued jobs of deleted folders one at a time, and
 * reports the end of discovery once the queue is empty. While jobs run, they record removals,
 * renames and moves here, and a later finding can take back an earlier decision by setting the
 * shared item's instruction to none. Folders found moved after they were judged as deleted are
 * remembered as superseded, so that decisions tied to their old places are dropped. What depends
 * on the final picture (stale records, held replacements, permanent deletions) waits for the last
 * job. Selective sync and folder size checks answer through callbacks, either at once or after a
 * server request.
 */
#include "discovery/discoveryphase.h"

#include "account/abstractnetworkjob.h"
#include "common/asserts.h"
#include "common/protocolconstants.h"
#include "common/syncjournaldb.h"
#include "common/vfs.h"
#include "config/configfile.h"
#include "discovery/processdirectoryjob.h"
#include "jobs/propfindjob.h"

#include <QtCore/QTimer>

#include <algorithm>

namespace FHX {

// Debug messages of this category are off unless logging rules enable them; info and above are
// shown.
Q_LOGGING_CATEGORY(lcDiscovery, "stratovel.sync.discovery", QtInfoMsg)

QString applyRenames(const QMap<QString, QString> &renames, const QString &path)
{
    // Walks the parents from the deepest up. For "a/b/c.txt" it looks up "a/b", then "a"; with "a"
    // renamed to "z" the result is "z/b/c.txt". The search ends at index 0 or -1, so a leading
    // slash gives no empty parent.
    int slash = path.size();
    while ((slash = path.lastIndexOf(QLatin1Char('/'), slash - 1)) > 0) {
        const auto it = renames.constFind(path.left(slash));
        if (it != renames.constEnd()) {
            return *it + path.mid(slash);
        }
    }
    return path;
}

DiscoveryPhase::~DiscoveryPhase() = default;

void DiscoveryPhase::startRootJob(ProcessDirectoryJob *job)
{
    // This runs again for each queued deleted folder, and the unique connection keeps the slot
    // from being called several times per item.
    connect(this, &DiscoveryPhase::itemDiscovered, this, &DiscoveryPhase::slotItemDiscovered, Qt::UniqueConnection);
    connect(job, &ProcessDirectoryJob::finished, this, [this, job] { rootJobFinished(job); });
    _rootJob = job;
    job->start();
}

void DiscoveryPhase::abort()
{
    // Set before the jobs are told to stop, so that a job finishing during its own abort is
    // ignored by rootJobFinished(). Clearing the root job makes startMoreJobs() do nothing.
    _aborted = true;
    _rootJob = nullptr;
    const auto jobs = findChildren<ProcessDirectoryJob *>();
    for (auto *job : jobs) {
        job->abort();
    }
    // The size checks of new folders.
    const auto checks = findChildren<AbstractNetworkJob *>(Qt::FindDirectChildrenOnly);
    for (auto *check : checks) {
        // Disconnected first: aborting the reply could otherwise end the check and run a callback
        // into a job that was just stopped.
        check->disconnect(this);
        if (check->reply() && check->reply()->isRunning()) {
            check->reply()->abort();
        }
    }
}

void DiscoveryPhase::rootJobFinished(ProcessDirectoryJob *job)
{
    if (_aborted) {
        return;
    }
    _rootJob = nullptr;
    // The folder's own item is announced after its job has finished, thus after what the job
    // reported from inside it. The run's first root job may have no such item.
    if (job->_dirItem) {
        Q_EMIT itemDiscovered(job->_dirItem);
    }
    job->deleteLater();

    // The map is sorted by path, so a queued parent such as "a" starts before "a/b". That job may
    // still queue or cancel others, which is why the map is looked at afresh after each job
    // instead of being iterated.
    if (!_deletedDirectoryJobs.isEmpty()) {
        auto next = _deletedDirectoryJobs.begin();
        ProcessDirectoryJob *nextJob = next.value();
        // Noted before the job starts: supersedeDeletedFolder() takes a missing note to mean that
        // nothing inside the folder has been judged yet. The entry must also leave the queue
        // first, or the same job would be picked again.
        _judgedDeletedFolders.insert(next.key(), Places{nextJob->folderPaths.localPath, nextJob->folderPaths.serverPath});
        _deletedDirectoryJobs.erase(next);
        startRootJob(nextJob);
        return;
    }
    // A journal failure has already been reported as fatal, so the run ends without finished().
    if (!deleteStaleRecordsInDeletedFolders()) {
        return;
    }
    // Both steps change items that were announced earlier, so they must come before finished(),
    // when the decisions are taken as final.
    holdReplacementsWaitingForAListing();
    markPermanentDeletionRequests();
    Q_EMIT finished();
}

void DiscoveryPhase::holdReplacementsWaitingForAListing()
{
    for (const auto &item : std::as_const(_replacementsWaitingForAListing)) {
        if (item->_instruction != REZIR_INSTRUCTION_TYPE_CHANGE) {
            // Made a conflict since: the server's folder stays anyway.
            continue;
        }
        qCInfo(lcDiscovery) << "A folder replaced by a file waits for a listing of what it holds" << item->_file;
        item->_instruction = REZIR_INSTRUCTION_ERROR;
        item->_status = SyncFileItem::SoftError;
        item->_errorString = tr("The folder on the server is not replaced by this file while a folder inside it cannot be listed");
    }
}

void DiscoveryPhase::startMoreJobs()
{
    // Counts the free places: with a limit of 6 and 4 listings running, the root job may start 2
    // more. A configured limit of 0 or less is treated as 1, as otherwise no listing would start.
    const int limit = qMax(1, _options._parallelNetworkJobs);
    if (_rootJob && _runningListingCount < limit) {
        _rootJob->processSubJobs(limit - _runningListingCount);
    }
}

bool DiscoveryPhase::isExcludedBySelectiveSync(const QString &path) const
{
    return !_blackListedFolders.isEmpty() && SyncJournalDb::findPathInSelectiveSyncList(_blackListedFolders, path);
}

void DiscoveryPhase::setBlackListedFolders(const QStringList &list)
{
    _blackListedFolders = list;
    // Kept sorted for the lookups of findPathInSelectiveSyncList().
    std::sort(_blackListedFolders.begin(), _blackListedFolders.end());
}

void DiscoveryPhase::setAcceptedFolders(const QStringList &list)
{
    _acceptedFolders = list;
    std::sort(_acceptedFolders.begin(), _acceptedFolders.end());
}

bool DiscoveryPhase::folderSizeLimitActive() const
{
    // A limit of 0 or less switches the check off, and so does a missing or active virtual file
    // mode.
    return _options._newBigFolderSizeLimit > 0 && _options._vfs && _options._vfs->mode() == Vfs::Off;
}

bool DiscoveryPhase::warnAboutExistingBigFolders() const
{
    if (!folderSizeLimitActive()) {
        return false;
    }
    // Asked for every known folder the server lists: reading the settings
    // file and the policy stores each time cost a local edit in a folder of
    // 20,000 files about half of its CPU time.
    if (!_notifyExistingFoldersOverLimit) {
        _notifyExistingFoldersOverLimit = ConfigFile().notifyExistingFoldersOverLimit();
    }
    return *_notifyExistingFoldersOverLimit;
}

// With the limit inactive the callback runs before this returns; otherwise it runs when the server
// answers. Callers must cope with both orders.
void DiscoveryPhase::checkFolderSizeLimit(const QString &path, const std::function<void(bool)> &callback)
{
    if (!folderSizeLimitActive()) {
        callback(false);
        return;
    }
    auto *propfindJob = new PropfindJob(_account, _remoteRootPath + path, this);
    propfindJob->setProperties({"resourcetype", QByteArray(fhNamespace) + ":size"});
    // A failed request counts as "not too big", so an unanswered size question does not keep a
    // folder from being synced.
    connect(propfindJob, qOverload<QNetworkReply *>(&PropfindJob::finishedWithError), this,
        [callback](QNetworkReply *) { callback(false); });
    connect(propfindJob, &PropfindJob::result, this, [this, path, callback](const QVariantMap &values) {
        // A reply without a size reads as 0 and so stays below the limit, which is positive here.
        const qint64 result = values.value(QStringLiteral("size")).toLongLong();
        const qint64 limit = _options._newBigFolderSizeLimit;
        qCDebug(lcDiscovery) << "Folder size check complete for" << path << "result:" << result << "limit:" << limit;
        // Reaching the limit is enough: with a limit of 500, a size of 500 is big and 499 is not.
        callback(result >= limit);
    });
    propfindJob->start();
}

void DiscoveryPhase::checkSelectiveSyncNewFolder(const QString &path, RemotePermissions remotePerm,
    const std::function<void(bool)> &callback)
{
    // Mounted storage is decided by the user's acceptance alone. Once accepted it skips the size
    // check, and until then it is reported as external and left out.
    if (_options._confirmExternalStorage && _options._vfs && _options._vfs->mode() == Vfs::Off
        && remotePerm.hasPermission(RemotePermissions::PermMounted)) {
        // The exact folder must have been accepted; a parent does not count.
        if (!_acceptedFolders.contains(path + QLatin1Char('/'))) {
            Q_EMIT newBigFolder(path, true);
            callback(true);
            return;
        }
        callback(false);
        return;
    }

    if (SyncJournalDb::findPathInSelectiveSyncList(_acceptedFolders, path)) {
        callback(false);
        return;
    }

    checkFolderSizeLimit(path, [this, path, callback](bool bigFolder) {
        if (bigFolder) {
            Q_EMIT newBigFolder(path, false);
            callback(true);
            return;
        }
        // Remembered for the rest of the run, so that folders below this one are found accepted
        // and cause no size request of their own. Inserting at the upper bound keeps the list
        // sorted without sorting it again.
        const QString entry = path + QLatin1Char('/');
        const auto it = std::upper_bound(_acceptedFolders.begin(), _acceptedFolders.end(), entry);
        _acceptedFolders.insert(it, entry);
        callback(false);
    });
}

void DiscoveryPhase::checkSelectiveSyncExistingFolder(const QString &path)
{
    // Folders the user has already decided about, either way, are not reported. The result here is
    // just a notice: the folder stays synced.
    if (!warnAboutExistingBigFolders() || SyncJournalDb::findPathInSelectiveSyncList(_acceptedFolders, path)
        || SyncJournalDb::findPathInSelectiveSyncList(_blackListedFolders, path)) {
        return;
    }
    checkFolderSizeLimit(path, [this, path](bool bigFolder) {
        if (bigFolder) {
            Q_EMIT existingFolderNowBig(path);
        }
    });
}

QString DiscoveryPhase::renamedPath(const QString &path, SyncFileItem::Direction direction) const
{
    // A change going down follows what was renamed on the server, other directions what was
    // renamed locally. The path's own rename is not applied, just those of its parents.
    return applyRenames(direction == SyncFileItem::Down ? _serverRenames : _localRenames, path);
}

bool DiscoveryPhase::wasRenamed(const QString &path) const
{
    return _localRenames.contains(path) || _serverRenames.contains(path);
}

// The queue holds the job until rootJobFinished() starts it, or until a move found for this folder
// or one above it deletes it.
void DiscoveryPhase::queueDeletedDirectoryJob(const QString &path, ProcessDirectoryJob *job)
{
    _deletedDirectoryJobs.insert(path, job);
    const auto &item = job->_dirItem;
    // A deleted folder that is to be downloaded again is also listed as restored.
    if (item && item->_isRestoration && item->_direction == SyncFileItem::Down && item->_instruction == REZIR_INSTRUCTION_NEW) {
        _restoredDirectories.append(path);
    }
}

std::pair<bool, QByteArray> DiscoveryPhase::findAndCancelDeletedJob(const QString &originalPath)
{
    bool result = false;
    QByteArray oldEtag;
    // Done first, while the folder's note and the entries below it are still in place. It covers
    // what lies below the path; the path's own item and job are handled here.
    supersedeDeletedFolder(originalPath);
    const auto it = _deletedItems.find(originalPath);
    if (it != _deletedItems.end()) {
        const SyncFileItemPtr &item = *it;
        const SyncInstructions instruction = item->_instruction;
        if (instruction == REZIR_INSTRUCTION_IGNORE && item->_type == ItemTypeVirtualFile) {
            // A placeholder stays what it is.
        } else if (instruction == REZIR_INSTRUCTION_NONE) {
            // Undone already: it was inside a folder found moved, and is
            // judged at its new place like this move.
        } else if (instruction == REZIR_INSTRUCTION_REMOVE || instruction == REZIR_INSTRUCTION_IGNORE
            || (instruction == REZIR_INSTRUCTION_NEW && (item->_type == ItemTypeVirtualFile || item->_isRestoration))) {
            item->_instruction = REZIR_INSTRUCTION_NONE;
        } else {
            qCWarning(lcDiscovery) << "ENFORCE(FAILING)" << originalPath;
            qCWarning(lcDiscovery) << "instruction == REZIR_INSTRUCTION_REMOVE" << false;
            qCWarning(lcDiscovery) << "((*it)->_type == ItemTypeVirtualFile && instruction == REZIR_INSTRUCTION_NEW)"
                                   << (item->_type == ItemTypeVirtualFile && instruction == REZIR_INSTRUCTION_NEW);
            qCWarning(lcDiscovery) << "((*it)->_isRestoration && instruction == REZIR_INSTRUCTION_NEW))"
                                   << (item->_isRestoration && instruction == REZIR_INSTRUCTION_NEW);
            qCWarning(lcDiscovery) << "instruction" << instruction;
            qCWarning(lcDiscovery) << "(*it)->_type" << item->_type;
            qCWarning(lcDiscovery) << "(*it)->_isRestoration " << item->_isRestoration;
            // An instruction that cannot stem from a deletion means the bookkeeping is
            // inconsistent. The run is ended as fatal, and the item is still neutralised so that
            // it is not carried out.
            Q_EMIT addErrorToGui(SyncFileItem::FatalError, tr("Error while canceling deletion of a file"), originalPath,
                ErrorCategory::General);
            Q_EMIT fatalError(tr("Error while canceling deletion of %1").arg(originalPath), ErrorCategory::General);
            item->_instruction = REZIR_INSTRUCTION_NONE;
        }
        oldEtag = item->_etag;
        result = true;
        _deletedItems.erase(it);
    }
    // A job still queued has not judged the folder's contents, so deleting it is enough. When both
    // an item and a job exist, the job's ETag is the one returned.
    if (ProcessDirectoryJob *job = _deletedDirectoryJobs.take(originalPath)) {
        oldEtag = job->_dirItem ? job->_dirItem->_etag : QByteArray();
        delete job;
        result = true;
    }
    return {result, oldEtag};
}

namespace {
    bool isAtOrBelow(const QString &path, const QString &folder)
    {
        // The separator check keeps siblings apart: "a/bc" is not below "a/b", as the character at
        // index 3 is "c" and not a slash.
        return path == folder || (path.size() > folder.size() && path.at(folder.size()) == QLatin1Char('/') && path.startsWith(folder));
    }
}

bool DiscoveryPhase::Places::isWithin(const Places &folder) const
{
    // Both sides must match, so an item that was moved into or out of the folder on one side is
    // not counted as inside it.
    return isAtOrBelow(localPath, folder.localPath) && isAtOrBelow(serverPath, folder.serverPath);
}

void DiscoveryPhase::withdrawItemsWithin(const Places &folder, const char *why)
{
    // The items are shared with whoever received them through itemDiscovered(), so changing the
    // instruction here also takes effect there.
    for (const auto &[places, item] : std::as_const(_itemsInDeletedFolders)) {
        if (item->_instruction != REZIR_INSTRUCTION_NONE && places.isWithin(folder)) {
            qCInfo(lcDiscovery) << why << item->_file << item->_instruction;
            item->_instruction = REZIR_INSTRUCTION_NONE;
        }
    }
}

void DiscoveryPhase::supersedeDeletedFolder(const QString &folder)
{
    // Only when the folder's job has started: a move found inside another
    // deleted folder, whose job runs later, is seen after the moved folder's
    // own job judged its contents as deleted on one side. The moved folder's
    // contents are judged again at its new place.
    const auto judged = _judgedDeletedFolders.constFind(folder);
    if (judged == _judgedDeletedFolders.constEnd()) {
        return;
    }
    const Places stale = *judged;
    _supersededFolders.append(stale);
    withdrawItemsWithin(stale, "Undid instruction inside a moved folder");
    // The trailing slash leaves out the folder itself and siblings such as "ab" for "a". In the
    // sorted map the matching keys are contiguous, so the loop may stop at the first other key.
    const QString prefix = folder + QLatin1Char('/');
    for (auto it = _deletedItems.lowerBound(prefix); it != _deletedItems.end() && it.key().startsWith(prefix);) {
        // Entries with another instruction stay, because the withdrawal did not reach them: their
        // places differ from the folder's on at least one side.
        it = (*it)->_instruction == REZIR_INSTRUCTION_NONE ? _deletedItems.erase(it) : std::next(it);
    }
    for (auto it = _deletedDirectoryJobs.lowerBound(prefix); it != _deletedDirectoryJobs.end() && it.key().startsWith(prefix);) {
        delete it.value();
        it = _deletedDirectoryJobs.erase(it);
    }
}

bool DiscoveryPhase::isSuperseded(const QString &localPath, const QString &serverPath) const
{
    const Places places{localPath, serverPath};
    return std::any_of(_supersededFolders.cbegin(), _supersededFolders.cend(),
        [&places](const Places &stale) { return places.isWithin(stale); });
}

void DiscoveryPhase::noteItemInDeletedFolder(const QString &localPath, const QString &serverPath, const SyncFileItemPtr &item)
{
    _itemsInDeletedFolders.append({Places{localPath, serverPath}, item});
}

// Example: "x" was found moved to "old/x", and then "old" turns out to be "new". Meeting "x" again
// at "new/x" withdraws the first move, so that the second can be recorded.
bool DiscoveryPhase::withdrawServerMoveIntoSupersededFolder(const QString &originalPath, const QString &target)
{
    const auto earlier = _serverRenames.constFind(originalPath);
    if (earlier == _serverRenames.constEnd()) {
        return false;
    }
    const QString earlierTarget = *earlier;
    const bool intoSuperseded = std::any_of(_supersededFolders.cbegin(), _supersededFolders.cend(), [&](const Places &stale) {
        return isAtOrBelow(earlierTarget, stale.localPath) && !isAtOrBelow(target, stale.localPath);
    });
    if (!intoSuperseded) {
        return false;
    }
    // The item must still be an active download rename with exactly this source and target. One
    // that was withdrawn already has no instruction left and does not match.
    const auto move = std::find_if(_itemsInDeletedFolders.cbegin(), _itemsInDeletedFolders.cend(), [&](const auto &noted) {
        const SyncFileItemPtr &item = noted.second;
        return item->_instruction == REZIR_INSTRUCTION_RENAME && item->_direction == SyncFileItem::Down
            && item->_originalFile == originalPath && item->_renameTarget == earlierTarget;
    });
    if (move == _itemsInDeletedFolders.cend()) {
        return false;
    }
    // Takes back the move itself too, since a place counts as within itself. The rename is then
    // forgotten, or paths below the source would still be mapped to the old target.
    withdrawItemsWithin(move->first, "Withdrew a server move into a folder found moved");
    _serverRenames.remove(originalPath);
    return true;
}

void DiscoveryPhase::noteStaleRecordInDeletedFolder(const QString &localPath, const QString &serverPath, const QString &dbPath)
{
    _staleRecordsInDeletedFolders.append({Places{localPath, serverPath}, dbPath});
}

bool DiscoveryPhase::deleteStaleRecordsInDeletedFolders()
{
    // Stops at the first journal failure; the list is cleared only after a full pass.
    for (const auto &[places, dbPath] : std::as_const(_staleRecordsInDeletedFolders)) {
        // Judged again where the folder is now: what is done there with the
        // entry needs its record, also when that is done in a later run.
        if (!isSuperseded(places.localPath, places.serverPath) && !deleteStaleRecord(dbPath)) {
            return false;
        }
    }
    _staleRecordsInDeletedFolders.clear();
    return true;
}

bool DiscoveryPhase::deleteStaleRecord(const QString &dbPath)
{
    if (_journal->deleteFileRecord(dbPath, true)) {
        return true;
    }
    qCWarning(lcDiscovery) << "Failed to delete a file record from the local DB" << dbPath;
    Q_EMIT fatalError(tr("Error while deleting file record %1 from the database").arg(dbPath), ErrorCategory::General);
    return false;
}

void DiscoveryPhase::markPermanentDeletionRequests()
{
    // Must run after the last job, when cancelled removals are gone from the map or have lost
    // their instruction. A path without an item is skipped with a warning.
    for (const auto &path : _permanentDeletionPaths) {
        const auto it = _deletedItems.constFind(path);
        if (it == _deletedItems.constEnd()) {
            qCWarning(lcDiscovery) << "didn't find an item for" << path << "(yet)";
            continue;
        }
        const SyncFileItemPtr &item = *it;
        if (item->_instruction == REZIR_INSTRUCTION_REMOVE && item->_direction == SyncFileItem::Up) {
            qCDebug(lcDiscovery) << "requested permanent server-side deletion for" << path;
            item->_synchronizationOptions = SyncFileItem::WantsPermanentDeletion;
        } else {
            qCInfo(lcDiscovery) << "will not request permanent deletion for" << path
                                << "as the instruction is not REZIR_INSTRUCTION_REMOVE, or the direction is not Up";
        }
    }
}

void DiscoveryPhase::slotItemDiscovered(const SyncFileItemPtr &item)
{
    // Judges the item as it stands when it is announced; the flags are not recomputed if the
    // instruction changes later.
    if (item->_instruction == REZIR_INSTRUCTION_ERROR && item->_direction == SyncFileItem::Up) {
        _hasUploadErrors = true;
    }
    if (item->_instruction == REZIR_INSTRUCTION_REMOVE && item->_direction == SyncFileItem::Down) {
        _hasDownloadRemovals = true;
    }
}

} // namespace FHX
