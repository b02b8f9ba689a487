#include "propagator/propagateremotedeleteencrypted.h"

#include "common/asserts.h"
#include "e2ee/foldermetadata.h"
#include "propagator/fernholdpropagator.h"
#include "propagator/fernholdpropagator_p.h"

#include <QtCore/QFileInfo>

namespace FHX {

Q_LOGGING_CATEGORY(lcPropagateRemoteDeleteEncrypted, "stratovel.sync.propagator.remove.encrypted", QtDebugMsg)

PropagateRemoteDeleteEncrypted::PropagateRemoteDeleteEncrypted(FernholdPropagator *propagator, SyncFileItemPtr item, QObject *parent)
    : BasePropagateRemoteDeleteEncrypted(propagator, std::move(item), parent)
{
}

QByteArray PropagateRemoteDeleteEncrypted::discoveredFile() const
{
    // Only the version discovery saw goes (for good, past the server's
    // trash): another device's edit since then fails the request, the
    // metadata is rolled back with the lock, and the next run keeps the
    // edit. A folder holds no condition of its own.
    return isDirectory() ? QByteArray() : ifMatchAsDiscovered(*_item);
}

void PropagateRemoteDeleteEncrypted::start()
{
    FHX_ASSERT(!_item->_encryptedFileName.isEmpty());

    // The folder that holds the item, named as the server knows it.
    const QFileInfo info(_item->_encryptedFileName);
    fetchMetadataForPath(info.path());
}

void PropagateRemoteDeleteEncrypted::slotFetchMetadataJobFinished(int statusCode, const QString &message)
{
    if (statusCode == 404) {
        qCDebug(lcPropagateRemoteDeleteEncrypted) << "Metadata not found, but let's proceed with removing the file anyway.";
        deleteRemoteItem(_item->_encryptedFileName, discoveredFile());
        return;
    }

    const auto metadata = folderMetadata();
    if (!metadata || !metadata->isValid()) {
        keepFirstErrorString(message);
        taskFailed();
        return;
    }

    qCDebug(lcPropagateRemoteDeleteEncrypted) << "Metadata Received, preparing it for removal of the file";

    const QString fileName = QFileInfo(propagator()->fullLocalPath(_item->_file)).fileName();
    const auto files = metadata->files();
    for (const auto &file : files) {
        if (file.originalFilename == fileName) {
            metadata->removeEncryptedFile(file);
            qCDebug(lcPropagateRemoteDeleteEncrypted) << "Metadata updated, sending to the server.";
            uploadMetadata(EncryptedFolderMetadataHandler::UploadMode::KeepLock);
            return;
        }
    }

    // The metadata does not know the item: nothing to change there.
    deleteRemoteItem(_item->_encryptedFileName, discoveredFile());
}

void PropagateRemoteDeleteEncrypted::slotUpdateMetadataJobFinished(int statusCode, const QString &message)
{
    if (statusCode != 200) {
        // Deleting now would leave the metadata naming a file the server no
        // longer has; the item stays and the next run tries again.
        qCWarning(lcPropagateRemoteDeleteEncrypted) << "Metadata upload failed with" << statusCode << message;
        keepFirstErrorString(message);
        taskFailed();
        return;
    }

    deleteRemoteItem(_item->_encryptedFileName, discoveredFile());
}

void PropagateRemoteDeleteEncrypted::slotFolderUnLockFinished(const QByteArray &folderId, int statusCode)
{
    BasePropagateRemoteDeleteEncrypted::slotFolderUnLockFinished(folderId, statusCode);
    if (statusCode != 200) {
        // Either another unlock is on its way or the outcome went out already.
        return;
    }
    emitFinished(!isTaskFailed());
}

} // namespace FHX
