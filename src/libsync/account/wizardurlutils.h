#pragma once

#include "tessarinesynclib.h"

#include <QtCore/QString>

namespace FHX {

// Turns what a user types into the wizard's server field, when the branding
// lets them type a company name, into the server URL to probe. The input may be
// a company name (a tenant label under the branding's domain suffix), a host
// under that suffix, a full URL or a domain of the customer's own.
namespace WizardUrlUtils {

    enum class TenantInputKind : int {
        // No server URL can be built from the input.
        Invalid = 0,
        // A bare label (company name), with or without scheme: the suffix is appended.
        TenantSlug = 1,
        // The host is the suffix itself or lies under it.
        TenantDomain = 2,
        // Any other valid host.
        CustomDomain = 3,
    };

    TESSARINESYNC_EXPORT TenantInputKind classifyTenantInput(const QString &input, const QString &domainSuffix);
    // The server URL, or an empty string when none can be built.
    TESSARINESYNC_EXPORT QString normalizeTenantServerUrl(const QString &input, const QString &domainSuffix);
    // Whether the input names a host without a dot, so the suffix will be added.
    TESSARINESYNC_EXPORT bool tenantSuffixApplies(const QString &input);
    TESSARINESYNC_EXPORT bool looksLikeFullUrl(const QString &input);

} // namespace WizardUrlUtils

} // namespace FHX
