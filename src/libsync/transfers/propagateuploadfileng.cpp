/*
 * Uploads one file in numbered chunks to a temporary folder on the server, then issues a MOVE that
 * turns the joined chunks into the destination file. Control passes from slot to slot: an earlier
 * transfer found in the journal is listed and resumed, otherwise a new folder is made, then one
 * PUT follows another until no bytes remain and the MOVE is sent. _transferId names the folder,
 * while _sent and _chunkNumber say where the next chunk starts and what it is called. The
 * propagator's active list must hold one entry for this job while it waits for an answer, so the
 * slots remove and add entries in pairs.
 */
#include "transfers/propagateuploadfileng.h"

#include "account/account.h"
#include "common/syncjournaldb.h"
#include "common/utility.h"
#include "account/deletejob.h"
#include "account/lscoljob.h"
#include "jobs/mkcoljob.h"
#include "jobs/movejob.h"
#include "propagator/fernholdpropagator.h"
#include "propagator/fernholdpropagator_p.h"
#include "core/filesystem.h"
#include "transfers/putfilejob.h"
#include "transfers/uploaddevice.h"

#include <QtCore/QDir>
#include <QtCore/QLoggingCategory>

namespace FHX {

namespace {
    Q_LOGGING_CATEGORY(lcPropagateUploadNG, "stratovel.sync.propagator.upload.ng", QtInfoMsg)

    // Chunk folders name their chunks with at least five digits.
    constexpr int chunkNameDigits = 5;
}

PropagateUploadFileNG::PropagateUploadFileNG(FernholdPropagator *propagator, const SyncFileItemPtr &item)
    : PropagateUploadFileCommon(propagator, item)
{
}

// The address depends on the current _transferId, so that must be set before any chunk, listing or
// deletion URL is built. Once startNewUpload has picked another id, the same call gives the new
// folder.
QUrl PropagateUploadFileNG::uploadFolderUrl() const
{
    const AccountPtr account = propagator()->account();
    return Utility::concatUrlPath(account->url(),
        QStringLiteral("remote.php/dav/uploads/") + account->davUser() + QLatin1Char('/') + QString::number(_transferId));
}

// Pads with zeros on the left: chunk 7 becomes 00007, while 123456 keeps its six digits. Up to
// 99999 the names therefore sort as text in the same order as the chunks.
QUrl PropagateUploadFileNG::chunkFileUrl(qint64 chunk) const
{
    return Utility::concatUrlPath(uploadFolderUrl(), QStringLiteral("%1").arg(chunk, chunkNameDigits, 10, QLatin1Char('0')));
}

// Encodes the path but keeps its slashes, so "Docs/a b.txt" is sent as "Docs/a%20b.txt" after the
// DAV URL. The leading slash is cut and a trailing one ensured on the URL, which leaves exactly
// one between the two parts.
QByteArray PropagateUploadFileNG::destinationHeaderValue() const
{
    const QString remotePath = Utility::noLeadingSlashPath(propagator()->fullRemotePath(_fileToUpload._file));
    return (Utility::trailingSlashPath(propagator()->account()->davUrl().toString())
               + QString::fromLatin1(QUrl::toPercentEncoding(remotePath, "/")))
        .toUtf8();
}

// Writes to the log and nothing more: a time of zero or below doesn't stop the upload here.
void PropagateUploadFileNG::warnOnInvalidModtime() const
{
    if (_item->_modtime <= 0) {
        qCWarning(lcPropagateUpload()) << "invalid modified time" << _item->_file << _item->_modtime;
    }
}

// Chooses between resuming and starting over. A journal record counts as resumable when it has a
// transfer id other than 0, the item's modification time and size are those saved by
// startNewUpload, and the content isn't encrypted.
void PropagateUploadFileNG::doStartUpload()
{
    FernholdPropagator *owner = propagator();
    // This entry covers the first request, whether it is the listing or the MKCOL.
    // slotPropfindFinished or slotMkColFinished takes it out again.
    owner->_activeJobList.append(this);
    warnOnInvalidModtime();

    const SyncJournalDb::UploadInfo progressInfo = owner->_journalDb->getUploadInfo(_item->_file);
    if (progressInfo._valid && progressInfo._transferid != 0) {
        // Taken over even if the transfer turns out not to be resumable, since uploadFolderUrl
        // needs the old id to delete the old folder.
        _transferId = progressInfo._transferid;
        // Encrypted content differs on every attempt: chunks of an earlier
        // one would corrupt the file.
        if (progressInfo._modtime == _item->_modtime && progressInfo._size == _item->_size && !uploadingEncrypted()) {
            auto *job = new LsColJob(owner->account(), uploadFolderUrl());
            _runningJobs.append(job);
            job->setProperties({QByteArrayLiteral("resourcetype"), QByteArrayLiteral("getcontentlength")});
            connect(job, &LsColJob::finishedWithoutError, this, &PropagateUploadFileNG::slotPropfindFinished);
            connect(job, &LsColJob::finishedWithError, this, &PropagateUploadFileNG::slotPropfindFinishedWithError);
            connect(job, &QObject::destroyed, this, &PropagateUploadFileCommon::slotJobDestroyed);
            // The listing arrives entry by entry before the finished signal, so
            // slotPropfindFinished finds _chunksOnServer filled.
            connect(job, &LsColJob::directoryListingIterated, this, &PropagateUploadFileNG::slotPropfindIterate);
            job->start();
            return;
        }
        // The file changed since that transfer began: its chunks are of no use.
        auto *job = new DeleteJob(owner->account(), uploadFolderUrl(), {}, this);
        // The job got its URL while _transferId still held the old id, so it can't hit the folder
        // that startNewUpload makes next. Its answer isn't waited for, and a failed deletion
        // doesn't hold up the upload.
        job->start();
    }
    startNewUpload();
}

// Collects the chunks by number. "00003" is stored under 3 together with its name as the server
// gave it, which is later needed to delete it. Entries whose name isn't a number are left out.
void PropagateUploadFileNG::slotPropfindIterate(const QString &name, const QMap<QString, QString> &properties)
{
    // The listing of a folder contains the folder itself, which is no chunk. Its name is compared
    // in decoded form.
    if (name == uploadFolderUrl().path(QUrl::FullyDecoded)) {
        return;
    }
    const QString chunkName = name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
    bool ok = false;
    const qint64 chunkId = chunkName.toLongLong(&ok);
    if (!ok) {
        return;
    }
    _chunksOnServer[chunkId] = {properties.value(QStringLiteral("getcontentlength")).toLongLong(), chunkName};
}

// Works out the point to resume from, then either sends the next chunk, clears away leftover
// chunks first, or gives up the folder for a new one.
void PropagateUploadFileNG::slotPropfindFinished()
{
    auto *job = qobject_cast<LsColJob *>(sender());
    slotJobDestroyed(job);
    FernholdPropagator *owner = propagator();
    owner->_activeJobList.removeOne(this);

    _chunkNumber = 1;
    _sent = 0;
    // Counts the unbroken run from chunk 1 and takes it out of the map. With chunks 1, 2 and 4 of
    // 10 MB each, the loop ends with _sent at 20 MB and _chunkNumber at 3, and chunk 4 stays
    // behind to be deleted. An empty listing leaves 0 and 1, a start from the beginning in the
    // existing folder.
    while (_chunksOnServer.contains(_chunkNumber)) {
        _sent += _chunksOnServer.value(_chunkNumber).size;
        _chunksOnServer.remove(_chunkNumber);
        ++_chunkNumber;
    }

    if (_sent > _fileToUpload._size) {
        // More on the server than the file holds: something else wrote to the
        // folder. Start afresh in a new one.
        qCCritical(lcPropagateUploadNG).nospace() << "Inconsistency while resuming " << _item->_file
                                                  << ": the size on the server (" << _sent
                                                  << ") is bigger than the size of the file (" << _fileToUpload._size << ")";
        auto *deleteJob = new DeleteJob(owner->account(), uploadFolderUrl(), {}, this);
        deleteJob->start();
        // The entry removed at the top of this slot is put back, because slotMkColFinished will
        // remove one when the new folder is answered.
        owner->_activeJobList.append(this);
        startNewUpload();
        return;
    }

    qCInfo(lcPropagateUploadNG) << "Resuming " << _item->_file << " from chunk " << _chunkNumber << "; sent =" << _sent;

    if (!_chunksOnServer.isEmpty()) {
        // Chunks beyond a gap would be joined after the ones sent again.
        qCInfo(lcPropagateUploadNG) << "To Delete" << _chunksOnServer.keys();
        // One entry stands for all the deletions together; slotDeleteJobFinished gives it back
        // after the last of them, not after each.
        owner->_activeJobList.append(this);
        _chunkDeleteFailed = false;
        for (auto it = _chunksOnServer.cbegin(); it != _chunksOnServer.cend(); ++it) {
            auto *deleteJob = new DeleteJob(owner->account(), Utility::concatUrlPath(uploadFolderUrl(), it->name), {}, this);
            connect(deleteJob, &DeleteJob::finishedSignal, this, &PropagateUploadFileNG::slotDeleteJobFinished);
            _runningJobs.append(deleteJob);
            deleteJob->start();
        }
        _chunksOnServer.clear();
        return;
    }

    startNextChunk();
}

// A fatal status ends the item. After other errors the upload begins anew, and the active list
// entry from doStartUpload stays in place for the MKCOL.
void PropagateUploadFileNG::slotPropfindFinishedWithError()
{
    auto *job = qobject_cast<LsColJob *>(sender());
    slotJobDestroyed(job);
    QNetworkReply::NetworkError error = job->reply()->error();
    const int httpStatus = job->reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const SyncFileItem::Status status = classifyError(error, httpStatus, &propagator()->_needsAnotherSync, {});
    if (status == SyncFileItem::FatalError) {
        _item->_requestId = job->requestId();
        propagator()->_activeJobList.removeOne(this);
        abortWithError(status, job->errorStringParsingBody());
        return;
    }
    // The folder is gone, for one: nothing to resume.
    startNewUpload();
}

// Runs once per deleted chunk. The deletions run side by side, and the upload goes on when the
// last of them has answered.
void PropagateUploadFileNG::slotDeleteJobFinished()
{
    auto *job = qobject_cast<DeleteJob *>(sender());
    _runningJobs.removeAll(job);

    const QNetworkReply::NetworkError error = job->reply()->error();
    // A chunk that is already gone is as good as deleted, so "not found" doesn't count as a
    // failure.
    if (error != QNetworkReply::NoError && error != QNetworkReply::ContentNotFoundError) {
        const int httpStatus = job->reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const SyncFileItem::Status status = classifyError(error, httpStatus, nullptr, {});
        if (status == SyncFileItem::FatalError) {
            _item->_requestId = job->requestId();
            abortWithError(status, job->errorString());
            return;
        }
        qCWarning(lcPropagateUploadNG) << "DeleteJob errored out" << job->errorString() << job->reply()->url();
        _chunkDeleteFailed = true;
    }

    // _runningJobs serves as the counter: each deletion was added to it before its start and is
    // removed above. A failure is kept in _chunkDeleteFailed until the rest have answered, so that
    // only one successor is started.
    if (!_runningJobs.isEmpty()) {
        return;
    }
    if (_chunkDeleteFailed) {
        // Stale chunks would be joined into the file: a new folder is safer.
        startNewUpload();
        return;
    }
    // startNextChunk adds an entry of its own for the PUT, so the one held for the deletions must
    // go first. The branch above keeps it, since startNewUpload relies on an entry being there.
    propagator()->_activeJobList.removeOne(this);
    startNextChunk();
}

// Expects this job to be in the active list already, as slotMkColFinished removes one entry. It
// resets the position, so it can also replace a transfer that was being resumed.
void PropagateUploadFileNG::startNewUpload()
{
    FernholdPropagator *owner = propagator();
    // The shift binds tighter than the XOR: the low 16 bits of the size land in the upper half of
    // the id, then time, random number and path hash are mixed in. The random part is what makes a
    // second attempt with the same file get a different folder.
    _transferId = uint(_fileToUpload._size) << 16 ^ uint(_item->_modtime) ^ uint(Utility::rand())
        ^ uint(qHash(QStringView(_fileToUpload._file), 0));
    _sent = 0;
    _chunkNumber = 1;

    warnOnInvalidModtime();
    owner->reportProgress(*_item, 0);

    // Saved and committed before the folder is requested, so that a run cut short at any later
    // point can find the transfer again. Time and size come from _item, the same fields
    // doStartUpload compares.
    SyncJournalDb::UploadInfo info;
    info._valid = true;
    info._chunk = 0;
    info._transferid = _transferId;
    info._modtime = _item->_modtime;
    info._size = _item->_size;
    info._errorCount = 0;
    info._contentChecksum = _item->_checksumHeader;
    owner->_journalDb->setUploadInfo(_item->_file, info);
    owner->_journalDb->commit(QStringLiteral("Upload info"));

    QMap<QByteArray, QByteArray> headers;
    headers["FH-Total-Length"] = QByteArray::number(_fileToUpload._size);
    headers["Destination"] = destinationHeaderValue();
    auto *job = new MkColJob(owner->account(), uploadFolderUrl(), headers, this);
    // Both outcomes lead to the same slot, which tells them apart by the reply itself.
    connect(job, &MkColJob::finishedWithError, this, &PropagateUploadFileNG::slotMkColFinished);
    connect(job, &MkColJob::finishedWithoutError, this, &PropagateUploadFileNG::slotMkColFinished);
    connect(job, &QObject::destroyed, this, &PropagateUploadFileCommon::slotJobDestroyed);
    job->start();
}

void PropagateUploadFileNG::slotMkColFinished()
{
    FernholdPropagator *owner = propagator();
    owner->_activeJobList.removeOne(this);
    auto *job = qobject_cast<MkColJob *>(sender());
    slotJobDestroyed(job);
    const QNetworkReply::NetworkError error = job->reply()->error();
    _item->_httpErrorCode = job->reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();

    // Only 201, "created", lets the chunks start. Another status ends the item even if the network
    // layer reports no error.
    if (error == QNetworkReply::NoError && _item->_httpErrorCode == 201) {
        startNextChunk();
        return;
    }
    _item->_requestId = job->requestId();
    const SyncFileItem::Status status = classifyError(error, _item->_httpErrorCode, &owner->_needsAnotherSync, {});
    abortWithError(status, job->errorStringParsingBody());
}

// Sends the chunk at _sent, or the MOVE if no bytes are left. The caller must have given back its
// active list entry, as both ways add a new one. An empty file has nothing left from the start and
// goes straight to the MOVE.
void PropagateUploadFileNG::startNextChunk()
{
    FernholdPropagator *owner = propagator();
    // The MKCOL isn't added to _runningJobs, so an abort during it takes effect here, before the
    // first chunk is sent.
    if (owner->_aborting) {
        return;
    }
    const qint64 fileSize = _fileToUpload._size;
    if (_sent > fileSize) {
        qCCritical(lcPropagateUploadNG) << "ASSERT: Sent data exceeds file size";
    }

    // For a 25 MB file and a chunk size of 10 MB the chunks are 10, 10 and 5 MB: with _sent at 20
    // MB, the remaining 5 MB is the smaller value.
    _lastChunkSize = qMin(owner->_currentChunkSize, fileSize - _sent);
    if (_lastChunkSize <= 0) {
        // Everything is on the server (a resumed transfer may have nothing left).
        finishUpload();
        return;
    }

    const bool isLocked = FileSystem::isFileLocked(_fileToUpload._path, FileSystem::LockMode::SharedRead);
    auto device = std::make_unique<UploadDevice>(_fileToUpload._path, _sent, _lastChunkSize, owner->_bandwidth.get());
    if (isLocked || !device->open(QIODevice::ReadOnly)) {
        qCWarning(lcPropagateUploadNG) << "Could not prepare upload device: " << device->errorString();
        if (isLocked) {
            Q_EMIT owner->seenLockedFile(_fileToUpload._path);
        }
        abortWithError(SyncFileItem::SoftError, device->errorString());
        return;
    }

    QMap<QByteArray, QByteArray> headers;
    headers["FH-Chunk-Offset"] = QByteArray::number(_sent);
    headers["Destination"] = destinationHeaderValue();
    headers["FH-Total-Length"] = QByteArray::number(fileSize);

    // Moved on only after the device and the offset header took the old value. From here _sent is
    // the end of the chunk in flight, which slotUploadProgress and the test for the last chunk
    // depend on.
    _sent += _lastChunkSize;
    // The request outlives this method, so the unique_ptr must let go of the device. The plain
    // pointer is also needed to connect the progress signal below.
    UploadDevice *body = device.release();
    auto *job = new PUTFileJob(owner->account(), chunkFileUrl(_chunkNumber), body, headers, _chunkNumber, this);
    job->setDirectSend(true);
    _runningJobs.append(job);
    connect(job, &PUTFileJob::finishedSignal, this, &PropagateUploadFileNG::slotPutFinished);
    connect(job, &PUTFileJob::uploadProgress, this, &PropagateUploadFileNG::slotUploadProgress);
    connect(job, &PUTFileJob::uploadProgress, body, &UploadDevice::slotJobUploadProgress);
    connect(job, &QObject::destroyed, this, &PropagateUploadFileCommon::slotJobDestroyed);
    job->start();
    owner->_activeJobList.append(this);
    ++_chunkNumber;
}

// Checks the finished chunk, adapts the chunk size, makes sure the local file is still the one
// discovered, and then asks for the next step.
void PropagateUploadFileNG::slotPutFinished()
{
    auto *job = qobject_cast<PUTFileJob *>(sender());
    FernholdPropagator *owner = propagator();
    slotJobDestroyed(job);
    // Done before the test of _finished, because the entry belongs to this request and must go
    // even if its answer is ignored.
    owner->_activeJobList.removeOne(this);

    if (_finished) {
        // An abort or another error ended the item already.
        return;
    }

    QNetworkReply::NetworkError error = job->reply()->error();
    if (error != QNetworkReply::NoError) {
        _item->_httpErrorCode = job->reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        _item->_requestId = job->requestId();
        commonErrorHandling(job);
        const auto exception = getExceptionFromReply(job->reply());
        _item->_errorExceptionName = QString::fromUtf8(exception.first);
        _item->_errorExceptionMessage = QString::fromUtf8(exception.second);
        return;
    }

    if (_sent > _fileToUpload._size) {
        qCCritical(lcPropagateUploadNG) << "ASSERT: can't send more than size";
    }

    // Steers the chunk size towards the wanted duration; 0 switches this off. With a target of
    // 60000 ms, a 10 MB chunk that took 30000 ms predicts 20 MB; half of the current 10 MB plus
    // half of that gives 15 MB, which is then held between the minimum and maximum. The added
    // millisecond prevents a division by zero. The size is kept in the propagator, not in this
    // job.
    const qint64 targetDuration = qint64(owner->syncOptions()._targetChunkUploadDuration);
    if (targetDuration > 0) {
        const qint64 uploadTime = job->msSinceStart() + 1;
        const qint64 predictedGoodSize = targetDuration * _lastChunkSize / uploadTime;
        const qint64 targetSize = owner->_currentChunkSize / 2 + predictedGoodSize / 2;
        owner->_currentChunkSize = qMax(owner->syncOptions().minChunkSize(), qMin(targetSize, owner->syncOptions().maxChunkSize()));
        qCInfo(lcPropagateUploadNG) << "Chunked upload of" << _lastChunkSize << "bytes took" << uploadTime << "ms, desired is"
                                    << targetDuration << "ms, expected good chunk size is" << predictedGoodSize
                                    << "bytes and nudged next chunk size to " << owner->_currentChunkSize << "bytes";
    }

    // _sent already includes the chunk just answered, so equality means that the whole file is on
    // the server, though not yet joined.
    const bool lastChunk = _sent == _fileToUpload._size;

    // Looks at the item's own local file, not at _fileToUpload._path, which for an encrypted
    // upload is a temporary file and would not show the user's changes.
    if (!FileSystem::fileExists(owner->fullLocalPath(_item->_file))) {
        if (!lastChunk) {
            abortWithError(SyncFileItem::SoftError, tr("The local file was removed during sync."));
            return;
        }
        // Every byte was read before the file went; what the server holds is whole.
        owner->_needsAnotherSync = true;
    } else if (!FileSystem::isUnchangedSinceDiscovery(owner->fullLocalPath(_item->_file), _item->seenLocalSizeAndTime(), nullptr)) {
        // The chunks on the server may mix bytes of two versions of the file;
        // joining them would store a file that never existed locally. The
        // next run uploads the file as it is then, in a new transfer.
        owner->_needsAnotherSync = true;
        abortWithError(SyncFileItem::SoftError, tr("Local file changed during sync."));
        return;
    }

    // A chunk that got through shows that the transfer works, so the blacklist entry and the error
    // count of earlier failures are cleared. The record is read back first to keep its transfer
    // id, time and size for a later resume.
    if (!lastChunk) {
        if (_item->_hasBlacklistEntry) {
            owner->_journalDb->wipeErrorBlacklistEntry(_item->_file);
            _item->_hasBlacklistEntry = false;
        }
        SyncJournalDb::UploadInfo info = owner->_journalDb->getUploadInfo(_item->_file);
        info._errorCount = 0;
        owner->_journalDb->setUploadInfo(_item->_file, info);
        owner->_journalDb->commit(QStringLiteral("Upload info"));
    }
    startNextChunk();
}

// Sends the MOVE with the conditions that protect the target. The header map is a fresh copy, so
// entries can be taken out and reworded for this request.
void PropagateUploadFileNG::finishUpload()
{
    FernholdPropagator *owner = propagator();
    // From now on slotPutFinished ignores late answers. slotMoveJobFinished doesn't look at the
    // flag, so the MOVE's own answer is still handled.
    _finished = true;

    const QString destination = QDir::cleanPath(owner->account()->davUrl().path(QUrl::FullyDecoded)
        + owner->fullRemotePath(_fileToUpload._file));

    QMap<QByteArray, QByteArray> headers = PropagateUploadFileCommon::headers();
    // The MOVE's conditions name its target, in one list of its "If" header:
    // the lock token of a locked file and the ETag the upload may replace
    // must both hold.
    const QByteArray ifMatch = headers.take("If-Match");
    QByteArray conditions;
    if (_item->_lockOwnerType == SyncFileItemEnums::LockOwnerType::TokenLock
        && _item->_locked == SyncFileItemEnums::LockStatus::LockedItem
        && _item->_instruction != REZIR_INSTRUCTION_NEW && _item->_instruction != REZIR_INSTRUCTION_TYPE_CHANGE) {
        conditions += "<opaquelocktoken:" + _item->_lockToken.toUtf8() + ">";
    }
    // The ETag goes in square brackets, with a space before it only if a lock token precedes it.
    // Token T and ETag E give a list of T [E], an ETag alone gives [E], and with neither no "If"
    // header is sent.
    if (!ifMatch.isEmpty()) {
        conditions += QByteArray(conditions.isEmpty() ? "" : " ") + "[" + ifMatch + "]";
    }
    if (!conditions.isEmpty()) {
        // The tag names the resource in full, encoded as a request's URL.
        headers["If"] = "<" + owner->account()->davUrl().toEncoded()
            + QUrl::toPercentEncoding(Utility::noLeadingSlashPath(owner->fullRemotePath(_fileToUpload._file)), "/") + "> (" + conditions + ")";
    }
    if (headers.take("If-None-Match") == "*") {
        // A condition of the MOVE names its source, the joined chunks; that
        // the target is not replaced is the MOVE's own "Overwrite: F".
        headers["Overwrite"] = "F";
    }
    if (!_transmissionChecksumHeader.isEmpty()) {
        qCInfo(lcPropagateUpload()) << destination << _transmissionChecksumHeader;
        headers["FH-Checksum"] = _transmissionChecksumHeader;
    }
    headers["FH-Total-Length"] = QByteArray::number(_fileToUpload._size);

    auto *job = new MoveJob(owner->account(), Utility::concatUrlPath(uploadFolderUrl(), QStringLiteral(".file")), destination, headers, this);
    _runningJobs.append(job);
    connect(job, &MoveJob::finishedSignal, this, &PropagateUploadFileNG::slotMoveJobFinished);
    connect(job, &QObject::destroyed, this, &PropagateUploadFileCommon::slotJobDestroyed);
    owner->_activeJobList.append(this);
    extendTimeoutForSize(job, _fileToUpload._size);
    job->start();
}

// Accepts the upload only after the answer has passed every check below, as finalize records the
// file ID and ETag set here. Status, time stamp and request id are stored first so that the
// failing paths have them too.
void PropagateUploadFileNG::slotMoveJobFinished()
{
    FernholdPropagator *owner = propagator();
    owner->_activeJobList.removeOne(this);
    auto *job = qobject_cast<MoveJob *>(sender());
    slotJobDestroyed(job);
    _item->_httpErrorCode = job->reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    _item->_responseTimeStamp = job->responseTimestamp();
    _item->_requestId = job->requestId();

    if (job->reply()->error() != QNetworkReply::NoError) {
        commonErrorHandling(job);
        const auto exception = getExceptionFromReply(job->reply());
        _item->_errorExceptionName = QString::fromUtf8(exception.first);
        _item->_errorExceptionMessage = QString::fromUtf8(exception.second);
        return;
    }

    if (!answeredByServer(job->reply())) {
        return;
    }

    // 202 means the server is still working on the file: there is no final result yet, so the item
    // stays open and polling takes over.
    if (_item->_httpErrorCode == 202) {
        const QString path = QString::fromUtf8(job->reply()->rawHeader("FH-JobStatus-Location"));
        if (path.isEmpty()) {
            done(SyncFileItem::NormalError, tr("Poll URL missing"));
            return;
        }
        _finished = true;
        startPollJob(path);
        return;
    }
    // 201 stands for a newly created target, 204 for one that was replaced.
    if (_item->_httpErrorCode != 201 && _item->_httpErrorCode != 204) {
        abortWithError(SyncFileItem::NormalError, tr("Unexpected return code from server (%1)").arg(_item->_httpErrorCode));
        return;
    }

    const QByteArray fileId = job->reply()->rawHeader("FH-FileID");
    if (fileId.isEmpty()) {
        qCWarning(lcPropagateUploadNG) << "Server did not return a FH-FileID" << _item->_file;
        abortWithError(SyncFileItem::NormalError, tr("Missing File ID from server"));
        return;
    }
    // A different ID is logged but accepted: the server's new one replaces the old.
    if (!_item->_fileId.isEmpty() && _item->_fileId != fileId) {
        qCWarning(lcPropagateUploadNG) << "File ID changed!" << _item->_fileId << fileId;
    }
    _item->_fileId = fileId;

    // Must come before _etag is overwritten below, since the comparison needs the ETag the item
    // had before this upload. If the journal's record carries another one, its lock state is taken
    // over into the item.
    SyncJournalFileRecord oldRecord;
    if (owner->_journalDb->getFileRecord(_item->destination(), &oldRecord) && oldRecord.isValid()
        && oldRecord._etag != _item->_etag) {
        _item->updateLockStateFromDbRecord(oldRecord);
    }

    _item->_etag = getEtagFromReply(job->reply());
    if (_item->_etag.isEmpty()) {
        qCWarning(lcPropagateUploadNG) << "Server did not return an ETAG" << _item->_file;
        const bool isFolder = _item->_type == ItemTypeDirectory || _item->_type == ItemTypeVirtualDirectory;
        abortWithError(SyncFileItem::NormalError,
            isFolder ? tr("Folder is not accessible on the server.", "server error")
                     : tr("File is not accessible on the server.", "server error"));
        return;
    }
    finalize();
}

// Converts progress within one chunk into progress of the file. _sent already counts the whole
// chunk, so its size is taken off again: with _sent at 30 MB and 4 of 10 MB gone out, 24 MB is
// reported.
void PropagateUploadFileNG::slotUploadProgress(qint64 sent, qint64 total)
{
    // A finishing request reports 0 of 0, which would move the progress back.
    if (sent == 0 && total == 0) {
        return;
    }
    propagator()->reportProgress(*_item, _sent + sent - total);
}

void PropagateUploadFileNG::abort(PropagatorJob::AbortType abortType)
{
    // The MOVE is spared by an asynchronous abort: once sent, the server joins
    // the file whatever the client does, and its answer is worth recording.
    abortRunningJobs(abortType, [abortType](AbstractNetworkJob *job) {
        return abortType != PropagatorJob::Asynchronous || !qobject_cast<MoveJob *>(job);
    });
}

} // namespace FHX
