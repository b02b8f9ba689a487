#pragma once

#include "config/tessarinetheme.h"
#include "tessarinesynclib.h"

namespace FHX {

// The product as a hosted service: the setup wizard takes a company name and
// completes it under the service's tenant domain, other domains only through
// the tenant resolver, and the interface speaks the service's language when
// its catalogue is complete. Built into every build; Theme::instance()
// creates it only in a build configured with TESSARINE_TENANT_BRANDING.
class TESSARINESYNC_EXPORT TessarineTenantTheme : public TessarineTheme
{
public:
    QString enforcedLocale() const override;
    QString wizardUrlHint() const override;
    bool wizardUsesTenantSlug() const override;
    QString wizardTenantDomainSuffix() const override;
    QString wizardServerAddressQuestion() const override;
    QString wizardTenantResolverUrl() const override;

protected:
    TessarineTenantTheme();

    friend class Theme;
};

} // namespace FHX
