/*
 * Tells how many bytes an account may still store and whether a password opens it. The account
 * owns its file tree, and free space is worked out anew from that tree's used bytes on each call.
 * A candidate password is held against the app passwords first and the main password last.
 */
#include "serveruser.h"

namespace FHX::Emulator {

namespace {
    // Compares without leaking, through the time taken, how much of the secret matched.
    bool sameSecret(const QByteArray &a, const QByteArray &b)
    {
        if (a.size() != b.size()) {
            return false;
        }
        // Differences are gathered with OR over all bytes instead of stopping at the first, and
        // one differing bit leaves the sum non-zero.
        unsigned char difference = 0;
        for (qsizetype i = 0; i < a.size(); ++i) {
            difference |= static_cast<unsigned char>(a[i] ^ b[i]);
        }
        return difference == 0;
    }
}

ServerUser::ServerUser(ServerState *state, const QString &userId, const QByteArray &userPassword, const QString &diskRoot)
    : id(userId)
    , displayName(userId)
    , password(userPassword)
    , _files(std::make_unique<FileTree>(state, diskRoot))
{
}

qint64 ServerUser::quotaAvailable() const
{
    if (quota < 0) {
        return unlimitedQuota;
    }
    // With a quota of 100 and 120 used this gives 0, because a negative result could be read as no
    // limit.
    return qMax<qint64>(0, quota - _files->usedBytes());
}

bool ServerUser::checkPassword(const QByteArray &candidate, QByteArray *appPasswordUsed) const
{
    if (candidate.isEmpty()) {
        return false;
    }
    for (const QByteArray &appPassword : appPasswords) {
        if (sameSecret(candidate, appPassword)) {
            if (appPasswordUsed) {
                *appPasswordUsed = appPassword;
            }
            return true;
        }
    }
    // Cleared so that a caller's array does not keep an app password from an earlier check.
    if (appPasswordUsed) {
        appPasswordUsed->clear();
    }
    return !password.isEmpty() && sameSecret(candidate, password);
}

} // namespace FHX::Emulator
