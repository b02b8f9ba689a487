#pragma once

#include "core/syncfileitem.h"
#include "tessarinesynclib.h"

#include <QtCore/QString>

// The user-visible texts of what is being done to an item and of what was
// done to it, and two classifications of item statuses.
namespace FHX::Progress {

// Empty when the instruction has nothing to show while it runs.
TESSARINESYNC_EXPORT QString asActionString(const SyncFileItem &item);
TESSARINESYNC_EXPORT QString asResultString(const SyncFileItem &item);

// Every status between NoStatus and Success: errors, conflicts, ignored and
// refused files, which the user should look at.
TESSARINESYNC_EXPORT bool isWarningKind(SyncFileItem::Status kind);
TESSARINESYNC_EXPORT bool isIgnoredKind(SyncFileItem::Status kind);

} // namespace FHX::Progress
