#pragma once

#include "tray/activitydata.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QObject>
#include <QtCore/QPointer>

namespace FHX {

class AccountState;
class JsonApiJob;

// Fetches the notifications of one account once, asking with the ETag of the
// last answer so that an unchanged list costs a 304. Deletes itself after the
// answer, or at once when it cannot start.
class ServerNotificationHandler : public QObject
{
    Q_OBJECT

public:
    static constexpr int incomingCallMaxAgeSecs = 120;

    explicit ServerNotificationHandler(AccountState *accountState, QObject *parent = nullptr);

    // False when the account cannot be asked now; the handler is then
    // already on its way out and emits nothing.
    bool startFetchNotifications();

Q_SIGNALS:
    void newNotificationList(const FHX::ActivityList &notifications);
    void newIncomingCallsList(const FHX::ActivityList &calls);
    // Once after every answer of the server, whatever it said.
    void jobFinished();

private Q_SLOTS:
    void slotEtagResponseHeaderReceived(const QByteArray &value, int statusCode);
    void slotNotificationsReceived(const QJsonDocument &json, int statusCode);

private:
    Activity readNotification(const QJsonObject &json, const AccountPtr &account, ActivityList *calls) const;

    QPointer<JsonApiJob> _notificationJob;
    AccountState *_accountState = nullptr;
    QString _parsedEtag;
};

} // namespace FHX
