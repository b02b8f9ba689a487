#pragma once

#include "e2ee/keyuploadapijob.h"

namespace FHX {

// Uploads a certificate the server did not sign (one on a hardware token).
class TESSARINESYNC_EXPORT StorePublicKeyApiJob : public KeyUploadApiJob
{
    Q_OBJECT

public:
    explicit StorePublicKeyApiJob(const AccountPtr &account, const QString &path, QObject *parent = nullptr);

    // The form body: "publicKey=" and the percent-encoded value. Call before start().
    void setPublicKey(const QByteArray &publicKey);
};

} // namespace FHX
