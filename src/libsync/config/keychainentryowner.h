#pragma once

#include "tessarinesynclib.h"

#include <QtCore/QString>
#include <QtCore/QUrl>

namespace FHX {

// What the credential-store values of one server user belong to: entries bound
// to an owner are named after its server URL and its id (see KeychainChunk).
// An Account is one; the store's jobs need nothing else of it, so they serve
// the settings below the accounts as well.
class TESSARINESYNC_EXPORT KeychainEntryOwner
{
public:
    virtual QString id() const = 0;
    virtual QUrl url() const = 0;

protected:
    ~KeychainEntryOwner() = default;
};

} // namespace FHX
