#pragma once

#include "requesthandler.h"

#include <QtCore/QHash>
#include <QtCore/QString>
#include <QtCore/QStringList>

namespace FHX::Emulator {

// The chat app's calls: GET "ocs/v2.php/apps/confab/api/v4/call/<token>"
// (servers from version 22 on) or "…/api/v1/call/<token>" (older servers)
// lists who is in the conversation's call now, by "actorId" on the fourth
// API version and by "userId" on the first; the other version's path is 404
// as on a real server of that version. An empty list is a call nobody is in
// any more; an unknown token is 404.
class CallHandler : public RequestHandler
{
public:
    explicit CallHandler(ServerState *state);

    bool matches(const ServerRequest &request) const override;
    void handle(ServerRequest &request, ServerResponse &response) override;

    // The user ids in the call of `token`, in the order the server lists them.
    void setParticipants(const QString &token, const QStringList &userIds);
    // Everybody left: the list is empty, the conversation stays.
    void endCall(const QString &token) { setParticipants(token, {}); }
    void clear() { _participants.clear(); }

private:
    QHash<QString, QStringList> _participants;
};

} // namespace FHX::Emulator
