/*
 * Answers who is in a conversation's call, from lists that a test sets per token. matches takes
 * the call paths of every API version, and handle then serves just the one that fits the emulated
 * server's version. It reads path segments by index and relies on matches having checked their
 * number first.
 */
#include "callhandler.h"

#include "ocsreply.h"
#include "serverstate.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>

namespace FHX::Emulator {

namespace {

    const QByteArray callsPath = "/ocs/v2.php/apps/confab/api/";

    // Only the first number counts: "22.2.1" gives 22. Text that is no number gives 0 and so
    // counts as an older server.
    bool hasVersion22OrLater(const ServerState &state)
    {
        return state.version().section(QLatin1Char('.'), 0, 0).toInt() >= 22;
    }

} // namespace

CallHandler::CallHandler(ServerState *state)
    : RequestHandler(state)
{
}

bool CallHandler::matches(const ServerRequest &request) const
{
    if (!request.routePath.startsWith(callsPath)) {
        return false;
    }
    const QStringList segments = request.pathSegments();
    // ocs, v2.php, apps, confab, api, <version>, call, <token>
    return segments.size() >= 7 && segments.at(6) == QLatin1String("call");
}

void CallHandler::handle(ServerRequest &request, ServerResponse &response)
{
    const QStringList segments = request.pathSegments();
    // Index 5 exists because matches asks for at least 7 segments.
    const QString apiVersion = segments.at(5);
    const bool newer = hasVersion22OrLater(*state());
    // A server serves exactly one of the two: version 21 answers "v1" and refuses "v4", version 22
    // the reverse.
    const bool served = (apiVersion == QLatin1String("v4") && newer) || (apiVersion == QLatin1String("v1") && !newer);
    // Also refuses a path with no token or with more after it, and so makes index 7 valid below.
    if (segments.size() != 8 || !served) {
        response = OcsReply::make(request, 404, QJsonValue(), QStringLiteral("Not found"));
        return;
    }
    if (request.method != "GET") {
        response = OcsReply::make(request, 405, QJsonValue(), QStringLiteral("Method not allowed"));
        return;
    }
    // The lookup tells an unknown token, a 404, from a known one with an empty list, which is a
    // 200 with an empty array.
    const auto found = _participants.constFind(segments.at(7));
    if (found == _participants.constEnd()) {
        response = OcsReply::make(request, 404, QJsonValue(), QStringLiteral("Conversation not found"));
        return;
    }
    QJsonArray participants;
    for (const QString &userId : *found) {
        QJsonObject participant{
            {QStringLiteral("displayName"), userId},
            {QStringLiteral("lastPing"), qint64(0)},
            {QStringLiteral("sessionId"), QString(QStringLiteral("session-") + userId)},
        };
        // The member that names the user depends on the version, so a client has to read the right
        // one.
        if (newer) {
            participant.insert(QStringLiteral("actorType"), QStringLiteral("users"));
            participant.insert(QStringLiteral("actorId"), userId);
        } else {
            participant.insert(QStringLiteral("userId"), userId);
        }
        participants.append(participant);
    }
    response = OcsReply::make(request, 200, participants);
}

void CallHandler::setParticipants(const QString &token, const QStringList &userIds)
{
    // Replaces the token's earlier list as a whole; an empty list keeps the token known.
    _participants.insert(token, userIds);
}

} // namespace FHX::Emulator
