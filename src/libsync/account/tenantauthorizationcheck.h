#pragma once

#include "account/tenantresolver.h"
#include "tessarinesynclib.h"

#include <QtCore/QLoggingCategory>
#include <QtCore/QMetaType>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>

namespace FHX {

TESSARINESYNC_EXPORT const QLoggingCategory &lcTenantAuthorization();

// Whether the setup wizard may use a server address, and which URL to use.
struct TenantAuthorizationDecision
{
    bool authorized = false;
    // The URL to use when authorized; empty otherwise.
    QString serverUrl;
    // The text to show when refused; empty when authorized.
    QString message;
};

// Decides whether a server address typed in the setup wizard may be used.
// Company names and hosts under the tenant domain suffix are accepted at once;
// a custom domain only when the tenant resolver knows it, and then with the
// server URL the resolver names. Each start yields at most one decided signal,
// always from the event loop, never from inside start.
class TESSARINESYNC_EXPORT TenantAuthorizationCheck : public QObject
{
    Q_OBJECT

public:
    // The check takes ownership of the resolver, which may be null: then
    // every custom domain is refused.
    TenantAuthorizationCheck(const QString &domainSuffix, TenantResolver *resolver, QObject *parent = nullptr);

    void start(const QString &input);

    static QString invalidAddressMessage();
    static QString unauthorizedDomainMessage();
    static QString resolverUnavailableMessage();

Q_SIGNALS:
    void decided(const FHX::TenantAuthorizationDecision &decision);

private:
    void onResolved(const TenantResolveResult &result);
    void emitDecision(const TenantAuthorizationDecision &decision);

    QString _domainSuffix;
    QPointer<TenantResolver> _resolver;
    QString _normalizedUrl;
    bool _pending = false;
};

} // namespace FHX

Q_DECLARE_METATYPE(FHX::TenantAuthorizationDecision)
