#pragma once

#include "platform/nativehandle.h"
#include "platform/systemerror.h"
#include "base/result.h"
#include "base/rezirlib.h"

#include <QtCore/QString>

namespace FHX::Platform {

// Linux never keeps other programs from writing, renaming or deleting a file
// that is open, so an ordinary read-only open already reads "shared".
//
// What an ordinary open does do is follow a symbolic link. This tells whether
// `handle`, just opened on `path`, is the path's own entry: ELOOP when the
// path is a link (or was replaced by one, or by another file, since the open),
// so that a link swapped in for a file cannot make us read, and send away,
// what lies outside the folder.
REZIR_EXPORT Result<void, SystemError> checkOpenedWithoutFollowing(NativeHandle handle, const QString &path);

} // namespace FHX::Platform
