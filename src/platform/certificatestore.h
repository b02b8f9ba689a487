#pragma once

#include "base/rezirlib.h"

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

namespace FHX::Platform {

// The DER certificates of the current user's system certificate store
// `storeName` (for example "CA", the intermediate authorities) that are not
// trusted already. Nothing when there is no such store.
//
// Here the system bundle of trusted authorities is already loaded by the TLS
// layer, and no separate intermediate store exists: the list is always empty,
// so nothing widens the trust of every connection.
REZIR_EXPORT std::optional<QList<QByteArray>> systemStoreCertificates(const QString &storeName);

} // namespace FHX::Platform
