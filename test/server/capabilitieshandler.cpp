/*
 * Answers GET requests for the capabilities, in either OCS version, with the server's version and
 * the configured capabilities. Both are read from the shared server state on each request, so a
 * change made there shows in the next answer. Before the capabilities go out, a recursive walk
 * fills the placeholders in their strings with addresses taken from the request's own URL.
 * OcsReply then builds the answer for the request.
 */
#include "capabilitieshandler.h"

#include "ocsreply.h"
#include "serverstate.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>

namespace FHX::Emulator {

namespace {
    // Capabilities that carry this server's own URLs hold "{server}" in their
    // place; it becomes the URL the client used, so both faces get working
    // links. "{websocket}" becomes the origin of that URL as a WebSocket's
    // ("wss://host:port" over https, "ws://host:port" over http).
    QJsonValue withServer(const QJsonValue &value, const QString &server, const QString &webSocket)
    {
        if (value.isString()) {
            return value.toString().replace(QLatin1String("{server}"), server).replace(QLatin1String("{websocket}"), webSocket);
        }
        if (value.isArray()) {
            QJsonArray array;
            for (const QJsonValue &element : value.toArray()) {
                array.append(withServer(element, server, webSocket));
            }
            return array;
        }
        if (value.isObject()) {
            // A copy that detaches on its first write, so the configured capabilities keep their
            // placeholders for the next request. Keys are left as they are.
            QJsonObject object = value.toObject();
            for (auto it = object.begin(); it != object.end(); ++it) {
                it.value() = withServer(it.value(), server, webSocket);
            }
            return object;
        }
        return value;
    }
}

bool CapabilitiesHandler::matches(const ServerRequest &request) const
{
    return request.routePath == "/ocs/v1.php/cloud/capabilities" || request.routePath == "/ocs/v2.php/cloud/capabilities";
}

bool CapabilitiesHandler::requiresAuthentication(const ServerRequest &request) const
{
    Q_UNUSED(request)
    return false;
}

void CapabilitiesHandler::handle(ServerRequest &request, ServerResponse &response)
{
    if (request.method != "GET") {
        response = OcsReply::make(request, 405, QJsonValue(), QStringLiteral("Method not allowed"));
        return;
    }
    const QStringList parts = state()->versionString().split(QLatin1Char('.'));
    const QJsonObject version{
        {QStringLiteral("major"), parts.value(0).toInt()},
        {QStringLiteral("minor"), parts.value(1).toInt()},
        {QStringLiteral("micro"), parts.value(2).toInt()},
        {QStringLiteral("string"), state()->versionString()},
        {QStringLiteral("edition"), QString()},
        {QStringLiteral("extendedSupport"), false},
    };
    QUrl webSocket = request.url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveUserInfo | QUrl::RemoveFragment);
    webSocket.setScheme(request.url.scheme() == QLatin1String("https") ? QStringLiteral("wss") : QStringLiteral("ws"));
    const QJsonObject data{
        {QStringLiteral("version"), version},
        {QStringLiteral("capabilities"), withServer(state()->capabilities(),
            request.url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveUserInfo).toString() + state()->basePath(),
            webSocket.toString())},
    };
    response = OcsReply::make(request, 200, data);
}

} // namespace FHX::Emulator
