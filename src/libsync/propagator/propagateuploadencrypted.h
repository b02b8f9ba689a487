#pragma once

#include "e2ee/encryptedfoldermetadatahandler.h"
#include "core/syncfileitem.h"

#include <QtCore/QByteArray>
#include <QtCore/QObject>
#include <QtCore/QString>

#include <memory>

class QTemporaryDir;

namespace FHX {

class FernholdPropagator;

// Prepares the upload of one file, or the creation of one directory, inside
// an end-to-end encrypted folder: reads the parent folder's metadata, finds or
// makes the item's entry, encrypts the file into a private temporary copy
// named by the entry's random name, and uploads the metadata keeping the
// parent folder locked. The caller then transfers under folderToken() and
// asks for the unlock: with Failure when its transfer failed, so that the
// server drops the metadata that no longer matches what it holds.
//
// The encrypted copy lives in a folder of its own that only the user can
// enter; it is removed once the folder is unlocked, and at the latest with
// this object.
class PropagateUploadEncrypted : public QObject
{
    Q_OBJECT

public:
    PropagateUploadEncrypted(FernholdPropagator *propagator, const QString &remoteParentPath, SyncFileItemPtr item,
        QObject *parent = nullptr);
    ~PropagateUploadEncrypted() override;

    // Ends with finalized() or error(); the error for a parent outside any
    // encrypted tree comes before start() returns.
    void start();

    // The parent folder's lock token, empty before it was locked.
    QByteArray folderToken() const;
    bool isFolderLocked() const;
    bool isUnlockRunning() const;

    // Releases the parent folder's lock; ends with folderUnlocked().
    void unlockFolder(EncryptedFolderMetadataHandler::UnlockFolderWithResult result =
                          EncryptedFolderMetadataHandler::UnlockFolderWithResult::Success);

Q_SIGNALS:
    // The metadata is on the server: `path` is the local file to send (the
    // encrypted copy), `filename` its remote name relative to the sync root.
    void finalized(const QString &path, const QString &filename, qulonglong size);
    void error();
    void folderUnlocked(const QByteArray &folderId, int httpStatus);

private Q_SLOTS:
    void slotFetchMetadataJobFinished(int statusCode, const QString &message);
    void slotUploadMetadataFinished(int statusCode, const QString &message);

private:
    void removeEncryptedCopy();

    FernholdPropagator *_propagator;
    QString _remoteParentPath;
    SyncFileItemPtr _item;
    QString _remoteParentAbsolutePath;
    QString _completeFileName;
    std::unique_ptr<EncryptedFolderMetadataHandler> _encryptedFolderMetadataHandler;
    std::unique_ptr<QTemporaryDir> _privateFolder;
};

} // namespace FHX
