/*
 * Orders the activity rows for the tray by how urgently they need the user, then by time. The
 * comparison reads whole activities from the source model and works down a fixed list of criteria,
 * in which the first difference decides. The helpers reduce an activity to the yes-or-no answers
 * those criteria compare.
 */
#include "tray/sortedactivitylistmodel.h"

#include "tray/activitylistmodel.h"

namespace FHX {

namespace {

    struct ActionKinds
    {
        bool post = false;
        bool reply = false;
        bool web = false;
        bool remove = false;
    };

    // Several flags can be set for one activity, and the number of links of a kind makes no
    // difference.
    ActionKinds actionKinds(const Activity &activity)
    {
        ActionKinds kinds;
        for (const ActivityLink &link : activity.links) {
            kinds.post = kinds.post || link.verb == "POST";
            kinds.reply = kinds.reply || link.verb == "REPLY";
            kinds.web = kinds.web || link.verb == "WEB";
            kinds.remove = kinds.remove || link.verb == "DELETE";
        }
        return kinds;
    }

    bool isFolderError(const Activity &activity)
    {
        return activity.syncResultStatus == SyncResult::Problem || activity.syncResultStatus == SyncResult::Error
            || activity.syncResultStatus == SyncResult::SetupError;
    }

    // A row without any file status is not a problem, just like a successful one.
    bool isItemProblem(const Activity &activity)
    {
        return activity.syncFileItemStatus != SyncFileItem::NoStatus && activity.syncFileItemStatus != SyncFileItem::Success;
    }

} // namespace

SortedActivityListModel::SortedActivityListModel(QObject *parent)
    : QSortFilterProxyModel(parent)
{
    // Sorting once here sets the column and order that the proxy then applies to rows arriving
    // later.
    sort(0, Qt::AscendingOrder);
}

bool SortedActivityListModel::lessThan(const QModelIndex &sourceLeft, const QModelIndex &sourceRight) const
{
    if (!sourceLeft.isValid() || !sourceRight.isValid()) {
        return false;
    }
    const auto left = sourceLeft.data(ActivityListModel::ActivityRole).value<Activity>();
    const auto right = sourceRight.data(ActivityListModel::ActivityRole).value<Activity>();

    if (left.type == Activity::DummyFetchingActivityType) {
        return true;
    }
    if (left.type == Activity::DummyMoreActivitiesAvailableType) {
        return false;
    }

    // Rows that ask for the user's action first, by how much they ask.
    const ActionKinds leftKinds = actionKinds(left);
    const ActionKinds rightKinds = actionKinds(right);
    // Example: an activity with POST and DELETE links precedes one with REPLY and DELETE, since
    // POST is compared first. If both have POST, the next kind decides.
    if (leftKinds.post != rightKinds.post) {
        return leftKinds.post;
    }
    if (leftKinds.reply != rightKinds.reply) {
        return leftKinds.reply;
    }
    if (leftKinds.web != rightKinds.web) {
        return leftKinds.web;
    }
    if (leftKinds.remove != rightKinds.remove) {
        return leftKinds.remove;
    }

    const bool leftSecurity = left.fileAction == QLatin1String("security");
    if (leftSecurity != (right.fileAction == QLatin1String("security"))) {
        return leftSecurity;
    }
    const bool leftFolderError = isFolderError(left);
    if (leftFolderError != isFolderError(right)) {
        return leftFolderError;
    }
    const bool leftItemProblem = isItemProblem(left);
    if (leftItemProblem != isItemProblem(right)) {
        return leftItemProblem;
    }
    // From here on the numeric order of the enums decides, so reordering their values changes the
    // list.
    if (left.type != right.type) {
        return left.type < right.type;
    }
    if (left.syncResultStatus != right.syncResultStatus) {
        return left.syncResultStatus < right.syncResultStatus;
    }
    if (left.syncFileItemStatus != right.syncFileItemStatus) {
        return left.syncFileItemStatus < right.syncFileItemStatus;
    }
    // The larger time sorts first, so the newest row leads among otherwise equal ones.
    return left.dateTime > right.dateTime;
}

// Makes views read the relative times again as the clock moves on. The signal comes from the proxy
// itself and names one role, so nothing is sorted again.
void SortedActivityListModel::refreshTimes()
{
    const int rows = rowCount();
    // With no rows the last index would be row -1, which is invalid.
    if (rows == 0) {
        return;
    }
    Q_EMIT dataChanged(index(0, 0), index(rows - 1, 0), {ActivityListModel::PointInTimeRole});
}

} // namespace FHX
