/*
 * Keeps one flag per user, whether the terms are signed, and lets it decide about file access.
 * handle() reports the flag on the terms path and sets it on the sign path, while the static
 * refusal() turns the same flag into a WebDAV error. A user is refused until a POST to the sign
 * path has set the flag.
 */
#include "termsofservicehandler.h"

#include "ocsreply.h"
#include "serverstate.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>

namespace FHX::Emulator {

const QString TermsOfServiceHandler::notSignedException = QStringLiteral("FHA\\TermsOfService\\TermsNotSignedException");

namespace {
    const QByteArray termsPath = "/ocs/v2.php/apps/terms_of_service/terms";
    const QByteArray signPath = "/ocs/v2.php/apps/terms_of_service/sign";
}

bool TermsOfServiceHandler::matches(const ServerRequest &request) const
{
    return request.routePath == termsPath || request.routePath == signPath;
}

void TermsOfServiceHandler::handle(ServerRequest &request, ServerResponse &response)
{
    ServerUser *user = state()->user(request.user);
    // Both paths need a known user, since the flag lives in the user's record, so this check comes
    // before path and method.
    if (!user) {
        response = OcsReply::make(request, 401, QJsonValue(), QStringLiteral("Current user is not logged in"));
        return;
    }
    if (request.routePath == signPath) {
        if (request.method != "POST") {
            response = OcsReply::make(request, 405, QJsonValue(), QStringLiteral("Method not allowed"));
            return;
        }
        // Signing twice does no harm, and nothing in this class resets the flag.
        user->termsSigned = true;
        response = OcsReply::make(request, 200, QJsonObject());
        return;
    }
    if (request.method != "GET") {
        response = OcsReply::make(request, 405, QJsonValue(), QStringLiteral("Method not allowed"));
        return;
    }
    const QJsonObject terms{
        {QStringLiteral("id"), 1},
        {QStringLiteral("countryCode"), QStringLiteral("--")},
        {QStringLiteral("languageCode"), QStringLiteral("en")},
        {QStringLiteral("body"), QStringLiteral("Be nice.")},
    };
    const QJsonObject data{
        {QStringLiteral("terms"), QJsonArray{terms}},
        {QStringLiteral("hasSigned"), user->termsSigned},
    };
    response = OcsReply::make(request, 200, data);
}

std::optional<ServerResponse> TermsOfServiceHandler::refusal(ServerState &state, const ServerRequest &request)
{
    const ServerUser *user = state.user(request.user);
    // Only paths below "/remote.php/" are held back, so the sign path stays reachable for a user
    // who has yet to sign. An unknown user passes too, because this check is about the terms and
    // not about the login.
    if (!user || user->termsSigned || !request.routePath.startsWith("/remote.php/")) {
        return std::nullopt;
    }
    return ServerResponse::davError(403, notSignedException, QStringLiteral("Terms of service not signed!"));
}

} // namespace FHX::Emulator
