/*
 * Folds the sync results of a list of folders into one status with its side facts, and turns such
 * a status into text for the user. What overallSyncStatus writes through its pointers has the
 * types syncStatusText takes, so the first can feed the second. The refused names travel the same
 * way and are shortened by invalidNamesSummary. A lone folder keeps its finer state and hands out
 * its progress, while several are merged by priority.
 */
#include "folders/folderman.h"

#include "common/utility.h"
#include "propagator/progressinfo.h"

namespace FHX {

namespace {

    // The most refused names told one by one; the rest are counted.
    constexpr qsizetype invalidNamesShown = 3;

} // namespace

// status and unresolvedConflicts are written without a check and must not be null; progress and
// invalidNames may be. *progress is set only for a list of one non-null folder, so the caller has
// to give it a start value.
void FolderMan::overallSyncStatus(const QList<Folder *> &folders, SyncResult::Status *status,
    bool *unresolvedConflicts, ProgressInfo **progress, QStringList *invalidNames)
{
    *status = SyncResult::Undefined;
    *unresolvedConflicts = false;
    if (invalidNames) {
        invalidNames->clear();
    }

    // States other than Undefined and Problem pass through unchanged here: SyncPrepare and
    // SetupError reach the caller as such, where the merge below would report SyncRunning and
    // Error.
    if (folders.size() == 1) {
        const Folder *folder = folders.first();
        if (!folder) {
            return;
        }
        const SyncResult result = folder->syncResult();
        if (folder->syncPaused()) {
            *status = SyncResult::Paused;
        } else {
            switch (result.status()) {
            case SyncResult::Undefined:
                *status = SyncResult::Error;
                break;
            case SyncResult::Problem:
                // Problems of no concern to the user (ignored files) are
                // a success; items that wait for the user or keep failing
                // are not.
                *status = result.hasItemsForTheUser() ? SyncResult::Problem : SyncResult::Success;
                break;
            default:
                *status = result.status();
                break;
            }
        }
        *unresolvedConflicts = result.hasUnresolvedConflicts();
        if (invalidNames) {
            *invalidNames = result.invalidNameStrings();
        }
        // Handed over whatever the status is, even for a paused folder, so a reader has to look at
        // the progress's own status first, as syncStatusText does.
        if (progress) {
            *progress = const_cast<Folder *>(folder)->syncEngine().progressInfo();
        }
        return;
    }

    bool error = false;
    bool paused = false;
    bool running = false;
    bool success = false;
    bool problem = false;
    bool notStarted = false;
    for (const Folder *folder : folders) {
        // An error outranks the rest, so the remaining folders are not looked at and add neither
        // conflicts nor names.
        if (error) {
            break;
        }
        if (!folder) {
            continue;
        }
        const SyncResult result = folder->syncResult();
        // Pausing hides the last result: a paused folder that failed counts as paused, not as an
        // error. Its conflicts and names are still gathered below.
        if (folder->syncPaused()) {
            paused = true;
        } else {
            switch (result.status()) {
            case SyncResult::Undefined:
            case SyncResult::NotYetStarted:
                notStarted = true;
                break;
            case SyncResult::SyncPrepare:
            case SyncResult::SyncRunning:
                running = true;
                break;
            case SyncResult::Success:
            case SyncResult::Problem:
                success = true;
                // Sticky across the loop: one folder with items for the user is enough, and a
                // later success does not clear it.
                problem = problem || (result.status() == SyncResult::Problem && result.hasItemsForTheUser());
                break;
            case SyncResult::Error:
            case SyncResult::SetupError:
                error = true;
                break;
            case SyncResult::SyncAbortRequested:
            case SyncResult::Paused:
                paused = true;
                break;
            }
        }
        if (result.hasUnresolvedConflicts()) {
            *unresolvedConflicts = true;
        }
        if (invalidNames) {
            invalidNames->append(result.invalidNameStrings());
        }
    }

    // The first match wins: one paused folder beside two running ones gives Paused, and a finished
    // folder beside one that has not started gives Success. An empty list, or one with only null
    // folders, raises no flag and keeps the Undefined set at the top.
    if (error) {
        *status = SyncResult::Error;
    } else if (paused) {
        *status = SyncResult::Paused;
    } else if (running) {
        *status = SyncResult::SyncRunning;
    } else if (success) {
        *status = problem ? SyncResult::Problem : SyncResult::Success;
    } else if (notStarted) {
        *status = SyncResult::Undefined;
    }
}

QString FolderMan::syncStatusText(SyncResult::Status status, bool unresolvedConflicts, bool paused,
    const ProgressInfo *progress, const QStringList &invalidNames)
{
    QString text;
    switch (status) {
    case SyncResult::Undefined:
        text = tr("Undefined state.");
        break;
    case SyncResult::NotYetStarted:
        text = tr("Waiting to start syncing.");
        break;
    case SyncResult::SyncPrepare:
        text = tr("Preparing for sync.");
        break;
    case SyncResult::SyncRunning:
        // A run that moves nothing it counts (only metadata, say) has no
        // "0 of 0" to tell, nor one whose first item is not under way yet
        // a "0 of N".
        if (!progress || progress->status() != ProgressInfo::Propagation
            || (progress->totalSize() == 0 && progress->currentFile() == 0)) {
            text = tr("Sync is running.");
            break;
        } else {
            const quint64 eta = progress->totalProgress().etaMsecs;
            const bool trust = progress->trustEta();
            // Bytes are told when there are any to move, else the item count. The size is the
            // whole run's, not what is left, and a trusted eta of 0 reads as a few seconds.
            if (progress->totalSize() != 0) {
                const QString size = Utility::octetsToString(progress->totalSize());
                if (!trust) {
                    text = tr("Syncing %1").arg(size);
                } else if (eta != 0) {
                    text = tr("Syncing %1 (%2 left)").arg(size, Utility::durationToDescriptiveString1(eta));
                } else {
                    text = tr("Syncing %1 (A few seconds left)").arg(size);
                }
            } else {
                const qint64 current = progress->currentFile();
                // Keeps the total from falling below the current item: item 5 with 4 counted files
                // reads "5 of 5".
                const qint64 total = qMax(progress->totalFiles(), current);
                if (!trust) {
                    text = tr("Syncing %1 of %2").arg(current).arg(total);
                } else if (eta != 0) {
                    text = tr("Syncing %1 of %2 (%3 left)")
                               .arg(current)
                               .arg(total)
                               .arg(Utility::durationToDescriptiveString1(eta));
                } else {
                    text = tr("Syncing %1 of %2 (A few seconds left)").arg(current).arg(total);
                }
            }
        }
        break;
    case SyncResult::SyncAbortRequested:
        text = tr("Sync request was cancelled.");
        break;
    case SyncResult::Success:
    case SyncResult::Problem:
        // Conflicts come before refused names, and names before the general problem text; both are
        // told even when the status is Success.
        if (unresolvedConflicts) {
            text = tr("Sync finished with unresolved conflicts.");
        } else if (!invalidNames.isEmpty()) {
            text = invalidNamesSummary(invalidNames).join(QLatin1Char('\n'));
        } else if (status == SyncResult::Problem) {
            // Items that keep failing, skipped until their next try: the
            // run did not succeed for them. The tray window says the same.
            text = tr("Some files could not be synced!");
        } else {
            text = tr("Last sync was successful.");
        }
        break;
    case SyncResult::Error:
        break;
    case SyncResult::SetupError:
        text = tr("Setup error.");
        break;
    case SyncResult::Paused:
        text = tr("Sync is paused.");
        break;
    }
    if (paused) {
        text = tr("%1 (Sync is paused)").arg(text);
    }
    return text;
}

// Five names give the heading, the first three names and "and 2 more."; three names give the
// heading and the names alone.
QStringList FolderMan::invalidNamesSummary(const QStringList &invalidNames)
{
    if (invalidNames.isEmpty()) {
        return {};
    }
    const auto count = invalidNames.size();
    QStringList lines{tr("%n item(s) could not be synced because of their names:", nullptr, int(count))};
    lines.append(invalidNames.mid(0, invalidNamesShown));
    if (count > invalidNamesShown) {
        lines.append(tr("and %1 more.").arg(count - invalidNamesShown));
    }
    return lines;
}

} // namespace FHX
