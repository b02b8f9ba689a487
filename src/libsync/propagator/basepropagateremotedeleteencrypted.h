#pragma once

#include "e2ee/encryptedfoldermetadatahandler.h"
#include "core/syncfileitem.h"
#include "tessarinesynclib.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QSharedPointer>
#include <QtNetwork/QNetworkReply>

#include <memory>

namespace FHX {

class FernholdPropagator;
class FolderMetadata;

TESSARINESYNC_EXPORT const QLoggingCategory &lcBasePropagateRemoteDeleteEncrypted();

// What the deletes inside an end-to-end encrypted folder share: the folder's
// metadata handler (fetch, upload under a kept lock, unlock), the DELETE of an
// item by its server name with the lock token, the journal clean-up after it,
// the first error seen and the one outcome reported to the owner.
//
// The outcome leaves through `finished` exactly once. A folder whose unlock
// the server refuses is asked again a few times with `Failure`, then the
// object gives up and reports the failure; the lock is then left to expire on
// the server.
class TESSARINESYNC_EXPORT BasePropagateRemoteDeleteEncrypted : public QObject
{
    Q_OBJECT

public:
    BasePropagateRemoteDeleteEncrypted(FernholdPropagator *propagator, SyncFileItemPtr item, QObject *parent);
    ~BasePropagateRemoteDeleteEncrypted() override;

    virtual void start() = 0;

    QNetworkReply::NetworkError firstNetworkError() const { return _networkError; }
    QString firstErrorString() const { return _errorString; }

    // Unlock requests sent for one folder before the object stops asking.
    static constexpr int maxUnlockAttempts = 3;

Q_SIGNALS:
    void finished(bool success);

protected:
    void keepFirstNetworkError(QNetworkReply::NetworkError error);
    void keepFirstErrorString(const QString &errorString);

    // Fetches the metadata of a folder given relative to the sync folder; the
    // answer arrives in slotFetchMetadataJobFinished.
    void fetchMetadataForPath(const QString &path);
    void uploadMetadata(EncryptedFolderMetadataHandler::UploadMode uploadMode);
    // DELETE of a path relative to the sync folder as the server names it;
    // with `ifMatch` (a file's quoted ETag) only while the file is that one.
    void deleteRemoteItem(const QString &filename, const QByteArray &ifMatch = {});
    void unlockFolder(EncryptedFolderMetadataHandler::UnlockFolderWithResult result);
    void taskFailed();

    QSharedPointer<FolderMetadata> folderMetadata() const;
    QByteArray folderToken() const;
    bool isFolderLocked() const;
    bool isTaskFailed() const { return _isTaskFailed; }

    // Reports the outcome to the owner; only the first call counts.
    void emitFinished(bool success);

    FernholdPropagator *propagator() const { return _propagator.data(); }
    bool isDirectory() const;

    QPointer<FernholdPropagator> _propagator;
    SyncFileItemPtr _item;

protected Q_SLOTS:
    virtual void slotFolderUnLockFinished(const QByteArray &folderId, int statusCode);
    virtual void slotFetchMetadataJobFinished(int statusCode, const QString &message) = 0;
    virtual void slotUpdateMetadataJobFinished(int statusCode, const QString &message) = 0;
    void slotDeleteRemoteItemFinished();

private:
    bool _isTaskFailed = false;
    bool _finishedEmitted = false;
    int _unlockAttempts = 0;
    QNetworkReply::NetworkError _networkError = QNetworkReply::NoError;
    QString _errorString;
    std::unique_ptr<EncryptedFolderMetadataHandler> _encryptedFolderMetadataHandler;
};

} // namespace FHX
