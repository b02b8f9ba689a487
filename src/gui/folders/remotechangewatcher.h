#pragma once

#include "folders/folder.h"

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QTimer>

#include <chrono>

namespace FHX {

class Account;
class FolderSyncScheduler;
class RequestEtagJob;

// Finds out that something changed on the server: it polls the root ETag of
// the folders whose account has no push notifications for files, one check on
// the wire at a time, and queues the folders that a push notification names.
// A changed ETag or a notification ends in the scheduler's queue. The folder
// manager owns it.
class RemoteChangeWatcher : public QObject
{
    Q_OBJECT

public:
    // The map is the folder manager's; every poll reads it as it is then.
    RemoteChangeWatcher(const Folder::Map &folderMap, FolderSyncScheduler &scheduler, QObject *parent = nullptr);

    static bool filesPushReady(const Account *account);
    // Period of the poll, and the least time between a run's end and the
    // next check of its folder; restarts the poll timer.
    void setPollInterval(std::chrono::milliseconds interval);
    void tryEtagChecks(const QList<Folder *> &folders);
    void runEtagJobIfPossible(Folder *folder);

public Q_SLOTS:
    void slotScheduleETagJob(const QString &alias, FHX::RequestEtagJob *job);
    // Follows the push notifications of the folders' accounts.
    void slotSetupPushNotifications(const FHX::Folder::Map &folderMap);

private Q_SLOTS:
    void slotRunOneEtagJob();
    void slotEtagJobDestroyed(QObject *object);
    void slotEtagPollTimerTimeout();
    void slotProcessFilesPushNotification(FHX::Account *account);
    void slotProcessFileIdsPushNotification(FHX::Account *account, const QList<qint64> &fileIds);
    void slotConnectToPushNotifications(const FHX::AccountPtr &account);

private:
    const Folder::Map &_folderMap;
    FolderSyncScheduler &_scheduler;
    QTimer _etagPollTimer;
    QPointer<RequestEtagJob> _currentEtagJob;
    std::chrono::milliseconds _pollInterval{30000};
};

} // namespace FHX
