/*
 * Returns constants that switch the setup wizard from server addresses to company names, through
 * virtuals whose defaults in Theme are empty or false.
 */
#include "config/tessarinetenanttheme.h"

namespace FHX {

TessarineTenantTheme::TessarineTenantTheme() = default;

QString TessarineTenantTheme::enforcedLocale() const
{
    return QStringLiteral("pt_BR");
}

QString TessarineTenantTheme::wizardUrlHint() const
{
    // A bare company name, since the wizard takes a slug here; the inherited hint is a full
    // address.
    return QStringLiteral("sua-empresa");
}

bool TessarineTenantTheme::wizardUsesTenantSlug() const
{
    return true;
}

QString TessarineTenantTheme::wizardTenantDomainSuffix() const
{
    return QStringLiteral("tessarine.com.br");
}

QString TessarineTenantTheme::wizardServerAddressQuestion() const
{
    return QStringLiteral("Digite o endereço da sua empresa no Tessarine");
}

QString TessarineTenantTheme::wizardTenantResolverUrl() const
{
    // No resolver: tenant names are only formed under the domain suffix.
    return QString();
}

} // namespace FHX
