#include "transfers/propagateuploadfilev1.h"

#include "account/account.h"
#include "common/asserts.h"
#include "common/filesystembase.h"
#include "common/syncjournaldb.h"
#include "common/utility.h"
#include "propagator/fernholdpropagator.h"
#include "propagator/fernholdpropagator_p.h"
#include "core/filesystem.h"
#include "transfers/putfilejob.h"
#include "transfers/uploaddevice.h"

#include <cmath>

namespace FHX {

Q_LOGGING_CATEGORY(lcPropagateUploadV1, "stratovel.sync.propagator.upload.v1", QtInfoMsg)

namespace {

    // Servers from 8.0.3 on accept the chunks of one file in any order.
    constexpr int firstServerWithParallelChunks = 0x080002;

} // namespace

PropagateUploadFileV1::PropagateUploadFileV1(FernholdPropagator *propagator, const SyncFileItemPtr &item)
    : PropagateUploadFileCommon(propagator, item)
{
}

PropagateUploadFileV1::~PropagateUploadFileV1() = default;

qint64 PropagateUploadFileV1::chunkSize() const
{
    return propagator()->syncOptions()._initialChunkSize;
}

void PropagateUploadFileV1::doStartUpload()
{
    FernholdPropagator *prop = propagator();
    const qint64 fileSize = _fileToUpload._size;

    _chunkCount = int(std::ceil(static_cast<double>(fileSize) / static_cast<double>(chunkSize())));
    _startChunk = 0;
    if (_item->_modtime <= 0) {
        qCWarning(lcPropagateUpload) << "invalid modified time" << _item->_file << _item->_modtime;
    }
    _transferId = (quint32(fileSize) << 16) ^ quint32(_item->_modtime) ^ quint32(Utility::rand());

    const SyncJournalDb::UploadInfo progressInfo = prop->_journalDb->getUploadInfo(_item->_file);
    if (_item->_modtime <= 0) {
        qCWarning(lcPropagateUpload) << "invalid modified time" << _item->_file << _item->_modtime;
    }

    // Encrypted content differs on every attempt: chunks of an earlier one
    // would corrupt the file.
    if (progressInfo._valid && progressInfo._transferid != 0 && !uploadingEncrypted() && progressInfo._modtime == _item->_modtime
        && progressInfo._size == _item->_size
        && (progressInfo._contentChecksum == _item->_checksumHeader || progressInfo._contentChecksum.isEmpty()
            || _item->_checksumHeader.isEmpty())) {
        _startChunk = progressInfo._chunk;
        _transferId = progressInfo._transferid;
        qCInfo(lcPropagateUploadV1) << _item->_file << ": Resuming from chunk " << _startChunk;
    } else if (_chunkCount <= 1 && !_item->_checksumHeader.isEmpty()) {
        // Discovery compares this checksum with the one the server reports,
        // to tell an upload that reached the server from a real conflict.
        storeUploadInfo(0, 0);
    }

    _currentChunk = 0;
    prop->reportProgress(*_item, 0);
    startNextChunk();
}

bool PropagateUploadFileV1::parallelChunksAllowed() const
{
    FernholdPropagator *prop = propagator();
    if (prop->account()->capabilities().chunkingParallelUploadDisabled()) {
        return false;
    }
    const QByteArray env = qgetenv("FERNHOLD_PARALLEL_CHUNK");
    if (!env.isEmpty()) {
        return env != "false" && env != "0";
    }
    return prop->account()->serverVersionInt() > firstServerWithParallelChunks;
}

void PropagateUploadFileV1::startNextChunk()
{
    FernholdPropagator *prop = propagator();
    if (prop->_aborting) {
        return;
    }

    if (!_runningJobs.isEmpty() && _startChunk + _currentChunk >= _chunkCount - 1) {
        // The chunk that would go next may be the last one, and the server
        // assembles the file when the last chunk arrives: it waits for the
        // others. The reply of the last of them sends it.
        return;
    }

    const qint64 fileSize = _fileToUpload._size;
    auto headers = PropagateUploadFileCommon::headers();
    headers[QByteArrayLiteral("FH-Total-Length")] = QByteArray::number(fileSize);
    headers[QByteArrayLiteral("FH-Chunk-Size")] = QByteArray::number(chunkSize());

    if (_item->_locked == SyncFileItemEnums::LockStatus::LockedItem && _item->_lockOwnerType == SyncFileItemEnums::LockOwnerType::TokenLock
        && _item->_instruction != REZIR_INSTRUCTION_NEW && _item->_instruction != REZIR_INSTRUCTION_TYPE_CHANGE) {
        // The tag names the resource the request goes to, encoded as a URL,
        // so the server applies the token to it.
        const QUrl resource = Utility::concatUrlPath(prop->account()->davUrl(), prop->fullRemotePath(_fileToUpload._file));
        headers[QByteArrayLiteral("If")] = "<" + resource.toEncoded() + "> (<opaquelocktoken:" + _item->_lockToken.toUtf8() + ">)";
    }

    QString path = _fileToUpload._file;
    qint64 chunkStart = 0;
    qint64 currentChunkSize = fileSize;
    bool isFinalChunk = false;
    if (_chunkCount > 1) {
        const int sendingChunk = (_currentChunk + _startChunk) % _chunkCount;
        // XOR with the chunk size, so a run with another chunk size addresses another transfer.
        const uint transferIdRemote = _transferId ^ quint32(chunkSize());
        qCInfo(lcPropagateUploadV1) << "Upload chunk" << sendingChunk << "of" << _chunkCount << "transferid(remote)=" << transferIdRemote;
        path += QStringLiteral("-chunking-%1-%2-%3").arg(transferIdRemote).arg(_chunkCount).arg(sendingChunk);
        headers[QByteArrayLiteral("FH-Chunked")] = QByteArrayLiteral("1");

        chunkStart = chunkSize() * sendingChunk;
        currentChunkSize = chunkSize();
        if (sendingChunk == _chunkCount - 1) {
            currentChunkSize = fileSize % chunkSize();
            if (currentChunkSize == 0) {
                currentChunkSize = chunkSize();
            }
            isFinalChunk = true;
        }
    } else {
        isFinalChunk = true;
    }

    if (isFinalChunk && !_transmissionChecksumHeader.isEmpty()) {
        qCInfo(lcPropagateUploadV1) << prop->fullRemotePath(path) << _transmissionChecksumHeader;
        headers[QByteArrayLiteral("FH-Checksum")] = _transmissionChecksumHeader;
    }

    const QString fileName = _fileToUpload._path;
    const bool isLocked = FileSystem::isFileLocked(fileName, FileSystem::LockMode::SharedRead);
    auto *device = new UploadDevice(fileName, chunkStart, currentChunkSize, prop->_bandwidth.get());
    if (isLocked || !device->open(QIODevice::ReadOnly)) {
        qCWarning(lcPropagateUploadV1) << "Could not prepare upload device: " << device->errorString();
        if (isLocked) {
            Q_EMIT prop->seenLockedFile(fileName);
        }
        const QString error = isLocked ? tr("The file %1 is currently in use").arg(fileName) : device->errorString();
        delete device;
        abortWithError(SyncFileItem::SoftError, error);
        return;
    }

    auto *job = new PUTFileJob(prop->account(), prop->fullRemotePath(path), device, headers, _currentChunk, this);
    _runningJobs.append(job);
    connect(job, &PUTFileJob::finishedSignal, this, &PropagateUploadFileV1::slotPutFinished);
    connect(job, &PUTFileJob::uploadProgress, this, &PropagateUploadFileV1::slotUploadProgress);
    connect(job, &PUTFileJob::uploadProgress, device, &UploadDevice::slotJobUploadProgress);
    connect(job, &QObject::destroyed, this, &PropagateUploadFileCommon::slotJobDestroyed);
    if (isFinalChunk) {
        extendTimeoutForSize(job, fileSize);
    }
    job->start();
    prop->_activeJobList.append(this);
    _currentChunk++;

    const bool parallelChunkUpload = parallelChunksAllowed() && _startChunk + _currentChunk < _chunkCount - 1;
    if (parallelChunkUpload && prop->_activeJobList.count() < prop->maximumActiveTransferJob() && _currentChunk < _chunkCount) {
        startNextChunk();
    }
    if (!parallelChunkUpload || _chunkCount - _currentChunk <= 0) {
        prop->scheduleNextJob();
    }
}

void PropagateUploadFileV1::slotPutFinished()
{
    auto *job = qobject_cast<PUTFileJob *>(sender());
    FHX_ASSERT(job);
    if (!job) {
        return;
    }
    FernholdPropagator *prop = propagator();

    slotJobDestroyed(job);
    prop->_activeJobList.removeOne(this);

    if (_finished) {
        return;
    }

    QNetworkReply *reply = job->reply();
    if (_abortInProgress && reply->error() == QNetworkReply::OperationCanceledError) {
        // Cancelled by this job's own abort, which may end the item for
        // another request's failure: this one has nothing to say about the
        // server, and must not overwrite what that failure recorded.
        return;
    }

    _item->_httpErrorCode = static_cast<quint16>(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt());
    _item->_responseTimeStamp = job->responseTimestamp();
    _item->_requestId = job->requestId();

    if (reply->error() != QNetworkReply::NoError) {
        // Stored before the error handling ends the item, so what the server
        // named (a virus scanner's refusal, say) is reported with it.
        const auto exception = getExceptionFromReply(reply);
        _item->_errorExceptionName = QString::fromUtf8(exception.first);
        _item->_errorExceptionMessage = QString::fromUtf8(exception.second);
        commonErrorHandling(job);
        return;
    }

    if (!answeredByServer(reply)) {
        return;
    }

    if (_item->_httpErrorCode == 202) {
        const QByteArray pollLocation = reply->rawHeader("FH-JobStatus-Location");
        if (pollLocation.isEmpty()) {
            done(SyncFileItem::NormalError, tr("Poll URL missing"));
            return;
        }
        _finished = true;
        startPollJob(QString::fromUtf8(pollLocation));
        return;
    }

    // Only the request that completes the file carries an ETag.
    const QByteArray etag = getEtagFromReply(reply);
    _finished = !etag.isEmpty();

    const QString fullFilePath = prop->fullLocalPath(_item->_file);
    if (!FileSystem::fileExists(fullFilePath)) {
        if (!_finished) {
            abortWithError(SyncFileItem::SoftError, tr("The local file was removed during sync."));
            return;
        }
        prop->_needsAnotherSync = true;
    }

    if (_item->_modtime <= 0) {
        qCWarning(lcPropagateUpload) << "invalid modified time" << _item->_file << _item->_modtime;
    }
    if (!FileSystem::isUnchangedSinceDiscovery(fullFilePath, _item->seenLocalSizeAndTime(), nullptr)) {
        prop->_needsAnotherSync = true;
        if (!_finished) {
            abortWithError(SyncFileItem::SoftError, tr("Local file changed during sync."));
            return;
        }
        // The server has assembled what it got, which may mix two versions
        // of the file.
        _localFileChangedDuringUpload = true;
    }

    if (!_finished) {
        if (_currentChunk >= _chunkCount) {
            if (!_runningJobs.isEmpty()) {
                // The others are still on their way.
                return;
            }
            done(SyncFileItem::NormalError, tr("The server did not acknowledge the last chunk. (No e-tag was present)"));
            return;
        }

        if (_item->_hasBlacklistEntry) {
            // The transfer makes progress: the back-off of earlier failures no longer applies.
            prop->_journalDb->wipeErrorBlacklistEntry(_item->_file);
            _item->_hasBlacklistEntry = false;
        }

        // The resume point never lies beyond a chunk whose request is still
        // in flight.
        int lowestChunk = job->chunk();
        for (AbstractNetworkJob *running : std::as_const(_runningJobs)) {
            if (auto *putJob = qobject_cast<PUTFileJob *>(running)) {
                lowestChunk = qMin(lowestChunk, putJob->chunk() - 1);
            }
        }

        storeUploadInfo((lowestChunk + _startChunk + 1) % _chunkCount, _transferId);
        startNextChunk();
        return;
    }

    const QByteArray fileId = reply->rawHeader("FH-FileID");
    if (!fileId.isEmpty()) {
        if (!_item->_fileId.isEmpty() && _item->_fileId != fileId) {
            qCWarning(lcPropagateUploadV1) << "File ID changed!" << _item->_fileId << fileId;
        }
        _item->_fileId = fileId;
    }

    SyncJournalFileRecord record;
    if (prop->_journalDb->getFileRecord(_item->destination(), &record) && record.isValid() && record._etag != _item->_etag) {
        _item->updateLockStateFromDbRecord(record);
    }
    _item->_etag = etag;

    if (reply->rawHeader("X-FH-MTime") != "accepted") {
        // The server keeps its own time for the file; the upload itself succeeded.
        qCWarning(lcPropagateUploadV1) << "Server does not support X-FH-MTime" << reply->rawHeader("X-FH-MTime");
    }

    finalize();
}

void PropagateUploadFileV1::slotUploadProgress(qint64 sent, qint64 total)
{
    if (sent == 0 && total == 0) {
        return;
    }

    int progressChunk = _currentChunk + _startChunk - 1;
    if (progressChunk >= _chunkCount) {
        progressChunk = _currentChunk - 1;
    }

    qint64 amount = progressChunk * chunkSize();

    sender()->setProperty("byteWritten", sent);
    if (_runningJobs.count() > 1) {
        amount -= (_runningJobs.count() - 1) * chunkSize();
        for (AbstractNetworkJob *job : std::as_const(_runningJobs)) {
            amount += job->property("byteWritten").toULongLong();
        }
    } else {
        amount += sent;
    }
    propagator()->reportProgress(*_item, amount);
}

void PropagateUploadFileV1::abort(PropagatorJob::AbortType abortType)
{
    abortRunningJobs(abortType, [this, abortType](AbstractNetworkJob *job) {
        if (auto *putJob = qobject_cast<PUTFileJob *>(job)) {
            // The request of the last chunk that handed over all its data
            // completes the file on the server: let it finish, so its answer
            // is recorded.
            if (abortType == AbortType::Asynchronous && _chunkCount > 0 && ((_currentChunk + _startChunk) % _chunkCount) == 0
                && putJob->device() && putJob->device()->atEnd()) {
                return false;
            }
        }
        return true;
    });
}

// Records where a later run resumes this upload.
void PropagateUploadFileV1::storeUploadInfo(int chunk, uint transferId)
{
    SyncJournalDb::UploadInfo pi;
    pi._valid = true;
    pi._chunk = chunk;
    pi._transferid = transferId;
    pi._modtime = _item->_modtime;
    if (pi._modtime <= 0) {
        qCWarning(lcPropagateUpload) << "invalid modified time" << _item->_file << _item->_modtime;
    }
    pi._errorCount = 0;
    pi._contentChecksum = _item->_checksumHeader;
    pi._size = _item->_size;
    propagator()->_journalDb->setUploadInfo(_item->_file, pi);
    propagator()->_journalDb->commit(QStringLiteral("Upload info"));
}

} // namespace FHX
