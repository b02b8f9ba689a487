/*
 * Answers two OCS calls for the account that is logged in: its profile with quota figures, and the
 * revocation of the app password in use. The handler looks the user up first and settles the app
 * password route completely before the profile code starts, so the method checks of the two routes
 * never mix.
 */
#include "userhandler.h"

#include "ocsreply.h"
#include "serverstate.h"

#include <QtCore/QJsonObject>

namespace FHX::Emulator {

bool UserHandler::matches(const ServerRequest &request) const
{
    // The profile answers under both OCS versions, the app password route under v2 only.
    return request.routePath == "/ocs/v1.php/cloud/user" || request.routePath == "/ocs/v2.php/cloud/user"
        || request.routePath == "/ocs/v2.php/core/apppassword";
}

void UserHandler::handle(ServerRequest &request, ServerResponse &response)
{
    ServerUser *user = state()->user(request.user);
    if (!user) {
        response = OcsReply::make(request, 401, QJsonValue(), QStringLiteral("Current user is not logged in"));
        return;
    }

    if (request.routePath.endsWith("/core/apppassword")) {
        if (request.method != "DELETE") {
            response = OcsReply::make(request, 405, QJsonValue(), QStringLiteral("Method not allowed"));
            return;
        }
        // Only a session opened with an app password can revoke it.
        if (request.appPassword.isEmpty()) {
            response = OcsReply::make(request, 403, QJsonValue(), QStringLiteral("Could not find the app password"));
            return;
        }
        user->appPasswords.removeAll(request.appPassword);
        response = OcsReply::make(request, 200, QJsonObject());
        return;
    }

    if (request.method != "GET") {
        response = OcsReply::make(request, 405, QJsonValue(), QStringLiteral("Method not allowed"));
        return;
    }
    const qint64 used = user->files().usedBytes();
    const qint64 available = user->quotaAvailable();
    // A negative quota gives no total of its own: with 200 used and 800 available the total is
    // 1000, and with a negative available it is just what is used.
    const qint64 total = user->quota < 0 ? (available < 0 ? used : used + available) : user->quota;
    // A percentage with two decimals: 1 of 3 bytes gives 3333 after rounding, then 33.33. A total
    // of 0 is not divided by.
    const double relative = total > 0 ? qRound(used * 10000.0 / total) / 100.0 : 0.0;
    const QJsonObject quota{
        {QStringLiteral("free"), available},
        {QStringLiteral("used"), used},
        {QStringLiteral("total"), total},
        {QStringLiteral("relative"), relative},
        {QStringLiteral("quota"), user->quota},
    };
    const QJsonObject data{
        {QStringLiteral("enabled"), true},
        {QStringLiteral("id"), user->reportedId.isEmpty() ? user->id : user->reportedId},
        {QStringLiteral("display-name"), user->displayName},
        {QStringLiteral("displayname"), user->displayName},
        {QStringLiteral("email"), user->email},
        {QStringLiteral("quota"), quota},
    };
    response = OcsReply::make(request, 200, data);
}

} // namespace FHX::Emulator
