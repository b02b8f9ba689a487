#pragma once

#include "account/account.h"
#include "tessarinesynclib.h"

#include <QtCore/QByteArray>

#include <optional>

typedef struct evp_pkey_st EVP_PKEY;

namespace FHX {

// Keeps folder lock tokens unreadable at rest: a token goes into the journal
// encrypted with the account's own public key (RSA-OAEP with SHA-256 and MGF1
// SHA-256, Base64 text) and comes back out with its private key.
//
// The account's key pair is handed in by whoever holds the account's
// encryption identity; an account without one has no public key, and its
// tokens are not kept.
class TESSARINESYNC_EXPORT LockTokenCipher
{
public:
    // The PEM texts of the account's own key pair; empty texts forget it.
    static void setAccountKeys(const Account *account, const QByteArray &privateKeyPem, const QByteArray &publicKeyPem);

    static bool hasPublicKey(const AccountPtr &account);

    // The token encrypted for the journal; nothing when the account has no
    // public key or encryption fails.
    static std::optional<QByteArray> encryptToken(const AccountPtr &account, const QByteArray &token);
    // The token back from its journal form; nothing when the account has no
    // private key or the text does not decrypt with it.
    static std::optional<QByteArray> decryptToken(const AccountPtr &account, const QByteArray &stored);

    // RSA-OAEP (SHA-256, MGF1 SHA-256, no label) of raw bytes, with any
    // EVP key; nothing on failure.
    static std::optional<QByteArray> rsaOaepEncrypt(EVP_PKEY *publicKey, const QByteArray &data);
    static std::optional<QByteArray> rsaOaepDecrypt(EVP_PKEY *privateKey, const QByteArray &data);
};

} // namespace FHX
