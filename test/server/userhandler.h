#pragma once

#include "requesthandler.h"

namespace FHX::Emulator {

// OCS calls about the logged-in user: "cloud/user" and the deletion of the
// app password the request authenticated with ("core/apppassword").
class UserHandler : public RequestHandler
{
public:
    using RequestHandler::RequestHandler;

    bool matches(const ServerRequest &request) const override;
    void handle(ServerRequest &request, ServerResponse &response) override;
};

} // namespace FHX::Emulator
