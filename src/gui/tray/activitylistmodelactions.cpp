// What the user does with a row: its default action, its action buttons and
// menu entries, dismissing it, and the chat reply it got.

#include "tray/activitylistmodel.h"

#include "account/account.h"
#include "accounts/accountstate.h"
#include "dialogs/caseclashfilenamedialog.h"
#include "dialogs/conflictdialog.h"
#include "app/fernholdgui.h"
#include "folders/folderman.h"
#include "widgets/guiutility.h"
#include "dialogs/invalidfilenamedialog.h"

#include "common/filesystembase.h"
#include "common/syncjournaldb.h"
#include "common/utility.h"
#include "engine/syncengine.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QPointer>
#include <QtGui/QDesktopServices>

namespace FHX {

// The common guard of the slots that take a row number from the view. That number may be out of
// date by the time the slot runs, so a bad one is logged with the caller's text and refused, not
// asserted.
bool ActivityListModel::isValidRow(int row, const char *what) const
{
    if (row < 0 || row >= _finalList.size()) {
        qCWarning(lcActivity) << what << row << "/ final list size:" << _finalList.size();
        return false;
    }
    return true;
}

// Decides by status first: conflicts, name clashes and invalid names open their dialog even when
// the file could be opened. Other rows open the local file if there is one, else their link.
void ActivityListModel::slotTriggerDefaultAction(int activityIndex)
{
    if (!isValidRow(activityIndex, "Couldn't trigger default action at index")) {
        return;
    }
    // An empty path stands for several cases: no local file, a file outside the sync folders, or
    // an encrypted one. For all of them the link is used below.
    const QString path = data(index(activityIndex), PathRole).toString();
    // A copy, not a reference: the dialogs and signal handlers reached from here may change the
    // list, which would leave a reference dangling.
    const Activity activity = _finalList.at(activityIndex);

    switch (activity.syncFileItemStatus) {
    case SyncFileItem::Conflict:
        openConflictDialog(activity);
        return;
    case SyncFileItem::FileNameClash:
        triggerCaseClashAction(activity);
        return;
    case SyncFileItem::FileNameInvalid:
    case SyncFileItem::FileNameInvalidOnServer:
        openInvalidFilenameDialog(activity);
        return;
    default:
        break;
    }

    if (activity.type == Activity::OpenSettingsNotificationType) {
        Q_EMIT showSettingsDialog();
    }
    if (path.isEmpty()) {
        Utility::openBrowser(QUrl(data(index(activityIndex), LinkRole).toString()));
    } else {
        // fromLocalFile() escapes characters such as "#" and "?", which would otherwise be read as
        // parts of a URL and cut the file name short.
        QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    }
}

namespace {

    // The folder a problem row names; the rows come from that folder's runs,
    // but it may have been removed since.
    Folder *folderOfRow(const Activity &activity)
    {
        FolderMan *folderMan = FolderMan::instance();
        Folder *folder = folderMan ? folderMan->folder(activity.folder) : nullptr;
        // The null result is passed on after the warning, so each caller has to check it before
        // using the folder.
        if (!folder) {
            qCWarning(lcActivity) << "No sync folder" << activity.folder << "for" << activity.file;
        }
        return folder;
    }

    // Accepts null, which is what the QPointer members hold before the first dialog and again once
    // a closed one has been deleted.
    void closeDialog(QWidget *dialog)
    {
        if (dialog) {
            dialog->close();
        }
    }

} // namespace

// Shows the two versions of a conflicted file for the user to choose from. The row names the
// conflict copy; the folder's journal supplies the name of the file it belongs to.
void ActivityListModel::openConflictDialog(const Activity &activity)
{
    Folder *folder = folderOfRow(activity);
    if (!folder) {
        return;
    }
    const QString conflictedRelativePath = activity.file;
    const QString baseRelativePath = QString::fromUtf8(folder->journalDb().conflictFileBaseName(conflictedRelativePath.toUtf8()));
    const QDir directory(folder->path());
    // The conflict copy holds the local version, while the file under the base name is presented
    // as the server's version.
    const QString localVersion = directory.filePath(conflictedRelativePath);
    const QString remoteVersion = directory.filePath(baseRelativePath);

    closeDialog(_currentConflictDialog);
    auto *dialog = new ConflictDialog;
    _currentConflictDialog = dialog;
    dialog->setBaseFilename(QFileInfo(remoteVersion).fileName());
    dialog->setLocalVersionFilename(localVersion);
    dialog->setRemoteVersionFilename(remoteVersion);
    // Lets Qt delete the dialog when it closes, which also clears the QPointer member. Without it
    // each dialog opened would stay in memory.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    const QPointer<Folder> settled = folder;
    // The folder is the connection's context object, so the handler is dropped if the folder is
    // deleted while the dialog is open. Accepting schedules a new sync run, which picks up the
    // choice.
    connect(dialog, &QDialog::accepted, folder, [settled] {
        if (settled) {
            settled->startScheduleSelfTimer();
        }
    });
    // open() returns at once instead of waiting for the user, so the connections have to be made
    // before it and the result arrives through signals.
    dialog->open();
    fernHoldGui::raiseDialog(dialog);
}

// Lets the user deal with a file whose name was refused. A dialog still open is closed first, even
// if the new one then cannot be shown because the folder or the account state is missing.
void ActivityListModel::openInvalidFilenameDialog(const Activity &activity)
{
    closeDialog(_currentInvalidFilenameDialog);
    Folder *folder = folderOfRow(activity);
    if (!folder || !_accountState) {
        return;
    }
    const QString filePath = folder->filePath(activity.file);
    const bool onServer = activity.syncFileItemStatus == SyncFileItem::FileNameInvalidOnServer;
    // A file here that no run ever synced is a new local file whatever rule
    // refused its name: the server has nothing of it to ask permission for.
    SyncJournalFileRecord record;
    // The order of the tests matters: the journal is asked only for a file that exists, and an
    // invalid record counts as "never synced" only when the lookup itself succeeded. A journal
    // that cannot be read therefore leads to Default, not to NewLocalFile.
    const bool neverSynced = FileSystem::fileExists(filePath) && folder->journalDb().getFileRecord(activity.file, &record) && !record.isValid();
    // Location and mode are chosen separately. A name refused by the server gives NewLocalFile
    // with ServerInvalid; one refused by the local system gives SystemInvalid, with Default if the
    // file was synced before and NewLocalFile if not.
    auto *dialog = new InvalidFilenameDialog(_accountState->account(), folder, filePath,
        onServer || neverSynced ? InvalidFilenameDialog::FileLocation::NewLocalFile : InvalidFilenameDialog::FileLocation::Default,
        onServer ? InvalidFilenameDialog::InvalidMode::ServerInvalid : InvalidFilenameDialog::InvalidMode::SystemInvalid);
    _currentInvalidFilenameDialog = dialog;
    // Closed dialogs would pile up otherwise: nothing else holds them.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::accepted, folder, &Folder::startScheduleSelfTimer);
    // The handler may capture the plain folder pointer because the folder is also the context
    // object: once it is deleted, the handler is no longer called. The accepted name is registered
    // with the engine before the run is scheduled, so that the run already knows it.
    connect(dialog, &InvalidFilenameDialog::acceptedInvalidName, folder, [folder](const QString &acceptedPath) {
        folder->syncEngine().addAcceptedInvalidFileName(acceptedPath);
        folder->startScheduleSelfTimer();
    });
    dialog->open();
    fernHoldGui::raiseDialog(dialog);
}

// Opens the rename dialog for two names that differ only in case. Here the row holds the base path
// and the journal record gives the path of the tagged copy, the reverse of openConflictDialog().
void ActivityListModel::triggerCaseClashAction(const Activity &activity)
{
    qCInfo(lcActivity) << "case clash conflict" << activity.file << activity.syncFileItemStatus;
    closeDialog(_currentCaseClashFilenameDialog);
    Folder *folder = folderOfRow(activity);
    if (!folder || !_accountState) {
        return;
    }
    const ConflictRecord record = folder->journalDb().caseConflictRecordByBasePath(activity.file);
    const QDir directory(folder->path());
    const QString conflictedPath = directory.filePath(activity.file);
    const QString conflictTaggedPath = directory.filePath(QString::fromUtf8(record.path));
    auto *dialog = new CaseClashFilenameDialog(_accountState->account(), folder, conflictedPath, conflictTaggedPath);
    _currentCaseClashFilenameDialog = dialog;
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The row may be gone by the time the user is done: the handler keeps
    // its own copy.
    connect(dialog, &CaseClashFilenameDialog::successfulRename, folder, [folder, activity](const QString &filePath) {
        qCInfo(lcActivity) << "successfulRename" << filePath << activity.message;
        // The name accepted is the one in the row's message. The path that the dialog reports is
        // only logged.
        folder->acceptCaseClashConflictFileName(activity.message);
        folder->startScheduleSelfTimer();
    });
    dialog->open();
    fernHoldGui::raiseDialog(dialog);
}

// Handles what can be done on this computer, from web links to the folder lists, and passes the
// remaining verbs to the tray user as a server request. The order of the tests decides, so a new
// local verb has to be handled before the final signal.
void ActivityListModel::slotTriggerAction(int activityIndex, int actionIndex)
{
    if (!isValidRow(activityIndex, "Couldn't trigger action on activity at index")) {
        return;
    }
    // The copy also keeps the link alive: the reference to it taken below points into this copy,
    // not into the list, and so outlasts the removal of the row.
    const Activity activity = _finalList.at(activityIndex);
    if (actionIndex < 0 || actionIndex >= activity.links.size()) {
        qCWarning(lcActivity) << "Couldn't trigger action at index" << actionIndex << "/ actions list size:" << activity.links.size();
        return;
    }
    const ActivityLink &action = activity.links.at(actionIndex);

    if (action.verb == "WEB") {
        Utility::openBrowser(QUrl(action.link));
        return;
    }
    // The verb alone is not enough. The type and status tests let through just the states for
    // which the default action opens a dialog; with another status it would open the file or a
    // browser instead.
    if ((action.verb == "FIX_CONFLICT_LOCALLY" || action.verb == "RENAME_LOCAL_FILE") && activity.type == Activity::SyncFileItemType
        && (activity.syncFileItemStatus == SyncFileItem::Conflict || activity.syncFileItemStatus == SyncFileItem::FileNameInvalid
            || activity.syncFileItemStatus == SyncFileItem::FileNameInvalidOnServer || activity.syncFileItemStatus == SyncFileItem::FileNameClash)) {
        slotTriggerDefaultAction(activityIndex);
        return;
    }
    const bool allow = action.verb == "WHITELIST_FOLDER";
    // Without a file there is nothing to look up locally, and the action goes on to the server
    // request at the end.
    if ((allow || action.verb == "BLACKLIST_FOLDER") && !activity.file.isEmpty()) {
        FolderMan *folderMan = FolderMan::instance();
        // Only a path inside a sync folder may change that folder's lists.
        const QString path = QDir::cleanPath(activity.file);
        if (folderMan && folderMan->folderForPath(path)) {
            if (allow) {
                folderMan->includePathInSync(path);
            } else {
                folderMan->excludePathFromSync(path);
            }
        } else {
            qCWarning(lcActivity) << "No sync folder holds" << activity.file;
        }
        // The row goes whether or not a folder was found. It is removed by its record, not by its
        // number, as the calls above may have moved rows.
        removeActivityFromActivityList(activity);
        return;
    }
    Q_EMIT sendNotificationRequest(activity.accName, action.link, action.verb, activityIndex);
}

// Dismissing is a DELETE request on the notification's own address, built from the account's URL
// and the activity's id: id 42 ends in "notifications/42". The row is not removed here, so it
// stays listed if the request fails.
void ActivityListModel::slotTriggerDismiss(int activityIndex)
{
    if (!isValidRow(activityIndex, "Couldn't trigger action on activity at index")) {
        return;
    }
    const Activity &activity = _finalList.at(activityIndex);
    if (!_accountState || !_accountState->account()) {
        qCWarning(lcActivity) << "Couldn't dismiss an activity without an account";
        return;
    }
    const QUrl url = Utility::concatUrlPath(_accountState->account()->url(),
        QStringLiteral("ocs/v2.php/apps/notifications/api/v2/notifications/") + QString::number(activity.id), QUrlQuery());
    Q_EMIT sendNotificationRequest(activity.accName, url.toString(), "DELETE", activityIndex);
}

void ActivityListModel::setReplyMessageSent(int activityIndex, const QString &message)
{
    if (!isValidRow(activityIndex, "Couldn't trigger action on activity at index")) {
        return;
    }
    // Writes to the stored record itself, since data() reads the sent message from there.
    _finalList[activityIndex].parloNotificationData.messageSent = message;
    const QModelIndex changed = index(activityIndex);
    // Naming the one changed role spares the view from reading the others again, among them the
    // path roles that look at the disk.
    Q_EMIT dataChanged(changed, changed, {ParloNotificationMessageSentRole});
}

// Finds the current row first and then uses the overload above. If the row has gone by the time
// the reply is sent, only a warning is logged.
void ActivityListModel::setReplyMessageSent(const Activity &activity, const QString &message)
{
    const int row = rowOf(activity);
    if (row < 0) {
        qCWarning(lcActivity) << "The replied activity is no longer listed:" << activity.type << activity.id << activity.accName;
        return;
    }
    setReplyMessageSent(row, message);
}

} // namespace FHX
