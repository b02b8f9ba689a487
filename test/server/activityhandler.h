#pragma once

#include "requesthandler.h"

#include <QtCore/QHash>
#include <QtCore/QJsonObject>
#include <QtCore/QList>

namespace FHX::Emulator {

// The activity stream ("ocs/v2.php/apps/activity/api/v2/activity"), newest
// first, paged as the server does: "since" names the last activity a client
// has, "limit" how many older ones it wants; nothing more is a 304 without a
// body.
class ActivityHandler : public RequestHandler
{
public:
    // Older activities of a user go once this many are kept.
    static constexpr qsizetype maxActivitiesPerUser = 20000;
    static constexpr int defaultLimit = 50;
    static constexpr int maxLimit = 500;

    explicit ActivityHandler(ServerState *state);

    bool matches(const ServerRequest &request) const override;
    void handle(ServerRequest &request, ServerResponse &response) override;

    // Adds an activity of the user as the newest and returns its id; an
    // "activity_id" of its own must be higher than every earlier one.
    // "{server}" in a string becomes the URL the client used.
    qint64 addActivity(const QString &userId, const QJsonObject &activity);
    QList<QJsonObject> activities(const QString &userId) const { return _activities.value(userId); }
    void clear() { _activities.clear(); }

private:
    // Per user, oldest first.
    QHash<QString, QList<QJsonObject>> _activities;
    qint64 _lastId = 0;
};

} // namespace FHX::Emulator
