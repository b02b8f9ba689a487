#include "propagator/propagateremotemkdir.h"

#include "account/account.h"
#include "common/asserts.h"
#include "common/filesystembase.h"
#include "common/protocolconstants.h"
#include "common/syncjournaldb.h"
#include "common/utility.h"
#include "propagator/encryptfolderjob.h"
#include "propagator/propagateuploadencrypted.h"
#include "account/deletejob.h"
#include "jobs/mkcoljob.h"
#include "jobs/propfindjob.h"
#include "propagator/fernholdpropagator.h"
#include "propagator/fernholdpropagator_p.h"

#include <QtCore/QDateTime>

namespace FHX {

Q_LOGGING_CATEGORY(lcPropagateRemoteMkdir, "stratovel.sync.propagator.remotemkdir", QtInfoMsg)

PropagateRemoteMkdir::PropagateRemoteMkdir(FernholdPropagator *propagator, const SyncFileItemPtr &item)
    : PropagateItemJob(propagator, item)
{
}

void PropagateRemoteMkdir::start()
{
    if (propagator()->_aborting) {
        return;
    }

    qCDebug(lcPropagateRemoteMkdir) << _item->_file;

    if (Utility::hasControlCharacters(_item->_file)) {
        // Such a name cannot be carried safely in a request; discovery
        // normally keeps it from getting here.
        done(SyncFileItem::FileNameInvalid, tr("Folder name contains at least one invalid character"), ErrorCategory::General);
        return;
    }

    propagator()->_activeJobList.append(this);

    if (!_removeExisting) {
        slotMkdir();
        return;
    }

    // The server's file goes only as discovery saw it: an edit another
    // device saved since has another ETag and fails the request, and the
    // next run keeps both. A folder is never asked this way (its ETag holds
    // for no condition), but what is replaced here is the file that was.
    QMap<QByteArray, QByteArray> headers;
    const QByteArray ifMatch = ifMatchAsDiscovered(*_item);
    if (!ifMatch.isEmpty()) {
        headers[QByteArrayLiteral("If-Match")] = ifMatch;
    }
    auto *job = new DeleteJob(propagator()->account(), propagator()->fullRemotePath(_item->_file), headers, this);
    _job = job;
    connect(job, &DeleteJob::finishedSignal, this, &PropagateRemoteMkdir::slotExistingDeleted);
    job->start();
    if (!job->reply()) {
        // The account sent nothing (it has no credentials yet), so no answer
        // will come: the item ends here instead of holding up the run.
        propagator()->_activeJobList.removeOne(this);
        done(SyncFileItem::NormalError, job->errorString(), ErrorCategory::General);
        return;
    }
}

void PropagateRemoteMkdir::slotExistingDeleted()
{
    auto *job = qobject_cast<DeleteJob *>(_job.data());
    const int httpStatus = job && job->reply() ? job->reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
    if (httpStatus == 412) {
        // Changed or gone on the server since discovery: the file stays, the
        // folder here too, and the next run lists the server's side again.
        _item->_httpErrorCode = httpStatus;
        propagator()->_journalDb->schedulePathForRemoteDiscovery(_item->_file);
        propagator()->_needsAnotherSync = true;
        doneWhileActive(SyncFileItem::SoftError, job->errorString(), ErrorCategory::General);
        return;
    }
    // Whatever else the DELETE answers, the MKCOL follows and tells.
    slotMkdir();
}

void PropagateRemoteMkdir::doneWhileActive(SyncFileItem::Status status, const QString &errorString, ErrorCategory category)
{
    propagator()->_activeJobList.removeOne(this);
    done(status, errorString, category);
}

void PropagateRemoteMkdir::slotMkdir()
{
    auto *p = propagator();

    if (!_item->_originalFile.isEmpty() && !_item->_renameTarget.isEmpty() && _item->_renameTarget != _item->_originalFile) {
        const QString existingFile = p->fullLocalPath(p->adjustRenamedPath(_item->_originalFile));
        const QString targetFile = p->fullLocalPath(_item->_renameTarget);
        QString renameError;
        if (!FileSystem::rename(existingFile, targetFile, &renameError)) {
            doneWhileActive(SyncFileItem::NormalError, renameError, ErrorCategory::General);
            return;
        }
        Q_EMIT p->touchedFile(existingFile);
        Q_EMIT p->touchedFile(targetFile);
    }

    const qsizetype slash = _item->_file.lastIndexOf(QLatin1Char('/'));
    const QString parentPath = slash < 0 ? QString() : _item->_file.left(slash);
    SyncJournalFileRecord parentRec;
    if (!p->_journalDb->getFileRecord(parentPath, &parentRec)) {
        doneWhileActive(SyncFileItem::NormalError, {}, ErrorCategory::General);
        return;
    }

    if (!hasEncryptedAncestor()) {
        slotStartMkcolJob();
        return;
    }

    // The parent is known to the server by its encrypted name, if it has one.
    const QString remoteParentPath = parentRec._e2eMangledName.isEmpty() ? parentPath : parentRec.e2eMangledName();
    _uploadEncryptedHelper = new PropagateUploadEncrypted(p, remoteParentPath, _item, this);
    connect(_uploadEncryptedHelper, &PropagateUploadEncrypted::finalized, this, &PropagateRemoteMkdir::slotStartEncryptedMkcolJob);
    connect(_uploadEncryptedHelper, &PropagateUploadEncrypted::error, this, [this] {
        qCWarning(lcPropagateRemoteMkdir) << "Error setting up encryption.";
        // Nothing was sent for the folder; it is tried again next run. A
        // parent lock left by a failed metadata upload is lifted at the
        // start of that run.
        doneWhileActive(SyncFileItem::NormalError, tr("Error setting up encryption."), ErrorCategory::General);
    });
    _uploadEncryptedHelper->start();
}

void PropagateRemoteMkdir::slotStartMkcolJob()
{
    if (propagator()->_aborting) {
        return;
    }

    qCDebug(lcPropagateRemoteMkdir) << _item->_file;

    auto *job = new MkColJob(propagator()->account(), propagator()->fullRemotePath(_item->_file), this);
    _job = job;
    connect(job, qOverload<QNetworkReply *>(&MkColJob::finishedWithError), this, &PropagateRemoteMkdir::slotMkcolJobFinished);
    connect(job, &MkColJob::finishedWithoutError, this, &PropagateRemoteMkdir::slotMkcolJobFinished);
    job->start();
    if (!job->reply()) {
        // The account sent nothing (it has no credentials yet), so no answer
        // will come: the item ends here instead of holding up the run.
        propagator()->_activeJobList.removeOne(this);
        done(SyncFileItem::NormalError, job->errorString(), ErrorCategory::General);
        return;
    }
}

void PropagateRemoteMkdir::slotStartEncryptedMkcolJob(const QString &path, const QString &filename, qulonglong size)
{
    Q_UNUSED(path)
    Q_UNUSED(size)

    if (propagator()->_aborting) {
        return;
    }

    qCDebug(lcPropagateRemoteMkdir) << filename;

    QMap<QByteArray, QByteArray> headers;
    headers[QByteArrayLiteral("e2e-token")] = _uploadEncryptedHelper->folderToken();
    auto *job = new MkColJob(propagator()->account(), propagator()->fullRemotePath(filename), headers, this);
    _job = job;
    connect(job, qOverload<QNetworkReply *>(&MkColJob::finishedWithError), this, &PropagateRemoteMkdir::slotMkcolJobFinished);
    connect(job, &MkColJob::finishedWithoutError, this, &PropagateRemoteMkdir::slotMkcolJobFinished);
    job->start();
    if (!job->reply()) {
        // Nothing was sent: the metadata that names the folder goes back.
        connect(_uploadEncryptedHelper, &PropagateUploadEncrypted::folderUnlocked, this,
            [this, error = job->errorString()] { doneWhileActive(SyncFileItem::NormalError, error, ErrorCategory::General); },
            Qt::SingleShotConnection);
        _uploadEncryptedHelper->unlockFolder(EncryptedFolderMetadataHandler::UnlockFolderWithResult::Failure);
    }
}

void PropagateRemoteMkdir::slotMkcolJobFinished()
{
    propagator()->_activeJobList.removeOne(this);

    FHX_ASSERT(_job);
    if (!_job || !_job->reply()) {
        return;
    }
    QNetworkReply *reply = _job->reply();
    const QNetworkReply::NetworkError err = reply->error();
    _item->_httpErrorCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    _item->_responseTimeStamp = _job->responseTimestamp();
    _item->_requestId = _job->requestId();
    _item->_fileId = reply->rawHeader("FH-FileId");

    qCInfo(lcPropagateRemoteMkdir) << "mkcol job error string:" << _item->_errorString << _job->errorString();
    // Only a failure carries a text: a created (or already existing) folder
    // must not show one.
    if (err != QNetworkReply::NoError && _item->_httpErrorCode != 405) {
        _item->_errorString = _job->errorString();
    }

    const QString reasonPhrase = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    const QString jobPath = _job->path();

    if (_uploadEncryptedHelper && _uploadEncryptedHelper->isFolderLocked() && !_uploadEncryptedHelper->isUnlockRunning()) {
        // The parent's metadata names the folder already: it stays only when
        // the folder now exists, else the server rolls it back.
        const bool created = _item->_httpErrorCode == 405 || (err == QNetworkReply::NoError && _item->_httpErrorCode == 201);
        connect(_uploadEncryptedHelper, &PropagateUploadEncrypted::folderUnlocked, this,
            [this, err, reasonPhrase, jobPath] { finalizeMkColJob(err, reasonPhrase, jobPath); }, Qt::SingleShotConnection);
        _uploadEncryptedHelper->unlockFolder(created ? EncryptedFolderMetadataHandler::UnlockFolderWithResult::Success
                                                     : EncryptedFolderMetadataHandler::UnlockFolderWithResult::Failure);
        return;
    }

    finalizeMkColJob(err, reasonPhrase, jobPath);
}

void PropagateRemoteMkdir::finalizeMkColJob(QNetworkReply::NetworkError err, const QString &reasonPhrase, const QString &jobPath)
{
    if (_item->_httpErrorCode == 405) {
        // The folder exists already: it is treated as created.
        qCDebug(lcPropagateRemoteMkdir) << "Folder" << jobPath << "already exists.";
    } else if (err != QNetworkReply::NoError) {
        const auto status = classifyError(err, _item->_httpErrorCode, &propagator()->_needsAnotherSync, QByteArray());
        done(status, _item->_errorString, errorCategoryFromNetworkError(err));
        return;
    } else if (_item->_httpErrorCode != 201) {
        // A proxy or a broken server may answer "OK" without creating anything.
        done(SyncFileItem::NormalError,
            tr("Wrong HTTP code returned by server. Expected 201, but received \"%1 %2\".")
                .arg(_item->_httpErrorCode)
                .arg(reasonPhrase),
            ErrorCategory::General);
        return;
    }

    propagator()->_activeJobList.append(this);
    _propfindPath = jobPath;
    auto *propfindJob = new PropfindJob(propagator()->account(), jobPath, this);
    // The id too: the answer to a MKCOL of a folder that exists already
    // names none.
    propfindJob->setProperties({QByteArray(fhNamespace) + ":share-types", QByteArray(fhNamespace) + ":permissions",
        QByteArray(svNamespace) + ":is-mount-root", QByteArray(fhNamespace) + ":id"});
    connect(propfindJob, &PropfindJob::result, this, &PropagateRemoteMkdir::slotPropfindResult);
    connect(propfindJob, qOverload<QNetworkReply *>(&PropfindJob::finishedWithError), this, &PropagateRemoteMkdir::slotPropfindError);
    propfindJob->start();
    if (!propfindJob->reply()) {
        // The account sent nothing (it has no credentials yet), so no answer
        // will come: the item ends here instead of holding up the run.
        propagator()->_activeJobList.removeOne(this);
        done(SyncFileItem::NormalError, propfindJob->errorString(), ErrorCategory::General);
        return;
    }
}

void PropagateRemoteMkdir::slotPropfindResult(const QVariantMap &result)
{
    propagator()->_activeJobList.removeOne(this);

    const auto algorithm = propagator()->account()->serverHasMountRootProperty()
        ? RemotePermissions::MountedPermissionAlgorithm::DeriveMountedSub
        : RemotePermissions::MountedPermissionAlgorithm::LettersAsSent;
    _item->_remotePerm = RemotePermissions::fromServerString(result.value(QStringLiteral("permissions")).toString(), algorithm, result);
    _item->_sharedByMe = !result.value(QStringLiteral("share-types")).toString().isEmpty();
    _item->_isShared = _item->_remotePerm.hasPermission(RemotePermissions::PermShared) || _item->_sharedByMe;
    _item->_lastShareStateFetchedTimestamp = QDateTime::currentMSecsSinceEpoch();
    const QByteArray fileId = result.value(QStringLiteral("id")).toString().toUtf8();
    if (_item->_fileId.isEmpty() && !fileId.isEmpty()) {
        _item->_fileId = fileId;
    }

    if (!_uploadEncryptedHelper && _item->_e2eEncryptionStatus == EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted) {
        success();
        return;
    }

    // The new folder must be encrypted itself: its flag and its first
    // metadata.
    propagator()->_activeJobList.append(this);
    auto *encryptJob = new EncryptFolderJob(propagator()->account(), propagator()->_journalDb, _propfindPath.mid(1), _item->_file,
        propagator()->remotePath(), _item->_fileId, propagator(), _item, nullptr);
    encryptJob->setParent(this);
    connect(encryptJob, &EncryptFolderJob::finished, this, &PropagateRemoteMkdir::slotEncryptFolderFinished);
    encryptJob->start();
}

void PropagateRemoteMkdir::slotEncryptFolderFinished(int status, EncryptionStatusEnums::ItemEncryptionStatus encryptionStatus)
{
    if (status != EncryptFolderJob::Success) {
        doneWhileActive(SyncFileItem::FatalError, tr("Failed to encrypt a folder %1").arg(_item->_file), ErrorCategory::General);
        return;
    }

    qCDebug(lcPropagateRemoteMkdir) << "Success making the new folder encrypted";
    propagator()->_activeJobList.removeOne(this);
    _item->_e2eEncryptionStatus = encryptionStatus;
    _item->_e2eEncryptionStatusRemote = encryptionStatus;
    if (encryptionStatus != EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted) {
        _item->_e2eEncryptionServerCapability =
            EncryptionStatusEnums::itemEncryptionStatusFromApiVersion(propagator()->account()->capabilities().clientSideEncryptionVersion());
    }
    success();
}

void PropagateRemoteMkdir::slotPropfindError(QNetworkReply *reply)
{
    const auto err = reply ? reply->error() : QNetworkReply::UnknownNetworkError;
    propagator()->_activeJobList.removeOne(this);
    done(SyncFileItem::NormalError, {}, errorCategoryFromNetworkError(err));
}

void PropagateRemoteMkdir::success()
{
    // The folder's ETag is left empty so that the next run lists the folder
    // and learns it.
    SyncFileItem itemCopy = *_item;
    itemCopy._etag.clear();

    const auto result = propagator()->updateMetadata(itemCopy, Vfs::AllMetadata);
    if (!result) {
        done(SyncFileItem::FatalError, tr("Error writing metadata to the database: %1").arg(result.error()), ErrorCategory::General);
        return;
    }
    if (*result == Vfs::ConvertToPlaceholderResult::Locked) {
        done(SyncFileItem::FatalError, tr("The file %1 is currently in use").arg(_item->_file), ErrorCategory::General);
        return;
    }
    done(SyncFileItem::Success, {}, ErrorCategory::Unspecified);
}

void PropagateRemoteMkdir::abort(PropagatorJob::AbortType abortType)
{
    if (_job && _job->reply()) {
        _job->reply()->abort();
    }
    if (abortType == AbortType::Asynchronous) {
        Q_EMIT abortFinished();
    }
}

} // namespace FHX
