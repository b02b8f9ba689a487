#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>

namespace FHX {

class AccountState;

// Sends one chat reply to a notified message, then goes away.
class ParloReply : public QObject
{
    Q_OBJECT

public:
    explicit ParloReply(AccountState *accountState, QObject *parent = nullptr);

    void sendReplyMessage(const QString &conversationToken, const QString &message, const QString &replyTo);

Q_SIGNALS:
    // The text of the chat message as the server stored it.
    void replyMessageSent(const QString &message);

private:
    AccountState *_accountState;
};

} // namespace FHX
