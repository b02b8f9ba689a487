/*
 * Wraps creation, move and release of an OpenSSL key context so that one holder at a time owns it.
 */
#include "e2ee/pkeyctx.h"

#include <openssl/evp.h>

#include <utility>

namespace FHX {

PKeyCtx::PKeyCtx(EVP_PKEY_CTX *ctx)
    : _ctx(ctx)
{
}

PKeyCtx PKeyCtx::forKey(EVP_PKEY *key, ENGINE *engine)
{
    // No key gives an empty holder.
    if (!key) {
        return {};
    }
    return PKeyCtx(EVP_PKEY_CTX_new(key, engine));
}

PKeyCtx PKeyCtx::forKeyGeneration(int keyType, ENGINE *engine)
{
    return PKeyCtx(EVP_PKEY_CTX_new_id(keyType, engine));
}

PKeyCtx::~PKeyCtx()
{
    EVP_PKEY_CTX_free(_ctx);
}

PKeyCtx::PKeyCtx(PKeyCtx &&other) noexcept
    : _ctx(std::exchange(other._ctx, nullptr))
{
}

PKeyCtx &PKeyCtx::operator=(PKeyCtx &&other) noexcept
{
    // Without this check a self-move would free the context and then store the freed pointer
    // again.
    if (this != &other) {
        EVP_PKEY_CTX_free(_ctx);
        _ctx = std::exchange(other._ctx, nullptr);
    }
    return *this;
}

} // namespace FHX
