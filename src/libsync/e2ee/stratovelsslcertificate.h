#pragma once

#include "tessarinesynclib.h"

#include <QtCore/QMetaType>
#include <QtNetwork/QSslCertificate>

namespace FHX {

// Value wrapper of one certificate: the value type of the user-to-certificate
// table fetched from the server.
class TESSARINESYNC_EXPORT StratovelSslCertificate
{
public:
    StratovelSslCertificate();
    StratovelSslCertificate(const QSslCertificate &certificate);
    StratovelSslCertificate(QSslCertificate &&certificate);
    StratovelSslCertificate(const StratovelSslCertificate &other);
    StratovelSslCertificate &operator=(const StratovelSslCertificate &other);
    StratovelSslCertificate &operator=(StratovelSslCertificate &&other) noexcept;
    ~StratovelSslCertificate();

    QSslCertificate &get();
    const QSslCertificate &get() const;

    operator QSslCertificate() const;
    operator QSslCertificate();

private:
    QSslCertificate _certificate;
};

} // namespace FHX

Q_DECLARE_METATYPE(FHX::StratovelSslCertificate)
