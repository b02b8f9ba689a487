#pragma once

#include "rezir/rezir_file_stat.h"
#include "common/rezirlib.h"

#include <QtCore/QLoggingCategory>
#include <QtCore/QString>

#include <ctime>
#include <memory>

namespace FHX {
class Vfs;

REZIR_EXPORT const QLoggingCategory &lcRezirVioLocal();
} // namespace FHX

// An open listing of one local directory. Opaque to callers. It begins with the
// FHX::Platform::DirectoryEntry of the entry read last, which is what a
// virtual-files backend reads when the handle is given to it as platform data.
struct rezir_vio_handle_t;

// Opens a listing of the directory, or returns null with errno set: ENOENT when
// the directory does not exist, EACCES for every other failure.
REZIR_EXPORT rezir_vio_handle_t *rezir_vio_local_opendir(const QString &name);

// Returns 0, or -1 with errno EBADF. The handle is freed in both cases and must
// not be used again.
REZIR_EXPORT int rezir_vio_local_closedir(rezir_vio_handle_t *handle);

// Returns the next entry ("." and ".." never come), or null when the listing is
// over (errno 0) or broke off (errno EACCES). An entry that cannot be examined
// comes back as ItemTypeSkip with errno holding the reason, and the next call
// goes on with the following entry. The virtual-files backend, when given,
// classifies each entry first. The flag has no effect.
REZIR_EXPORT std::unique_ptr<rezir_file_stat_s> rezir_vio_local_readdir(rezir_vio_handle_t *handle, FHX::Vfs *vfs, bool checkPermissionsValidity);

// Fills inode, size, modification and change times and type of the path itself (a symbolic
// link is not followed). Returns 0, or -1 with errno set. The flag has no effect.
REZIR_EXPORT int rezir_vio_local_stat(const QString &path, rezir_file_stat_s *buf, bool checkPermissionsValidity);

// Sets the last-access and last-modification times of the path to the given
// Unix time. A symbolic link gets the time itself; its target is left alone.
// Returns 0, or -1 with errno ENOTDIR, EACCES or ENOENT.
REZIR_EXPORT int c_utimes(const QString &uri, time_t time);
