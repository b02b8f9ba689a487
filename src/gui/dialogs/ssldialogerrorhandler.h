#pragma once

#include "account/account.h"

namespace FHX {

// Decides for an account whether a request with TLS errors goes on: refused
// under a live strict-transport-security policy, accepted when every failing
// certificate was approved before, otherwise the user is asked.
class SslDialogErrorHandler : public AbstractSslErrorHandler
{
public:
    ~SslDialogErrorHandler() override;
    bool handleErrors(QList<QSslError> errors, const QSslConfiguration &configuration, QList<QSslCertificate> *certificates,
        AccountPtr account) override;
};

} // namespace FHX
