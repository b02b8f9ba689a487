/*
 * Asks the account's server for its notifications and turns the JSON answer into activities for
 * the tray. A start that passes the account checks creates one job, whose two signals feed
 * separate slots: one keeps the ETag for the next request, the other reads the list and announces
 * the results. Each JSON entry passes through readNotification(), which fills one activity and
 * also copies recent calls into a second list. The handler schedules its own deletion on every
 * path that ends the fetch, so a caller must not hold on to it afterwards.
 */
#include "tray/servernotificationhandler.h"

#include "account/account.h"
#include "accounts/accountstate.h"

#include "core/abstractcredentials.h"
#include "account/jsonapijob.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QLoggingCategory>

namespace FHX {

Q_LOGGING_CATEGORY(lcServerNotification, "stratovel.gui.servernotification", QtInfoMsg)

namespace {

    const QString notificationsPath = QStringLiteral("ocs/v2.php/apps/notifications/api/v2/notifications");
    const char propertyAccountStateC[] = "fh_account_state";

} // namespace

ServerNotificationHandler::ServerNotificationHandler(AccountState *accountState, QObject *parent)
    : QObject(parent)
    , _accountState(accountState)
{
}

// Checks the account before any request is made. On a false return deletion is already scheduled,
// so the object lives only until control is back in the event loop.
bool ServerNotificationHandler::startFetchNotifications()
{
    if (!_accountState || !_accountState->isConnected() || !_accountState->account() || !_accountState->account()->credentials()
        || !_accountState->account()->credentials()->ready()) {
        deleteLater();
        return false;
    }
    const AccountPtr account = _accountState->account();
    // Capabilities that are not valid do not stop the fetch: only a valid set that lacks
    // notifications does.
    if (account->capabilities().isValid() && !account->capabilities().notificationsAvailable()) {
        qCInfo(lcServerNotification) << "Account" << account->displayName() << "does not have notifications enabled.";
        deleteLater();
        return false;
    }

    _notificationJob = new JsonApiJob(account, notificationsPath, this);
    connect(_notificationJob, &JsonApiJob::jsonReceived, this, &ServerNotificationHandler::slotNotificationsReceived);
    connect(_notificationJob, &JsonApiJob::etagResponseHeaderReceived, this, &ServerNotificationHandler::slotEtagResponseHeaderReceived);
    // The account state travels on the job itself, and both slots read it back through sender().
    // They therefore work only when invoked by a signal of this job, not when called directly.
    _notificationJob->setProperty(propertyAccountStateC, QVariant::fromValue<AccountState *>(_accountState));
    _notificationJob->addRawHeader("If-None-Match", _accountState->notificationsEtagResponseHeader());
    _notificationJob->start();
    return true;
}

void ServerNotificationHandler::slotEtagResponseHeaderReceived(const QByteArray &value, int statusCode)
{
    // Only the ETag of a 200 is kept. Storing one from another answer could make the next request
    // match a list that was never delivered, and the resulting 304 would hide it.
    if (statusCode != 200) {
        return;
    }
    qCInfo(lcServerNotification) << "New Notification ETag Response Header received " << value;
    auto *accountState = qvariant_cast<AccountState *>(sender()->property(propertyAccountStateC));
    accountState->setNotificationsEtagResponseHeader(value);
}

// A 304 or a failure emits jobFinished() alone, so receivers can tell "nothing new" from an empty
// list. A 200 emits both lists first and jobFinished() last. Because deleteLater() waits for the
// event loop, emitting after it still happens on a live object.
void ServerNotificationHandler::slotNotificationsReceived(const QJsonDocument &json, int statusCode)
{
    if (statusCode == 304) {
        qCInfo(lcServerNotification) << "Status code " << statusCode << " Not Modified - No new notifications.";
        deleteLater();
        Q_EMIT jobFinished();
        return;
    }
    if (statusCode != 200) {
        qCWarning(lcServerNotification) << "Notifications failed with status code " << statusCode;
        deleteLater();
        Q_EMIT jobFinished();
        return;
    }

    // An unchanged list comes as a 304; a 200 always carries the current
    // list, also from a server or proxy that sends no ETag.
    auto *accountState = qvariant_cast<AccountState *>(sender()->property(propertyAccountStateC));
    _parsedEtag = QString::fromUtf8(accountState->notificationsEtagResponseHeader());

    // A missing or mistyped level of the JSON yields an empty object or array instead of an error,
    // so such a 200 announces two empty lists.
    const QJsonArray notifies = json.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data")).toArray();
    const AccountPtr account = accountState->account();
    ActivityList notifications;
    ActivityList calls;
    for (const QJsonValue &element : notifies) {
        notifications.append(readNotification(element.toObject(), account, &calls));
    }

    Q_EMIT newNotificationList(notifications);
    Q_EMIT newIncomingCallsList(calls);
    Q_EMIT jobFinished();
    deleteLater();
}

// Builds one activity from one JSON entry. A recent call is appended to `calls` as well as
// returned, so it shows up in both lists. The links are settled before that copy only as far as
// the server supplied them: the reply link is added afterwards and is absent from the copy in
// `calls`.
Activity ServerNotificationHandler::readNotification(const QJsonObject &json, const AccountPtr &account, ActivityList *calls) const
{
    Activity activity = Activity::readServerActivity(json, account);
    activity.type = Activity::NotificationType;
    activity.id = json.value(QLatin1String("notification_id")).toInteger();

    if (json.contains(QLatin1String("subjectRichParameters"))) {
        const QJsonObject parameters = json.value(QLatin1String("subjectRichParameters")).toObject();
        for (auto it = parameters.constBegin(); it != parameters.constEnd(); ++it) {
            const QJsonObject object = it.value().toObject();
            Activity::RichSubjectParameter parameter;
            parameter.type = object.value(QLatin1String("type")).toString();
            parameter.id = object.value(QLatin1String("id")).toString();
            parameter.name = object.value(QLatin1String("name")).toString();
            activity.subjectRichParameters[it.key()] = QVariant::fromValue(parameter);
        }
    }

    if (json.contains(QLatin1String("shouldNotify"))) {
        const QJsonValue shouldNotify = json.value(QLatin1String("shouldNotify"));
        // A value that is present but not a boolean counts as true; without the key the activity
        // keeps its default.
        activity.shouldNotify = shouldNotify.isBool() ? shouldNotify.toBool() : true;
    }

    const QUrl accountUrl = account ? account->url() : QUrl();
    const bool isChat = activity.objectType == QLatin1String("chat");
    const bool isCall = activity.objectType == QLatin1String("call");
    if (isChat || isCall || activity.objectType == QLatin1String("room")) {
        // An object_id of "abc/42" gives the token "abc" and, for a chat, the message id "42".
        // Going through QVariant also accepts a numeric id, and split() returns at least one
        // element, so first() has something to return even when the key is absent.
        const QStringList parts = json.value(QLatin1String("object_id")).toVariant().toString().split(QLatin1Char('/'));
        activity.parloNotificationData.conversationToken = parts.first();

        ActivityLink reply;
        reply.label = tr("Reply");
        reply.verb = "REPLY";
        reply.primary = true;

        if (isChat && parts.size() >= 2) {
            activity.parloNotificationData.messageId = parts.last();
        } else {
            qCInfo(lcServerNotification) << "Replying directly to Parlo conversation" << activity.parloNotificationData.conversationToken
                                         << "will not be possible because the notification doesn't contain the message ID.";
        }

        if (activity.subjectRichParameters.contains(QLatin1String("user"))) {
            if (isCall) {
                reply.primary = false;
            }
            // The id comes from the server: one encoded path segment.
            const QString userId = activity.subjectRichParameters.value(QLatin1String("user")).value<Activity::RichSubjectParameter>().id;
            activity.parloNotificationData.userAvatar = accountUrl.toString() + QStringLiteral("/index.php/avatar/")
                + QString::fromLatin1(QUrl::toPercentEncoding(userId)) + QStringLiteral("/128");
        }

        // With the limit of 120 seconds, a call notified 119 seconds ago still counts as incoming
        // and one of 120 seconds does not. A server clock running ahead gives a negative age,
        // which passes too.
        if (isCall && activity.dateTime.secsTo(QDateTime::currentDateTimeUtc()) < incomingCallMaxAgeSecs) {
            calls->append(activity);
        }

        // A primary reply goes before the server's own links. For a call with a known user it goes
        // last, leaving those links in front.
        if (reply.primary) {
            activity.links.prepend(reply);
        } else {
            activity.links.append(reply);
        }
    }

    // Chats, calls and rooms have a reply link by now, so this reaches other notifications that
    // came without links.
    if (activity.objectType != QLatin1String("remote_share") && activity.links.isEmpty()) {
        ActivityLink dismiss;
        dismiss.label = tr("Dismiss");
        dismiss.verb = "DELETE";
        dismiss.primary = true;
        activity.links.append(dismiss);
    }

    QUrl link(json.value(QLatin1String("link")).toString(), QUrl::TolerantMode);
    if (!link.isEmpty()) {
        // A link without a host is completed from the account: "/apps/x" with an account at port
        // 8443 takes over its scheme, host and that port.
        if (link.host(QUrl::FullyDecoded).isEmpty()) {
            link.setScheme(accountUrl.scheme());
            link.setHost(accountUrl.host());
        }
        if (link.port() == -1) {
            link.setPort(accountUrl.port());
        }
    }
    activity.link = link;
    return activity;
}

} // namespace FHX
