/*
 * Takes diagnostics reports by PUT, checks that the body is a JSON object and stores it with the
 * sending user, answering in the OCS format.
 */
#include "diagnosticshandler.h"

#include "ocsreply.h"
#include "serverstate.h"

#include <QtCore/QJsonArray>

namespace FHX::Emulator {

DiagnosticsHandler::DiagnosticsHandler(ServerState *state)
    : RequestHandler(state)
{
    state->setCapability(QStringLiteral("security_guard/diagnostics"), true);
}

bool DiagnosticsHandler::matches(const ServerRequest &request) const
{
    return request.routePath == "/ocs/v2.php/apps/security_guard/diagnostics";
}

void DiagnosticsHandler::handle(ServerRequest &request, ServerResponse &response)
{
    if (request.method != "PUT") {
        response = OcsReply::make(request, 405, QJsonValue(), QStringLiteral("Method not allowed"));
        return;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(request.body, &error);
    // A JSON array parses without error, so isObject() is needed as well; a body of "[]" gets 400
    // and nothing is stored.
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        response = OcsReply::make(request, 400, QJsonValue(), QStringLiteral("Invalid report"));
        return;
    }
    _reports.append(Report{request.user, document});
    // Success carries an empty array as its data.
    response = OcsReply::make(request, 200, QJsonArray());
}

} // namespace FHX::Emulator
