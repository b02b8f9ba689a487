#pragma once

#include "config/stratoveltheme.h"
#include "tessarinesynclib.h"

namespace FHX {

// The product's branding: what Theme::instance() creates. It has no
// meta-object of its own, so the instance reports the family's class name.
class TESSARINESYNC_EXPORT TessarineTheme : public StratovelTheme
{
public:
    QString registerAccountUrl() const override;
    QString conflictHelpUrl() const override;
    QString enforcedLocale() const override;
    QString gitSHA1() const override;
    QString wizardUrlHint() const override;
    bool wizardUsesTenantSlug() const override;
    QString wizardTenantDomainSuffix() const override;
    QString wizardServerAddressQuestion() const override;
    QString wizardTenantResolverUrl() const override;

protected:
    TessarineTheme();

    friend class Theme;
};

} // namespace FHX
