/*
 * Declares a request handler that collects the reports clients send, for other code to read back
 * through reports().
 */
#pragma once

#include "requesthandler.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QList>

namespace FHX::Emulator {

// Client diagnostics of the security-guard app
// ("/ocs/v2.php/apps/security_guard/diagnostics"): keeps every report.
class DiagnosticsHandler : public RequestHandler
{
public:
    explicit DiagnosticsHandler(ServerState *state);

    bool matches(const ServerRequest &request) const override;
    void handle(ServerRequest &request, ServerResponse &response) override;

    struct Report
    {
        QString user;
        QJsonDocument document;
    };
    // Returned by value: a list fetched earlier doesn't grow when further reports arrive.
    QList<Report> reports() const { return _reports; }

private:
    QList<Report> _reports;
};

} // namespace FHX::Emulator
