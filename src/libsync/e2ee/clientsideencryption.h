#pragma once

#include "tessarinesynclib.h"

#include "e2ee/certificateinformation.h"

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtNetwork/QSslCertificate>
#include <QtNetwork/QSslKey>

#include <openssl/types.h>

class QWidget;
class TestEncryptionHelper;

namespace FHX {

// The end-to-end encryption identity of one account: the user's certificate,
// its private key (in software or on a hardware token) and the mnemonic that
// protects the private key on the server.
class TESSARINESYNC_EXPORT ClientSideEncryption : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool canEncrypt READ canEncrypt NOTIFY canEncryptChanged)
    Q_PROPERTY(bool canDecrypt READ canDecrypt NOTIFY canDecryptChanged)

public:
    // How an RSA operation failed: a token that lost its session is set up
    // again and the operation repeated; anything else is final.
    enum EncryptionErrorType {
        RetryOnError = 0,
        FatalError = 1,
    };
    Q_ENUM(EncryptionErrorType)

    explicit ClientSideEncryption(QObject *parent = nullptr);
    ~ClientSideEncryption() override;

    bool isInitialized() const;
    bool canDecrypt() const;
    bool canEncrypt() const;

    // RSA padding for key encryption: PKCS #1 v1.5 (1) with a token key, OAEP
    // (4) otherwise.
    int paddingMode() const;

    // OpenSSL's default RSA engine, usually none.
    ENGINE *sslEngine() const;

    // True when the certificate in use has its private key on a token.
    bool useTokenBasedEncryption() const;

    const CertificateInformation &getCertificateInformation() const;
    // The certificate in use when its fingerprint is the given one, else an
    // empty one.
    CertificateInformation getCertificateInformationByFingerprint(const QByteArray &fingerprint) const;
    QSslKey getPublicKey() const;
    const QSslCertificate &getCertificate() const;
    const QByteArray &getPrivateKey() const;
    QByteArray certificateSha256Fingerprint() const;
    const QString &getMnemonic() const;

    void setCertificate(const QSslCertificate &certificate);
    void setPrivateKey(const QByteArray &privateKey);

    // True when an OpenSSL error text shows that a token's session is gone.
    static bool checkEncryptionErrorForHardwareTokenResetState(const QByteArray &errorText);

    // A detached CMS signature (DER) over data, made with the certificate and
    // private key in use; empty on failure.
    QByteArray generateSignatureCryptographicMessageSyntax(const QByteArray &data) const;

    // True when cmsContent is a valid detached signature over data by one of
    // the certificates given as PEM. Trust rests on that list alone, so it
    // must never come from the signed document itself.
    bool verifySignatureCryptographicMessageSyntax(const QByteArray &cmsContent,
        const QByteArray &data,
        const QList<QByteArray> &certificatePems) const;

public Q_SLOTS:
    void initializeHardwareTokenEncryption(QWidget *settingsDialog);
    void addExtraRootCertificates();

Q_SIGNALS:
    void initializationFinished(bool isNewMnemonicGenerated = false);
    void canEncryptChanged();
    void canDecryptChanged();

private:
    friend class ::TestEncryptionHelper;

    void setMnemonic(const QString &mnemonic);

    QString _mnemonic;
    CertificateInformation _encryptionCertificate;
};

} // namespace FHX
