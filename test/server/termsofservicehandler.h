#pragma once

#include "requesthandler.h"

#include <optional>

namespace FHX::Emulator {

// The terms-of-service app: "ocs/v2.php/apps/terms_of_service/terms" tells
// whether the user has signed (ServerUser::termsSigned), and a POST to
// ".../sign" signs. While a user has not signed, WebDAV refuses the user with
// 403 and the terms-not-signed exception.
class TermsOfServiceHandler : public RequestHandler
{
public:
    using RequestHandler::RequestHandler;

    static const QString notSignedException;

    bool matches(const ServerRequest &request) const override;
    void handle(ServerRequest &request, ServerResponse &response) override;

    // The refusal an authenticated request gets instead of its answer, or
    // nothing when the request may go on.
    static std::optional<ServerResponse> refusal(ServerState &state, const ServerRequest &request);
};

} // namespace FHX::Emulator
