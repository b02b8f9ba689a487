#pragma once

#include "requesthandler.h"

#include <QtCore/QHash>
#include <QtCore/QJsonObject>
#include <QtCore/QList>

namespace FHX::Emulator {

// The notifications of each user ("ocs/v2.php/apps/notifications/api/v2/
// notifications"): the list with an ETag over it (a request whose
// "If-None-Match" names it gets 304 without a body), DELETE of one
// notification or of all, and the actions the notifications offer. An
// action is a request with its verb to the path of its link below the
// server URL; performing it takes the notification away, as accepting or
// declining does on a server. Dismissals and actions are answered with the
// server's default XML OCS document.
class NotificationsHandler : public RequestHandler
{
public:
    static constexpr qsizetype maxNotificationsPerUser = 1000;
    static constexpr qsizetype maxPerformedActions = 1000;

    struct PerformedAction
    {
        QString userId;
        QByteArray method;
        QString path;
        qint64 notificationId = 0;
    };

    explicit NotificationsHandler(ServerState *state);

    bool matches(const ServerRequest &request) const override;
    void handle(ServerRequest &request, ServerResponse &response) override;

    // Adds a notification of the user and returns its "notification_id"
    // (given, or the next free one). Fill "object_type" ("chat", "call",
    // "room", "remote_share", ...), "object_id", "subject", "datetime",
    // "actions" [{"label", "link", "type", "primary"}] and the rest as a
    // server would; "{server}" in a string becomes the URL the client used.
    qint64 addNotification(const QString &userId, const QJsonObject &notification);
    bool removeNotification(const QString &userId, qint64 id);
    QList<QJsonObject> notifications(const QString &userId) const { return _notifications.value(userId); }
    void clear();

    // Off plays a server or proxy that sends no ETag (and so never a 304).
    void setSendsEtag(bool sends) { _sendsEtag = sends; }
    // The OCS status actions are answered with (200 by default; 404, 403 ...).
    void setActionStatus(int status) { _actionStatus = status; }
    // The ETag the user's current list is served with, quoted.
    QByteArray etag(const QString &userId) const;

    QList<PerformedAction> performedActions() const { return _performed; }

private:
    // The notification whose action has this verb and path, for the user.
    bool findAction(const QString &userId, const QByteArray &method, const QString &path, qint64 *notificationId) const;
    void record(const ServerRequest &request, qint64 notificationId);

    QHash<QString, QList<QJsonObject>> _notifications;
    QList<PerformedAction> _performed;
    qint64 _lastId = 0;
    bool _sendsEtag = true;
    int _actionStatus = 200;
};

} // namespace FHX::Emulator
