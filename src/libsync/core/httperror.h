#pragma once

#include "common/result.h"

#include <QtCore/QString>

namespace FHX {

// A failed request as its receiver sees it: the HTTP status (0 when there was
// no HTTP answer) and the text to show the user.
struct HttpError
{
    int code = 0;
    QString message;
};

// Either the value a request produced or why it failed.
template <typename T>
using HttpResult = Result<T, HttpError>;

} // namespace FHX
