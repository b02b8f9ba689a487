// The sync state and progress texts of the folder rows.

#include "settings/folderstatusmodel.h"

#include "folders/folder.h"
#include "folders/folderman.h"

#include "common/utility.h"
#include "core/progress.h"
#include "propagator/progressinfo.h"

#include <QtWidgets/QWidget>

#include <cmath>

namespace FHX {

// Announces a change for the folder's row without naming roles, so a view reads the row anew. A
// null folder is ignored, and one that is not in the list matches no row and has no effect.
void FolderStatusModel::slotUpdateFolderState(Folder *folder)
{
    if (!folder) {
        return;
    }
    for (int i = 0; i < _folders.count(); ++i) {
        if (_folders.at(i)._folder == folder) {
            Q_EMIT dataChanged(index(i), index(i));
        }
    }
}

// Turns one progress report into the row's item text, overall text and percentage. The folder
// comes from sender(), so this works only as a slot reached through a Folder's signal; a direct
// call finds no sender and returns. Discovery and reconcile reports set just the overall text and
// leave early, while the other reports run through to the end.
void FolderStatusModel::slotSetProgress(const ProgressInfo &progress)
{
    // The model's QObject parent has to be a widget, because its visibility decides whether the
    // report is used.
    auto *parentWidget = qobject_cast<QWidget *>(QObject::parent());
    if (!parentWidget || !parentWidget->isVisible()) {
        // Nobody sees it; the next report after a show rebuilds the texts.
        return;
    }
    auto *f = qobject_cast<Folder *>(sender());
    if (!f) {
        return;
    }
    const int folderIndex = rootRowOf(f);
    if (folderIndex < 0) {
        return;
    }
    auto *pi = &_folders[folderIndex]._progress;

    // _etaShown is one flag for the whole model. It is cleared at the start of a run so that a
    // zero estimate is not taken for the last seconds of a transfer before a real estimate has
    // been shown.
    if (progress.status() == ProgressInfo::Starting) {
        _etaShown = false;
    }

    const QList<int> roles{SyncProgressItemTextRole, Qt::ToolTipRole};
    const auto notify = [&] { Q_EMIT dataChanged(index(folderIndex), index(folderIndex), roles); };

    // A remote folder name wins over a local one. With neither set, the report falls through to
    // the general texts below.
    if (progress.status() == ProgressInfo::Discovery) {
        if (!progress.discoveringRemoteFolder.isEmpty()) {
            pi->_overallText = tr("Checking for changes in remote \"%1\"").arg(progress.discoveringRemoteFolder);
            notify();
            return;
        }
        if (!progress.discoveringLocalFolder.isEmpty()) {
            pi->_overallText = tr("Checking for changes in local \"%1\"").arg(progress.discoveringLocalFolder);
            notify();
            return;
        }
    }
    if (progress.status() == ProgressInfo::Reconcile) {
        pi->_overallText = tr("Syncing local and remote changes");
        notify();
        return;
    }

    if (!progress.lastFinishedItem.isEmpty() && Progress::isWarningKind(progress.lastFinishedItem._status)) {
        pi->_warningCount++;
    }

    // The biggest item in transfer names the row; up to two names are listed.
    SyncFileItem curItem = progress.lastFinishedItem;
    // -1 means that no item has been picked yet. The first item is taken whatever its kind, and
    // later ones replace it only if their size matters and is larger: sizes 10, 50 and 30 pick the
    // item of 50.
    qint64 curItemProgress = -1;
    qint64 biggerItemSize = 0;
    quint64 estimatedUpBw = 0;
    quint64 estimatedDownBw = 0;
    QStringList allFilenames;
    for (const auto &citm : progress.itemsInProgress) {
        if (curItemProgress == -1
            || (ProgressInfo::isSizeDependent(citm.syncItem) && biggerItemSize < citm.syncItem._size)) {
            curItemProgress = citm.counter.completed();
            curItem = citm.syncItem;
            biggerItemSize = citm.syncItem._size;
        }
        // Rates are summed over all running items, and every direction other than Up counts as
        // download.
        if (citm.syncItem._direction == SyncFileItem::Up) {
            estimatedUpBw += progress.fileProgress(citm.syncItem).ratePerSecond;
        } else {
            estimatedDownBw += progress.fileProgress(citm.syncItem).ratePerSecond;
        }
        if (allFilenames.size() < 2) {
            const QString fileName = citm.syncItem._file.section(QLatin1Char('/'), -1);
            allFilenames.append(QStringLiteral("\"") + fileName + QStringLiteral("\""));
        }
    }
    // With nothing in transfer the last finished item names the row, and its full size counts as
    // done.
    if (curItemProgress == -1) {
        curItemProgress = curItem._size;
    }

    const QString itemFileName = curItem._file;
    const QString kindString = Progress::asActionString(curItem);

    QString fileProgressString;
    if (ProgressInfo::isSizeDependent(curItem)) {
        // With a measurable rate the text lists names and speeds; without one it shows how much of
        // the chosen item is done.
        if (estimatedUpBw || estimatedDownBw) {
            const QString allFilenamesString = allFilenames.join(QStringLiteral(", "));
            fileProgressString = tr("%1 %2…").arg(kindString, allFilenamesString);
            if (estimatedDownBw > 0) {
                fileProgressString.append(tr(", "));
                fileProgressString.append(tr("Download %1/s").arg(Utility::octetsToString(qint64(estimatedDownBw))));
            }
            if (estimatedUpBw > 0) {
                fileProgressString.append(tr(", "));
                fileProgressString.append(tr("Upload %1/s").arg(Utility::octetsToString(qint64(estimatedUpBw))));
            }
        } else {
            fileProgressString = tr("%1 %2 (%3 of %4)")
                                     .arg(kindString, itemFileName, Utility::octetsToString(curItemProgress),
                                         Utility::octetsToString(curItem._size));
        }
    } else if (!kindString.isEmpty()) {
        fileProgressString = tr("%1 %2").arg(kindString, itemFileName);
    }
    // Also assigned when empty, which removes the text of an earlier item.
    pi->_itemText = fileProgressString;

    const qint64 completedSize = progress.completedSize();
    // The total never falls below what is done: 120 bytes completed of an announced 100 read as
    // 120 of 120. The file count below follows the same rule.
    const qint64 totalSize = qMax(completedSize, progress.totalSize());
    const qint64 currentFile = progress.currentFile();
    const qint64 totalFileCount = qMax(currentFile, progress.totalFiles());

    QString overallSyncString;
    if (totalSize > 0 && completedSize > 0) {
        const QString s1 = Utility::octetsToString(completedSize);
        const QString s2 = Utility::octetsToString(totalSize);
        const quint64 msecs = progress.totalProgress().etaMsecs;
        // A zero estimate counts as "a few seconds" only after a real one has been shown. Until
        // then the text leaves the time out.
        if (progress.trustEta() && (msecs != 0 || _etaShown)) {
            _etaShown = true;
            if (msecs != 0) {
                // arg() fills the lowest open number first, so the time, %5, must come last in the
                // chain although it opens the sentence.
                overallSyncString = tr("%5 left, %1 of %2, file %3 of %4")
                                        .arg(s1, s2)
                                        .arg(currentFile)
                                        .arg(totalFileCount)
                                        .arg(Utility::durationToDescriptiveString1(msecs));
            } else {
                overallSyncString =
                    tr("A few seconds left, %1 of %2, file %3 of %4").arg(s1, s2).arg(currentFile).arg(totalFileCount);
            }
        } else {
            overallSyncString = tr("%1 of %2, file %3 of %4").arg(s1, s2).arg(currentFile).arg(totalFileCount);
        }
    } else if (totalFileCount > 0 && currentFile > 0) {
        overallSyncString = tr("File %1 of %2").arg(currentFile).arg(totalFileCount);
    }
    pi->_overallText = overallSyncString;

    int overallPercent = 0;
    // One file of 2 and 30 bytes of 98 give 31 of 100, so 31 percent. The check also keeps the
    // divisor above zero.
    if (totalFileCount > 0) {
        // Files and bytes count alike, so deletions move the bar as well.
        overallPercent = int(std::round(100.0 * double(progress.completedFiles() + completedSize)
            / double(totalFileCount + totalSize)));
    }
    pi->_overallPercent = qBound(0, overallPercent, 100);
    notify();
}

// Resets or rewrites the row's progress when the folder changes state. States without a branch
// here keep the progress that slotSetProgress last stored.
void FolderStatusModel::slotFolderSyncStateChange(Folder *f)
{
    if (!f) {
        return;
    }
    const int folderIndex = rootRowOf(f);
    if (folderIndex < 0) {
        return;
    }
    auto &pi = _folders[folderIndex]._progress;

    const SyncResult::Status state = f->syncResult().status();
    if (!f->canSync() || state == SyncResult::Success || state == SyncResult::Problem
        || state == SyncResult::Error) {
        pi = SubFolderInfo::ProgressState();
    } else if (state == SyncResult::NotYetStarted) {
        FolderMan *folderMan = FolderMan::instance();
        // The folders ahead are those before it in the queue plus the other busy ones: at index 1
        // with one other folder busy, it waits for 2.
        int pos = folderMan->syncQueue().indexOf(f);
        const auto folders = folderMan->map();
        for (Folder *other : folders) {
            if (other != f && other->isBusy()) {
                pos += 1;
            }
        }
        pi = SubFolderInfo::ProgressState();
        if (pos > 0) {
            pi._overallText = tr("Waiting for %n other folder(s)…", "", pos);
        } else {
            pi._overallText = tr("About to start syncing");
        }
    } else if (state == SyncResult::SyncPrepare) {
        pi = SubFolderInfo::ProgressState();
        pi._overallText = tr("Preparing to sync…");
    }

    slotUpdateFolderState(f);

    // A sync that changed the folder structure leaves the loaded subfolder rows out of date, so
    // they are fetched again.
    if (f->syncResult().folderStructureWasChanged()
        && (state == SyncResult::Success || state == SyncResult::Problem)) {
        refetch(index(folderIndex));
    }
}

// One change in the queue can move every waiting folder, so each row's waiting text is worked out
// again.
void FolderStatusModel::slotFolderScheduleQueueChanged()
{
    const auto folders = FolderMan::instance()->map();
    for (Folder *f : folders) {
        slotFolderSyncStateChange(f);
    }
}

} // namespace FHX
