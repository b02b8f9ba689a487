#pragma once

#include <QtCore/QList>
#include <QtCore/QString>

namespace FHX {

class Folder;
class RequestEtagJob;

// What a sync folder asks of the keeper of all folders: to queue it for a run,
// to run its ETag checks one at a time, and to know its sibling folders. The
// folder manager implements it; a folder never starts a queued run itself.
class FolderHost
{
public:
    virtual ~FolderHost() = default;

    // Queues the folder behind the others, unless it is queued already or
    // cannot sync.
    virtual void scheduleFolder(Folder *folder) = 0;
    // Queues the folder at the head and starts it as soon as possible.
    virtual void scheduleFolderNow(Folder *folder) = 0;
    // Runs the job when no other ETag check of any folder is on the wire.
    virtual void scheduleEtagJob(const QString &alias, RequestEtagJob *job) = 0;
    // A server answered: syncing may go on.
    virtual void setSyncEnabled(bool enabled) = 0;
    // The run met a file held open by another program; sync once it is free.
    virtual void syncOnceFileUnlocks(const QString &path) = 0;
    // The folder is going away: the file manager integration forgets it.
    virtual void unregisterPath(const QString &alias) = 0;
    // Every folder of every account, this one included.
    virtual QList<Folder *> folders() const = 0;

    // The folder holding the path (its root included), looked at in the
    // order of the aliases; case-sensitive where the file system is.
    Folder *folderForPath(const QString &path) const;
};

} // namespace FHX
