#pragma once

#include "requesthandler.h"

#include <QtCore/QByteArray>
#include <QtCore/QHash>
#include <QtCore/QString>

namespace FHX::Emulator {

class ServerState;
class ServerUser;

// Login flow v2: a client starts a flow ("index.php/login/v2") and gets a
// login link and a poll token; the user opens the link in a browser and logs
// in there, which grants the flow a new app password; until then the client's
// polls ("index.php/login/v2/poll", form field "token") answer 404, and the
// first poll after it answers the server URL, login name and app password,
// once.
//
// The login link is "index.php/login/v2/flow/<token>". A test plays the
// browser: a GET of the link with the user's Basic credentials grants the
// flow (as the page would after the user logged in and confirmed); without
// them it answers 401.
class LoginFlowHandler : public RequestHandler
{
public:
    using RequestHandler::RequestHandler;

    bool matches(const ServerRequest &request) const override;
    bool requiresAuthentication(const ServerRequest &request) const override;
    bool acceptsWrongCredentials(const ServerRequest &request) const override;
    void handle(ServerRequest &request, ServerResponse &response) override;

    // What a misconfigured or hostile server would answer instead of its own
    // URLs: the poll endpoint of start replies, the server URL of poll
    // replies. Empty gives the real ones.
    void setPollEndpoint(const QString &endpoint) { _pollEndpoint = endpoint; }
    void setServerUrl(const QString &serverUrl) { _serverUrl = serverUrl; }

    // The server URL as the client addressed it, base path included.
    static QString serverUrl(const ServerState &state, const ServerRequest &request);
    // A new app password for the user, which logs in from now on.
    static QByteArray grantAppPassword(ServerUser *user);

    // Flows started and not yet picked up by a successful poll.
    int openFlows() const { return int(_flows.size()); }
    // Flows a browser granted whose credentials no poll has fetched yet.
    int grantedFlows() const;

private:
    struct Flow
    {
        QByteArray loginToken;
        QString loginName;
        QByteArray appPassword;
    };

    void start(const ServerRequest &request, ServerResponse &response);
    void grant(const ServerRequest &request, ServerResponse &response);
    void poll(const ServerRequest &request, ServerResponse &response);
    // By poll token.
    QHash<QByteArray, Flow> _flows;
    QString _pollEndpoint;
    QString _serverUrl;
};

} // namespace FHX::Emulator
