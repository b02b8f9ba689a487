#include "account/tenantresolver.h"

namespace FHX {

TenantResolver::TenantResolver(QObject *parent)
    : QObject(parent)
{
    // Results travel through queued connections too.
    qRegisterMetaType<TenantResolveResult>("FHX::TenantResolveResult");
}

} // namespace FHX
