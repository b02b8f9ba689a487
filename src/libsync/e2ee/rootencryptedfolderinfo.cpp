/*
 * Describes the top-level folder of an encrypted tree and derives the path that stands for it,
 * seen from the folder at hand.
 */
#include "e2ee/rootencryptedfolderinfo.h"

namespace FHX {

RootEncryptedFolderInfo::RootEncryptedFolderInfo()
    : RootEncryptedFolderInfo(makeDefault())
{
}

RootEncryptedFolderInfo::RootEncryptedFolderInfo(const QString &path,
    const QByteArray &keyForEncryption,
    const QByteArray &keyForDecryption,
    const QSet<QByteArray> &keyChecksums,
    quint64 counter)
    : path(path)
    , keyForEncryption(keyForEncryption)
    , keyForDecryption(keyForDecryption)
    , keyChecksums(keyChecksums)
    , counter(counter)
{
}

QString RootEncryptedFolderInfo::createRootPath(const QString &current, const QString &topLevel)
{
    const auto withoutLeadingSlash = [](const QString &path) {
        return path.startsWith(QLatin1Char('/')) ? path.mid(1) : path;
    };
    // One leading slash on either side is ignored: "/a/b" and "a/b" match and give "/", while
    // "a/b/c" against "a/b" returns "a/b" as passed in.
    if (withoutLeadingSlash(current) == withoutLeadingSlash(topLevel)) {
        return QStringLiteral("/");
    }
    return topLevel;
}

RootEncryptedFolderInfo RootEncryptedFolderInfo::makeDefault()
{
    return RootEncryptedFolderInfo(QStringLiteral("/"), {}, {}, {}, 0);
}

bool RootEncryptedFolderInfo::keysSet() const
{
    // One missing part makes the whole set count as absent.
    return !keyForEncryption.isEmpty() && !keyForDecryption.isEmpty() && !keyChecksums.isEmpty();
}

} // namespace FHX
