/*
 * Holds one QSslCertificate and converts to and from it, so that either type can be passed where
 * the other is expected.
 */
#include "e2ee/stratovelsslcertificate.h"

namespace FHX {

// Empty data yields a null certificate, so a default-made wrapper can be recognised by isNull().
StratovelSslCertificate::StratovelSslCertificate()
    : _certificate(QByteArray())
{
}

StratovelSslCertificate::StratovelSslCertificate(const QSslCertificate &certificate)
    : _certificate(certificate)
{
}

StratovelSslCertificate::StratovelSslCertificate(QSslCertificate &&certificate)
    : _certificate(std::move(certificate))
{
}

StratovelSslCertificate::StratovelSslCertificate(const StratovelSslCertificate &other) = default;
StratovelSslCertificate &StratovelSslCertificate::operator=(const StratovelSslCertificate &other) = default;
StratovelSslCertificate &StratovelSslCertificate::operator=(StratovelSslCertificate &&other) noexcept = default;
StratovelSslCertificate::~StratovelSslCertificate() = default;

// The reference lives no longer than the wrapper: copy the certificate when the wrapper is a
// temporary.
QSslCertificate &StratovelSslCertificate::get()
{
    return _certificate;
}

const QSslCertificate &StratovelSslCertificate::get() const
{
    return _certificate;
}

StratovelSslCertificate::operator QSslCertificate() const
{
    return _certificate;
}

StratovelSslCertificate::operator QSslCertificate()
{
    return _certificate;
}

} // namespace FHX
