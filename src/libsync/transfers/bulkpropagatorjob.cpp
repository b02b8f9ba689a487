/*
 * Uploads many files with one request per batch. scheduleSelfOrChild moves items from _items into
 * a batch; each is checked, hashed on the thread pool, checked again in slotStartUpload and queued
 * in _filesToUpload by doStartUpload. _pendingChecksumFiles names the files still being prepared,
 * and the file that empties it in doStartUpload sends the batch through triggerUpload.
 * slotPutFinished hands the JSON answer to the files of that request, finalize records them, and
 * checkPropagationIsDone starts the next batch or ends the job. A path that takes a file out of
 * preparation must remove its name from the set, or the job waits forever.
 */
#include "transfers/bulkpropagatorjob.h"

#include "core/logexcerpt.h"
#include "account/account.h"
#include "account/redirectrule.h"
#include "account/refusedredirectreply.h"
#include "account/capabilities.h"
#include "common/checksums.h"
#include "common/checksumcalculator.h"
#include "common/conflictrecord.h"
#include "common/filesystembase.h"
#include "common/syncjournaldb.h"
#include "common/syncjournalfilerecord.h"
#include "common/utility.h"
#include "propagator/fernholdpropagator.h"
#include "propagator/fernholdpropagator_p.h"
#include "core/filesystem.h"
#include "core/parseetag.h"
#include "transfers/putmultifilejob.h"
#include "transfers/uploaddevice.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QFutureWatcher>
#include <QtCore/QJsonDocument>
#include <QtCore/QSet>
#include <QtCore/QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <QtNetwork/QNetworkReply>

#include <algorithm>
#include <cmath>

namespace FHX {

Q_LOGGING_CATEGORY(lcBulkPropagatorJob, "stratovel.sync.propagator.bulkupload", QtInfoMsg)
Q_LOGGING_CATEGORY(lcBulkPropagatorUpload, "stratovel.sync.propagator.upload", QtInfoMsg)

namespace {
    // Files modified more recently than this are still being written.
    constexpr qint64 minimumFileAgeForUploadMs = 2000;

    // An error text alone is enough, whatever the status. finalize relies on this to pass over
    // files that have already been reported as failed.
    bool hasErrorStatus(const SyncFileItem &item)
    {
        return item._status == SyncFileItem::SoftError || item._status == SyncFileItem::NormalError
            || item._status == SyncFileItem::FatalError || !item._errorString.isEmpty();
    }

    // An unset variable, or one that is not a number, reads as 0 and so as not requested.
    bool lazyOpsRequested()
    {
        return qEnvironmentVariableIntValue("FERNHOLD_LAZYOPS") != 0;
    }
}

// The batch size starts at the full number of items; it is the first value that handleBatchSize
// compares against.
BulkPropagatorJob::BulkPropagatorJob(FernholdPropagator *propagator, const std::deque<SyncFileItemPtr> &items)
    : PropagatorJob(propagator)
    , _items(items)
    , _currentBatchSize(static_cast<int>(items.size()))
{
    _filesToUpload.reserve(items.size());
    _pendingChecksumFiles.reserve(static_cast<qsizetype>(items.size()));
}

bool BulkPropagatorJob::scheduleSelfOrChild()
{
    if (_items.empty() || _state == Finished || _stopScheduling) {
        return false;
    }
    // One batch is prepared at a time. The set is empty again once a batch has been sent, so
    // another batch can be prepared while a request is still running; _sentWith keeps their files
    // apart.
    if (!_pendingChecksumFiles.empty()) {
        return false;
    }

    _state = Running;
    const qint64 maxChunkSize = propagator()->syncOptions().maxChunkSize();
    qCDebug(lcBulkPropagatorJob) << "max chunk size" << maxChunkSize;

    qint64 currentChunkSize = 0;
    // The size is tested before a file is added, so the last file may take the batch over the
    // limit, and a file larger than the limit still gets its turn. With a limit of 100 and files
    // of 60, 50 and 10, the sum goes to 60 and then 110: two files are taken and the third waits.
    while (currentChunkSize <= maxChunkSize && !_items.empty()) {
        const SyncFileItemPtr currentItem = _items.front();
        _items.pop_front();
        // Entered before startUploadFile, which can fail at once and then removes the name again.
        _pendingChecksumFiles.insert(currentItem->_file);
        currentChunkSize += currentItem->_size;

        UploadFileInfo fileToUpload;
        fileToUpload._file = currentItem->_file;
        fileToUpload._path = propagator()->fullLocalPath(fileToUpload._file);
        fileToUpload._size = currentItem->_size;
        qCInfo(lcBulkPropagatorJob) << "Scheduling bulk propagator job:" << this << "and starting upload of item"
                                    << "with file:" << fileToUpload._file << "with size:" << fileToUpload._size
                                    << "with path:" << fileToUpload._path;
        startUploadFile(currentItem, fileToUpload);
    }

    return _items.empty() && _filesToUpload.empty();
}

// Does the checks that need no file content, so that a file refused here costs no hashing.
void BulkPropagatorJob::startUploadFile(SyncFileItemPtr item, UploadFileInfo fileToUpload)
{
    if (propagator()->_aborting) {
        // Nothing more happens to it in this run.
        _pendingChecksumFiles.remove(item->_file);
        return;
    }

    if (propagator()->hasCaseClashAccessibilityProblem(fileToUpload._file)) {
        // The name leaves the set before checkPropagationIsDone runs, since that method does not
        // end the job while the set holds anything.
        _pendingChecksumFiles.remove(item->_file);
        done(item, SyncFileItem::NormalError,
            tr("File %1 cannot be uploaded because another file with the same name, differing only in case, exists")
                .arg(QDir::toNativeSeparators(item->_file)),
            ErrorCategory::General);
        checkPropagationIsDone();
        return;
    }

    slotComputeTransmissionChecksum(item, fileToUpload);
}

// The account is asked here, on the job's own thread; the pool task gets copies of the path, the
// type and the flag and does not touch this object.
void BulkPropagatorJob::slotComputeTransmissionChecksum(SyncFileItemPtr item, UploadFileInfo fileToUpload)
{
    const QByteArray type = uploadChecksumEnabled() ? propagator()->account()->capabilities().preferredUploadChecksumType() : QByteArray();
    const bool needsMd5 = propagator()->account()->bulkUploadNeedsLegacyChecksumHeader();

    // Both checksums of a file in one task on the thread pool: the files are
    // small and many, and a hop to the pool and back costs more than reading
    // one of them. A checksum that could not be computed is null.
    using Checksums = std::pair<QByteArray, QByteArray>;
    // As a child of the job the watcher goes when the job goes, and with the job as the context of
    // the connection the lambda cannot run on a destroyed job.
    auto *watcher = new QFutureWatcher<Checksums>(this);
    // Connected before setFuture, so that a task that finishes at once is not missed.
    connect(watcher, &QFutureWatcherBase::finished, this, [this, item, fileToUpload, watcher, type] {
        watcher->deleteLater();
        const auto [checksum, md5] = watcher->result();
        // A checksum that could not be computed gives up its type as well, so no type is passed on
        // without a value. The file itself goes on: this alone does not fail it.
        slotStartUpload(item, fileToUpload, checksum.isNull() ? QByteArray() : type, checksum, md5);
    });
    watcher->setFuture(QtConcurrent::run(QThreadPool::globalInstance(), [path = fileToUpload._path, type, needsMd5] {
        return Checksums(ChecksumCalculator(path, type).calculate(),
            needsMd5 ? ChecksumCalculator(path, QByteArrayLiteral("MD5")).calculate() : QByteArray());
    }));
}

// The common way out for a file that fails before it is queued. The name is removed first, then
// the failure is reported, then the end is checked. That check can start the next batch or finish
// the job, so callers return straight afterwards.
void BulkPropagatorJob::failPreparation(const SyncFileItemPtr &item, SyncFileItem::Status status, const QString &errorString)
{
    _pendingChecksumFiles.remove(item->_file);
    slotOnErrorStartFolderUnlock(item, status, errorString, ErrorCategory::General);
    checkPropagationIsDone();
}

// Times below 1, so zero and negative ones, count as invalid and are replaced by the current time
// on disk. The item takes the new time only after the disk has accepted it, so the two do not
// drift apart. In slotStartUpload a file repaired this way is normally younger than the minimum
// age and is therefore left to another sync.
bool BulkPropagatorJob::repairModTime(const SyncFileItemPtr &item, const QString &fullFilePath)
{
    if (item->_modtime >= 1) {
        return true;
    }
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    qCWarning(lcBulkPropagatorUpload) << "File" << fullFilePath << "has invalid modification time of" << item->_modtime
                                      << "-- trying to update it to" << now;
    if (!FileSystem::setModTime(fullFilePath, now)) {
        qCWarning(lcBulkPropagatorUpload) << "Could not update modification time for" << fullFilePath;
        return false;
    }
    item->_modtime = now;
    return true;
}

// Runs when the checksums are ready. Time has passed since discovery and the file may have been
// edited or removed meanwhile, so existence, modification time and age are checked against the
// disk before anything is queued.
void BulkPropagatorJob::slotStartUpload(SyncFileItemPtr item, UploadFileInfo fileToUpload,
    const QByteArray &transmissionChecksumType, const QByteArray &transmissionChecksum, const QByteArray &md5Checksum)
{
    const QByteArray checksumHeader = makeChecksumHeader(transmissionChecksumType, transmissionChecksum);
    item->_checksumHeader = checksumHeader;

    const QString fullFilePath = fileToUpload._path;
    const QString originalFilePath = propagator()->fullLocalPath(item->_file);

    if (!FileSystem::fileExists(fullFilePath)) {
        failPreparation(item, SyncFileItem::SoftError, tr("File Removed (start upload) %1").arg(fullFilePath));
        return;
    }

    // Keeps the time known from discovery, because the next line overwrites it with the one on
    // disk.
    const qint64 prevModtime = item->_modtime;
    item->_modtime = FileSystem::getModTime(fullFilePath);
    qCDebug(lcBulkPropagatorUpload) << "fullFilePath" << fullFilePath << "originalFilePath" << originalFilePath
                                    << "prevModtime" << prevModtime << "item->_modtime" << item->_modtime;
    if (!repairModTime(item, fullFilePath)) {
        failPreparation(item, SyncFileItem::NormalError,
            tr("File %1 has invalid modification time. Do not upload to the server.").arg(QDir::toNativeSeparators(item->_file)));
        return;
    }
    // Without a valid time from discovery there is nothing to compare with, so that case goes on
    // to the age check. Otherwise a difference of one second is enough to put the file off.
    if (prevModtime >= 1 && prevModtime != item->_modtime) {
        propagator()->_needsAnotherSync = true;
        qCDebug(lcBulkPropagatorUpload) << "trigger another sync after checking modified time of item" << item->_file
                                        << "prevModtime" << prevModtime << "Curr" << item->_modtime;
        failPreparation(item, SyncFileItem::SoftError, tr("Local file changed during syncing. It will be resumed."));
        return;
    }

    fileToUpload._size = FileSystem::getSize(fullFilePath);
    item->_size = fileToUpload._size;

    // The modification time is in whole seconds, the clock in milliseconds. A file dated 1000 s
    // and looked at when the clock shows 1001500 ms is 1500 ms old and is put off; at 1002000 ms
    // it passes. A date 10 seconds or more in the future passes too, as such a file would
    // otherwise be held back until the clock had nearly caught up with its date.
    const qint64 ageMs = QDateTime::currentMSecsSinceEpoch() - item->_modtime * 1000;
    if (ageMs < minimumFileAgeForUploadMs && ageMs > -10000) {
        propagator()->_needsAnotherSync = true;
        failPreparation(item, SyncFileItem::SoftError, tr("Local file changed during sync."));
        return;
    }

    doStartUpload(item, fileToUpload, checksumHeader, md5Checksum);
}

// Does no more than log and report. Taking the name out of the pending set and checking for the
// end is left to failPreparation.
void BulkPropagatorJob::slotOnErrorStartFolderUnlock(SyncFileItemPtr item, SyncFileItem::Status status,
    const QString &errorString, ErrorCategory errorCategory)
{
    qCInfo(lcBulkPropagatorJob) << status << errorString << errorCategory;
    done(item, status, errorString, errorCategory);
}

// Builds the headers of one file's part of the request. It reads the time, etag and name from the
// item as they are now; doStartUpload calls it before a rename, so the conflict record is looked
// up under the old name, and the time is written again afterwards.
QMap<QByteArray, QByteArray> BulkPropagatorJob::headers(const SyncFileItemPtr &item) const
{
    QMap<QByteArray, QByteArray> headers;
    headers["Content-Type"] = "application/octet-stream";
    headers["X-File-Mtime"] = QByteArray::number(item->_modtime);
    if (lazyOpsRequested()) {
        headers["FH-LazyOps"] = "true";
    }
    // With If-Match the server refuses to overwrite a version other than the one this client
    // knows. A new file or one that changed its type has no such version, and the literal
    // "empty_etag" is no etag to match.
    if (!item->_etag.isEmpty() && item->_etag != "empty_etag" && item->_instruction != REZIR_INSTRUCTION_NEW
        && item->_instruction != REZIR_INSTRUCTION_TYPE_CHANGE) {
        headers["If-Match"] = '"' + item->_etag + '"';
    }
    const ConflictRecord conflictRecord = propagator()->_journalDb->conflictRecord(item->_file.toUtf8());
    // Details of the conflict are sent just as far as the record has them; for the base time, -1
    // means that there is none.
    if (conflictRecord.isValid()) {
        headers["FH-Conflict"] = "1";
        if (!conflictRecord.basePath.isEmpty()) {
            headers["FH-ConflictInitialBasePath"] = conflictRecord.basePath;
        }
        if (!conflictRecord.baseFileId.isEmpty()) {
            headers["FH-ConflictBaseFileId"] = conflictRecord.baseFileId;
        }
        if (conflictRecord.baseModtime != -1) {
            headers["FH-ConflictBaseMtime"] = QByteArray::number(conflictRecord.baseModtime);
        }
        if (!conflictRecord.baseEtag.isEmpty()) {
            headers["FH-ConflictBaseEtag"] = conflictRecord.baseEtag;
        }
    }
    return headers;
}

// Last step of the preparation: writes the upload record, renames the file if asked to, and queues
// it with its headers. The caller has set the item's time and size from the disk.
void BulkPropagatorJob::doStartUpload(SyncFileItemPtr item, UploadFileInfo fileToUpload, const QByteArray &checksumHeader,
    const QByteArray &md5Checksum)
{
    // Asked again because the run may have been aborted while the checksums were computed. The
    // file is dropped without a report, but the end still has to be checked, as it may have been
    // the last one awaited.
    if (propagator()->_aborting) {
        _pendingChecksumFiles.remove(item->_file);
        checkPropagationIsDone();
        return;
    }

    SyncJournalDb::UploadInfo pi;
    pi._valid = true;
    pi._chunk = 0;
    pi._transferid = 0;
    pi._modtime = item->_modtime;
    pi._errorCount = 0;
    pi._contentChecksum = checksumHeader;
    pi._size = item->_size;
    // Committed with the other files of the batch just before it is sent
    // (triggerUpload): a commit per file costs more than the file's upload.
    propagator()->_journalDb->setUploadInfo(item->_file, pi);

    auto currentHeaders = headers(item);
    currentHeaders["Content-Length"] = QByteArray::number(fileToUpload._size);

    // A rename target that differs from the current name is applied on disk first, so that the
    // file is uploaded under the name it then has locally.
    if (!item->_renameTarget.isEmpty() && item->_file != item->_renameTarget) {
        const QString originalFilePathAbsolute = propagator()->fullLocalPath(item->_file);
        const QString newFilePathAbsolute = propagator()->fullLocalPath(item->_renameTarget);
        QString renameError;
        if (!FileSystem::rename(originalFilePathAbsolute, newFilePathAbsolute, &renameError)) {
            failPreparation(item, SyncFileItem::NormalError, tr("File contains leading or trailing spaces and couldn't be renamed"));
            return;
        }
        qCWarning(lcBulkPropagatorJob) << "renamed" << originalFilePathAbsolute << "to" << newFilePathAbsolute;
        // The set of files being prepared knows the file by its old name.
        _pendingChecksumFiles.remove(item->_file);
        // The set must hold the same name as item->_file from here on, since failPreparation and
        // the end of this method remove the file by that name. If the old one stayed, the set
        // would never become empty and the job would not end.
        _pendingChecksumFiles.insert(item->_renameTarget);
        item->_file = item->_renameTarget;
        fileToUpload._file = item->_file;
        fileToUpload._path = propagator()->fullLocalPath(fileToUpload._file);
        item->_modtime = FileSystem::getModTime(newFilePathAbsolute);
        if (!repairModTime(item, newFilePathAbsolute)) {
            failPreparation(item, SyncFileItem::NormalError,
                tr("File %1 has invalid modified time. Do not upload to the server.").arg(QDir::toNativeSeparators(item->_file)));
            return;
        }
        // The headers were built before the rename, and the time may since have been read anew or
        // repaired.
        currentHeaders["X-File-Mtime"] = QByteArray::number(item->_modtime);
    }

    // Taken after the rename, because this path is sent as X-File-Path and is also the key under
    // which slotPutFinished looks up the file's entry in the answer.
    const QString remotePath = propagator()->fullRemotePath(fileToUpload._file);
    // Part headers are written raw: a line break in a name would end the
    // header and let the name write headers of its own.
    if (Utility::hasControlCharacters(remotePath)
        || Utility::hasControlCharacters(QString::fromUtf8(currentHeaders.value("FH-ConflictInitialBasePath")))) {
        failPreparation(item, SyncFileItem::NormalError,
            tr("File %1 cannot be uploaded because its name contains a control character").arg(QDir::toNativeSeparators(item->_file)));
        return;
    }
    // Empty when the account does not ask for this header, and also when the file could not be
    // read for it.
    if (!md5Checksum.isEmpty()) {
        currentHeaders["X-File-MD5"] = md5Checksum;
    }
    currentHeaders["FH-Checksum"] = checksumHeader;

    _filesToUpload.push_back({propagator()->account(), item, fileToUpload, remotePath, fileToUpload._path,
        fileToUpload._size, currentHeaders});
    _pendingChecksumFiles.remove(item->_file);
    // Files finish hashing in no fixed order; whichever empties the set here sends the queued
    // files together.
    if (_pendingChecksumFiles.empty()) {
        triggerUpload();
    }
}

// Opens a device for each queued file that is not yet on its way and sends them all in one
// request. Until the request is built, the devices belong to the local list, so an early return
// closes them.
void BulkPropagatorJob::triggerUpload()
{
    std::vector<SingleUploadFileData> uploadParametersData;
    QList<SyncFileItemPtr> sentItems;
    for (auto &singleFile : _filesToUpload) {
        // A file already in a running request waits for its answer.
        if (singleFile._sentWith) {
            continue;
        }
        auto device = std::make_unique<UploadDevice>(singleFile._localPath, 0, singleFile._fileSize, propagator()->_bandwidth.get());
        // One file that cannot be opened gives up the whole request, even if devices before it
        // were opened.
        if (!device->open(QIODevice::ReadOnly)) {
            qCWarning(lcBulkPropagatorJob) << "Could not prepare upload device: " << device->errorString();
            if (FileSystem::isFileLocked(singleFile._localPath, FileSystem::LockMode::SharedRead)) {
                Q_EMIT propagator()->seenLockedFile(singleFile._localPath);
            }
            done(singleFile._item, SyncFileItem::NormalError, device->errorString(), ErrorCategory::General);
            _finalStatus = SyncFileItem::NormalError;
            // What runs must come back first; nothing further is sent.
            _items.clear();
            // Set before checkPropagationIsDone, which would otherwise be free to schedule again;
            // a request still running delays the end of the job.
            _stopScheduling = true;
            checkPropagationIsDone();
            return;
        }
        singleFile._headers["X-File-Path"] = singleFile._remotePath.toUtf8();
        // The part says what the device will send, should the file have
        // changed length since it was prepared.
        singleFile._headers["Content-Length"] = QByteArray::number(device->size());
        uploadParametersData.push_back({std::move(device), singleFile._headers});
        sentItems.append(singleFile._item);
    }
    // Happens when nothing is queued or the queued files are all in running requests.
    if (uploadParametersData.empty()) {
        return;
    }
    // The upload-info records of the batch reach the disk before the request
    // goes, so that the next discovery can recognise an upload whose answer
    // was lost.
    propagator()->_journalDb->commit(QStringLiteral("Upload info"));
    const QUrl bulkUploadUrl = Utility::concatUrlPath(propagator()->account()->url(), QStringLiteral("/remote.php/dav/bulk"));
    // The devices move into the request, which is a child of this job. The items were collected
    // separately because the list of parts is empty after the move.
    auto *job = new PutMultiFileJob(propagator()->account(), bulkUploadUrl, std::move(uploadParametersData), this);
    connect(job, &PutMultiFileJob::finishedSignal, this, &BulkPropagatorJob::slotPutFinished);
    qint64 totalSize = 0;
    for (const auto &item : std::as_const(sentItems)) {
        totalSize += item->_size;
    }
    // The lambda keeps its own list of the items, so progress is still shared out over this
    // request's files after _filesToUpload has changed.
    connect(job, &PutMultiFileJob::uploadProgress, this, [this, sentItems, totalSize](qint64 sent, qint64 total) {
        reportUploadProgress(sentItems, totalSize, sent, total);
    });
    connect(job, &QObject::destroyed, this, &BulkPropagatorJob::slotJobDestroyed);

    // Three minutes per 10^9 bytes, at most 30 minutes.
    const auto timeout = static_cast<qint64>(std::llround(static_cast<double>(totalSize) * 180000.0 / 1e9));
    // 10^8 bytes give 18 seconds and 2 * 10^10 bytes give 60 minutes, which is cut to 30. The
    // request's own timeout is the lower bound, so a small batch does not shorten it.
    job->setTimeout(qMax(job->timeoutMsec(), qMin<qint64>(timeout, 30LL * 60 * 1000)));

    // Every file not in a running request went into this one.
    for (auto &singleFile : _filesToUpload) {
        if (!singleFile._sentWith) {
            singleFile._sentWith = job;
        }
    }
    // The request is listed and its files are marked before it starts, so its answer finds both in
    // place.
    _jobs.append(job);
    job->start();
}

// Has to be reached through the signal of the request, since sender() tells which one has
// finished.
void BulkPropagatorJob::slotPutFinished()
{
    auto *job = qobject_cast<PutMultiFileJob *>(sender());
    if (!job) {
        qCCritical(lcBulkPropagatorJob) << "ASSERT: job" << __FILE__ << __LINE__;
        return;
    }
    // Must come before finalize, whose check for the end waits until _jobs is empty.
    // slotJobDestroyed removes the pointer as well, but it does not check for the end.
    _jobs.removeOne(job);

    QNetworkReply *reply = job->reply();
    const auto networkError = reply->error();
    // Only the account's own server's answer says what it stored; another
    // server's, or a refused redirect, fails every file of the request with
    // a text that says where the request was sent.
    QString requestFailure = RefusedRedirectReply::refusalOf(reply);
    if (requestFailure.isEmpty() && !RedirectRule::isServerOrigin(propagator()->account()->url(), reply->url())) {
        qCWarning(lcBulkPropagatorJob) << "bulk upload answered by another origin:" << RedirectRule::shownTarget(reply->url());
        requestFailure = RedirectRule::foreignAnswerText(reply->url());
    }
    // The body is not read after a refused or foreign answer. The empty object then has no entry
    // for any file, which sends each file of the request into the failure branch below. A body
    // that is not a JSON object has the same form.
    const QJsonObject fullReplyObject = requestFailure.isEmpty() ? QJsonDocument::fromJson(reply->readAll()).object() : QJsonObject();

    // Only the files of this request take its answer.
    QSet<const SyncFileItem *> failedWithTheRequest;
    for (auto &singleFile : _filesToUpload) {
        if (singleFile._sentWith != job) {
            continue;
        }
        // Cleared before the entry is looked up: finalize passes over files that still carry a
        // mark, and triggerUpload takes just those without one.
        singleFile._sentWith = nullptr;
        // An entry for the file counts even when the request as a whole reports an error, so files
        // that the server did answer for keep their own result.
        if (!fullReplyObject.contains(singleFile._remotePath)) {
            if (networkError == QNetworkReply::NoError && requestFailure.isEmpty()) {
                continue;
            }
            // Collected here and erased after the loop, because erasing while the loop walks over
            // the container would invalidate its iterators.
            failedWithTheRequest.insert(singleFile._item.data());
            if (!FileSystem::isUnchangedSinceDiscovery(singleFile._localPath, singleFile._item->seenLocalSizeAndTime(), nullptr)) {
                // A file that changed while it was read can fail the request
                // (one that shrank cannot fill its part): what the user needs
                // to know is that the file changed, and it goes up next time.
                done(singleFile._item, SyncFileItem::SoftError, tr("Local file changed during sync."), ErrorCategory::General);
                continue;
            }
            singleFile._item->_status = SyncFileItem::NormalError;
            done(singleFile._item, SyncFileItem::NormalError,
                requestFailure.isEmpty() ? tr("Network error: %1").arg(networkError) : requestFailure, ErrorCategory::General);
            continue;
        }
        slotPutFinishedOneFile(singleFile, job, fullReplyObject.value(singleFile._remotePath).toObject());
    }

    // Files that failed for the whole request leave with their report.
    std::erase_if(_filesToUpload, [&failedWithTheRequest](const BulkUploadItem &file) {
        return failedWithTheRequest.contains(file._item.data());
    });

    // Called for a failed request too: with an empty answer it records no file, but it is what
    // leads on to the next batch or to the end of the job.
    finalize(fullReplyObject);
}

// Takes over the server's entry for one file. Failures are reported from here through done, while
// a success is left to finalize, which records the file and reports it once.
void BulkPropagatorJob::slotPutFinishedOneFile(const BulkUploadItem &singleFile, PutMultiFileJob *job, const QJsonObject &fileReply)
{
    bool finished = false;
    const SyncFileItemPtr &item = singleFile._item;

    qCInfo(lcBulkPropagatorJob) << item->_file << "file headers" << fileReply;

    const QJsonValue errorValue = fileReply.value(QStringLiteral("error"));
    // The entry carries no HTTP code, so one is derived: "error": false becomes 200, while
    // "error": true or an entry without that key becomes 412.
    item->_httpErrorCode = fileReply.contains(QStringLiteral("error")) && !errorValue.toBool() ? 200 : 412;
    item->_responseTimeStamp = job->responseTimestamp();
    item->_requestId = job->requestId();

    if (item->_httpErrorCode != 200) {
        const QString errorString = fileReply.value(QStringLiteral("message")).toString();
        item->_errorString = errorString;
        checkResettingErrors(item);
        const auto exceptionParsed = getExceptionFromReply(job->reply());
        item->_errorExceptionName = QString::fromUtf8(exceptionParsed.first);
        item->_errorExceptionMessage = QString::fromUtf8(exceptionParsed.second);
        done(item, SyncFileItem::NormalError, errorString, ErrorCategory::General);
        return;
    }

    // Set before finalize runs, which passes over files with an error status. A failure further
    // down replaces it through done.
    item->_status = SyncFileItem::Success;
    propagator()->removeFromBulkUploadBlackList(item->_file);

    const QByteArray fhEtag = parseEtag(fileReply.value(QStringLiteral("FH-ETag")).toString().toLatin1());
    const QByteArray etag = parseEtag(fileReply.value(QStringLiteral("ETag")).toString().toLatin1());
    const QByteArray lowerEtag = parseEtag(fileReply.value(QStringLiteral("etag")).toString().toLatin1());
    // The first name that holds a value wins: with "FH-ETag" giving a1 and "ETag" giving b2 the
    // item gets a1, and the difference is merely logged.
    const QByteArray newEtag = !fhEtag.isEmpty() ? fhEtag : !etag.isEmpty() ? etag : lowerEtag;
    if (!fhEtag.isEmpty() && fhEtag != etag && fhEtag != lowerEtag) {
        qCDebug(lcBulkPropagatorJob) << "Quite peculiar, we have an etag != FH-Etag [no problem!]" << etag << fhEtag;
    }
    // An etag in the entry shows that the server has stored the file. It decides below whether a
    // local change fails the item or just asks for another sync.
    finished = !newEtag.isEmpty();

    const QString fullFilePath = propagator()->fullLocalPath(item->_file);
    // If the server has the file, the upload stands although the local file is gone, and another
    // sync deals with the removal.
    if (!FileSystem::fileExists(fullFilePath)) {
        if (!finished) {
            done(item, SyncFileItem::SoftError, tr("The local file was removed during sync."), ErrorCategory::General);
            return;
        }
        propagator()->_needsAnotherSync = true;
    }
    if (!FileSystem::isUnchangedSinceDiscovery(fullFilePath, item->seenLocalSizeAndTime(), nullptr)) {
        propagator()->_needsAnotherSync = true;
        if (!finished) {
            done(item, SyncFileItem::SoftError, tr("Local file changed during sync."), ErrorCategory::General);
            return;
        }
    }

    computeFileId(item, fileReply);

    SyncJournalFileRecord record;
    // Compares with the etag the item had before the upload, so this has to come before the new
    // one is assigned. If the journal knows another etag, its lock state is taken over.
    if (propagator()->_journalDb->getFileRecord(item->destination(), &record) && record.isValid()
        && record._etag != item->_etag) {
        item->updateLockStateFromDbRecord(record);
    }

    item->_etag = newEtag;
    // A reply that names the id only as "FH-FileID" keeps the id taken from it.
    const QByteArray fileId = fileReply.value(QStringLiteral("fileid")).toString().toLatin1();
    if (!fileId.isEmpty()) {
        item->_fileId = fileId;
    }
    item->_remotePerm = RemotePermissions::fromServerString(fileReply.value(QStringLiteral("permissions")).toString(),
        RemotePermissions::MountedPermissionAlgorithm::LettersAsSent, QMap<QString, QString>());
    // Sharing by the user counts as well, even if the permissions sent by the server do not mark
    // the file as shared.
    item->_isShared = item->_remotePerm.hasPermission(RemotePermissions::PermShared) || item->_sharedByMe;
    item->_lastShareStateFetchedTimestamp = QDateTime::currentMSecsSinceEpoch();

    // An answer without this acknowledgement is logged and does not fail the upload.
    const QString mtimeAccepted = fileReply.value(QStringLiteral("X-FH-MTime")).toString();
    if (mtimeAccepted != QLatin1String("accepted")) {
        qCWarning(lcBulkPropagatorJob) << "Server does not support X-FH-MTime" << mtimeAccepted;
    }
}

// An id in the answer replaces the known one, with a warning if they differ; without one the item
// keeps what it has.
void BulkPropagatorJob::computeFileId(SyncFileItemPtr item, const QJsonObject &fileReply) const
{
    const QByteArray fid = fileReply.value(QStringLiteral("FH-FileID")).toString().toLatin1();
    if (!fid.isEmpty()) {
        if (!item->_fileId.isEmpty() && item->_fileId != fid) {
            qCWarning(lcBulkPropagatorJob) << "File ID changed!" << item->_fileId << fid;
        }
        item->_fileId = fid;
    }
}

// Records the files that this answer names. Those that failed were reported before and are just
// removed, so a file gets one report; files of a request still running are left alone.
void BulkPropagatorJob::finalize(const QJsonObject &fullReply)
{
    qCInfo(lcBulkPropagatorJob) << "Received a full reply" << logExcerpt(QJsonDocument(fullReply).toJson(QJsonDocument::Compact));

    for (auto &singleFile : _filesToUpload) {
        if (!fullReply.contains(singleFile._remotePath) || singleFile._sentWith) {
            continue;
        }
        // The order matters: a file with an error must not reach finalizeOneFile, which would
        // write it to the journal as uploaded. If finalizeOneFile fails, it has made the report
        // itself.
        if (!hasErrorStatus(*singleFile._item) && finalizeOneFile(singleFile)) {
            singleFile._item->_status = SyncFileItem::Success;
            done(singleFile._item, SyncFileItem::Success, {}, ErrorCategory::General);
        }
    }
    std::erase_if(_filesToUpload, [&fullReply](const BulkUploadItem &file) {
        return fullReply.contains(file._remotePath) && !file._sentWith;
    });
    propagator()->_journalDb->commit(QStringLiteral("upload file start"));

    // Comes after the erasing and the commit, because it can start the next batch, whose files are
    // added to the same container.
    checkPropagationIsDone();
}

// Writes the uploaded file to the journal. On false the item has already been reported; a failed
// update is fatal and, through handleJobDoneErrors, aborts the whole propagation, while a file in
// use is a soft error.
bool BulkPropagatorJob::finalizeOneFile(const BulkUploadItem &oneFile)
{
    const auto result = propagator()->updateMetadata(*oneFile._item, Vfs::DatabaseMetadata);
    if (!result) {
        done(oneFile._item, SyncFileItem::FatalError, tr("Error updating metadata: %1").arg(result.error()), ErrorCategory::General);
        return false;
    }
    if (*result == Vfs::ConvertToPlaceholderResult::Locked) {
        done(oneFile._item, SyncFileItem::SoftError, tr("The file %1 is currently in use").arg(oneFile._item->_file),
            ErrorCategory::General);
        return false;
    }

    // A file new to the server has its content on this disk, so an OnlineOnly pin is changed to
    // Unspecified. If that fails it is logged, and the upload still counts.
    if (oneFile._item->_instruction == REZIR_INSTRUCTION_NEW || oneFile._item->_instruction == REZIR_INSTRUCTION_TYPE_CHANGE) {
        auto &vfs = propagator()->syncOptions()._vfs;
        const auto pin = vfs ? vfs->pinState(oneFile._item->_file) : Optional<PinState>();
        if (pin && *pin == PinState::OnlineOnly && !vfs->setPinState(oneFile._item->_file, PinState::Unspecified)) {
            qCWarning(lcBulkPropagatorJob) << "Could not set pin state of" << oneFile._item->_file << "to unspecified";
        }
    }

    // Committed once for the whole answer, in finalize.
    propagator()->_journalDb->setUploadInfo(oneFile._item->_file, SyncJournalDb::UploadInfo());
    return true;
}

// The one place where a file gets its final status and is reported. The status may be rewritten on
// the way, so the steps below look at item->_status and no longer at the argument.
void BulkPropagatorJob::done(SyncFileItemPtr item, SyncFileItem::Status status, const QString &errorString, ErrorCategory category)
{
    item->_status = status;
    item->_errorString = errorString;
    qCInfo(lcBulkPropagatorJob) << "Item completed" << item->destination() << item->_status << item->_instruction
                                << item->_errorString;

    if (item->_isRestoration) {
        if (item->_status == SyncFileItem::Success || item->_status == SyncFileItem::Conflict) {
            item->_status = SyncFileItem::Restoration;
        } else {
            item->_errorString += tr("Restoration failed: %1").arg(errorString);
        }
    }
    // Errors during an abort are turned into soft ones. This happens before handleJobDoneErrors,
    // so a fatal error does not set off another abort.
    if (propagator()->_aborting
        && (item->_status == SyncFileItem::NormalError || item->_status == SyncFileItem::FatalError)) {
        item->_status = SyncFileItem::SoftError;
    }
    // The counterpart is in slotPutFinishedOneFile, which takes the path off this list again when
    // the server accepts the file.
    if (item->_status != SyncFileItem::Success) {
        propagator()->addToBulkUploadBlackList(item->_file);
        propagator()->_needsAnotherSync = true;
    }

    handleJobDoneErrors(item, item->_status);
    Q_EMIT propagator()->itemCompleted(item, category);
}

// Carries the result of one file into the result of the job. Success changes nothing, so an
// earlier error stays: Success, SoftError, Success ends as NormalError. handleBatchSize reads the
// same value to see whether anything has failed so far.
void BulkPropagatorJob::handleJobDoneErrors(SyncFileItemPtr item, SyncFileItem::Status status)
{
    if (hasErrorStatus(*item)) {
        qCWarning(lcPropagator) << "Could not complete propagation of" << item->destination() << "by" << this
                                << "with status" << item->_status << "and error:" << item->_errorString;
    } else {
        qCInfo(lcPropagator) << "Completed propagation of" << item->destination() << "by" << this << "with status"
                             << item->_status;
    }

    if (item->_status == SyncFileItem::FatalError) {
        propagator()->abort();
    }

    switch (status) {
    case SyncFileItem::DetailError:
        _finalStatus = SyncFileItem::DetailError;
        qCInfo(lcBulkPropagatorJob) << "modify final status DetailError" << _finalStatus << status;
        break;
    case SyncFileItem::Success:
        break;
    default:
        _finalStatus = SyncFileItem::NormalError;
        qCInfo(lcBulkPropagatorJob) << "modify final status NormalError" << _finalStatus << status;
        break;
    }
}

// Counts refusals in the upload record and commits at once. slotPutFinishedOneFile sets 412 for a
// refused file, so calls from there meet the first condition.
void BulkPropagatorJob::checkResettingErrors(SyncFileItemPtr item) const
{
    if (item->_httpErrorCode == 412
        || propagator()->account()->capabilities().httpErrorCodesThatResetFailingChunkedUploads().contains(item->_httpErrorCode)) {
        auto uploadInfo = propagator()->_journalDb->getUploadInfo(item->_file);
        uploadInfo._errorCount += 1;
        if (uploadInfo._errorCount > 3) {
            qCInfo(lcBulkPropagatorJob) << "Reset transfer of" << item->_file << "due to repeated error" << item->_httpErrorCode;
            uploadInfo = SyncJournalDb::UploadInfo();
        } else {
            qCInfo(lcBulkPropagatorJob) << "Error count for maybe-reset error" << item->_httpErrorCode << "on file"
                                        << item->_file << "is" << uploadInfo._errorCount;
        }
        propagator()->_journalDb->setUploadInfo(item->_file, uploadInfo);
        propagator()->_journalDb->commit(QStringLiteral("Upload info"));
    }
}

// Called after a failed preparation and after each answer, and so the point where the job decides
// to go on, wait or end. With items left it schedules again; if preparation is still going on,
// that call does nothing and a later one carries on.
void BulkPropagatorJob::checkPropagationIsDone()
{
    // Late calls must not emit finished a second time.
    if (_state == Finished) {
        return;
    }
    if (!_items.empty() && !_stopScheduling) {
        if (handleBatchSize()) {
            scheduleSelfOrChild();
            return;
        }
        // The remaining items stay unsent in this run.
        _stopScheduling = true;
    }
    // The job ends only once everything it started has come back.
    if (!_jobs.empty() || !_pendingChecksumFiles.empty()) {
        return;
    }
    finishJob();
}

// The state is set before the signal, so a slot that calls back into the job finds it finished.
void BulkPropagatorJob::finishJob()
{
    qCInfo(lcBulkPropagatorJob) << "final status" << _finalStatus;
    _state = Finished;
    Q_EMIT finished(_finalStatus);
    propagator()->scheduleNextJob();
}

bool BulkPropagatorJob::handleBatchSize()
{
    if (_finalStatus == SyncFileItem::Success || _finalStatus == SyncFileItem::NoStatus) {
        qCDebug(lcBulkPropagatorJob) << "No error, no need to change the bulk upload batch size!";
        return true;
    }
    // Compares half of what is waiting with the value kept from the last error. Starting at 10
    // with 6 items waiting, the first error stores 3 and goes on. If the next call finds 6 or 7
    // waiting, the half is 3 again and scheduling stops; with 5 waiting it is 2, which is stored,
    // and the job goes on.
    const int halfBatchSize = static_cast<int>(_items.size() / 2);
    if (_currentBatchSize == halfBatchSize) {
        qCWarning(lcBulkPropagatorJob) << "There was another error, stop syncing now!";
        return false;
    }
    _currentBatchSize = halfBatchSize;
    qCWarning(lcBulkPropagatorJob) << "There was an error, sync again with bulk upload batch size cut to half!";
    return true;
}

void BulkPropagatorJob::reportUploadProgress(const QList<SyncFileItemPtr> &items, qint64 contentSize, qint64 sent, qint64 total)
{
    // A finishing request reports 0 of 0, which would move the progress back.
    if (total <= 0) {
        return;
    }
    // The body holds the files one after the other, each with a few header
    // lines: of the bytes sent, each file counts those that fall within its
    // own part, so the files' bytes together never run ahead of the body's.
    const qint64 contentSent = static_cast<qint64>(static_cast<double>(qBound<qint64>(0, sent, total)) / static_cast<double>(total)
        * static_cast<double>(contentSize));
    qint64 offset = 0;
    for (const auto &item : items) {
        // For files of 100 and 300 bytes in a body of 500, 250 bytes sent count as 200 bytes of
        // content: the first file gets its full 100 and the second the remaining 100. At 50 sent
        // the content is 40, so the second file's share would be -60 and is raised to 0.
        propagator()->reportProgress(*item, qBound<qint64>(0, contentSent - offset, item->_size));
        offset += item->_size;
    }
}

// Covers a request that is destroyed without having finished. The object is already being torn
// down, so the pointer is compared and not used for anything else.
void BulkPropagatorJob::slotJobDestroyed(QObject *job)
{
    _jobs.removeAll(static_cast<PutMultiFileJob *>(job));
}

} // namespace FHX
