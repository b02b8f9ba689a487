/*
 * Answers GET for the navigation apps from one list that is the same for all users. The list is
 * stored with its "{server}" placeholders, and etag() hashes it in that form, so the tag follows
 * the list and not the host name a client used. handle() compares the tag first and fills in the
 * placeholders, in a copy, only when it sends the list.
 */
#include "navigationappshandler.h"

#include "ocsreply.h"
#include "serverstate.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

namespace FHX::Emulator {

NavigationAppsHandler::NavigationAppsHandler(ServerState *state)
    : RequestHandler(state)
    , _apps{QJsonObject{
          {QStringLiteral("id"), QStringLiteral("files")},
          {QStringLiteral("name"), QStringLiteral("Files")},
          {QStringLiteral("href"), QStringLiteral("{server}/index.php/apps/files/")},
          {QStringLiteral("icon"), QStringLiteral("{server}/apps/files/img/app.svg")},
      }}
{
}

bool NavigationAppsHandler::matches(const ServerRequest &request) const
{
    return request.routePath == "/ocs/v2.php/core/navigation/apps" || request.routePath == "/ocs/v1.php/core/navigation/apps";
}

QByteArray NavigationAppsHandler::etag() const
{
    const QByteArray text = QJsonDocument(_apps).toJson(QJsonDocument::Compact);
    return '"' + QCryptographicHash::hash(text, QCryptographicHash::Md5).toHex() + '"';
}

void NavigationAppsHandler::handle(ServerRequest &request, ServerResponse &response)
{
    if (request.method != "GET") {
        response = OcsReply::make(request, 405, QJsonValue(), QStringLiteral("Method not allowed"));
        return;
    }
    const QByteArray current = etag();
    const QByteArray ifNoneMatch = request.header("If-None-Match").trimmed();
    if (!ifNoneMatch.isEmpty() && (ifNoneMatch == current || ifNoneMatch == "*")) {
        response.status = 304;
        response.setHeader("ETag", current);
        return;
    }

    // Absolute links name the server as the client reached it.
    QUrl server = request.url;
    server.setPath(state()->basePath());
    server.setQuery(QString());
    const QString serverText = server.toString(QUrl::StripTrailingSlash);
    QJsonArray apps;
    for (const QJsonValue &value : _apps) {
        QJsonObject app = value.toObject();
        // Only strings directly in the app object are filled in; nested objects and arrays pass
        // unchanged.
        for (auto it = app.begin(); it != app.end(); ++it) {
            if (it.value().isString()) {
                it.value() = it.value().toString().replace(QStringLiteral("{server}"), serverText);
            }
        }
        apps.append(app);
    }
    response = OcsReply::make(request, 200, apps);
    response.setHeader("ETag", current);
}

} // namespace FHX::Emulator
