#pragma once

#include "e2ee/foldermetadata.h"
#include "core/syncfileitem.h"

#include <QtCore/QFileInfo>
#include <QtCore/QObject>
#include <QtCore/QString>

#include <memory>

class QFile;

namespace FHX {

class EncryptedFolderMetadataHandler;
class FernholdPropagator;

// The companion of a file download whose parent folder is end-to-end
// encrypted: before the download it reads the parent folder's metadata and
// finds the file's entry (its key and initialization vector); afterwards it
// decrypts the downloaded temporary file into a second hidden temporary file
// beside the target. It only reads metadata and never locks the folder.
class PropagateDownloadEncrypted : public QObject
{
    Q_OBJECT

public:
    PropagateDownloadEncrypted(FernholdPropagator *propagator, const QString &localParentPath, SyncFileItemPtr item,
        QObject *parent = nullptr);
    ~PropagateDownloadEncrypted() override;

    // Ends with fileMetadataFound() or failed().
    void start();

    // Decrypts the downloaded file; on true `tmpFile` names the decrypted
    // temporary file and the encrypted one is gone. On false nothing
    // decrypted is left on disk and errorString() says why.
    bool decryptFile(QFile &tmpFile);
    QString errorString() const { return _errorString; }

Q_SIGNALS:
    void fileMetadataFound();
    void failed();

private Q_SLOTS:
    void slotFetchMetadataJobFinished(int statusCode, const QString &message);

private:
    FernholdPropagator *_propagator;
    QString _localParentPath;
    SyncFileItemPtr _item;
    QFileInfo _info;
    FolderMetadata::EncryptedFile _encryptedInfo;
    QString _errorString;
    QString _remoteParentPath;
    std::unique_ptr<EncryptedFolderMetadataHandler> _encryptedFolderMetadataHandler;
};

} // namespace FHX
