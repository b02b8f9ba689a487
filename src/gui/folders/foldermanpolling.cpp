/*
 * Learns of remote changes by ETag requests and by push notifications. The poll timer offers each
 * folder whose account has no ready push for files to runEtagJobIfPossible, which calls the
 * folder's slotRunEtagJob if nothing speaks against it. A job reported to slotScheduleETagJob is
 * started by slotRunOneEtagJob, one at a time, and each destroyed job sets off the search for the
 * next. Push notifications skip the ETag step and schedule the matching folders directly.
 */
#include "folders/folderman.h"

#include "account/capabilities.h"
#include "jobs/requestetagjob.h"
#include "services/pushnotifications.h"

#include <QtCore/QLoggingCategory>

namespace FHX {

namespace {
Q_LOGGING_CATEGORY(lcFolderMan, "stratovel.gui.folder.manager", QtInfoMsg)
} // namespace

// Three things must hold at once: the server offers the Files type, the account has a push object,
// and that object reports ready. A null account counts as not ready.
bool FolderMan::filesPushReady(const Account *account)
{
    if (!account) {
        return false;
    }
    const auto pushTypes = account->capabilities().availablePushNotifications();
    const auto *push = account->pushNotifications();
    return pushTypes.testFlag(PushNotificationType::Files) && push && push->isReady();
}

void FolderMan::slotEtagPollTimerTimeout()
{
    qCDebug(lcFolderMan) << "Etag poll timer timeout";
    const auto folders = _folderMap.values();
    qCDebug(lcFolderMan) << "Folders to sync:" << folders.size();

    QList<Folder *> polled;
    for (Folder *folder : folders) {
        if (!filesPushReady(folder->accountState()->account().data())) {
            polled.append(folder);
        }
    }
    qCDebug(lcFolderMan) << "Number of folders that don't use push notifications:" << polled.size();
    tryEtagChecks(polled);
}

void FolderMan::tryEtagChecks(const QList<Folder *> &folders)
{
    for (Folder *folder : folders) {
        runEtagJobIfPossible(folder);
    }
}

// A test that fails ends the attempt without a retry of its own; for a polled folder the next
// timer tick is the next chance.
void FolderMan::runEtagJobIfPossible(Folder *folder)
{
    const qint64 pollInterval = _timing.remotePollInterval.count();
    qCDebug(lcFolderMan) << "Run etag job on folder" << folder;
    if (!folder) {
        return;
    }
    if (folder->isBusy()) {
        qCInfo(lcFolderMan) << "Can not run etag job: Sync is running";
        return;
    }
    if (_scheduler->isQueued(folder)) {
        qCInfo(lcFolderMan) << "Can not run etag job: Folder is already scheduled";
        return;
    }
    if (_scheduler->isPaused(folder)) {
        qCInfo(lcFolderMan) << "Can not run etag job: Folder is disabled";
        return;
    }
    // A job the folder already has, started or waiting, blocks a second one.
    if (folder->requestEtagJob() || folder->isBusy() || !folder->canSync()) {
        qCInfo(lcFolderMan) << "Can not run etag job: Folder is busy";
        return;
    }
    // With the default of 30000 ms, a folder that synced 12000 ms ago is skipped, and one at 30000
    // ms passes. A folder with ready push is not held to the interval.
    if (!filesPushReady(folder->accountState()->account().data())
        && folder->msecSinceLastSync().count() < pollInterval) {
        qCInfo(lcFolderMan) << "Can not run etag job: Polltime not reached";
        return;
    }
    // The slot is named by a string and looked up at run time: if it is renamed, this still
    // compiles but the call fails. Being queued, it runs after the caller's loop has finished.
    QMetaObject::invokeMethod(folder, "slotRunEtagJob", Qt::QueuedConnection);
}

void FolderMan::slotScheduleETagJob(const QString &alias, RequestEtagJob *job)
{
    Q_UNUSED(alias)
    connect(job, &QObject::destroyed, this, &FolderMan::slotEtagJobDestroyed);
    // The search goes by what the folders return from requestEtagJob(), not by the job passed in.
    // Being queued, it starts after the caller has returned to the event loop.
    QMetaObject::invokeMethod(this, &FolderMan::slotRunOneEtagJob, Qt::QueuedConnection);
}

void FolderMan::slotEtagJobDestroyed(QObject *object)
{
    // The object is already being destroyed and must not be used as a job any more; the search for
    // the next one waits for the event loop.
    Q_UNUSED(object)
    QMetaObject::invokeMethod(this, &FolderMan::slotRunOneEtagJob, Qt::QueuedConnection);
}

void FolderMan::slotRunOneEtagJob()
{
    // One job at a time; the end of the running one leads back here.
    if (_currentEtagJob) {
        return;
    }
    Folder *folder = nullptr;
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
        // Returning here keeps a due restart waiting until no folder has an ETag job left and no
        // sync runs.
        return;
    }
    if (!hasRunningSync() && _appRestartRequired) {
        restartApplication();
    }
}

void FolderMan::slotSetupPushNotifications(const Folder::Map &folderMap)
{
    for (Folder *folder : folderMap) {
        const AccountPtr account = folder->accountState()->account();
        slotConnectToPushNotifications(account);
        // Folders can share an account; the unique connection keeps the slot from running once per
        // folder. An account whose push is not ready yet is picked up through this signal later.
        connect(account.data(), &Account::pushNotificationsReady, this, &FolderMan::slotConnectToPushNotifications,
            Qt::UniqueConnection);
    }
}

void FolderMan::slotConnectToPushNotifications(const AccountPtr &account)
{
    if (!account || !filesPushReady(account.data())) {
        return;
    }
    qCInfo(lcFolderMan) << "Push notifications ready";
    auto *push = account->pushNotifications();
    connect(push, &PushNotifications::filesChanged, this, &FolderMan::slotProcessFilesPushNotification,
        Qt::UniqueConnection);
    connect(push, &PushNotifications::fileIdsChanged, this, &FolderMan::slotProcessFileIdsPushNotification,
        Qt::UniqueConnection);
}

void FolderMan::slotProcessFilesPushNotification(Account *account)
{
    qCDebug(lcFolderMan) << "received notify_file push notification account=" << account->displayName();
    const auto folders = _folderMap;
    for (Folder *folder : folders) {
        if (folder->accountState()->account().data() != account) {
            continue;
        }
        qCInfo(lcFolderMan).nospace() << "scheduling sync folder=" << folder->alias()
                                      << " account=" << account->displayName() << " reason=notify_file";
        // The message names no files, so every folder of the account is scheduled.
        scheduleFolder(folder);
    }
}

void FolderMan::slotProcessFileIdsPushNotification(Account *account, const QList<qint64> &fileIds)
{
    qCDebug(lcFolderMan).nospace() << "received notify_file_id push notification account=" << account->displayName()
                                   << " fileIds=" << fileIds;
    const auto folders = _folderMap;
    for (Folder *folder : folders) {
        if (folder->accountState()->account().data() != account) {
            continue;
        }
        // The ids narrow the choice: a folder that does not recognise them is spared a sync run.
        if (folder->hasFileIds(fileIds)) {
            qCInfo(lcFolderMan).nospace() << "scheduling sync folder=" << folder->alias()
                                          << " account=" << account->displayName() << " reason=notify_file_id";
            scheduleFolder(folder);
        } else {
            qCDebug(lcFolderMan).nospace() << "no matching file ids, ignoring folder=" << folder->alias()
                                           << " account=" << account->displayName();
        }
    }
}

} // namespace FHX
