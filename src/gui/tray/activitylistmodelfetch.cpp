// Filling and emptying the activity list: pages of server activities, the
// placeholder rows and the rows the tray user hands in.

#include "tray/activitylistmodel.h"

#include "account/account.h"
#include "accounts/accountapp.h"
#include "accounts/accountstate.h"

#include "account/jsonapijob.h"

#include <QtCore/QJsonObject>
#include <QtCore/QUrlQuery>

#include <algorithm>
#include <utility>

namespace FHX {

namespace {

    // Fills a list model from three sources: server activities fetched page by page, notifications
    // and errors handed in one at a time, and synced files gathered into batches. New rows go
    // through addEntriesToActivityList, which appends them at the end and keeps the conflict list
    // and the ids of shown notifications in step. Paging rests on three shared values:
    // _currentItem is where the next page starts, _currentlyFetching allows one request at a time,
    // and _doneFetching ends the paging until a refresh or an account removal. Removing a row
    // undoes the same bookkeeping, so both sides must change together.
    const QString activityPath = QStringLiteral("ocs/v2.php/apps/activity/api/v2/activity");

} // namespace

// Stricter than fetchMore: a view is told of further pages only while the tray window is open and
// no request runs, so a hidden list does not page on by itself.
bool ActivityListModel::canFetchMore(const QModelIndex &) const
{
    return _accountState && _accountState->isConnected() && isTrayWindowOpen() && !_doneFetching && !_currentlyFetching;
}

void ActivityListModel::fetchMore(const QModelIndex &)
{
    // Done means no further page is asked for, whoever asks.
    if (_doneFetching) {
        return;
    }
    if (_accountState && _accountState->isConnected() && _accountState->account()->capabilities().hasActivities()) {
        startFetchJob();
    }
}

// The guard on _currentlyFetching lives here because both fetchMore and slotRefreshActivity lead
// here; without it two requests could ask for the same page.
void ActivityListModel::startFetchJob()
{
    if (!_accountState || !_accountState->isConnected() || _currentlyFetching) {
        return;
    }
    auto *job = new JsonApiJob(_accountState->account(), activityPath, this);
    connect(job, &JsonApiJob::jsonReceived, this, &ActivityListModel::activitiesReceived);

    QUrlQuery params;
    params.addQueryItem(QStringLiteral("previews"), QStringLiteral("true"));
    // The id of the last activity taken in, or 0 after a refresh, which starts again at the first
    // page.
    params.addQueryItem(QStringLiteral("since"), QString::number(_currentItem));
    params.addQueryItem(QStringLiteral("limit"), QString::number(pageSize));
    job->addQueryParams(params);

    // Set before the job starts, so a second call is turned away from here on. With an empty list
    // this also puts up the placeholder row.
    setAndRefreshCurrentlyFetching(true);
    qCInfo(lcActivity) << "Start fetching activities for " << _accountState->account()->displayName();
    job->start();
}

void ActivityListModel::activitiesReceived(const QJsonDocument &json, int statusCode)
{
    // A missing or differently typed "ocs" or "data" reads as an empty array, so such an answer
    // ends the paging just as an empty last page does.
    const QJsonArray activities = json.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data")).toArray();
    if (!_accountState) {
        return;
    }
    if (activities.isEmpty()) {
        _doneFetching = true;
    }
    // The page goes in before the fetch counts as ended: a view that asks for
    // the next page as soon as the placeholder goes must continue after it,
    // not ask for the same page again.
    ingestActivities(activities);
    setAndRefreshCurrentlyFetching(false);
    Q_EMIT activityJobStatusCode(statusCode);
}

void ActivityListModel::setAndRefreshCurrentlyFetching(bool value)
{
    if (_currentlyFetching == value) {
        return;
    }
    // The flag changes before the rows do, because adding or removing the placeholder signals the
    // views, and they may call back into canFetchMore or fetchMore and must see the new state.
    _currentlyFetching = value;
    insertOrRemoveDummyFetchingActivity();
}

// Takes one page in, skipping ids already presented, and moves _currentItem along. For a page with
// ids 90, 89, 88 where 89 is known, the list gets 90 and 88, and the next request continues from
// 88.
void ActivityListModel::ingestActivities(const QJsonArray &activities)
{
    const QDateTime cutOff = now().addDays(-maxAgeDays);
    const AccountPtr account = _accountState ? _accountState->account() : AccountPtr();

    ActivityList list;
    for (const QJsonValue &value : activities) {
        const Activity activity = Activity::readServerActivity(value.toObject(), account);
        if (_presentedActivities.contains(activity.id)) {
            continue;
        }
        list.append(activity);
        _presentedActivities.insert(activity.id);
        _currentItem = activity.id;

        // Checked after the activity was taken, so the one that reaches the limit, or the first
        // one older than the cut-off, is still listed. The rest of the page is dropped and no
        // further page is asked for.
        if (_presentedActivities.size() >= ingestLimit || (_hideOldActivities && activity.dateTime < cutOff)) {
            _showMoreActivitiesAvailableEntry = true;
            _doneFetching = true;
            break;
        }
    }

    if (!list.isEmpty()) {
        addEntriesToActivityList(list);
        appendMoreActivitiesAvailableEntry();
        // Only server activities are recorded here, not the hint or the placeholder:
        // slotRefreshActivityInitial reads an empty _activityLists as "nothing loaded yet".
        _activityLists.append(list);
    }
}

// Filters first and inserts afterwards, because the views must be told the exact row range before
// the list changes. Only notifications are checked for duplicates, against the rows shown and
// within the batch itself; other types are appended as they come.
void ActivityListModel::addEntriesToActivityList(const ActivityList &activityList)
{
    if (activityList.isEmpty()) {
        return;
    }
    ActivityList added;
    added.reserve(activityList.size());
    QSet<qint64> notificationsAdded;
    for (const Activity &activity : activityList) {
        if (activity.type == Activity::NotificationType
            && (_presentedNotifications.contains(activity.id) || notificationsAdded.contains(activity.id))) {
            continue;
        }
        if (activity.type == Activity::NotificationType) {
            notificationsAdded.insert(activity.id);
        }
        added.append(activity);
    }
    if (added.isEmpty()) {
        return;
    }

    // The range includes its last row: with 5 rows listed and 3 added, it runs from 5 to 7. An
    // empty batch would give a last row before the first, which is why it returned above.
    const int first = static_cast<int>(_finalList.size());
    beginInsertRows({}, first, first + static_cast<int>(added.size()) - 1);
    for (const Activity &activity : std::as_const(added)) {
        _finalList.append(activity);
        if (activity.syncFileItemStatus == SyncFileItem::Conflict) {
            _conflicts.append(activity);
        }
        if (activity.type == Activity::NotificationType) {
            _presentedNotifications.insert(activity.id);
        }
    }
    endInsertRows();
    setHasSyncConflicts(!_conflicts.isEmpty());
}

void ActivityListModel::appendMoreActivitiesAvailableEntry()
{
    // The hint closes the list, so it is not added to an empty list or right after another hint.
    if (!_showMoreActivitiesAvailableEntry || _finalList.isEmpty() || _finalList.last().objectType == moreActivitiesObjectType) {
        return;
    }
    Activity hint;
    hint.type = Activity::DummyMoreActivitiesAvailableType;
    hint.id = -1;
    hint.accName = _accountState && _accountState->account() ? _accountState->account()->displayName() : QString();
    hint.objectType = moreActivitiesObjectType;
    hint.subject = tr("For more activities please open the Activity app.");
    hint.dateTime = now();
    if (_accountState) {
        if (const AccountApp *app = _accountState->findApp(QStringLiteral("activity"))) {
            hint.link = app->url();
        }
    }
    addEntriesToActivityList({hint});
}

// The placeholder is added only to an empty list, so it sits in row 0, and looking at the first
// row is enough to find it. Activities that arrive meanwhile are appended behind it and move up
// when it goes.
void ActivityListModel::insertOrRemoveDummyFetchingActivity()
{
    if (_currentlyFetching && _finalList.isEmpty()) {
        _dummyFetchingActivities = Activity();
        _dummyFetchingActivities.type = Activity::DummyFetchingActivityType;
        // Differs from the -1 of the "more activities" hint, so the two artificial rows do not
        // share an id.
        _dummyFetchingActivities.id = -2;
        _dummyFetchingActivities.accName = _accountState && _accountState->account() ? _accountState->account()->displayName() : QString();
        _dummyFetchingActivities.objectType = dummyFetchingActivityObjectType;
        _dummyFetchingActivities.subject = tr("Fetching activities…");
        _dummyFetchingActivities.dateTime = now();
        _dummyFetchingActivities.icon = QStringLiteral("image://svgimage-custom-color/change-bordered.svg/");
        addEntriesToActivityList({_dummyFetchingActivities});
    } else if (!_currentlyFetching && !_finalList.isEmpty() && _finalList.first().objectType == dummyFetchingActivityObjectType) {
        // Only the end of a fetch takes the placeholder away. A view may ask
        // for the next page while it hears of the placeholder's removal; that
        // start must not remove it a second time.
        removeActivityFromActivityList(_finalList.first());
    }
}

// Restarts paging from the beginning but keeps the rows and the presented ids, so activities
// already listed are skipped when their page comes again.
void ActivityListModel::slotRefreshActivity()
{
    _doneFetching = false;
    _currentItem = 0;
    _showMoreActivitiesAvailableEntry = false;
    if (_accountState && _accountState->isConnected() && _accountState->account()->capabilities().hasActivities()) {
        startFetchJob();
    } else {
        // With nothing to fetch from, paging counts as done, so canFetchMore answers no until the
        // next refresh.
        _doneFetching = true;
    }
}

void ActivityListModel::slotRefreshActivityInitial()
{
    if (_activityLists.isEmpty() && !_currentlyFetching) {
        slotRefreshActivity();
    }
}

void ActivityListModel::slotRemoveAccount()
{
    // Views must not read rows that are gone: a reset tells them at once.
    beginResetModel();
    // Synced files still waiting belong to the removed account; left here with the timer running,
    // they would turn up in the emptied list.
    _pendingSyncedFileRows.clear();
    _pendingSyncedFileRowsTimer.stop();
    _finalList.clear();
    _conflicts.clear();
    setHasSyncConflicts(false);
    _activityLists.clear();
    _presentedActivities.clear();
    _presentedNotifications.clear();
    endResetModel();
    // Comes after the rows are cleared: the list is empty by now, so this ends the fetching state
    // without trying to remove a placeholder.
    setAndRefreshCurrentlyFetching(false);
    _doneFetching = false;
    _currentItem = 0;
    _showMoreActivitiesAvailableEntry = false;
}

void ActivityListModel::addNotificationToActivityList(const Activity &activity)
{
    qCDebug(lcActivity) << "Notification successfully added to the notification list: " << activity.subject;
    addEntriesToActivityList({activity});
    // The signal goes out once per matching link, so a notification with a POST and a WEB link
    // emits it twice.
    for (const ActivityLink &link : activity.links) {
        if (link.verb == "POST" || link.verb == "REPLY" || link.verb == "WEB") {
            Q_EMIT interactiveActivityReceived();
        }
    }
}

// Sync errors are listed at once, network errors only after the account has been disconnected for
// longer than networkErrorDelayMsec, and other types not at all. A short loss of connection
// therefore leaves no row.
void ActivityListModel::addErrorToActivityList(const Activity &activity, ErrorType type)
{
    bool networkErrorDue = false;
    if (type == ErrorType::NetworkError && _accountState && _disconnectedSinceMsecs >= 0) {
        networkErrorDue = _accountState->clock()->steadyMsecs() - _disconnectedSinceMsecs > networkErrorDelayMsec;
    }
    if (type != ErrorType::SyncError && !networkErrorDue) {
        return;
    }
    qCWarning(lcActivity) << "Error successfully added to the notification list: " << type << activity.message << activity.subject
                          << activity.syncResultStatus << activity.syncFileItemStatus;
    Activity row = activity;
    if (type == ErrorType::NetworkError) {
        row.subject = tr("Network error occurred: client will retry syncing.");
    }
    addEntriesToActivityList({row});
    // Stores the row as it was listed, with the replaced subject, so that removing that row can
    // find its entry here too.
    _notificationErrorsLists.prepend(row);
}

// Collects rows while the window is open, so that many synced files reach the views as one
// insertion instead of one each.
void ActivityListModel::addSyncFileItemToActivityList(const Activity &activity)
{
    qCDebug(lcActivity) << "Successfully added to the activity list: " << activity.subject;
    _pendingSyncedFileRows.append(activity);
    if (!isTrayWindowOpen()) {
        // Nothing shows the list: no view has work with a row.
        addPendingSyncedFileRows();
        return;
    }
    // A running timer is left alone: restarting it for each file would let a steady stream of
    // files put off the insertion again and again.
    if (!_pendingSyncedFileRowsTimer.isActive()) {
        _pendingSyncedFileRowsTimer.start();
    }
}

void ActivityListModel::addPendingSyncedFileRows()
{
    _pendingSyncedFileRowsTimer.stop();
    if (_pendingSyncedFileRows.isEmpty()) {
        return;
    }
    // Only the newest can stay listed: older ones would go again at once.
    ActivityList rows = std::exchange(_pendingSyncedFileRows, {});
    if (rows.size() > syncedFileRowLimit) {
        // The newest are at the end, so the front is cut: were the limit 100 with 130 waiting, the
        // first 30 would go.
        rows.remove(0, rows.size() - syncedFileRowLimit);
    }
    addEntriesToActivityList(rows);
    dropOldestSyncedFileRows();
}

// Counts the plain synced rows and removes the excess from the front, passing over rows of other
// kinds. A count below the limit makes the excess negative and the loop does not run.
void ActivityListModel::dropOldestSyncedFileRows()
{
    // A file synced without a problem; error rows stay until dealt with.
    const auto isSyncedFileRow = [](const Activity &row) {
        return row.type == Activity::SyncFileItemType
            && (row.syncFileItemStatus == SyncFileItem::NoStatus || row.syncFileItemStatus == SyncFileItem::Success);
    };
    qsizetype excess = std::count_if(_finalList.cbegin(), _finalList.cend(), isSyncedFileRow) - syncedFileRowLimit;
    // Rows are appended as they arrive: the first ones listed are the oldest.
    for (qsizetype row = 0; excess > 0 && row < _finalList.size();) {
        if (!isSyncedFileRow(_finalList.at(row))) {
            ++row;
            continue;
        }
        beginRemoveRows({}, static_cast<int>(row), static_cast<int>(row));
        _finalList.removeAt(row);
        endRemoveRows();
        // The row index stays as it is after a removal, because the next row has moved into its
        // place.
        --excess;
    }
}

// Notes when the connection was lost, for the delay in addErrorToActivityList; -1 means connected.
// Only a real change counts, so repeated reports of a disconnected state do not restart the delay.
void ActivityListModel::accountStateHasChanged()
{
    if (!_accountState) {
        return;
    }
    const bool connected = _accountState->isConnected();
    if (connected == _accountStateWasConnected) {
        return;
    }
    _disconnectedSinceMsecs = connected ? -1 : _accountState->clock()->steadyMsecs();
    _accountStateWasConnected = connected;
}

void ActivityListModel::removeActivityFromActivityList(int row)
{
    if (row < 0 || row >= _finalList.size()) {
        qCWarning(lcActivity) << "Couldn't remove activity at index" << row << "/ final list size:" << _finalList.size();
        return;
    }
    removeActivityFromActivityList(_finalList.at(row));
}

// Removes the row and what the other lists remember of it. The id in _presentedActivities stays,
// so a later page does not bring a removed server activity back.
void ActivityListModel::removeActivityFromActivityList(const Activity &toRemove)
{
    // A copy: the caller may have passed a row of the list itself.
    const Activity activity = toRemove;
    const qsizetype row = _finalList.indexOf(activity);
    if (row >= 0) {
        beginRemoveRows({}, static_cast<int>(row), static_cast<int>(row));
        _finalList.removeAt(row);
        endRemoveRows();
    } else {
        // Not listed yet, so it may still be waiting in the batch; left there, it would appear
        // after its removal.
        _pendingSyncedFileRows.removeOne(activity);
    }
    // The offer to resolve conflicts goes with the last of them.
    if (activity.syncFileItemStatus == SyncFileItem::Conflict) {
        _conflicts.removeOne(activity);
        setHasSyncConflicts(!_conflicts.isEmpty());
    }
    if (activity.type == Activity::NotificationType) {
        // Frees the id, otherwise addEntriesToActivityList would drop the notification if it were
        // handed in again.
        _presentedNotifications.remove(activity.id);
    }
    if (activity.type == Activity::SyncResultType || activity.type == Activity::SyncFileItemType) {
        _notificationErrorsLists.removeOne(activity);
    }
}

void ActivityListModel::removeOutdatedNotifications(const ActivityList &receivedNotifications)
{
    // Collected first and removed afterwards, because each removal changes _finalList, which the
    // loop is walking through.
    ActivityList toRemove;
    for (const Activity &activity : std::as_const(_finalList)) {
        // Notifications a sync folder added (a folder over its size limit,
        // say) are not on the server's list: only the server's own go.
        if (activity.type != Activity::NotificationType || !activity.folder.isEmpty()) {
            continue;
        }
        if (receivedNotifications.contains(activity)) {
            continue;
        }
        qCDebug(lcActivity) << "marking notification activity for removal"
                            << " activity.type=" << activity.type << " activity.id=" << activity.id
                            << " activity.objectType=" << activity.objectType << " activity.accName=" << activity.accName;
        toRemove.append(activity);
    }
    for (const Activity &activity : std::as_const(toRemove)) {
        removeActivityFromActivityList(activity);
    }
}

} // namespace FHX
