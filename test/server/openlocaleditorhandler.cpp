/*
 * Hands out one-time tokens and confirms them. mintToken() stores a grant under each token;
 * handle() takes the token from the last path segment and the file from the query, and removes the
 * grant when both the user and the file fit.
 */
#include "openlocaleditorhandler.h"

#include "ocsreply.h"

#include <QtCore/QRandomGenerator>

namespace FHX::Emulator {

namespace {
    const QByteArray base = "/ocs/v2.php/apps/files/api/v1/openlocaleditor";
}

OpenLocalEditorHandler::OpenLocalEditorHandler(ServerState *state)
    : RequestHandler(state)
{
}

QString OpenLocalEditorHandler::mintToken(const QString &user, const QString &path)
{
    static const QString alphabet = QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");
    QString token;
    token.reserve(128);
    for (int i = 0; i < 128; ++i) {
        token.append(alphabet.at(QRandomGenerator::global()->bounded(alphabet.size())));
    }
    _grants.insert(token, Grant{user, path});
    return token;
}

bool OpenLocalEditorHandler::matches(const ServerRequest &request) const
{
    return request.routePath.startsWith(QByteArray(base + '/'));
}

void OpenLocalEditorHandler::handle(ServerRequest &request, ServerResponse &response)
{
    const QStringList segments = request.pathSegments();
    // The seven segments of the base path and the token make eight.
    if (request.method != "POST" || segments.size() != 8) {
        response = OcsReply::make(request, 404, QJsonValue(), QStringLiteral("Not found"));
        return;
    }
    const QString token = segments.last();
    // Noted before the grant is looked up, so refused tokens are listed too.
    _asked.append(token);
    QString path = request.queryItem(QStringLiteral("path"));
    if (path.startsWith(QLatin1Char('/'))) {
        // Grants hold paths without the leading slash, so "/a/b.txt" has to become "a/b.txt" to
        // compare equal.
        path.remove(0, 1);
    }
    const auto grant = _grants.constFind(token);
    // A wrong user or path leaves the grant in place, so the right request can still use it
    // afterwards.
    if (grant == _grants.cend() || grant->user != request.user || grant->path != path) {
        response = OcsReply::make(request, 404, QJsonValue(), QStringLiteral("Token not found"));
        return;
    }
    // A token opens its file once.
    _grants.erase(grant);
    response = OcsReply::make(request, 200, QJsonValue());
}

} // namespace FHX::Emulator
