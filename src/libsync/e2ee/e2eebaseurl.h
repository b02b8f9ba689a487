#pragma once

#include "account/accountfwd.h"
#include "tessarinesynclib.h"

#include <QtCore/QLoggingCategory>
#include <QtCore/QString>

namespace FHX {

// The folder jobs of the encryption API (lock, unlock, metadata, flag) share
// one log category.
TESSARINESYNC_EXPORT const QLoggingCategory &lcCseJob();

// The path prefix of every request of the end-to-end encryption API, relative
// to the account URL: "ocs/v2.php/apps/end_to_end_encryption/api/v2/" when the
// server's API version is 2.0 or more, ".../api/v1/" otherwise.
TESSARINESYNC_EXPORT QString e2eeBaseUrl(const AccountPtr &account);

// True when the server speaks version 2.0 or more of the encryption API; the
// jobs ask at the moment they send or read, as the capability may change.
TESSARINESYNC_EXPORT bool e2eeApiIsVersion2(const AccountPtr &account);

// A form value as the API expects it: every byte of the UTF-8 text other than
// letters, digits, "-", ".", "_" and "~" becomes "%XX" in upper case.
TESSARINESYNC_EXPORT QByteArray e2eeFormValue(const QByteArray &value);

} // namespace FHX
