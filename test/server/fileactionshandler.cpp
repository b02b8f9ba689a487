/*
 * Plays the server apps that offer file actions. addAction() publishes an entry in the
 * capabilities held by the server state and remembers the app, which makes matches() claim the
 * requests below that app's path. handle() then logs the call and builds a JSON answer from what
 * setAnswer() stored last, whichever app was called.
 */
#include "fileactionshandler.h"

#include "serverstate.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>

namespace FHX::Emulator {

namespace {

    // The closing slash keeps an app "deck" from matching the path of "deck2".
    QString appPrefix(const QString &app)
    {
        return QStringLiteral("/ocs/v2.php/apps/") + app + QLatin1Char('/');
    }

} // namespace

FileActionsHandler::FileActionsHandler(ServerState *state)
    : RequestHandler(state)
{
}

bool FileActionsHandler::matches(const ServerRequest &request) const
{
    const QString path = request.path();
    for (const QString &app : _apps) {
        if (path.startsWith(appPrefix(app))) {
            return true;
        }
    }
    return false;
}

void FileActionsHandler::addAction(const QString &app, const QJsonObject &entry)
{
    const QString key = QStringLiteral("client_integration/") + app;
    // The menu is read back first, so a second entry joins the first instead of standing alone.
    QJsonObject declared = state()->capabilities().value(QStringLiteral("client_integration")).toObject().value(app).toObject();
    QJsonArray menu = declared.value(QStringLiteral("context-menu")).toArray();
    menu.append(entry);
    state()->setCapability(key + QStringLiteral("/version"), 1);
    state()->setCapability(key + QStringLiteral("/context-menu"), menu);
    if (!_apps.contains(app)) {
        _apps.append(app);
    }
}

void FileActionsHandler::setAnswer(int ocsStatus, const QJsonObject &data, const QJsonObject &topLevel)
{
    _ocsStatus = ocsStatus;
    _data = data;
    _topLevel = topLevel;
}

void FileActionsHandler::handle(ServerRequest &request, ServerResponse &response)
{
    _calls.append(Call{request.method, request.path(), request.query(), request.user});

    QUrl server = request.url;
    server.setPath(state()->basePath());
    server.setQuery(QString());
    const QByteArray serverText = server.toString(QUrl::StripTrailingSlash).toUtf8();
    const bool success = _ocsStatus >= 200 && _ocsStatus < 300;
    QJsonObject answer = _topLevel;
    // Inserted last, so an "ocs" member among the top-level extras gives way to this one.
    answer.insert(QStringLiteral("ocs"),
        QJsonObject{
            {QStringLiteral("meta"),
                QJsonObject{
                    {QStringLiteral("status"), success ? QStringLiteral("ok") : QStringLiteral("failure")},
                    {QStringLiteral("statuscode"), _ocsStatus},
                    {QStringLiteral("message"), success ? QStringLiteral("OK") : QString()},
                }},
            {QStringLiteral("data"), _data},
        });
    // As text, so that "{server}" is replaced at every depth.
    const QByteArray text = QJsonDocument(answer).toJson(QJsonDocument::Compact).replace("{server}", serverText);
    // 201 goes out as HTTP 200 with "ok", 404 as HTTP 404 with "failure".
    response.status = _ocsStatus < 300 ? 200 : _ocsStatus;
    response.setBody(text, "application/json; charset=utf-8");
}

} // namespace FHX::Emulator
