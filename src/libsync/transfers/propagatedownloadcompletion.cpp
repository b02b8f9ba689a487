#include "transfers/propagatedownload.h"

#include "account/account.h"
#include "account/capabilities.h"
#include "common/asserts.h"
#include "common/checksums.h"
#include "common/computechecksum.h"
#include "common/filesystembase.h"
#include "common/syncjournaldb.h"
#include "common/vfs.h"
#include "transfers/propagatedownloadencrypted.h"
#include "account/simplefilejob.h"
#include "propagator/fernholdpropagator.h"
#include "core/filesystem.h"
#include "platform/filestatus.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtNetwork/QNetworkReply>

#include <filesystem>

// What follows a complete transfer: the checksum verdict, moving the file into
// place, and the journal.

namespace FHX {

namespace Fs = FileSystem;

namespace {

    // A download of a small file that takes longer than this is worth a line
    // in the log.
    constexpr qint64 slowSmallDownloadMs = 5000;

} // namespace

void PropagateDownloadFile::slotChecksumFail(const QString &errMsg, const QByteArray &calculatedChecksumType,
    const QByteArray &calculatedChecksum, ValidateChecksumHeader::FailureReason reason)
{
    if (reason == ValidateChecksumHeader::ChecksumMismatch && propagator()->account()->isChecksumRecalculateRequestSupported()) {
        // The server's stored checksum may be stale; it can compute it anew.
        const QByteArray calculatedChecksumHeader = calculatedChecksumType + ':' + calculatedChecksum;
        const QString remotePath = propagator()->fullRemotePath(_isEncrypted ? _item->_encryptedFileName : _item->_file);
        auto *job = new SimpleFileJob(propagator()->account(), remotePath);
        connect(job, &SimpleFileJob::finishedSignal, this,
            [this, calculatedChecksumHeader, errMsg](QNetworkReply *reply) {
                processChecksumRecalculate(reply, calculatedChecksumHeader, errMsg);
            });
        qCWarning(lcPropagateDownload) << "Checksum validation has failed for file:" << remotePath
                                       << " Requesting checksum recalculation on the server...";
        QNetworkRequest request;
        request.setRawHeader("X-Recalculate-Hash", calculatedChecksumType);
        job->startRequest(QByteArrayLiteral("PATCH"), request);
        return;
    }
    checksumValidateFailedAbortDownload(errMsg);
}

void PropagateDownloadFile::processChecksumRecalculate(QNetworkReply *reply, const QByteArray &originalChecksumHeader,
    const QString &errorMessage)
{
    if (reply->error() != QNetworkReply::NoError) {
        qCCritical(lcPropagateDownload) << "Checksum recalculation has failed for file:" << reply->url()
                                        << " Recalculation request has finished with error:" << reply->errorString();
        checksumValidateFailedAbortDownload(errorMessage);
        return;
    }
    const QByteArray checksumHeaderFromReply = reply->rawHeader("FH-Checksum");
    const QList<QByteArray> parts = checksumHeaderFromReply.split(':');
    if (checksumHeaderFromReply == originalChecksumHeader && parts.size() > 1) {
        transmissionChecksumValidated(parts.first(), parts.last());
        return;
    }
    qCCritical(lcPropagateDownload) << "Checksum recalculation has failed for file:" << reply->url() << " "
                                    << "FH-Checksum"
                                    << " received is:" << checksumHeaderFromReply;
    checksumValidateFailedAbortDownload(errorMessage);
}

void PropagateDownloadFile::checksumValidateFailedAbortDownload(const QString &errMsg)
{
    // Bytes that do not match what the server holds never replace the local file.
    FileSystem::remove(_tmpFile.fileName());
    propagator()->_needsAnotherSync = true;
    done(SyncFileItem::SoftError, errMsg, ErrorCategory::General);
}

void PropagateDownloadFile::transmissionChecksumValidated(const QByteArray &checksumType, const QByteArray &checksum)
{
    const QByteArray theContentChecksumType = propagator()->account()->capabilities().preferredUploadChecksumType();
    if (theContentChecksumType == checksumType || theContentChecksumType.isEmpty()) {
        contentChecksumComputed(checksumType, checksum);
        return;
    }
    QByteArray streamedType;
    QByteArray streamedChecksum;
    if (parseChecksumHeader(_streamedChecksumHeader, &streamedType, &streamedChecksum) && streamedType == theContentChecksumType) {
        contentChecksumComputed(streamedType, streamedChecksum);
        return;
    }
    auto *computeChecksum = new ComputeChecksum(this);
    computeChecksum->setChecksumType(theContentChecksumType);
    connect(computeChecksum, &ComputeChecksum::done, this, &PropagateDownloadFile::contentChecksumComputed);
    computeChecksum->start(_tmpFile.fileName());
}

void PropagateDownloadFile::contentChecksumComputed(const QByteArray &checksumType, const QByteArray &checksum)
{
    _item->_checksumHeader = makeChecksumHeader(checksumType, checksum);

    const QString localPath = propagator()->fullLocalPath(_item->_file);
    if (_item->_instruction != REZIR_INSTRUCTION_CONFLICT && FileSystem::fileExists(localPath)) {
        SyncJournalFileRecord record;
        if (propagator()->_journalDb->getFileRecord(_item->_file, &record) && record.isValid()
            && record._modtime == _item->_modtime && record._etag != _item->_etag && _item->_type == ItemTypeFile) {
            // Only the ETag changed: the local file may hold this content already.
            auto *computeChecksum = new ComputeChecksum(this);
            computeChecksum->setChecksumType(checksumType);
            connect(computeChecksum, &ComputeChecksum::done, this, &PropagateDownloadFile::localFileContentChecksumComputed);
            computeChecksum->start(localPath);
            return;
        }
    }
    finalizeDownload();
}

void PropagateDownloadFile::localFileContentChecksumComputed(const QByteArray &checksumType, const QByteArray &checksum)
{
    if (makeChecksumHeader(checksumType, checksum) == _item->_checksumHeader) {
        qCDebug(lcPropagateDownload) << "Content of" << _item->_file << "is unchanged, keeping the local file";
        FileSystem::remove(_tmpFile.fileName());
        updateMetadata(false);
        return;
    }
    finalizeDownload();
}

void PropagateDownloadFile::finalizeDownload()
{
    if (_isEncrypted) {
        if (!_downloadEncryptedHelper->decryptFile(_tmpFile)) {
            // Neither the ciphertext nor any of its decryption stays: the next
            // run downloads the file afresh.
            FileSystem::remove(_tmpFile.fileName());
            propagator()->_journalDb->setDownloadInfo(_item->_file, SyncJournalDb::DownloadInfo());
            done(SyncFileItem::NormalError, _downloadEncryptedHelper->errorString(), ErrorCategory::General);
            return;
        }
    }
    downloadFinished();
}

void PropagateDownloadFile::downloadFinished()
{
    FHX_ASSERT(!_tmpFile.isOpen());
    const QString fn = propagator()->fullLocalPath(_item->_file);
    const QString invalidModtime =
        tr("File %1 has invalid modified time reported by server. Do not save it.").arg(QDir::toNativeSeparators(_item->_file));

    if (_item->_modtime <= 0) {
        FileSystem::remove(_tmpFile.fileName());
        done(SyncFileItem::NormalError, invalidModtime, ErrorCategory::General);
        return;
    }
    qCDebug(lcPropagateDownload) << "setModTime" << _tmpFile.fileName() << _item->_modtime;
    Fs::setModTime(_tmpFile.fileName(), _item->_modtime);
    _item->_modtime = Fs::getModTime(_tmpFile.fileName());
    if (_item->_modtime <= 0) {
        FileSystem::remove(_tmpFile.fileName());
        done(SyncFileItem::NormalError, invalidModtime, ErrorCategory::General);
        return;
    }

    // The folder the file replaces stays until the file is here: a failed
    // or cut-off download leaves it, and the next run decides the same.
    if (_deleteExisting && removeFolderInTheWay()) {
        return;
    }

    if (propagator()->localFileNameClash(_item->_file)) {
        _item->_instruction = REZIR_INSTRUCTION_CASE_CLASH_CONFLICT;
        qCInfo(lcPropagateDownload) << "setting instruction to" << _item->_instruction << _item->_file;
    }

    bool previousFileExists = FileSystem::fileExists(fn) && _item->_instruction != REZIR_INSTRUCTION_CASE_CLASH_CONFLICT;
    if (previousFileExists) {
        try {
            const auto existingPermissions = FileSystem::filePermissionsWin(fn);
            if (existingPermissions != FileSystem::filePermissionsWin(_tmpFile.fileName())) {
                FileSystem::setFilePermissionsWin(_tmpFile.fileName(), existingPermissions);
            }
        } catch (const std::filesystem::filesystem_error &e) {
            qCWarning(lcPropagateDownload) << _item->_instruction << _item->_file << e.what();
        }
        const auto result = propagator()->syncOptions()._vfs->convertToPlaceholder(_tmpFile.fileName(), *_item, fn, Vfs::AllMetadata);
        if (!result) {
            done(SyncFileItem::NormalError, result.error(), ErrorCategory::General);
            return;
        }
    }

    // Here a token lock of the account's own user still counts as a lock;
    // the state after the journal update below does not. Without placeholders
    // nothing changes the file's mode from here on: after its record only a
    // lock that counts differently then needs another look.
    applyLockAndPermissions(_tmpFile.fileName(), false);
    _createdWithPermissions = propagator()->syncOptions()._vfs->mode() == Vfs::Off;

    const bool isConflict = (_item->_instruction == REZIR_INSTRUCTION_CONFLICT
                                && (QFileInfo(fn).isDir() || !Fs::fileEquals(fn, _tmpFile.fileName())))
        || _item->_instruction == REZIR_INSTRUCTION_CASE_CLASH_CONFLICT;
    if (isConflict) {
        if (_item->_instruction == REZIR_INSTRUCTION_CASE_CLASH_CONFLICT) {
            qCInfo(lcPropagateDownload) << "downloading case clashed file" << _item->_file;
            const auto error = propagator()->createCaseClashConflict(_item, _tmpFile.fileName());
            if (error) {
                done(SyncFileItem::SoftError, *error, ErrorCategory::General);
            } else {
                done(SyncFileItem::FileNameClash,
                    tr("File %1 downloaded but it resulted in a local file name clash!").arg(QDir::toNativeSeparators(_item->_file)),
                    ErrorCategory::General);
            }
            return;
        }
        QString error;
        if (!propagator()->createConflict(_item, _associatedComposite, &error)) {
            done(SyncFileItem::SoftError, error, ErrorCategory::General);
            return;
        }
        previousFileExists = false;
    }

    const auto &vfs = propagator()->syncOptions()._vfs;
    if (previousFileExists && (vfs->mode() == Vfs::WindowsCfApi || _item->_type != ItemTypeVirtualFileDownload)) {
        // Something may have written to the file while the download ran; that
        // edit is kept and the next run sees it.
        if (!Fs::isUnchangedSinceDiscovery(fn, _item->seenLocalFileToReplace(), vfs.data())) {
            propagator()->_needsAnotherSync = true;
            done(SyncFileItem::SoftError, tr("File has changed since discovery"), ErrorCategory::General);
            return;
        }
    }

    QString error;
    Q_EMIT propagator()->touchedFile(fn);
    // The file's record waits until its folder is flushed; downloads into
    // one folder share that flush.
    if (!Fs::uncheckedRenameReplace(_tmpFile.fileName(), fn, &error, Platform::FolderFlush::ByCaller)) {
        qCWarning(lcPropagateDownload) << QStringLiteral("Rename failed: %1 => %2").arg(_tmpFile.fileName(), fn);
        if (FileSystem::isFileLocked(fn, FileSystem::LockMode::SharedRead)) {
            Q_EMIT propagator()->seenLockedFile(fn);
        } else {
            propagator()->_needsAnotherSync = true;
        }
        done(SyncFileItem::SoftError, error, ErrorCategory::General);
        return;
    }

    // The file's record waits for the flush of its folder.
    _renamedInto = QFileInfo(fn).absolutePath();
    FileSystem::setFileHidden(fn, false);
    restoreParentFolderPermissions();

    // One look at the file in place gives its size and the inode its record
    // takes.
    Platform::FileStatus placed;
    if (Platform::readFileStatus(QFile::encodeName(fn).constData(), &placed) == 0) {
        _item->_size = placed.size;
        // The record takes the file as it is now; a later change differs.
        _item->_localChangeTime = placed.changeTime;
        _item->_localBirthTime = placed.birthTime;
        _item->_localModtimeNanoseconds = placed.modificationNanoseconds;
        if (_item->destination() == _item->_file) {
            _createdInode = placed.inode;
        }
    } else {
        _item->_size = 0;
    }

    if (_conflictRecord.isValid()) {
        propagator()->_journalDb->setConflictRecord(_conflictRecord);
    }

    if (vfs->mode() == Vfs::WithSuffix) {
        if (_item->_type == ItemTypeVirtualFileDownload) {
            const QString virtualFile = _item->_file + vfs->fileSuffix();
            const QString fsPath = propagator()->fullLocalPath(virtualFile);
            qCDebug(lcPropagateDownload) << "Download of previous virtual file finished" << fsPath;
            FileSystem::remove(fsPath);
            if (!propagator()->_journalDb->deleteFileRecord(virtualFile)) {
                qCWarning(lcPropagateDownload) << "could not delete file from local DB" << virtualFile;
                done(SyncFileItem::NormalError, tr("Could not delete file record %1 from local DB").arg(virtualFile),
                    ErrorCategory::General);
                return;
            }
            // The pin state travels with the file from its placeholder name.
            const auto pin = propagator()->_journalDb->internalPinStates().rawForPath(virtualFile.toUtf8());
            if (pin && *pin != PinState::Inherited) {
                if (!vfs->setPinState(_item->_file, *pin)) {
                    qCWarning(lcPropagateDownload) << "Could not set pin state of" << _item->_file;
                }
                if (!vfs->setPinState(virtualFile, PinState::Inherited)) {
                    qCWarning(lcPropagateDownload) << "Could not set pin state of" << virtualFile << " to inherited";
                }
            }
        }
        // A file that is here now is no longer online only.
        const auto pin = vfs->pinState(_item->_file);
        if (pin && *pin == PinState::OnlineOnly && !vfs->setPinState(_item->_file, PinState::Unspecified)) {
            qCWarning(lcPropagateDownload) << "Could not set pin state of" << _item->_file << "to unspecified";
        }
    }

    updateMetadata(isConflict);
}

void PropagateDownloadFile::updateMetadata(bool isConflict)
{
    if (!_renamedInto.isEmpty()) {
        // No record may name the file before a power failure can no longer
        // take its new name back. Waiting here for the flush, rather than
        // having the next commit wait, keeps the commits that start other
        // downloads from waiting for the disk; the transfer's place went to
        // the next one already.
        _awaitedFlush = std::exchange(_renamedInto, QString());
        _awaitedFlushIsConflict = isConflict;
        propagator()->whenFolderFlushed(_awaitedFlush, this, [this] {
            if (!_awaitedFlush.isEmpty()) {
                _awaitedFlush.clear();
                updateMetadata(_awaitedFlushIsConflict);
            }
        });
        return;
    }
    const QString fn = propagator()->fullLocalPath(_item->_file);
    if (!updateMetadataOrFinish(*_item, Vfs::AllMetadata, ErrorCategory::General, _createdInode)) {
        return;
    }

    propagator()->_journalDb->setDownloadInfo(_item->_file, SyncJournalDb::DownloadInfo());
    // A file in place without its record is matched by the next discovery,
    // and download information without its temporary file is dropped then.
    propagator()->commitJournalInBatches(QStringLiteral("download file start2"));

    done(isConflict ? SyncFileItem::Conflict : SyncFileItem::Success, QString(), ErrorCategory::Unspecified);

    // Once the record is written, the account's own token lock no longer
    // counts as a lock. A file made in place got its permissions just before
    // the record: they change only when that makes a difference.
    if (!_createdWithPermissions || lockMakesReadOnly(false) != lockMakesReadOnly(true)) {
        applyLockAndPermissions(fn, true);
    }

    if (_item->_size < propagator()->smallFileSize() && _stopwatch.isValid() && _stopwatch.elapsed() > slowSmallDownloadMs) {
        qCWarning(lcPropagateDownload) << "WARNING: Unexpectedly slow connection, took" << _stopwatch.elapsed() << "msec for"
                                       << _item->_size - _resumeStart << "bytes for" << _item->_file;
    }
}

} // namespace FHX
