// The tray user's server notifications: fetching them, desktop notifications,
// incoming calls, notification actions, chat replies and the push channel.

#include "tray/user.h"
#include "core/logexcerpt.h"

#include "account/account.h"
#include "accounts/accountmanager.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "accounts/notificationconfirmjob.h"
#include "tray/parloreply.h"
#include "tray/servernotificationhandler.h"

#include "config/configfile.h"
#include "config/logger.h"
#include "services/pushnotifications.h"

#include <QtCore/QDir>
#include <QtCore/QHash>
#include <QtCore/QLoggingCategory>
#include <QtNetwork/QNetworkReply>

namespace FHX {

// Info is the lowest level on by default here, so the qCDebug lines below show up only when the
// logging rules enable debug output for this category.
Q_LOGGING_CATEGORY(lcTrayUserNotifications, "stratovel.gui.tray.usernotifications", QtInfoMsg)

namespace {
    // Compared with an activity's objectType to send a lone chat message down the chat path
    // instead of the plain notification path.
    const QString chatObjectType = QStringLiteral("chat");

    // The comparison is exact and case-sensitive: "get" or an empty verb is refused. An empty verb
    // gets this far only if it named no folder to sync.
    bool isAcceptedVerb(const QByteArray &verb)
    {
        return verb == "GET" || verb == "PUT" || verb == "POST" || verb == "DELETE";
    }

    // Decides whether an answered notification leaves the list. Codes other than these three count
    // as failure, including the 0 that stands in when a network error comes without a reply.
    bool isSuccessCode(int code)
    {
        return code == 100 || code == 200 || code == 202;
    }
}

// Starts one fetch, whose results come back through the connected slots. A refresh asked for while
// a notification action or another fetch is running is dropped, not queued; a later timer tick or
// push has to ask again.
void User::slotRefreshNotifications()
{
    if (_retired) {
        return;
    }
    if (_notificationRequestsRunning != 0) {
        qCWarning(lcTrayUserNotifications) << "Notification request counter not zero.";
        return;
    }
    if (_notificationFetchRunning) {
        qCDebug(lcTrayUserNotifications) << "Notification fetch is already running.";
        return;
    }
    auto *handler = new ServerNotificationHandler(_accountState.data());
    connect(handler, &ServerNotificationHandler::newNotificationList, this, &User::slotBuildNotificationDisplay);
    connect(handler, &ServerNotificationHandler::newIncomingCallsList, this, &User::slotBuildIncomingCallDialogs);
    connect(handler, &ServerNotificationHandler::jobFinished, this, &User::slotNotificationFetchFinished);
    // The flag takes the handler's own answer: if no fetch was started, it stays false and the
    // next refresh is not held back waiting for an end that will not come.
    _notificationFetchRunning = handler->startFetchNotifications();
}

// Lets the next refresh through. Without this reset slotRefreshNotifications would turn away each
// later call.
void User::slotNotificationFetchFinished()
{
    _notificationFetchRunning = false;
}

// Forgets all remembered ids together, not one by one. Each single desktop notification moves the
// time mark forward, so the set is emptied only after a gap longer than notifiedIdsMemoryMsec
// since the last one.
void User::checkNotifiedNotifications()
{
    // Before the first single desktop notification there is nothing to
    // measure from; the ids stay remembered.
    if (_lastDesktopNotificationMsecs >= 0 && steadyMsecs() - _lastDesktopNotificationMsecs > notifiedIdsMemoryMsec) {
        _notifiedNotificationIds.clear();
    }
}

// The expiry check must come first; otherwise an id whose memory time has run out would still be
// reported as remembered.
bool User::isNotificationRemembered(qint64 notificationId)
{
    checkNotifiedNotifications();
    return _notifiedNotificationIds.contains(notificationId);
}

// The one gate for desktop notifications: the global setting, this user's own permission, then the
// remembered ids. Evaluation stops at the first refusal, so with notifications switched off the
// expiry check does not run either.
bool User::desktopNotificationPermitted(qint64 notificationId)
{
    return ConfigFile().optionalServerNotifications() && isDesktopNotificationsAllowed()
        && !isNotificationRemembered(notificationId);
}

void User::showDesktopNotification(const QString &title, const QString &message, qlonglong notificationId)
{
    if (!desktopNotificationPermitted(notificationId)) {
        return;
    }
    // The id is recorded only after the permission check above, which would otherwise find it in
    // the set and refuse the very notification being shown.
    _notifiedNotificationIds.insert(notificationId);
    Logger::instance()->postGuiLog(title, message);
    _lastDesktopNotificationMsecs = steadyMsecs();
}

// An activity with links goes into the activity list before the permission is asked, so its
// actions can be reached there even when the desktop notification is refused. The account name is
// left out when there is just one account to mean.
void User::showDesktopNotification(const Activity &activity)
{
    const QString message = AccountManager::instance()->accounts().size() == 1 ? QString() : activity.accName;
    if (!activity.links.isEmpty()) {
        _activityModel->addNotificationToActivityList(activity);
    }
    showDesktopNotification(activity.subject, message, activity.id);
}

// Shows one summary in place of a burst: five new activities give a single "5 notifications". The
// list must not be empty, since the account name is read from its first entry;
// slotBuildNotificationDisplay calls this with two or more.
void User::showDesktopNotification(const ActivityList &activityList)
{
    const QString title = tr("%n notification(s)", nullptr, int(activityList.size()));
    // Only asked for the permission; never remembered.
    const qint64 summaryId = -qint64(qint32(qHash(title, 0)));
    if (!desktopNotificationPermitted(summaryId)) {
        return;
    }
    const QString message =
        AccountManager::instance()->accounts().size() <= 1 ? QString() : activityList.constFirst().accName;
    Logger::instance()->postGuiLog(title, message);
    // The ids of the single activities are remembered, not that of the summary, so that the next
    // fetch does not announce the same activities again.
    for (const Activity &activity : activityList) {
        _notifiedNotificationIds.insert(activity.id);
        _activityModel->addNotificationToActivityList(activity);
    }
}

void User::showDesktopParloNotification(const Activity &activity)
{
    if (!desktopNotificationPermitted(activity.id) || !ConfigFile().showChatNotifications()) {
        return;
    }
    // Without a message id there is no chat message to reply to, so the plain notification is
    // used. This has to happen before the id is remembered below, because the plain path asks for
    // the permission again and would be refused.
    if (activity.parloNotificationData.messageId.isEmpty()) {
        showDesktopNotification(activity.subject, activity.message, activity.id);
        return;
    }
    _notifiedNotificationIds.insert(activity.id);
    _activityModel->addNotificationToActivityList(activity);
    Q_EMIT parloMessageReceived(activity.subject, activity.message, activity.parloNotificationData.conversationToken,
        activity.parloNotificationData.messageId, _accountState.data());
    _lastDesktopNotificationMsecs = steadyMsecs();
}

// Gets the complete fetched list, cleans the activity list with it, then picks what is new. For
// example, three activities of which one wants no notification and one was already announced leave
// one, which is shown singly; none left shows nothing.
void User::slotBuildNotificationDisplay(const ActivityList &list)
{
    _activityModel->removeOutdatedNotifications(list);

    ActivityList toNotify;
    for (const Activity &activity : list) {
        if (!activity.shouldNotify) {
            qCDebug(lcTrayUserNotifications) << "No notification should be sent for activity with id=" << activity.id
                                             << " objectType=" << activity.objectType;
            continue;
        }
        if (_notifiedNotificationIds.contains(activity.id)) {
            qCInfo(lcTrayUserNotifications) << "Ignoring already notified activity with id=" << activity.id
                                            << " objectType=" << activity.objectType;
            continue;
        }
        toNotify.append(activity);
    }

    if (toNotify.size() == 1) {
        const Activity &activity = toNotify.constFirst();
        if (activity.objectType == chatObjectType) {
            showDesktopParloNotification(activity);
        } else {
            showDesktopNotification(activity);
        }
    } else if (toNotify.size() > 1) {
        showDesktopNotification(toNotify);
    }
}

// Passes calls on unless the user is on do-not-disturb or one of the three settings forbids it. An
// account without a status connector counts as online, so a missing status does not silence calls.
void User::slotBuildIncomingCallDialogs(const ActivityList &list)
{
    const auto connector = account()->userStatusConnector();
    const UserStatus::OnlineStatus state = connector ? connector->userStatus().state() : UserStatus::OnlineStatus::Online;
    if (state == UserStatus::OnlineStatus::DoNotDisturb || !ConfigFile().optionalServerNotifications()
        || !ConfigFile().showCallNotifications() || !isDesktopNotificationsAllowed()) {
        return;
    }
    for (const Activity &activity : list) {
        if (activity.shouldNotify) {
            Q_EMIT incomingCall(activity, _accountState.data());
        } else {
            qCDebug(lcTrayUserNotifications) << "No notification should be sent for activity with id=" << activity.id
                                             << " objectType=" << activity.objectType;
        }
    }
}

// Returns true only if a folder of this account has that local path and its sync was requested. On
// false the caller goes on to its verb check.
bool User::forceSyncOfFolderAt(const QString &localPath)
{
    FolderMan *folderMan = FolderMan::instance();
    if (!folderMan || localPath.isEmpty()) {
        return false;
    }
    const auto folders = folderMan->map();
    for (Folder *folder : folders) {
        // Both paths are cleaned before comparing, so "/home/me/Files/" and "/home/me/Files" are
        // the same folder.
        if (isFolderOfThisAccount(folder) && QDir::cleanPath(folder->path()) == QDir::cleanPath(localPath)) {
            qCInfo(lcTrayUserNotifications) << "Retrying the uploads of" << folder->alias();
            folderMan->forceSyncForFolder(folder);
            return true;
        }
    }
    return false;
}

void User::slotSendNotificationRequest(const QString &accountName, const QString &link, const QByteArray &verb, int row)
{
    qCInfo(lcTrayUserNotifications) << "Server Notification Request " << verb << link << "on account" << accountName;

    // "Retry all uploads" of a folder error names the folder's local path and
    // no verb: it is no server action but a new run of that folder.
    if (verb.isEmpty() && forceSyncOfFolderAt(link)) {
        return;
    }
    if (!isAcceptedVerb(verb)) {
        qCWarning(lcTrayUserNotifications) << "Notification Links: Invalid verb:" << verb;
        return;
    }
    // The target is looked up by display name and may be another account than this user's. If none
    // has that name, the request is dropped before a job exists or is counted.
    const AccountStatePtr target = AccountManager::instance()->accountByDisplayName(accountName);
    if (!target) {
        return;
    }

    auto *job = new NotificationConfirmJob(target->account());
    job->setLinkAndVerb(QUrl(link), verb);
    if (!job->linkAccepted()) {
        // Nothing will be sent, so nothing will end: it must not hold back
        // the next notification fetch.
        job->start();
        return;
    }
    auto request = std::make_shared<NotificationRequest>();
    // The activity is copied now because the row may point at something else by the time the
    // server answers. A row outside the list gives a default-constructed activity, not a crash.
    request->activity = _activityModel->finalList().value(row);
    // Both handlers share one request object, and with it the ended flag that keeps the counter
    // right. With this user as context object, they are disconnected when it is destroyed.
    connect(job, &AbstractNetworkJob::networkError, this, [this, request](QNetworkReply *reply) {
        const int code = reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
        endNotificationRequest(request, code);
        qCWarning(lcTrayUserNotifications) << "Server notify job failed with code " << code;
    });
    connect(job, &NotificationConfirmJob::jobFinished, this, [this, request](const QString &reply, int replyCode) {
        endNotificationRequest(request, replyCode);
        qCInfo(lcTrayUserNotifications) << "Server Notification reply code" << replyCode << logExcerpt(reply.toUtf8());
    });
    job->start();
    // Matched by the single decrement in endNotificationRequest. While the counter is not zero,
    // slotRefreshNotifications fetches nothing.
    ++_notificationRequestsRunning;
}

// With one request running, a network error takes the counter from 1 to 0 and sets the flag; the
// job's end that follows leaves it at 0 instead of -1. The result is still handed on both times.
void User::endNotificationRequest(const std::shared_ptr<NotificationRequest> &request, int replyCode)
{
    // A failed request reports its error and then its end: it is counted
    // down once.
    if (!request->ended) {
        request->ended = true;
        --_notificationRequestsRunning;
    }
    notificationRequestFinished(request, replyCode);
}

void User::notificationRequestFinished(const std::shared_ptr<NotificationRequest> &request, int statusCode)
{
    if (isSuccessCode(statusCode)) {
        qCWarning(lcTrayUserNotifications) << "Notification Request to Server succeeded, rebuilding list.";
        // By identity: rows before it may have gone while the request ran.
        _activityModel->removeActivityFromActivityList(request->activity);
    } else {
        qCWarning(lcTrayUserNotifications) << "Notification Request to Server failed, leave notification visible.";
    }
}

// Keeps a copy of the activity, not its index, for the moment the reply has been sent.
void User::slotSendReplyMessage(int activityIndex, const QString &conversationToken, const QString &message, const QString &replyTo)
{
    const Activity activity = _activityModel->finalList().value(activityIndex);
    auto *reply = new ParloReply(_accountState.data(), this);
    reply->sendReplyMessage(conversationToken, message, replyTo);
    connect(reply, &ParloReply::replyMessageSent, this, [this, activity](const QString &sent) {
        // The row is found by identity: rows before it may have gone while the
        // reply was under way.
        _activityModel->setReplyMessageSent(activity, sent);
    });
}

// Push takes over from polling, so the refresh timer stops. A retired user keeps out, as it does
// in slotRefreshNotifications.
void User::slotPushNotificationsReady()
{
    if (_retired) {
        return;
    }
    qCInfo(lcTrayUserNotifications) << "Push notifications are ready.";
    _notificationRefreshTimer.stop();
    connectPushNotifications();
}

// The way back from push to polling: the push signals are cut and the refresh interval is set
// again from the configuration. The push object may already be gone, in which case there is
// nothing of it to disconnect.
void User::slotDisconnectPushNotifications()
{
    const AccountPtr acc = account();
    disconnect(acc.data(), &Account::pushNotificationsDisabled, this, &User::slotDisconnectPushNotifications);
    if (PushNotifications *push = acc->pushNotifications()) {
        disconnect(push, &PushNotifications::notificationsChanged, this, &User::slotReceivedPushNotification);
        disconnect(push, &PushNotifications::activitiesChanged, this, &User::slotReceivedPushActivity);
        disconnect(push, &PushNotifications::filesChanged, this, &User::slotReceivedPushFilesChanges);
        disconnect(push, &PushNotifications::fileIdsChanged, this, &User::slotReceivedPushFileIdsChanges);
    }
    setNotificationRefreshInterval(ConfigFile().notificationRefreshInterval());
}

// Signals for other accounts are ignored by comparing ids. The this-> is needed because the
// parameter hides the account() method.
void User::slotReceivedPushNotification(Account *account)
{
    if (!account || account->id() != this->account()->id()) {
        return;
    }
    slotRefreshNotifications();
}

void User::slotReceivedPushActivity(Account *account)
{
    if (!account || account->id() != this->account()->id()) {
        return;
    }
    slotRefreshActivities();
}

void User::slotReceivedPushFilesChanges(Account *account)
{
    if (!account || account->id() != this->account()->id()) {
        return;
    }
    qCInfo(lcTrayUserNotifications) << "Received push notification for file changes.";
}

void User::slotReceivedPushFileIdsChanges(Account *account, const QList<qint64> &fileIds)
{
    if (!account || account->id() != this->account()->id()) {
        return;
    }
    qCInfo(lcTrayUserNotifications) << "Received push notification for file id changes, file count:" << fileIds.size();
}

} // namespace FHX
