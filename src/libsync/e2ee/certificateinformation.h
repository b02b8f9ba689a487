#pragma once

#include "tessarinesynclib.h"

#include "e2ee/pkey.h"

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtNetwork/QSslCertificate>
#include <QtNetwork/QSslError>

#include <optional>

struct PKCS11_cert_st;
struct PKCS11_key_st;

namespace FHX {

// One user certificate with access to its private key, held in software (PEM
// bytes) or on a PKCS#11 token (a libp11 certificate object, not owned: the
// token mode keeps its context and slots alive), and why it may not be fit
// for encryption.
class TESSARINESYNC_EXPORT CertificateInformation
{
public:
    // Where the key pair lives; the same values as the certificate type of
    // the encrypted-folder metadata.
    enum Kind {
        SoftwareKind = 0,
        HardwareTokenKind = 1,
    };

    CertificateInformation();
    CertificateInformation(PKCS11_cert_st *tokenCertificate, QSslCertificate &&certificate);
    // Software certificates (kind 0) are trusted as they are: the key manager
    // made or fetched them itself, so their flags are cleared unchecked.
    CertificateInformation(int kind, const QByteArray &privateKey, QSslCertificate &&certificate);

    CertificateInformation(const CertificateInformation &) = default;
    CertificateInformation(CertificateInformation &&) = default;
    CertificateInformation &operator=(const CertificateInformation &) = default;
    CertificateInformation &operator=(CertificateInformation &&) = default;
    ~CertificateInformation() = default;

    bool operator==(const CertificateInformation &other) const;

    void checkEncryptionCertificate();
    bool canEncrypt() const;
    bool userCertificateNeedsMigration() const;
    bool hasPrivateKey() const;

    PKCS11_key_st *getPkcs11PrivateKey() const;
    PKey getEvpPrivateKey() const;
    PKey getEvpPublicKey() const;

    // Base64 of the SHA-256 digest of the DER certificate (44 characters).
    QByteArray sha256Fingerprint() const;
    bool isSelfSigned() const;

    // The checks for choosing a token certificate: its chain, and the
    // "E-mail Protection" extended key usage. Empty when the certificate fits.
    QList<QSslError> verify() const;

    void clearProblemFlags();
    void clear();

    QSslCertificate getCertificate() const;
    const QByteArray &getPrivateKeyData() const;
    PKCS11_cert_st *tokenCertificate() const;
    int kind() const;

    bool certificateExpired() const;
    bool certificateNotYetValid() const;
    bool certificateRevoked() const;
    bool certificateInvalid() const;

private:
    PKCS11_cert_st *_certificateData = nullptr;
    QByteArray _privateKeyData;
    // None while empty: even an empty certificate loads the TLS back end,
    // and every account holds one of these from the moment it is made.
    std::optional<QSslCertificate> _certificate;
    int _kind = SoftwareKind;
    bool _certificateExpired = true;
    bool _certificateNotYetValid = true;
    bool _certificateRevoked = true;
    bool _certificateInvalid = true;
};

} // namespace FHX
