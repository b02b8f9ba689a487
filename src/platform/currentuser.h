#pragma once

#include "platform/systemerror.h"
#include "base/result.h"
#include "base/rezirlib.h"

#include <QtCore/QString>

namespace FHX::Platform {

// The login name of the user the process acts as (its effective user id).
REZIR_EXPORT Result<QString, SystemError> currentUserName();

// The user's security identifier in the form other systems give Unix users
// ("S-1-22-1-" and the effective user id), for records keyed by user.
REZIR_EXPORT QString currentUserSid();

} // namespace FHX::Platform
