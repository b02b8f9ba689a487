/*
 * Answers each store name with an empty list, never with nullopt.
 */
#include "platform/certificatestore.h"

namespace FHX::Platform {

std::optional<QList<QByteArray>> systemStoreCertificates(const QString &storeName)
{
    Q_UNUSED(storeName);
    return QList<QByteArray>();
}

} // namespace FHX::Platform
