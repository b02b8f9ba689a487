#pragma once

#include "platform/nativehandle.h"
#include "base/rezirlib.h"

#include <QtCore/QString>

// Files and folders that only their owner may use, such as logs, which can
// hold names of files and servers. Windows gives them an access list of the
// user alone; here the mode bits do.
namespace FHX::Platform {

// Creates the file, or empties an earlier one, readable and writable by the
// user only, and opens it for writing. A symbolic link at `path` is not
// followed. The open descriptor, or InvalidNativeHandle with errno telling why.
REZIR_EXPORT NativeHandle createPrivateFile(const QString &path);

// A regular file open on `handle` becomes readable and writable by the user
// only, whatever bits an older file of its name had. Devices and pipes are
// left as they are.
REZIR_EXPORT void makeOpenFilePrivate(NativeHandle handle);

// Makes `path` a folder that only the user can enter: created when missing;
// one that exists must be a real folder (not a link) owned by the user, and
// loses any access of others. False when it is not such a folder.
REZIR_EXPORT bool ensurePrivateDir(const QString &path);

} // namespace FHX::Platform
