#pragma once

#include "requesthandler.h"

#include <QtCore/QHash>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>

namespace FHX::Emulator {

// The user-status app ("/ocs/v2.php/apps/user_status/api/v1"): each user's
// online status and message, and the predefined statuses.
class UserStatusHandler : public RequestHandler
{
public:
    explicit UserStatusHandler(ServerState *state);

    bool matches(const ServerRequest &request) const override;
    void handle(ServerRequest &request, ServerResponse &response) override;

    // The status object the server reports for the user.
    QJsonObject status(const QString &userId) const;
    void setStatus(const QString &userId, const QJsonObject &status) { _statuses.insert(userId, status); }
    QJsonArray predefinedStatuses() const { return _predefined; }
    void setPredefinedStatuses(const QJsonArray &statuses) { _predefined = statuses; }

private:
    QHash<QString, QJsonObject> _statuses;
    QJsonArray _predefined;
};

} // namespace FHX::Emulator
