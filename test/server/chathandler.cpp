/*
 * Accepts chat messages by POST, keeps them in memory and echoes each stored one with status 201.
 * Path, method and text are checked in that order, and a message gets an id and a place in the
 * list once it has passed them all. The list and the id counter are the handler's own state, which
 * a test reads through messages().
 */
#include "chathandler.h"

#include "ocsreply.h"
#include "ocsstrings.h"

#include <QtCore/QJsonObject>

namespace FHX::Emulator {

namespace {

    const QByteArray chatPath = "/ocs/v2.php/apps/confab/api/v1/chat/";

} // namespace

ChatHandler::ChatHandler(ServerState *state)
    : RequestHandler(state)
{
}

bool ChatHandler::matches(const ServerRequest &request) const
{
    return request.routePath.startsWith(chatPath);
}

void ChatHandler::handle(ServerRequest &request, ServerResponse &response)
{
    const QStringList segments = request.pathSegments();
    // ocs, v2.php, apps, confab, api, v1, chat, <token>
    if (segments.size() != 8) {
        response = OcsReply::make(request, 404, QJsonValue(), QStringLiteral("Not found"));
        return;
    }
    if (request.method != "POST") {
        response = OcsReply::make(request, 405, QJsonValue(), QStringLiteral("Method not allowed"));
        return;
    }
    // Fully encoded means plain ASCII, so toLatin1() loses nothing.
    const QByteArray query = request.url.query(QUrl::FullyEncoded).toLatin1();
    bool inQuery = false;
    QString text = OcsStrings::formValue(query, QStringLiteral("message"), &inQuery);
    QString replyTo = OcsStrings::formValue(query, QStringLiteral("replyTo"));
    // Both fields come from one place: if the query has the message, a "replyTo" in the body is
    // not looked at.
    if (!inQuery) {
        text = OcsStrings::formValue(request.body, QStringLiteral("message"));
        replyTo = OcsStrings::formValue(request.body, QStringLiteral("replyTo"));
    }
    // Trimmed before the check, so a message of blanks is refused as empty and uses up no id.
    text = text.trimmed();
    if (text.isEmpty()) {
        response = OcsReply::make(request, 400, QJsonValue(), QStringLiteral("Message is empty"));
        return;
    }

    // The first id is 1. clear() leaves the counter alone, so ids are not used again after it.
    Message message{++_lastId, segments.at(7), request.user, text, replyTo};
    _messages.append(message);
    if (_messages.size() > maxMessages) {
        _messages.removeFirst();
    }
    response = OcsReply::make(request, 201, QJsonObject{
        {QStringLiteral("id"), message.id},
        {QStringLiteral("token"), message.token},
        {QStringLiteral("actorType"), QStringLiteral("users")},
        {QStringLiteral("actorId"), message.actorId},
        {QStringLiteral("message"), message.message},
        {QStringLiteral("messageType"), QStringLiteral("comment")},
    });
}

} // namespace FHX::Emulator
