#pragma once

#include "filestatus.h"
#include "base/rezirlib.h"

#include <cstddef>

namespace FHX::Platform {

// One entry of a directory listing together with its own metadata, as the
// listing found it (a symbolic link is described, not followed).
struct DirectoryEntry
{
    // The entry's name, NUL-terminated, without any directory part. It points
    // into the listing's buffer and stays valid until the next read.
    const char *name = nullptr;
    std::size_t nameLength = 0;
    // The listed directory's path as it was opened, ending with '/' and
    // NUL-terminated; valid while the listing is open. A reader that needs
    // more of the entry than its status (a placeholder's state, say) names it
    // as this path followed by the name.
    const char *directory = nullptr;
    FileStatus status;
    // The errno value of a failed examination (the entry vanished or may not be
    // examined); status is then meaningless. 0 when status is valid.
    int statusError = 0;
};

// An open directory listing; opaque.
struct DirectoryListing;

// Opens a directory for listing. The path itself is opened as given (the caller
// names the directory it means); the entries found in it are never followed.
// Returns null on failure, with the errno value in *error.
REZIR_EXPORT DirectoryListing *openDirectoryListing(const char *path, int *error);

enum class ListingStep {
    Entry, // *entry holds the next entry
    End, // no more entries
    Failed, // the listing broke off; *error holds the errno value
};

// Reads the next entry, "." and ".." excepted, and examines it.
REZIR_EXPORT ListingStep readDirectoryEntry(DirectoryListing *listing, DirectoryEntry *entry, int *error);

// Closes the listing and frees it, also when closing fails.
// Returns 0, or the errno value of the failure.
REZIR_EXPORT int closeDirectoryListing(DirectoryListing *listing);

} // namespace FHX::Platform
