#include "account/account.h"
#include "propagator/propagateremotemove.h"
#include "core/filesystem.h"

#include "common/asserts.h"
#include "common/filesystembase.h"
#include "common/syncjournaldb.h"
#include "common/utility.h"
#include "common/vfs.h"
#include "jobs/movejob.h"
#include "jobs/requestentryjob.h"
#include "propagator/fernholdpropagator.h"
#include "propagator/fernholdpropagator_p.h"

#include <QtCore/QFileInfo>
#include <QtCore/QDir>

namespace FHX {

Q_LOGGING_CATEGORY(lcPropagateRemoteMove, "stratovel.sync.propagator.remotemove", QtInfoMsg)

PropagateRemoteMove::PropagateRemoteMove(FernholdPropagator *propagator, const SyncFileItemPtr &item)
    : PropagateItemJob(propagator, item)
{
}

PropagatorJob::JobParallelism PropagateRemoteMove::parallelism() const
{
    return _item->isDirectory() ? WaitForFinished : FullParallelism;
}

void PropagateRemoteMove::start()
{
    auto *p = propagator();
    if (p->_aborting) {
        return;
    }

    if (Utility::hasControlCharacters(_item->_file) || Utility::hasControlCharacters(_item->_renameTarget)) {
        // Such a name cannot be carried safely in a request; discovery
        // normally keeps it from getting here.
        done(SyncFileItem::FileNameInvalid,
            _item->isDirectory() ? tr("Folder name contains at least one invalid character")
                                 : tr("File name contains at least one invalid character"),
            ErrorCategory::General);
        return;
    }

    const QString origin = p->adjustRenamedPath(_item->_file);
    qCInfo(lcPropagateRemoteMove) << origin << _item->_renameTarget;

    if (origin == _item->_renameTarget) {
        // The move of a parent folder took the item to its new place already.
        if (!_item->_encryptedFileName.isEmpty()) {
            // Its encrypted name now lies below the parent's new encrypted name.
            const qsizetype slash = _item->_file.lastIndexOf(QLatin1Char('/'));
            const QString parentPath = slash < 0 ? QString() : _item->_file.left(slash);
            SyncJournalFileRecord parentRec;
            if (!p->_journalDb->getFileRecord(parentPath, &parentRec)) {
                done(SyncFileItem::NormalError, {}, ErrorCategory::General);
                return;
            }
            const QString remoteParentPath = parentRec._e2eMangledName.isEmpty() ? parentPath : parentRec.e2eMangledName();
            const qsizetype leafSlash = _item->_encryptedFileName.lastIndexOf(QLatin1Char('/'));
            const QString leaf = leafSlash < 0 ? QString() : _item->_encryptedFileName.mid(leafSlash + 1);
            if (!leaf.isEmpty()) {
                _item->_encryptedFileName = remoteParentPath + QLatin1Char('/') + leaf;
            }
        }
        finalize();
        return;
    }

    QString source = p->fullRemotePath(origin);
    QString destination = QDir::cleanPath(p->account()->davUrl().path(QUrl::FullyDecoded) + p->fullRemotePath(_item->_renameTarget));

    const auto itype = _item->_type;
    FHX_ASSERT(itype != ItemTypeVirtualFileDownload && itype != ItemTypeVirtualFileDehydration);

    const Vfs *vfs = p->syncOptions()._vfs.data();
    if (vfs && vfs->mode() == Vfs::WithSuffix && itype != ItemTypeDirectory) {
        const QString suffix = vfs->fileSuffix();
        const bool sourceHadSuffix = source.endsWith(suffix);
        const bool destinationHadSuffix = destination.endsWith(suffix);

        // The server never sees the suffix.
        if (sourceHadSuffix) {
            source.chop(suffix.size());
        }
        if (destinationHadSuffix) {
            destination.chop(suffix.size());
        }

        // A hydrated file whose new name exists locally only with the suffix,
        // or a placeholder whose new name exists only without it, is first
        // brought to the name the item expects.
        const QString target = _item->_renameTarget;
        QString alternative = _item->_renameTarget;
        if (itype == ItemTypeFile) {
            FHX_ASSERT(!sourceHadSuffix && !destinationHadSuffix);
            alternative = target + suffix;
        } else if (itype == ItemTypeVirtualFile) {
            FHX_ASSERT(sourceHadSuffix && destinationHadSuffix);
            alternative = target.chopped(qMin(suffix.size(), target.size()));
        }

        const QString localTarget = p->fullLocalPath(target);
        const QString localAlternative = p->fullLocalPath(alternative);
        if (!FileSystem::fileExists(localTarget) && FileSystem::fileExists(localAlternative)) {
            QString error;
            // The target is known to be free: a rename that never replaces
            // keeps whatever appears there meanwhile.
            if (!FileSystem::rename(localAlternative, localTarget, &error)) {
                done(SyncFileItem::NormalError, tr("Could not rename %1 to %2, error: %3").arg(alternative, target, error),
                    ErrorCategory::General);
                return;
            }
            qCInfo(lcPropagateRemoteMove) << "Suffix vfs required local rename of" << alternative << "to" << target;
        }
    }

    qCDebug(lcPropagateRemoteMove) << source << destination;

    p->_activeJobList.append(this);
    if (_item->isDirectory()) {
        checkFolderBeforeMove(source, destination);
        return;
    }
    // A file goes only while it has the ETag discovery saw. A record waiting
    // to be listed again holds no ETag the server could check.
    startMove(source, destination, _item->_etag == "_invalid_" ? QByteArray() : _item->_etag);
}

void PropagateRemoteMove::checkFolderBeforeMove(const QString &source, const QString &destination)
{
    // A folder's ETag is no condition the servers take (they refuse any but
    // "*"), and it changes with anything inside, which moves along for the
    // next run to see. What must hold is that the entry at the old name is
    // still the folder the record knows: asked for just before the move, by
    // type and file id.
    _source = source;
    _destination = destination;
    _sourceCheck = new RequestEntryJob(propagator()->account(), _source, this);
    connect(_sourceCheck.data(), &RequestEntryJob::finishedWithResult, this, [this](const HttpResult<RemoteInfo> &entry) {
        if (propagator()->_aborting) {
            return;
        }
        if (!entry && entry.error().code != 404) {
            _item->_httpErrorCode = entry.error().code;
            moveFailed(SyncFileItem::NormalError, entry.error().message);
            return;
        }
        if (!entry || !RequestEntryJob::isSameEntry(entry->isDirectory, entry->fileId, true, _item->_fileId)) {
            sourceChanged(tr("The folder \"%1\" on the server is no longer the one moved here; the folder here goes up as new.")
                              .arg(_item->_originalFile));
            return;
        }
        startMove(_source, _destination, QByteArray());
    });
    _sourceCheck->start();
}

void PropagateRemoteMove::startMove(const QString &source, const QString &destination, const QByteArray &sourceEtag)
{
    auto *p = propagator();
    _source = source;
    _destination = destination;
    _job = new MoveJob(p->account(), source, destination, this);
    // What the server holds at the new name came there from elsewhere (this
    // run saw nothing there, or moves it there itself): replacing it would
    // send it to the trash unseen. The server refuses instead, the move is
    // undone here, and the next run judges both.
    _job->setMayReplaceDestination(false);
    _job->setSourceEtag(sourceEtag);
    connect(_job.data(), &MoveJob::finishedSignal, this, &PropagateRemoteMove::slotMoveJobFinished);
    _job->start();
    if (!_job->reply()) {
        // The account sent nothing (it has no credentials yet), so no answer
        // will come: the item ends here instead of holding up the run.
        propagator()->_activeJobList.removeOne(this);
        done(SyncFileItem::NormalError, _job->errorString(), ErrorCategory::General);
        return;
    }
}

void PropagateRemoteMove::checkSourceAfterRefusal(const QByteArray &refusedEtag, SyncFileItem::Status status, const QString &error)
{
    _sourceChecked = true;
    _sourceCheck = new RequestEntryJob(propagator()->account(), _source, this);
    connect(_sourceCheck.data(), &RequestEntryJob::finishedWithResult, this,
        [this, refusedEtag, status, error](const HttpResult<RemoteInfo> &entry) {
            if (!entry && entry.error().code != 404) {
                // What refused the move is not known.
                moveFailed(status, error);
                return;
            }
            const bool sameEntry = entry && RequestEntryJob::isSameEntry(entry->isDirectory, entry->fileId, _item->isDirectory(), _item->_fileId);
            if (sameEntry && (_item->isDirectory() || entry->etag == refusedEtag)) {
                // The source is what was moved here: the destination refused.
                moveFailed(status, error);
                return;
            }
            sourceChanged(error);
        });
    _sourceCheck->start();
}

void PropagateRemoteMove::sourceChanged(const QString &error)
{
    auto *p = propagator();
    p->_activeJobList.removeOne(this);
    qCInfo(lcPropagateRemoteMove) << "The server's entry at" << _item->_originalFile
                                  << "is no longer the one moved here; the entry here stays at" << _item->_renameTarget;
    // The next run finds the entry here at its new name no move of what the
    // server holds now, and sends it up as new; the server's entry stays.
    // Renamed back, the entry here would be judged against the server's
    // changed one instead, and could go with it. The folders above the old
    // name are listed again then.
    p->_journalDb->schedulePathForRemoteDiscovery(_item->_originalFile);
    p->_needsAnotherSync = true;
    done(SyncFileItem::SoftError, error, ErrorCategory::General);
}

void PropagateRemoteMove::keepWhileLocked()
{
    auto *p = propagator();
    p->_activeJobList.removeOne(this);
    // Something inside the folder is locked on the server (a file another
    // user or an application holds), and the servers move nothing of a
    // folder then. The lock goes by itself; the user's new name stays here.
    // The journal keeps the folder at its old name, so every run finds the
    // move here again and sends it, until the server takes it.
    qCInfo(lcPropagateRemoteMove) << "A file inside" << _item->_originalFile << "is locked on the server; the folder keeps the name"
                                  << _item->_renameTarget << "here until the move can go";
    done(SyncFileItem::FileLocked,
        tr("The folder \"%1\" cannot be moved to \"%2\" on the server while a file in it is locked. It keeps its new name here "
           "and is moved on the server once the lock is released.")
            .arg(_item->_originalFile, _item->_renameTarget),
        ErrorCategory::General);
}

void PropagateRemoteMove::abort(PropagatorJob::AbortType abortType)
{
    if (_job && _job->reply()) {
        _job->reply()->abort();
    }
    if (_sourceCheck && _sourceCheck->reply()) {
        _sourceCheck->reply()->abort();
    }
    if (abortType == AbortType::Asynchronous) {
        Q_EMIT abortFinished();
    }
}

void PropagateRemoteMove::slotMoveJobFinished()
{
    auto *p = propagator();

    FHX_ASSERT(_job);
    if (!_job || !_job->reply()) {
        p->_activeJobList.removeOne(this);
        return;
    }

    QNetworkReply::NetworkError err = _job->reply()->error();
    _item->_httpErrorCode = _job->reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    _item->_responseTimeStamp = _job->responseTimestamp();
    _item->_requestId = _job->requestId();

    if (err != QNetworkReply::NoError) {
        const int code = _item->_httpErrorCode;
        const auto status = classifyError(err, code, &p->_needsAnotherSync, QByteArray());
        const QByteArray sentEtag = _job->sourceEtag();
        // Refused for the source's condition, or for a source that is not
        // there: gone or replaced, the entry here stays at its new name.
        if (((code == 412 && !sentEtag.isEmpty()) || code == 404) && !_sourceChecked) {
            checkSourceAfterRefusal(sentEtag, status, _job->errorString());
            return;
        }
        if (code == 423 && _item->isDirectory()) {
            keepWhileLocked();
            return;
        }
        moveFailed(status, _job->errorString());
        return;
    }
    p->_activeJobList.removeOne(this);

    if (_item->_httpErrorCode != 201) {
        // A proxy or a broken server may answer "OK" without moving.
        done(SyncFileItem::NormalError,
            tr("Wrong HTTP code returned by server. Expected 201, but received \"%1 %2\".")
                .arg(_item->_httpErrorCode)
                .arg(_job->reply()->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString()),
            ErrorCategory::General);
        return;
    }

    finalize();
}

void PropagateRemoteMove::moveFailed(SyncFileItem::Status status, const QString &error)
{
    auto *p = propagator();
    p->_activeJobList.removeOne(this);
    // The server keeps the old name, so the local file goes back to it.
    const QString newLocalPath = p->fullLocalPath(_item->_renameTarget);
    const QString oldLocalPath = p->fullLocalPath(_item->_originalFile);
    QString renameError;
    bool renamedBack = false;
    {
        // The old folder may be read-only; it is writable only for the rename.
        const FileSystem::FilePermissionsRestore folderAccess(QFileInfo(oldLocalPath).absolutePath(), FileSystem::FolderPermissions::ReadWrite);
        renamedBack = FileSystem::rename(newLocalPath, oldLocalPath, &renameError);
    }
    // The folders above the old name may take their new ETags in this
    // run, which would hide what changed below it on the server
    // meanwhile (the listing that found it belonged to the new name):
    // the next run lists them again.
    p->_journalDb->schedulePathForRemoteDiscovery(_item->_originalFile);
    if (renamedBack) {
        qCWarning(lcPropagateRemoteMove) << "Could not MOVE file" << oldLocalPath << " to" << newLocalPath
                                         << " with error:" << error << " and successfully restored it.";
        SyncFileItem restoredItem(*_item);
        restoredItem._renameTarget = restoredItem._originalFile;
        if (!updateMetadataOrFinish(restoredItem)) {
            return;
        }
    } else {
        qCWarning(lcPropagateRemoteMove) << "Could not MOVE file" << oldLocalPath << " to" << newLocalPath
                                         << " with error:" << error << " and failed to restore it !";
    }
    done(status, error, ErrorCategory::General);
}

void PropagateRemoteMove::finalize()
{
    auto *p = propagator();
    auto *journal = p->_journalDb;
    Vfs *vfs = p->syncOptions()._vfs.data();

    // Reading the old record must happen before it is removed below. A
    // folder moved earlier in this run (here or on the server) took it to
    // where that move put it: left at the old path, it would speak for an
    // entry that is no longer there.
    const QString recorded = p->recordPathOf(*_item);
    SyncJournalFileRecord oldRecord;
    if (!journal->getFileRecord(recorded, &oldRecord)) {
        qCWarning(lcPropagateRemoteMove) << "Could not get file from local DB" << recorded;
        done(SyncFileItem::NormalError, tr("Could not get file %1 from local DB").arg(recorded), ErrorCategory::General);
        return;
    }
    // The move of a parent folder took the record along already.
    if (!oldRecord.isValid() && p->adjustRenamedPath(_item->_file) == _item->_renameTarget
        && !journal->getFileRecord(_item->_renameTarget, &oldRecord)) {
        qCWarning(lcPropagateRemoteMove) << "Could not get file from local DB" << _item->_renameTarget;
        done(SyncFileItem::NormalError, tr("Could not get file %1 from local DB").arg(_item->_renameTarget), ErrorCategory::General);
        return;
    }
    const Optional<PinState> pinState = vfs ? vfs->pinState(recorded) : Optional<PinState>();

    const QString targetFile = p->fullLocalPath(_item->_renameTarget);
    const bool targetExists = FileSystem::fileExists(targetFile);
    if (targetExists && recorded != _item->_renameTarget) {
        if (!journal->deleteFileRecord(recorded)) {
            qCWarning(lcPropagateRemoteMove) << "could not delete file from local DB" << recorded;
            done(SyncFileItem::NormalError, tr("Could not delete file record %1 from local DB").arg(recorded), ErrorCategory::General);
            return;
        }
        if (vfs && !vfs->setPinState(recorded, PinState::Inherited)) {
            qCWarning(lcPropagateRemoteMove) << "Could not set pin state of" << recorded << "to inherited";
        }
    }

    SyncFileItem newItem(*_item);
    newItem._type = _item->_type;
    newItem._locked = SyncFileItemEnums::LockStatus::UnlockedItem;
    newItem._lockToken.clear();
    if (oldRecord.isValid()) {
        newItem._checksumHeader = oldRecord._checksumHeader;
        if (newItem._size != oldRecord._fileSize) {
            qCWarning(lcPropagateRemoteMove) << "File sizes differ on server vs sync journal: " << newItem._size << oldRecord._fileSize;
            // The size travels with the content, and the content has not
            // been transferred: keep what the journal knows.
            newItem._size = oldRecord._fileSize;
        }
        if (_item->isDirectory()) {
            // A folder's ETag says everything inside it is in step: it is
            // written when the items inside are done (PropagateDirectory).
            // Written now, a failed or cut-off item inside would never be
            // listed again.
            newItem._etag = oldRecord._etag;
        }
    }

    const auto result = p->updateMetadata(newItem, Vfs::AllMetadata);
    if (!result && targetExists) {
        done(SyncFileItem::FatalError, tr("Error updating metadata: %1").arg(result.error()), ErrorCategory::General);
        return;
    }
    if (result && *result == Vfs::ConvertToPlaceholderResult::Locked) {
        done(SyncFileItem::SoftError, tr("The file %1 is currently in use").arg(newItem._file), ErrorCategory::General);
        return;
    }

    if (pinState && *pinState != PinState::Inherited && vfs && !vfs->setPinState(newItem._renameTarget, *pinState) && targetExists) {
        done(SyncFileItem::NormalError, tr("Error setting pin state"), ErrorCategory::General);
        return;
    }

    if (_item->isDirectory()) {
        // The records of everything inside move in the same commit as the
        // folder's own: a run cut off before the items of its children would
        // otherwise leave their records below a path that exists nowhere,
        // and the next run would send the children again as new files.
        const QString origin = p->adjustRenamedPath(_item->_file);
        p->_renamedDirs.insert(_item->_file, _item->_renameTarget);
        if (!moveChildRecords(journal, origin, _item->_renameTarget) || !adjustSelectiveSync(journal, _item->_file, _item->_renameTarget)) {
            done(SyncFileItem::FatalError, tr("Error writing metadata to the database"), ErrorCategory::General);
            return;
        }
        journal->followMoveForRemoteDiscovery(origin, _item->_renameTarget);
    }

    journal->commit(QStringLiteral("Remote Rename"));
    done(SyncFileItem::Success, {}, ErrorCategory::Unspecified);
}

bool PropagateRemoteMove::moveChildRecords(SyncJournalDb *journal, const QString &from, const QString &to)
{
    if (from == to) {
        return true;
    }
    const QByteArray fromSlash = from.toUtf8() + '/';
    QList<SyncJournalFileRecord> children;
    const bool listed = journal->getFilesBelowPath(from.toUtf8(), [&children, &fromSlash](const SyncJournalFileRecord &record) {
        if (record._path.startsWith(fromSlash)) {
            children.append(record);
        }
    });
    if (!listed) {
        return false;
    }
    for (SyncJournalFileRecord record : std::as_const(children)) {
        const QString oldPath = record.path();
        record._path = to.toUtf8() + '/' + record._path.mid(fromSlash.size());
        if (!journal->setFileRecord(record) || !journal->deleteFileRecord(oldPath)) {
            qCWarning(lcPropagateRemoteMove) << "Could not move the record of" << oldPath << "in local DB";
            return false;
        }
    }
    return true;
}

bool PropagateRemoteMove::adjustSelectiveSync(SyncJournalDb *journal, const QString &from, const QString &to)
{
    bool ok = false;
    QStringList list = journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
    if (!ok) {
        return false;
    }

    FHX_ASSERT(!from.endsWith(QLatin1Char('/')));
    FHX_ASSERT(!to.endsWith(QLatin1Char('/')));
    const QString fromSlash = from + QLatin1Char('/');
    const QString toSlash = to + QLatin1Char('/');

    bool changed = false;
    for (QString &entry : list) {
        if (entry.startsWith(fromSlash)) {
            entry.replace(0, fromSlash.size(), toSlash);
            changed = true;
        }
    }
    if (changed) {
        journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, list);
    }
    return true;
}

} // namespace FHX
