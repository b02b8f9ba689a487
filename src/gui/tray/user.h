#pragma once

#include "accounts/accountstate.h"
#include "tray/activitydata.h"
#include "tray/activitylistmodel.h"
#include "tray/trayfolderinfo.h"
#include "tray/unifiedsearchresultslistmodel.h"

#include "account/accountfwd.h"
#include "core/syncfileitem.h"
#include "core/syncresult.h"
#include "core/errorcategory.h"
#include "propagator/progressinfo.h"
#include "services/userstatusconnector.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QHash>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QLoggingCategory>
#include <QtCore/QMimeDatabase>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <QtCore/QVariantList>
#include <QtGui/QColor>
#include <QtGui/QImage>

#include <chrono>
#include <functional>
#include <memory>

class QNetworkReply;

namespace FHX {

class AccountApp;
class Folder;
class OcsAssistantConnector;

Q_DECLARE_LOGGING_CATEGORY(lcTrayUser)

// The tray window's object for one configured account: its name, server,
// colours, online and sync status, its activity list with the server's
// activities and notifications and the rows made from sync reports, its team
// folders, quota warnings and assistant conversation. It refreshes activities,
// notifications and the user status by timer, or by the server's pushes while
// the push channel serves both activities and notifications.
//
// The user model makes one per account state. GUI thread only.
class User : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString name READ name NOTIFY nameChanged)
    Q_PROPERTY(QString server READ server CONSTANT)
    Q_PROPERTY(QColor headerColor READ headerColor NOTIFY headerColorChanged)
    Q_PROPERTY(QColor headerTextColor READ headerTextColor NOTIFY headerTextColorChanged)
    Q_PROPERTY(QColor accentColor READ accentColor NOTIFY accentColorChanged)
    Q_PROPERTY(bool serverHasUserStatus READ serverHasUserStatus CONSTANT)
    Q_PROPERTY(FHX::UserStatus::OnlineStatus status READ status NOTIFY statusChanged)
    Q_PROPERTY(QUrl statusIcon READ statusIcon NOTIFY statusChanged)
    Q_PROPERTY(QString statusEmoji READ statusEmoji NOTIFY statusChanged)
    Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY statusChanged)
    Q_PROPERTY(bool desktopNotificationsAllowed READ isDesktopNotificationsAllowed NOTIFY desktopNotificationsAllowedChanged)
    Q_PROPERTY(bool hasLocalFolder READ hasLocalFolder NOTIFY hasLocalFolderChanged)
    Q_PROPERTY(bool isFeaturedAppEnabled READ isFeaturedAppEnabled NOTIFY featuredAppChanged)
    Q_PROPERTY(QString featuredAppIcon READ featuredAppIcon NOTIFY featuredAppChanged)
    Q_PROPERTY(QString featuredAppAccessibleName READ featuredAppAccessibleName NOTIFY featuredAppChanged)
    Q_PROPERTY(QString avatar READ avatarUrl NOTIFY avatarChanged)
    Q_PROPERTY(QUrl syncStatusIcon READ syncStatusIcon NOTIFY syncStatusChanged)
    Q_PROPERTY(bool syncStatusOk READ syncStatusOk NOTIFY syncStatusChanged)
    Q_PROPERTY(bool isConnected READ isConnected NOTIFY accountStateChanged)
    Q_PROPERTY(bool needsToSignTermsOfService READ needsToSignTermsOfService NOTIFY accountStateChanged)
    Q_PROPERTY(QVariantList groupFolders READ groupFolders NOTIFY groupFoldersChanged)
    Q_PROPERTY(bool canLogout READ canLogout CONSTANT)
    Q_PROPERTY(bool isAssistantEnabled READ isAssistantEnabled NOTIFY assistantStateChanged)
    Q_PROPERTY(QString assistantQuestion READ assistantQuestion NOTIFY assistantQuestionChanged)
    Q_PROPERTY(QString assistantResponse READ assistantResponse NOTIFY assistantResponseChanged)
    Q_PROPERTY(QString assistantError READ assistantError NOTIFY assistantErrorChanged)
    Q_PROPERTY(QVariantList assistantMessages READ assistantMessages NOTIFY assistantMessagesChanged)
    Q_PROPERTY(bool assistantRequestInProgress READ assistantRequestInProgress NOTIFY assistantRequestInProgressChanged)
    Q_PROPERTY(FHX::UnifiedSearchResultsListModel *unifiedSearchResultsListModel READ getUnifiedSearchResultsListModel CONSTANT)

public:
    // Polls of one assistant request before it gives up, and their spacing.
    static constexpr int assistantMaxPollAttempts = 60;
    static constexpr int assistantPollIntervalMsec = 2000;
    // Full refreshes of one account come at most this often.
    static constexpr qint64 refreshThrottleMsec = 15000;
    // Remembered ids of shown notifications are forgotten after this long
    // without a single desktop notification.
    static constexpr qint64 notifiedIdsMemoryMsec = 3600000;
    // Reported item errors stay this long; the check runs this often.
    static constexpr qint64 reportedErrorLifetimeMsec = 600000;
    static constexpr int expiryCheckIntervalMsec = 60000;

    User(AccountStatePtr account, bool isCurrent = false, QObject *parent = nullptr);
    ~User() override;

    // The status a folder's last result stands for in the tray: conflicts
    // left behind are a problem, a run that has not settled counts as running.
    static SyncResult::Status folderTrayStatus(const SyncResult &result);

    // Whether the tray window is shown: activities are fetched only then. The
    // tray sets the query once it exists; until then it reads false.
    static void setTrayWindowOpenQuery(std::function<bool()> isOpen);
    static bool isTrayWindowOpen();

    AccountPtr account() const;
    AccountStatePtr accountState() const;
    bool isCurrentUser() const { return _isCurrent; }
    void setCurrentUser(bool isCurrent) { _isCurrent = isCurrent; }
    ActivityListModel *getActivityModel() const { return _activityModel; }
    UnifiedSearchResultsListModel *getUnifiedSearchResultsListModel() const { return _searchResultsModel; }
    QList<AccountApp *> appList() const;
    // The navigation app of the chat; null when the server has none.
    AccountApp *parloApp() const;
    // The account's avatar clipped to a circle; null without one.
    QImage avatar() const;
    // The first sync folder of this account, in alias order; null when none.
    Folder *getFolder() const;
    bool isFolderOfThisAccount(const Folder *folder) const;

    // --- properties ---
    QString name() const;
    QString server(bool shortened = true) const;
    QColor headerColor() const;
    QColor headerTextColor() const;
    QColor accentColor() const;
    bool serverHasUserStatus() const;
    UserStatus::OnlineStatus status() const;
    QUrl statusIcon() const;
    QString statusEmoji() const;
    QString statusMessage() const;
    bool isDesktopNotificationsAllowed() const;
    bool hasLocalFolder() const;
    bool isFeaturedAppEnabled() const;
    QString featuredAppIcon() const;
    QString featuredAppAccessibleName() const;
    QString avatarUrl() const;
    QUrl syncStatusIcon() const { return _syncStatusIcon; }
    bool syncStatusOk() const { return _syncStatusOk; }
    bool isConnected() const;
    bool needsToSignTermsOfService() const;
    QVariantList groupFolders() const { return _groupFolders; }
    bool canLogout() const;
    bool isAssistantEnabled() const;
    QString assistantQuestion() const { return _assistantQuestion; }
    QString assistantResponse() const { return _assistantResponse; }
    QString assistantError() const { return _assistantError; }
    QVariantList assistantMessages() const { return _assistantMessages; }
    bool assistantRequestInProgress() const { return _assistantRequestInProgress; }

    // --- refresh and push ---
    bool checkPushNotificationsAreReady();
    void connectPushNotifications() const;
    void updateSyncStatus();
    bool isNotificationRefreshTimerActive() const { return _notificationRefreshTimer.isActive(); }
    int notificationRequestsRunning() const { return _notificationRequestsRunning; }
    bool isNotificationFetchRunning() const { return _notificationFetchRunning; }

    // --- account actions of the account menu ---
    void login() const;
    void logout() const;
    // Deletes the account through the account manager and saves the rest.
    void removeAccount() const;
    // The account is gone: every timer stops, nothing is fetched any more and
    // sync reports are no longer taken. Cannot be undone.
    void retire();
    bool isRetired() const { return _retired; }

    // --- sync results ---
    void processCompletedSyncItem(const Folder *folder, const SyncFileItemPtr &item);
    void openFolderLocallyOrInBrowser(const QString &fullRemotePath);

Q_SIGNALS:
    void nameChanged();
    void hasLocalFolderChanged();
    void featuredAppChanged();
    void avatarChanged();
    void accountStateChanged();
    void statusChanged();
    void desktopNotificationsAllowedChanged();
    void headerColorChanged();
    void headerTextColorChanged();
    void accentColorChanged();
    void syncStatusChanged();
    void sendReplyMessage(int activityIndex, const QString &conversationToken, const QString &message, const QString &replyTo);
    void groupFoldersChanged();
    void assistantStateChanged();
    void assistantQuestionChanged();
    void assistantResponseChanged();
    void assistantErrorChanged();
    void assistantMessagesChanged();
    void assistantRequestInProgressChanged();

    // What the tray icon object shows for this user; the tray connects them.
    // A chat message with its conversation, to be shown with a reply field.
    void parloMessageReceived(const QString &subject, const QString &message, const QString &conversationToken,
        const QString &messageId, FHX::AccountState *accountState);
    // An incoming call that may ring now.
    void incomingCall(const FHX::Activity &activity, FHX::AccountState *accountState);
    // A row asked for the settings dialog.
    void openSettingsRequested();

public Q_SLOTS:
    // --- sync results ---
    void slotItemCompleted(const QString &folder, const FHX::SyncFileItemPtr &item);
    void slotProgressInfo(const QString &folder, const FHX::ProgressInfo &progress);
    void slotAddError(const QString &folderAlias, const QString &message, FHX::ErrorCategory category);
    void slotAddErrorToGui(const QString &folderAlias, FHX::SyncFileItem::Status status, const QString &errorMessage,
        const QString &subject, FHX::ErrorCategory category);

    // --- server notifications ---
    void slotSendNotificationRequest(const QString &accountName, const QString &link, const QByteArray &verb, int row);
    void slotBuildNotificationDisplay(const FHX::ActivityList &list);
    void slotNotificationFetchFinished();
    void slotBuildIncomingCallDialogs(const FHX::ActivityList &list);
    void slotRefreshNotifications();

    // --- refresh ---
    void slotRefreshActivities();
    void slotRefresh();
    void slotRefreshUserStatus();
    void slotRefreshImmediately();
    void setNotificationRefreshInterval(std::chrono::milliseconds interval);
    void slotRebuildNavigationAppList();

    void slotSendReplyMessage(int activityIndex, const QString &conversationToken, const QString &message, const QString &replyTo);
    void forceSyncNow() const;
    // Lifts the pause of this account's folders; each then syncs what
    // changed meanwhile.
    void resumeSync() const;

    // --- team folders ---
    void slotAccountCapabilitiesChangedRefreshGroupFolders();
    void slotFetchGroupFolders();

    // --- assistant ---
    Q_INVOKABLE void submitAssistantQuestion(const QString &question);
    Q_INVOKABLE void clearAssistantResponse();

    void updateCertificateMigrationActivity();

private Q_SLOTS:
    void slotPushNotificationsReady();
    void slotDisconnectPushNotifications();
    void slotReceivedPushFilesChanges(FHX::Account *account);
    void slotReceivedPushFileIdsChanges(FHX::Account *account, const QList<qint64> &fileIds);
    void slotReceivedPushNotification(FHX::Account *account);
    void slotReceivedPushActivity(FHX::Account *account);

    void slotCheckExpiredActivities();

    void slotGroupFoldersFetched(QNetworkReply *reply);
    void slotQuotaChanged(int64_t usedBytes, int64_t availableBytes);

    void slotAssistantPoll();
    void slotAssistantTaskTypesFetched(const QJsonDocument &json, int statusCode);
    void slotAssistantTasksFetched(const QJsonDocument &json, int statusCode);
    void slotAssistantTaskScheduled(const QJsonDocument &json, int statusCode);
    void slotAssistantTaskDeleted(int statusCode);
    void slotAssistantRequestError(const QString &context, int statusCode);

    void checkNotifiedNotifications();
    void showDesktopNotification(const QString &title, const QString &message, qlonglong notificationId);
    void showDesktopNotification(const FHX::Activity &activity);
    void showDesktopNotification(const FHX::ActivityList &activityList);
    void showDesktopParloNotification(const FHX::Activity &activity);

private:
    // One notification action on its way to the server.
    struct NotificationRequest
    {
        // The row that asked, found again by identity when the answer comes.
        Activity activity;
        bool ended = false;
    };

    bool desktopNotificationPermitted(qint64 notificationId);
    bool isNotificationRemembered(qint64 notificationId);
    void endNotificationRequest(const std::shared_ptr<NotificationRequest> &request, int replyCode);
    void notificationRequestFinished(const std::shared_ptr<NotificationRequest> &request, int statusCode);
    // A notification action with an empty verb whose link is the local path
    // of one of this account's folders retries that folder at once.
    bool forceSyncOfFolderAt(const QString &localPath);

    void appendTeamFolderFromMountPoint(const QString &mountPoint);
    void prependSyncFolderEntry();

    void setAssistantError(const QString &text);
    void finishAssistantRequest();
    QStringList assistantHistory() const;

    bool isUnsolvableConflict(const SyncFileItemPtr &item) const;
    // One desktop notification for the names of the folder's finished run
    // that cannot be synced, of the files not told about before.
    void notifyRefusedNames(const QString &folderAlias);
    void addPreview(Activity *activity, const Folder *folder, const SyncFileItemPtr &item);

    // Steady milliseconds and wall time on the account state's clock, which
    // tests step.
    qint64 steadyMsecs() const;
    QDateTime now() const;

    AccountStatePtr _accountState;
    bool _isCurrent = false;
    bool _retired = false;
    ActivityListModel *_activityModel = nullptr;
    UnifiedSearchResultsListModel *_searchResultsModel = nullptr;
    QVariantList _groupFolders;

    QTimer _expiryCheckTimer;
    QTimer _notificationRefreshTimer;
    // Steady milliseconds of the last full refresh; -1 when none counts.
    qint64 _lastFullRefreshMsecs = -1;

    // Steady milliseconds of the last single desktop notification; -1 before it.
    qint64 _lastDesktopNotificationMsecs = -1;
    QSet<qint64> _notifiedNotificationIds;
    // The items of each folder's current run whose names cannot be synced,
    // with the ids of their rows.
    struct RefusedName
    {
        QString file;
        qint64 notificationId = 0;
    };
    QHash<QString, QList<RefusedName>> _refusedNamesOfRun;
    QMimeDatabase _mimeDatabase;
    int _notificationRequestsRunning = 0;
    bool _notificationFetchRunning = false;

    int _lastQuotaPercent = 0;
    Activity _lastQuotaActivity;

    QPointer<OcsAssistantConnector> _assistantConnector;
    QTimer _assistantPollTimer;
    int _assistantPollAttempts = 0;
    // The task this conversation scheduled and has not deleted yet; -1 when
    // there is none.
    qint64 _assistantTaskId = -1;
    QString _assistantTaskType;
    QString _assistantQuestion;
    QString _assistantResponse;
    QString _assistantError;
    QVariantList _assistantMessages;
    bool _assistantRequestInProgress = false;

    QUrl _syncStatusIcon;
    bool _syncStatusOk = true;
};

// Readers of the assistant's replies.
// The task type to ask with: the chat type when offered, else plain text;
// empty when neither is.
QString assistantTaskTypeIdFromResponse(const QJsonDocument &json);
// The id of the task a schedule reply names; -1 when it names none.
qint64 assistantTaskIdFromResponse(const QJsonDocument &json);
bool assistantTaskStillRunning(const QJsonObject &task);
// The answer text of a task; empty when it has none.
QString assistantOutputText(const QJsonObject &task);

// "You created %1" and its sisters, by the file action of a synced row.
QString fileActionMessage(const QString &fileAction, const QString &fileName);

} // namespace FHX

Q_DECLARE_METATYPE(FHX::User *)
