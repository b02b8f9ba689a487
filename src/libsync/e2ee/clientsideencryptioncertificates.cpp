// The certificate side of ClientSideEncryption: CMS signatures over the
// encrypted-folder metadata and the extra root certificates.

#include "e2ee/clientsideencryption.h"

#include "platform/certificatestore.h"

#include <QtCore/QLoggingCategory>
#include <QtNetwork/QSslConfiguration>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

namespace FHX {

namespace {
    Q_LOGGING_CATEGORY(lcCse, "stratovel.sync.clientsideencryption", QtInfoMsg)

    struct BioDeleter
    {
        // Frees a whole chain of BIOs, which for the single memory BIOs used here is just the one.
        void operator()(BIO *bio) const { BIO_free_all(bio); }
    };
    struct X509Deleter
    {
        void operator()(X509 *certificate) const { X509_free(certificate); }
    };
    struct CmsDeleter
    {
        void operator()(CMS_ContentInfo *cms) const { CMS_ContentInfo_free(cms); }
    };
    using BioPtr = std::unique_ptr<BIO, BioDeleter>;
    using X509Ptr = std::unique_ptr<X509, X509Deleter>;
    using CmsPtr = std::unique_ptr<CMS_ContentInfo, CmsDeleter>;

    // The BIO reads directly from the array's memory without copying it. The array must therefore
    // outlive the BIO and stay unchanged, which rules out passing a temporary.
    BioPtr readOnlyBio(const QByteArray &data)
    {
        return BioPtr(BIO_new_mem_buf(data.constData(), static_cast<int>(data.size())));
    }

    X509Ptr readPemCertificate(const QByteArray &pem)
    {
        const auto bio = readOnlyBio(pem);
        if (!bio) {
            return {};
        }
        // Text that holds no readable certificate gives a null pointer, so callers have a single
        // case to test. If the PEM text holds several certificates, the first is taken.
        return X509Ptr(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    }

    // A signature over the metadata is detached: the content travels beside it.
    constexpr unsigned int signFlags = CMS_DETACHED;
    // Signer certificates are checked against the caller's list, not against a
    // trust store.
    constexpr unsigned int verifyFlags = CMS_DETACHED | CMS_NO_SIGNER_CERT_VERIFY;
    // Pins the numeric flags at compile time: detached is 0x40 and skipping the signer chain check
    // is 0x20, together 0x60. Signing and verifying must agree on the detached bit.
    static_assert(signFlags == 0x40 && verifyFlags == 0x60);

    const QStringList systemStoreNames = {QStringLiteral("CA")};
}

QByteArray ClientSideEncryption::generateSignatureCryptographicMessageSyntax(const QByteArray &data) const
{
    // Qt's certificate is passed through PEM to get an OpenSSL object. A null certificate yields
    // empty PEM and so ends in the branch below.
    const auto certificate = readPemCertificate(_encryptionCertificate.getCertificate().toPem());
    if (!certificate) {
        qCInfo(lcCse) << "Client certificate is invalid. Could not check it against the server public key";
        return {};
    }
    const PKey privateKey = _encryptionCertificate.getEvpPrivateKey();
    const auto content = readOnlyBio(data);
    if (privateKey.isNull() || !content) {
        return {};
    }

    // No additional certificates are given, but the signer's own is embedded by default.
    // verifySignatureCryptographicMessageSyntax() relies on that when it calls CMS_verify()
    // without a certificate list.
    const CmsPtr cms(CMS_sign(certificate.get(), privateKey, nullptr, content.get(), signFlags));
    if (!cms) {
        return {};
    }

    const BioPtr output(BIO_new(BIO_s_mem()));
    if (!output || i2d_CMS_bio(output.get(), cms.get()) != 1) {
        return {};
    }
    char *bytes = nullptr;
    const long length = BIO_get_mem_data(output.get(), &bytes);
    // The bytes still belong to the output BIO. QByteArray copies them before the BIO is freed at
    // the end of the function.
    return QByteArray(bytes, static_cast<qsizetype>(length));
}

bool ClientSideEncryption::verifySignatureCryptographicMessageSyntax(const QByteArray &cmsContent,
    const QByteArray &data,
    const QList<QByteArray> &certificatePems) const
{
    const auto cmsBio = readOnlyBio(cmsContent);
    if (!cmsBio) {
        return false;
    }
    // The signature is expected as DER, the form i2d_CMS_bio() writes when signing. Anything that
    // cannot be parsed counts as not verified.
    const CmsPtr cms(d2i_CMS_bio(cmsBio.get(), nullptr));
    if (!cms) {
        return false;
    }

    const auto content = readOnlyBio(data);
    // The data is passed separately because the signature is detached. Only a return value of
    // exactly 1 is success.
    if (!content || CMS_verify(cms.get(), nullptr, nullptr, content.get(), nullptr, verifyFlags) != 1) {
        return false;
    }

    const STACK_OF(CMS_SignerInfo) *signers = CMS_get0_SignerInfos(cms.get());
    for (const auto &pem : certificatePems) {
        const auto certificate = readPemCertificate(pem);
        if (!certificate) {
            continue;
        }
        for (int i = 0; i < sk_CMS_SignerInfo_num(signers); ++i) {
            if (CMS_SignerInfo_cert_cmp(sk_CMS_SignerInfo_value(signers, i), certificate.get()) == 0) {
                return true;
            }
        }
    }
    return false;
}

void ClientSideEncryption::addExtraRootCertificates()
{
    // A working copy: the additions take effect for the process only with
    // setDefaultConfiguration() below. Connections that set their own configuration are not
    // changed by it.
    auto configuration = QSslConfiguration::defaultConfiguration();
    for (const auto &storeName : systemStoreNames) {
        const auto certificates = Platform::systemStoreCertificates(storeName);
        // A store that cannot be read is skipped, so the default configuration is still written
        // back with whatever the others gave.
        if (!certificates) {
            continue;
        }
        for (const auto &der : *certificates) {
            const QSslCertificate certificate(der, QSsl::Der);
            qCDebug(lcCse) << "found certificate" << certificate.subjectDisplayName() << certificate.issuerDisplayName() << "from store" << storeName;
            configuration.addCaCertificate(certificate);
        }
    }
    QSslConfiguration::setDefaultConfiguration(configuration);

    qCDebug(lcCse) << "existing CA certificates";
    const auto caCertificates = QSslConfiguration::defaultConfiguration().caCertificates();
    for (const auto &certificate : caCertificates) {
        qCDebug(lcCse) << certificate.subjectDisplayName() << certificate.issuerDisplayName();
    }
}

} // namespace FHX
