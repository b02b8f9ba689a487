/*
 * Answers by path with an empty 204, a small HTML page or a JSON status document. matches() claims
 * a request, requiresAuthentication() may demand a login for the root alone, and handle() then
 * tests the paths again, so that the status document is what remains after the other two. The
 * options in the shared server state are read anew for each request, so a changed option shows in
 * the next answer.
 */
#include "statushandler.h"

#include "serverstate.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

namespace FHX::Emulator {

namespace {
    bool isRoot(const QByteArray &routePath)
    {
        return routePath.isEmpty() || routePath == "/";
    }
}

bool StatusHandler::isStatusPath(const QByteArray &routePath)
{
    // The suffix test accepts a folder in front, as in "/moved/status.php". The excluded prefixes
    // keep a stored file such as "/remote.php/dav/status.php" from being taken for the probe.
    return routePath.endsWith("/status.php") && !routePath.startsWith("/remote.php/")
        && !routePath.startsWith("/public.php/") && !routePath.startsWith("/ocs/");
}

bool StatusHandler::matches(const ServerRequest &request) const
{
    return isStatusPath(request.routePath) || request.routePath == "/index.php/204" || isRoot(request.routePath);
}

bool StatusHandler::requiresAuthentication(const ServerRequest &request) const
{
    return isRoot(request.routePath) && state()->options().basicChallengeOnRoot;
}

void StatusHandler::handle(ServerRequest &request, ServerResponse &response)
{
    if (request.routePath == "/index.php/204") {
        response.status = 204;
        return;
    }
    if (isRoot(request.routePath)) {
        response.setBody("<!DOCTYPE html>\n<html><head><title>" + state()->options().productName.toUtf8()
                + "</title></head><body></body></html>\n",
            "text/html; charset=UTF-8");
        return;
    }

    // Served wherever a redirect points, so that tests can move the server URL.
    const bool inSubfolder = request.routePath.endsWith("/stratovel/status.php");
    // Paths ending in "/stratovel/status.php" and the other status paths exclude each other: with
    // the option off the former get 404, with it on the latter do.
    if (inSubfolder != state()->options().statusInSubfolder) {
        response = ServerResponse::davError(404, QStringLiteral("Sabre\\DAV\\Exception\\NotFound"),
            QStringLiteral("File not found"));
        return;
    }
    const ServerOptions &options = state()->options();
    const QJsonObject status{
        {QStringLiteral("installed"), options.installed},
        {QStringLiteral("maintenance"), options.maintenance},
        {QStringLiteral("needsDbUpgrade"), false},
        {QStringLiteral("version"), state()->version()},
        {QStringLiteral("versionstring"), state()->versionString()},
        {QStringLiteral("edition"), QString()},
        {QStringLiteral("productname"), options.productName},
        {QStringLiteral("extendedSupport"), false},
    };
    response.setBody(QJsonDocument(status).toJson(QJsonDocument::Compact), "application/json; charset=utf-8");
}

} // namespace FHX::Emulator
