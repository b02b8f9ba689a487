#pragma once

#include "core/filesystem.h"
#include "tessarinesynclib.h"

#include <QtCore/QHash>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

namespace FHX {

class FernholdPropagator;

// Removes a local folder tree that a run decided to remove, entry by entry,
// each only while it is what discovery saw of it (or, inside a folder
// discovery did not read, what the journal recorded): the one check
// (FileSystem::isUnchangedSinceDiscovery) is asked of each entry right before
// it goes. An entry that is new or changed since stays, and so do the folders
// above it; the journal keeps the records of what stays, and only those.
// Used by the jobs that remove a folder: its removal, and a file that takes
// its place.
class TESSARINESYNC_EXPORT LocalTreeRemoval
{
public:
    explicit LocalTreeRemoval(FernholdPropagator *propagator);

    // Full local paths of entries inside the removed tree that go to the
    // trash instead: discovery marked them to be kept. Filled while the job
    // tree is built.
    QSet<QString> trashBinPaths;

    // What discovery saw of the entries inside the removed tree, by full
    // local path. Filled while the job tree is built.
    QHash<QString, FileSystem::SeenEntry> seenEntries;

    // Removes the tree at the full local path `absolute`; true when every
    // entry went.
    bool removeTree(const QString &absolute);

    // Whether the entry at `path` is still what `seen` says of it.
    bool isAsSeen(const QString &path, const FileSystem::SeenEntry &seen) const;
    // Whether an entry inside the removed tree may go now; notes the ones
    // that stay for what was written.
    bool mayRemove(const QString &path, bool isDirectory);
    // Whether everything inside the folder may go now; every entry is looked
    // at, also after one that stays.
    bool mayRemoveEverythingIn(const QString &folder);

    // Notes an entry, relative to the sync folder, that changed since
    // discovery.
    void noteChanged(const QString &relative) { _changedEntries.append(relative); }
    // Marks the journal's records of the entries that changed since
    // discovery, so that the next run takes them for changed or new, and
    // commits the marks.
    void markChangedEntriesForTheNextRun();

    // An entry stayed because it is new or changed since discovery.
    bool keptChanged() const { return _keptChanged; }
    // An entry could not be removed.
    bool removalFailed() const { return _removalFailed; }

private:
    // The journal's record of an entry discovery made no item of.
    std::optional<FileSystem::SeenEntry> recordedEntry(const QString &path);
    // Whether an entry nobody recorded goes with its folder all the same.
    bool goesWithItsFolder(const QString &path, bool isDirectory) const;

    FernholdPropagator *_treePropagator;
    bool _keptChanged = false;
    bool _removalFailed = false;
    // The journal's records of the folders asked, by relative folder path
    // and name.
    QHash<QString, QHash<QString, FileSystem::SeenEntry>> _recordsByFolder;
    // Entries discovery saw (or the journal recorded) that changed since,
    // relative to the sync folder.
    QStringList _changedEntries;
};

} // namespace FHX
