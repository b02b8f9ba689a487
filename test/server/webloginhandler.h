#pragma once

#include "requesthandler.h"

namespace FHX::Emulator {

class ServerUser;

// The login page that the client's embedded browser opens
// ("index.php/login/flow"): a GET shows a form with the fields "user" and
// "password"; a POST of them logs the user in (by id or e-mail), grants a new
// app password and answers 303 to the client's callback
// "sv://login/server:<server URL>&user:<login>&password:<app password>",
// each value percent-encoded. Wrong credentials get the form again with 403.
class WebLoginHandler : public RequestHandler
{
public:
    using RequestHandler::RequestHandler;

    bool matches(const ServerRequest &request) const override;
    bool requiresAuthentication(const ServerRequest &request) const override;
    bool acceptsWrongCredentials(const ServerRequest &request) const override;
    void handle(ServerRequest &request, ServerResponse &response) override;

private:
    QByteArray page(const QString &error) const;
    ServerUser *findUser(const QString &login) const;
};

} // namespace FHX::Emulator
