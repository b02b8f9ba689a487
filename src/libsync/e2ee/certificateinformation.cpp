/*
 * Holds one certificate with its key source and turns the result of a QSslCertificate::verify()
 * run into four problem flags. Constructors and checkEncryptionCertificate() set these flags, and
 * canEncrypt() and userCertificateNeedsMigration() only read them, so their answers are as old as
 * the last check. Where a token certificate is set, it takes precedence over PEM bytes when a
 * private key is requested. The separate verify() returns its errors to the caller and leaves the
 * flags alone.
 */
#include "e2ee/certificateinformation.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QLoggingCategory>
#include <QtNetwork/QSslCertificateExtension>
#include <QtNetwork/QSslKey>

#include <libp11.h>

namespace FHX {

namespace {
    Q_LOGGING_CATEGORY(lcCse, "stratovel.sync.clientsideencryption", QtInfoMsg)

    const QString extendedKeyUsageOid = QStringLiteral("2.5.29.37");
    const QString emailProtectionUsage = QStringLiteral("E-mail Protection");
}

// With no certificate the check merely lowers the flags, so canEncrypt() is false here for want of
// a certificate, not because of a flag.
CertificateInformation::CertificateInformation()
{
    checkEncryptionCertificate();
}

CertificateInformation::CertificateInformation(PKCS11_cert_st *tokenCertificate, QSslCertificate &&certificate)
    : _certificateData(tokenCertificate)
    , _certificate(std::move(certificate))
    , _kind(HardwareTokenKind)
{
    checkEncryptionCertificate();
}

// The token pointer stays null even for HardwareTokenKind, so hasPrivateKey() then depends on the
// bytes alone. A kind outside the two known values skips both branches and keeps the flags at
// their initial true, which makes canEncrypt() false.
CertificateInformation::CertificateInformation(int kind, const QByteArray &privateKey, QSslCertificate &&certificate)
    : _certificate(std::move(certificate))
    , _kind(kind)
{
    if (!privateKey.isEmpty()) {
        _privateKeyData = privateKey;
    }
    if (kind == SoftwareKind) {
        clearProblemFlags();
    } else if (kind == HardwareTokenKind) {
        checkEncryptionCertificate();
    }
}

// Compares certificates only: kind, key bytes and token pointer play no part, and two empty
// holders are equal.
bool CertificateInformation::operator==(const CertificateInformation &other) const
{
    return getCertificate().digest(QCryptographicHash::Sha256) == other.getCertificate().digest(QCryptographicHash::Sha256);
}

void CertificateInformation::checkEncryptionCertificate()
{
    // Reset first, since the loop below only ever raises flags and results of an earlier check
    // would otherwise stick.
    _certificateExpired = false;
    _certificateNotYetValid = false;
    _certificateRevoked = false;
    _certificateInvalid = false;

    // A null certificate verifies without errors anyway; verifying it would
    // only load and parse every certificate authority of the system, which
    // made up a third of the CPU time of a whole sync run over an unchanged
    // folder of 20,000 files (every account has such an empty holder).
    if (!_certificate || _certificate->isNull()) {
        return;
    }

    // Only this one certificate is passed in, without intermediates. Several errors may come back,
    // so more than one flag can be raised.
    const auto errors = QSslCertificate::verify({*_certificate});
    for (const auto &error : errors) {
        qCWarning(lcCse) << "certificate validation error" << error;
        switch (error.error()) {
        case QSslError::NoError:
            break;
        case QSslError::CertificateNotYetValid:
            _certificateNotYetValid = true;
            break;
        case QSslError::CertificateExpired:
            _certificateExpired = true;
            break;
        case QSslError::CertificateRevoked:
            _certificateRevoked = true;
            break;
        // Everything without a flag of its own ends here; a self-signed certificate error, for
        // example, sets _certificateInvalid.
        default:
            _certificateInvalid = true;
            break;
        }
    }
}

// Does not ask for a private key; pair it with hasPrivateKey() where decryption matters.
bool CertificateInformation::canEncrypt() const
{
    return (_certificateData || (_certificate && !_certificate->isNull())) && !_certificateExpired && !_certificateNotYetValid && !_certificateRevoked && !_certificateInvalid;
}

bool CertificateInformation::userCertificateNeedsMigration() const
{
    // Always false for a holder without a token certificate, whatever its flags say.
    return _certificateData && (_certificateExpired || _certificateNotYetValid || _certificateRevoked || _certificateInvalid);
}

bool CertificateInformation::hasPrivateKey() const
{
    return _certificateData || !_privateKeyData.isEmpty();
}

PKCS11_key_st *CertificateInformation::getPkcs11PrivateKey() const
{
    // The second test is needed because hasPrivateKey() is also true for PEM bytes, which have no
    // PKCS#11 object.
    if (!hasPrivateKey() || !_certificateData) {
        return nullptr;
    }
    return PKCS11_find_key(_certificateData);
}

PKey CertificateInformation::getEvpPrivateKey() const
{
    if (_certificateData) {
        return PKey::readHardwarePrivateKey(PKCS11_find_key(_certificateData));
    }
    // An empty key is only logged; the call still goes on to readPrivateKey() with the empty
    // bytes.
    if (_privateKeyData.isEmpty()) {
        qCWarning(lcCse) << "Private key is empty. Could not encrypt.";
    }
    return PKey::readPrivateKey(_privateKeyData);
}

PKey CertificateInformation::getEvpPublicKey() const
{
    const QSslKey publicKey = getCertificate().publicKey();
    if (publicKey.isNull()) {
        qCWarning(lcCse) << "Public key is null. Could not encrypt.";
    }
    return PKey::readPublicKey(publicKey.toPem());
}

QByteArray CertificateInformation::sha256Fingerprint() const
{
    return getCertificate().digest(QCryptographicHash::Sha256).toBase64();
}

bool CertificateInformation::isSelfSigned() const
{
    return getCertificate().isSelfSigned();
}

QList<QSslError> CertificateInformation::verify() const
{
    const QSslCertificate certificate = getCertificate();
    auto errors = QSslCertificate::verify({certificate});

    bool hasEmailProtection = false;
    const auto extensions = certificate.extensions();
    for (const auto &extension : extensions) {
        if (extension.oid() == extendedKeyUsageOid && extension.value().toStringList().contains(emailProtectionUsage)) {
            hasEmailProtection = true;
            break;
        }
    }
    // A certificate with a good chain but without this usage thus yields exactly one error,
    // InvalidPurpose.
    if (!hasEmailProtection) {
        errors.append(QSslError(QSslError::InvalidPurpose, certificate));
    }
    return errors;
}

void CertificateInformation::clearProblemFlags()
{
    _certificateExpired = false;
    _certificateNotYetValid = false;
    _certificateRevoked = false;
    _certificateInvalid = false;
}

// Raises the flags, unlike clearProblemFlags(), returning them to their initial state. The token
// object is dropped without being freed, and _kind keeps its value.
void CertificateInformation::clear()
{
    _certificateData = nullptr;
    _privateKeyData.clear();
    _certificate.reset();
    _certificateExpired = true;
    _certificateNotYetValid = true;
    _certificateRevoked = true;
    _certificateInvalid = true;
}

QSslCertificate CertificateInformation::getCertificate() const
{
    // Callers get a null certificate instead of an empty optional, so they need no check before
    // calling its methods.
    return _certificate.value_or(QSslCertificate());
}

const QByteArray &CertificateInformation::getPrivateKeyData() const
{
    return _privateKeyData;
}

PKCS11_cert_st *CertificateInformation::tokenCertificate() const
{
    return _certificateData;
}

int CertificateInformation::kind() const
{
    return _kind;
}

bool CertificateInformation::certificateExpired() const
{
    return _certificateExpired;
}

bool CertificateInformation::certificateNotYetValid() const
{
    return _certificateNotYetValid;
}

bool CertificateInformation::certificateRevoked() const
{
    return _certificateRevoked;
}

bool CertificateInformation::certificateInvalid() const
{
    return _certificateInvalid;
}

} // namespace FHX
