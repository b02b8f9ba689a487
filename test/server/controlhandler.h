#pragma once

#include "requesthandler.h"

#include <functional>

namespace FHX::Emulator {

// "/_emulator/...": lets a script or a test in another process set up the
// server it started (users, files, faults, capabilities, version, options) and
// read the requests it received. Only answered when the server's options allow
// it, and only to a request that carries the control token in the header
// "X-Control-Token" and no Origin header. It needs no user's credentials, is
// never subject to faults, and hands out recorded requests with their
// Authorization and Cookie headers redacted. A body that is no JSON object
// is refused (400).
//
//   POST   /_emulator/faults             Fault as JSON          -> {"id": n}
//   DELETE /_emulator/faults[/<id>]
//   POST   /_emulator/users              {"id","password","displayName","email","appPasswords","quota"}
//   PUT    /_emulator/files/<user>/<path>  raw content; optional "X-Mtime" header
//   PUT    /_emulator/capabilities       whole object
//   POST   /_emulator/capabilities       {"path": "files/locking", "value": ...}
//   PUT    /_emulator/version            {"version": "30.0.5.1"}
//   PUT    /_emulator/options            {"maintenance": true, ...}
//   GET    /_emulator/requests           recorded requests; DELETE clears them
//   POST   /_emulator/openlocaleditor    {"user", "path"} -> {"token"}: an edit-locally link token
class ControlHandler : public RequestHandler
{
public:
    using RequestHandler::RequestHandler;

    // Makes an edit-locally token for a user and a file path.
    using TokenMinter = std::function<QString(const QString &user, const QString &path)>;
    void setTokenMinter(const TokenMinter &minter) { _mintToken = minter; }

    bool matches(const ServerRequest &request) const override;
    bool requiresAuthentication(const ServerRequest &request) const override;
    // A file's content, from a request with the control token, may be larger
    // than a body held in memory: it goes to the user's data folder.
    QString bodyFolder(const ServerRequest &request) const override;
    void handle(ServerRequest &request, ServerResponse &response) override;

private:
    bool hasControlToken(const ServerRequest &request) const;

    TokenMinter _mintToken;
};

} // namespace FHX::Emulator
