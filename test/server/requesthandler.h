#pragma once

#include "serverrequest.h"
#include "serverresponse.h"

namespace FHX::Emulator {

class ServerState;

// Serves one area of the protocol (status probes, OCS capabilities, WebDAV ...).
// The dispatcher asks each handler in turn whether it serves a request, checks
// the credentials when the handler wants them, and lets it answer.
class RequestHandler
{
public:
    explicit RequestHandler(ServerState *state)
        : _state(state)
    {
    }
    virtual ~RequestHandler() = default;

    // True when the request (its route path below the base path) is this handler's.
    virtual bool matches(const ServerRequest &request) const = 0;
    // Anonymous requests to a handler that wants credentials get a 401.
    virtual bool requiresAuthentication(const ServerRequest &request) const
    {
        Q_UNUSED(request)
        return true;
    }
    // Public pages of the web front end let a request with wrong credentials
    // in as an anonymous one, where WebDAV and OCS refuse it.
    virtual bool acceptsWrongCredentials(const ServerRequest &request) const
    {
        Q_UNUSED(request)
        return false;
    }
    virtual void handle(ServerRequest &request, ServerResponse &response) = 0;
    // Where a body of this request too large for memory is written while it
    // arrives; empty keeps bodies in memory (and refuses large ones).
    virtual QString bodyFolder(const ServerRequest &request) const
    {
        Q_UNUSED(request)
        return {};
    }

protected:
    ServerState *state() const { return _state; }

private:
    ServerState *_state;
};

} // namespace FHX::Emulator
