// The default RSA engine is an OpenSSL 1 interface that OpenSSL 3 keeps as
// deprecated; key contexts still accept it. The switch must come before the
// first OpenSSL header.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "e2ee/clientsideencryption.h"

#include <QtCore/QLoggingCategory>

#include <openssl/engine.h>

#include <libp11.h>

namespace FHX {

namespace {
    Q_LOGGING_CATEGORY(lcCse, "stratovel.sync.clientsideencryption", QtInfoMsg)

    constexpr int pkcs1Padding = 1;
    constexpr int oaepPadding = 4;
}

ClientSideEncryption::ClientSideEncryption(QObject *parent)
    : QObject(parent)
{
}

ClientSideEncryption::~ClientSideEncryption() = default;

bool ClientSideEncryption::isInitialized() const
{
    return useTokenBasedEncryption() || !_mnemonic.isEmpty();
}

bool ClientSideEncryption::canDecrypt() const
{
    return isInitialized();
}

bool ClientSideEncryption::canEncrypt() const
{
    if (!isInitialized()) {
        return false;
    }
    if (useTokenBasedEncryption()) {
        return _encryptionCertificate.canEncrypt();
    }
    return true;
}

int ClientSideEncryption::paddingMode() const
{
    return useTokenBasedEncryption() ? pkcs1Padding : oaepPadding;
}

ENGINE *ClientSideEncryption::sslEngine() const
{
    return ENGINE_get_default_RSA();
}

bool ClientSideEncryption::useTokenBasedEncryption() const
{
    return _encryptionCertificate.getPkcs11PrivateKey() != nullptr;
}

const CertificateInformation &ClientSideEncryption::getCertificateInformation() const
{
    return _encryptionCertificate;
}

CertificateInformation ClientSideEncryption::getCertificateInformationByFingerprint(const QByteArray &fingerprint) const
{
    if (_encryptionCertificate.sha256Fingerprint() == fingerprint) {
        return _encryptionCertificate;
    }
    return {};
}

QSslKey ClientSideEncryption::getPublicKey() const
{
    return _encryptionCertificate.getCertificate().publicKey();
}

const QSslCertificate &ClientSideEncryption::getCertificate() const
{
    return _encryptionCertificate.getCertificate();
}

const QByteArray &ClientSideEncryption::getPrivateKey() const
{
    return _encryptionCertificate.getPrivateKeyData();
}

QByteArray ClientSideEncryption::certificateSha256Fingerprint() const
{
    return _encryptionCertificate.sha256Fingerprint();
}

const QString &ClientSideEncryption::getMnemonic() const
{
    return _mnemonic;
}

void ClientSideEncryption::setCertificate(const QSslCertificate &certificate)
{
    const int kind = useTokenBasedEncryption() ? CertificateInformation::HardwareTokenKind : CertificateInformation::SoftwareKind;
    _encryptionCertificate = CertificateInformation(kind, _encryptionCertificate.getPrivateKeyData(), QSslCertificate(certificate));
}

void ClientSideEncryption::setPrivateKey(const QByteArray &privateKey)
{
    const int kind = useTokenBasedEncryption() ? CertificateInformation::HardwareTokenKind : CertificateInformation::SoftwareKind;
    _encryptionCertificate = CertificateInformation(kind, privateKey, QSslCertificate(_encryptionCertificate.getCertificate()));
}

void ClientSideEncryption::setMnemonic(const QString &mnemonic)
{
    if (_mnemonic == mnemonic) {
        return;
    }
    _mnemonic = mnemonic;
    Q_EMIT canEncryptChanged();
    Q_EMIT canDecryptChanged();
}

bool ClientSideEncryption::checkEncryptionErrorForHardwareTokenResetState(const QByteArray &errorText)
{
    static const QByteArray resetMarkers[] = {
        QByteArrayLiteral(":Device removed:"),
        QByteArrayLiteral(":Session handle invalid:"),
        QByteArrayLiteral(":Object handle invalid:"),
    };
    for (const auto &marker : resetMarkers) {
        if (errorText.contains(marker)) {
            return true;
        }
    }
    return false;
}

void ClientSideEncryption::initializeHardwareTokenEncryption(QWidget *settingsDialog)
{
    Q_UNUSED(settingsDialog);
    // Token mode comes with the token set-up; until then a request for it
    // ends the set-up attempt as failed rather than pretending to succeed.
    qCWarning(lcCse) << "Hardware token encryption is not available";
    Q_EMIT initializationFinished(false);
}

} // namespace FHX
