/*
 * Plays the server's part in a remote wipe. markForWipe() moves an app password from the user's
 * logins to the pending tokens; the check path then reports it as often as it is asked, and the
 * first confirmation on the success path removes it. Both paths share handle(), which logs the
 * token of a POST before judging it, so tests also see unknown and empty ones.
 */
#include "remotewipehandler.h"

#include "serverstate.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QUrlQuery>

namespace FHX::Emulator {

namespace {
    constexpr char checkPath[] = "/index.php/core/wipe/check";
    constexpr char successPath[] = "/index.php/core/wipe/success";

    QByteArray tokenOf(const ServerRequest &request)
    {
        // A form body is a query without its "?": "+" stands for a blank there.
        QByteArray body = request.body;
        // Done before the percent-decoding: "a+b" becomes "a b", while a plus sent as "%2B"
        // survives.
        body.replace('+', ' ');
        const QUrlQuery form(QString::fromLatin1(body));
        return form.queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded).toUtf8();
    }

    void answerJson(ServerResponse &response, int status, const QJsonObject &object)
    {
        response.status = status;
        response.setBody(QJsonDocument(object).toJson(QJsonDocument::Compact), "application/json; charset=utf-8");
    }
}

bool RemoteWipeHandler::matches(const ServerRequest &request) const
{
    return request.routePath == checkPath || request.routePath == successPath;
}

bool RemoteWipeHandler::requiresAuthentication(const ServerRequest &request) const
{
    Q_UNUSED(request)
    return false;
}

void RemoteWipeHandler::handle(ServerRequest &request, ServerResponse &response)
{
    if (request.method != "POST") {
        answerJson(response, 405, QJsonObject());
        return;
    }
    const QByteArray token = tokenOf(request);
    // matches() lets only two paths through, so anything but a check is a confirmation.
    const bool check = request.routePath == checkPath;
    (check ? _checks : _confirmations).append(token);
    // A repeated confirmation ends here too, as the first one removed the token.
    if (token.isEmpty() || !_pending.contains(token)) {
        answerJson(response, 404, QJsonObject());
        return;
    }
    if (check) {
        answerJson(response, 200, QJsonObject{{QStringLiteral("wipe"), true}});
        return;
    }
    _pending.remove(token);
    answerJson(response, 200, QJsonObject());
}

bool RemoteWipeHandler::markForWipe(const QString &userId, const QByteArray &appPassword)
{
    ServerUser *user = state()->user(userId);
    if (!user || !user->appPasswords.contains(appPassword)) {
        return false;
    }
    // Since the password leaves the list here, marking it a second time returns false.
    user->appPasswords.removeAll(appPassword);
    _pending.insert(appPassword, userId);
    return true;
}

bool RemoteWipeHandler::isPending(const QByteArray &appPassword) const
{
    return _pending.contains(appPassword);
}

} // namespace FHX::Emulator
