/*
 * Looks up the host named in a query in a table of tenants that a test fills beforehand, and
 * answers with JSON. handle() checks the method, then the host, then the table, and stops at the
 * first failure with its own status code. Domains are lowercased both when stored and when asked
 * for, so the two sides must stay alike.
 */
#include "tenantresolverhandler.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

namespace FHX::Emulator {

namespace {
    const QByteArray jsonType = "application/json; charset=utf-8";

    void jsonError(ServerResponse &response, int status, const QString &message)
    {
        response.status = status;
        response.setBody(QJsonDocument(QJsonObject{{QStringLiteral("error"), message}}).toJson(QJsonDocument::Compact),
            jsonType);
    }
}

QUrl TenantResolverHandler::endpoint(const QUrl &serverUrl)
{
    QUrl url = serverUrl;
    QString basePath = url.path();
    // Stripping the slashes avoids a double one: a base path of "/base/" gives
    // "/base/tenants/resolve", and a bare "/" gives "/tenants/resolve".
    while (basePath.endsWith(QLatin1Char('/'))) {
        basePath.chop(1);
    }
    url.setPath(basePath + QLatin1String(path));
    // A null query removes the one the server URL may carry, so the caller starts without foreign
    // items.
    url.setQuery(QString());
    return url;
}

void TenantResolverHandler::setTenant(const QString &domain, const Tenant &tenant)
{
    // Setting a domain again replaces its earlier entry, even if the case differs.
    _tenants.insert(domain.toLower(), tenant);
}

void TenantResolverHandler::removeTenant(const QString &domain)
{
    _tenants.remove(domain.toLower());
}

void TenantResolverHandler::clearTenants()
{
    _tenants.clear();
}

bool TenantResolverHandler::matches(const ServerRequest &request) const
{
    return request.routePath == path;
}

bool TenantResolverHandler::requiresAuthentication(const ServerRequest &request) const
{
    Q_UNUSED(request)
    return false;
}

void TenantResolverHandler::handle(ServerRequest &request, ServerResponse &response)
{
    if (request.method != "GET") {
        jsonError(response, 405, QStringLiteral("method not allowed"));
        response.setHeader("Allow", "GET");
        return;
    }
    const QString host = request.queryItem(QStringLiteral("host")).toLower();
    // An absent and an empty host both end here with 400, which keeps them apart from the 404 of
    // an unknown domain.
    if (host.isEmpty()) {
        jsonError(response, 400, QStringLiteral("missing host"));
        return;
    }
    const auto found = _tenants.constFind(host);
    if (found == _tenants.constEnd()) {
        jsonError(response, 404, QStringLiteral("unknown domain"));
        return;
    }
    QJsonObject answer{
        {QStringLiteral("url"), found->url},
        {QStringLiteral("tenant"), found->tenant},
        {QStringLiteral("display_name"), found->displayName},
    };
    if (!found->status.isEmpty()) {
        answer.insert(QStringLiteral("status"), found->status);
    }
    response.status = 200;
    response.setBody(QJsonDocument(answer).toJson(QJsonDocument::Compact), jsonType);
}

} // namespace FHX::Emulator
