#pragma once

#include "platform/systemerror.h"
#include "base/result.h"
#include "base/rezirlib.h"

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <memory>

namespace FHX::Platform {

// One change found in a watched tree.
struct DirectoryChange
{
    enum Action {
        // Created, or moved in from outside the tree.
        Added,
        // Deleted, or moved out of the tree.
        Removed,
        // Content written, or attributes changed.
        Modified,
        // Moved within the tree: the name it had...
        RenamedOldName,
        // ...and the name it has now. Follows its RenamedOldName.
        RenamedNewName,
    };

    Action action = Modified;
    // Absolute and clean: forward slashes, no trailing slash.
    QString path;
    bool isDirectory = false;
};

// What one read found.
struct DirectoryChangeBatch
{
    // In the order they happened.
    QList<DirectoryChange> changes;
    // The kernel dropped changes because nobody read them in time: anything in
    // the tree may have changed. The watches were set up anew before the read
    // returned, so no later change is missed.
    bool overflowed = false;
    // Directories that could not be watched because the user's limit of watches
    // (fs.inotify.max_user_watches) is reached; nothing below them is watched
    // either. Changes there are not seen.
    QStringList refusedForLimit;
    // wake() was called; nothing else is filled in.
    bool woken = false;
};

// Watches a directory tree for changes, through inotify: one watch on every
// directory of the tree. Symbolic links inside the tree are never followed: a
// link is a changed entry like a file, and what it points to is not watched.
// A directory that is created or moved in is watched at once, before it is
// reported, so whoever lists it after the report misses nothing in it.
//
// One thread opens and reads; wake() may be called from any other.
class REZIR_EXPORT DirectoryChanges
{
public:
    // `root` is the absolute path of the tree's top directory; a trailing
    // slash does not matter. The root itself may be a link: it is the folder
    // the user chose.
    explicit DirectoryChanges(const QString &root);
    ~DirectoryChanges();
    DirectoryChanges(const DirectoryChanges &) = delete;
    DirectoryChanges &operator=(const DirectoryChanges &) = delete;

    // Watches the root and every directory below it. Fails when the root cannot
    // be watched (missing, no directory, no inotify instance left). Directories
    // refused for the watch limit come with the first read. Opening again
    // starts afresh.
    Result<void, SystemError> open();
    // Stops watching. The next open starts afresh.
    void close();

    // Blocks until changes arrive or wake() is called. Fails when reading
    // fails or the root went away (deleted, moved, unmounted): open again to go
    // on.
    Result<DirectoryChangeBatch, SystemError> read();

    // Makes a blocked read return at once, woken, and every later read too.
    // Safe from any thread.
    void wake();

    // How many directories are watched now.
    int watchCount() const;

    // Tests: refuse watches past this many per instance as the kernel does at
    // its limit (0: only the kernel's limit).
    static void setWatchLimitForTesting(int maxWatches);
    // Tests: while held, every read waits before it takes the kernel's queue,
    // so that changes pile up there. wake() still ends the wait.
    static void holdReadsForTesting(bool hold);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace FHX::Platform
