#pragma once

#include "tessarinesynclib.h"

#include <openssl/types.h>

namespace FHX {

// Sole owner of one OpenSSL key context, freed on destruction.
class TESSARINESYNC_EXPORT PKeyCtx
{
public:
    // A context for operations with key (through engine when one is given).
    static PKeyCtx forKey(EVP_PKEY *key, ENGINE *engine = nullptr);
    // A context for generating a key of the given type (EVP_PKEY_RSA, ...).
    static PKeyCtx forKeyGeneration(int keyType, ENGINE *engine = nullptr);

    PKeyCtx() = default;
    ~PKeyCtx();
    PKeyCtx(PKeyCtx &&other) noexcept;
    PKeyCtx &operator=(PKeyCtx &&other) noexcept;
    PKeyCtx(const PKeyCtx &) = delete;
    PKeyCtx &operator=(const PKeyCtx &) = delete;

    operator EVP_PKEY_CTX *() const { return _ctx; }
    EVP_PKEY_CTX *get() const { return _ctx; }
    bool isNull() const { return _ctx == nullptr; }

private:
    explicit PKeyCtx(EVP_PKEY_CTX *ctx);

    EVP_PKEY_CTX *_ctx = nullptr;
};

} // namespace FHX
