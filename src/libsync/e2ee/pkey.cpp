/*
 * Wraps an OpenSSL EVP_PKEY in an object that owns it: the factory functions read, generate or
 * take over a key, and the destructor releases it. Moving an object hands the key on and leaves
 * null behind, so the two objects never free the same reference. A PEM text that cannot be read
 * gives an object holding null, not an exception.
 */
#include "e2ee/pkey.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <libp11.h>

#include <utility>

namespace FHX {

namespace {
    // A read-only memory BIO over the bytes, freed when it goes out of scope.
    struct MemoryBio
    {
        // BIO_new_mem_buf does not copy the bytes, so the array must outlive this object and stay
        // unchanged.
        explicit MemoryBio(const QByteArray &data)
            : bio(BIO_new_mem_buf(data.constData(), static_cast<int>(data.size())))
        {
        }
        ~MemoryBio() { BIO_free_all(bio); }
        MemoryBio(const MemoryBio &) = delete;
        MemoryBio &operator=(const MemoryBio &) = delete;

        BIO *bio;
    };
}

PKey::PKey(EVP_PKEY *key)
    : _pkey(key)
{
}

PKey::~PKey()
{
    EVP_PKEY_free(_pkey);
}

PKey::PKey(PKey &&other) noexcept
    : _pkey(std::exchange(other._pkey, nullptr))
{
}

PKey &PKey::operator=(PKey &&other) noexcept
{
    // Without this test a self-move would free the key and then keep the pointer to it.
    if (this != &other) {
        EVP_PKEY_free(_pkey);
        _pkey = std::exchange(other._pkey, nullptr);
    }
    return *this;
}

PKey PKey::adopt(EVP_PKEY *key)
{
    // The returned object takes over the caller's reference, so the caller must not free it as
    // well.
    return PKey(key);
}

PKey PKey::readPrivateKey(const QByteArray &pem)
{
    const MemoryBio memory(pem);
    if (!memory.bio) {
        return {};
    }
    // An empty passphrase callback: an encrypted PEM fails instead of asking
    // on the terminal.
    const auto noPassword = [](char *, int, int, void *) -> int {
        return 0;
    };
    return PKey(PEM_read_bio_PrivateKey(memory.bio, nullptr, noPassword, nullptr));
}

PKey PKey::readPublicKey(const QByteArray &pem)
{
    const MemoryBio memory(pem);
    if (!memory.bio) {
        return {};
    }
    return PKey(PEM_read_bio_PUBKEY(memory.bio, nullptr, nullptr, nullptr));
}

PKey PKey::readHardwarePrivateKey(PKCS11_key_st *key)
{
    if (!key) {
        return {};
    }
    return PKey(PKCS11_get_private_key(key));
}

PKey PKey::generate(EVP_PKEY_CTX *ctx)
{
    EVP_PKEY *key = nullptr;
    // The context must already be initialised for key generation. OpenSSL reports failure as zero
    // or a negative value, hence the comparison with 0.
    if (!ctx || EVP_PKEY_keygen(ctx, &key) <= 0) {
        EVP_PKEY_free(key);
        return {};
    }
    return PKey(key);
}

} // namespace FHX
