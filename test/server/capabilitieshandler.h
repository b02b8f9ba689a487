#pragma once

#include "requesthandler.h"

namespace FHX::Emulator {

// OCS "cloud/capabilities" (version 1 and 2): the server version and the
// capabilities the test configured.
class CapabilitiesHandler : public RequestHandler
{
public:
    using RequestHandler::RequestHandler;

    bool matches(const ServerRequest &request) const override;
    // Anonymous callers get them too; wrong credentials still fail.
    bool requiresAuthentication(const ServerRequest &request) const override;
    void handle(ServerRequest &request, ServerResponse &response) override;
};

} // namespace FHX::Emulator
