#pragma once

#include "core/filesystem.h"
#include "propagator/propagateitemjob.h"
#include "tessarinesynclib.h"

#include <QtCore/QHash>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

namespace FHX {

class FernholdPropagator;
class SyncJournalDb;
class Vfs;

// Removes a local file or directory that discovery decided to remove locally,
// as a rule because it is gone from the server. Moves it to the trash where
// that is wanted and possible, else deletes it; removes a directory tree
// entry by entry and keeps the journal in step with what was really removed.
//
// Only what discovery saw goes. Each entry is compared, just before it goes,
// with what discovery saw of it (or, inside a folder discovery did not read,
// with the journal's record): an entry that is new or changed since stays,
// and so do the folders above it; the item then ends with a soft error and
// asks for another run, which judges what was written: the journal records
// of what changed are marked so that run takes it for changed or new, also
// where nothing but its change time, birth time or inode tells it from the
// record. Finishes inside start.
class TESSARINESYNC_EXPORT PropagateLocalRemove : public PropagateItemJob
{
    Q_OBJECT

public:
    using PropagateItemJob::PropagateItemJob;

    // Marks the journal's record at the relative path so the next run sees
    // the entry as changed (a file) or new with all in it (a folder).
    static void markForTheNextRun(SyncJournalDb &journal, const QString &relative);

    // For local removals a run decided and did not carry out (it ended
    // early): marks what changed since discovery, as the removal would have,
    // so the next run does not take it for what discovery saw.
    static void markWhatChangedBeforeItsRemoval(const FernholdPropagator &propagator, const SyncFileItemVector &removals);

    // Full local paths of entries inside the removed tree that go to the
    // trash instead: discovery marked them to be kept. Filled while the job
    // tree is built.
    QSet<QString> trashBinPaths;

    // What discovery saw of the entries inside the removed tree, by full
    // local path. Filled while the job tree is built.
    QHash<QString, FileSystem::SeenEntry> seenEntries;

public Q_SLOTS:
    void start() override;

private:
    // Removes the tree at the item's path followed by `path`; true when
    // every entry went.
    bool removeRecursively(const QString &path);

    // Whether the entry at `path` is still what discovery saw of it.
    bool isAsSeen(const QString &path, const FileSystem::SeenEntry &seen) const;
    // The same for the item's own entry; notes it when it changed.
    bool isItemAsSeen(const QString &path, const FileSystem::SeenEntry &seen);
    // Whether an entry inside the removed tree may go now; notes the ones
    // that stay for what was written.
    bool mayRemove(const QString &path, bool isDirectory);
    // Whether everything inside the folder may go now.
    bool mayRemoveEverythingIn(const QString &folder);
    // The journal's record of an entry discovery made no item of.
    std::optional<FileSystem::SeenEntry> recordedEntry(const QString &path);
    // Whether an entry nobody recorded goes with its folder all the same.
    bool goesWithItsFolder(const QString &path, bool isDirectory) const;
    // Marks the journal's records of the entries that changed since
    // discovery, as markForTheNextRun does.
    void markChangedEntriesForTheNextRun();
    // Ends the item with what changed since discovery left in place.
    void keepForTheNextRun();

    bool trashRequested = false;
    // An entry stayed because it is new or changed since discovery.
    bool _keptChanged = false;
    // An entry could not be removed.
    bool _removalFailed = false;
    // The journal's records of the folders asked, by relative folder path
    // and name.
    QHash<QString, QHash<QString, FileSystem::SeenEntry>> _recordsByFolder;
    // Entries discovery saw (or the journal recorded) that changed since,
    // relative to the sync folder.
    QStringList _changedEntries;
};

} // namespace FHX
