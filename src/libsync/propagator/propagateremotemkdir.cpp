#include "propagator/propagateremotemkdir.h"

#include "common/asserts.h"
#include "common/filesystembase.h"
#include "common/protocolconstants.h"
#include "common/syncjournaldb.h"
#include "jobs/deletejob.h"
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

    if (hasControlCharacters(_item->_file)) {
        // Such a name cannot be carried safely in a request; discovery
        // normally keeps it from getting here.
        done(SyncFileItem::FileNameInvalid, tr("Folder name contains at least one invalid character"), ErrorCategory::General);
        return;
    }

    if (_item->_e2eEncryptionStatus != EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted || hasEncryptedAncestor()) {
        // The encrypted creation (folder metadata, lock token, encrypting the
        // new folder) arrives with the end-to-end encryption. Until then no
        // plain folder is made where an encrypted one belongs.
        done(SyncFileItem::NormalError, tr("Creating folders in end-to-end encrypted folders is not supported yet"),
            ErrorCategory::General);
        return;
    }

    propagator()->_activeJobList.append(this);

    if (!_removeExisting) {
        slotMkdir();
        return;
    }

    // Whatever the DELETE answers, the MKCOL follows and tells.
    auto *job = new DeleteJob(propagator()->account(), propagator()->fullRemotePath(_item->_file), {}, this);
    _job = job;
    connect(job, &DeleteJob::finishedSignal, this, &PropagateRemoteMkdir::slotMkdir);
    job->start();
    if (!job->reply()) {
        // The account sent nothing (it has no credentials yet), so no answer
        // will come: the item ends here instead of holding up the run.
        propagator()->_activeJobList.removeOne(this);
        done(SyncFileItem::NormalError, job->errorString(), ErrorCategory::General);
        return;
    }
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

    slotStartMkcolJob();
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
    finalizeMkColJob(err, reasonPhrase, _job->path());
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
    auto *propfindJob = new PropfindJob(propagator()->account(), jobPath, this);
    propfindJob->setProperties({QByteArray(fhNamespace) + ":share-types", QByteArray(fhNamespace) + ":permissions",
        QByteArray(svNamespace) + ":is-mount-root"});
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

    // Items that are to be encrypted never get here (see start); marking the
    // new folder encrypted belongs to the encrypted path.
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
