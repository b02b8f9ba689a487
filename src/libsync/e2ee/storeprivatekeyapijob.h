#pragma once

#include "e2ee/keyuploadapijob.h"

namespace FHX {

// Uploads the user's private key, wrapped with the mnemonic. The wrapped key
// never reaches the log.
class TESSARINESYNC_EXPORT StorePrivateKeyApiJob : public KeyUploadApiJob
{
    Q_OBJECT

public:
    explicit StorePrivateKeyApiJob(const AccountPtr &account, const QString &path, QObject *parent = nullptr);

    // The form body: "privateKey=" and the percent-encoded value. Call before start().
    void setPrivateKey(const QByteArray &privateKey);
};

} // namespace FHX
