/*
 * Walks a directory one entry per call, pairing each name with its status. The caller owns the
 * handle from a successful open until the close, which frees it; entries borrow their strings from
 * it.
 */
#include "direnum.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <string>

namespace FHX::Platform {

struct DirectoryListing
{
    DIR *dir = nullptr;
    int fd = -1;
    std::string directory; // ends with '/'
};

DirectoryListing *openDirectoryListing(const char *path, int *error)
{
    DIR *dir = ::opendir(path);
    if (!dir) {
        *error = errno;
        return nullptr;
    }
    std::string directory(path);
    // "/tmp" becomes "/tmp/" while "/" stays as it is, so a name can be appended directly.
    if (directory.empty() || directory.back() != '/') {
        directory.push_back('/');
    }
    // The descriptor still belongs to the stream: closedir() closes it, so it must not be closed
    // separately.
    return new DirectoryListing{dir, ::dirfd(dir), std::move(directory)};
}

ListingStep readDirectoryEntry(DirectoryListing *listing, DirectoryEntry *entry, int *error)
{
    for (;;) {
        // readdir() returns null both at the end and on failure; only an errno cleared beforehand
        // tells them apart.
        errno = 0;
        const dirent *found = ::readdir(listing->dir);
        if (!found) {
            if (errno != 0) {
                *error = errno;
                return ListingStep::Failed;
            }
            return ListingStep::End;
        }
        const char *name = found->d_name;
        // Skip "." and ".." before examining them: they are never entries of
        // their own, and a stat call each would be wasted.
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) {
            continue;
        }
        entry->name = name;
        entry->nameLength = std::strlen(name);
        entry->directory = listing->directory.c_str();
        // A failed examination does not end the listing; the entry is still returned, with its
        // error.
        entry->statusError = readFileStatusAt(listing->fd, name, &entry->status);
        return ListingStep::Entry;
    }
}

int closeDirectoryListing(DirectoryListing *listing)
{
    // errno is taken before the delete, which might change it.
    const int result = ::closedir(listing->dir) == 0 ? 0 : errno;
    delete listing;
    return result;
}

} // namespace FHX::Platform
