/*
 * Answers a GET for one user's card with the id, the display name and a list of actions, built
 * from the account found in the server state. No data is kept between requests: whatever follows
 * the prefix in the path is the user id, and the links are built from the request's own URL.
 */
#include "hovercardhandler.h"

#include "ocsreply.h"
#include "serverstate.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>

namespace FHX::Emulator {

namespace {
    const QByteArray base = "/ocs/v2.php/hovercard/v1/";
}

bool HovercardHandler::matches(const ServerRequest &request) const
{
    return request.routePath.startsWith(base);
}

void HovercardHandler::handle(ServerRequest &request, ServerResponse &response)
{
    const QString userId = QString::fromUtf8(QByteArray::fromPercentEncoding(request.routePath.mid(base.size())));
    const ServerUser *user = state()->user(userId);
    // Another method gets the same 404 as an unknown user; past this check the user is not null.
    if (request.method != "GET" || !user) {
        response = OcsReply::make(request, 404, QJsonValue(), QStringLiteral("User not found"));
        return;
    }
    // Dropping path, query and user info leaves scheme, host and port, so the links lead back to
    // the origin the client used.
    const QString server = request.url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveUserInfo).toString()
        + state()->basePath();
    QJsonArray actions{QJsonObject{
        {QStringLiteral("title"), QStringLiteral("View profile")},
        {QStringLiteral("icon"), QString(server + QStringLiteral("/core/img/actions/profile.svg"))},
        {QStringLiteral("hyperlink"), QString(server + QStringLiteral("/u/") + userId)},
        {QStringLiteral("appId"), QStringLiteral("core")},
    }};
    // Without an email address the card holds the profile action alone.
    if (!user->email.isEmpty()) {
        actions.append(QJsonObject{
            {QStringLiteral("title"), QStringLiteral("Email")},
            {QStringLiteral("icon"), QString(server + QStringLiteral("/core/img/actions/mail.svg"))},
            {QStringLiteral("hyperlink"), QString(QStringLiteral("mailto:") + user->email)},
            {QStringLiteral("appId"), QStringLiteral("email")},
        });
    }
    response = OcsReply::make(request, 200, QJsonObject{
        {QStringLiteral("userId"), user->id},
        {QStringLiteral("displayName"), user->displayName},
        {QStringLiteral("actions"), actions},
    });
}

} // namespace FHX::Emulator
