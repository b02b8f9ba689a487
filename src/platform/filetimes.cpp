/*
 * Stamps an entry's access and modification times with the same whole second through utimensat,
 * and hands back errno on failure.
 */
#include "filetimes.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace FHX::Platform {

int setFileTimes(const char *path, std::int64_t unixSeconds)
{
    struct timespec times[2];
    times[0].tv_sec = static_cast<time_t>(unixSeconds);
    times[0].tv_nsec = 0;
    times[1] = times[0];
    if (::utimensat(AT_FDCWD, path, times, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno;
    }
    return 0;
}

} // namespace FHX::Platform
