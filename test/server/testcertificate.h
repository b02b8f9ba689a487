#pragma once

#include <QtNetwork/QSslCertificate>
#include <QtNetwork/QSslKey>

namespace FHX::Emulator {

// A self-signed certificate for the loopback server, made at start-up: an
// EC P-256 key, valid for "localhost", 127.0.0.1 and ::1, usable as its own CA
// so a client can trust it explicitly.
class TestCertificate
{
public:
    // Null certificate and key when OpenSSL fails.
    static TestCertificate generate(const QString &commonName = QStringLiteral("localhost"));

    QSslCertificate certificate;
    QSslKey key;

    bool isNull() const { return certificate.isNull() || key.isNull(); }
};

} // namespace FHX::Emulator
