#pragma once

#include "requesthandler.h"

namespace FHX::Emulator {

class ActivityHandler;

// The activities of one object ("ocs/v2.php/apps/activity/api/v2/activity/filter"):
// GET with `object_type` and `object_id` lists the user's activities whose
// "object_type" and "object_id" match, oldest first with `sort=asc` (else
// newest first), at most `limit` of them (50 unless given); nothing is a 304
// without a body, as the stream answers.
class ActivityFilterHandler : public RequestHandler
{
public:
    ActivityFilterHandler(ServerState *state, const ActivityHandler *activities);

    bool matches(const ServerRequest &request) const override;
    void handle(ServerRequest &request, ServerResponse &response) override;

private:
    const ActivityHandler *_activities;
};

} // namespace FHX::Emulator
