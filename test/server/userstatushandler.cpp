/*
 * Keeps one JSON status object per user in memory and serves the routes that read and change it. A
 * change works on a copy of the stored object, or of an offline default, and the copy is put back
 * only once the request has been accepted, so a refused request leaves the status as it was. The
 * constructor fills the predefined list, which the route for predefined messages searches by id.
 */
#include "userstatushandler.h"

#include "ocsreply.h"

#include <QtCore/QJsonDocument>

namespace FHX::Emulator {

namespace {
    // Has no slash at its end: matching adds one, so that a longer sibling such as "v10" is not
    // taken, and cutting the base off leaves paths that start with "/".
    const QByteArray base = "/ocs/v2.php/apps/user_status/api/v1";

    // The time is a JSON value because it holds a number for "period" (3600) but a word for
    // "end-of" ("day").
    QJsonObject clearAfter(const QString &type, const QJsonValue &time)
    {
        return QJsonObject{{QStringLiteral("type"), type}, {QStringLiteral("time"), time}};
    }
}

UserStatusHandler::UserStatusHandler(ServerState *state)
    : RequestHandler(state)
{
    // The icon comes as a QString since an emoji does not fit into Latin-1; id and message are
    // read as Latin-1 and must stay within it.
    auto predefined = [](const char *id, const QString &icon, const char *message, const QJsonValue &clearAt) {
        return QJsonObject{{QStringLiteral("id"), QLatin1String(id)}, {QStringLiteral("icon"), icon},
            {QStringLiteral("message"), QLatin1String(message)}, {QStringLiteral("clearAt"), clearAt}};
    };
    _predefined = QJsonArray{
        predefined("meeting", QStringLiteral("📅"), "In a meeting", clearAfter(QStringLiteral("period"), 3600)),
        predefined("commuting", QStringLiteral("🚌"), "Commuting", clearAfter(QStringLiteral("period"), 1800)),
        predefined("remote-work", QStringLiteral("🏡"), "Working remotely", clearAfter(QStringLiteral("end-of"), QStringLiteral("day"))),
        predefined("sick-leave", QStringLiteral("🤒"), "Out sick", clearAfter(QStringLiteral("end-of"), QStringLiteral("day"))),
        predefined("vacationing", QStringLiteral("🌴"), "Vacationing", QJsonValue::Null),
    };
}

bool UserStatusHandler::matches(const ServerRequest &request) const
{
    return request.routePath.startsWith(QByteArray(base + '/'));
}

QJsonObject UserStatusHandler::status(const QString &userId) const
{
    // The default is only returned, not stored: reading a status creates no entry for the user.
    return _statuses.value(userId, QJsonObject{
        {QStringLiteral("userId"), userId},
        {QStringLiteral("message"), QJsonValue::Null},
        {QStringLiteral("messageId"), QJsonValue::Null},
        {QStringLiteral("messageIsPredefined"), false},
        {QStringLiteral("icon"), QJsonValue::Null},
        {QStringLiteral("clearAt"), QJsonValue::Null},
        {QStringLiteral("status"), QStringLiteral("offline")},
        {QStringLiteral("statusIsUserDefined"), false},
    });
}

void UserStatusHandler::handle(ServerRequest &request, ServerResponse &response)
{
    const QByteArray path = request.routePath.mid(base.size());
    // A body that is missing or no JSON object reads as an empty object, so the values looked up
    // below are then absent.
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    QJsonObject current = status(request.user);

    if (path == "/predefined_statuses" && request.method == "GET") {
        response = OcsReply::make(request, 200, _predefined);
        return;
    }
    if (path == "/user_status" && request.method == "GET") {
        response = OcsReply::make(request, 200, current);
        return;
    }
    if (path == "/user_status/status" && request.method == "PUT") {
        static const QStringList names = {QStringLiteral("online"), QStringLiteral("dnd"), QStringLiteral("away"),
            QStringLiteral("busy"), QStringLiteral("offline"), QStringLiteral("invisible")};
        // A missing or non-text value becomes an empty string, which is not in the list and so
        // ends in the 400 below.
        const QString type = body.value(QLatin1String("statusType")).toString();
        if (!names.contains(type)) {
            response = OcsReply::make(request, 400, QJsonValue(), QStringLiteral("Status-type \"%1\" is not supported").arg(type));
            return;
        }
        current.insert(QStringLiteral("status"), type);
        current.insert(QStringLiteral("statusIsUserDefined"), true);
    } else if (path == "/user_status/message/predefined" && request.method == "PUT") {
        const QString id = body.value(QLatin1String("messageId")).toString();
        QJsonObject found;
        // The loop runs to its end, so of two entries with the same id the later one wins.
        for (const QJsonValue &entry : std::as_const(_predefined)) {
            if (entry.toObject().value(QLatin1String("id")).toString() == id) {
                found = entry.toObject();
            }
        }
        if (found.isEmpty()) {
            response = OcsReply::make(request, 400, QJsonValue(), QStringLiteral("Message-Id \"%1\" is not supported").arg(id));
            return;
        }
        current.insert(QStringLiteral("messageId"), id);
        current.insert(QStringLiteral("message"), found.value(QLatin1String("message")));
        current.insert(QStringLiteral("icon"), found.value(QLatin1String("icon")));
        current.insert(QStringLiteral("messageIsPredefined"), true);
        // Only a number is kept; a missing or textual time becomes null. The entry's own "clearAt"
        // rule is not worked out here.
        current.insert(QStringLiteral("clearAt"), body.value(QLatin1String("clearAt")).isDouble() ? body.value(QLatin1String("clearAt")) : QJsonValue::Null);
    } else if (path == "/user_status/message/custom" && request.method == "PUT") {
        current.insert(QStringLiteral("messageId"), QJsonValue::Null);
        current.insert(QStringLiteral("message"), body.value(QLatin1String("message")));
        current.insert(QStringLiteral("icon"), body.value(QLatin1String("statusIcon")));
        current.insert(QStringLiteral("messageIsPredefined"), false);
        current.insert(QStringLiteral("clearAt"), body.value(QLatin1String("clearAt")).isDouble() ? body.value(QLatin1String("clearAt")) : QJsonValue::Null);
    } else if (path == "/user_status/message" && request.method == "DELETE") {
        // Only the message goes: "status" and "statusIsUserDefined" keep their values.
        for (const char *key : {"messageId", "message", "icon", "clearAt"}) {
            current.insert(QLatin1String(key), QJsonValue::Null);
        }
        current.insert(QStringLiteral("messageIsPredefined"), false);
        // Clearing answers with empty data, not with the status.
        _statuses.insert(request.user, current);
        response = OcsReply::make(request, 200, QJsonArray());
        return;
    } else {
        response = OcsReply::make(request, 404, QJsonValue(), QStringLiteral("Not found"));
        return;
    }
    // Reached by the three PUT routes once their input has been accepted.
    _statuses.insert(request.user, current);
    response = OcsReply::make(request, 200, current);
}

} // namespace FHX::Emulator
