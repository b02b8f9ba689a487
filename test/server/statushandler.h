#pragma once

#include "requesthandler.h"

namespace FHX::Emulator {

// The anonymous probes: "status.php" (also in the subfolder "stratovel/" when
// a test switches that on), "index.php/204" and the server URL itself.
class StatusHandler : public RequestHandler
{
public:
    using RequestHandler::RequestHandler;

    bool matches(const ServerRequest &request) const override;
    bool requiresAuthentication(const ServerRequest &request) const override;
    void handle(ServerRequest &request, ServerResponse &response) override;

    static bool isStatusPath(const QByteArray &routePath);
};

} // namespace FHX::Emulator
