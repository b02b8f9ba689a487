#pragma once

#include "platform/systemerror.h"
#include "base/result.h"
#include "base/rezirlib.h"

#include <QtCore/QString>

namespace FHX::Platform {

// The login name of the user the process acts as (its effective user id).
REZIR_EXPORT Result<QString, SystemError> currentUserName();

} // namespace FHX::Platform
