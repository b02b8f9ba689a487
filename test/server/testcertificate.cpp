/*
 * Builds a key and a certificate in memory with OpenSSL and hands them over as Qt objects, using
 * PEM text as the bridge. The fields, names and extensions must be in place before the signature,
 * which covers them all. The checked failures return the result still empty, which isNull()
 * reports.
 */
#include "testcertificate.h"

#include <QtCore/QDateTime>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace FHX::Emulator {

namespace {
    // With the free function as a template argument the deleter has no state, so the pointers can
    // be made without passing one.
    template <typename T, void (*Free)(T *)>
    struct Deleter
    {
        void operator()(T *pointer) const { Free(pointer); }
    };
    using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
    using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
    using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

    bool addExtension(X509 *certificate, int nid, const char *value)
    {
        X509V3_CTX context;
        X509V3_set_ctx_nodb(&context);
        // The certificate stands as both issuer and subject because it signs itself.
        X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
        X509_EXTENSION *extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
        if (!extension) {
            return false;
        }
        // OpenSSL adds a copy of the extension, so the original is freed whether or not adding
        // worked. The -1 appends it at the end.
        const bool added = X509_add_ext(certificate, extension, -1) == 1;
        X509_EXTENSION_free(extension);
        return added;
    }

    QByteArray bioText(BIO *bio)
    {
        char *data = nullptr;
        // The data still belongs to the BIO, so the returned array copies it before the BIO is
        // freed.
        const long length = BIO_get_mem_data(bio, &data);
        return QByteArray(data, static_cast<qsizetype>(length));
    }
}

TestCertificate TestCertificate::generate(const QString &commonName)
{
    TestCertificate result;
    KeyPtr key(EVP_EC_gen("P-256"));
    CertPtr certificate(X509_new());
    if (!key || !certificate) {
        return result;
    }
    // Versions count from zero: 2 means X.509 v3, which extensions require.
    X509_set_version(certificate.get(), 2);
    // The mask keeps the serial number within 31 bits, so it stays positive even where long has
    // 32.
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), static_cast<long>(QDateTime::currentSecsSinceEpoch() & 0x7fffffff));
    // Valid from yesterday, so clocks that differ a little do not matter.
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -24 * 3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 10L * 365 * 24 * 3600);
    X509_set_pubkey(certificate.get(), key.get());

    X509_NAME *name = X509_get_subject_name(certificate.get());
    const QByteArray cn = commonName.toUtf8();
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("Test server"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char *>(cn.constData()), -1, -1, 0);
    // The issuer is copied from the subject, so this must follow the last name entry.
    X509_set_issuer_name(certificate.get(), name);

    const QByteArray altNames = "DNS:" + cn + ",DNS:localhost,IP:127.0.0.1,IP:::1";
    if (!addExtension(certificate.get(), NID_subject_alt_name, altNames.constData())
        || !addExtension(certificate.get(), NID_basic_constraints, "critical,CA:TRUE")
        || !addExtension(certificate.get(), NID_key_usage, "critical,digitalSignature,keyCertSign")
        || !addExtension(certificate.get(), NID_ext_key_usage, "serverAuth")) {
        return result;
    }
    if (X509_sign(certificate.get(), key.get(), EVP_sha256()) <= 0) {
        return result;
    }

    BioPtr certificateBio(BIO_new(BIO_s_mem()));
    BioPtr keyBio(BIO_new(BIO_s_mem()));
    // Without a cipher the key is written unencrypted, so QSslKey can read it without a
    // passphrase.
    if (!PEM_write_bio_X509(certificateBio.get(), certificate.get())
        || !PEM_write_bio_PrivateKey(keyBio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr)) {
        return result;
    }
    result.certificate = QSslCertificate(bioText(certificateBio.get()), QSsl::Pem);
    result.key = QSslKey(bioText(keyBio.get()), QSsl::Ec, QSsl::Pem);
    return result;
}

} // namespace FHX::Emulator
