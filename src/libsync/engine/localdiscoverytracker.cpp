/*
 * Keeps two sets of relative paths and moves them through a run. Touched paths gather in the
 * pending set, and the start of a partial run moves them to the previous set. Items that complete
 * are struck from there, while failed ones go into the pending set. The end of the run drops what
 * is left or, after a failure, merges it back. Since the start empties the pending set,
 * localDiscoveryPaths() has to be read before it.
 */
#include "engine/localdiscoverytracker.h"

#include <QtCore/QLoggingCategory>
#include <QtCore/QStringList>

namespace FHX {

Q_LOGGING_CATEGORY(lcLocalDiscoveryTracker, "stratovel.sync.localdiscoverytracker", QtInfoMsg)

LocalDiscoveryTracker::LocalDiscoveryTracker() = default;

LocalDiscoveryTracker::~LocalDiscoveryTracker() = default;

void LocalDiscoveryTracker::addTouchedPath(const QString &relativePath)
{
    qCDebug(lcLocalDiscoveryTracker) << "inserted touched" << relativePath;
    _pendingDiscoveryPaths.insert(relativePath);
}

void LocalDiscoveryTracker::startSyncFullDiscovery()
{
    _pendingDiscoveryPaths.clear();
    _previousLocalDiscoveryPaths.clear();
    qCDebug(lcLocalDiscoveryTracker) << "full discovery";
}

void LocalDiscoveryTracker::startSyncPartialDiscovery()
{
    if (lcLocalDiscoveryTracker().isDebugEnabled()) {
        const QStringList paths(_pendingDiscoveryPaths.begin(), _pendingDiscoveryPaths.end());
        qCDebug(lcLocalDiscoveryTracker) << "partial discovery with paths: " << paths;
    }
    // A moved-from set is valid but its content is unspecified, hence the explicit clear. The
    // debug line above must copy the paths before this.
    _previousLocalDiscoveryPaths = std::move(_pendingDiscoveryPaths);
    _pendingDiscoveryPaths.clear();
}

void LocalDiscoveryTracker::slotItemCompleted(const SyncFileItemPtr &item)
{
    // NoStatus counts as done with just these two instructions; with another one the path is
    // queued again.
    const bool done = item->_status == SyncFileItem::Success || item->_status == SyncFileItem::FileIgnored
        || item->_status == SyncFileItem::Restoration || item->_status == SyncFileItem::Conflict
        || (item->_status == SyncFileItem::NoStatus
            && (item->_instruction == REZIR_INSTRUCTION_NONE || item->_instruction == REZIR_INSTRUCTION_UPDATE_METADATA));

    if (!done) {
        // The next partial discovery reads the path again.
        _pendingDiscoveryPaths.insert(item->_file);
        qCWarning(lcLocalDiscoveryTracker) << "inserted error item" << item->_file;
        return;
    }

    // A path the run handled stays handled even if the run as a whole fails.
    if (_previousLocalDiscoveryPaths.erase(item->_file) > 0) {
        qCDebug(lcLocalDiscoveryTracker) << "wiped successful item" << item->_file;
    }
    // A renamed item may be listed under both names. The emptiness check keeps other items from
    // erasing an entry for the empty path.
    if (!item->_renameTarget.isEmpty() && _previousLocalDiscoveryPaths.erase(item->_renameTarget) > 0) {
        qCDebug(lcLocalDiscoveryTracker) << "wiped successful item" << item->_renameTarget;
    }
}

void LocalDiscoveryTracker::slotSyncFinished(bool success)
{
    if (success) {
        qCDebug(lcLocalDiscoveryTracker) << "sync success, forgetting last sync's local discovery path list";
    } else {
        // If a run was given a and b and finished a, and c was touched meanwhile, b and c are now
        // pending.
        _pendingDiscoveryPaths.insert(_previousLocalDiscoveryPaths.begin(), _previousLocalDiscoveryPaths.end());
        qCWarning(lcLocalDiscoveryTracker) << "sync failed, keeping last sync's local discovery path list";
    }
    _previousLocalDiscoveryPaths.clear();
}

} // namespace FHX
