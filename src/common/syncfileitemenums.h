#pragma once

#include "common/rezirlib.h"

#include <QtCore/QObject>

namespace FHX {

// The server-side lock state of a file; the journal stores the numbers.
namespace SyncFileItemEnums {
    Q_NAMESPACE_EXPORT(REZIR_EXPORT)

    enum class LockStatus : int {
        UnlockedItem = 0,
        LockedItem = 1,
    };
    Q_ENUM_NS(LockStatus)

    enum class LockOwnerType : int {
        UserLock = 0,
        AppLock = 1,
        TokenLock = 2,
    };
    Q_ENUM_NS(LockOwnerType)
}

} // namespace FHX
