// What the user does with a row: its default action, its action buttons and
// menu entries, dismissing it, and the chat reply it got.

#include "tray/activitylistmodel.h"

#include "accountstate.h"
#include "folderman.h"
#include "guiutility.h"

#include "common/utility.h"

#include <QtCore/QDir>
#include <QtGui/QDesktopServices>

namespace FHX {

bool ActivityListModel::isValidRow(int row, const char *what) const
{
    if (row < 0 || row >= _finalList.size()) {
        qCWarning(lcActivity) << what << row << "/ final list size:" << _finalList.size();
        return false;
    }
    return true;
}

void ActivityListModel::slotTriggerDefaultAction(int activityIndex)
{
    if (!isValidRow(activityIndex, "Couldn't trigger default action at index")) {
        return;
    }
    const QString path = data(index(activityIndex), PathRole).toString();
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
        QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    }
}

void ActivityListModel::openConflictDialog(const Activity &activity)
{
    Q_EMIT resolutionRequested(activity);
}

void ActivityListModel::openInvalidFilenameDialog(const Activity &activity)
{
    Q_EMIT resolutionRequested(activity);
}

void ActivityListModel::triggerCaseClashAction(const Activity &activity)
{
    qCInfo(lcActivity) << "case clash conflict" << activity.file << activity.syncFileItemStatus;
    Q_EMIT resolutionRequested(activity);
}

void ActivityListModel::slotTriggerAction(int activityIndex, int actionIndex)
{
    if (!isValidRow(activityIndex, "Couldn't trigger action on activity at index")) {
        return;
    }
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
    if ((action.verb == "FIX_CONFLICT_LOCALLY" || action.verb == "RENAME_LOCAL_FILE") && activity.type == Activity::SyncFileItemType
        && (activity.syncFileItemStatus == SyncFileItem::Conflict || activity.syncFileItemStatus == SyncFileItem::FileNameInvalid
            || activity.syncFileItemStatus == SyncFileItem::FileNameInvalidOnServer || activity.syncFileItemStatus == SyncFileItem::FileNameClash)) {
        slotTriggerDefaultAction(activityIndex);
        return;
    }
    const bool allow = action.verb == "WHITELIST_FOLDER";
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
        removeActivityFromActivityList(activity);
        return;
    }
    Q_EMIT sendNotificationRequest(activity.accName, action.link, action.verb, activityIndex);
}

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
    _finalList[activityIndex].parloNotificationData.messageSent = message;
    const QModelIndex changed = index(activityIndex);
    Q_EMIT dataChanged(changed, changed, {ParloNotificationMessageSentRole});
}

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
