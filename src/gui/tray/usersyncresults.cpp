// The tray user's rows made from sync reports: synced files, item and folder
// errors, their expiry and withdrawal, the certificate migration notice, and
// opening a server folder locally or in the browser.

#include "tray/user.h"

#include "account/account.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "widgets/guiutility.h"

#include "common/filesystembase.h"
#include "common/utility.h"
#include "e2ee/clientsideencryption.h"
#include "engine/syncengine.h"
#include "propagator/progressdispatcher.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QLoggingCategory>
#include <QtCore/QUrlQuery>
#include <QtGui/QDesktopServices>

namespace FHX {

// Turns sync reports into rows of the tray user's activity list and, for some, into desktop
// notifications. Completed items, folder errors and reported errors each build an Activity and
// hand it to _activityModel; progress events and a timer later take error rows out again. The
// field expireAtMsecs decides how a row leaves: -1 leaves it to its folder's Reconcile step, a
// positive time to the expiry check, and 0 to neither. Refused file names are gathered per folder
// during a run and summed up at Finished, so the item reports must come before that event.
Q_LOGGING_CATEGORY(lcTrayUserSyncResults, "stratovel.gui.tray.usersyncresults", QtInfoMsg)

namespace {
    // The id of a row made from its texts, so that the same problem reported
    // again is the same row.
    qint64 textHash(const QString &subject, const QString &message)
    {
        // The fixed seed 0 makes equal texts give equal ids on each call, which the remembered
        // notification ids rely on. The hash is cut to 32 bits before it is widened and negated,
        // so an id lies between -2147483647 and 2147483648.
        return -qint64(qint32(qHash(subject + message, 0)));
    }

    // One id for the certificate notice for the program's whole run.
    qint64 certificateNoticeId()
    {
        // Taking away 2 to the power of 40 (1099511627776) puts this id far below the range of
        // textHash, so the notice can't share an id with a row made from its texts.
        static const qint64 id = -qint64(qint32(qHash(QStringLiteral("migrate-certificate"), 0))) - (qint64(1) << 40);
        return id;
    }

    QString fileActionFor(SyncInstructions instruction)
    {
        if (instruction == REZIR_INSTRUCTION_REMOVE) {
            return QStringLiteral("file_deleted");
        }
        if (instruction == REZIR_INSTRUCTION_NEW) {
            return QStringLiteral("file_created");
        }
        if (instruction == REZIR_INSTRUCTION_RENAME) {
            return QStringLiteral("file_renamed");
        }
        // Every other instruction counts as a change, and fileActionMessage has the same fallback.
        return QStringLiteral("file_changed");
    }

    // The rows of the model that stand for sync problems: folder errors and
    // items that failed.
    ActivityList errorRows(const ActivityListModel *model)
    {
        // The matches are copied into a list of their own, so callers can remove rows from the
        // model while they walk the result.
        ActivityList rows;
        for (const Activity &activity : model->finalList()) {
            const bool folderError = activity.type == Activity::SyncResultType;
            // NoStatus and Success are the two statuses that processCompletedSyncItem treats as
            // synced, so both tests must stay in step.
            const bool itemError = activity.type == Activity::SyncFileItemType && activity.syncFileItemStatus != SyncFileItem::NoStatus
                && activity.syncFileItemStatus != SyncFileItem::Success;
            if (folderError || itemError) {
                rows.append(activity);
            }
        }
        return rows;
    }

    // Drops the milliseconds: 12:00:05.250 becomes 12:00:05.000.
    QDateTime toTheSecond(const QDateTime &dateTime)
    {
        return dateTime.addMSecs(-dateTime.time().msec());
    }
}

// The names compared here must match those fileActionFor returns. A free function has no tr of its
// own, so the texts belong to the QObject translation context.
QString fileActionMessage(const QString &fileAction, const QString &fileName)
{
    if (fileAction == QLatin1String("file_renamed")) {
        return QObject::tr("You renamed %1").arg(fileName);
    }
    if (fileAction == QLatin1String("file_deleted")) {
        return QObject::tr("You deleted %1").arg(fileName);
    }
    if (fileAction == QLatin1String("file_created")) {
        return QObject::tr("You created %1").arg(fileName);
    }
    return QObject::tr("You changed %1").arg(fileName);
}

// True for an item in conflict whose own name is not that of a conflict copy. slotItemCompleted
// drops such items, so that a conflict is listed through its conflict copy.
bool User::isUnsolvableConflict(const SyncFileItemPtr &item) const
{
    return item->_status == SyncFileItem::Conflict && !Utility::isConflictFile(item->_file);
}

// The gate before a row is made. The checks come first because processCompletedSyncItem uses the
// folder and the item without testing them.
void User::slotItemCompleted(const QString &folderAlias, const SyncFileItemPtr &item)
{
    FolderMan *folderMan = FolderMan::instance();
    Folder *folder = folderMan ? folderMan->folder(folderAlias) : nullptr;
    if (_retired || !isFolderOfThisAccount(folder) || !item) {
        return;
    }
    if (isUnsolvableConflict(item)) {
        return;
    }
    // Most items simply synced; only a failure is worth a warning.
    if (item->_errorString.isEmpty()) {
        qCDebug(lcTrayUserSyncResults) << "Item" << item->_file << "completed with status" << item->_status;
    } else {
        qCWarning(lcTrayUserSyncResults) << "Item " << item->_file << " retrieved resulted in " << item->_errorString;
    }
    processCompletedSyncItem(folder, item);
}

// Builds one Activity from the item and then splits on its status. A failure takes the error text
// as subject, gets an id from its texts and perhaps a link for the user to act on; a synced item
// gets a short sentence and, where possible, an icon.
void User::processCompletedSyncItem(const Folder *folder, const SyncFileItemPtr &item)
{
    if (item->_direction == SyncFileItem::Down && item->_instruction == REZIR_INSTRUCTION_SYNC) {
        qCDebug(lcTrayUserSyncResults) << "Skipping activities about changes coming from server.";
        return;
    }
    const AccountPtr acc = account();
    const QString fileName = QFileInfo(item->_originalFile).fileName();

    Activity activity;
    activity.type = Activity::SyncFileItemType;
    activity.objectType = QStringLiteral("files");
    activity.syncFileItemStatus = item->_status;
    activity.dateTime = now();
    // For a failure this path stays and goes into the id, which tells two files with the same
    // error text apart. For a synced file it is replaced by a sentence further down.
    activity.message = item->_originalFile;
    activity.link = acc->url();
    activity.accName = acc->displayName();
    activity.file = item->_file;
    activity.folder = folder->alias();
    activity.fileAction = fileActionFor(item->_instruction);

    if (item->_status != SyncFileItem::NoStatus && item->_status != SyncFileItem::Success) {
        qCInfo(lcTrayUserSyncResults) << "Item " << item->_file << " retrieved resulted in error " << item->_errorString;
        activity.subject = item->_errorString;
        activity.id = textHash(activity.subject, activity.message);
        ActivityLink link;
        link.link = activity.link.toString();
        link.primary = true;
        switch (item->_status) {
        // An ignored file leaves neither a row nor a notification.
        case SyncFileItem::FileIgnored:
            return;
        case SyncFileItem::Conflict:
        case SyncFileItem::FileNameClash:
            link.label = tr("Resolve conflict");
            link.verb = "FIX_CONFLICT_LOCALLY";
            activity.links.append(link);
            break;
        case SyncFileItem::FileNameInvalid:
        case SyncFileItem::FileNameInvalidOnServer:
            // The id stored with the file is that of the row, so notifyRefusedNames can tell
            // whether this very problem was already told.
            link.label = tr("Rename file");
            link.verb = "RENAME_LOCAL_FILE";
            activity.links.append(link);
            // Told once for the whole run, when it ends.
            _refusedNamesOfRun[folder->alias()].append({item->_file, activity.id});
            break;
        default:
            break;
        }
        // This test follows the switch, so the row of a renamed file still carries the link its
        // status gave it.
        if (!item->_renamedLocallyTo.isEmpty()) {
            // Not a problem that the next run looks at again: the file is
            // under its new name, and only this row tells the user so. It
            // stays in the list, and is told once beside it.
            activity.expireAtMsecs = 0;
            _activityModel->addErrorToActivityList(activity, ActivityListModel::ErrorType::SyncError);
            showDesktopNotification(activity.subject, Utility::printableText(item->_originalFile), activity.id);
            return;
        }
        _activityModel->addErrorToActivityList(activity, ActivityListModel::ErrorType::SyncError);
        return;
    }

    qCDebug(lcTrayUserSyncResults) << "Item " << item->_file << " retrieved successfully.";
    // Only uploads are worded as the user's own doing. A new file docs/a.txt going up reads "You
    // created a.txt", while one coming down reads "Synced a.txt".
    activity.message = item->_direction == SyncFileItem::Up ? fileActionMessage(activity.fileAction, fileName)
                                                            : QObject::tr("Synced %1").arg(fileName);
    if (activity.fileAction != QLatin1String("file_deleted") && !item->isEmpty()) {
        addPreview(&activity, folder, item);
    }
    _activityModel->addSyncFileItemToActivityList(activity);
}

// Adds the server's icon for the file's type, not a picture of its content. The activity is left
// without a preview if no local file is found or the local file is a virtual one.
void User::addPreview(Activity *activity, const Folder *folder, const SyncFileItemPtr &item)
{
    FolderMan *folderMan = FolderMan::instance();
    // The lookup wants the path on the server, so the folder's remote path goes in front: "/Docs/"
    // and "a.txt" give "/Docs/a.txt". If several local files match, the first is used.
    const QStringList localFiles = folderMan->findFileInLocalFolders(folder->remotePathTrailingSlash() + item->_file, account());
    if (localFiles.isEmpty()) {
        return;
    }
    const QString localPath = localFiles.constFirst();
    const SyncJournalFileRecord record = item->toSyncJournalFileRecordWithInode(localPath);
    if (record._type == ItemTypeVirtualFile || record._type == ItemTypeVirtualFileDownload) {
        return;
    }
    const QMimeType mimeType = _mimeDatabase.mimeTypeForFile(QFileInfo(localPath));
    PreviewData preview;
    preview.mimeType = mimeType.name();
    preview.filename = QFileInfo(localPath).fileName();
    preview.isMimeTypeIcon = true;
    const QString server = account()->url().toString();
    preview.source = item->isDirectory() ? server + QStringLiteral("/index.php/apps/theming/img/core/filetypes/folder.svg")
                                         : server + Activity::fileTypeIconPath(mimeType);
    activity->previews.append(preview);
}

// Reports an error of a whole sync folder. The error text is the subject and the folder's local
// path the message, and the SyncResultType is what lets errorRows find the row. The list is the
// only place it is shown from here, without a desktop notification.
void User::slotAddError(const QString &folderAlias, const QString &message, ErrorCategory category)
{
    FolderMan *folderMan = FolderMan::instance();
    Folder *folder = folderMan ? folderMan->folder(folderAlias) : nullptr;
    if (_retired || !isFolderOfThisAccount(folder)) {
        return;
    }
    qCWarning(lcTrayUserSyncResults) << "Item " << folder->shortGuiLocalPath() << " retrieved resulted in " << message;

    const AccountPtr acc = account();
    Activity activity;
    activity.type = Activity::SyncResultType;
    activity.syncResultStatus = SyncResult::Error;
    activity.dateTime = toTheSecond(now());
    activity.subject = message;
    activity.message = folder->shortGuiLocalPath();
    activity.link = QUrl(folder->shortGuiLocalPath());
    activity.accName = acc->displayName();
    activity.folder = folderAlias;
    // Full server storage is the one category that gets a link. It carries the folder's path and
    // an empty verb, unlike the conflict and rename links, which are told apart by their verb.
    if (category == ErrorCategory::InsufficientRemoteStorage) {
        ActivityLink link;
        link.label = tr("Retry all uploads");
        link.link = folder->path();
        link.verb = "";
        link.primary = true;
        activity.links.append(link);
    }
    _activityModel->addErrorToActivityList(activity, category == ErrorCategory::Network
            ? ActivityListModel::ErrorType::NetworkError
            : ActivityListModel::ErrorType::SyncError);
}

// Reports an error that a run need not look at again, so the row gets a lifetime instead of
// waiting for Reconcile. Unlike slotAddError it also shows a desktop notification and gives the
// row an id from its texts. An empty subject is replaced by the folder's local path before that id
// is made.
void User::slotAddErrorToGui(const QString &folderAlias, SyncFileItem::Status status, const QString &errorMessage,
    const QString &subject, ErrorCategory category)
{
    FolderMan *folderMan = FolderMan::instance();
    Folder *folder = folderMan ? folderMan->folder(folderAlias) : nullptr;
    if (_retired || !isFolderOfThisAccount(folder)) {
        return;
    }
    qCWarning(lcTrayUserSyncResults) << "Item " << folder->shortGuiLocalPath() << " retrieved resulted in " << errorMessage;

    const AccountPtr acc = account();
    const QDateTime current = now();
    Activity activity;
    activity.type = Activity::SyncFileItemType;
    activity.syncFileItemStatus = status;
    activity.dateTime = toTheSecond(current);
    // The lifetime counts from the exact time, not from the one cut to the second. Being positive,
    // the value also makes slotProgressInfo pass over this row.
    activity.expireAtMsecs = current.toMSecsSinceEpoch() + reportedErrorLifetimeMsec;
    activity.subject = subject.isEmpty() ? folder->shortGuiLocalPath() : subject;
    activity.message = errorMessage;
    activity.link = QUrl(folder->shortGuiLocalPath());
    activity.accName = acc->displayName();
    activity.folder = folderAlias;
    activity.id = textHash(activity.subject, activity.message);
    if (status == SyncFileItem::Conflict || status == SyncFileItem::FileNameClash) {
        ActivityLink link;
        link.label = tr("Resolve conflict");
        link.link = activity.link.toString();
        link.verb = "FIX_CONFLICT_LOCALLY";
        link.primary = true;
        activity.links.append(link);
    }
    _activityModel->addErrorToActivityList(activity, category == ErrorCategory::Network
            ? ActivityListModel::ErrorType::NetworkError
            : ActivityListModel::ErrorType::SyncError);
    showDesktopNotification(activity);
    // Starting a running QTimer would begin its interval anew, so a steady flow of errors could
    // put off the check again and again.
    if (!_expiryCheckTimer.isActive()) {
        _expiryCheckTimer.start(expiryCheckIntervalMsec);
    }
}

// Removes the error rows whose time is up. The clock is read once, so all rows are measured
// against the same moment.
void User::slotCheckExpiredActivities()
{
    const qint64 nowMsecs = now().toMSecsSinceEpoch();
    const ActivityList rows = errorRows(_activityModel);
    for (const Activity &activity : rows) {
        // A row goes at the very millisecond it expires. The test for a positive value keeps rows
        // with 0 or -1, which would otherwise count as long expired.
        if (activity.expireAtMsecs > 0 && nowMsecs >= activity.expireAtMsecs) {
            _activityModel->removeActivityFromActivityList(activity);
        }
    }
    // The list is read again after the removals. The timer runs on while any error row is left,
    // even one without a lifetime; slotAddErrorToGui starts it again when needed.
    if (errorRows(_activityModel).isEmpty()) {
        _expiryCheckTimer.stop();
    }
}

// Acts on two steps of a run. At Reconcile it withdraws old error rows that this run covers, so
// that a problem still there is reported afresh and a solved one disappears. At Finished it sums
// up the refused names and passes on the conflicts that remain.
void User::slotProgressInfo(const QString &folderAlias, const ProgressInfo &progress)
{
    if (_retired) {
        return;
    }
    if (progress.status() == ProgressInfo::Reconcile) {
        FolderMan *folderMan = FolderMan::instance();
        Folder *folder = folderMan ? folderMan->folder(folderAlias) : nullptr;
        if (!folder) {
            return;
        }
        SyncEngine &engine = folder->syncEngine();
        // If the last local discovery read the whole file system, each withdrawable row of this
        // folder can go without a look at its path.
        const bool everythingRead = engine.lastLocalDiscoveryStyle() == LocalDiscoveryEnums::FilesystemOnly;
        const ActivityList rows = errorRows(_activityModel);
        for (const Activity &activity : rows) {
            if (activity.expireAtMsecs != -1 || activity.folder != folderAlias) {
                continue;
            }
            // After a partial discovery, a row still goes if its file no longer exists, since
            // there is nothing left to report on.
            if (everythingRead || !FileSystem::fileExists(folder->path() + activity.file)) {
                _activityModel->removeActivityFromActivityList(activity);
                continue;
            }
            // The engine is asked about the directory that holds the file, with the top one
            // written as an empty string: "a/b.txt" gives "a", and "b.txt" gives "." and then "".
            QString directory = QFileInfo(activity.file).dir().path();
            if (directory == QLatin1String(".")) {
                directory.clear();
            }
            if (engine.shouldDiscoverLocally(directory)) {
                _activityModel->removeActivityFromActivityList(activity);
            }
        }
    } else if (progress.status() == ProgressInfo::Finished) {
        notifyRefusedNames(folderAlias);
        // The conflicts are taken from the rows and not from this run's items, so those kept from
        // earlier runs through a partial discovery are included. The list is sent even when it is
        // empty.
        QStringList conflicts;
        for (const Activity &activity : errorRows(_activityModel)) {
            if (activity.folder == folderAlias && activity.syncFileItemStatus == SyncFileItem::Conflict) {
                conflicts.append(activity.file);
            }
        }
        Q_EMIT ProgressDispatcher::instance()->folderConflicts(folderAlias, conflicts);
    }
}

// Tells all names refused in a run with one notification, leaving out repeated files and those
// already told.
void User::notifyRefusedNames(const QString &folderAlias)
{
    // Taking the list also removes it, so the next run of this folder starts with none.
    const QList<RefusedName> refused = _refusedNamesOfRun.take(folderAlias);
    // Each file once.
    QList<RefusedName> fresh;
    QSet<qint64> seen;
    for (const RefusedName &name : refused) {
        if (!seen.contains(name.notificationId) && !isNotificationRemembered(name.notificationId)) {
            seen.insert(name.notificationId);
            fresh.append(name);
        }
    }
    if (fresh.isEmpty()) {
        return;
    }
    // The first file is named and the rest are counted. Three fresh names starting with "x.txt"
    // give others = 2, so the text names "x.txt" and 2 other files.
    const QString first = QFileInfo(fresh.constFirst().file).fileName();
    const auto others = int(fresh.size()) - 1;
    const QString title = tr("%n file name(s) not allowed", nullptr, int(fresh.size()));
    const QString message = others == 0 ? tr("Rename \"%1\" to sync it.").arg(first)
                                        : tr("Rename \"%1\" and %n other file(s) to sync them.", nullptr, others).arg(first);
    const qint64 summaryId = textHash(title, message);
    showDesktopNotification(title, message, summaryId);
    // The single names are marked as told only if the summary itself was remembered. Otherwise
    // they stay fresh and are told when a later run refuses them again.
    if (isNotificationRemembered(summaryId)) {
        for (const RefusedName &name : std::as_const(fresh)) {
            _notifiedNotificationIds.insert(name.notificationId);
        }
    }
}

// Brings the notice in line with the account's present state and can be called repeatedly. The
// notice is built even if no migration is needed, because removing the old row takes an Activity;
// the fixed id ties it to that row. Removing before adding avoids a second copy.
void User::updateCertificateMigrationActivity()
{
    if (_retired) {
        return;
    }
    Activity notice;
    notice.type = Activity::OpenSettingsNotificationType;
    notice.dateTime = toTheSecond(now());
    notice.subject = tr("End-to-end certificate needs to be migrated to a new one");
    notice.message = tr("Trigger the migration");
    notice.accName = account()->displayName();
    notice.id = certificateNoticeId();
    _activityModel->removeActivityFromActivityList(notice);
    if (account()->e2e()->userCertificateNeedsMigration()) {
        _activityModel->addNotificationToActivityList(notice);
        showDesktopNotification(notice);
    }
}

// Opens the folder on disk if the journal knows it, and otherwise its page in the server's files
// app. Without a sync folder it does neither.
void User::openFolderLocallyOrInBrowser(const QString &fullRemotePath)
{
    Folder *folder = getFolder();
    if (!folder) {
        return;
    }
    // The journal is asked for a path relative to the sync folder, without a leading slash. With
    // remote path "/Docs", "/Docs/x" loses the six characters of "/Docs/" and gives "x"; with "/",
    // the path "/Docs/x" only loses its first slash.
    QString relative = folder->remotePath() == QLatin1String("/") ? fullRemotePath
                                                                  : fullRemotePath.mid(folder->remotePathTrailingSlash().size());
    if (relative.startsWith(QLatin1Char('/'))) {
        relative.remove(0, 1);
    }
    SyncJournalFileRecord record;
    // Both tests are needed: the call can succeed and still leave a record that is not valid.
    if (folder->journalDb().getFileRecord(relative, &record) && record.isValid()) {
        qCInfo(lcTrayUserSyncResults) << "Opening locally a folder" << fullRemotePath;
        QDesktopServices::openUrl(QUrl::fromLocalFile(folder->path() + record.path()));
        return;
    }
    QUrl url = Utility::concatUrlPath(account()->url(), QStringLiteral("/index.php/apps/files/"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("dir"), fullRemotePath);
    url.setQuery(query);
    // Both http and https pass this test; any other scheme, or none, is replaced by https before
    // the address goes to the browser.
    if (!url.scheme().startsWith(QLatin1String("http"))) {
        url.setScheme(QStringLiteral("https"));
    }
    qCInfo(lcTrayUserSyncResults) << "Opening in browser a folder" << fullRemotePath;
    Utility::openBrowser(url);
}

} // namespace FHX
