#pragma once

#include "tessarinesynclib.h"

#include <QtCore/QByteArray>

#include <openssl/types.h>

struct PKCS11_key_st;

namespace FHX {

// Sole owner of one OpenSSL key (possibly none), freed on destruction. It
// converts to the raw pointer for OpenSSL calls; a key on a hardware token is
// an EVP_PKEY like any other, so callers never need to know where it lives.
class TESSARINESYNC_EXPORT PKey
{
public:
    PKey() = default;
    ~PKey();

    PKey(PKey &&other) noexcept;
    PKey &operator=(PKey &&other) noexcept;
    PKey(const PKey &) = delete;
    PKey &operator=(const PKey &) = delete;

    // Takes ownership of a key the caller already holds.
    static PKey adopt(EVP_PKEY *key);

    // PEM texts; an empty holder when they do not parse. No password callback:
    // an encrypted PEM never prompts.
    static PKey readPrivateKey(const QByteArray &pem);
    static PKey readPublicKey(const QByteArray &pem);

    // Keys of a libp11 key object on a token.
    static PKey readHardwarePrivateKey(PKCS11_key_st *key);

    // A key made by an initialised key-generation context; empty when
    // generation fails.
    static PKey generate(EVP_PKEY_CTX *ctx);

    operator EVP_PKEY *() const { return _pkey; }
    EVP_PKEY *get() const { return _pkey; }
    bool isNull() const { return _pkey == nullptr; }

private:
    explicit PKey(EVP_PKEY *key);

    EVP_PKEY *_pkey = nullptr;
};

} // namespace FHX
