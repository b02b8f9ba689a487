/*
 * Answers activity queries for a single object: it checks the request, walks the user's activities
 * in the requested order and returns the first matches up to the limit. The activities come from
 * the ActivityHandler passed in, which must outlive this handler because only its pointer is kept.
 */
#include "activityfilterhandler.h"

#include "activityhandler.h"
#include "ocsreply.h"
#include "ocsstrings.h"

#include <QtCore/QJsonArray>

#include <algorithm>

namespace FHX::Emulator {

ActivityFilterHandler::ActivityFilterHandler(ServerState *state, const ActivityHandler *activities)
    : RequestHandler(state)
    , _activities(activities)
{
}

bool ActivityFilterHandler::matches(const ServerRequest &request) const
{
    return request.routePath == "/ocs/v2.php/apps/activity/api/v2/activity/filter";
}

void ActivityFilterHandler::handle(ServerRequest &request, ServerResponse &response)
{
    if (request.method != "GET") {
        response = OcsReply::make(request, 405, QJsonValue(), QStringLiteral("Method not allowed"));
        return;
    }
    const QString objectType = request.queryItem(QStringLiteral("object_type"));
    bool idGiven = false;
    const qint64 objectId = request.queryItem(QStringLiteral("object_id")).toLongLong(&idGiven);
    // An id of 0 is accepted; a missing or non-numeric one is not.
    if (objectType.isEmpty() || !idGiven) {
        response = OcsReply::make(request, 400, QJsonValue(), QStringLiteral("Invalid filter"));
        return;
    }
    bool limitGiven = false;
    int limit = request.queryItem(QStringLiteral("limit")).toInt(&limitGiven);
    // A limit of 0 or -5 becomes 1, while a missing or non-numeric one takes the default.
    limit = limitGiven ? std::clamp(limit, 1, ActivityHandler::maxLimit) : ActivityHandler::defaultLimit;
    const bool ascending = request.queryItem(QStringLiteral("sort")) == QLatin1String("asc");

    // Kept oldest first.
    QList<QJsonObject> list = _activities->activities(request.user);
    // Reversed before the cut, so a short page holds the newest matches.
    if (!ascending) {
        std::reverse(list.begin(), list.end());
    }
    const QString server = OcsStrings::serverUrl(request);
    QJsonArray page;
    for (const QJsonObject &activity : std::as_const(list)) {
        // Counts matches, not activities looked at.
        if (page.size() >= limit) {
            break;
        }
        // An activity without a numeric id reads as -1, so a query for 0 does not pick it up.
        if (activity.value(QLatin1String("object_type")).toString() == objectType
            && activity.value(QLatin1String("object_id")).toInteger(-1) == objectId) {
            page.append(OcsStrings::withServer(activity, server));
        }
    }
    // No match is answered with 304 instead of an empty list.
    if (page.isEmpty()) {
        response.status = 304;
        return;
    }
    response = OcsReply::make(request, 200, page);
}

} // namespace FHX::Emulator
