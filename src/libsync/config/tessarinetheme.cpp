/*
 * Points the register and conflict links at the one help page and the revision paragraph at the
 * product's own commit pages.
 */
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

QString TessarineTheme::gitSHA1() const
{
    return gitSHA1Text(QStringLiteral("https://code.tinderbough.com.br/tessarine/desktop/commit/"));
}

} // namespace FHX
