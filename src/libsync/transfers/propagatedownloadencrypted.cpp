/*
 * Brackets the download of an end-to-end encrypted file. The constructor works out the remote
 * parent folder, start() looks up its encrypted root in the journal and fetches the folder
 * metadata, and the fetch slot searches that for the file's entry and keeps it in _encryptedInfo.
 * decryptFile() later takes key and vector from that entry, so it must run only after
 * fileMetadataFound().
 */
#include "transfers/propagatedownloadencrypted.h"

#include "common/filesystembase.h"
#include "common/syncjournaldb.h"
#include "common/utility.h"
#include "e2ee/encryptedfoldermetadatahandler.h"
#include "e2ee/encryptionhelper.h"
#include "propagator/fernholdpropagator.h"
#include "transfers/propagatedownload.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QLoggingCategory>

namespace FHX {

Q_LOGGING_CATEGORY(lcPropagateDownloadEncrypted, "stratovel.sync.propagator.download.encrypted", QtInfoMsg)

PropagateDownloadEncrypted::PropagateDownloadEncrypted(FernholdPropagator *propagator, const QString &localParentPath,
    SyncFileItemPtr item, QObject *parent)
    : QObject(parent)
    , _propagator(propagator)
    , _localParentPath(localParentPath)
    , _item(std::move(item))
    , _info(_item->_file)
{
    // The strings are joined without a separator, so the root has to bring its own trailing slash:
    // "Docs/" and "a/b" give "Docs/a/b", and the parent becomes "Docs/a". The encrypted name is
    // preferred because the server knows the file by it.
    const QString root = Utility::noLeadingSlashPath(_propagator->remotePath());
    const QString remoteFilename = _item->_encryptedFileName.isEmpty() ? _item->_file : _item->_encryptedFileName;
    const QString remotePath = root + remoteFilename;
    _remoteParentPath = remotePath.left(remotePath.lastIndexOf(QLatin1Char('/')));
}

// Defined here, where EncryptedFolderMetadataHandler is a complete type; the header only declares
// it, and the unique_ptr member could not be destroyed there.
PropagateDownloadEncrypted::~PropagateDownloadEncrypted() = default;

void PropagateDownloadEncrypted::start()
{
    // _remoteParentPath carries the remote root in front, while the journal is asked with the path
    // relative to it.
    const QString relativePath = Utility::fullRemotePathToRemoteSyncRootRelative(_remoteParentPath, _propagator->remotePath());
    SyncJournalFileRecord rootRecord;
    if (!_propagator->_journalDb->getRootE2eFolderRecord(relativePath, &rootRecord) || !rootRecord.isValid()) {
        Q_EMIT failed();
        return;
    }

    // Kept as a member because the result arrives later through the slot, which reads the metadata
    // from this same handler.
    _encryptedFolderMetadataHandler = std::make_unique<EncryptedFolderMetadataHandler>(_propagator->account(), _remoteParentPath,
        _propagator->remotePath(), _propagator->_journalDb, rootRecord.path());
    connect(_encryptedFolderMetadataHandler.get(), &EncryptedFolderMetadataHandler::fetchFinished, this,
        &PropagateDownloadEncrypted::slotFetchMetadataJobFinished);
    _encryptedFolderMetadataHandler->fetchMetadata(EncryptedFolderMetadataHandler::FetchMode::AllowEmptyMetadata);
}

void PropagateDownloadEncrypted::slotFetchMetadataJobFinished(int statusCode, const QString &message)
{
    if (statusCode != 200) {
        qCCritical(lcPropagateDownloadEncrypted) << "Failed to find encrypted metadata information of remote file" << _info.fileName()
                                                 << message;
        Q_EMIT failed();
        return;
    }

    qCDebug(lcPropagateDownloadEncrypted) << "Metadata Received reading" << _item->_instruction << _item->_file << _item->_encryptedFileName;

    const auto metadata = _encryptedFolderMetadataHandler->folderMetadata();
    if (!metadata || !metadata->isValid()) {
        Q_EMIT failed();
        qCCritical(lcPropagateDownloadEncrypted) << "Failed to find encrypted metadata information of remote file" << _info.fileName();
        return;
    }

    // Only the last path segment is compared: "x/y/abc" gives "abc". Without a slash lastIndexOf
    // returns -1, so mid(0) keeps the whole name.
    const QString wanted = _item->_encryptedFileName.mid(_item->_encryptedFileName.lastIndexOf(QLatin1Char('/')) + 1);
    const auto files = metadata->files();
    for (const auto &file : files) {
        if (file.encryptedFilename == wanted) {
            // Stored before the signal, since a directly connected receiver runs inside the emit
            // and may already rely on it.
            _encryptedInfo = file;
            qCDebug(lcPropagateDownloadEncrypted) << "Found matching encrypted metadata for file, starting download";
            Q_EMIT fileMetadataFound();
            return;
        }
    }

    // No match is a failure: without an entry there is no key or vector to decrypt with.
    qCCritical(lcPropagateDownloadEncrypted) << "Failed to find matching encrypted metadata for file, starting download of remote file"
                                             << _info.fileName();
    Q_EMIT failed();
}

bool PropagateDownloadEncrypted::decryptFile(QFile &tmpFile)
{
    _errorString.clear();
    const QString tmpFileName = createDownloadTmpFileName(_item->_file + QLatin1String("_dec"));
    qCDebug(lcPropagateDownloadEncrypted) << "Content Checksum Computed starting decryption" << tmpFileName;

    // Closing flushes writes still buffered in the QFile, so decryption reads the complete
    // download.
    tmpFile.close();
    QFile output(_propagator->fullLocalPath(tmpFileName));
    if (!EncryptionHelper::fileDecryption(_encryptedInfo.encryptionKey, _encryptedInfo.initializationVector, &tmpFile, &output)) {
        // Whatever was written before the tag check failed is unauthenticated
        // and must not stay beside the target.
        output.close();
        if (output.exists()) {
            FileSystem::remove(output.fileName());
        }
        _errorString = tr("File %1 could not be decrypted: its content does not match its encryption information.")
                           .arg(QDir::toNativeSeparators(_item->_file));
        return false;
    }

    qCDebug(lcPropagateDownloadEncrypted) << "Decryption finished" << tmpFile.fileName() << output.fileName();

    tmpFile.close();
    output.close();

    if (!tmpFile.remove()) {
        qCWarning(lcPropagateDownloadEncrypted) << "Failed to remove temporary file" << tmpFile.errorString();
        _errorString = tmpFile.errorString();
        // The caller still names the encrypted file; the decrypted copy would
        // only be left behind.
        FileSystem::remove(output.fileName());
        return false;
    }

    // QFile takes a new name only while closed, hence the close further up. The caller's own
    // object now refers to the decrypted file.
    tmpFile.setFileName(output.fileName());
    return true;
}

} // namespace FHX
