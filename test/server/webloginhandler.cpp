/*
 * Serves a login form and turns a correct login into app credentials for the client. A GET returns
 * the form; its POST comes back to the same route, where the name is looked up and the password
 * checked. Success grants an app password through LoginFlowHandler and redirects to an "sv:" URL
 * carrying server, user and password; failure shows the form again with an error.
 */
#include "webloginhandler.h"

#include "loginflowhandler.h"
#include "serverstate.h"
#include "serveruser.h"

#include <QtCore/QUrlQuery>

namespace FHX::Emulator {

namespace {

    const QByteArray loginPath = "/index.php/login/flow";

    // A field of an HTML form's body: "+" is a blank, then escapes resolve.
    QString formField(const QByteArray &body, const QString &name)
    {
        QByteArray form = body;
        // Must run before the escapes are decoded, so that an escaped plus survives: "a%2Bb+c"
        // becomes "a%2Bb c" and then "a+b c".
        form.replace('+', ' ');
        return QUrlQuery(QString::fromLatin1(form)).queryItemValue(name, QUrl::FullyDecoded);
    }

} // namespace

bool WebLoginHandler::matches(const ServerRequest &request) const
{
    // Exact comparison: a longer path or a trailing "/" does not match.
    return request.routePath == loginPath;
}

bool WebLoginHandler::requiresAuthentication(const ServerRequest &request) const
{
    Q_UNUSED(request)
    return false;
}

bool WebLoginHandler::acceptsWrongCredentials(const ServerRequest &request) const
{
    Q_UNUSED(request)
    return true;
}

QByteArray WebLoginHandler::page(const QString &error) const
{
    QByteArray html = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>"
        + state()->options().productName.toHtmlEscaped().toUtf8() + "</title></head><body>\n";
    if (!error.isEmpty()) {
        html += "<p id=\"error\">" + error.toHtmlEscaped().toUtf8() + "</p>\n";
    }
    // The empty action posts to the page's own URL, so the same handler receives the login.
    html += "<form id=\"login\" method=\"post\" action=\"\">\n"
            "<input id=\"user\" name=\"user\" type=\"text\" autocomplete=\"username\">\n"
            "<input id=\"password\" name=\"password\" type=\"password\" autocomplete=\"current-password\">\n"
            "<input id=\"log-in\" type=\"submit\" value=\"Log in\">\n"
            "</form>\n</body></html>\n";
    return html;
}

ServerUser *WebLoginHandler::findUser(const QString &login) const
{
    if (ServerUser *user = state()->user(login)) {
        return user;
    }
    // Reached only when no user is found by the login itself. Accounts without an email are
    // skipped, or an empty login would match them.
    for (ServerUser *candidate : state()->users()) {
        if (!candidate->email.isEmpty() && candidate->email.compare(login, Qt::CaseInsensitive) == 0) {
            return candidate;
        }
    }
    return nullptr;
}

void WebLoginHandler::handle(ServerRequest &request, ServerResponse &response)
{
    if (request.method == "GET") {
        response.setBody(page({}), "text/html; charset=UTF-8");
        return;
    }
    if (request.method != "POST") {
        response.status = 405;
        return;
    }

    ServerUser *user = findUser(formField(request.body, QStringLiteral("user")));
    QByteArray appPasswordUsed;
    if (!user || !user->checkPassword(formField(request.body, QStringLiteral("password")).toUtf8(), &appPasswordUsed)) {
        response.status = 403;
        response.setBody(page(QStringLiteral("Wrong username or password.")), "text/html; charset=UTF-8");
        return;
    }

    const QByteArray appPassword = LoginFlowHandler::grantAppPassword(user);
    // Encoding each value keeps a "&" or ":" inside it from reading as a separator: "a&b" is sent
    // as "a%26b". The user part is the account's id, even after a login by email.
    const QByteArray callback = "sv://login/server:" + QUrl::toPercentEncoding(LoginFlowHandler::serverUrl(*state(), request))
        + "&user:" + QUrl::toPercentEncoding(user->id) + "&password:" + QUrl::toPercentEncoding(QString::fromLatin1(appPassword));
    response.status = 303;
    response.setHeader("Location", callback);
    response.setBody({}, "text/html; charset=UTF-8");
}

} // namespace FHX::Emulator
