// What a folder removes: a resolved case clash, the local copies of encrypted
// folders, its own journal when it goes away, and the files of a mass
// deletion that the user confirmed.

#include "folders/folder.h"

#include "common/asserts.h"
#include "common/filesystembase.h"
#include "common/utility.h"
#include "folders/folderhost.h"
#include "folders/folderwatcher.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QLoggingCategory>
#include <QtCore/QPointer>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>

namespace FHX {

Q_LOGGING_CATEGORY(lcFolderRemoval, "stratovel.gui.folderremoval", QtInfoMsg)

bool Folder::acceptCaseClashConflictFileName(const QString &relativePath)
{
    // The path comes from a dialog and ends up in a delete: it must name an
    // entry strictly inside this folder.
    const QString target = QDir::cleanPath(path() + relativePath);
    if (relativePath.isEmpty() || QDir::isAbsolutePath(relativePath) || !target.startsWith(path())
        || target.length() <= path().length()) {
        qCWarning(lcFolderRemoval) << "Refusing case clash path outside the folder:" << relativePath;
        return false;
    }
    qCInfo(lcFolderRemoval) << "going to delete case clash conflict record" << relativePath;
    _journal.deleteCaseClashConflictByPathRecord(relativePath);
    qCInfo(lcFolderRemoval) << "going to delete" << path() + relativePath;
    FileSystem::remove(target);
    return true;
}

void Folder::removeLocalE2eFiles()
{
    qCDebug(lcFolderRemoval) << "Removing local E2EE files";
    QStringList toBlacklist;
    const bool walked = _journal.getFilesBelowPath(QByteArray(), [&](const SyncJournalFileRecord &record) {
        if (!record.isValid() || !record.isE2eEncrypted() || !record.isDirectory()) {
            return;
        }
        // Only the top-most encrypted folder goes on the list.
        QString parentPath = record.path();
        for (qsizetype slash = parentPath.lastIndexOf(QLatin1Char('/')); slash > 0;
             slash = parentPath.lastIndexOf(QLatin1Char('/'))) {
            parentPath.truncate(slash);
            SyncJournalFileRecord parent;
            if (!_journal.getFileRecord(parentPath, &parent)) {
                qCWarning(lcFolderRemoval) << "Failed to get file record for" << parentPath;
            }
            if (parent.isValid() && parent.isE2eEncrypted()) {
                return;
            }
        }
        toBlacklist.append(Utility::trailingSlashPath(record.path()));
    });
    if (!walked) {
        qCWarning(lcFolderRemoval) << "Could not fetch E2EE folders to blacklist in this folder:" << path();
        return;
    }
    if (toBlacklist.isEmpty()) {
        qCWarning(lcFolderRemoval) << "No E2EE folders found at path" << path();
        return;
    }
    qCInfo(lcFolderRemoval) << "About to blacklist: " << toBlacklist;

    bool ok = false;
    const QStringList blacklist = _journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
    const QSet<QString> existing(blacklist.cbegin(), blacklist.cend());
    QSet<QString> expanded = existing;
    for (const QString &entry : std::as_const(toBlacklist)) {
        expanded.insert(entry);
    }
    const QSet<QString> changes = expanded - existing;

    _journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, expanded.values());
    // The record of what this clean-up black-listed must survive a second
    // clean-up: earlier entries stay beside the new ones.
    bool okRecorded = false;
    const QStringList recorded =
        _journal.getSelectiveSyncList(SyncJournalDb::SelectiveSyncE2eFoldersToRemoveFromBlacklist, &okRecorded);
    QSet<QString> allRecorded(recorded.cbegin(), recorded.cend());
    allRecorded.unite(changes);
    _journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncE2eFoldersToRemoveFromBlacklist, allRecorded.values());

    if (changes.isEmpty()) {
        return;
    }
    _journal.setSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, {});
    if (isBusy()) {
        slotTerminateSync();
    }
    for (const QString &changed : changes) {
        _journal.schedulePathForRemoteDiscovery(changed);
        schedulePathForLocalDiscovery(changed);
    }
    if (_host) {
        _host->scheduleFolderNow(this);
    }
}

void Folder::wipeForRemoval()
{
    disconnectFolderWatcher();
    slotDiscardDownloadProgress();
    if (_host) {
        _host->unregisterPath(alias());
    }
    _journal.close();

    if (!QDir(path()).exists()) {
        qCCritical(lcFolderRemoval) << "db files are not going to be deleted, sync folder could not be found at"
                                    << path();
        return;
    }

    const QString databasePath = _journal.databaseFilePath();
    QFile database(databasePath);
    if (!database.exists()) {
        qCWarning(lcFolderRemoval) << "statedb is empty, can not remove.";
    } else if (database.remove()) {
        qCInfo(lcFolderRemoval) << "wipe: Removed rezir StateDB " << databasePath;
    } else {
        qCWarning(lcFolderRemoval) << "Failed to remove existing rezir StateDB " << databasePath;
    }
    for (const char *suffix : {".ctmp", "-shm", "-wal", "-journal"}) {
        QFile::remove(databasePath + QLatin1String(suffix));
    }

    if (_vfs) {
        _vfs->stop();
        _vfs->unregisterFolder();
        _vfs.reset();
    }

    // The watcher's test file is ours, not the user's: it goes with the
    // connection. The watcher goes first, or a test it has pending would
    // make the file again.
    _folderWatcher.reset();
    const QString watcherTestFile = watcherTestFilePath();
    if (QFileInfo::exists(watcherTestFile) && !QFile::remove(watcherTestFile)) {
        qCWarning(lcFolderRemoval) << "Failed to remove the watcher's test file" << watcherTestFile;
    }
}

void Folder::slotAboutToRemoveAllFiles(SyncFileItem::Direction direction, std::function<void(bool)> callback)
{
    FHX_ASSERT(callback);
    const QString message = direction == SyncFileItem::Down
        ? tr("A large number of files in the server have been deleted.\nPlease confirm if you'd like to proceed with "
             "these deletions.\nAlternatively, you can restore all deleted files by uploading from '%1' folder to the "
             "server.")
        : tr("A large number of files in your local '%1' folder have been deleted.\nPlease confirm if you'd like to "
             "proceed with these deletions.\nAlternatively, you can restore all deleted files by downloading them from "
             "the server.");

    auto *box = new QMessageBox(QMessageBox::Warning, tr("Remove all files?"), message.arg(shortGuiLocalPath()),
        QMessageBox::NoButton);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowFlags(box->windowFlags() | Qt::WindowStaysOnTopHint);
    QPushButton *proceedButton = box->addButton(tr("Proceed with Deletion"), QMessageBox::DestructiveRole);
    box->addButton(direction == SyncFileItem::Down ? tr("Restore Files to Server") : tr("Restore Files from Server"),
        QMessageBox::AcceptRole);

    const bool wasPaused = syncPaused();
    setSyncPaused(true);

    QPointer<QPushButton> proceed = proceedButton;
    connect(box, &QMessageBox::finished, this, [this, box, proceed, callback, wasPaused] {
        // Only the explicit "Proceed with Deletion" deletes; a box closed any
        // other way keeps the files.
        const bool cancel = !proceed || box->clickedButton() != proceed;
        if (callback) {
            callback(cancel);
        }
        // The pause goes first: a folder still paused would not be queued
        // for the run that restores the files.
        setSyncPaused(wasPaused);
        if (cancel) {
            FileSystem::setFolderMinimumPermissions(path());
            _journal.clearFileTable();
            _lastEtag.clear();
            slotScheduleThisFolder();
        }
    });
    connect(this, &QObject::destroyed, box, &QObject::deleteLater);
    box->open();
}

} // namespace FHX
