#include "config/stratoveltheme.h"

namespace FHX {

StratovelTheme::StratovelTheme() = default;

QString StratovelTheme::wizardUrlHint() const
{
    // The family's public trial server.
    return QStringLiteral("https://try.stratovel.org");
}

} // namespace FHX
