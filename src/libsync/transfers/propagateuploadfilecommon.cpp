#include "transfers/propagateuploadfilecommon.h"

#include "account/account.h"
#include "account/redirectrule.h"
#include "common/asserts.h"
#include "common/checksums.h"
#include "common/computechecksum.h"
#include "common/filesystembase.h"
#include "common/syncjournaldb.h"
#include "common/utility.h"
#include "common/vfs.h"
#include "propagator/propagateuploadencrypted.h"
#include "account/deletejob.h"
#include "propagator/fernholdpropagator.h"
#include "propagator/fernholdpropagator_p.h"
#include "core/filesystem.h"
#include "jobs/requestentryjob.h"
#include "transfers/polljob.h"
#include "transfers/putfilejob.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QSharedPointer>

#include <cmath>
#include <limits>

namespace FHX {

Q_LOGGING_CATEGORY(lcPropagateUpload, "stratovel.sync.propagator.upload", QtInfoMsg)

namespace {

    constexpr qint64 maxTimeoutMs = 1800000;

} // namespace

PropagateUploadFileCommon::PropagateUploadFileCommon(FernholdPropagator *propagator, const SyncFileItemPtr &item)
    : PropagateItemJob(propagator, item)
{
}

PropagateUploadFileCommon::~PropagateUploadFileCommon() = default;

bool PropagateUploadFileCommon::isLikelyFinishedQuickly()
{
    return _item->_size < propagator()->smallFileSize();
}

void PropagateUploadFileCommon::done(SyncFileItem::Status status, const QString &errorString, ErrorCategory category)
{
    _finished = true;
    // While the run is aborted, a lock over content that never arrived is
    // left to the next run's start, which releases it with a roll-back; the
    // metadata of content the server confirmed is committed now.
    if (_uploadingEncrypted && !_folderUnlockStarted && (!propagator()->_aborting || _serverHasUploadedContent)
        && _uploadEncryptedHelper && _uploadEncryptedHelper->isFolderLocked() && !_uploadEncryptedHelper->isUnlockRunning()) {
        // The folder's metadata went up before the content and the folder is
        // still locked: the outcome waits for the unlock.
        startFolderUnlock(status, errorString, category);
        return;
    }
    PropagateItemJob::done(status, errorString, category);
}

void PropagateUploadFileCommon::startFolderUnlock(SyncFileItem::Status status, const QString &errorString, ErrorCategory category)
{
    _folderUnlockStarted = true;
    _uploadStatus = status;
    _uploadError = errorString;
    _uploadErrorCategory = category;
    // The metadata names the new content's vector and tag. Unless the server
    // holds that content, it must roll the metadata back: otherwise the file
    // it still has could no longer be decrypted.
    const auto result = _serverHasUploadedContent ? EncryptedFolderMetadataHandler::UnlockFolderWithResult::Success
                                                  : EncryptedFolderMetadataHandler::UnlockFolderWithResult::Failure;
    connect(_uploadEncryptedHelper, &PropagateUploadEncrypted::folderUnlocked, this, &PropagateUploadFileCommon::slotFolderUnlocked,
        Qt::UniqueConnection);
    _uploadEncryptedHelper->unlockFolder(result);
}

void PropagateUploadFileCommon::start()
{
    FernholdPropagator *prop = propagator();

    if (Utility::hasControlCharacters(_item->_file) || Utility::hasControlCharacters(_item->_renameTarget)) {
        done(SyncFileItem::FileNameInvalid, tr("File name contains at least one invalid character"));
        return;
    }

    const QString &originalFile = _item->_originalFile;
    const QString &renameTarget = _item->_renameTarget;
    if (!originalFile.isEmpty() && !renameTarget.isEmpty() && originalFile != renameTarget) {
        const QString existingFile = prop->fullLocalPath(prop->adjustRenamedPath(originalFile));
        const QString targetFile = prop->fullLocalPath(renameTarget);
        QString renameError;
        if (!FileSystem::rename(existingFile, targetFile, &renameError)) {
            done(SyncFileItem::NormalError, renameError);
            return;
        }
        Q_EMIT prop->touchedFile(existingFile);
        Q_EMIT prop->touchedFile(targetFile);
    }

    const qsizetype slash = _item->_file.lastIndexOf(QLatin1Char('/'));
    const QString parentPath = slash < 0 ? QString() : _item->_file.left(slash);
    SyncJournalFileRecord parentRec;
    if (!prop->_journalDb->getFileRecord(parentPath, &parentRec)) {
        done(SyncFileItem::NormalError);
        return;
    }

    const AccountPtr account = prop->account();
    if (account->capabilities().clientSideEncryptionAvailable() && parentRec.isValid() && parentRec.isE2eEncrypted()) {
        const QString remoteParentPath = parentRec._e2eMangledName.isEmpty() ? parentPath : parentRec.e2eMangledName();
        _uploadEncryptedHelper = new PropagateUploadEncrypted(prop, remoteParentPath, _item, this);
        connect(_uploadEncryptedHelper, &PropagateUploadEncrypted::finalized, this, &PropagateUploadFileCommon::setupEncryptedFile);
        connect(_uploadEncryptedHelper, &PropagateUploadEncrypted::error, this, [this] {
            qCWarning(lcPropagateUpload) << "Error setting up encryption.";
            done(SyncFileItem::FatalError, tr("Failed to upload encrypted file."));
        });
        _uploadEncryptedHelper->start();
        return;
    }

    prepareUnencryptedUpload();
}

void PropagateUploadFileCommon::prepareUnencryptedUpload()
{
    _uploadingEncrypted = false;
    _fileToUpload._file = _item->_file;
    _fileToUpload._size = _item->_size;
    _fileToUpload._path = propagator()->fullLocalPath(_fileToUpload._file);
    startUploadFile();
}

void PropagateUploadFileCommon::setupEncryptedFile(const QString &path, const QString &filename, quint64 size)
{
    qCDebug(lcPropagateUpload) << "Starting to upload encrypted file" << path << filename << size;
    _uploadingEncrypted = true;
    _item->_e2eEncryptionStatus = EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV2_0;
    _fileToUpload._path = path;
    _fileToUpload._file = filename;
    _fileToUpload._size = static_cast<qint64>(size);
    startUploadFile();
}

void PropagateUploadFileCommon::startUploadFile()
{
    FernholdPropagator *prop = propagator();
    if (prop->_aborting) {
        return;
    }

    if (prop->hasCaseClashAccessibilityProblem(_fileToUpload._file)) {
        done(SyncFileItem::NormalError,
            tr("File %1 cannot be uploaded because another file with the same name, differing only in case, exists")
                .arg(QDir::toNativeSeparators(_item->_file)));
        return;
    }

    const QString folder = QFileInfo(_fileToUpload._file).path();
    const qint64 quotaGuess = prop->_folderQuotaGuesses.value(folder, std::numeric_limits<qint64>::max());
    if (_fileToUpload._size > quotaGuess) {
        // Known not to fit: refused without sending a byte.
        _item->_httpErrorCode = 507;
        Q_EMIT prop->insufficientRemoteStorage();
        done(SyncFileItem::DetailError, tr("Upload of %1 exceeds the quota for the folder").arg(Utility::octetsToString(_fileToUpload._size)));
        return;
    }

    prop->_activeJobList.append(this);

    if (!_deleteExisting) {
        qCDebug(lcPropagateUpload) << "Running the compute checksum";
        slotComputeContentChecksum();
        return;
    }

    // What the file replaces goes only as discovery saw it. The servers take
    // no ETag of a folder as a condition, so the entry is looked at first: a
    // folder another device wrote into since has another ETag, and stays.
    qCDebug(lcPropagateUpload) << "Looking at what the file replaces on the server";
    auto *check = new RequestEntryJob(prop->account(), prop->fullRemotePath(_fileToUpload._file), this);
    _runningJobs.append(check);
    connect(check, &RequestEntryJob::finishedWithResult, this, &PropagateUploadFileCommon::slotReplacedEntryListed);
    connect(check, &QObject::destroyed, this, &PropagateUploadFileCommon::slotJobDestroyed);
    check->start();
}

void PropagateUploadFileCommon::slotReplacedEntryListed(const HttpResult<RemoteInfo> &entry)
{
    FernholdPropagator *prop = propagator();
    if (prop->_aborting) {
        return;
    }
    if (!entry && entry.error().code == 404) {
        // Nothing is in the way any more.
        slotComputeContentChecksum();
        return;
    }
    if (!entry) {
        prop->_activeJobList.removeOne(this);
        _item->_httpErrorCode = entry.error().code;
        done(SyncFileItem::SoftError, entry.error().message, ErrorCategory::General);
        return;
    }
    if (!isAsDiscovered(*entry, *_item)) {
        keepServersNewWork(entry->isDirectory);
        return;
    }

    qCDebug(lcPropagateUpload) << "Deleting the current";
    // A file is asked for by its ETag as well, which the servers honour.
    QMap<QByteArray, QByteArray> headers;
    if (!entry->isDirectory) {
        headers[QByteArrayLiteral("If-Match")] = ifMatchAsDiscovered(*_item);
    }
    auto *job = new DeleteJob(prop->account(), prop->fullRemotePath(_fileToUpload._file), headers, this);
    _runningJobs.append(job);
    const bool replacesFolder = entry->isDirectory;
    connect(job, &DeleteJob::finishedSignal, this, [this, job, replacesFolder] {
        if (propagator()->_aborting) {
            return;
        }
        if (job->reply() && job->reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 412) {
            _item->_httpErrorCode = 412;
            keepServersNewWork(replacesFolder);
            return;
        }
        // Any other answer: the upload goes on, and its own answer tells.
        slotComputeContentChecksum();
    });
    connect(job, &QObject::destroyed, this, &PropagateUploadFileCommon::slotJobDestroyed);
    job->start();
}

void PropagateUploadFileCommon::keepServersNewWork(bool inFolder)
{
    // Changed on the server since discovery: it stays, and the next run
    // lists it again and meets the new work there.
    qCInfo(lcPropagateUpload) << "not replaced, changed on the server since discovery:" << _item->_file;
    FernholdPropagator *prop = propagator();
    prop->_journalDb->schedulePathForRemoteDiscovery(_item->_file);
    prop->_needsAnotherSync = true;
    prop->_activeJobList.removeOne(this);
    done(SyncFileItem::SoftError,
        inFolder ? tr("The server has new content in this folder; it is kept.")
                 : tr("The file changed on the server since it was deleted here; the server's version is kept."),
        ErrorCategory::General);
}

QString PropagateUploadFileCommon::invalidModificationTimeText() const
{
    return tr("File %1 has invalid modification time. Do not upload to the server.").arg(QDir::toNativeSeparators(_item->_file));
}

void PropagateUploadFileCommon::slotComputeContentChecksum()
{
    qCDebug(lcPropagateUpload) << "Trying to compute the checksum of the file";
    qCDebug(lcPropagateUpload) << "Still trying to understand if this is the local file or the uploaded one";
    FernholdPropagator *prop = propagator();
    if (prop->_aborting) {
        return;
    }

    const QString filePath = prop->fullLocalPath(_item->_file);
    // Compared again before the transfer, to see whether the file changed meanwhile.
    _item->_modtime = FileSystem::getModTime(filePath);
    if (_item->_modtime <= 0) {
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        qCInfo(lcPropagateUpload) << "File" << _item->_file << "has invalid modification time of" << _item->_modtime
                                  << "-- trying to update it to" << now;
        if (FileSystem::setModTime(filePath, now)) {
            _item->_modtime = now;
        } else {
            qCWarning(lcPropagateUpload) << "Could not update modification time for" << _item->_file;
            slotOnErrorStartFolderUnlock(SyncFileItem::NormalError, invalidModificationTimeText());
            return;
        }
    }

    const QByteArray checksumType = prop->account()->capabilities().preferredUploadChecksumType();

    // Discovery may have computed the checksum already.
    QByteArray existingType;
    QByteArray existingChecksum;
    parseChecksumHeader(_item->_checksumHeader, &existingType, &existingChecksum);
    if (existingType == checksumType) {
        slotComputeTransmissionChecksum(existingType, existingChecksum);
        return;
    }

    auto *computeChecksum = new ComputeChecksum(this);
    computeChecksum->setChecksumType(checksumType);
    connect(computeChecksum, &ComputeChecksum::done, this, &PropagateUploadFileCommon::slotComputeTransmissionChecksum);
    connect(computeChecksum, &ComputeChecksum::done, computeChecksum, &QObject::deleteLater);
    computeChecksum->start(_fileToUpload._path);
}

void PropagateUploadFileCommon::slotComputeTransmissionChecksum(const QByteArray &contentChecksumType, const QByteArray &contentChecksum)
{
    _item->_checksumHeader = makeChecksumHeader(contentChecksumType, contentChecksum);

    // A content checksum the server understands serves as the transmission checksum too.
    const Capabilities &capabilities = propagator()->account()->capabilities();
    if (capabilities.supportedChecksumTypes().contains(contentChecksumType)) {
        slotStartUpload(contentChecksumType, contentChecksum);
        return;
    }

    auto *computeChecksum = new ComputeChecksum(this);
    computeChecksum->setChecksumType(uploadChecksumEnabled() ? capabilities.uploadChecksumType() : QByteArray());
    connect(computeChecksum, &ComputeChecksum::done, this, &PropagateUploadFileCommon::slotStartUpload);
    connect(computeChecksum, &ComputeChecksum::done, computeChecksum, &QObject::deleteLater);
    computeChecksum->start(_fileToUpload._path);
}

void PropagateUploadFileCommon::slotStartUpload(const QByteArray &transmissionChecksumType, const QByteArray &transmissionChecksum)
{
    FernholdPropagator *prop = propagator();
    // Out of the list before anything can end the item; the subclass puts
    // the job back once per request.
    prop->_activeJobList.removeOne(this);

    _transmissionChecksumHeader = makeChecksumHeader(transmissionChecksumType, transmissionChecksum);
    if (_item->_checksumHeader.isEmpty()) {
        _item->_checksumHeader = _transmissionChecksumHeader;
    }

    const QString fullFilePath = _fileToUpload._path;
    const QString originalFilePath = prop->fullLocalPath(_item->_file);

    if (!FileSystem::fileExists(fullFilePath)) {
        slotOnErrorStartFolderUnlock(SyncFileItem::SoftError, tr("File Removed (start upload) %1").arg(fullFilePath));
        return;
    }

    const qint64 prevModtime = _item->_modtime;
    if (prevModtime <= 0) {
        slotOnErrorStartFolderUnlock(SyncFileItem::NormalError, invalidModificationTimeText());
        return;
    }

    _item->_modtime = FileSystem::getModTime(originalFilePath);
    if (_item->_modtime <= 0) {
        slotOnErrorStartFolderUnlock(SyncFileItem::NormalError, invalidModificationTimeText());
        return;
    }
    if (prevModtime != _item->_modtime) {
        prop->_needsAnotherSync = true;
        qCDebug(lcPropagateUpload) << "prevModtime" << prevModtime << "Curr" << _item->_modtime;
        slotOnErrorStartFolderUnlock(SyncFileItem::SoftError, tr("Local file changed during syncing. It will be resumed."));
        return;
    }

    _fileToUpload._size = FileSystem::getSize(fullFilePath);
    _item->_size = FileSystem::getSize(originalFilePath);

    // A file that is still being written is uploaded in a later run.
    if (fileChangedTooRecently(*_item)) {
        prop->_needsAnotherSync = true;
        slotOnErrorStartFolderUnlock(SyncFileItem::SoftError, tr("Local file changed during sync."));
        return;
    }

    doStartUpload();
}

bool PropagateUploadFileCommon::fileChangedTooRecently(const SyncFileItem &item)
{
    const qint64 ms = QDateTime::currentMSecsSinceEpoch() - item._modtime * 1000;
    // More than ten seconds in the future is a clock that is off, not a file
    // being written.
    return ms < 2000 && ms > -10000;
}

void PropagateUploadFileCommon::slotOnErrorStartFolderUnlock(SyncFileItem::Status status, const QString &errorString)
{
    // An encrypted upload keeps the outcome and unlocks its folder first (see
    // done); a plain one ends at once.
    done(status, errorString);
}

void PropagateUploadFileCommon::slotFolderUnlocked(const QByteArray &folderId, int httpReturnCode)
{
    if (_uploadStatus == SyncFileItem::NoStatus && httpReturnCode != 200) {
        qCDebug(lcPropagateUpload) << "Failed to unlock encrypted folder" << folderId;
        done(SyncFileItem::FatalError, tr("Failed to unlock encrypted folder."));
        return;
    }
    done(_uploadStatus, _uploadError, _uploadErrorCategory);
}

QMap<QByteArray, QByteArray> PropagateUploadFileCommon::headers()
{
    QMap<QByteArray, QByteArray> headers;
    headers[QByteArrayLiteral("Content-Type")] = QByteArrayLiteral("application/octet-stream");
    if (_item->_modtime <= 0) {
        qCWarning(lcPropagateUpload) << "invalid modified time" << _item->_file << _item->_modtime;
    }
    headers[QByteArrayLiteral("X-FH-Mtime")] = QByteArray::number(_item->_modtime);

    bool lazyOpsIsNumber = false;
    const int lazyOps = qEnvironmentVariableIntValue("FERNHOLD_LAZYOPS", &lazyOpsIsNumber);
    if (lazyOpsIsNumber && lazyOps != 0) {
        headers[QByteArrayLiteral("FH-LazyOps")] = QByteArrayLiteral("true");
    }

    if (!_item->_etag.isEmpty() && _item->_etag != "empty_etag" && _item->_instruction != REZIR_INSTRUCTION_NEW
        && _item->_instruction != REZIR_INSTRUCTION_TYPE_CHANGE && !_deleteExisting) {
        // The server refuses the upload when the file changed there since discovery.
        headers[QByteArrayLiteral("If-Match")] = '"' + _item->_etag + '"';
    }

    const ConflictRecord conflictRecord = propagator()->_journalDb->conflictRecord(_item->_file.toUtf8());
    if (conflictRecord.isValid()) {
        headers[QByteArrayLiteral("FH-Conflict")] = QByteArrayLiteral("1");
        if (_item->_instruction == REZIR_INSTRUCTION_NEW) {
            // A copy's name was free where it was made, which tells nothing of
            // the server: another copy there must not be replaced by this one.
            headers[QByteArrayLiteral("If-None-Match")] = QByteArrayLiteral("*");
        }
        if (!conflictRecord.basePath.isEmpty()) {
            // A header value must not carry a line break: a local file name
            // may, and would then end the header early.
            if (!Utility::hasControlCharacters(QString::fromUtf8(conflictRecord.basePath))) {
                headers[QByteArrayLiteral("FH-ConflictInitialBasePath")] = conflictRecord.basePath;
            } else {
                qCWarning(lcPropagateUpload) << "Conflict base path of" << _item->_file << "is not sent: it holds control characters";
            }
        }
        if (!conflictRecord.baseFileId.isEmpty()) {
            headers[QByteArrayLiteral("FH-ConflictBaseFileId")] = conflictRecord.baseFileId;
        }
        if (conflictRecord.baseModtime != -1) {
            headers[QByteArrayLiteral("FH-ConflictBaseMtime")] = QByteArray::number(conflictRecord.baseModtime);
        }
        if (!conflictRecord.baseEtag.isEmpty()) {
            headers[QByteArrayLiteral("FH-ConflictBaseEtag")] = conflictRecord.baseEtag;
        }
    }

    if (_uploadEncryptedHelper && !_uploadEncryptedHelper->folderToken().isEmpty()) {
        headers[QByteArrayLiteral("e2e-token")] = _uploadEncryptedHelper->folderToken();
    }

    return headers;
}

void PropagateUploadFileCommon::startPollJob(const QString &path)
{
    FernholdPropagator *prop = propagator();
    auto *job = new PollJob(prop->account(), path, _item, prop->_journalDb, this);
    connect(job, &PollJob::finishedSignal, this, &PropagateUploadFileCommon::slotPollFinished);

    SyncJournalDb::PollInfo info;
    info._file = _item->_file;
    info._url = path;
    info._modtime = _item->_modtime;
    if (info._modtime <= 0) {
        qCWarning(lcPropagateUpload) << "invalid modified time" << _item->_file << _item->_modtime;
    }
    info._fileSize = _item->_size;
    prop->_journalDb->setPollInfo(info);
    prop->_journalDb->commit(QStringLiteral("add poll info"));

    prop->_activeJobList.append(this);
    job->start();
}

void PropagateUploadFileCommon::slotPollFinished()
{
    auto *job = qobject_cast<PollJob *>(sender());
    FHX_ASSERT(job);
    propagator()->_activeJobList.removeOne(this);
    if (!job) {
        return;
    }

    if (job->item()->_status != SyncFileItem::Success) {
        done(job->item()->_status, job->item()->_errorString);
        return;
    }
    finalize();
}

void PropagateUploadFileCommon::checkResettingErrors()
{
    const int httpStatus = _item->_httpErrorCode;
    if (httpStatus != 412
        && !propagator()->account()->capabilities().httpErrorCodesThatResetFailingChunkedUploads().contains(httpStatus)) {
        return;
    }

    SyncJournalDb *journal = propagator()->_journalDb;
    SyncJournalDb::UploadInfo uploadInfo = journal->getUploadInfo(_item->_file);
    uploadInfo._errorCount += 1;
    if (uploadInfo._errorCount > 3) {
        qCInfo(lcPropagateUpload) << "Reset transfer of" << _item->_file << "due to repeated error" << httpStatus;
        // Storing a record that is not valid deletes the row: the next
        // attempt starts a new transfer.
        uploadInfo = SyncJournalDb::UploadInfo();
    } else {
        qCInfo(lcPropagateUpload) << "Error count for maybe-reset error" << httpStatus << "on file" << _item->_file << "is"
                                  << uploadInfo._errorCount;
    }
    journal->setUploadInfo(_item->_file, uploadInfo);
    journal->commit(QStringLiteral("Upload info"));
}

void PropagateUploadFileCommon::commonErrorHandling(AbstractNetworkJob *job)
{
    FernholdPropagator *prop = propagator();

    QByteArray replyContent;
    QString errorString = job->errorStringParsingBody(&replyContent);
    qCWarning(lcPropagateUpload) << replyContent;

    // A body that could not be read to its end (the file shrank while it was
    // sent) fails the request before the server answers. That is no fault of
    // the connection: the file changed, and it goes up again next run.
    if (qobject_cast<PUTFileJob *>(job) && _item->_httpErrorCode == 0
        && !FileSystem::isUnchangedSinceDiscovery(prop->fullLocalPath(_item->_file), _item->seenLocalSizeAndTime(), nullptr)) {
        prop->_needsAnotherSync = true;
        abortWithError(SyncFileItem::SoftError, tr("Local file changed during sync."));
        return;
    }

    if (_item->_httpErrorCode == 412 || _item->_httpErrorCode == 423) {
        // The lock the journal remembers is gone or belongs to someone else.
        SyncJournalFileRecord record;
        if (prop->_journalDb->getFileRecord(_item->_file, &record) && record.isValid() && !record._lockstate._lockToken.isEmpty()) {
            record._lockstate._lockToken.clear();
            record._lockstate._locked = false;
            const auto result = prop->_journalDb->setFileRecord(record);
            if (!result) {
                qCWarning(lcPropagateUpload) << "Failed to clear stale lock token for" << _item->_file << result.error();
            }
        }
        _item->_lockToken.clear();
        _item->_locked = SyncFileItemEnums::LockStatus::UnlockedItem;
        prop->_needsAnotherSync = true;
        if (_item->_httpErrorCode == 412) {
            // The file changed on the server: list its folders again next time.
            prop->_journalDb->schedulePathForRemoteDiscovery(_item->_file);
        }
    }

    checkResettingErrors();

    SyncFileItem::Status status = classifyError(job->reply()->error(), _item->_httpErrorCode, &prop->_needsAnotherSync, replyContent);

    if (_item->_httpErrorCode == 507) {
        // Insufficient storage: nothing this large fits into the folder.
        const QString folder = QFileInfo(_item->_file).path();
        const qint64 quotaGuess = prop->_folderQuotaGuesses.value(folder, std::numeric_limits<qint64>::max());
        prop->_folderQuotaGuesses[folder] = qMin(quotaGuess, _fileToUpload._size - 1);
        status = SyncFileItem::DetailError;
        errorString = tr("Upload of %1 exceeds the quota for the folder").arg(Utility::octetsToString(_fileToUpload._size));
        Q_EMIT prop->insufficientRemoteStorage();
    }

    if (_item->_httpErrorCode == 400) {
        const QString exception = job->errorStringParsingBodyException(replyContent);
        if (exception.endsWith(QLatin1String("\\InvalidPath"))) {
            errorString = tr("Unable to upload an item with invalid characters");
            status = SyncFileItem::FileNameInvalidOnServer;
        }
    }

    abortWithError(status, errorString);
}

bool PropagateUploadFileCommon::answeredByServer(const QNetworkReply *reply)
{
    const QUrl answered = reply->url();
    if (RedirectRule::isServerOrigin(propagator()->account()->url(), answered)) {
        return true;
    }
    // Another server's word that it stored the file says nothing about the
    // account's server: taken as done, the next run would not find the file
    // there and delete the only copy here.
    qCWarning(lcPropagateUpload) << "upload of" << _item->_file << "answered by another origin:" << RedirectRule::shownTarget(answered);
    abortWithError(SyncFileItem::NormalError, RedirectRule::foreignAnswerText(answered));
    return false;
}

void PropagateUploadFileCommon::abortWithError(SyncFileItem::Status status, const QString &error)
{
    if (_abortInProgress) {
        return;
    }
    abort(AbortType::Synchronous);
    done(status, error);
}

void PropagateUploadFileCommon::abortRunningJobs(PropagatorJob::AbortType abortType,
    const std::function<bool(AbstractNetworkJob *)> &mayAbortJob)
{
    if (_abortInProgress) {
        return;
    }
    _abortInProgress = true;

    // Every running reply is counted before the first is aborted: a reply
    // that reports its end from inside abort() must not bring the count to 0
    // while others still run, or the end of the abort would be reported twice.
    QList<AbstractNetworkJob *> running;
    for (AbstractNetworkJob *job : std::as_const(_runningJobs)) {
        if (job->reply() && job->reply()->isRunning()) {
            running.append(job);
        }
    }
    auto runningCount = QSharedPointer<int>::create(int(running.size()));

    if (running.isEmpty()) {
        if (abortType == AbortType::Asynchronous) {
            Q_EMIT abortFinished();
        }
        return;
    }

    for (AbstractNetworkJob *job : std::as_const(running)) {
        // A spared job stays counted: the abort is complete only when it ends
        // through its own reply handling.
        if (!mayAbortJob(job)) {
            continue;
        }
        QNetworkReply *reply = job->reply();
        if (abortType == AbortType::Asynchronous) {
            connect(reply, &QNetworkReply::finished, this, [this, runningCount] {
                --*runningCount;
                if (*runningCount == 0) {
                    Q_EMIT abortFinished();
                }
            });
        }
        reply->abort();
    }
}

void PropagateUploadFileCommon::extendTimeoutForSize(AbstractNetworkJob *job, qint64 size)
{
    // Three minutes for every 10^9 bytes the server must assemble or store.
    const qint64 sizeBased = qMin<qint64>(std::llround(180000.0 * static_cast<double>(size) / 1e9), maxTimeoutMs - 1);
    const qint64 current = qMin<qint64>(job->timeoutMsec(), maxTimeoutMs);
    job->setTimeout(qMax(sizeBased, current));
}

void PropagateUploadFileCommon::finalize()
{
    FernholdPropagator *prop = propagator();
    // The server confirmed the content: the metadata that names it stays.
    _serverHasUploadedContent = true;

    const QString folder = QFileInfo(_item->_file).path();
    if (prop->_folderQuotaGuesses.contains(folder)) {
        prop->_folderQuotaGuesses[folder] -= _item->_size;
    }

    if (_localFileChangedDuringUpload) {
        // No checksum describes what the server holds now; without one, the
        // next run cannot take the changed local file for the uploaded one.
        _item->_checksumHeader.clear();
    }

    // Uploads report their failures without a category.
    if (!updateMetadataOrFinish(*_item, Vfs::DatabaseMetadata, ErrorCategory::Unspecified)) {
        return;
    }

    if (_item->_instruction == REZIR_INSTRUCTION_NEW || _item->_instruction == REZIR_INSTRUCTION_TYPE_CHANGE) {
        Vfs *vfs = prop->syncOptions()._vfs.data();
        const auto pin = vfs->pinState(_item->_file);
        if (pin && *pin == PinState::OnlineOnly && !vfs->setPinState(_item->_file, PinState::Unspecified)) {
            qCWarning(lcPropagateUpload) << "Could not set pin state of" << _item->_file << "to unspecified";
        }
    }

    // The transfer is complete: nothing to resume.
    prop->_journalDb->setUploadInfo(_item->_file, SyncJournalDb::UploadInfo());
    prop->_journalDb->commit(QStringLiteral("upload file start"));

    if (_localFileChangedDuringUpload) {
        prop->_needsAnotherSync = true;
        done(SyncFileItem::SoftError, tr("Local file changed during sync."));
        return;
    }
    done(SyncFileItem::Success);
}

void PropagateUploadFileCommon::slotJobDestroyed(QObject *job)
{
    _runningJobs.removeIf([job](AbstractNetworkJob *running) { return static_cast<QObject *>(running) == job; });
}

} // namespace FHX
