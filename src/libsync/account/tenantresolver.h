#pragma once

#include "tessarinesynclib.h"

#include <QtCore/QMetaType>
#include <QtCore/QObject>
#include <QtCore/QString>

namespace FHX {

// What the tenant directory service said about a custom domain.
struct TenantResolveResult
{
    enum Status : int {
        Resolved = 0,
        NotFound = 1,
        Error = 2,
    };

    Status status = Error;
    // Canonical server URL; only with Resolved.
    QString url;
    // Tenant identifier and display name given by the service; only with Resolved.
    QString tenant;
    QString displayName;
};

// Asks a tenant directory service which server serves a custom domain. Each
// resolve is answered by at most one resolved signal.
class TESSARINESYNC_EXPORT TenantResolver : public QObject
{
    Q_OBJECT

public:
    explicit TenantResolver(QObject *parent = nullptr);

    virtual void resolve(const QString &host) = 0;

Q_SIGNALS:
    void resolved(FHX::TenantResolveResult result);
};

} // namespace FHX

Q_DECLARE_METATYPE(FHX::TenantResolveResult)
