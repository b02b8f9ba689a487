#pragma once

#include "tessarinesynclib.h"

#include <QtCore/QObject>

namespace FHX {

// What kind of failure a sync error is, so the program can word and group it.
namespace ErrorCategoryEnums {
    Q_NAMESPACE_EXPORT(TESSARINESYNC_EXPORT)

    enum class ErrorCategory : int {
        NoError = 0,
        GenericError = 1,
        NetworkError = 2,
    };
    Q_ENUM_NS(ErrorCategory)
}
using ErrorCategory = ErrorCategoryEnums::ErrorCategory;

} // namespace FHX
