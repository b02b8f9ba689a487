#pragma once

#include "rezirlib.h"

#include <QtCore/QLoggingCategory>
#include <QtCore/QString>

namespace FHX {

REZIR_EXPORT const QLoggingCategory &lcUtility();

// String, path, time and platform helpers shared by every layer.
namespace Utility {

    // "WindowsError: <code>: <text>": the code in signed lower-case hexadecimal
    // and the system's text for it, for log lines and messages.
    REZIR_EXPORT QString formatWinError(long errorCode);

    // --- paths, strings and time ---

    // --- conflict file names ---

    // --- formatting and user agent ---


} // namespace Utility
} // namespace FHX
