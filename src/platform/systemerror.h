#pragma once

#include "platform/errortext.h"

#include <QtCore/QString>

namespace FHX::Platform {

// The errno of a failed system call, handed up through a Result so that the
// caller decides what to log and what to tell the user.
struct SystemError
{
    int code = 0;

    QString text() const { return systemErrorText(code); }
};

} // namespace FHX::Platform
