/*
 * Serves the direct editing part of the emulated server: the list of editors as JSON, and a fresh
 * page URL for opening one file. The editor list is the handler's only own state, and replacing it
 * also republishes the capability whose ETag is hashed from it. A request is told apart by what
 * follows the base path and by its method, and whatever fits neither case gets a 404. handle()
 * cuts the base off by length alone, so it relies on matches() having accepted the path.
 */
#include "directeditinghandler.h"

#include "ocsreply.h"
#include "serverstate.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QUrlQuery>
#include <QtCore/QUuid>

namespace FHX::Emulator {

namespace {
    const QByteArray base = "/ocs/v2.php/apps/files/api/v1/directEditing";
}

DirectEditingHandler::DirectEditingHandler(ServerState *state)
    : RequestHandler(state)
{
    // Goes through setEditors() instead of filling the field, so the capability is published as
    // soon as the handler exists.
    setEditors(QJsonObject{
        {QStringLiteral("text"), QJsonObject{
            {QStringLiteral("id"), QStringLiteral("text")},
            {QStringLiteral("name"), QStringLiteral("Text")},
            {QStringLiteral("mimetypes"), QJsonArray{QStringLiteral("text/markdown")}},
            {QStringLiteral("optionalMimetypes"), QJsonArray{QStringLiteral("text/plain")}},
            {QStringLiteral("secure"), false},
        }},
    });
}

void DirectEditingHandler::setEditors(const QJsonObject &editors)
{
    _editors = editors;
    // Must follow the assignment, because the ETag is computed from the stored list.
    announce();
}

void DirectEditingHandler::announce()
{
    // The ETag tells clients when to fetch the list again.
    const QByteArray etag = QCryptographicHash::hash(QJsonDocument(_editors).toJson(QJsonDocument::Compact),
        QCryptographicHash::Md5).toHex();
    state()->setCapability(QStringLiteral("files/directEditing"), QJsonObject{
        {QStringLiteral("url"), QString(QStringLiteral("{server}") + QString::fromLatin1(base))},
        {QStringLiteral("etag"), QString::fromLatin1(etag)},
    });
}

bool DirectEditingHandler::matches(const ServerRequest &request) const
{
    // The slash is part of the prefix test, so a longer name such as "directEditingX" is not
    // taken.
    return request.routePath == base || request.routePath.startsWith(QByteArray(base + '/'));
}

void DirectEditingHandler::handle(ServerRequest &request, ServerResponse &response)
{
    const QByteArray path = request.routePath.mid(base.size());
    if (path.isEmpty() && request.method == "GET") {
        response = OcsReply::make(request, 200, QJsonObject{
            {QStringLiteral("editors"), _editors},
            {QStringLiteral("creators"), QJsonObject()},
        });
        return;
    }
    if (path == "/open" && request.method == "POST") {
        // The parameters come in the query or, as a form, in the body; in a
        // form a '+' stands for a space.
        const QUrlQuery form(QString::fromUtf8(request.body).replace(QLatin1Char('+'), QLatin1Char(' ')));
        const auto parameter = [&](const QString &key) {
            const QString inQuery = request.queryItem(key);
            // An empty query value counts as missing and falls back to the form. Decoding comes
            // after the plus signs were replaced, so "a+b%2Bc" gives "a b+c".
            return inQuery.isEmpty() ? form.queryItemValue(key, QUrl::FullyDecoded) : inQuery;
        };
        // The path is the file's below the user's root; clients send it
        // with a leading slash.
        QString filePath = parameter(QStringLiteral("path"));
        if (filePath.startsWith(QLatin1Char('/'))) {
            filePath.remove(0, 1);
        }
        const QString editorId = parameter(QStringLiteral("editorId"));
        ServerUser *user = state()->user(request.user);
        // The editor is checked before the file: when both are unknown, the answer names the
        // editor.
        if (!_editors.contains(editorId)) {
            response = OcsReply::make(request, 403, QJsonValue(), QStringLiteral("Editor not found"));
            return;
        }
        // The user test comes first because the calls after it dereference the pointer. A folder
        // gets the same answer as a missing file.
        if (!user || !user->files().find(filePath) || user->files().find(filePath)->isDirectory) {
            response = OcsReply::make(request, 403, QJsonValue(), QStringLiteral("File not found"));
            return;
        }
        // Scheme, host and port stay those the client used to reach the server. User info is
        // removed so that no login ends up in the returned link.
        QUrl url = request.url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveUserInfo);
        url.setPath(state()->basePath() + QStringLiteral("/index.php/apps/files/directEditing/")
            + QUuid::createUuid().toString(QUuid::Id128));
        response = OcsReply::make(request, 200, QJsonObject{{QStringLiteral("url"), url.toString()}});
        return;
    }
    response = OcsReply::make(request, 404, QJsonValue(), QStringLiteral("Not found"));
}

} // namespace FHX::Emulator
