/*
 * Keeps each user's activities in memory and answers paged GET requests from them. addActivity
 * appends to the user's list with ids that rise across all users, so handle can walk a list
 * backwards and get the newest first without sorting.
 */
#include "activityhandler.h"

#include "ocsreply.h"
#include "ocsstrings.h"

#include <QtCore/QJsonArray>

#include <algorithm>

namespace FHX::Emulator {

ActivityHandler::ActivityHandler(ServerState *state)
    : RequestHandler(state)
{
}

bool ActivityHandler::matches(const ServerRequest &request) const
{
    return request.routePath == "/ocs/v2.php/apps/activity/api/v2/activity";
}

qint64 ActivityHandler::addActivity(const QString &userId, const QJsonObject &activity)
{
    QJsonObject stored = activity;
    const qint64 given = stored.value(QLatin1String("activity_id")).toInteger();
    // An id of its own counts only when it is above the last one: after 7, a given 10 is kept,
    // while a given 5 or none becomes 8. clear() leaves _lastId alone, so ids are not reused.
    _lastId = given > _lastId ? given : _lastId + 1;
    stored.insert(QStringLiteral("activity_id"), _lastId);
    QList<QJsonObject> &list = _activities[userId];
    list.append(stored);
    if (list.size() > maxActivitiesPerUser) {
        list.remove(0, list.size() - maxActivitiesPerUser);
    }
    return _lastId;
}

void ActivityHandler::handle(ServerRequest &request, ServerResponse &response)
{
    if (request.method != "GET") {
        response = OcsReply::make(request, 405, QJsonValue(), QStringLiteral("Method not allowed"));
        return;
    }
    // Text that is no number gives 0, and 0 filters nothing.
    const qint64 since = request.queryItem(QStringLiteral("since")).toLongLong();
    bool limitGiven = false;
    int limit = request.queryItem(QStringLiteral("limit")).toInt(&limitGiven);
    // limit=0 becomes 1, limit=9999 becomes 500, and a value that is no number gives 50.
    limit = limitGiven ? std::clamp(limit, 1, maxLimit) : defaultLimit;

    const QList<QJsonObject> list = _activities.value(request.user);
    const QString server = OcsStrings::serverUrl(request);
    QJsonArray page;
    for (auto it = list.crbegin(); it != list.crend() && page.size() < limit; ++it) {
        if (since > 0 && it->value(QLatin1String("activity_id")).toInteger() >= since) {
            continue;
        }
        page.append(OcsStrings::withServer(*it, server));
    }
    if (page.isEmpty()) {
        // The server says "nothing (more)" without a body.
        response.status = 304;
        return;
    }
    response = OcsReply::make(request, 200, page);
}

} // namespace FHX::Emulator
