#include "folderman.h"

#include <array>
#include <utility>

namespace FHX {

namespace {

// Applied in this order both ways.
const std::array<std::pair<QLatin1String, QLatin1String>, 12> aliasTokens = {{
    {QLatin1String("/"), QLatin1String("__SLASH__")},
    {QLatin1String("\\"), QLatin1String("__BSLASH__")},
    {QLatin1String("?"), QLatin1String("__QMARK__")},
    {QLatin1String("%"), QLatin1String("__PERCENT__")},
    {QLatin1String("*"), QLatin1String("__STAR__")},
    {QLatin1String(":"), QLatin1String("__COLON__")},
    {QLatin1String("|"), QLatin1String("__PIPE__")},
    {QLatin1String("\""), QLatin1String("__QUOTE__")},
    {QLatin1String("<"), QLatin1String("__LESS_THAN__")},
    {QLatin1String(">"), QLatin1String("__GREATER_THAN__")},
    {QLatin1String("["), QLatin1String("__PAR_OPEN__")},
    {QLatin1String("]"), QLatin1String("__PAR_CLOSE__")},
}};

} // namespace

QString FolderMan::escapeAlias(const QString &alias)
{
    QString escaped = alias;
    for (const auto &[character, token] : aliasTokens) {
        escaped.replace(character, token);
    }
    return escaped;
}

QString FolderMan::unescapeAlias(const QString &alias)
{
    QString unescaped = alias;
    for (const auto &[character, token] : aliasTokens) {
        unescaped.replace(token, character);
    }
    return unescaped;
}

} // namespace FHX
