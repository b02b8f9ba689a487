#pragma once

#include "account/accountfwd.h"
#include "account/jsonapijob.h"
#include "tessarinesynclib.h"
#include "services/userstatusconnector.h"

#include <QtCore/QDateTime>
#include <QtCore/QJsonDocument>
#include <QtCore/QLoggingCategory>
#include <QtCore/QPointer>

namespace FHX {

TESSARINESYNC_EXPORT const QLoggingCategory &lcOcsUserStatusConnector();

// The user status over the server's user-status app. At most one request of
// each kind runs at a time; the capability flags are read once, since the
// account builds a new connector whenever its capabilities change.
class TESSARINESYNC_EXPORT OcsUserStatusConnector : public UserStatusConnector
{
public:
    explicit OcsUserStatusConnector(AccountPtr account, QObject *parent = nullptr);

    void fetchUserStatus() override;
    void fetchPredefinedStatuses() override;
    void setUserStatus(const UserStatus &userStatus) override;
    void clearMessage() override;
    UserStatus userStatus() const override;
    bool supportsBusyStatus() const override;

    // The "clearAt" value a request carries: the clearing time in seconds
    // since the epoch, with `now` as the local clock.
    static qint64 clearAtToTimestamp(const ClearAt &clearAt, const QDateTime &now);
    // An end-of rule: the start of tomorrow ("day") or of next Monday ("week").
    static qint64 clearAtEndOfToTimestamp(const ClearAt &clearAt, const QDateTime &now);

private:
    void onUserStatusFetched(const QJsonDocument &json, int statusCode);
    void onPredefinedStatusesFetched(const QJsonDocument &json, int statusCode);
    void onUserStatusOnlineStatusSet(const QJsonDocument &json, int statusCode);
    void onUserStatusMessageSet(const QJsonDocument &json, int statusCode);
    void onMessageCleared(const QJsonDocument &json, int statusCode);

    void logResponse(const QString &message, const QJsonDocument &json, int statusCode);
    void startFetchUserStatusJob();
    void startFetchPredefinedStatuses();
    JsonApiJob *createJob(const QString &path, SimpleApiJob::Verb verb, QObject *parent);
    void setUserStatusOnlineStatus(UserStatus::OnlineStatus state);
    void setUserStatusMessage(const UserStatus &userStatus);
    void setUserStatusMessagePredefined(const UserStatus &userStatus);
    void setUserStatusMessageCustom(const UserStatus &userStatus);

    // Weak: the account holds its connector, and a connector kept by a
    // listener after its account is gone asks the server nothing.
    QWeakPointer<Account> _account;

    bool _userStatusSupported = false;
    bool _userStatusEmojisSupported = false;
    bool _userStatusBusySupported = false;

    QPointer<JsonApiJob> _clearMessageJob;
    QPointer<JsonApiJob> _setMessageJob;
    QPointer<JsonApiJob> _setOnlineStatusJob;
    QPointer<JsonApiJob> _getPredefinedStatusesJob;
    QPointer<JsonApiJob> _getUserStatusJob;

    UserStatus _userStatus;
};

} // namespace FHX
