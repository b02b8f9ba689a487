/*
 * Works out the state the file manager shows for a path and signals it as a sync run moves on.
 * Before propagation the items fill a map of problems and a count of pending jobs per path; a
 * completed item updates the map first and releases its count second. Counts climb towards the
 * root, so a folder stays syncing while something below it has work left. Queries combine both
 * stores with the touched paths and the journal. The end of a run drops leftover counts, which the
 * next start asserts.
 */
#include "engine/syncfilestatustracker.h"

#include "common/asserts.h"
#include "common/syncjournaldb.h"
#include "common/syncjournalfilerecord.h"
#include "engine/syncengine.h"
#include "rezir/excludedfiles.h"

#include <QtCore/QLoggingCategory>

namespace FHX {

Q_LOGGING_CATEGORY(lcStatusTracker, "stratovel.sync.statustracker", QtInfoMsg)

namespace {
    // The folder a path lies in: the root (empty) for a top-level name.
    QString parentPath(const QString &path)
    {
        const int slash = path.lastIndexOf(QLatin1Char('/'));
        return slash < 0 ? QString() : path.left(slash);
    }
}

SyncFileStatusTracker::SyncFileStatusTracker(SyncEngine *syncEngine)
    : _syncEngine(syncEngine)
{
    connect(syncEngine, &SyncEngine::aboutToPropagate, this, &SyncFileStatusTracker::slotAboutToPropagate);
    connect(syncEngine, &SyncEngine::itemCompleted, this, &SyncFileStatusTracker::slotItemCompleted);
    connect(syncEngine, &SyncEngine::finished, this, &SyncFileStatusTracker::slotSyncFinished);
    connect(syncEngine, &SyncEngine::started, this, &SyncFileStatusTracker::slotSyncEngineRunningChanged);
    // Qt calls directly connected slots in the order of connection, so slotSyncFinished() has
    // dropped the counts before the root's state is worked out here. Swapped, the root could still
    // be announced as syncing.
    connect(syncEngine, &SyncEngine::finished, this, &SyncFileStatusTracker::slotSyncEngineRunningChanged);
}

SyncFileStatusTracker::~SyncFileStatusTracker() = default;

// Keys that share a prefix follow one another in the map, so the walk from lower_bound() can stop
// at the first key without it. With errors on "a-b" and "a/x", a lookup of "a" passes over "a-b",
// whose next character is "-", and returns a warning at "a/x". For the empty root path the walk
// can cover the whole map.
SyncFileStatus::SyncFileStatusTag SyncFileStatusTracker::lookupProblem(const QString &pathToMatch, const ProblemsMap &problemMap)
{
    for (auto it = problemMap.lower_bound(pathToMatch); it != problemMap.cend(); ++it) {
        const QString &problemPath = it->first;
        const auto severity = it->second;
        if (problemPath.compare(pathToMatch, Qt::CaseInsensitive) == 0) {
            return severity;
        }
        if (!problemPath.startsWith(pathToMatch, Qt::CaseInsensitive)) {
            break;
        }
        // An error anywhere below a folder shows on the folder as a warning;
        // an excluded child does not. A longer sibling name ("ab" beside
        // "a") is no child.
        if (severity == SyncFileStatus::TagError
            && (pathToMatch.isEmpty()
                || (problemPath.size() > pathToMatch.size() && problemPath.at(pathToMatch.size()) == QLatin1Char('/')))) {
            return SyncFileStatus::TagWarning;
        }
    }
    return SyncFileStatus::TagNone;
}

// Callers test this before hasExcludedStatus(), so an item that meets both counts as an error.
bool SyncFileStatusTracker::hasErrorStatus(const SyncFileItem &item)
{
    const auto status = item._status;
    return item._instruction == REZIR_INSTRUCTION_ERROR || status == SyncFileItem::FatalError
        || status == SyncFileItem::NormalError || status == SyncFileItem::DetailError
        || status == SyncFileItem::BlacklistedError || item._hasBlacklistEntry;
}

bool SyncFileStatusTracker::hasExcludedStatus(const SyncFileItem &item)
{
    const auto status = item._status;
    return item._instruction == REZIR_INSTRUCTION_IGNORE || status == SyncFileItem::Conflict
        || status == SyncFileItem::FileIgnored || status == SyncFileItem::FileLocked || status == SyncFileItem::Restoration;
}

SyncFileStatusTracker::SharedFlag SyncFileStatusTracker::sharedFlagOf(const SyncFileItem &item)
{
    return item._remotePerm.hasPermission(RemotePermissions::PermShared) ? Shared : NotShared;
}

// The checks run from strongest to weakest: exclusion hides everything else, and a local touch
// hides counts and problems. A path without a valid journal record starts from no state instead of
// up to date, but still shows as syncing or with its problem.
SyncFileStatus SyncFileStatusTracker::fileStatus(const QString &relativePath)
{
    FHX_ASSERT(!relativePath.endsWith(QLatin1Char('/')));

    if (relativePath.isEmpty()) {
        // The sync folder itself: known, never shared.
        return resolveSyncAndErrorStatus(QString(), NotShared);
    }

    // Excluded files show as such whatever happens to them.
    if (_syncEngine->excludedFiles().isExcluded(
            getSystemDestination(relativePath), _syncEngine->localPath(), _syncEngine->ignoreHiddenFiles())) {
        return SyncFileStatus::TagExcluded;
    }

    if (_locallyTouchedPaths.contains(relativePath)) {
        return SyncFileStatus::TagSyncing;
    }

    SyncJournalFileRecord rec;
    SyncJournalDb *journal = _syncEngine->journal();
    if (journal && journal->getFileRecord(relativePath, &rec) && rec.isValid()) {
        return resolveSyncAndErrorStatus(relativePath,
            rec._remotePerm.hasPermission(RemotePermissions::PermShared) ? Shared : NotShared, PathKnown);
    }
    return resolveSyncAndErrorStatus(relativePath, NotShared, PathUnknown);
}

// Joins by plain concatenation, so localPath() has to end with "/": "/s/" and "a/b" give "/s/a/b",
// and the root gives "/s".
QString SyncFileStatusTracker::getSystemDestination(const QString &relativePath) const
{
    QString systemPath = _syncEngine->localPath() + relativePath;
    // The root's relative path is empty, so its system path would keep the
    // local path's final "/".
    if (systemPath.endsWith(QLatin1Char('/'))) {
        systemPath.chop(1);
    }
    return systemPath;
}

// The count goes up before the status is resolved, so that resolveSyncAndErrorStatus() reports
// syncing. Only a step from 0 to 1 climbs to the parent: jobs for "d/a" and "d/b" leave "d" at 2
// and the root at 1. A count is given back by the matching decrement or by the reset in
// slotSyncFinished().
void SyncFileStatusTracker::incSyncCountAndEmitStatusChanged(const QString &relativePath, SharedFlag sharedFlag)
{
    // One count for the path's own job and one for each child with work
    // left: a folder is announced once when its first job starts.
    const int count = _syncCount[relativePath]++;
    if (count != 0) {
        return;
    }
    const SyncFileStatus status = sharedFlag == UnknownShared ? fileStatus(relativePath)
                                                              : resolveSyncAndErrorStatus(relativePath, sharedFlag);
    Q_EMIT fileStatusChanged(getSystemDestination(relativePath), status);

    FHX_ASSERT(!relativePath.endsWith('/'));
    if (!relativePath.isEmpty()) {
        incSyncCountAndEmitStatusChanged(parentPath(relativePath), UnknownShared);
    }
}

// Mirrors the increment: with "d" at 2, completing "d/a" lowers it to 1 and stops there, while
// completing "d/b" brings it to 0, announces "d" and climbs to the root.
void SyncFileStatusTracker::decSyncCountAndEmitStatusChanged(const QString &relativePath, SharedFlag sharedFlag)
{
    const int count = --_syncCount[relativePath];
    if (count != 0) {
        return;
    }
    _syncCount.remove(relativePath);

    const SyncFileStatus status = sharedFlag == UnknownShared ? fileStatus(relativePath)
                                                              : resolveSyncAndErrorStatus(relativePath, sharedFlag);
    Q_EMIT fileStatusChanged(getSystemDestination(relativePath), status);

    FHX_ASSERT(!relativePath.endsWith('/'));
    if (!relativePath.isEmpty()) {
        decSyncCountAndEmitStatusChanged(parentPath(relativePath), UnknownShared);
    }
}

// A pending count outranks a problem, so an error below a folder shows on it only once the
// folder's own count is back at 0.
SyncFileStatus SyncFileStatusTracker::resolveSyncAndErrorStatus(const QString &relativePath, SharedFlag sharedFlag, PathKnownFlag isPathKnown)
{
    SyncFileStatus status(isPathKnown == PathKnown ? SyncFileStatus::TagUpToDate : SyncFileStatus::TagNone);
    if (_syncCount.value(relativePath) != 0) {
        status.set(SyncFileStatus::TagSyncing);
    } else {
        const auto problem = lookupProblem(relativePath, _syncProblems);
        if (problem != SyncFileStatus::TagNone) {
            status.set(problem);
        }
    }

    // The counting methods turn UnknownShared into a fileStatus() call; if it got here, a shared
    // path would show as not shared.
    FHX_ASSERT_X(sharedFlag != UnknownShared,
        QStringLiteral("The shared status needs to have been fetched from a SyncFileItem or the DB at this point."));
    if (sharedFlag == Shared) {
        status.setShared(true);
    }
    return status;
}

// Announces the ancestors from the root down, but not the path itself: "a/b/c" gives the empty
// path, "a" and "a/b". An empty path announces nothing.
void SyncFileStatusTracker::invalidateParentPaths(const QString &path)
{
    const QStringList splitPath = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (int i = 0; i < splitPath.size(); ++i) {
        const QString parent = QStringList(splitPath.mid(0, i)).join(QLatin1Char('/'));
        Q_EMIT fileStatusChanged(getSystemDestination(parent), fileStatus(parent));
    }
}

void SyncFileStatusTracker::slotPathTouched(const QString &fileName)
{
    const QString folderPath = _syncEngine->localPath();
    FHX_ASSERT(fileName.startsWith(folderPath));

    const QString localPath = fileName.mid(folderPath.size());
    _locallyTouchedPaths.insert(localPath);
    Q_EMIT fileStatusChanged(fileName, SyncFileStatus::TagSyncing);
}

// Recorded twice: the entry among the problems makes lookups return excluded, and the second map
// remembers that it was set here and not by an item.
void SyncFileStatusTracker::slotAddSilentlyExcluded(const QString &folderPath)
{
    _syncProblems[folderPath] = SyncFileStatus::TagExcluded;
    _silentlyExcludedPaths[folderPath] = SyncFileStatus::TagExcluded;
    Q_EMIT fileStatusChanged(getSystemDestination(folderPath), resolveSyncAndErrorStatus(folderPath, NotShared));
}

void SyncFileStatusTracker::slotCheckAndRemoveSilentlyExcluded(const QString &folderPath)
{
    const auto it = _silentlyExcludedPaths.find(folderPath);
    if (it == _silentlyExcludedPaths.end()) {
        return;
    }
    _silentlyExcludedPaths.erase(it);
    Q_EMIT fileStatusChanged(getSystemDestination(folderPath), SyncFileStatus::TagUpToDate);
}

void SyncFileStatusTracker::slotAboutToPropagate(SyncFileItemVector &items)
{
    FHX_ASSERT(_syncCount.isEmpty());

    ProblemsMap oldProblems;
    std::swap(_syncProblems, oldProblems);

    for (const auto &item : std::as_const(items)) {
        const QString destination = item->destination();
        if (item->_instruction == REZIR_INSTRUCTION_RENAME) {
            qCInfo(lcStatusTracker) << "Investigating" << destination << item->_status << item->_instruction
                                    << item->_direction << item->_type << "renamed from" << item->_file
                                    << "originally" << item->_originalFile << "to" << item->_renameTarget;
        } else {
            qCInfo(lcStatusTracker) << "Investigating" << destination << item->_status << item->_instruction
                                    << item->_direction << item->_type;
        }
        _locallyTouchedPaths.remove(destination);

        if (hasErrorStatus(*item)) {
            _syncProblems[destination] = SyncFileStatus::TagError;
            _silentlyExcludedPaths.erase(destination);
            invalidateParentPaths(destination);
        } else if (hasExcludedStatus(*item)) {
            _syncProblems[destination] = SyncFileStatus::TagExcluded;
            _silentlyExcludedPaths.erase(destination);
        }

        // Only a removal still needs what discovery found out; the rest would
        // hold on to memory for the whole run.
        if (item->_instruction != REZIR_INSTRUCTION_REMOVE) {
            item->_discoveryLogText.clear();
        }

        const SharedFlag sharedFlag = sharedFlagOf(*item);
        // These four instructions announce their status at once and take no count; the others stay
        // pending until they complete. slotItemCompleted() has to split them the same way, or a
        // path would be released uncounted or stay syncing until the run ends.
        switch (item->_instruction) {
        case REZIR_INSTRUCTION_NONE:
        case REZIR_INSTRUCTION_IGNORE:
        case REZIR_INSTRUCTION_ERROR:
        case REZIR_INSTRUCTION_UPDATE_METADATA:
            Q_EMIT fileStatusChanged(getSystemDestination(destination), resolveSyncAndErrorStatus(destination, sharedFlag));
            break;
        default:
            incSyncCountAndEmitStatusChanged(destination, sharedFlag);
            break;
        }
    }

    // Touched files that the run has no job for are no longer syncing.
    QSet<QString> lastLocallyTouchedPaths;
    // Emptied before the loop, because fileStatus() looks in this set before the counts and would
    // still report the paths as syncing.
    std::swap(_locallyTouchedPaths, lastLocallyTouchedPaths);
    for (const QString &path : std::as_const(lastLocallyTouchedPaths)) {
        Q_EMIT fileStatusChanged(getSystemDestination(path), fileStatus(path));
    }

    // Problems of the last run that did not come back are announced with
    // their new status, and an error's parents lose their warning.
    for (const auto &problem : std::as_const(_syncProblems)) {
        // Keys compare without regard to case, so a problem that came back under another spelling
        // is not treated as gone. With old problems "a/x" (error) and "b" and a new "b", only
        // "a/x" is left, and the root, "a" and "a/x" are announced.
        oldProblems.erase(problem.first);
    }
    for (const auto &oldProblem : std::as_const(oldProblems)) {
        const QString &path = oldProblem.first;
        if (oldProblem.second == SyncFileStatus::TagError) {
            invalidateParentPaths(path);
        }
        Q_EMIT fileStatusChanged(getSystemDestination(path), fileStatus(path));
    }
}

// The result is recorded before the count is released, since the release resolves the path's
// status from the problem map as soon as the count reaches 0.
void SyncFileStatusTracker::slotItemCompleted(const SyncFileItemPtr &item)
{
    const QString destination = item->destination();
    qCDebug(lcStatusTracker) << "Item completed" << destination << item->_status << item->_instruction;

    if (hasErrorStatus(*item)) {
        _syncProblems[destination] = SyncFileStatus::TagError;
        // Parents with jobs still pending are announced as syncing here; their warning follows
        // when their own count reaches 0.
        invalidateParentPaths(destination);
    } else if (hasExcludedStatus(*item)) {
        _syncProblems[destination] = SyncFileStatus::TagExcluded;
    } else {
        _syncProblems.erase(destination);
    }
    _silentlyExcludedPaths.erase(destination);

    const SharedFlag sharedFlag = sharedFlagOf(*item);
    switch (item->_instruction) {
    case REZIR_INSTRUCTION_NONE:
    case REZIR_INSTRUCTION_IGNORE:
    case REZIR_INSTRUCTION_ERROR:
    case REZIR_INSTRUCTION_UPDATE_METADATA:
        Q_EMIT fileStatusChanged(getSystemDestination(destination), resolveSyncAndErrorStatus(destination, sharedFlag));
        break;
    default:
        decSyncCountAndEmitStatusChanged(destination, sharedFlag);
        break;
    }
}

void SyncFileStatusTracker::slotSyncFinished()
{
    // Jobs that never completed, for example after an abort, no longer
    // count: every path still syncing is announced with its real status.
    QHash<QString, int> oldSyncCount;
    // Swapped out before the loop, so that fileStatus() finds no count and reports the problem or
    // the journal's answer.
    std::swap(_syncCount, oldSyncCount);
    for (auto it = oldSyncCount.cbegin(); it != oldSyncCount.cend(); ++it) {
        if (it.key().endsWith(QLatin1Char('/'))) {
            continue;
        }
        Q_EMIT fileStatusChanged(getSystemDestination(it.key()), fileStatus(it.key()));
    }
}

// Announces the root at the start and end of a run even when no item takes a count. Its state
// comes from counts and problems, not from whether the engine runs.
void SyncFileStatusTracker::slotSyncEngineRunningChanged()
{
    Q_EMIT fileStatusChanged(getSystemDestination(QString()), resolveSyncAndErrorStatus(QString(), NotShared));
}

} // namespace FHX
