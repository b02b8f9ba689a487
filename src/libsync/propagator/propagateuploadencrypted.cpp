/*
 * Prepares one item for upload into an end-to-end encrypted folder. It fetches the folder's
 * metadata, gives the item an entry with key, vector and encrypted name, writes an encrypted copy
 * of a file to a private temporary folder, and uploads the changed metadata. The finalized signal
 * then hands the copy's path, the remote path and the size to the uploader. The metadata handler
 * created by start() is shared by the later steps, and the caller ends the sequence with
 * unlockFolder() once the transfer is over.
 */
#include "propagator/propagateuploadencrypted.h"

#include "account/account.h"
#include "account/capabilities.h"
#include "common/filesystembase.h"
#include "common/syncjournaldb.h"
#include "common/utility.h"
#include "e2ee/encryptionhelper.h"
#include "e2ee/foldermetadata.h"
#include "propagator/fernholdpropagator.h"
#include "core/filesystem.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QLoggingCategory>
#include <QtCore/QMimeDatabase>
#include <QtCore/QTemporaryDir>

namespace FHX {

Q_LOGGING_CATEGORY(lcPropagateUploadEncrypted, "stratovel.sync.propagator.upload.encrypted", QtInfoMsg)

namespace {
    // Both lengths count bytes, so 16 stands for 128 bits.
    constexpr int keyLength = 16;
    constexpr int ivLength = 16;
    const QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
}

PropagateUploadEncrypted::PropagateUploadEncrypted(FernholdPropagator *propagator, const QString &remoteParentPath,
    SyncFileItemPtr item, QObject *parent)
    : QObject(parent)
    , _propagator(propagator)
    , _remoteParentPath(Utility::noLeadingSlashPath(remoteParentPath))
    , _item(std::move(item))
{
    // Joins the sync root's remote path and the parent path without outer slashes: "/Docs" and
    // "/A/B" give "Docs/A/B". The trailing slash is cut because an empty parent would otherwise
    // leave "Docs/".
    _remoteParentAbsolutePath =
        Utility::noTrailingSlashPath(Utility::trailingSlashPath(Utility::noLeadingSlashPath(_propagator->remotePath())) + _remoteParentPath);
}

// Covers an upload dropped halfway: the encrypted copy goes with this object even if
// unlockFolder() was never called.
PropagateUploadEncrypted::~PropagateUploadEncrypted()
{
    removeEncryptedCopy();
}

void PropagateUploadEncrypted::start()
{
    const QString relativePath = Utility::fullRemotePathToRemoteSyncRootRelative(_remoteParentAbsolutePath, _propagator->remotePath());
    SyncJournalFileRecord rootRecord;
    // The handler needs the path of the encrypted root folder above this one. Without a valid
    // record nothing is fetched and no handler exists, so a later unlockFolder() reports success
    // straight away.
    if (!_propagator->_journalDb->getRootE2eFolderRecord(relativePath, &rootRecord) || !rootRecord.isValid()) {
        Q_EMIT error();
        return;
    }

    _encryptedFolderMetadataHandler = std::make_unique<EncryptedFolderMetadataHandler>(_propagator->account(), _remoteParentAbsolutePath,
        _propagator->remotePath(), _propagator->_journalDb, rootRecord.path());
    connect(_encryptedFolderMetadataHandler.get(), &EncryptedFolderMetadataHandler::fetchFinished, this,
        &PropagateUploadEncrypted::slotFetchMetadataJobFinished);
    _encryptedFolderMetadataHandler->fetchMetadata(EncryptedFolderMetadataHandler::FetchMode::AllowEmptyMetadata);
}

// Empty until start() has created the handler; the two lock queries below likewise answer false
// until then.
QByteArray PropagateUploadEncrypted::folderToken() const
{
    return _encryptedFolderMetadataHandler ? _encryptedFolderMetadataHandler->folderToken() : QByteArray();
}

bool PropagateUploadEncrypted::isFolderLocked() const
{
    return _encryptedFolderMetadataHandler && _encryptedFolderMetadataHandler->isFolderLocked();
}

bool PropagateUploadEncrypted::isUnlockRunning() const
{
    return _encryptedFolderMetadataHandler && _encryptedFolderMetadataHandler->isUnlockRunning();
}

// Does the main work once the metadata is there. Each failure emits the error signal and returns
// before the metadata is uploaded, so the server's metadata stays as it was.
void PropagateUploadEncrypted::slotFetchMetadataJobFinished(int statusCode, const QString &message)
{
    qCDebug(lcPropagateUploadEncrypted) << "Metadata Received, Preparing it for the new file." << message;

    if (statusCode != 200) {
        Q_EMIT error();
        return;
    }

    const auto metadata = _encryptedFolderMetadataHandler->folderMetadata();
    if (!metadata || !metadata->isValid()) {
        qCWarning(lcPropagateUploadEncrypted) << "There was an error encrypting the file, aborting upload. Invalid metadata.";
        Q_EMIT error();
        return;
    }

    const QString localFilePath = _propagator->fullLocalPath(_item->_file);
    const QString fileName = QFileInfo(localFilePath).fileName();

    FolderMetadata::EncryptedFile encryptedFile;
    bool found = false;
    const auto files = metadata->files();
    for (const auto &file : files) {
        // The last entry of that name wins.
        if (file.originalFilename == fileName) {
            encryptedFile = file;
            found = true;
        }
    }

    // An existing entry keeps its key and encrypted name, so a changed file goes up under the same
    // remote name as before. A new name gets both at random.
    if (!found) {
        encryptedFile.encryptionKey = EncryptionHelper::generateRandom(keyLength);
        encryptedFile.encryptedFilename = QString::fromLatin1(EncryptionHelper::generateRandomFilename());
        encryptedFile.originalFilename = fileName;
        QString mimetype = QMimeDatabase().mimeTypeForFile(localFilePath).name();
        // Qt reports a local folder as "inode/directory"; the metadata carries the WebDAV style
        // name for it instead.
        if (mimetype == QLatin1String("inode/directory")) {
            mimetype = QStringLiteral("httpd/unix-directory");
        }
        encryptedFile.mimetype = mimetype.toLocal8Bit();
    }

    // Every upload, even of an existing entry, gets a fresh vector.
    encryptedFile.initializationVector = EncryptionHelper::generateRandom(ivLength);
    // The check also covers a key taken from an existing entry: one of 32 bytes, for example, ends
    // the upload here instead of being used.
    if (encryptedFile.encryptionKey.size() != keyLength || encryptedFile.initializationVector.size() != ivLength
        || encryptedFile.encryptedFilename.isEmpty()) {
        // The random generator failed: nothing may be encrypted with what it gave.
        qCWarning(lcPropagateUploadEncrypted) << "There was an error encrypting the file, aborting upload.";
        Q_EMIT error();
        return;
    }

    // Relative to the sync root: parent "A/B" and encrypted name "3f9c" give "A/B/3f9c". The item
    // is changed here already, before the encryption below has succeeded.
    _item->_encryptedFileName = Utility::trailingSlashPath(_remoteParentPath) + encryptedFile.encryptedFilename;
    _item->_e2eEncryptionStatusRemote = metadata->existingMetadataEncryptionStatus();
    _item->_e2eEncryptionServerCapability =
        EncryptionStatusEnums::itemEncryptionStatusFromApiVersion(_propagator->account()->capabilities().clientSideEncryptionVersion());

    qCDebug(lcPropagateUploadEncrypted) << "Creating the encrypted file.";

    // A folder has no content to encrypt, so the bare encrypted name is enough and no private
    // folder is made.
    if (_item->isDirectory()) {
        _completeFileName = encryptedFile.encryptedFilename;
    } else {
        // The encrypted copy goes into a folder of its own that only the user
        // can enter, not beside other users' files in the shared temporary
        // folder.
        _privateFolder = std::make_unique<QTemporaryDir>(QDir::tempPath() + QLatin1String("/tessarine-upload-XXXXXX"));
        // The folder needs the execute right as well, since without it even the owner could not
        // reach the files inside; the copy itself gets read and write alone.
        if (!_privateFolder->isValid()
            || !QFile::setPermissions(_privateFolder->path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner)) {
            qCWarning(lcPropagateUploadEncrypted) << "There was an error encrypting the file, aborting upload.";
            _privateFolder.reset();
            Q_EMIT error();
            return;
        }

        QFile input(localFilePath);
        // NewOnly makes the open fail if the name already exists, so nothing is written into a
        // file made by someone else. The file is closed again before it is passed to the
        // encryption.
        QFile output(_privateFolder->filePath(encryptedFile.encryptedFilename));
        // Created private before a byte is written into it.
        const bool created = output.open(QIODevice::WriteOnly | QIODevice::NewOnly) && output.setPermissions(ownerOnly);
        output.close();
        QByteArray tag;
        if (!created || !EncryptionHelper::fileEncryption(encryptedFile.encryptionKey, encryptedFile.initializationVector, &input, &output, tag)) {
            qCWarning(lcPropagateUploadEncrypted) << "There was an error encrypting the file, aborting upload.";
            removeEncryptedCopy();
            Q_EMIT error();
            return;
        }
        // The tag exists only after the whole file has been encrypted, which is why the entry is
        // added to the metadata after this step and not before.
        encryptedFile.authenticationTag = tag;
        _completeFileName = output.fileName();
    }

    qCDebug(lcPropagateUploadEncrypted) << "Creating the metadata for the encrypted file.";
    metadata->addEncryptedFile(encryptedFile);

    qCDebug(lcPropagateUploadEncrypted) << "Metadata created, sending to the server.";
    connect(_encryptedFolderMetadataHandler.get(), &EncryptedFolderMetadataHandler::uploadFinished, this,
        &PropagateUploadEncrypted::slotUploadMetadataFinished);
    // The folder stays locked after the metadata is stored, because the content still has to
    // follow; unlockFolder() releases it.
    _encryptedFolderMetadataHandler->uploadMetadata(EncryptedFolderMetadataHandler::UploadMode::KeepLock);
}

void PropagateUploadEncrypted::slotUploadMetadataFinished(int statusCode, const QString &message)
{
    // A status other than 200 means the server did not confirm the new entry, so the content must
    // not be sent: the copy is deleted and the uploader never gets the finalized signal.
    if (statusCode != 200) {
        qCWarning(lcPropagateUploadEncrypted) << "Update metadata error for folder" << _encryptedFolderMetadataHandler->folderId()
                                              << "with error" << message;
        qCDebug(lcPropagateUploadEncrypted) << "Unlocking the folder.";
        removeEncryptedCopy();
        Q_EMIT error();
        return;
    }

    qCDebug(lcPropagateUploadEncrypted) << "Uploading of the metadata success, Encrypting the file";
    const QFileInfo outputInfo(_completeFileName);
    qCDebug(lcPropagateUploadEncrypted) << "Encrypted Info:" << outputInfo.path() << outputInfo.fileName() << outputInfo.size();
    qCDebug(lcPropagateUploadEncrypted) << "Finalizing the upload part, now the actuall uploader will take over";

    // The size is that of the encrypted copy, which is what gets sent, not that of the local file.
    // A folder counts as 0.
    const qulonglong size = _item->isDirectory() ? 0 : static_cast<qulonglong>(FileSystem::getSize(_completeFileName));
    // For a file the first argument is the full path of the copy. For a folder named "3f9c" it is
    // "./3f9c", since QFileInfo gives "." as the path of a bare name.
    Q_EMIT finalized(outputInfo.path() + QLatin1Char('/') + outputInfo.fileName(),
        Utility::trailingSlashPath(_remoteParentPath) + outputInfo.fileName(), size);
}

// Call this after the transfer has ended, whether it worked or not, because the copy being
// uploaded is deleted first. The result is passed on to the handler, and the answer arrives
// through the folderUnlocked signal.
void PropagateUploadEncrypted::unlockFolder(EncryptedFolderMetadataHandler::UnlockFolderWithResult result)
{
    // The transfer has ended either way: the encrypted copy is of no further use.
    removeEncryptedCopy();
    if (!_encryptedFolderMetadataHandler) {
        // Without a handler start() never got as far as contacting the server, so there is no lock
        // to release; 204 tells the caller so in the form of a normal success.
        Q_EMIT folderUnlocked(QByteArray(), 204);
        return;
    }
    // The unique connection keeps a second call from forwarding the handler's signal twice.
    connect(_encryptedFolderMetadataHandler.get(), &EncryptedFolderMetadataHandler::folderUnlocked, this,
        &PropagateUploadEncrypted::folderUnlocked, Qt::UniqueConnection);
    _encryptedFolderMetadataHandler->unlockFolder(result);
}

// Can be called repeatedly: after the first call the pointer is null and nothing happens. The same
// holds for folders, which never have a private folder.
void PropagateUploadEncrypted::removeEncryptedCopy()
{
    if (_privateFolder) {
        _privateFolder->remove();
        _privateFolder.reset();
    }
}

} // namespace FHX
