/*
 * Encrypts an existing remote folder in a chain of asynchronous steps. The constructor prepares
 * the metadata handler, start() asks the server to set the folder's encryption flag, and only when
 * that succeeds is the journal record marked and the first metadata built and uploaded. Trouble
 * with marking the record is merely logged, whereas a refused flag, a failed lookup of the
 * encrypted root or failed metadata ends the job with an Error. The result leaves through
 * finished(), with errorString() holding the message where a step supplied one.
 */
#include "propagator/encryptfolderjob.h"

#include "account/account.h"
#include "account/capabilities.h"
#include "common/syncjournaldb.h"
#include "common/syncjournalfilerecord.h"
#include "common/utility.h"
#include "e2ee/encryptedfoldermetadatahandler.h"
#include "e2ee/foldermetadata.h"
#include "e2ee/rootencryptedfolderinfo.h"
#include "e2ee/setencryptionflagapijob.h"
#include "core/syncfileitem.h"
#include "propagator/fernholdpropagator.h"

#include <QtCore/QLoggingCategory>

namespace FHX {

Q_LOGGING_CATEGORY(lcEncryptFolderJob, "stratovel.sync.propagator.encryptfolder", QtInfoMsg)

EncryptFolderJob::EncryptFolderJob(const AccountPtr &account,
    SyncJournalDb *journal,
    const QString &path,
    const QString &pathNonEncrypted,
    const QString &remoteSyncRootPath,
    const QByteArray &fileId,
    FernholdPropagator *propagator,
    SyncFileItemPtr item,
    QObject *parent)
    : QObject(parent)
    , _account(account)
    , _journal(journal)
    , _path(path)
    , _pathNonEncrypted(pathNonEncrypted)
    , _remoteSyncRootPath(remoteSyncRootPath)
    , _fileId(fileId)
    , _propagator(propagator)
    , _item(std::move(item))
{
    // The journal is searched by the path relative to the sync root, while the handler gets the
    // path with the root in front, hence the two forms.
    const QString relativePath = Utility::fullRemotePathToRemoteSyncRootRelative(currentPath(), _remoteSyncRootPath);
    const QString fullRemotePath = Utility::trailingSlashPath(Utility::noLeadingSlashPath(_remoteSyncRootPath)) + relativePath;
    // Without a journal, or when nothing is found, this stays a default record and the handler is
    // made with that record's path.
    SyncJournalFileRecord rootRecord;
    if (_journal) {
        _journal->getRootE2eFolderRecord(relativePath, &rootRecord);
    }
    _encryptedFolderMetadataHandler = std::make_unique<EncryptedFolderMetadataHandler>(_account,
        fullRemotePath,
        _remoteSyncRootPath,
        _journal,
        rootRecord.path());
}

// Defined here because the header only forward-declares EncryptedFolderMetadataHandler, and
// destroying the unique_ptr needs the complete type.
EncryptFolderJob::~EncryptFolderJob() = default;

// The plain name wins when there is one. The handler's path and the journal lookups all go through
// here, so they speak of the same folder.
QString EncryptFolderJob::currentPath() const
{
    return _pathNonEncrypted.isEmpty() ? _path : _pathNonEncrypted;
}

void EncryptFolderJob::start()
{
    slotSetEncryptionFlag();
}

QString EncryptFolderJob::errorString() const
{
    return _errorString;
}

void EncryptFolderJob::slotSetEncryptionFlag()
{
    // The request is a child of this job and so cannot outlive it. Both signals are connected
    // before it starts.
    auto *job = new SetEncryptionFlagApiJob(_account, _fileId, SetEncryptionFlagApiJob::Set, this);
    connect(job, &SetEncryptionFlagApiJob::success, this, &EncryptFolderJob::slotEncryptionFlagSuccess);
    connect(job, &SetEncryptionFlagApiJob::error, this, &EncryptFolderJob::slotEncryptionFlagError);
    job->start();
}

void EncryptFolderJob::slotEncryptionFlagError(const QByteArray &folderId, int httpReturnCode, const QString &errorMessage)
{
    qDebug() << "Error on the encryption flag of" << folderId << "HTTP code:" << httpReturnCode;
    // Set before finished() is emitted, so a receiver that reads errorString() from its slot gets
    // this message.
    _errorString = errorMessage;
    Q_EMIT finished(Error, EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted);
}

void EncryptFolderJob::slotEncryptionFlagSuccess(const QByteArray &folderId)
{
    // The status of the metadata this server takes: a record marked newer
    // than its metadata would refuse that metadata as a downgrade later.
    const auto itemStatus = EncryptionStatusEnums::itemEncryptionStatusFromApiVersion(_account->capabilities().clientSideEncryptionVersion());
    const auto recordStatus = EncryptionStatusEnums::itemEncryptionStatusToDbStatus(itemStatus);

    SyncJournalFileRecord record;
    if (_journal && !_journal->getFileRecord(currentPath(), &record)) {
        qCWarning(lcEncryptFolderJob) << "could not get file from local DB" << currentPath();
    }

    // A missing record can only be created when the constructor got both a propagator and an item;
    // otherwise the job goes on without one.
    if (!record.isValid()) {
        if (_propagator && _item) {
            qCWarning(lcEncryptFolderJob) << "No valid record found in local DB for fileId" << folderId << "going to create it now...";
            // Set first because updateMetadata builds the journal record from the item. The record
            // is then read back so that the check below sees what was stored.
            _item->_e2eEncryptionStatus = itemStatus;
            const auto updateResult = _propagator->updateMetadata(*_item, Vfs::AllMetadata);
            if (updateResult && _journal) {
                _journal->getFileRecord(currentPath(), &record);
            }
        } else {
            qCWarning(lcEncryptFolderJob) << "No valid record found in local DB for fileId" << folderId;
        }
    }

    // The record is only ever filled from the journal, so a valid one also means `_journal` is not
    // null. A record that already has an encryption status is left as it is.
    if (record.isValid() && record._encryptionStatus == EncryptionStatusEnums::JournalDbEncryptionStatus::NotEncrypted) {
        record._encryptionStatus = recordStatus;
        const auto result = _journal->setFileRecord(record);
        if (!result) {
            qCWarning(lcEncryptFolderJob) << "Error when setting the file record to the database" << record.path() << result.error();
        }
    }

    // Reached whether or not the record could be found or written.
    uploadMetadata();
}

void EncryptFolderJob::uploadMetadata()
{
    const QString relativePath = Utility::fullRemotePathToRemoteSyncRootRelative(currentPath(), _remoteSyncRootPath);
    SyncJournalFileRecord rootRecord;
    // Here the journal is required: without it, or when the lookup itself fails, it cannot be told
    // whether the folder is a root or lies inside an encrypted one.
    if (!_journal || !_journal->getRootE2eFolderRecord(relativePath, &rootRecord)) {
        Q_EMIT finished(Error, EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted);
        return;
    }

    const RootEncryptedFolderInfo rootInfo(RootEncryptedFolderInfo::createRootPath(relativePath, rootRecord.path()),
        QByteArray(),
        QByteArray(),
        QSet<QByteArray>(),
        0);
    // A root path of "/" makes this folder the top of its own encrypted tree; any other path makes
    // it nested below the folder at that path.
    const auto folderType = rootInfo.path == QStringLiteral("/") ? FolderMetadata::FolderType::Root : FolderMetadata::FolderType::Nested;
    const QSharedPointer<FolderMetadata> metadata(
        new FolderMetadata(_account, _remoteSyncRootPath, QByteArray(), rootInfo, QByteArray(), folderType));

    // The metadata reports through a signal when it is ready. The captured pointer keeps it alive
    // after this method returns, and with this job as context the lambda does not run once the job
    // is gone.
    connect(metadata.data(), &FolderMetadata::setupComplete, this, [this, metadata] {
        // Invalid metadata and an encryption that yields nothing both end up as an empty array, so
        // one check covers the two.
        const QByteArray encrypted = metadata->isValid() ? metadata->encryptedMetadata() : QByteArray();
        if (encrypted.isEmpty()) {
            _errorString = tr("Could not generate the metadata for encryption, Unlocking the folder.\n"
                              "This can be an issue with your OpenSSL libraries.");
            Q_EMIT finished(Error, EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted);
            return;
        }
        // The handler must have the metadata and the folder id before the upload, as nothing is
        // fetched from the server here. The same metadata is read back from it when the upload is
        // done.
        _encryptedFolderMetadataHandler->setPrefetchedMetadataAndId(metadata, _fileId);
        connect(_encryptedFolderMetadataHandler.get(), &EncryptedFolderMetadataHandler::uploadFinished,
            this, &EncryptFolderJob::slotUploadMetadataFinished);
        // This job has no unlock step of its own, so the handler is told not to keep the lock
        // after the upload.
        _encryptedFolderMetadataHandler->uploadMetadata(EncryptedFolderMetadataHandler::UploadMode::DoNotKeepLock);
    });
}

void EncryptFolderJob::slotUploadMetadataFinished(int statusCode, const QString &message)
{
    // Only 200 counts as success; any other code, including the rest of the 2xx range, ends the
    // job with an Error.
    if (statusCode != 200) {
        qCWarning(lcEncryptFolderJob) << "Update metadata error for folder" << _encryptedFolderMetadataHandler->folderId() << "with error"
                                      << message;
        qCDebug(lcEncryptFolderJob) << "Unlocking the folder.";
        _errorString = message;
        Q_EMIT finished(Error, EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted);
        return;
    }
    const auto folderMetadata = _encryptedFolderMetadataHandler->folderMetadata();
    // The status reported is that of the metadata just uploaded, not the one derived earlier from
    // the server's capabilities for the journal.
    Q_EMIT finished(Success, folderMetadata->encryptedMetadataEncryptionStatus());
}

} // namespace FHX
