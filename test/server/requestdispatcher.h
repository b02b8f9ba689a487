#pragma once

#include "requesthandler.h"
#include "serverrequest.h"
#include "serverresponse.h"

#include <memory>
#include <vector>

namespace FHX::Emulator {

class ServerState;

// The server's single entry point, shared by both faces: records the request,
// applies the faults in force, checks the credentials and hands the request to
// the first handler that serves its path.
class RequestDispatcher
{
public:
    // Installs the standard handlers.
    explicit RequestDispatcher(ServerState *state);
    ~RequestDispatcher();

    ServerState *state() const { return _state; }

    // Later areas of the protocol plug in here. A handler added in front is
    // asked before the standard ones, so a test can override any endpoint.
    void addHandler(std::unique_ptr<RequestHandler> handler);
    void prependHandler(std::unique_ptr<RequestHandler> handler);

    // What the socket face needs to know once a request's head has arrived,
    // before it reads the body: whether the credentials (or their absence)
    // let the request in, and where a large body is to be written.
    struct Admission
    {
        bool credentialsAccepted = true;
        QString bodyFolder;
    };
    Admission admit(ServerRequest &request);

    ServerResponse dispatch(ServerRequest &request);

    // The installed handler of a type, for tests to reach its state.
    template <typename Handler>
    Handler *handler() const
    {
        for (const auto &candidate : _handlers) {
            if (auto *found = dynamic_cast<Handler *>(candidate.get())) {
                return found;
            }
        }
        return nullptr;
    }

    static QByteArray wwwAuthenticate(const QString &realm);

private:
    // True when the path lies below the server's base path.
    bool setRoutePath(ServerRequest &request) const;
    ServerResponse route(ServerRequest &request);
    bool authenticate(ServerRequest &request) const;
    ServerResponse unauthorized(const ServerRequest &request, bool credentialsGiven) const;

    ServerState *_state;
    std::unique_ptr<RequestHandler> _control;
    std::vector<std::unique_ptr<RequestHandler>> _handlers;
};

} // namespace FHX::Emulator
