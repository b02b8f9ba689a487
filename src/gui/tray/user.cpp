/*
 * Serves the tray window with one account's state, most of it read afresh from the account
 * whenever a getter runs, so that the constructor mainly turns the account's signals into the
 * user's own. The sync status is the exception: it is folded from the account's folders, cached,
 * and announced when it changes. Refreshing follows one of two paths, chosen anew on each attempt:
 * server pushes when they are ready, otherwise a timer with a throttle. Retirement sets a flag
 * that the refresh methods test first, then stops the timers and cuts the connections from the
 * account, its state and the progress dispatcher.
 */
#include "tray/user.h"

#include "account/account.h"
#include "accounts/accountapp.h"
#include "accounts/accountmanager.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "tray/userappsmodel.h"

#include "config/configfile.h"
#include "config/theme.h"
#include "core/abstractcredentials.h"
#include "jobs/avatarjob.h"
#include "propagator/progressdispatcher.h"
#include "services/pushnotifications.h"

#include <QtCore/QLoggingCategory>

namespace FHX {

// With the threshold at info, the debug lines about throttling and the refresh timer stay silent
// until a logging rule enables them.
Q_LOGGING_CATEGORY(lcTrayUser, "stratovel.gui.tray.user", QtInfoMsg)

namespace {
    std::function<bool()> &trayWindowOpenQuery()
    {
        // A function-local static is built on first use, so setting the query does not depend on
        // the order in which globals are initialised. Every user shares this one query.
        static std::function<bool()> query;
        return query;
    }

}

// The account state must be initialised before the two models, since both are built from its raw
// pointer; the members' declaration order in the class ensures that, not the order of this list.
User::User(AccountStatePtr accountState, bool isCurrent, QObject *parent)
    : QObject(parent)
    , _accountState(std::move(accountState))
    , _isCurrent(isCurrent)
    , _activityModel(new ActivityListModel(_accountState.data(), this))
    , _searchResultsModel(new UnifiedSearchResultsListModel(_accountState.data(), this))
{
    // The dispatcher is a single instance shared by the users of every account. Its reports name a
    // folder, and that name is what a slot has to tell its own account's reports from others.
    ProgressDispatcher *dispatcher = ProgressDispatcher::instance();
    connect(dispatcher, &ProgressDispatcher::progressInfo, this, &User::slotProgressInfo);
    connect(dispatcher, &ProgressDispatcher::itemCompleted, this,
        [this](const QString &folder, const SyncFileItemPtr &item, ErrorCategory) { slotItemCompleted(folder, item); });
    connect(dispatcher, &ProgressDispatcher::syncError, this, &User::slotAddError);
    connect(dispatcher, &ProgressDispatcher::addErrorToGui, this, &User::slotAddErrorToGui);

    connect(&_notificationRefreshTimer, &QTimer::timeout, this, &User::slotRefresh);
    connect(&_expiryCheckTimer, &QTimer::timeout, this, &User::slotCheckExpiredActivities);

    AccountState *state = _accountState.data();
    // Direct, so that a reconnected account refreshes before the view learns
    // of the new state.
    connect(state, &AccountState::stateChanged, this, [this] {
            if (isConnected()) {
                slotRefreshImmediately();
            }
        }, Qt::DirectConnection);
    // Qt calls receivers in the order they were connected, so this line has to stay below the
    // refreshing lambda for the refresh to come before the view's update.
    connect(state, &AccountState::stateChanged, this, &User::accountStateChanged);
    connect(state, &AccountState::hasFetchedNavigationApps, this, &User::slotRebuildNavigationAppList);

    const AccountPtr acc = this->account();
    connect(acc.data(), &Account::accountChangedDisplayName, this, &User::nameChanged);
    connect(acc.data(), &Account::rootFolderQuotaChanged, this, &User::slotQuotaChanged);
    if (FolderMan *folderMan = FolderMan::instance()) {
        connect(folderMan, &FolderMan::folderListChanged, this, &User::hasLocalFolderChanged);
    }
    connect(acc.data(), &Account::accountChangedAvatar, this, &User::avatarChanged);
    connect(acc.data(), &Account::userStatusChanged, this, &User::statusChanged);
    connect(state, &AccountState::desktopNotificationsAllowedChanged, this, &User::desktopNotificationsAllowedChanged);
    // The colours and the assistant flag are not cached here. Announcing the change is enough,
    // because the getters ask the account again.
    connect(acc.data(), &Account::capabilitiesChanged, this, &User::headerColorChanged);
    connect(acc.data(), &Account::capabilitiesChanged, this, &User::headerTextColorChanged);
    connect(acc.data(), &Account::capabilitiesChanged, this, &User::accentColorChanged);
    connect(acc.data(), &Account::capabilitiesChanged, this, &User::assistantStateChanged);
    connect(acc.data(), &Account::capabilitiesChanged, this, &User::slotAccountCapabilitiesChangedRefreshGroupFolders);
    connect(_activityModel, &ActivityListModel::sendNotificationRequest, this, &User::slotSendNotificationRequest);
    connect(_activityModel, &ActivityListModel::showSettingsDialog, this, &User::openSettingsRequested);
    connect(this, &User::sendReplyMessage, this, &User::slotSendReplyMessage);
    connect(acc.data(), &Account::userCertificateNeedsMigrationChanged, this, &User::updateCertificateMigrationActivity);

    // The timer repeats until it is stopped. With 2000 ms between polls, the limit of 60 attempts
    // amounts to about two minutes.
    _assistantPollTimer.setInterval(assistantPollIntervalMsec);
    _assistantPollTimer.setSingleShot(false);
    connect(&_assistantPollTimer, &QTimer::timeout, this, &User::slotAssistantPoll);

    if (FolderMan *folderMan = FolderMan::instance()) {
        // A null folder is taken as a change that may concern this account, so it recomputes as
        // well; a folder of another account is ignored.
        connect(folderMan, &FolderMan::folderSyncStateChange, this, [this](Folder *folder) {
            if (!folder || folder->accountState() == _accountState.data()) {
                updateSyncStatus();
            }
        });
        connect(folderMan, &FolderMan::folderListChanged, this, &User::updateSyncStatus);
    }
    // Connectivity decides the icon before the folders do, so losing or regaining the connection
    // must recompute it even if no folder changed.
    connect(state, &AccountState::isConnectedChanged, this, &User::updateSyncStatus);

    updateSyncStatus();
}

User::~User() = default;

// Success and Problem are both judged by whether items are left for the user: a run that ended in
// Success with such items shows as Problem, and a Problem without them shows as Success. Errors,
// pauses and the remaining states pass through unchanged.
SyncResult::Status User::folderTrayStatus(const SyncResult &result)
{
    switch (result.status()) {
    case SyncResult::Success:
    case SyncResult::Problem:
        return result.hasItemsForTheUser() ? SyncResult::Problem : SyncResult::Success;
    case SyncResult::Undefined:
    case SyncResult::SyncPrepare:
        return SyncResult::SyncRunning;
    default:
        return result.status();
    }
}

void User::setTrayWindowOpenQuery(std::function<bool()> isOpen)
{
    trayWindowOpenQuery() = std::move(isOpen);
}

// Calling an empty std::function throws, hence the test before the call.
bool User::isTrayWindowOpen()
{
    const auto &query = trayWindowOpenQuery();
    return query && query();
}

// Gives a null pointer when there is no account state. Many getters below dereference the result
// directly and so rely on the state being set.
AccountPtr User::account() const
{
    return _accountState ? _accountState->account() : AccountPtr();
}

AccountStatePtr User::accountState() const
{
    return _accountState;
}

QList<AccountApp *> User::appList() const
{
    return _accountState ? _accountState->appList() : QList<AccountApp *>();
}

AccountApp *User::parloApp() const
{
    return _accountState ? _accountState->findApp(QStringLiteral("confab")) : nullptr;
}

QImage User::avatar() const
{
    return AvatarJob::makeCircularAvatar(account()->avatar());
}

Folder *User::getFolder() const
{
    FolderMan *folderMan = FolderMan::instance();
    if (!folderMan) {
        return nullptr;
    }
    // Iterates over a local copy of the map, and the first match wins.
    const auto folders = folderMan->map();
    for (Folder *folder : folders) {
        if (folder->accountState() == _accountState.data()) {
            return folder;
        }
    }
    return nullptr;
}

bool User::isFolderOfThisAccount(const Folder *folder) const
{
    return folder && folder->accountState() == _accountState.data();
}

QString User::name() const
{
    const AccountPtr acc = account();
    return acc->isPublicShareLink() ? tr("Public Share Link") : acc->prettyName();
}

// The server property uses the default argument and so gets the shortened form. For a public share
// link the user name is dropped from the address first, so that "token@host" reads "host".
QString User::server(bool shortened) const
{
    QUrl url = account()->url();
    if (account()->isPublicShareLink()) {
        url.setUserName({});
    }
    QString text = url.toString();
    if (shortened) {
        text.replace(QLatin1String("https://"), QString());
        text.replace(QLatin1String("http://"), QString());
    }
    return text;
}

QColor User::headerColor() const
{
    return account()->headerColor();
}

QColor User::headerTextColor() const
{
    return account()->headerTextColor();
}

QColor User::accentColor() const
{
    return account()->accentColor();
}

bool User::serverHasUserStatus() const
{
    return account()->capabilities().userStatus();
}

namespace {
    // Falls back to a default-constructed status when the account or its connector is missing,
    // which spares the four status getters their own null checks.
    UserStatus statusOf(const AccountPtr &account)
    {
        const auto connector = account ? account->userStatusConnector() : nullptr;
        return connector ? connector->userStatus() : UserStatus();
    }
}

UserStatus::OnlineStatus User::status() const
{
    return statusOf(account()).state();
}

QUrl User::statusIcon() const
{
    return statusOf(account()).stateIcon();
}

QString User::statusEmoji() const
{
    return statusOf(account()).icon();
}

QString User::statusMessage() const
{
    return statusOf(account()).message();
}

bool User::isDesktopNotificationsAllowed() const
{
    return _accountState && _accountState->isDesktopNotificationsAllowed();
}

bool User::hasLocalFolder() const
{
    return getFolder() != nullptr;
}

bool User::isFeaturedAppEnabled() const
{
    return isAssistantEnabled();
}

QString User::featuredAppIcon() const
{
    return QStringLiteral("image://svgimage-custom-color/sv-assistant-app.svg");
}

QString User::featuredAppAccessibleName() const
{
    //: The placeholder will be the application name. Please keep it
    return tr("Open %1 Assistant").arg(QStringLiteral("Tessarine"));
}

// The URL carries the account id, not the picture; an empty string tells the view that there is no
// avatar to ask for.
QString User::avatarUrl() const
{
    if (avatar().isNull()) {
        return {};
    }
    return QStringLiteral("image://avatars/") + account()->id();
}

bool User::isConnected() const
{
    return _accountState && _accountState->connectionStatus() == ConnectionValidator::Connected;
}

bool User::needsToSignTermsOfService() const
{
    return _accountState && _accountState->connectionStatus() == ConnectionValidator::NeedToSignTermsOfService;
}

bool User::canLogout() const
{
    return !account()->isPublicShareLink();
}

bool User::isAssistantEnabled() const
{
    return account()->capabilities().svAssistantEnabled();
}

// Folds the folders' states into one icon by severity: error, warning, paused, syncing, ok.
// Folders that are paused, running and in Problem together give the warning icon.
void User::updateSyncStatus()
{
    QUrl icon;
    bool ok = false;
    FolderMan *folderMan = FolderMan::instance();
    if (!_accountState || !_accountState->isConnected()) {
        icon = Theme::instance()->offline();
    } else if (!folderMan || folderMan->map().isEmpty()) {
        // Having no folders counts as fine. An account whose folders are merely absent from a
        // non-empty map ends up the same, as no flag gets set in the loop.
        icon = Theme::instance()->ok();
        ok = true;
    } else {
        bool error = false;
        bool warning = false;
        bool paused = false;
        bool syncing = false;
        const auto folders = folderMan->map();
        // The loop gathers flags and picks no icon itself, so the outcome does not depend on the
        // order of the folders.
        for (Folder *folder : folders) {
            if (folder->accountState() != _accountState.data()) {
                continue;
            }
            switch (folderTrayStatus(folder->syncResult())) {
            case SyncResult::Problem:
                warning = true;
                break;
            case SyncResult::NotYetStarted:
            case SyncResult::SyncRunning:
                syncing = true;
                break;
            case SyncResult::SyncAbortRequested:
            case SyncResult::Paused:
                paused = true;
                break;
            case SyncResult::Error:
            case SyncResult::SetupError:
                error = true;
                break;
            default:
                break;
            }
        }
        if (error) {
            icon = Theme::instance()->error();
        } else if (warning) {
            icon = Theme::instance()->warning();
        } else if (paused) {
            icon = Theme::instance()->pause();
        } else if (syncing) {
            icon = Theme::instance()->sync();
        } else {
            icon = Theme::instance()->ok();
            ok = true;
        }
    }
    // This runs on every folder state change, so the signal is held back unless the icon or the
    // flag really differs.
    if (icon != _syncStatusIcon || ok != _syncStatusOk) {
        _syncStatusIcon = icon;
        _syncStatusOk = ok;
        Q_EMIT syncStatusChanged();
    }
}

// More than a query: when push covers both activities and notifications and is ready, it also
// connects the push slots. Otherwise it waits for the ready signal and returns false, which tells
// the caller to poll.
bool User::checkPushNotificationsAreReady()
{
    const AccountPtr acc = account();
    PushNotifications *push = acc->pushNotifications();
    const PushNotificationTypes kinds = acc->capabilities().availablePushNotifications();
    if (kinds.testFlag(PushNotificationType::Activities) && kinds.testFlag(PushNotificationType::Notifications) && push
        && push->isReady()) {
        connectPushNotifications();
        return true;
    }
    // Each refresh may come through here again; the unique connection keeps the slot from running
    // several times per signal.
    connect(acc.data(), &Account::pushNotificationsReady, this, &User::slotPushNotificationsReady, Qt::UniqueConnection);
    return false;
}

void User::connectPushNotifications() const
{
    const AccountPtr acc = account();
    auto *self = const_cast<User *>(this);
    connect(acc.data(), &Account::pushNotificationsDisabled, self, &User::slotDisconnectPushNotifications, Qt::UniqueConnection);
    if (PushNotifications *push = acc->pushNotifications()) {
        connect(push, &PushNotifications::notificationsChanged, self, &User::slotReceivedPushNotification, Qt::UniqueConnection);
        connect(push, &PushNotifications::activitiesChanged, self, &User::slotReceivedPushActivity, Qt::UniqueConnection);
        connect(push, &PushNotifications::filesChanged, self, &User::slotReceivedPushFilesChanges, Qt::UniqueConnection);
        connect(push, &PushNotifications::fileIdsChanged, self, &User::slotReceivedPushFileIdsChanges, Qt::UniqueConnection);
    }
}

void User::setNotificationRefreshInterval(std::chrono::milliseconds interval)
{
    // The retired flag must be tested first, because the push check would reconnect signals that
    // retire() has cut.
    if (_retired || checkPushNotificationsAreReady()) {
        return;
    }
    qCDebug(lcTrayUser) << "Starting Notification refresh timer with " << interval.count() / 1000 << " sec interval";
    _notificationRefreshTimer.start(interval);
}

// The user status is fetched on every call while connected, ahead of the push check and the
// throttle. Activities and notifications are what the throttle limits.
void User::slotRefresh()
{
    if (_retired) {
        return;
    }
    slotRefreshUserStatus();

    if (checkPushNotificationsAreReady()) {
        slotRefreshActivities();
        // Clearing the stamp lets the first poll after push drops out run at once, without waiting
        // for the throttle.
        _lastFullRefreshMsecs = -1;
        return;
    }

    if (_lastFullRefreshMsecs >= 0) {
        // With a last refresh at 100000 ms, a call at 110000 is skipped, while one at 115000 goes
        // through, as 15000 is not below the limit.
        const qint64 elapsed = steadyMsecs() - _lastFullRefreshMsecs;
        if (elapsed < refreshThrottleMsec) {
            qCDebug(lcTrayUser) << "Do not check as last check is only secs ago: " << elapsed / 1000;
            return;
        }
    }
    // The stamp is set only when connected, so an attempt made offline does not delay the next
    // one.
    if (_accountState && _accountState->isConnected()) {
        slotRefreshActivities();
        slotRefreshNotifications();
        _lastFullRefreshMsecs = steadyMsecs();
    }
}

// Bypasses the throttle and leaves its stamp alone, so a regular refresh may follow right after.
// Notifications are requested even with the tray window closed; activities are not.
void User::slotRefreshImmediately()
{
    if (_retired) {
        return;
    }
    if (_accountState && _accountState->isConnected() && isTrayWindowOpen()) {
        slotRefreshActivities();
    }
    slotRefreshNotifications();
}

void User::slotRefreshActivities()
{
    if (!_retired && _accountState && _accountState->isConnected() && isTrayWindowOpen()) {
        _activityModel->slotRefreshActivity();
    }
}

void User::slotRefreshUserStatus()
{
    if (_retired || !_accountState || !_accountState->isConnected()) {
        return;
    }
    if (const auto connector = account()->userStatusConnector()) {
        connector->fetchUserStatus();
    }
}

// Acts on the folder getFolder() finds first, and does nothing for an account without one.
void User::forceSyncNow() const
{
    Folder *folder = getFolder();
    if (folder && FolderMan::instance()) {
        FolderMan::instance()->forceSyncForFolder(folder);
    }
}

void User::resumeSync() const
{
    if (!FolderMan::instance()) {
        return;
    }
    // The loop walks a copy, so changes to the folder map caused by lifting a pause cannot
    // invalidate it.
    const Folder::Map folders = FolderMan::instance()->map();
    for (Folder *folder : folders) {
        // The scheduler queues a folder whose pause is lifted.
        if (isFolderOfThisAccount(folder) && folder->syncPaused()) {
            folder->setSyncPaused(false);
        }
    }
}

void User::slotRebuildNavigationAppList()
{
    Q_EMIT featuredAppChanged();
    UserAppsModel::instance()->buildAppList();
}

void User::login() const
{
    // Earlier certificate refusals are cleared before signing in, so they do not carry over into
    // the new attempt.
    account()->resetRejectedCertificates();
    _accountState->signIn();
}

void User::logout() const
{
    _accountState->signOut();
}

void User::removeAccount() const
{
    // Deletion has to come before saving, or the account would be written out again.
    AccountManager::instance()->deleteAccount(_accountState.data());
    AccountManager::instance()->save();
}

void User::retire()
{
    if (_retired) {
        return;
    }
    // The flag is set before anything is torn down, so a refresh slot reached from here on returns
    // early. A second call changes nothing.
    _retired = true;
    _notificationRefreshTimer.stop();
    _expiryCheckTimer.stop();
    _assistantPollTimer.stop();
    // Nothing of the account reaches this user any more: no push, no
    // capability change, no sync report.
    if (const AccountPtr acc = account()) {
        // Null for signal and slot drops every connection from this sender to the user, including
        // lambdas that have the user as context object.
        disconnect(acc.data(), nullptr, this, nullptr);
        if (PushNotifications *push = acc->pushNotifications()) {
            disconnect(push, nullptr, this, nullptr);
        }
    }
    disconnect(ProgressDispatcher::instance(), nullptr, this, nullptr);
    // Only the signals are cut; the account state pointer is kept, so the getters can still read
    // the account afterwards.
    disconnect(_accountState.data(), nullptr, this, nullptr);
    qCInfo(lcTrayUser) << "The account" << account()->displayName() << "is gone; its tray user stops";
}

// Throttling measures elapsed time on the steady clock, which adjustments of the wall clock do not
// affect.
qint64 User::steadyMsecs() const
{
    return _accountState ? _accountState->clock()->steadyMsecs() : ConnectionClock::system()->steadyMsecs();
}

// The clock supplies UTC, converted here to the local time zone.
QDateTime User::now() const
{
    const auto clock = _accountState ? _accountState->clock() : ConnectionClock::system();
    return clock->currentDateTimeUtc().toLocalTime();
}

} // namespace FHX
