#pragma once

#include "tessarinesynclib.h"

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>

namespace FHX {

// Where the top-level folder of an encrypted tree is and, when the creator of
// a folder's metadata already has them, that folder's keys. Nested folders are
// encrypted with the top-level folder's key and carry no recipients of their
// own.
struct TESSARINESYNC_EXPORT RootEncryptedFolderInfo
{
    RootEncryptedFolderInfo();
    RootEncryptedFolderInfo(const QString &path,
        const QByteArray &keyForEncryption,
        const QByteArray &keyForDecryption,
        const QSet<QByteArray> &keyChecksums,
        quint64 counter);

    // "/" when the folder is itself the top-level folder; `current` and
    // `topLevel` are both relative to the sync connection's remote root.
    static QString createRootPath(const QString &current, const QString &topLevel);
    static RootEncryptedFolderInfo makeDefault();

    bool keysSet() const;

    QString path;
    QByteArray keyForEncryption;
    QByteArray keyForDecryption;
    QSet<QByteArray> keyChecksums;
    quint64 counter = 0;
    // PEM certificates of the top-level folder's recipients. A nested
    // folder's document is signed by one of them; without this list its
    // signature cannot be checked, and the document is refused.
    QList<QByteArray> recipientCertificates;
};

} // namespace FHX
