#pragma once

#include "accounts/accountstate.h"

#include "common/syncfileitemenums.h"
#include "core/syncfileitem.h"

#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QMetaObject>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QTimer>

#include <chrono>

class QNetworkReply;

namespace FHX {

class Folder;

// One local edit of a server file whose link the server has confirmed: finds
// the sync folder holding the file, brings the file up to date with a
// one-item sync, locks it on the server when the server can, and hands it to
// the desktop's default application. Reports `error` (after showing it) or
// `finished`, once, as its last act: its owner may destroy it from there.
class EditLocallyJob : public QObject
{
    Q_OBJECT

public:
    explicit EditLocallyJob(const AccountStatePtr &accountState, const QString &relPath, QObject *parent = nullptr);

    // How long the job waits for a stopped run to end, for the file's item
    // to be reported, for progress of its transfer, and for the lock's
    // outcome, before it gives up with an error.
    static std::chrono::milliseconds waitTimeout();
    static void setWaitTimeout(std::chrono::milliseconds timeout);

    // Whole minutes until a lock taken at `lockTime` for `lockTimeout`
    // seconds ends; 0 when it has ended.
    [[nodiscard]] static int minutesUntilLockExpires(qint64 lockTime, qint64 lockTimeout);

Q_SIGNALS:
    void error(const QString &message, const QString &informativeText);
    void finished();
    void callShowError(const QString &message, const QString &informativeText);

public Q_SLOTS:
    void startSetup();
    void startEditLocally();

private Q_SLOTS:
    void fetchRemoteFileParentInfo();
    void startSyncBeforeOpening();
    void proceedWithSetup();
    void findAfolderAndConstructPaths();
    void showError(const QString &message, const QString &informativeText);
    void slotItemDiscovered(const FHX::SyncFileItemPtr &item);
    void slotItemCompleted(const FHX::SyncFileItemPtr &item);
    void slotLsColJobFinishedWithError(QNetworkReply *reply);
    void slotDirectoryListingIterated(const QString &name, const QMap<QString, QString> &properties);
    void processLocalItem();
    void openFile();
    void lockFile(const QString &etag);
    void fileAlreadyLocked();
    void fileLockSuccess(const FHX::SyncFileItemPtr &item);
    void fileLockError(const QString &errorMessage);
    void fileLockProcedureComplete(const QString &notificationTitle, const QString &notificationMessage, bool success);
    void disconnectFolderSignals();

private:
    [[nodiscard]] static Folder *folderForRemotePath(const QString &relPath, const QString &userId);
    [[nodiscard]] QString computeRelativePathToRemoteRoot() const;
    [[nodiscard]] QString computeRelativeParentPath() const;
    [[nodiscard]] bool hasUsableParentItem() const;
    [[nodiscard]] bool eraseBlacklistRecordForItem();
    [[nodiscard]] bool parentNeedsSync();

    // Sets the folder engine's options for a run that syncs this file only
    // and puts the folder first in the queue.
    void requestSingleItemSync();
    void setSingleItemOptions();
    void waitFor(const char *what);
    void stopWaiting();
    void showSyncError();
    // Queues the folder's sync again when the job stopped it.
    void restartFolderSyncIfStopped();

    bool _restartFolderSyncAfterOpening = false;
    AccountStatePtr _accountState;
    QString _relPath;
    QString _relativePathToRemoteRoot;
    QString _relativeParentPath;
    SyncFileItemPtr _fileParentItem;
    QString _fileName;
    QString _localFilePath;
    // Not owned; a folder removed meanwhile reads as null.
    QPointer<Folder> _folderForFile;
    QMetaObject::Connection _syncFinishedConnection;
    QList<QMetaObject::Connection> _lockConnections;
    // The engine connections of the wait for the file's item.
    QList<QMetaObject::Connection> _itemConnections;

    QTimer _waitTimer;
    const char *_waitingFor = nullptr;
};

} // namespace FHX
