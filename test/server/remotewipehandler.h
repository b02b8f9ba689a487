#pragma once

#include "requesthandler.h"

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QString>

namespace FHX::Emulator {

// Remote wipe of a device: an administrator marks one of a user's app
// passwords, which from then on no longer logs in (401) and instead tells the
// device that presents it at "index.php/core/wipe/check" to wipe its data;
// the device confirms at "index.php/core/wipe/success", which retires the
// token. Both endpoints are anonymous: the token in the form body is the
// proof. An unknown token gets 404 with an empty JSON object, as the server
// does.
class RemoteWipeHandler : public RequestHandler
{
public:
    using RequestHandler::RequestHandler;

    bool matches(const ServerRequest &request) const override;
    bool requiresAuthentication(const ServerRequest &request) const override;
    void handle(ServerRequest &request, ServerResponse &response) override;

    // Takes the app password away from the user's logins and marks it for
    // wiping. False when the user or the app password is unknown.
    bool markForWipe(const QString &userId, const QByteArray &appPassword);
    // Whether a wipe of that token is still waiting for its confirmation.
    bool isPending(const QByteArray &appPassword) const;

    // The tokens presented to each endpoint, in order of arrival.
    QList<QByteArray> checks() const { return _checks; }
    QList<QByteArray> confirmations() const { return _confirmations; }

private:
    // Token -> user id, for the wipes not yet confirmed.
    QMap<QByteArray, QString> _pending;
    QList<QByteArray> _checks;
    QList<QByteArray> _confirmations;
};

} // namespace FHX::Emulator
