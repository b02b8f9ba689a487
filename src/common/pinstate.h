#pragma once

#include "common/rezirlib.h"

#include <QtCore/QObject>

namespace FHX {

// The namespace's meta-object lives here: its enumerators are named at run
// time (settings, logs, the socket API), and only one header may declare it.
Q_NAMESPACE_EXPORT(REZIR_EXPORT)

// Whether the content of a path is kept on the local disk or only as a
// placeholder fetched on demand. Stored per path in the journal and
// inherited downwards.
enum class PinState {
    // No state of its own: the nearest enclosing folder with one decides.
    Inherited = 0,
    // The content is kept on the local disk.
    AlwaysLocal = 1,
    // Only a placeholder is kept; the content is fetched on demand.
    OnlineOnly = 2,
    // No preference: the item stays as it is. A file fetched on demand inside
    // an online-only folder gets this state so that it stays local.
    Unspecified = 3,
    Excluded = 4,
};
Q_ENUM_NS(PinState)

// How much of a folder tree is held locally.
enum class VfsItemAvailability {
    // Every file below is local and the folder is pinned to stay so.
    AlwaysLocal = 0,
    // Every file below is local, without that pin.
    AllHydrated = 1,
    // Some files below are local, some are placeholders.
    Mixed = 2,
    // Every file below is a placeholder, without an online-only pin.
    AllDehydrated = 3,
    // Every file below is a placeholder and the folder is pinned online-only.
    OnlineOnly = 4,
};
Q_ENUM_NS(VfsItemAvailability)

} // namespace FHX
