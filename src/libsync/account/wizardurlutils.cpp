/*
 * Builds a server URL from loosely typed text and tells which kind of address the text was.
 * splitScheme separates an http or https prefix, then needsUrlParsing picks one of two routes:
 * text with a scheme or a dot goes through QUrl, while a bare company name is only checked as a
 * single host label. normalizeTenantServerUrl does the validation, and classifyTenantInput relies
 * on its empty result to recognize bad input. The functions keep no state between calls apart from
 * the compiled patterns.
 */
#include "account/wizardurlutils.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QUrl>

#include <optional>

namespace FHX::WizardUrlUtils {

namespace {

    const QLatin1String httpsPrefix("https://");
    const QLatin1String httpPrefix("http://");
    const QLatin1String schemeSeparator("://");

    constexpr qsizetype maxHostLength = 253;

    // Both patterns apply to lower-cased text.
    const QRegularExpression &hostPattern()
    {
        // Each dot-separated label has 1 to 63 characters: one at the start, up to 61 in the
        // middle and one at the end. A hyphen can only stand in the middle, and empty labels as in
        // "a..b" fail.
        static const QRegularExpression pattern(
            QStringLiteral("^[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?(?:\\.[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?)*$"));
        return pattern;
    }

    const QRegularExpression &labelPattern()
    {
        static const QRegularExpression pattern(QStringLiteral("^[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?$"));
        return pattern;
    }

    bool isValidHost(const QString &host)
    {
        return host.size() <= maxHostLength && hostPattern().match(host).hasMatch();
    }

    bool isValidLabel(const QString &label)
    {
        return labelPattern().match(label).hasMatch();
    }

    struct SchemeSplit
    {
        QString scheme; // empty when none was typed
        QString rest;
    };

    // Only http and https are accepted; any other scheme fails the split.
    std::optional<SchemeSplit> splitScheme(const QString &trimmed)
    {
        if (trimmed.startsWith(httpsPrefix, Qt::CaseInsensitive)) {
            return SchemeSplit{QStringLiteral("https"), trimmed.mid(httpsPrefix.size())};
        }
        if (trimmed.startsWith(httpPrefix, Qt::CaseInsensitive)) {
            return SchemeSplit{QStringLiteral("http"), trimmed.mid(httpPrefix.size())};
        }
        if (trimmed.contains(schemeSeparator)) {
            return std::nullopt;
        }
        return SchemeSplit{QString(), trimmed};
    }

    QString withoutTrailingSlashes(QString text)
    {
        while (text.endsWith(QLatin1Char('/'))) {
            text.chop(1);
        }
        return text;
    }

    bool needsUrlParsing(const SchemeSplit &split)
    {
        return !split.scheme.isEmpty() || split.rest.contains(QLatin1Char('.'));
    }

    // The URL made of the scheme (https when none was typed) and the rest;
    // nothing when it is not valid or carries user information, which has no
    // place in a server address typed here.
    std::optional<QUrl> urlOf(const SchemeSplit &split)
    {
        const auto scheme = split.scheme.isEmpty() ? QStringLiteral("https") : split.scheme;
        const QUrl url(QStringLiteral("%1://%2").arg(scheme, split.rest), QUrl::TolerantMode);
        // An "@" with nothing before it leaves the user information empty, so the authority is
        // searched for the character as well.
        if (!url.isValid() || !url.userInfo().isEmpty() || url.authority().contains(QLatin1Char('@'))) {
            return std::nullopt;
        }
        return url;
    }

    QString hostOf(const SchemeSplit &split)
    {
        const auto url = urlOf(split);
        return url ? url->host(QUrl::FullyEncoded).toLower() : QString();
    }

} // namespace

QString normalizeTenantServerUrl(const QString &input, const QString &domainSuffix)
{
    const auto trimmed = input.trimmed();
    const auto suffix = domainSuffix.trimmed().toLower();
    if (trimmed.isEmpty() || suffix.isEmpty()) {
        return QString();
    }
    const auto split = splitScheme(trimmed);
    if (!split) {
        return QString();
    }

    if (needsUrlParsing(*split)) {
        auto url = urlOf(*split);
        if (!url) {
            return QString();
        }
        // The encoded form turns an international domain into its ASCII spelling, which the host
        // pattern needs because it accepts no other letters.
        auto host = url->host(QUrl::FullyEncoded).toLower();
        if (!isValidHost(host)) {
            return QString();
        }
        if (!host.contains(QLatin1Char('.'))) {
            host = QStringLiteral("%1.%2").arg(host, suffix);
        }
        url->setHost(host, QUrl::DecodedMode);
        url->setPath(withoutTrailingSlashes(url->path(QUrl::FullyDecoded)), QUrl::DecodedMode);
        url->setQuery(QString());
        url->setFragment(QString());
        return url->toString(QUrl::FullyEncoded);
    }

    const auto label = withoutTrailingSlashes(split->rest).toLower();
    if (!isValidLabel(label)) {
        return QString();
    }
    return QStringLiteral("https://%1.%2").arg(label, suffix);
}

bool tenantSuffixApplies(const QString &input)
{
    const auto trimmed = input.trimmed();
    if (trimmed.isEmpty()) {
        return false;
    }
    const auto split = splitScheme(trimmed);
    if (!split) {
        return false;
    }
    const auto host = needsUrlParsing(*split) ? hostOf(*split) : withoutTrailingSlashes(split->rest).toLower();
    return !host.isEmpty() && !host.contains(QLatin1Char('.'));
}

TenantInputKind classifyTenantInput(const QString &input, const QString &domainSuffix)
{
    // Must come before tenantSuffixApplies, which does not check the characters: "acme corp" would
    // pass there as a company name but yields no URL here.
    const auto url = normalizeTenantServerUrl(input, domainSuffix);
    if (url.isEmpty()) {
        return TenantInputKind::Invalid;
    }
    if (tenantSuffixApplies(input)) {
        return TenantInputKind::TenantSlug;
    }
    const auto suffix = domainSuffix.trimmed().toLower();
    const auto host = QUrl(url).host(QUrl::FullyEncoded).toLower();
    // The added dot keeps "notexample.com" from counting as a host under "example.com".
    if (host == suffix || host.endsWith(QString(QLatin1Char('.') + suffix))) {
        return TenantInputKind::TenantDomain;
    }
    return TenantInputKind::CustomDomain;
}

bool looksLikeFullUrl(const QString &input)
{
    const auto trimmed = input.trimmed();
    return !trimmed.isEmpty() && (trimmed.contains(schemeSeparator) || trimmed.contains(QLatin1Char('.')));
}

} // namespace FHX::WizardUrlUtils
