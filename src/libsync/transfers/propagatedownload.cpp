#include "transfers/propagatedownload.h"

#include "account/account.h"
#include "account/capabilities.h"
#include "account/contentlength.h"
#include "common/asserts.h"
#include "common/checksums.h"
#include "common/computechecksum.h"
#include "common/filesystembase.h"
#include "common/syncjournaldb.h"
#include "common/utility.h"
#include "common/vfs.h"
#include "transfers/propagatedownloadencrypted.h"
#include "account/simplefilejob.h"
#include "propagator/fernholdpropagator.h"
#include "propagator/fernholdpropagator_p.h"
#include "core/filesystem.h"
#include "core/parseetag.h"
#include "core/filesystem.h"
#include "transfers/getfilejob.h"
#include "transfers/streamingchecksum.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtNetwork/QNetworkReply>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace FHX {

namespace Fs = FileSystem;

Q_LOGGING_CATEGORY(lcPropagateDownload, "stratovel.sync.propagator.download", QtInfoMsg)

namespace {

    // NameLimits::temporaryNameRoom, with room to spare. In bytes of the
    // file system's encoding, which is what its limit on a name counts: a
    // character may take up to four.
    constexpr qsizetype tmpNameOverhead = 12;
    constexpr qsizetype maxNameBytes = NameLimits::maxMadeNameBytes;
    constexpr qsizetype cutNameBytes = 242;
    // The largest file whose answer waits in memory for the journal's commit
    // without holding a transfer's place.
    constexpr qint64 commitWaitBodyLimit = 1024 * 1024;

    QString parentOf(const QString &path)
    {
        const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
        return slash < 0 ? QString() : path.left(slash);
    }

    // The checksum header of no bytes at all in the given type; empty for no
    // type or a type that cannot be computed.
    QByteArray emptyContentChecksumHeader(const QByteArray &type)
    {
        if (type.isEmpty()) {
            return QByteArray();
        }
        // Asked twice for every new empty file, always for the same one or
        // two types: each known type is computed once per thread. Only types
        // that can be computed are kept, so a server's texts cannot grow it.
        thread_local QHash<QByteArray, QByteArray> known;
        const auto found = known.constFind(type);
        if (found != known.cend()) {
            return *found;
        }
        StreamingChecksum checksum(type);
        if (!checksum.isValid()) {
            return QByteArray();
        }
        const QByteArray header = makeChecksumHeader(type, checksum.result());
        known.insert(type, header);
        return header;
    }

} // namespace

QString createDownloadTmpFileName(const QString &previous)
{
    const qsizetype slash = previous.lastIndexOf(QLatin1Char('/'));
    const QString directory = slash < 0 ? QString() : previous.left(slash);
    QString name = slash < 0 ? previous : previous.mid(slash + 1);
    if (QFile::encodeName(name).size() + tmpNameOverhead > maxNameBytes) {
        name = Utility::leftWholeCharacters(name, cutNameBytes);
    }
    const QString tmpName = QLatin1Char('.') + name + QLatin1String(".~") + QString::number(Utility::rand(), 16);
    return directory.isEmpty() ? tmpName : directory + QLatin1Char('/') + tmpName;
}

PropagateDownloadFile::PropagateDownloadFile(FernholdPropagator *propagator, const SyncFileItemPtr &item)
    : PropagateItemJob(propagator, item)
    , _replacedFolder(propagator)
{
}

bool PropagateDownloadFile::isAcceptableDirectDownloadUrl(const QUrl &url, const QUrl &accountUrl)
{
    if (!url.isValid() || url.host().isEmpty()) {
        return false;
    }
    const QString scheme = url.scheme().toLower();
    // A URL in the server's data must not reach a local file or leave the
    // transport security the account has.
    return scheme == QLatin1String("https") || (scheme == QLatin1String("http") && accountUrl.scheme().toLower() == scheme);
}

QString PropagateDownloadFile::loggableDirectDownloadUrl(const QUrl &url)
{
    return url.adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment).toString()
        + QLatin1String("/...");
}

qint64 PropagateDownloadFile::committedDiskSpace() const
{
    if (_state == Running) {
        return qBound(qint64(0), _item->_size - _resumeStart - _downloadProgress, _item->_size);
    }
    return 0;
}

bool PropagateDownloadFile::isLikelyFinishedQuickly()
{
    return _item->_size < propagator()->smallFileSize();
}

void PropagateDownloadFile::start()
{
    if (propagator()->_aborting) {
        return;
    }

    if (Utility::hasControlCharacters(_item->_file)) {
        done(SyncFileItem::FileNameInvalid, tr("File name contains at least one invalid character"), ErrorCategory::General);
        return;
    }
    _isEncrypted = false;
    qCDebug(lcPropagateDownload) << _item->_file << propagator()->_activeJobList.count();

    // The parent's record only tells whether the file comes from an encrypted
    // folder; an account that cannot encrypt downloads it plainly either way,
    // so a run of thousands of files does not read it for each of them.
    const bool accountEncrypts = propagator()->account()->capabilities().clientSideEncryptionAvailable();
    const QString parentPath = parentOf(_item->_file);
    SyncJournalFileRecord parentRec;
    if (accountEncrypts && !propagator()->_journalDb->getFileRecord(parentPath, &parentRec)) {
        qCWarning(lcPropagateDownload) << "Could not get file from local DB" << parentPath;
        done(SyncFileItem::NormalError, tr("Could not get file %1 from local DB").arg(parentPath), ErrorCategory::General);
        return;
    }

    if (accountEncrypts && parentRec.isValid() && parentRec.isE2eEncrypted()) {
        // A retry through the WebDAV path starts over with a new lookup.
        delete _downloadEncryptedHelper;
        _downloadEncryptedHelper = new PropagateDownloadEncrypted(propagator(), parentPath, _item, this);
        connect(_downloadEncryptedHelper, &PropagateDownloadEncrypted::fileMetadataFound, this, [this] {
            _isEncrypted = true;
            _stopwatch.start();
            startAfterIsEncryptedIsChecked();
        });
        connect(_downloadEncryptedHelper, &PropagateDownloadEncrypted::failed, this, [this] {
            done(SyncFileItem::NormalError,
                tr("File %1 cannot be downloaded because encryption information is missing.").arg(QDir::toNativeSeparators(_item->_file)),
                ErrorCategory::General);
        });
        _downloadEncryptedHelper->start();
        return;
    }

    _stopwatch.start();
    startAfterIsEncryptedIsChecked();
}

void PropagateDownloadFile::startAfterIsEncryptedIsChecked()
{
    const auto &vfs = propagator()->syncOptions()._vfs;

    if (_item->_type == ItemTypeVirtualFileDehydration) {
        const QString fsPath = propagator()->fullLocalPath(_item->_file);
        makeParentFolderModifiable(fsPath);
        if (!Fs::isUnchangedSinceDiscovery(fsPath, _item->seenLocalFileToReplace(), vfs.data())) {
            propagator()->_needsAnotherSync = true;
            done(SyncFileItem::SoftError, tr("File has changed since discovery"), ErrorCategory::General);
            return;
        }
        qCDebug(lcPropagateDownload) << "dehydrating file" << _item->_file;
        if (FileSystem::isLnkFile(fsPath)) {
            const auto result = vfs->convertToPlaceholder(fsPath, *_item, QString(), Vfs::AllMetadata);
            if (!result) {
                qCWarning(lcPropagateDownload) << "error when converting a shortcut file to placeholder" << result.error();
            }
        }
        const auto dehydrated = vfs->dehydratePlaceholder(*_item);
        if (!dehydrated) {
            done(SyncFileItem::NormalError, dehydrated.error(), ErrorCategory::General);
            return;
        }
        if (!propagator()->_journalDb->deleteFileRecord(_item->_originalFile)) {
            qCWarning(lcPropagateDownload) << "could not delete file from local DB" << _item->_originalFile;
            done(SyncFileItem::NormalError, tr("Could not delete file record %1 from local DB").arg(_item->_originalFile),
                ErrorCategory::General);
            return;
        }
        updateMetadata(false);
        if (!_item->_remotePerm.isNull() && !_item->_remotePerm.hasPermission(RemotePermissions::PermWrite)) {
            FileSystem::setFileReadOnly(fsPath, true);
        }
        return;
    }

    if (vfs->mode() == Vfs::Off && _item->_type == ItemTypeVirtualFile) {
        qCWarning(lcPropagateDownload) << "ignored virtual file type of" << _item->_file;
        _item->_type = ItemTypeFile;
    }
    if (_item->_type == ItemTypeVirtualFile && !propagator()->localFileNameClash(_item->_file)) {
        qCDebug(lcPropagateDownload) << "creating virtual file" << _item->_file;
        const QString fsPath = propagator()->fullLocalPath(_item->_file);
        makeParentFolderModifiable(fsPath);
        const auto created = vfs->createPlaceholder(*_item);
        if (!created) {
            done(SyncFileItem::NormalError, created.error(), ErrorCategory::General);
            return;
        }
        updateMetadata(false);
        if (!_item->_remotePerm.isNull() && !_item->_remotePerm.hasPermission(RemotePermissions::PermWrite)) {
            FileSystem::setFileReadOnly(fsPath, true);
        }
        return;
    }

    if (_item->_modtime <= 0) {
        qCWarning(lcPropagateDownload) << "invalid modified time" << _item->_file << _item->_modtime;
    }

    if (_item->_instruction == REZIR_INSTRUCTION_CONFLICT && _item->_size == _item->_previousSize
        && !_item->_checksumHeader.isEmpty()
        && (_item->_checksumHeader.startsWith("SHA") || _item->_checksumHeader.startsWith("MD5:")
            || _item->_modtime == _item->_previousModtime)) {
        qCDebug(lcPropagateDownload) << _item->_file << "may not need download, computing checksum";
        auto *computeChecksum = new ComputeChecksum(this);
        computeChecksum->setChecksumType(parseChecksumHeaderType(_item->_checksumHeader));
        connect(computeChecksum, &ComputeChecksum::done, this, &PropagateDownloadFile::conflictChecksumComputed);
        propagator()->_activeJobList.append(this);
        computeChecksum->start(propagator()->fullLocalPath(_item->_file));
        return;
    }

    startDownload();
}

void PropagateDownloadFile::conflictChecksumComputed(const QByteArray &checksumType, const QByteArray &checksum)
{
    propagator()->_activeJobList.removeOne(this);
    if (makeChecksumHeader(checksumType, checksum) != _item->_checksumHeader) {
        startDownload();
        return;
    }

    qCDebug(lcPropagateDownload) << _item->_file << "remote and local checksum match";
    // The local file already has the server's content: only its time and the
    // journal need to follow.
    const QString fn = propagator()->fullLocalPath(_item->_file);
    const qint64 serverModtime = _item->_modtime;
    if (serverModtime > 0 && serverModtime != _item->_previousModtime) {
        qCDebug(lcPropagateDownload) << "setModTime" << fn << serverModtime;
        Q_EMIT propagator()->touchedFile(fn);
        Fs::setModTime(fn, serverModtime);
    }
    if (serverModtime <= 0) {
        qCWarning(lcPropagateDownload) << "invalid modified time" << _item->_file << serverModtime;
    }
    _item->_modtime = Fs::getModTime(fn);
    if (_item->_modtime > 0) {
        updateMetadata(false);
        return;
    }
    // Left open where this comes from: the job must still end, and the file
    // is not recorded with a time it cannot have.
    qCWarning(lcPropagateDownload) << "invalid modified time" << _item->_file << _item->_modtime;
    done(SyncFileItem::NormalError,
        tr("File %1 has invalid modified time reported by server. Do not save it.").arg(QDir::toNativeSeparators(_item->_file)),
        ErrorCategory::General);
}

bool PropagateDownloadFile::removeFolderInTheWay()
{
    const QString fsPath = propagator()->fullLocalPath(_item->_file);
    if (!FileSystem::isDir(fsPath)) {
        return false;
    }
    // The folder goes as the server deleted it: what discovery saw in it,
    // each entry asked just before it goes. The folder itself must be the
    // one discovery saw too: one made again holds nothing of the server's.
    FileSystem::SeenEntry folder;
    folder.isDirectory = true;
    folder.inode = _item->_inode;
    folder.birthTime = _item->_localBirthTime;
    if (_replacedFolder.isAsSeen(fsPath, folder) && _replacedFolder.mayRemoveEverythingIn(fsPath) && _replacedFolder.removeTree(fsPath)) {
        return false;
    }
    if (!FileSystem::isDir(fsPath)) {
        return false;
    }
    // Something in it is new or changed since: the folder is kept as a
    // conflict copy with all it holds, and the file takes its name.
    QString error;
    if (!propagator()->createConflict(_item, _associatedComposite, &error)) {
        done(SyncFileItem::NormalError, error, ErrorCategory::General);
        return true;
    }
    return false;
}

void PropagateDownloadFile::makeParentFolderModifiable(const QString &fullFilePath)
{
    _parentPath = Fs::parentFolderPath(fullFilePath);
    if (Fs::isFolderReadOnly(_parentPath)) {
        Fs::setFolderPermissions(_parentPath, FileSystem::FolderPermissions::ReadWrite);
        Q_EMIT propagator()->touchedFile(_parentPath);
        _needParentFolderRestorePermissions = true;
    }
}

void PropagateDownloadFile::restoreParentFolderPermissions()
{
    if (!_needParentFolderRestorePermissions) {
        return;
    }
    Fs::setFolderPermissions(_parentPath, FileSystem::FolderPermissions::ReadOnly);
    Q_EMIT propagator()->touchedFile(_parentPath);
    _needParentFolderRestorePermissions = false;
}

void PropagateDownloadFile::startDownload()
{
    if (propagator()->_aborting) {
        return;
    }

    if (propagator()->localFileNameClash(_item->_file)) {
        _item->_instruction = REZIR_INSTRUCTION_CASE_CLASH_CONFLICT;
        qCInfo(lcPropagateDownload) << "setting instruction to" << _item->_instruction << _item->_file;
        if (_item->_type == ItemTypeVirtualFile) {
            _item->_type = ItemTypeVirtualFileDownload;
            qCInfo(lcPropagateDownload) << "setting type to" << _item->_type;
            const auto &vfs = propagator()->syncOptions()._vfs;
            const QString suffix = vfs->fileSuffix();
            // Only a name that carries the suffix loses it.
            if (vfs->mode() == Vfs::WithSuffix && !suffix.isEmpty() && _item->_file.endsWith(suffix)) {
                _item->_file.chop(suffix.size());
            }
        }
    }

    propagator()->reportProgress(*_item, 0);

    QString tmpFileName;
    QByteArray expectedEtagForResume;
    _tmpFileIsNew = false;
    const SyncJournalDb::DownloadInfo progressInfo = propagator()->_journalDb->getDownloadInfo(_item->_file);
    if (progressInfo._valid) {
        if (progressInfo._etag == _item->_etag) {
            tmpFileName = progressInfo._tmpfile;
            expectedEtagForResume = progressInfo._etag;
        } else {
            // The file changed on the server: what was fetched of the old
            // version is of no use.
            FileSystem::remove(propagator()->fullLocalPath(progressInfo._tmpfile));
            propagator()->_journalDb->setDownloadInfo(_item->_file, SyncJournalDb::DownloadInfo());
        }
    }
    if (tmpFileName.isEmpty()) {
        if (createEmptyFileInPlace()) {
            return;
        }
        tmpFileName = createDownloadTmpFileName(_item->_file);
        _tmpFileIsNew = true;
    }
    _tmpFile.setFileName(propagator()->fullLocalPath(tmpFileName));
    makeParentFolderModifiable(_tmpFile.fileName());

    _resumeStart = _tmpFileIsNew ? 0 : _tmpFile.size();
    if (_resumeStart > 0 && _resumeStart == _item->_size) {
        // An encrypted download still holds ciphertext: its decryption checks
        // every byte before it takes the target's place.
        if (_isEncrypted) {
            qCInfo(lcPropagateDownload) << "File is already complete, no need to download";
            finalizeDownload();
            return;
        }
        // An earlier run ended before it compared these bytes with the
        // server's checksum: they may be damaged, and are fetched again.
        qCInfo(lcPropagateDownload) << "The temporary file of" << _item->_file << "is complete but was never checked; downloading it again";
        FileSystem::remove(_tmpFile.fileName());
        _resumeStart = 0;
    }

    // The journal knows the temporary file before it exists: a process that
    // ends at any moment after this leaves no file that a later run would
    // neither resume nor clean up. Downloads that start together share the
    // commit; until it is made this one counts as running.
    SyncJournalDb::DownloadInfo pi;
    pi._etag = _item->_etag;
    pi._tmpfile = tmpFileName;
    pi._valid = true;
    propagator()->_journalDb->setDownloadInfo(_item->_file, pi);

    if (_resumeStart == 0) {
        // A download from the first byte sends its request at once: the
        // commit (and the folder flush before it) costs about as long as a
        // small file takes to arrive, and the two overlap. The body waits in
        // the reply until the commit is made and the file exists.
        if (!enoughDiskSpace()) {
            return;
        }
        startGetJob(expectedEtagForResume, true);
        // A small file's whole answer may arrive before the commit is made,
        // which waits for folder flushes: its place goes to the next
        // transfer meanwhile, whose start then shares a later commit.
        connect(_job.data(), &GETFileJob::replyEndedWhileWaiting, this, [this] {
            if (_item->_size > commitWaitBodyLimit || !propagator()->enterCommitWait()) {
                return;
            }
            _inCommitWait = true;
            propagator()->_activeJobList.removeOne(this);
            propagator()->transferSlotFreed();
        });
        propagator()->commitJournalThen(this, [this](bool committed) {
            leaveCommitWait();
            if (propagator()->_aborting || _state != Running || !_job) {
                propagator()->_activeJobList.removeOne(this);
                return;
            }
            // No file while the journal does not know its name; and the
            // request is of no use without its file.
            if (!committed || !openTemporaryFile()) {
                propagator()->_activeJobList.removeOne(this);
                _job->disconnect(this);
                if (_job->reply()) {
                    _job->reply()->abort();
                }
                if (!committed) {
                    failUncommittedStart();
                }
                return;
            }
            _job->deviceReady();
        });
        return;
    }

    // A resumed download writes into a file the journal already knows; its
    // request goes out once the file is open, since a server that ignores the
    // range makes the job start that file over.
    propagator()->_activeJobList.append(this);
    propagator()->commitJournalThen(this, [this, expectedEtagForResume](bool committed) {
        propagator()->_activeJobList.removeOne(this);
        if (propagator()->_aborting) {
            return;
        }
        if (!committed) {
            failUncommittedStart();
            return;
        }
        startDownloadAfterCommit(expectedEtagForResume);
    });
}

void PropagateDownloadFile::failUncommittedStart()
{
    qCWarning(lcPropagateDownload) << "The journal did not record the start of the download of" << _item->_file;
    done(SyncFileItem::NormalError, tr("Error writing metadata to the database"), ErrorCategory::General);
}

bool PropagateDownloadFile::createEmptyFileInPlace()
{
    // A new empty file has no content to fetch: the listing already told its
    // time, ETag and checksum, which is all a transfer would bring. Anything
    // that needs the server's answer or replaces a local entry still goes
    // through the download.
    if (_item->_size != 0 || _item->_type != ItemTypeFile || _item->_instruction != REZIR_INSTRUCTION_NEW || _isEncrypted
        || _deleteExisting || !_item->_directDownloadUrl.isEmpty() || _item->_modtime <= 0
        || propagator()->syncOptions()._vfs->mode() != Vfs::Off || Utility::isConflictFile(_item->_file)) {
        return false;
    }
    // A checksum other than that of no bytes means the server holds content
    // after all.
    const QByteArray serverChecksumType = parseChecksumHeaderType(_item->_checksumHeader);
    if (!_item->_checksumHeader.isEmpty() && emptyContentChecksumHeader(serverChecksumType) != _item->_checksumHeader) {
        return false;
    }
    const QByteArray preferredType = propagator()->account()->capabilities().preferredUploadChecksumType();
    const QByteArray contentChecksumType = preferredType.isEmpty() ? serverChecksumType : preferredType;
    const QByteArray contentChecksumHeader = emptyContentChecksumHeader(contentChecksumType);
    if (!contentChecksumType.isEmpty() && contentChecksumHeader.isEmpty()) {
        return false;
    }

    const QString fn = propagator()->fullLocalPath(_item->_file);
    Q_EMIT propagator()->touchedFile(fn);
    // Made under its own name, never over anything: an entry that appeared
    // there since discovery (a file, a folder, a link) is left to the
    // download, which keeps it or makes a conflict copy of it.
    const QByteArray nativePath = QFile::encodeName(fn);
    const auto createExclusively = [&nativePath] {
        int fd = -1;
        do {
            fd = ::open(nativePath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        } while (fd < 0 && errno == EINTR);
        return fd;
    };
    // Nearly every folder takes the file at once; only a refusal has a
    // read-only parent made writable for a second try. A run of thousands of
    // files spares a look at the folder for each of them.
    int fd = createExclusively();
    if (fd < 0 && (errno == EACCES || errno == EPERM)) {
        makeParentFolderModifiable(fn);
        fd = createExclusively();
    }
    if (fd < 0) {
        if (errno == EEXIST) {
            return false;
        }
        const int error = errno;
        qCWarning(lcPropagateDownload) << "could not create the empty file" << fn << qt_error_string(error);
        done(SyncFileItem::NormalError, qt_error_string(error), ErrorCategory::General);
        return true;
    }
    struct timespec times[2];
    times[0].tv_sec = static_cast<time_t>(_item->_modtime);
    times[0].tv_nsec = 0;
    times[1] = times[0];
    if (::futimens(fd, times) != 0) {
        qCWarning(lcPropagateDownload) << "Error setting mtime for" << fn << "failed: rc" << -1 << ", errno:" << errno;
    }
    struct stat info {};
    const bool statted = ::fstat(fd, &info) == 0;
    const bool closed = ::close(fd) == 0 || errno == EINTR;
    _item->_modtime = statted ? qint64(info.st_mtim.tv_sec) : 0;
    if (!closed || _item->_modtime <= 0) {
        FileSystem::remove(fn);
        done(SyncFileItem::NormalError,
            tr("File %1 has invalid modified time reported by server. Do not save it.").arg(QDir::toNativeSeparators(_item->_file)),
            ErrorCategory::General);
        return true;
    }

    // The file's record waits for the flush of its folder.
    _renamedInto = parentOf(fn);
    _item->_checksumHeader = contentChecksumHeader;
    // The file is new and its mode known: a file that is to stay writable and
    // is so needs no look at its permissions, and the record takes the inode
    // read above. A run of thousands of new files spares a look for each.
    _item->_localChangeTime = qint64(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
    _item->_localModtimeNanoseconds = 0;
    if (lockMakesReadOnly(false) || permissionsMakeReadOnly() || (info.st_mode & S_IWUSR) == 0) {
        applyLockAndPermissions(fn, false);
        // The change of mode gave the file another change time.
        _item->noteLocalIdentity(fn);
    }
    _createdWithPermissions = true;
    _createdInode = quint64(info.st_ino);
    updateMetadata(false);
    return true;
}

void PropagateDownloadFile::startDownloadAfterCommit(const QByteArray &expectedEtagForResume)
{
    if (!openTemporaryFile() || !enoughDiskSpace()) {
        return;
    }
    startGetJob(expectedEtagForResume, false);
}

bool PropagateDownloadFile::openTemporaryFile()
{
    // A new name is created exclusively: that needs no look before, and a
    // file that happens to hold the name is never written into.
    QIODevice::OpenMode mode = QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered;
    if (!_tmpFileIsNew) {
        if (_tmpFile.exists()) {
            FileSystem::setFileReadOnly(_tmpFile.fileName(), false);
        }
        mode = QIODevice::Append | QIODevice::Unbuffered;
    }
    if (!_tmpFile.open(mode)) {
        qCWarning(lcPropagateDownload) << "could not open temporary file" << _tmpFile.fileName();
        done(SyncFileItem::NormalError, _tmpFile.errorString(), ErrorCategory::General);
        return false;
    }
    FileSystem::setFileHidden(_tmpFile.fileName(), true);
    return true;
}

bool PropagateDownloadFile::enoughDiskSpace()
{
    const auto diskSpaceResult = propagator()->diskSpaceCheck();
    if (diskSpaceResult == FernholdPropagator::EnoughSpace) {
        return true;
    }
    _tmpFile.close();
    if (_resumeStart == 0) {
        // Nothing worth keeping was written yet.
        FileSystem::remove(_tmpFile.fileName());
        propagator()->_journalDb->setDownloadInfo(_item->_file, SyncJournalDb::DownloadInfo());
    }
    if (diskSpaceResult == FernholdPropagator::BelowFreeSpaceLimit) {
        done(SyncFileItem::DetailError, tr("The download would reduce free local disk space below the limit"),
            ErrorCategory::General);
        Q_EMIT propagator()->insufficientLocalStorage();
    } else {
        done(SyncFileItem::FatalError,
            tr("Free space on disk is less than %1").arg(Utility::octetsToString(FernholdPropagator::criticalFreeSpaceLimit())),
            ErrorCategory::General);
    }
    return false;
}

void PropagateDownloadFile::startGetJob(const QByteArray &expectedEtagForResume, bool waitForFile)
{
    GETFileJob::Headers headers;
    QUrl directUrl;
    if (!_item->_directDownloadUrl.isEmpty()) {
        directUrl = QUrl::fromUserInput(_item->_directDownloadUrl);
        if (!isAcceptableDirectDownloadUrl(directUrl, propagator()->account()->url())) {
            qCWarning(lcPropagateDownload) << "Refusing direct download URL for" << _item->_file << "with scheme"
                                           << directUrl.scheme() << "; downloading through WebDAV";
            _item->_directDownloadUrl.clear();
            _item->_directDownloadCookies.clear();
            directUrl.clear();
        }
    }

    if (directUrl.isEmpty()) {
        const QString remotePath = propagator()->fullRemotePath(_isEncrypted ? _item->_encryptedFileName : _item->_file);
        _job = new GETFileJob(propagator()->account(), remotePath, &_tmpFile, headers, expectedEtagForResume, _resumeStart, this);
    } else {
        qCInfo(lcPropagateDownload) << "directDownloadUrl given for " << _item->_file << loggableDirectDownloadUrl(directUrl);
        if (!_item->_directDownloadCookies.isEmpty()) {
            headers["Cookie"] = _item->_directDownloadCookies.toUtf8();
        }
        _job = new GETFileJob(propagator()->account(), directUrl, &_tmpFile, headers, expectedEtagForResume, _resumeStart, this);
    }
    if (_item->_size >= 0) {
        _job->setDecompressionThresholdBase(_item->_size);
        // The size of an encrypted file in the listing need not be that of
        // what is fetched; its decryption checks every byte instead.
        if (!_isEncrypted && !_item->isEncrypted() && _item->_encryptedFileName.isEmpty()) {
            _job->setListedFile(_item->_size, _item->_etag);
        }
    }
    // The server sends the checksum discovery saw; computing it while the
    // bytes arrive spares reading the file again afterwards. Without one, the
    // file's content checksum is of the preferred type, computed likewise.
    QByteArray streamingChecksumType = parseChecksumHeaderType(_item->_checksumHeader);
    if (streamingChecksumType.isEmpty()) {
        streamingChecksumType = propagator()->account()->capabilities().preferredUploadChecksumType();
    }
    if (!streamingChecksumType.isEmpty()) {
        _job->setStreamingChecksumType(streamingChecksumType);
    }
    _job->setBandwidthManager(propagator()->_bandwidth.get());
    connect(_job.data(), &GETFileJob::finishedSignal, this, &PropagateDownloadFile::slotGetFinished);
    connect(_job.data(), &GETFileJob::downloadProgress, this, &PropagateDownloadFile::slotDownloadProgress);
    if (waitForFile) {
        _job->waitForDevice();
    }
    propagator()->_activeJobList.append(this);
    _job->start();
}

void PropagateDownloadFile::slotGetFinished()
{
    propagator()->_activeJobList.removeOne(this);
    // The next transfer need not wait until this one is finished with.
    propagator()->transferSlotFreed();

    GETFileJob *job = _job;
    FHX_ASSERT(job);
    if (!job) {
        return;
    }

    QNetworkReply *reply = job->reply();
    if (!reply) {
        // The request was never sent; nothing reached the temporary file.
        if (_tmpFile.size() == 0) {
            _tmpFile.close();
            FileSystem::remove(_tmpFile.fileName());
            propagator()->_journalDb->setDownloadInfo(_item->_file, SyncJournalDb::DownloadInfo());
        }
        _tmpFile.close();
        done(job->errorStatus() == SyncFileItem::NoStatus ? SyncFileItem::NormalError : job->errorStatus(), job->errorString(),
            ErrorCategory::General);
        return;
    }
    _item->_httpErrorCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    _item->_requestId = job->requestId();

    const QNetworkReply::NetworkError err = reply->error();
    if (err != QNetworkReply::NoError) {
        const bool badRangeHeader = job->resumeStart() > 0 && _item->_httpErrorCode == 416;
        if (badRangeHeader) {
            qCWarning(lcPropagateDownload) << "server replied 416 to our range request, trying again without";
            propagator()->_needsAnotherSync = true;
        }
        const bool fileNotFound = _item->_httpErrorCode == 404;
        if (fileNotFound) {
            qCWarning(lcPropagateDownload) << "server replied 404, assuming file was deleted";
        }
        if (_item->_httpErrorCode == 423) {
            qCWarning(lcPropagateDownload) << "server replied 423, file is Locked";
        }

        // An answer of another size than the listing gave is not the file,
        // not even in its start.
        const bool sizeMismatch = job->listedSizeMismatch();

        // Whatever was fetched of a file that is gone or a range that is wrong
        // is of no use; a partial file of the same version is kept to resume.
        if ((_tmpFile.exists() && _tmpFile.size() == 0) || badRangeHeader || fileNotFound || sizeMismatch) {
            _tmpFile.close();
            FileSystem::remove(_tmpFile.fileName());
            propagator()->_journalDb->setDownloadInfo(_item->_file, SyncJournalDb::DownloadInfo());
        }

        if (!_item->_directDownloadUrl.isEmpty() && err != QNetworkReply::OperationCanceledError) {
            qCInfo(lcPropagateDownload) << "Direct download of" << loggableDirectDownloadUrl(QUrl::fromUserInput(_item->_directDownloadUrl))
                                        << "failed. Retrying through fernhold.";
            _item->_directDownloadUrl.clear();
            _tmpFile.close();
            start();
            return;
        }

        if (err == QNetworkReply::OperationCanceledError && reply->property("fernhold-custom-soft-error-string").isValid()) {
            job->setErrorString(reply->property("fernhold-custom-soft-error-string").toString());
            job->setErrorStatus(SyncFileItem::SoftError);
        } else if (badRangeHeader) {
            job->setErrorStatus(SyncFileItem::SoftError);
        } else if (fileNotFound) {
            job->setErrorString(tr("File was deleted from server"));
            job->setErrorStatus(SyncFileItem::SoftError);
            propagator()->_journalDb->schedulePathForRemoteDiscovery(_item->_file);
        } else if (sizeMismatch) {
            // The next run lists the file again and fetches it whole; a server
            // that keeps answering so has the error escalate.
            job->setErrorStatus(SyncFileItem::SoftError);
            propagator()->_needsAnotherSync = true;
        }

        QByteArray errorBody;
        QString errorString = _item->_httpErrorCode >= 400 ? job->errorStringParsingBody(&errorBody) : job->errorString();
        SyncFileItem::Status status = job->errorStatus();
        if (status == SyncFileItem::NoStatus) {
            status = classifyError(err, _item->_httpErrorCode, &propagator()->_needsAnotherSync, errorBody);
        }
        _tmpFile.close();
        done(status, errorString, PropagatorJob::errorCategoryFromNetworkError(err));
        return;
    }

    _item->_responseTimeStamp = job->responseTimestamp();
    if (!job->etag().isEmpty()) {
        _item->_etag = parseEtag(job->etag().constData());
    }
    if (job->lastModified()) {
        _item->_modtime = job->lastModified();
        if (_item->_modtime < 1) {
            qCWarning(lcPropagateDownload) << "invalid modified time" << _item->_file << _item->_modtime;
        }
    }

    _tmpFile.close();
    // One look at the closed file serves every check below.
    const qint64 tmpFileSize = _tmpFile.size();

    // A compressed body has another length than the file; over HTTP/2 the
    // network layer hands it out decompressed.
    const QByteArray contentEncoding = reply->rawHeader("content-encoding").toLower();
    const bool isCompressed = (contentEncoding == "gzip" || contentEncoding == "deflate")
        && reply->attribute(QNetworkRequest::Http2WasUsedAttribute).toBool();
    if (!isCompressed) {
        const ContentLength length = ContentLength::read(reply->rawHeader("Content-Length"));
        const qint64 bodySize = length.isValid() ? length.value() : 0;
        if (length.problem() != ContentLength::Problem::Absent && bodySize == 0 && tmpFileSize > 0) {
            FileSystem::remove(_tmpFile.fileName());
            // A length that cannot be read is named for what is wrong with it.
            done(SyncFileItem::SoftError,
                length.isValid() ? QStringLiteral("Broken webserver returning empty content length for non-empty file on resume")
                                 : length.problemText(),
                ErrorCategory::General);
            return;
        }
        if (bodySize > 0 && bodySize != tmpFileSize - job->resumeStart()) {
            qCDebug(lcPropagateDownload) << bodySize << tmpFileSize << job->resumeStart();
            propagator()->_needsAnotherSync = true;
            done(SyncFileItem::SoftError, tr("The file could not be downloaded completely."), ErrorCategory::General);
            return;
        }
    }

    if (tmpFileSize == 0 && _item->_size > 0) {
        FileSystem::remove(_tmpFile.fileName());
        done(SyncFileItem::NormalError,
            tr("The downloaded file is empty, but the server said it should have been %1.").arg(Utility::octetsToString(_item->_size)),
            ErrorCategory::General);
        return;
    }

    if (job->errorStatus() != SyncFileItem::NoStatus) {
        // The reply ended well, the job did not: the body ended as the
        // connection framed it but short of the size the listing gave this
        // version of the file, or the last write failed.
        if (job->listedSizeMismatch()) {
            FileSystem::remove(_tmpFile.fileName());
            propagator()->_journalDb->setDownloadInfo(_item->_file, SyncJournalDb::DownloadInfo());
            propagator()->_needsAnotherSync = true;
            done(SyncFileItem::SoftError, job->errorString(), ErrorCategory::General);
            return;
        }
        done(job->errorStatus(), job->errorString(), ErrorCategory::General);
        return;
    }

    if (reply->rawHeader("FH-Conflict") == "1") {
        _conflictRecord.path = _item->_file.toUtf8();
        _conflictRecord.baseFileId = reply->rawHeader("FH-ConflictBaseFileId");
        _conflictRecord.baseEtag = reply->rawHeader("FH-ConflictBaseEtag");
        _conflictRecord.basePath = reply->rawHeader("FH-ConflictInitialBasePath");
        const QByteArray baseMtime = reply->rawHeader("FH-ConflictBaseMtime");
        if (!baseMtime.isEmpty()) {
            _conflictRecord.baseModtime = baseMtime.toLongLong();
        }
    }

    QByteArray checksumHeader = findBestChecksum(reply->rawHeader("FH-Checksum"));
    const QByteArray contentMd5Header = reply->rawHeader("Content-MD5");
    if (checksumHeader.isEmpty() && !contentMd5Header.isEmpty()) {
        checksumHeader = "MD5:" + contentMd5Header;
    }

    // When the checksum computed during the transfer is the server's, the
    // file is valid; anything else is left to the full check, which also
    // words the failure.
    _streamedChecksumHeader = job->streamingChecksumHeader();
    if (!checksumHeader.isEmpty() && _streamedChecksumHeader == checksumHeader) {
        QByteArray type;
        QByteArray checksum;
        parseChecksumHeader(checksumHeader, &type, &checksum);
        QMetaObject::invokeMethod(
            this, [this, type, checksum] { transmissionChecksumValidated(type, checksum); }, Qt::QueuedConnection);
        return;
    }

    auto *validator = new ValidateChecksumHeader(this);
    connect(validator, &ValidateChecksumHeader::validated, this, &PropagateDownloadFile::transmissionChecksumValidated);
    connect(validator, &ValidateChecksumHeader::validationFailed, this, &PropagateDownloadFile::slotChecksumFail);
    validator->start(_tmpFile.fileName(), checksumHeader);
}

bool PropagateDownloadFile::lockMakesReadOnly(bool ownTokenLockIsOwn) const
{
    if (_item->_locked != SyncFileItemEnums::LockStatus::LockedItem) {
        return false;
    }
    const bool ownLock = (_item->_lockOwnerType == SyncFileItemEnums::LockOwnerType::UserLock
                             || (ownTokenLockIsOwn && _item->_lockOwnerType == SyncFileItemEnums::LockOwnerType::TokenLock))
        && _item->_lockOwnerId == propagator()->account()->davUser();
    return !ownLock;
}

bool PropagateDownloadFile::permissionsMakeReadOnly() const
{
    return !_item->_remotePerm.isNull() && !_item->_remotePerm.hasPermission(RemotePermissions::PermWrite);
}

void PropagateDownloadFile::applyLockAndPermissions(const QString &path, bool ownTokenLockIsOwn)
{
    if (lockMakesReadOnly(ownTokenLockIsOwn)) {
        qCDebug(lcPropagateDownload) << path << "file is locked: making it read only";
        FileSystem::setFileReadOnly(path, true);
        return;
    }
    const bool readOnly = permissionsMakeReadOnly();
    qCDebug(lcPropagateDownload) << path << "file is not locked: making it" << (readOnly ? "read only" : "read write");
    FileSystem::setFileReadOnlyWeak(path, readOnly);
}

void PropagateDownloadFile::slotDownloadProgress(qint64 received, qint64 total)
{
    Q_UNUSED(total)
    if (!_job) {
        return;
    }
    _downloadProgress = received;
    propagator()->reportProgress(*_item, _resumeStart + received);
}

void PropagateDownloadFile::abort(PropagatorJob::AbortType abortType)
{
    if (!_awaitedFlush.isEmpty()) {
        // The file is in place: its record is written now, and the commit
        // that ends the run flushes the folder first.
        propagator()->flushFolderBeforeCommit(std::exchange(_awaitedFlush, QString()));
        updateMetadata(_awaitedFlushIsConflict);
    }
    if (_job && _job->reply()) {
        _job->reply()->abort();
    }
    if (abortType == AbortType::Asynchronous) {
        Q_EMIT abortFinished();
    }
}

void PropagateDownloadFile::leaveCommitWait()
{
    if (_inCommitWait) {
        _inCommitWait = false;
        propagator()->leaveCommitWait();
    }
}

void PropagateDownloadFile::done(SyncFileItem::Status status, const QString &errorString, ErrorCategory category)
{
    if (!_renamedInto.isEmpty()) {
        // Ended before its record: the name is made durable before the
        // next commit, whatever that commit records meanwhile.
        propagator()->flushFolderBeforeCommit(std::exchange(_renamedInto, QString()));
    }
    leaveCommitWait();
    restoreParentFolderPermissions();
    PropagateItemJob::done(status, errorString, category);
}

} // namespace FHX
