#pragma once

#include "requesthandler.h"

#include <QtCore/QJsonObject>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QUrlQuery>

namespace FHX::Emulator {

// File actions of server apps: `addAction` declares an entry of an app's
// "context-menu" in the capability "client_integration" (name, url with
// "{fileId}", method, mimetype_filters, icon, params), and every request
// below "ocs/v2.php/apps/<that app>/" is answered with the configured OCS
// status and data.
class FileActionsHandler : public RequestHandler
{
public:
    struct Call
    {
        QByteArray method;
        QString path;
        QUrlQuery query;
        QString user;
    };

    explicit FileActionsHandler(ServerState *state);

    bool matches(const ServerRequest &request) const override;
    void handle(ServerRequest &request, ServerResponse &response) override;

    // Appends `entry` to the app's declared actions (the capability
    // "client_integration/<app>", version 1).
    void addAction(const QString &app, const QJsonObject &entry);
    // The answer to every action, as JSON: the OCS status (200 by default;
    // the HTTP status is 200 below 300, else the same), the OCS data ({} by
    // default) and members beside "ocs" at the top (some apps put their
    // "root" there). "{server}" in a string becomes the URL the client used.
    void setAnswer(int ocsStatus, const QJsonObject &data, const QJsonObject &topLevel = {});
    QList<Call> calls() const { return _calls; }

private:
    QList<QString> _apps;
    int _ocsStatus = 200;
    QJsonObject _data;
    QJsonObject _topLevel;
    QList<Call> _calls;
};

} // namespace FHX::Emulator
