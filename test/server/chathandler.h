#pragma once

#include "requesthandler.h"

#include <QtCore/QList>
#include <QtCore/QString>

namespace FHX::Emulator {

// The chat app's messages ("ocs/v2.php/apps/confab/api/v1/chat/<token>"):
// POST with "message" and "replyTo" (query items or form fields, read as the
// server reads a form: "+" is a blank) stores the message, trimmed as the
// server stores it, and answers 201 with it.
class ChatHandler : public RequestHandler
{
public:
    // The oldest messages go once this many are kept, over all conversations.
    static constexpr qsizetype maxMessages = 10000;

    struct Message
    {
        qint64 id = 0;
        QString token;
        QString actorId;
        QString message;
        QString replyTo;
    };

    explicit ChatHandler(ServerState *state);

    bool matches(const ServerRequest &request) const override;
    void handle(ServerRequest &request, ServerResponse &response) override;

    QList<Message> messages() const { return _messages; }
    void clear() { _messages.clear(); }

private:
    QList<Message> _messages;
    qint64 _lastId = 0;
};

} // namespace FHX::Emulator
