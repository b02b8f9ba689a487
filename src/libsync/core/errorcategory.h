#pragma once

#include "tessarinesynclib.h"

#include <QtCore/QObject>

namespace FHX {

// What kind of failure a sync error is, so the program can word and group it.
// It travels with every finished item and with the run's own errors.
namespace ErrorCategoryEnums {
    Q_NAMESPACE_EXPORT(TESSARINESYNC_EXPORT)

    enum class ErrorCategory : int {
        // Success, or an error the finishing job gives no category.
        Unspecified = 0,
        General = 1,
        // A transient connection problem.
        Network = 2,
        // The server refused a transfer for lack of storage; the engine reports it.
        InsufficientRemoteStorage = 3,
    };
    Q_ENUM_NS(ErrorCategory)
}
using ErrorCategory = ErrorCategoryEnums::ErrorCategory;

} // namespace FHX
