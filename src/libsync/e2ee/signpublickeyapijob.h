#pragma once

#include "e2ee/keyuploadapijob.h"

namespace FHX {

// Sends a certificate signing request for the user's new key pair; the server
// answers with the signed certificate. The caller reads the reply.
class TESSARINESYNC_EXPORT SignPublicKeyApiJob : public KeyUploadApiJob
{
    Q_OBJECT

public:
    explicit SignPublicKeyApiJob(const AccountPtr &account, const QString &path, QObject *parent = nullptr);

    // The form body: "csr=" and the percent-encoded value. Call before start().
    void setCsr(const QByteArray &csr);
};

} // namespace FHX
