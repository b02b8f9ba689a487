/*
 * Turns the text typed as a server address into an authorized URL or a refusal message. start
 * normalizes and classifies the text and decides at once, except for a custom domain with a
 * resolver at hand, which onResolved decides later. _pending links the two methods: it is set just
 * before the resolver is asked and cleared by the next answer or the next start. Both routes end
 * in emitDecision, which defers the signal to the event loop.
 */
#include "account/tenantauthorizationcheck.h"

#include "account/wizardurlutils.h"

#include <QtCore/QTimer>
#include <QtCore/QUrl>

namespace FHX {

Q_LOGGING_CATEGORY(lcTenantAuthorization, "stratovel.sync.tenantauthorization", QtInfoMsg)

TenantAuthorizationCheck::TenantAuthorizationCheck(const QString &domainSuffix, TenantResolver *resolver, QObject *parent)
    : QObject(parent)
    , _domainSuffix(domainSuffix)
    , _resolver(resolver)
{
    // Registering the type by name lets decided pass through queued connections.
    qRegisterMetaType<TenantAuthorizationDecision>("FHX::TenantAuthorizationDecision");
    if (_resolver) {
        // Reparenting ties the resolver's life to this check. Should it be destroyed earlier, the
        // QPointer turns null and start treats custom domains as if no resolver had been given.
        _resolver->setParent(this);
        connect(_resolver, &TenantResolver::resolved, this, &TenantAuthorizationCheck::onResolved);
    }
}

QString TenantAuthorizationCheck::invalidAddressMessage()
{
    return tr("Endereço inválido. Digite o nome da sua empresa (por exemplo, sua-empresa).");
}

QString TenantAuthorizationCheck::unauthorizedDomainMessage()
{
    return tr("Este endereço não está autorizado. Digite o nome da sua empresa (por exemplo, sua-empresa). "
              "Se você usa um domínio próprio, fale com o suporte para liberá-lo.");
}

QString TenantAuthorizationCheck::resolverUnavailableMessage()
{
    return tr("Não foi possível confirmar este domínio agora. Verifique sua conexão e tente de novo, "
              "ou entre com o nome da sua empresa.");
}

void TenantAuthorizationCheck::start(const QString &input)
{
    // A new address replaces the one still being resolved: a late answer for
    // the old one must not decide for the new one.
    _pending = false;

    _normalizedUrl = WizardUrlUtils::normalizeTenantServerUrl(input, _domainSuffix);
    const auto kind = WizardUrlUtils::classifyTenantInput(input, _domainSuffix);

    TenantAuthorizationDecision decision;
    switch (kind) {
    case WizardUrlUtils::TenantInputKind::Invalid:
        decision = {false, QString(), invalidAddressMessage()};
        break;
    case WizardUrlUtils::TenantInputKind::TenantSlug:
    case WizardUrlUtils::TenantInputKind::TenantDomain:
        decision = {true, _normalizedUrl, QString()};
        break;
    case WizardUrlUtils::TenantInputKind::CustomDomain:
        if (_resolver) {
            // Set before resolve is called, so that an answer given from inside that call still
            // gets past the test in onResolved.
            _pending = true;
            _resolver->resolve(QUrl(_normalizedUrl).host(QUrl::FullyEncoded));
            return;
        }
        qCInfo(lcTenantAuthorization) << "refusing a custom domain: tenant resolver is not configured";
        decision = {false, QString(), unauthorizedDomainMessage()};
        break;
    }
    emitDecision(decision);
}

void TenantAuthorizationCheck::onResolved(const TenantResolveResult &result)
{
    // Drops answers nobody waits for, such as a second one for the same request or one that comes
    // after start has already decided a company name.
    if (!_pending) {
        return;
    }
    _pending = false;

    TenantAuthorizationDecision decision;
    switch (result.status) {
    case TenantResolveResult::Resolved:
        if (!result.url.isEmpty()) {
            // The resolver's URL replaces the normalized one, so the server used may differ from
            // the domain that was typed.
            decision = {true, result.url, QString()};
        } else {
            qCWarning(lcTenantAuthorization) << "control plane authorized a domain without naming a server";
            decision = {false, QString(), resolverUnavailableMessage()};
        }
        break;
    case TenantResolveResult::NotFound:
        qCInfo(lcTenantAuthorization) << "control plane does not know this custom domain";
        decision = {false, QString(), unauthorizedDomainMessage()};
        break;
    case TenantResolveResult::Error:
        qCWarning(lcTenantAuthorization) << "could not reach the control plane; refusing the custom domain";
        decision = {false, QString(), resolverUnavailableMessage()};
        break;
    default:
        return;
    }
    emitDecision(decision);
}

void TenantAuthorizationCheck::emitDecision(const TenantAuthorizationDecision &decision)
{
    // Never from inside start or onResolved, so the caller is always past its
    // own call when the decision arrives; a check gone by then says nothing.
    QTimer::singleShot(0, this, [this, decision] { Q_EMIT decided(decision); });
}

} // namespace FHX
