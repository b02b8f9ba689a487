/*
 * Lets a client obtain an app password through a login made elsewhere. start() files a flow under
 * a random poll token and answers a link holding a second token; grant() finds the flow by that
 * second token and fills in the credentials; poll() hands them over and drops the flow. The three
 * share only the table of flows, where an empty app password means "not granted yet".
 */
#include "loginflowhandler.h"

#include "serverstate.h"
#include "serveruser.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QRandomGenerator>
#include <QtCore/QUrlQuery>

namespace FHX::Emulator {

namespace {

    const QByteArray startPath = "/index.php/login/v2";
    const QByteArray pollPath = "/index.php/login/v2/poll";
    const QByteArray grantPrefix = "/index.php/login/v2/flow/";

    // Gives 64 hex digits, which need no escaping in a URL or form field. The buffer is filled as
    // eight 32-bit words, so its size must stay a multiple of four or the last bytes would remain
    // uninitialized.
    QByteArray randomToken()
    {
        QByteArray bytes(32, Qt::Uninitialized);
        QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
        return bytes.toHex();
    }

    QByteArray json(const QJsonObject &object)
    {
        return QJsonDocument(object).toJson(QJsonDocument::Compact);
    }

} // namespace

bool LoginFlowHandler::matches(const ServerRequest &request) const
{
    // Start and poll are compared whole because the start path is also the beginning of the other
    // two.
    return request.routePath == startPath || request.routePath == pollPath || request.routePath.startsWith(grantPrefix);
}

bool LoginFlowHandler::requiresAuthentication(const ServerRequest &request) const
{
    // Granting is the user's own act in the browser; starting and polling
    // are anonymous.
    return request.routePath.startsWith(grantPrefix);
}

bool LoginFlowHandler::acceptsWrongCredentials(const ServerRequest &request) const
{
    return !requiresAuthentication(request);
}

int LoginFlowHandler::grantedFlows() const
{
    int granted = 0;
    for (const Flow &flow : _flows) {
        granted += flow.appPassword.isEmpty() ? 0 : 1;
    }
    return granted;
}

QString LoginFlowHandler::serverUrl(const ServerState &state, const ServerRequest &request)
{
    return request.url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveUserInfo | QUrl::RemoveFragment).toString()
        + state.basePath();
}

// Appends, so app passwords granted earlier stay in the list. The user must not be null; grant()
// checks that before calling.
QByteArray LoginFlowHandler::grantAppPassword(ServerUser *user)
{
    const QByteArray appPassword = "app-" + randomToken();
    user->appPasswords.append(appPassword);
    return appPassword;
}

void LoginFlowHandler::handle(ServerRequest &request, ServerResponse &response)
{
    if (request.routePath == startPath) {
        start(request, response);
    } else if (request.routePath == pollPath) {
        poll(request, response);
    } else {
        grant(request, response);
    }
}

void LoginFlowHandler::start(const ServerRequest &request, ServerResponse &response)
{
    if (request.method != "POST") {
        response.status = 405;
        return;
    }
    Flow flow;
    flow.loginToken = randomToken();
    // Independent of the login token: the browser link alone does not let anyone poll for the
    // password.
    const QByteArray pollToken = randomToken();
    _flows.insert(pollToken, flow);

    const QString server = serverUrl(*state(), request);
    const QJsonObject poll{
        {QStringLiteral("token"), QString::fromLatin1(pollToken)},
        {QStringLiteral("endpoint"), _pollEndpoint.isEmpty() ? QString(server + QString::fromLatin1(pollPath)) : _pollEndpoint},
    };
    const QJsonObject reply{
        {QStringLiteral("poll"), poll},
        {QStringLiteral("login"), QString(server + QString::fromLatin1(grantPrefix + flow.loginToken))},
    };
    response.setBody(json(reply), "application/json; charset=utf-8");
}

void LoginFlowHandler::grant(const ServerRequest &request, ServerResponse &response)
{
    const QByteArray loginToken = request.routePath.mid(grantPrefix.size());
    // The table is keyed by poll token, so the link's token takes a scan. An empty token matches
    // no flow and ends in the 404 below.
    for (Flow &flow : _flows) {
        if (flow.loginToken != loginToken || loginToken.isEmpty()) {
            continue;
        }
        ServerUser *user = state()->user(request.user);
        // A link works once: opening it again leaves the first password in place and answers 404,
        // as does an unknown user.
        if (!flow.appPassword.isEmpty() || !user) {
            break;
        }
        flow.loginName = user->id;
        flow.appPassword = grantAppPassword(user);
        response.setBody("<!DOCTYPE html>\n<html><head><title>" + state()->options().productName.toUtf8()
                + "</title></head><body><p>Account connected</p></body></html>\n",
            "text/html; charset=UTF-8");
        return;
    }
    response.status = 404;
    response.setBody("<!DOCTYPE html>\n<html><body><p>The link is not valid</p></body></html>\n", "text/html; charset=UTF-8");
}

void LoginFlowHandler::poll(const ServerRequest &request, ServerResponse &response)
{
    if (request.method != "POST") {
        response.status = 405;
        return;
    }
    // A body without the field gives an empty token, which is never a key, so it gets the same 404
    // as an unknown or already collected one.
    const QByteArray pollToken = QUrlQuery(QString::fromLatin1(request.body)).queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded).toLatin1();
    const auto found = _flows.constFind(pollToken);
    if (found == _flows.constEnd() || found->appPassword.isEmpty()) {
        // The user has not logged in yet: the usual answer, again and again.
        response.status = 404;
        response.setBody("[]", "application/json; charset=utf-8");
        return;
    }
    // The reply copies the credentials before the erase, which invalidates the iterator they are
    // read through.
    const QJsonObject reply{
        {QStringLiteral("server"), _serverUrl.isEmpty() ? serverUrl(*state(), request) : _serverUrl},
        {QStringLiteral("loginName"), found->loginName},
        {QStringLiteral("appPassword"), QString::fromLatin1(found->appPassword)},
    };
    // Picked up once; the server forgets the flow then.
    _flows.erase(found);
    response.setBody(json(reply), "application/json; charset=utf-8");
}

} // namespace FHX::Emulator
