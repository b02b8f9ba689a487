#pragma once

#include "requesthandler.h"

namespace FHX::Emulator {

// The sharee search of the sharing API ("apps/files_sharing/api/v1/sharees"):
// GET with `search`, `itemType`, `page`, `perPage` and `lookup`. Users match
// by id, display name or mail address, groups by id or name (a part of
// either, case-insensitively); a whole match goes to "exact" instead. A
// search that looks like a mail address offers it under "emails", one that
// looks like user@host under "remotes". With `lookup=true` the entries of the
// global lookup directory that match come under "lookup". The searching user
// is never offered.
class ShareesHandler : public RequestHandler
{
public:
    using RequestHandler::RequestHandler;

    bool matches(const ServerRequest &request) const override;
    void handle(ServerRequest &request, ServerResponse &response) override;
};

} // namespace FHX::Emulator
