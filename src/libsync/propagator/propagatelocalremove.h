#pragma once

#include "core/filesystem.h"
#include "propagator/localtreeremoval.h"
#include "propagator/propagateitemjob.h"
#include "tessarinesynclib.h"

#include <QtCore/QString>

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
// record (see LocalTreeRemoval). Finishes inside start.
class TESSARINESYNC_EXPORT PropagateLocalRemove : public PropagateItemJob, public LocalTreeRemoval
{
    Q_OBJECT

public:
    PropagateLocalRemove(FernholdPropagator *propagator, const SyncFileItemPtr &item);

    // Marks the journal's record at the relative path so the next run sees
    // the entry as changed (a file) or new with all in it (a folder).
    static void markForTheNextRun(SyncJournalDb &journal, const QString &relative);

    // For local removals a run decided and did not carry out (it ended
    // early): marks what changed since discovery, as the removal would have,
    // so the next run does not take it for what discovery saw.
    static void markWhatChangedBeforeItsRemoval(const FernholdPropagator &propagator, const SyncFileItemVector &removals);

    LocalTreeRemoval *localTreeRemoval() override { return this; }

public Q_SLOTS:
    void start() override;

private:
    // Whether the item's own entry is still what discovery saw; notes it
    // when it changed.
    bool isItemAsSeen(const QString &path, const FileSystem::SeenEntry &seen);
    // Ends the item with what changed since discovery left in place.
    void keepForTheNextRun();

    bool trashRequested = false;
};

} // namespace FHX
