#pragma once

#include "requesthandler.h"

namespace FHX::Emulator {

// Hover cards of users ("/ocs/v2.php/hovercard/v1/<user id>"): the actions a
// client shows next to a user, each with an SVG icon on this server.
class HovercardHandler : public RequestHandler
{
public:
    using RequestHandler::RequestHandler;

    bool matches(const ServerRequest &request) const override;
    void handle(ServerRequest &request, ServerResponse &response) override;
};

} // namespace FHX::Emulator
