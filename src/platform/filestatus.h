#pragma once

#include "base/rezirlib.h"

#include <cstdint>

namespace FHX::Platform {

// What a file is, as far as a sync folder cares. Anything that is neither a
// regular file, a directory nor a symbolic link (fifos, sockets, devices) is Other.
enum class FileKind : std::uint8_t {
    Regular,
    Directory,
    SymbolicLink,
    Other,
};

// The metadata of one file-system entry itself: a symbolic link describes the
// link, never its target.
struct FileStatus
{
    FileKind kind = FileKind::Other;
    std::int64_t size = 0;
    // Whole seconds since 1970-01-01 00:00 UTC, rounded towards negative
    // infinity, so a time before 1970 gives the second that contains it.
    std::int64_t modificationTime = 0;
    // The fraction of a second of the modification time, 0 to 999,999,999.
    std::int32_t modificationNanoseconds = 0;
    // When the entry itself last changed (its content, name, links, mode or
    // times), in nanoseconds since 1970-01-01 00:00 UTC. Only the kernel
    // sets it: a tool that puts a modification time back cannot put this one
    // back too.
    std::int64_t changeTime = 0;
    // When the entry was last read, or given a time of last access, in
    // nanoseconds since 1970-01-01 00:00 UTC. Setting it to the present (as
    // `touch -a` does) sets the change time to the same instant.
    std::int64_t accessTime = 0;
    // When the entry was made, in nanoseconds since 1970-01-01 00:00 UTC; 0
    // where the file system does not tell. An entry made anew under a name
    // has a new one, also where it got the inode number of the one before.
    std::int64_t birthTime = 0;
    std::uint64_t inode = 0; // whole, never masked
};

// Examines the path without following a symbolic link in its last component.
// Returns 0, or the errno value of the failure.
REZIR_EXPORT int readFileStatus(const char *path, FileStatus *status);

// Same, for an entry named relative to an open directory descriptor; this saves
// the kernel a path walk per entry when a whole directory is examined.
REZIR_EXPORT int readFileStatusAt(int directoryFd, const char *name, FileStatus *status);

} // namespace FHX::Platform
