#include "propagator/propagateremotedelete.h"

#include "account/account.h"
#include "common/asserts.h"
#include "common/syncjournaldb.h"
#include "common/utility.h"
#include "common/vfs.h"
#include "account/deletejob.h"
#include "account/lscoljob.h"
#include "jobs/requestentryjob.h"
#include "propagator/fernholdpropagator.h"
#include "propagator/fernholdpropagator_p.h"
#include "propagator/propagateremotedeleteencrypted.h"
#include "propagator/propagateremotedeleteencryptedrootfolder.h"

namespace FHX {

Q_LOGGING_CATEGORY(lcPropagateRemoteDelete, "stratovel.sync.propagator.remotedelete", QtInfoMsg)

namespace {
    // Every deletion is also written to the permanent-delete log.
    Q_LOGGING_CATEGORY(lcPermanentLog, "stratovel.log.permanent", QtDebugMsg)
}

PropagateRemoteDelete::PropagateRemoteDelete(FernholdPropagator *propagator, const SyncFileItemPtr &item)
    : PropagateItemJob(propagator, item)
{
}

bool PropagateRemoteDelete::isDirectory() const
{
    return _item->_type == ItemTypeDirectory || _item->_type == ItemTypeVirtualDirectory;
}

bool PropagateRemoteDelete::isLikelyFinishedQuickly()
{
    return !isDirectory();
}

void PropagateRemoteDelete::start()
{
    qCInfo(lcPropagateRemoteDelete) << "Start propagate remote delete job for" << _item->_file;
    qCInfo(lcPermanentLog) << "delete" << _item->_file << _item->_discoveryLogText;

    if (propagator()->_aborting) {
        return;
    }

    if (Utility::hasControlCharacters(_item->_file)) {
        // Such a name cannot be carried safely in a request; discovery
        // normally keeps it from getting here.
        done(SyncFileItem::FileNameInvalid,
            isDirectory() ? tr("Folder name contains at least one invalid character")
                          : tr("File name contains at least one invalid character"),
            ErrorCategory::General);
        return;
    }

    if (_item->_encryptedFileName.isEmpty()
        && _item->_e2eEncryptionStatus == EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted) {
        if (!_changedByThisRun.isEmpty()) {
            _foldersToList = {serverPathOf(*_item)};
            listNextChangedFolder();
            return;
        }
        if (isDirectory()) {
            // The servers take no ETag of a folder as a condition; its
            // listing's ETag changes with anything below it, so the folder is
            // looked at just before it goes.
            checkFolderAsDiscovered();
            return;
        }
        // Only what discovery saw goes: another device's edit since then
        // changed the file's ETag, and fails the request instead of going to
        // the server's trash with it.
        _ifMatch = ifMatchAsDiscovered(*_item);
        createDeleteJob(_item->_file);
        return;
    }

    // The top folder of an encrypted tree has a plain name; everything
    // inside it is known to the server by an encrypted one.
    if (_item->_encryptedFileName.isEmpty()) {
        encryptedDeleteHelper = new PropagateRemoteDeleteEncryptedRootFolder(propagator(), _item, this);
    } else {
        encryptedDeleteHelper = new PropagateRemoteDeleteEncrypted(propagator(), _item, this);
    }
    connect(encryptedDeleteHelper, &BasePropagateRemoteDeleteEncrypted::finished, this,
        &PropagateRemoteDelete::slotEncryptedDeleteFinished);
    encryptedDeleteHelper->start();
}

void PropagateRemoteDelete::slotEncryptedDeleteFinished(bool success)
{
    if (success) {
        done(SyncFileItem::Success, {}, ErrorCategory::Unspecified);
        return;
    }

    auto status = SyncFileItem::NormalError;
    const auto networkError = encryptedDeleteHelper->firstNetworkError();
    if (networkError != QNetworkReply::NoError && networkError != QNetworkReply::ContentNotFoundError) {
        status = classifyError(networkError, _item->_httpErrorCode, &propagator()->_needsAnotherSync, QByteArray());
    }
    done(status, encryptedDeleteHelper->firstErrorString(), ErrorCategory::General);
}

QString PropagateRemoteDelete::serverPathOf(const SyncFileItem &item) const
{
    QString path = item._file;
    // A placeholder's local name is the server's name followed by the
    // suffix; a name without it is already the server's.
    const Vfs *vfs = propagator()->syncOptions()._vfs.data();
    if (item._type == ItemTypeVirtualFile && vfs && vfs->mode() == Vfs::WithSuffix) {
        const QString suffix = vfs->fileSuffix();
        if (!suffix.isEmpty() && path.endsWith(suffix)) {
            path.chop(suffix.size());
        }
    }
    return path;
}

void PropagateRemoteDelete::willDeleteWithFolder(const SyncFileItem &item)
{
    _discoveredEtags.insert(serverPathOf(item), item._etag);
}

void PropagateRemoteDelete::willMoveOutOfFolder(const SyncFileItem &item)
{
    const QString folder = serverPathOf(*_item);
    QString above = item._file;
    while (above.size() > folder.size() && above.startsWith(folder + QLatin1Char('/'))) {
        above = above.left(above.lastIndexOf(QLatin1Char('/')));
        _changedByThisRun.insert(above);
    }
}

void PropagateRemoteDelete::listNextChangedFolder()
{
    if (propagator()->_aborting) {
        return;
    }
    if (_foundNewWork) {
        keepServersNewWork();
        return;
    }
    if (_foldersToList.isEmpty()) {
        // Everything in it is what discovery saw: it goes, as long as the
        // folder is still as it was listed.
        createDeleteJob(_item->_file);
        return;
    }
    const QString folder = _foldersToList.takeFirst();
    auto *job = new LsColJob(propagator()->account(), propagator()->fullRemotePath(folder));
    _listing = job;
    job->setProperties(LsColJob::defaultProperties(LsColJob::ChildFolder, propagator()->account()));
    connect(job, &LsColJob::directoryListingIterated, this, [this, folder, job](const QString &file, const QMap<QString, QString> &map) {
        RemoteInfo entry;
        LsColJob::propertyMapToRemoteInfo(map, RemotePermissions::MountedPermissionAlgorithm::LettersAsSent, entry);
        if (job->isListedFolder(file)) {
            return;
        }
        const QString ownPath = job->listedFolder();
        if (!file.startsWith(ownPath + QLatin1Char('/'))) {
            _foundNewWork = true;
            return;
        }
        const QString path = folder + file.mid(ownPath.size());
        const auto seen = _discoveredEtags.constFind(path);
        if (seen != _discoveredEtags.constEnd() && *seen == entry.etag) {
            return;
        }
        if (entry.isDirectory && _changedByThisRun.contains(path)) {
            _foldersToList.append(path);
            return;
        }
        qCInfo(lcPropagateRemoteDelete) << "new or changed on the server since discovery:" << path;
        _foundNewWork = true;
    });
    connect(job, &LsColJob::finishedWithoutError, this, &PropagateRemoteDelete::listNextChangedFolder);
    connect(job, &LsColJob::finishedWithError, this, [this](QNetworkReply *reply) {
        if (propagator()->_aborting) {
            return;
        }
        const int httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        _item->_httpErrorCode = httpStatus;
        const auto status = classifyError(reply->error(), httpStatus, &propagator()->_needsAnotherSync, QByteArray());
        done(status == SyncFileItem::FatalError ? status : SyncFileItem::SoftError, reply->errorString(), errorCategoryFromNetworkError(reply->error()));
    });
    job->start();
}

void PropagateRemoteDelete::checkFolderAsDiscovered()
{
    _entryCheck = new RequestEntryJob(propagator()->account(), propagator()->fullRemotePath(serverPathOf(*_item)), this);
    connect(_entryCheck.data(), &RequestEntryJob::finishedWithResult, this, [this](const HttpResult<RemoteInfo> &entry) {
        if (propagator()->_aborting) {
            return;
        }
        if (!entry && entry.error().code == 404) {
            qCInfo(lcPropagateRemoteDelete) << "the server no longer has the folder:" << _item->_file;
            _item->_httpErrorCode = 404;
            removeRecords();
            return;
        }
        if (!entry) {
            _item->_httpErrorCode = entry.error().code;
            done(SyncFileItem::SoftError, entry.error().message, ErrorCategory::General);
            return;
        }
        const bool asDiscovered = entry->isDirectory && isAsDiscovered(*entry, *_item);
        if (!asDiscovered) {
            qCInfo(lcPropagateRemoteDelete) << "changed on the server since discovery:" << _item->_file << _item->_etag << entry->etag;
            keepServersNewWork();
            return;
        }
        createDeleteJob(_item->_file);
    });
    _entryCheck->start();
}

void PropagateRemoteDelete::checkEntryAfterRefusal()
{
    _entryCheck = new RequestEntryJob(propagator()->account(), propagator()->fullRemotePath(serverPathOf(*_item)), this);
    const QString refusal = _job ? _job->errorString() : QString();
    connect(_entryCheck.data(), &RequestEntryJob::finishedWithResult, this, [this, refusal](const HttpResult<RemoteInfo> &entry) {
        if (propagator()->_aborting) {
            return;
        }
        const bool gone = !entry && entry.error().code == 404;
        if (gone) {
            // Refused only because nothing is there any more: as deleted as
            // it gets.
            qCInfo(lcPropagateRemoteDelete) << "refused, and the server no longer has it:" << _item->_file;
            removeRecords();
            return;
        }
        if (entry && entry->etag != _item->_etag) {
            askForTheServersNewWork();
            done(SyncFileItem::SoftError,
                isDirectory() ? tr("The server has new content in this folder; it is kept.")
                              : tr("The file changed on the server since it was deleted here; the server's version is kept."),
                ErrorCategory::General);
            return;
        }
        // As discovery saw it, or not to be looked at: the refusal has
        // another reason, which the next run meets again.
        done(SyncFileItem::SoftError, refusal, ErrorCategory::General);
    });
    _entryCheck->start();
}

void PropagateRemoteDelete::askForTheServersNewWork()
{
    // The entry changed on the server since discovery and stays. The next
    // run lists it again (a folder's record may hold an ETag older than the
    // server's), and there the new work wins over the deletion.
    qCInfo(lcPropagateRemoteDelete) << "not deleted, changed on the server since discovery:" << _item->_file;
    propagator()->_journalDb->schedulePathForRemoteDiscovery(_item->_file);
    propagator()->_needsAnotherSync = true;
}

void PropagateRemoteDelete::keepServersNewWork()
{
    askForTheServersNewWork();
    done(SyncFileItem::SoftError, tr("The server has new content in this folder; it is kept."), ErrorCategory::General);
}

void PropagateRemoteDelete::createDeleteJob(const QString &filename)
{
    QString deletePath = filename;
    if (filename == _item->_file) {
        deletePath = serverPathOf(*_item);
    }

    const bool wantsPermanentDeletion = _item->_synchronizationOptions == SyncFileItem::WantsPermanentDeletion;
    qCInfo(lcPropagateRemoteDelete) << "Deleting file, local" << _item->_file << "remote" << deletePath
                                    << "wantsPermanentDeletion" << (wantsPermanentDeletion ? "true" : "false");

    const QString remotePath = propagator()->fullRemotePath(deletePath);
    QMap<QByteArray, QByteArray> headers;
    if (_item->_locked == SyncFileItemEnums::LockStatus::LockedItem) {
        // The lock is on the resource the DELETE goes to, so the tag names
        // that resource in full, encoded as the request's own URL.
        const QUrl resource = Utility::concatUrlPath(propagator()->account()->davUrl(), remotePath);
        headers[QByteArrayLiteral("If")] = "<" + resource.toEncoded() + "> (<opaquelocktoken:" + _item->_lockToken.toUtf8() + ">)";
    }

    if (!_ifMatch.isEmpty()) {
        headers[QByteArrayLiteral("If-Match")] = _ifMatch;
    }

    _job = new DeleteJob(propagator()->account(), remotePath, headers, this);
    _job->setSkipTrashbin(wantsPermanentDeletion);
    connect(_job.data(), &DeleteJob::finishedSignal, this, &PropagateRemoteDelete::slotDeleteJobFinished);
    propagator()->_activeJobList.append(this);
    _job->start();
    if (!_job->reply()) {
        // The account sent nothing (it has no credentials yet), so no answer
        // will come: the item ends here instead of holding up the run.
        propagator()->_activeJobList.removeOne(this);
        done(SyncFileItem::NormalError, _job->errorString(), ErrorCategory::General);
        return;
    }
}

void PropagateRemoteDelete::abort(PropagatorJob::AbortType abortType)
{
    if (_job && _job->reply()) {
        _job->reply()->abort();
    }
    if (_listing && _listing->reply()) {
        _listing->reply()->abort();
    }
    if (_entryCheck && _entryCheck->reply()) {
        _entryCheck->reply()->abort();
    }
    if (abortType == AbortType::Asynchronous) {
        Q_EMIT abortFinished();
    }
}

void PropagateRemoteDelete::slotDeleteJobFinished()
{
    propagator()->_activeJobList.removeOne(this);

    FHX_ASSERT(_job);
    if (!_job) {
        return;
    }

    QNetworkReply::NetworkError err = _job->reply()->error();
    const int httpStatus = _job->reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    _item->_httpErrorCode = httpStatus;
    _item->_responseTimeStamp = _job->responseTimestamp();
    _item->_requestId = _job->requestId();

    if (httpStatus == 412) {
        // Refused for a condition: changed, gone, or a condition that cannot
        // hold here. What the server holds now tells which.
        checkEntryAfterRefusal();
        return;
    }

    // A file the server no longer has is as deleted as it gets.
    if (err != QNetworkReply::NoError && err != QNetworkReply::ContentNotFoundError) {
        const auto status = classifyError(err, _item->_httpErrorCode, &propagator()->_needsAnotherSync, QByteArray());
        done(status, _job->errorString(), errorCategoryFromNetworkError(err));
        return;
    }

    if (httpStatus != 204 && httpStatus != 404) {
        // A proxy or a broken server may answer "OK" without deleting.
        done(SyncFileItem::NormalError,
            tr("Wrong HTTP code returned by server. Expected 204, but received \"%1 %2\".")
                .arg(_item->_httpErrorCode)
                .arg(_job->reply()->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString()),
            ErrorCategory::General);
        return;
    }

    removeRecords();
}

void PropagateRemoteDelete::removeRecords()
{
    const QString recorded = propagator()->recordPathOf(*_item);
    if (!propagator()->_journalDb->deleteFileRecord(recorded, isDirectory())) {
        qCWarning(lcPropagateRemoteDelete) << "could not delete file from local DB" << recorded;
        done(SyncFileItem::NormalError, tr("Could not delete file record %1 from local DB").arg(recorded), ErrorCategory::General);
        return;
    }
    propagator()->_journalDb->commit(QStringLiteral("Remote Remove"));
    done(SyncFileItem::Success, {}, ErrorCategory::Unspecified);
}

} // namespace FHX
