#pragma once

#include "requesthandler.h"

#include <QtCore/QHash>
#include <QtCore/QString>
#include <QtCore/QUrl>

namespace FHX::Emulator {

// The tenant directory service the setup wizard asks about a custom domain:
// GET "/tenants/resolve?host=<host>" answers 200 with the JSON object
// {"url", "status", "tenant", "display_name"} for a known domain and 404 for
// an unknown one. Anonymous, like the real service. Malformed answers, slow
// answers and dropped connections come from the emulator's faults.
class TenantResolverHandler : public RequestHandler
{
public:
    static constexpr char path[] = "/tenants/resolve";

    // What the service knows about one custom domain.
    struct Tenant
    {
        // Canonical server URL of the tenant.
        QString url;
        QString tenant;
        QString displayName;
        // "active" authorizes the domain; any other value refuses it. Empty:
        // the member is left out of the answer.
        QString status = QStringLiteral("active");
    };

    using RequestHandler::RequestHandler;

    // The endpoint below a server URL of the emulator.
    static QUrl endpoint(const QUrl &serverUrl);

    // Domains are compared without regard to case.
    void setTenant(const QString &domain, const Tenant &tenant);
    void removeTenant(const QString &domain);
    void clearTenants();

    bool matches(const ServerRequest &request) const override;
    bool requiresAuthentication(const ServerRequest &request) const override;
    void handle(ServerRequest &request, ServerResponse &response) override;

private:
    QHash<QString, Tenant> _tenants;
};

} // namespace FHX::Emulator
