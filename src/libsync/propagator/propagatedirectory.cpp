/*
 * Runs one directory in two stages and then settles its record. Calls to scheduleSelfOrChild first
 * start the directory's own job; when that ends, slotFirstJobFinished empties _dirJob, which lets
 * later calls through to _children. When the children report their end, slotSubJobsFinished
 * updates time, permissions and journal, then emits finished. Both slots check _state, so a failed
 * first stage is not followed by a second report from the children. Methods that note removed or
 * moved items pass them to the directory's own job, so they have an effect only before that job
 * has ended.
 */
#include "propagator/propagatedirectory.h"

#include "common/asserts.h"
#include "common/filesystembase.h"
#include "common/syncjournaldb.h"
#include "propagator/fernholdpropagator.h"
#include "propagator/propagateitemjob.h"
#include "propagator/propagatelocalremove.h"
#include "propagator/propagateremotedelete.h"
#include "core/filesystem.h"

#include <filesystem>

namespace FHX {

Q_LOGGING_CATEGORY(lcPropagateDirectory, "stratovel.sync.propagator.directory", QtInfoMsg)

PropagateDirectory::PropagateDirectory(FernholdPropagator *propagator, const SyncFileItemPtr &item)
    : PropagatorJob(propagator)
    , _item(item)
    , _dirJob(propagator->createJob(item))
    , _children(propagator)
{
    // Without a job of its own the directory goes straight to its children at the first scheduling
    // call.
    if (_dirJob) {
        connect(_dirJob.get(), &PropagatorJob::finished, this, &PropagateDirectory::slotFirstJobFinished);
        _dirJob->setAssociatedComposite(&_children);
    }
    connect(&_children, &PropagatorJob::finished, this, &PropagateDirectory::slotSubJobsFinished);
}

PropagateDirectory::~PropagateDirectory() = default;

// Raises the count on the item shared with the directory's own job. ProgressInfo adds that count
// to the file total and later to the completed files, so three calls make the one job count for
// three more files in both.
void PropagateDirectory::increaseAffectedCount()
{
    if (_dirJob) {
        ++_dirJob->_item->_affectedItems;
    }
}

LocalTreeRemoval *PropagateDirectory::localTreeRemoval()
{
    return _dirJob ? _dirJob->localTreeRemoval() : nullptr;
}

// The path is stored as a full local path. When the directory's own job removes no local tree, the
// call has no effect.
void PropagateDirectory::willDeleteItemToClientTrashBin(const SyncFileItemPtr &item)
{
    if (auto *tree = localTreeRemoval()) {
        tree->trashBinPaths.insert(propagator()->fullLocalPath(item->_file));
    }
}

// A local removal records the entry as discovery saw it, keyed by full local path; a deletion on
// the server gets the item itself. With any other job, or none, the item is ignored, since
// qobject_cast gives null for a null pointer too.
void PropagateDirectory::willDeleteItemWithFolder(const SyncFileItemPtr &item)
{
    if (auto *tree = localTreeRemoval()) {
        tree->seenEntries.insert(propagator()->fullLocalPath(item->_file), item->seenLocalEntry());
    } else if (auto *remoteDelete = qobject_cast<PropagateRemoteDelete *>(_dirJob.get())) {
        remoteDelete->willDeleteWithFolder(*item);
    }
}

void PropagateDirectory::willMoveItemOutOfFolder(const SyncFileItemPtr &item)
{
    if (auto *remove = qobject_cast<PropagateRemoteDelete *>(_dirJob.get())) {
        remove->willMoveOutOfFolder(*item);
    }
}

// One part that needs to wait makes the whole directory wait: a fully parallel own job with a
// WaitForFinished child still gives WaitForFinished. Once the own job has ended, the children
// alone decide.
PropagatorJob::JobParallelism PropagateDirectory::parallelism() const
{
    if ((_dirJob && _dirJob->parallelism() != FullParallelism) || _children.parallelism() != FullParallelism) {
        return WaitForFinished;
    }
    return FullParallelism;
}

qint64 PropagateDirectory::committedDiskSpace() const
{
    return _children.committedDiskSpace();
}

void PropagateDirectory::abort(PropagatorJob::AbortType abortType)
{
    if (_dirJob) {
        // The directory's own job is quick; waiting for it is not needed.
        _dirJob->abort(AbortType::Synchronous);
    }
    // Connected before the children are told to abort, because they may report abortFinished
    // during that call. The unique connection keeps a repeated abort from forwarding the signal
    // twice. A synchronous abort forwards nothing.
    if (abortType == AbortType::Asynchronous) {
        connect(&_children, &PropagatorJob::abortFinished, this, &PropagatorJob::abortFinished, Qt::UniqueConnection);
    }
    _children.abort(abortType);
}

bool PropagateDirectory::scheduleSelfOrChild()
{
    if (_state == Finished) {
        qCDebug(lcPropagateDirectory) << "folder job finished" << _item->_file;
        return false;
    }
    if (_state == NotYetStarted) {
        _state = Running;
    }

    // Checked only while the own job has not started, so the outcome of the enclosing move must be
    // settled by then. Calling done here ends the job without running start, and its finished
    // signal leads through slotFirstJobFinished to the end of this directory.
    if (_dirJob && _dirJob->_state == NotYetStarted && _enclosingMove && _enclosingMove->_status != SyncFileItem::Success) {
        // Whatever the server holds under the new name is not this item; the
        // next run finds it under the old one again.
        _dirJob->done(SyncFileItem::SoftError, tr("The enclosing folder could not be moved on the server."));
        return true;
    }
    if (_dirJob && _dirJob->_state == NotYetStarted) {
        // The job can finish inside this call, which empties _dirJob through slotFirstJobFinished.
        // Nothing after it may use _dirJob.
        const bool started = _dirJob->scheduleSelfOrChild();
        qCDebug(lcPropagateDirectory) << (started ? "folder first job has more work to do" : "folder first job is done")
                                      << _item->_file;
        return started;
    }
    if (_dirJob && _dirJob->_state == Running) {
        // Nothing inside the directory starts before the directory exists.
        qCDebug(lcPropagateDirectory) << "first job is running" << _item->_file;
        return false;
    }

    const bool started = _children.scheduleSelfOrChild();
    qCDebug(lcPropagateDirectory) << (started ? "folder child jobs have more work to do" : "folder child jobs are done")
                                  << _item->_file;
    return started;
}

void PropagateDirectory::slotFirstJobFinished(SyncFileItem::Status status)
{
    // Deleted at the next scheduling pass: this runs inside the job's own signal.
    auto *dirJob = _dirJob.release();
    if (!dirJob) {
        FHX_ASSERT_X(dirJob, QStringLiteral("the folder's own job reported its end twice"));
        return;
    }
    propagator()->retireJob(dirJob);

    // A conflict or a restoration still lets the contents go ahead, just like success. The
    // children are not started here; a new scheduling pass is requested, and it reaches them
    // because _dirJob is now empty.
    if (status == SyncFileItem::Conflict || status == SyncFileItem::Restoration || status == SyncFileItem::Success) {
        propagator()->scheduleNextJob();
        return;
    }
    if (_state == Finished) {
        return;
    }
    // The directory could not be made: its contents never start.
    abort(AbortType::Synchronous);
    _state = Finished;
    qCInfo(lcPropagator) << "PropagateDirectory::slotFirstJobFinished"
                         << "emit finished" << status;
    Q_EMIT finished(status);
}

// The order matters: the old journal path is cleared first, then the folder's time and permissions
// are set, and the metadata is written last. An item with an empty path skips all of this and only
// passes the status on.
void PropagateDirectory::slotSubJobsFinished(SyncFileItem::Status status)
{
    if (_state == Finished) {
        return;
    }
    auto *p = propagator();
    // Once the folder itself moved, nothing is left under its old path, also
    // when an item inside it failed: that item's row there would be orphaned.
    if (!_item->_file.isEmpty() && _item->_instruction == REZIR_INSTRUCTION_RENAME
        && _item->_originalFile != _item->_renameTarget && _item->_status == SyncFileItem::Success) {
        // Example: a folder renamed from "a" to "b" with success has its record under "a" deleted,
        // even when status reports a failed child. If the journal refuses, the directory ends with
        // a fatal error and the steps below are not reached.
        if (!p->_journalDb->deleteFileRecord(_item->_originalFile, true)) {
            qCWarning(lcPropagateDirectory) << "could not delete file from local DB" << _item->_originalFile;
            _state = Finished;
            _item->_status = SyncFileItem::FatalError;
            _item->_errorString = tr("Could not delete file %1 from local DB").arg(_item->_originalFile);
            qCInfo(lcPropagator) << "PropagateDirectory::slotSubJobsFinished"
                                 << "emit finished" << SyncFileItem::FatalError;
            Q_EMIT finished(SyncFileItem::FatalError);
            return;
        }
    }
    // When a child failed, the folder's time, permissions and record are left as they are.
    if (!_item->_file.isEmpty() && status == SyncFileItem::Success) {
        _item->_hasChildWithCaseClash = _item->_hasChildWithCaseClash || _children._childCaseClash;
        _item->_hasChildWithInvalidName = _item->_hasChildWithInvalidName || _children._childInvalidName;

        // The time is set only after the contents are done, since creating or removing entries in
        // a folder changes its modification time on disk.
        if (_item->_instruction == REZIR_INSTRUCTION_NEW && _item->_direction == SyncFileItem::Down) {
            const QString path = p->fullLocalPath(_item->destination());
            if (_item->_modtime <= 0) {
                // A time the server reported wrongly is not written to the
                // folder: it keeps the time the file system gave it.
                _item->_status = SyncFileItem::NormalError;
                _item->_errorString = tr("Error updating metadata due to invalid modification time");
                status = SyncFileItem::NormalError;
                qCWarning(lcPropagateDirectory) << "Error writing to the database for file" << _item->_file;
            } else {
                qCDebug(lcPropagateDirectory) << "setModTime" << path << _item->_modtime;
                FileSystem::setModTime(path, _item->_modtime);
            }
        }

        const bool updatesMetadata = _item->_instruction == REZIR_INSTRUCTION_RENAME
            || _item->_instruction == REZIR_INSTRUCTION_NEW || _item->_instruction == REZIR_INSTRUCTION_UPDATE_METADATA;

        if (updatesMetadata) {
            // Read-only permissions have to wait for the contents as well: set earlier, they could
            // stop the children from creating their files in the folder.
            applyServerPermissions();
        }

        // A name clash or an invalid name among the children keeps the folder's metadata from
        // being written, although its permissions have been applied by now.
        if (updatesMetadata && !_item->_hasChildWithCaseClash && !_item->_hasChildWithInvalidName) {
            const auto result = p->updateMetadata(*_item);
            if (!result) {
                status = _item->_status = SyncFileItem::FatalError;
                _item->_errorString = tr("Error updating metadata: %1").arg(result.error());
                qCWarning(lcPropagateDirectory) << "Error writing to the database for file" << _item->_file << "with"
                                                << result.error();
            } else if (*result == Vfs::ConvertToPlaceholderResult::Locked) {
                _item->_status = SyncFileItem::SoftError;
                _item->_errorString = tr("File is currently in use");
            }
        }
    }
    _state = Finished;
    qCDebug(lcPropagator) << "PropagateDirectory::slotSubJobsFinished"
                          << "emit finished" << status;
    Q_EMIT finished(status);
}

void PropagateDirectory::applyServerPermissions()
{
    auto *p = propagator();
    // Collects both the old and the new path of a renamed folder, because either may be the one on
    // disk; the loop skips a path that does not exist. For "a" renamed to "b" the list holds both,
    // and usually only "b" is found.
    QStringList paths { p->fullLocalPath(_item->_file) };
    if (!_item->_renameTarget.isEmpty() && _item->_renameTarget != _item->_file) {
        paths.append(p->fullLocalPath(_item->_renameTarget));
    }
    // Null permissions mean that nothing is known from the server, and the folder is then made
    // writable, not read-only.
    const bool readOnly = !_item->_remotePerm.isNull() && !_item->_remotePerm.hasPermissionsForReadWrite();
    try {
        for (const auto &path : std::as_const(paths)) {
            if (!FileSystem::fileExists(path)) {
                continue;
            }
            // Emitted before the permissions change, so that listeners hear of the path ahead of
            // the change.
            Q_EMIT p->touchedFile(path);
            if (readOnly) {
                FileSystem::setFolderPermissions(path, FileSystem::FolderPermissions::ReadOnly);
            } else {
                qCDebug(lcPropagateDirectory) << "permissions changed: old permissions" << path
                                              << static_cast<int>(FileSystem::filePermissionsWin(path));
                FileSystem::setFolderPermissions(path, FileSystem::FolderPermissions::ReadWrite);
                qCDebug(lcPropagateDirectory) << "applied new permissions" << path
                                              << static_cast<int>(FileSystem::filePermissionsWin(path));
            }
        }
    } catch (const std::filesystem::filesystem_error &e) {
        qCWarning(lcPropagateDirectory) << "exception when checking parent folder access rights" << e.what()
                                        << e.path1().c_str() << e.path2().c_str();
        _item->_status = SyncFileItem::NormalError;
        _item->_errorString = tr("The folder %1 cannot be made read-only: %2")
                                  .arg(readOnly ? _item->_file : QString::fromStdString(e.path1().string()),
                                      QString::fromLocal8Bit(e.what()));
    } catch (...) {
        qCWarning(lcPropagateDirectory) << "exception when checking parent folder access rights";
        _item->_status = SyncFileItem::NormalError;
        _item->_errorString = tr("The folder %1 cannot be made read-only: %2")
                                  .arg(readOnly ? _item->_file : QString(), tr("unknown exception"));
    }
}

} // namespace FHX
