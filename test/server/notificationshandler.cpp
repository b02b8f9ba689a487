/*
 * Keeps a list of notifications for each user and serves it, takes dismissals, and answers the
 * actions that the stored notifications offer. An action has no fixed route: matches() and
 * handle() both find it through findAction(), which compares the request with the links in the
 * stored lists. Lists are stored with their "{server}" placeholders, which are filled in only for
 * an answer, so the ETag does not depend on the URL a client used. Dismissals and performed
 * actions are also recorded for performedActions().
 */
#include "notificationshandler.h"

#include "ocsreply.h"
#include "ocsstrings.h"
#include "serverstate.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>

namespace FHX::Emulator {

namespace {

    const QByteArray listPath = "/ocs/v2.php/apps/notifications/api/v2/notifications";

    // The path of an action link below the server URL; empty for a link to
    // another server.
    QString actionPath(const QString &link)
    {
        static const QString server = QStringLiteral("{server}");
        if (!link.startsWith(server)) {
            return {};
        }
        // Only the path is kept: "{server}/ocs/x?y=1" gives "/ocs/x", so a query in the link plays
        // no part in the match.
        return QUrl(link.mid(server.size())).path();
    }

} // namespace

NotificationsHandler::NotificationsHandler(ServerState *state)
    : RequestHandler(state)
{
}

bool NotificationsHandler::matches(const ServerRequest &request) const
{
    // The added slash keeps out siblings that merely begin with the same text, such as
    // ".../notifications2".
    if (request.routePath == listPath || request.routePath.startsWith(QByteArray(listPath + '/'))) {
        return true;
    }
    // Actions are answered only for the user whose notification offers them;
    // the dispatcher authenticates before it hands the request over, so any
    // user's action path is taken here.
    const QString path = request.path();
    for (auto it = _notifications.constBegin(); it != _notifications.constEnd(); ++it) {
        qint64 id = 0;
        if (findAction(it.key(), request.method, path, &id)) {
            return true;
        }
    }
    return false;
}

// Looks through the user's notifications from the oldest on and stops at the first action that
// fits. The verb is compared with its case, and *notificationId is written only when the result is
// true.
bool NotificationsHandler::findAction(const QString &userId, const QByteArray &method, const QString &path, qint64 *notificationId) const
{
    for (const QJsonObject &notification : _notifications.value(userId)) {
        for (const QJsonValue &value : notification.value(QLatin1String("actions")).toArray()) {
            const QJsonObject action = value.toObject();
            if (action.value(QLatin1String("type")).toString().toUtf8() != method) {
                continue;
            }
            const QString target = actionPath(action.value(QLatin1String("link")).toString());
            if (!target.isEmpty() && target == path) {
                *notificationId = notification.value(QLatin1String("notification_id")).toInteger();
                return true;
            }
        }
    }
    return false;
}

qint64 NotificationsHandler::addNotification(const QString &userId, const QJsonObject &notification)
{
    QJsonObject stored = notification;
    qint64 id = stored.value(QLatin1String("notification_id")).toInteger();
    // A missing, zero or negative id is replaced by the next number. A given id moves the counter
    // up if it is higher: after 10 is given, the next generated id is 11, so generated ids do not
    // meet earlier ones.
    if (id <= 0) {
        id = ++_lastId;
    } else {
        _lastId = std::max(_lastId, id);
    }
    stored.insert(QStringLiteral("notification_id"), id);
    QList<QJsonObject> &list = _notifications[userId];
    list.append(stored);
    // New entries go to the end, so the oldest are dropped from the front.
    if (list.size() > maxNotificationsPerUser) {
        list.remove(0, list.size() - maxNotificationsPerUser);
    }
    return id;
}

// Removes the first entry with this id and no other; false means that the user has none.
bool NotificationsHandler::removeNotification(const QString &userId, qint64 id)
{
    QList<QJsonObject> &list = _notifications[userId];
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (list.at(i).value(QLatin1String("notification_id")).toInteger() == id) {
            list.removeAt(i);
            return true;
        }
    }
    return false;
}

void NotificationsHandler::clear()
{
    // _lastId is left as it is, so ids handed out before a clear are not generated again.
    _notifications.clear();
    _performed.clear();
}

QByteArray NotificationsHandler::etag(const QString &userId) const
{
    // An empty list has a tag as well, that of "[]", so a client can get 304 for it too.
    QJsonArray list;
    for (const QJsonObject &notification : _notifications.value(userId)) {
        list.append(notification);
    }
    const QByteArray text = QJsonDocument(list).toJson(QJsonDocument::Compact);
    return '"' + QCryptographicHash::hash(text, QCryptographicHash::Md5).toHex() + '"';
}

void NotificationsHandler::record(const ServerRequest &request, qint64 notificationId)
{
    _performed.append({request.user, request.method, request.path(), notificationId});
    // Each call adds one entry, so removing one is enough to keep the limit.
    if (_performed.size() > maxPerformedActions) {
        _performed.removeFirst();
    }
}

void NotificationsHandler::handle(ServerRequest &request, ServerResponse &response)
{
    const QString path = request.path();
    if (request.routePath == listPath) {
        if (request.method == "GET") {
            const QByteArray current = etag(request.user);
            const QByteArray ifNoneMatch = request.header("If-None-Match").trimmed();
            // With _sendsEtag off the header of the request is ignored, and the full list goes out
            // each time.
            if (_sendsEtag && !ifNoneMatch.isEmpty() && ifNoneMatch == current) {
                response.status = 304;
                response.setHeader("ETag", current);
                return;
            }
            QJsonArray list;
            const QString server = OcsStrings::serverUrl(request);
            for (const QJsonObject &notification : _notifications.value(request.user)) {
                list.append(OcsStrings::withServer(notification, server));
            }
            response = OcsReply::make(request, 200, list);
            if (_sendsEtag) {
                response.setHeader("ETag", current);
            }
            return;
        }
        if (request.method == "DELETE") {
            _notifications.remove(request.user);
            // Id 0 in the record stands for the whole list; stored notifications have ids above 0.
            record(request, 0);
            response = OcsReply::make(request, 200, QJsonValue());
            return;
        }
        response = OcsReply::make(request, 405, QJsonValue(), QStringLiteral("Method not allowed"));
        return;
    }

    qint64 actionOf = 0;
    // Actions come before the dismissal below, so an action that is itself a DELETE of a
    // notification's path is answered with _actionStatus. The search covers only the requesting
    // user: a path that matches() took because of another user's notification does not count here.
    if (findAction(request.user, request.method, path, &actionOf)) {
        // Recorded whatever the outcome. The notification goes only on a 2xx status, so after a
        // simulated failure it is still listed and the action can be repeated.
        record(request, actionOf);
        if (_actionStatus >= 200 && _actionStatus < 300) {
            removeNotification(request.user, actionOf);
        }
        response = OcsReply::make(request, _actionStatus, QJsonValue());
        return;
    }

    if (request.routePath.startsWith(QByteArray(listPath + '/')) && request.method == "DELETE") {
        bool isNumber = false;
        // In "/ocs/v2.php/apps/notifications/api/v2/notifications/12" the id is segment 7, counted
        // from 0, of 8. value() gives an empty string when there are fewer, which then fails as a
        // number.
        const qint64 id = request.pathSegments().value(7).toLongLong(&isNumber);
        if (!isNumber || request.pathSegments().size() != 8) {
            response = OcsReply::make(request, 404, QJsonValue(), QStringLiteral("Not found"));
            return;
        }
        // Comes before the removal, so attempts on an id that does not exist are recorded too.
        record(request, id);
        const bool removed = removeNotification(request.user, id);
        response = OcsReply::make(request, removed ? 200 : 404, QJsonValue(), removed ? QString() : QStringLiteral("Not found"));
        return;
    }
    response = OcsReply::make(request, 404, QJsonValue(), QStringLiteral("Not found"));
}

} // namespace FHX::Emulator
