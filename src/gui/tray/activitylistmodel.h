#pragma once

#include "tray/activitydata.h"

#include <QtCore/QAbstractListModel>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QLoggingCategory>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtCore/QTimer>

#include <functional>

namespace FHX {

Q_DECLARE_LOGGING_CATEGORY(lcActivity)

class AccountState;
class CaseClashFilenameDialog;
class ConflictDialog;
class InvalidFilenameDialog;

// The activity list of one account in the tray window: server activities
// fetched page by page, server notifications, sync errors and synced files
// handed in by the account's tray user, and two placeholder rows. Rows are
// only appended; views sort them through SortedActivityListModel.
//
// The file-details activity list derives from it and replaces startFetchJob().
class ActivityListModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(quint32 maxActionButtons READ maxActionButtons CONSTANT)
    Q_PROPERTY(FHX::AccountState *accountState READ accountState WRITE setAccountState NOTIFY accountStateChanged)
    Q_PROPERTY(bool hasSyncConflicts READ hasSyncConflicts NOTIFY hasSyncConflictsChanged)
    Q_PROPERTY(FHX::ActivityList allConflicts READ allConflicts NOTIFY allConflictsChanged)

public:
    enum DataRole {
        IconRole = Qt::UserRole + 1,
        AccountRole,
        ObjectTypeRole,
        ObjectIdRole,
        ObjectNameRole,
        ActionsLinksRole,
        ActionsLinksContextMenuRole,
        ActionsLinksForActionButtonsRole,
        ActionTextRole,
        ActionTextColorRole,
        ActionRole,
        MessageRole,
        DisplayPathRole,
        PathRole,
        OpenablePathRole,
        DisplayLocationRole,
        LinkRole,
        PointInTimeRole,
        AccountConnectedRole,
        DisplayActions,
        ShowFileDetailsRole,
        ShareableRole,
        DismissableRole,
        IsCurrentUserFileActivityRole,
        ThumbnailRole,
        ParloNotificationConversationTokenRole,
        ParloNotificationMessageIdRole,
        ParloNotificationMessageSentRole,
        ParloNotificationUserAvatarRole,
        ActivityIndexRole,
        ActivityRole,
        ActivityIntegrationRole,
    };
    Q_ENUM(DataRole)

    enum class ErrorType {
        SyncError = 0,
        NetworkError = 1,
    };
    Q_ENUM(ErrorType)

    // Placeholder rows are told apart by their object type.
    static const QString dummyFetchingActivityObjectType;
    static const QString moreActivitiesObjectType;
    static constexpr int pageSize = 50;
    static constexpr int ingestLimit = 100;
    // The newest rows of files synced here that are kept; older ones go, so
    // a long-running program's list does not grow with every file it syncs.
    static constexpr int syncedFileRowLimit = ingestLimit;
    // While the tray window shows the list, the rows of synced files are
    // taken in together at most this often: a row for each file as it is
    // done would have the window build and drop a row's items for each of
    // thousands of files, and the sync, on the same thread, wait for it.
    static constexpr int syncedFileRowsIntervalMsec = 500;
    static constexpr int maxAgeDays = 30;
    static constexpr qint64 networkErrorDelayMsec = 180000;

    explicit ActivityListModel(QObject *parent = nullptr);
    explicit ActivityListModel(AccountState *accountState, QObject *parent = nullptr);
    ~ActivityListModel() override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    bool canFetchMore(const QModelIndex &parent) const override;
    QHash<int, QByteArray> roleNames() const override;

    quint32 maxActionButtons() const { return 3; }
    AccountState *accountState() const { return _accountState; }
    bool currentlyFetching() const { return _currentlyFetching; }
    bool hasSyncConflicts() const { return _hasSyncConflicts; }
    ActivityList allConflicts() const { return _conflicts; }

    // The rows in row order.
    const ActivityList &finalList() const { return _finalList; }
    // The row of the record equal to `activity` (type, id, account); -1 when
    // it is not listed. Replies that arrive late find their row by this, as
    // rows before it may have gone meanwhile.
    int rowOf(const Activity &activity) const;

    // Whether the tray window is shown: the view fetches further pages only
    // then. The tray sets the query once it exists; until then it reads false.
    static void setTrayWindowOpenQuery(std::function<bool()> isOpen);
    static bool isTrayWindowOpen();

public Q_SLOTS:
    void setAccountState(FHX::AccountState *state);
    void setCurrentItem(int currentItem);

    void fetchMore(const QModelIndex &parent) override;

    // --- actions (the view passes ActivityIndexRole) ---
    void slotTriggerDefaultAction(int activityIndex);
    // `actionIndex` is a position in the row's full link list.
    void slotTriggerAction(int activityIndex, int actionIndex);
    void slotTriggerDismiss(int activityIndex);
    void setReplyMessageSent(int activityIndex, const QString &message);
    // The same, for the row equal to `activity` wherever it is now.
    void setReplyMessageSent(const FHX::Activity &activity, const QString &message);

    // --- refresh ---
    void slotRefreshActivity();
    void slotRefreshActivityInitial();
    void slotRemoveAccount();

    // --- rows from the tray user ---
    void addNotificationToActivityList(const FHX::Activity &activity);
    void addErrorToActivityList(const FHX::Activity &activity, FHX::ActivityListModel::ErrorType type);
    void addSyncFileItemToActivityList(const FHX::Activity &activity);
    // Lists the rows of synced files that wait for the window's next look.
    void addPendingSyncedFileRows();
    void removeActivityFromActivityList(int row);
    void removeActivityFromActivityList(const FHX::Activity &activity);
    void removeOutdatedNotifications(const FHX::ActivityList &receivedNotifications);

Q_SIGNALS:
    void accountStateChanged();
    void hasSyncConflictsChanged();
    void allConflictsChanged();
    void activityJobStatusCode(int statusCode);
    // The tray user sends the request and removes the row once the server
    // accepted it. `row` is the row at the time of the click; the user finds
    // the row again by the activity's identity when the answer arrives.
    void sendNotificationRequest(const QString &accountName, const QString &link, const QByteArray &verb, int row);
    void interactiveActivityReceived();
    void showSettingsDialog();

protected Q_SLOTS:
    virtual void startFetchJob();
    void activitiesReceived(const QJsonDocument &json, int statusCode);
    void setAndRefreshCurrentlyFetching(bool value);
    void setDoneFetching(bool value);
    void setHideOldActivities(bool value);
    void setDisplayActions(bool value);

protected:
    // What the conflict, case-clash and invalid-name rows open: one dialog of
    // each kind at a time, a new one closing the one still open.
    void openConflictDialog(const Activity &activity);
    void openInvalidFilenameDialog(const Activity &activity);
    void triggerCaseClashAction(const Activity &activity);

private Q_SLOTS:
    void ingestActivities(const QJsonArray &activities);
    void addEntriesToActivityList(const FHX::ActivityList &activityList);
    void appendMoreActivitiesAvailableEntry();
    void insertOrRemoveDummyFetchingActivity();
    void accountStateHasChanged();

private:
    void setHasSyncConflicts(bool conflictsFound);
    void dropOldestSyncedFileRows();
    bool isValidRow(int row, const char *what) const;
    QVariant actionButtons(const Activity &activity) const;
    QVariant contextMenuActions(const Activity &activity) const;
    QString displayPath(const Activity &activity, const AccountPtr &account) const;
    QString localPath(const Activity &activity, const AccountPtr &account) const;
    QStringList localFilesInSyncFolders(const QString &relPath, const AccountPtr &account) const;
    // Now, on the account state's clock (which tests step).
    QDateTime now() const;

    QPointer<ConflictDialog> _currentConflictDialog;
    QPointer<InvalidFilenameDialog> _currentInvalidFilenameDialog;
    QPointer<CaseClashFilenameDialog> _currentCaseClashFilenameDialog;
    Activity _dummyFetchingActivities;
    ActivityList _activityLists;
    ActivityList _notificationErrorsLists;
    ActivityList _conflicts;
    ActivityList _finalList;
    // Rows of synced files not listed yet, oldest first.
    ActivityList _pendingSyncedFileRows;
    QTimer _pendingSyncedFileRowsTimer;
    QSet<qint64> _presentedActivities;
    QSet<qint64> _presentedNotifications;
    bool _displayActions = true;
    qint64 _currentItem = 0;
    bool _showMoreActivitiesAvailableEntry = false;
    AccountState *_accountState = nullptr;
    bool _currentlyFetching = false;
    bool _doneFetching = false;
    bool _hideOldActivities = true;
    bool _hasSyncConflicts = false;
    bool _accountStateWasConnected = false;
    // Steady milliseconds on the account state's clock since the account
    // went offline; -1 while it is connected or was never seen to disconnect.
    qint64 _disconnectedSinceMsecs = -1;
};

} // namespace FHX

Q_DECLARE_METATYPE(FHX::ActivityListModel *)
