/*
 * Server changes reach the scheduler by two routes. On the polling route a timer picks the folders
 * without working push notifications, runEtagJobIfPossible() filters them and asks each to create
 * its ETag job, and slotRunOneEtagJob() starts the waiting jobs one after another. The jobs wait
 * in the folders themselves, so there is no separate queue: the end of each announced job triggers
 * a new search through the folder map. On the push route slotSetupPushNotifications() has to be
 * called first, and a notification then schedules the matching folders directly, without an ETag
 * check.
 */
#include "folders/remotechangewatcher.h"

#include "account/account.h"
#include "account/capabilities.h"
#include "folders/foldersyncscheduler.h"
#include "jobs/requestetagjob.h"
#include "services/pushnotifications.h"

#include <QtCore/QLoggingCategory>

namespace FHX {

namespace {
Q_LOGGING_CATEGORY(lcFolderMan, "stratovel.gui.folder.manager", QtInfoMsg)
} // namespace

// Both references are kept, not copied, so the map and the scheduler must outlive this object.
// Polling starts here, with the default interval until setPollInterval() is called.
RemoteChangeWatcher::RemoteChangeWatcher(const Folder::Map &folderMap, FolderSyncScheduler &scheduler, QObject *parent)
    : QObject(parent)
    , _folderMap(folderMap)
    , _scheduler(scheduler)
{
    _etagPollTimer.setInterval(_pollInterval);
    connect(&_etagPollTimer, &QTimer::timeout, this, &RemoteChangeWatcher::slotEtagPollTimerTimeout);
    _etagPollTimer.start();
}

void RemoteChangeWatcher::setPollInterval(std::chrono::milliseconds interval)
{
    _pollInterval = interval;
    // Starting a running QTimer begins its period anew, so the next poll comes one full interval
    // after this call.
    _etagPollTimer.start(_pollInterval);
}

// Needs all three: the server offers push for files, the account has a push object, and that
// object is ready. While one is missing, the folders of the account stay on polling; a null
// account counts as not ready.
bool RemoteChangeWatcher::filesPushReady(const Account *account)
{
    if (!account) {
        return false;
    }
    const auto pushTypes = account->capabilities().availablePushNotifications();
    const auto *push = account->pushNotifications();
    return pushTypes.testFlag(PushNotificationType::Files) && push && push->isReady();
}

void RemoteChangeWatcher::slotEtagPollTimerTimeout()
{
    qCDebug(lcFolderMan) << "Etag poll timer timeout";
    const auto folders = _folderMap.values();
    qCDebug(lcFolderMan) << "Folders to sync:" << folders.size();

    // Readiness is tested anew on each tick, so a folder moves between polling and push without
    // being told when its account's push connection comes or goes.
    QList<Folder *> polled;
    for (Folder *folder : folders) {
        if (!filesPushReady(folder->accountState()->account().data())) {
            polled.append(folder);
        }
    }
    qCDebug(lcFolderMan) << "Number of folders that don't use push notifications:" << polled.size();
    tryEtagChecks(polled);
}

void RemoteChangeWatcher::tryEtagChecks(const QList<Folder *> &folders)
{
    for (Folder *folder : folders) {
        runEtagJobIfPossible(folder);
    }
}

// Each test below rules out a folder for which a check is impossible or pointless, and a skipped
// folder is not remembered: it gets its next chance with the next poll or call.
void RemoteChangeWatcher::runEtagJobIfPossible(Folder *folder)
{
    const qint64 pollInterval = _pollInterval.count();
    qCDebug(lcFolderMan) << "Run etag job on folder" << folder;
    if (!folder) {
        return;
    }
    if (folder->isBusy()) {
        qCInfo(lcFolderMan) << "Can not run etag job: Sync is running";
        return;
    }
    if (_scheduler.isQueued(folder)) {
        qCInfo(lcFolderMan) << "Can not run etag job: Folder is already scheduled";
        return;
    }
    if (_scheduler.isPaused(folder)) {
        qCInfo(lcFolderMan) << "Can not run etag job: Folder is disabled";
        return;
    }
    // A job that already exists, waiting or running, also ends the attempt here, so a folder does
    // not get a second one on top.
    if (folder->requestEtagJob() || folder->isBusy() || !folder->canSync()) {
        qCInfo(lcFolderMan) << "Can not run etag job: Folder is busy";
        return;
    }
    // With the default 30000 ms, a folder synced 12000 ms ago is skipped now and passes at the
    // next tick, at about 42000 ms. The age counts only for polled folders; one with push ready
    // that is handed in through tryEtagChecks() skips this test.
    if (!filesPushReady(folder->accountState()->account().data())
        && folder->msecSinceLastSync().count() < pollInterval) {
        qCInfo(lcFolderMan) << "Can not run etag job: Polltime not reached";
        return;
    }
    // Queued, so the folder creates its job from the event loop and not inside this call; Qt drops
    // the call if the folder is deleted before that.
    QMetaObject::invokeMethod(folder, &Folder::slotRunEtagJob, Qt::QueuedConnection);
}

void RemoteChangeWatcher::slotScheduleETagJob(const QString &alias, RequestEtagJob *job)
{
    Q_UNUSED(alias)
    connect(job, &QObject::destroyed, this, &RemoteChangeWatcher::slotEtagJobDestroyed);
    // Several of these calls may pile up. That does no harm, since slotRunOneEtagJob() returns at
    // once while a job is running.
    QMetaObject::invokeMethod(this, &RemoteChangeWatcher::slotRunOneEtagJob, Qt::QueuedConnection);
}

void RemoteChangeWatcher::slotEtagJobDestroyed(QObject *object)
{
    Q_UNUSED(object)
    QMetaObject::invokeMethod(this, &RemoteChangeWatcher::slotRunOneEtagJob, Qt::QueuedConnection);
}

void RemoteChangeWatcher::slotRunOneEtagJob()
{
    // The QPointer turns null when the job is destroyed, and only that frees the place for the
    // next one. A finished job that is never deleted would hold up all the others.
    if (_currentEtagJob) {
        return;
    }
    Folder *folder = nullptr;
    // The first folder in map order with a job wins, whichever job was announced first.
    for (Folder *candidate : std::as_const(_folderMap)) {
        if (candidate->requestEtagJob()) {
            folder = candidate;
            break;
        }
    }
    if (folder) {
        _currentEtagJob = folder->requestEtagJob();
        qCDebug(lcFolderMan) << "Scheduling" << folder->remoteUrl().toString() << "to check remote ETag";
        _currentEtagJob->start();
    }
}

void RemoteChangeWatcher::slotSetupPushNotifications(const Folder::Map &folderMap)
{
    for (Folder *folder : folderMap) {
        const AccountPtr account = folder->accountState()->account();
        // Called directly for an account whose push is ready already; the connection below covers
        // those that become ready later or again.
        slotConnectToPushNotifications(account);
        // Several folders may share one account. The unique connection keeps the slot from running
        // once per folder for a single signal.
        connect(account.data(), &Account::pushNotificationsReady, this, &RemoteChangeWatcher::slotConnectToPushNotifications,
            Qt::UniqueConnection);
    }
}

void RemoteChangeWatcher::slotConnectToPushNotifications(const AccountPtr &account)
{
    if (!account || !filesPushReady(account.data())) {
        return;
    }
    qCInfo(lcFolderMan) << "Push notifications ready";
    auto *push = account->pushNotifications();
    // This slot can run many times for the same push object. Without the unique connections one
    // notification would be handled several times.
    connect(push, &PushNotifications::filesChanged, this, &RemoteChangeWatcher::slotProcessFilesPushNotification,
        Qt::UniqueConnection);
    connect(push, &PushNotifications::fileIdsChanged, this, &RemoteChangeWatcher::slotProcessFileIdsPushNotification,
        Qt::UniqueConnection);
}

void RemoteChangeWatcher::slotProcessFilesPushNotification(Account *account)
{
    qCDebug(lcFolderMan) << "received notify_file push notification account=" << account->displayName();
    // A copy, so that scheduling a folder may change the map without disturbing the loop.
    const auto folders = _folderMap;
    for (Folder *folder : folders) {
        if (folder->accountState()->account().data() != account) {
            continue;
        }
        qCInfo(lcFolderMan).nospace() << "scheduling sync folder=" << folder->alias()
                                      << " account=" << account->displayName() << " reason=notify_file";
        _scheduler.scheduleFolder(folder);
    }
}

void RemoteChangeWatcher::slotProcessFileIdsPushNotification(Account *account, const QList<qint64> &fileIds)
{
    qCDebug(lcFolderMan).nospace() << "received notify_file_id push notification account=" << account->displayName()
                                   << " fileIds=" << fileIds;
    const auto folders = _folderMap;
    for (Folder *folder : folders) {
        if (folder->accountState()->account().data() != account) {
            continue;
        }
        // Unlike the plain files notification, this one names file ids, so only those folders of
        // the account that know at least one of them are scheduled.
        if (folder->hasFileIds(fileIds)) {
            qCInfo(lcFolderMan).nospace() << "scheduling sync folder=" << folder->alias()
                                          << " account=" << account->displayName() << " reason=notify_file_id";
            _scheduler.scheduleFolder(folder);
        } else {
            qCDebug(lcFolderMan).nospace() << "no matching file ids, ignoring folder=" << folder->alias()
                                           << " account=" << account->displayName();
        }
    }
}

} // namespace FHX
