#include "config/tessarinetheme.h"

namespace FHX {

TessarineTheme::TessarineTheme() = default;

QString TessarineTheme::registerAccountUrl() const
{
    return helpUrl();
}

QString TessarineTheme::conflictHelpUrl() const
{
    return helpUrl();
}

QString TessarineTheme::enforcedLocale() const
{
    return QStringLiteral("pt_BR");
}

QString TessarineTheme::gitSHA1() const
{
    return gitSHA1Text(QStringLiteral("https://code.tinderbough.com.br/tessarine/desktop/commit/"));
}

QString TessarineTheme::wizardUrlHint() const
{
    return QStringLiteral("sua-empresa");
}

bool TessarineTheme::wizardUsesTenantSlug() const
{
    return true;
}

QString TessarineTheme::wizardTenantDomainSuffix() const
{
    return QStringLiteral("tessarine.com.br");
}

QString TessarineTheme::wizardServerAddressQuestion() const
{
    return QStringLiteral("Digite o endereço da sua empresa no Tessarine");
}

QString TessarineTheme::wizardTenantResolverUrl() const
{
    // No resolver: tenant names are only formed under the domain suffix.
    return QString();
}

} // namespace FHX
