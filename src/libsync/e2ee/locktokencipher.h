#pragma once

#include "account/accountfwd.h"
#include "tessarinesynclib.h"

#include <QtCore/QByteArray>

#include <optional>

namespace FHX {

// Keeps folder lock tokens unreadable at rest: a token goes into the journal
// encrypted with the account's own certificate (Base64 text, with the padding
// the account's keys use) and comes back out with its private key, software
// or token.
//
// The keys are the account's encryption identity (Account::e2e()); an account
// whose identity is not set up has no public key, and its tokens are not kept.
class TESSARINESYNC_EXPORT LockTokenCipher
{
public:
    static bool hasPublicKey(const AccountPtr &account);

    // The token encrypted for the journal; nothing when the account has no
    // usable identity or encryption fails.
    static std::optional<QByteArray> encryptToken(const AccountPtr &account, const QByteArray &token);
    // The token back from its journal form; nothing when the account has no
    // usable identity or the text does not decrypt with its key.
    static std::optional<QByteArray> decryptToken(const AccountPtr &account, const QByteArray &stored);
};

} // namespace FHX
