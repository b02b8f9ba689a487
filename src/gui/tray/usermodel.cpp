/*
 * Keeps one User per account as the rows of the tray's account list and tracks which of them is
 * current. Accounts come in through the AccountManager's signals and addUser(), and leave through
 * removeUserRow(). Signals of a User become dataChanged for the roles they touch. The selection is
 * held twice, in _currentUserRow and as a flag in each User, and setCurrentUserId() is where it
 * moves. Ids are mostly row numbers, which shift when a row goes; avatarById() takes an account id
 * instead.
 */
#include "tray/usermodel.h"

#include "account/account.h"
#include "accounts/accountapp.h"
#include "accounts/accountmanager.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "widgets/guiutility.h"

#include "common/utility.h"
#include "config/configfile.h"
#include "services/userstatusconnector.h"

#include <QtCore/QLoggingCategory>
#include <QtGui/QDesktopServices>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>

#include <algorithm>

namespace FHX {

Q_LOGGING_CATEGORY(lcUserModel, "stratovel.gui.tray.usermodel", QtInfoMsg)

namespace {
    // One folder of the account with Problem, Error or SetupError is enough. An account that is
    // not connected does not count, whatever its folders last reported.
    bool hasSyncError(const User *user)
    {
        const AccountStatePtr state = user->accountState();
        FolderMan *folderMan = FolderMan::instance();
        if (!state || !state->isConnected() || !folderMan) {
            return false;
        }
        const auto folders = folderMan->map();
        for (Folder *folder : folders) {
            if (folder->accountState() != state.data()) {
                continue;
            }
            const SyncResult::Status status = User::folderTrayStatus(folder->syncResult());
            if (status == SyncResult::Problem || status == SyncResult::Error || status == SyncResult::SetupError) {
                return true;
            }
        }
        return false;
    }
}

UserModel *UserModel::instance()
{
    static auto *model = new UserModel();
    return model;
}

// Builds the list at once if accounts are already there; otherwise the first build waits for
// accountListInitialized.
UserModel::UserModel(QObject *parent)
    : QAbstractListModel(parent)
{
    if (!AccountManager::instance()->accounts().isEmpty()) {
        initUserList();
    }
    if (FolderMan *folderMan = FolderMan::instance()) {
        connect(folderMan, &FolderMan::folderListChanged, this, &UserModel::updateSyncErrorUsers);
        connect(folderMan, &FolderMan::folderSyncStateChange, this, &UserModel::updateSyncErrorUsers);
    }
    // Single additions are ignored before the first build, since initUserList() takes in all
    // accounts together. Later the whole list is walked again, which adds just the new one because
    // addUser() skips accounts already listed.
    connect(AccountManager::instance(), &AccountManager::accountAdded, this, [this] {
        if (!_initialBuildPending) {
            buildUserList();
        }
    });
    connect(AccountManager::instance(), &AccountManager::accountListInitialized, this, &UserModel::initUserList);
    connect(AccountManager::instance(), &AccountManager::accountRemoved, this, &UserModel::slotAccountRemoved);
}

UserModel::~UserModel() = default;

// The body runs once, either from the constructor or on accountListInitialized, whichever comes
// first with work to do. It selects the account used last, or row 0 if that one is not listed any
// more.
void UserModel::initUserList()
{
    if (!_initialBuildPending) {
        return;
    }
    buildUserList();
    if (!_users.isEmpty()) {
        const unsigned int lastSelected = ConfigFile().lastSelectedAccount();
        for (int row = 0; row < _users.size(); ++row) {
            if (_users.at(row)->account()->id().toUInt() == lastSelected) {
                setCurrentUserId(row);
            }
        }
        if (_currentUserRow < 0) {
            setCurrentUserId(0);
        }
    }
    // Cleared only at the end. Were it false during buildUserList(), addUser() would select row 0
    // by itself, and setCurrentUserId() would overwrite the stored last account before it is read
    // above.
    _initialBuildPending = false;
}

void UserModel::buildUserList()
{
    const auto accounts = AccountManager::instance()->accounts();
    for (AccountStatePtr state : accounts) {
        addUser(state, false);
    }
}

// Adds a row unless the state is null or its account is listed already. The sync error rows are
// brought up to date in either case.
void UserModel::addUser(AccountStatePtr &user, const bool &isCurrent)
{
    const AccountPtr account = user ? user->account() : AccountPtr();
    const bool listed = std::any_of(_users.cbegin(), _users.cend(), [&account](const User *existing) {
        return existing->account() == account;
    });
    if (user && !listed) {
        const int row = rowCount();
        beginInsertRows(QModelIndex(), row, row);
        auto *newUser = new User(user, isCurrent);
        // The lambdas hold the User and not its row, because rows shift when an account is
        // removed; emitRowChanged() looks the row up each time.
        connect(newUser, &User::avatarChanged, this, [this, newUser] { emitRowChanged(newUser, {AvatarRole}); });
        connect(newUser, &User::statusChanged, this, [this, newUser] {
            emitRowChanged(newUser, {StatusRole, StatusIconRole, StatusEmojiRole, StatusMessageRole});
        });
        connect(newUser, &User::desktopNotificationsAllowedChanged, this,
            [this, newUser] { emitRowChanged(newUser, {DesktopNotificationsAllowedRole}); });
        connect(newUser, &User::accountStateChanged, this, [this, newUser] { emitRowChanged(newUser, {IsConnectedRole}); });
        connect(newUser, &User::accountStateChanged, this, &UserModel::updateSyncErrorUsers);
        connect(newUser, &User::syncStatusChanged, this,
            [this, newUser] { emitRowChanged(newUser, {SyncStatusIconRole, SyncStatusOkRole}); });
        // Must come before the selection below: setCurrentUserId() ignores a row past the end of
        // the list.
        _users.append(newUser);
        // After startup, an account added to an empty list is selected at once, so that there is a
        // current user. During the first build initUserList() makes the choice.
        if (isCurrent || (_currentUserRow < 0 && !_initialBuildPending)) {
            setCurrentUserId(row);
        }
        endInsertRows();
        newUser->setNotificationRefreshInterval(ConfigFile().notificationRefreshInterval());
        Q_EMIT currentUserChanged();
    }
    updateSyncErrorUsers();
}

// A user already taken out of the list has no row, and its late signals end here.
void UserModel::emitRowChanged(const User *user, const QList<int> &roles)
{
    const int row = rowOfUser(user);
    if (row < 0) {
        return;
    }
    const QModelIndex changed = index(row);
    Q_EMIT dataChanged(changed, changed, roles);
}

int UserModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(_users.size());
}

QVariant UserModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.parent().isValid() || !isValidRow(index.row())) {
        return {};
    }
    const User *user = _users.at(index.row());
    switch (role) {
    case NameRole:
        return user->name();
    case ServerRole:
        return user->server(true);
    case ServerHasUserStatusRole:
        return user->serverHasUserStatus();
    case StatusRole:
        return QVariant::fromValue(user->status());
    case StatusIconRole:
        return user->statusIcon();
    case StatusEmojiRole:
        return user->statusEmoji();
    case StatusMessageRole:
        return user->statusMessage();
    case DesktopNotificationsAllowedRole:
        return user->isDesktopNotificationsAllowed();
    case AvatarRole:
        return user->avatarUrl();
    case IsCurrentUserRole:
        return user->isCurrentUser();
    case IsConnectedRole:
        return user->isConnected();
    // The id is the row, which is what login(), logout() and removeAccount() take, and not the
    // account's own id.
    case IdRole:
        return index.row();
    case CanLogoutRole:
        return user->canLogout();
    case RemoveAccountTextRole:
        return user->account()->isPublicShareLink() ? tr("Leave share") : tr("Remove account");
    case SyncStatusIconRole:
        return user->syncStatusIcon();
    case SyncStatusOkRole:
        return user->syncStatusOk();
    default:
        return {};
    }
}

QHash<int, QByteArray> UserModel::roleNames() const
{
    return {
        {NameRole, "name"},
        {ServerRole, "server"},
        {ServerHasUserStatusRole, "serverHasUserStatus"},
        {StatusRole, "status"},
        {StatusIconRole, "statusIcon"},
        {StatusEmojiRole, "statusEmoji"},
        {StatusMessageRole, "statusMessage"},
        {DesktopNotificationsAllowedRole, "desktopNotificationsAllowed"},
        {AvatarRole, "avatar"},
        {IsCurrentUserRole, "isCurrentUser"},
        {IsConnectedRole, "isConnected"},
        {IdRole, "id"},
        {CanLogoutRole, "canLogout"},
        {RemoveAccountTextRole, "removeAccountText"},
        {SyncStatusIconRole, "syncStatusIcon"},
        {SyncStatusOkRole, "syncStatusOk"},
    };
}

// Null when nothing is selected. The range check also covers the moment in removeUserRow() when
// the last row is gone but the selection has not moved yet.
User *UserModel::currentUser() const
{
    return isValidRow(_currentUserRow) ? _users.at(_currentUserRow) : nullptr;
}

User *UserModel::firstSyncErrorUser() const
{
    const int row = firstSyncErrorUserId();
    return isValidRow(row) ? _users.at(row) : nullptr;
}

ActivityListModel *UserModel::currentActivityModel() const
{
    User *user = currentUser();
    return user ? user->getActivityModel() : nullptr;
}

QList<AccountApp *> UserModel::appList() const
{
    User *user = currentUser();
    return user ? user->appList() : QList<AccountApp *>();
}

// Takes an account id, not a row. Account ids are strings, so the number is compared as text, 7 as
// "7". No match gives a null image.
QImage UserModel::avatarById(int id) const
{
    const QString wanted = QString::number(id);
    for (const User *user : _users) {
        if (user->account()->id() == wanted) {
            return user->avatar();
        }
    }
    return {};
}

// Compares account ids rather than pointers, so a different AccountState of the same account still
// finds its user.
User *UserModel::findUserForAccount(AccountState *account) const
{
    if (!account || !account->account()) {
        return nullptr;
    }
    const QString id = account->account()->id();
    for (User *user : _users) {
        if (user->account()->id() == id) {
            return user;
        }
    }
    return nullptr;
}

int UserModel::findUserIdForAccount(AccountState *account) const
{
    return rowOfUser(findUserForAccount(account));
}

QString UserModel::currentUserServer() const
{
    User *user = currentUser();
    return user ? user->server(true) : QString();
}

bool UserModel::isUserConnected(int id) const
{
    return isValidRow(id) && _users.at(id)->isConnected();
}

std::shared_ptr<UserStatusConnector> UserModel::userStatusConnector(int id) const
{
    return isValidRow(id) ? _users.at(id)->account()->userStatusConnector() : nullptr;
}

void UserModel::fetchCurrentActivityModel()
{
    if (User *user = currentUser()) {
        user->slotRefresh();
    }
}

void UserModel::openCurrentAccountLocalFolder()
{
    User *user = currentUser();
    Folder *folder = user ? user->getFolder() : nullptr;
    if (folder) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(folder->path()));
    }
}

void UserModel::openCurrentAccountServer()
{
    User *user = currentUser();
    if (!user) {
        return;
    }
    QString server = user->server(false);
    if (!server.startsWith(QLatin1String("http://")) && !server.startsWith(QLatin1String("https://"))) {
        server.prepend(QLatin1String("https://"));
    }
    QDesktopServices::openUrl(QUrl(server, QUrl::TolerantMode));
}

void UserModel::openCurrentAccountFolderFromTrayInfo(const QString &fullRemotePath)
{
    if (User *user = currentUser()) {
        user->openFolderLocallyOrInBrowser(fullRemotePath);
    }
}

void UserModel::openCurrentAccountFeaturedApp()
{
    User *user = currentUser();
    if (!user) {
        return;
    }
    if (!user->isFeaturedAppEnabled()) {
        qCWarning(lcUserModel) << "There is no feature app enabled on" << user->server(true);
        return;
    }
    if (AccountApp *app = user->parloApp()) {
        Utility::openBrowser(app->url());
    }
}

void UserModel::refreshSyncErrorUsers()
{
    updateSyncErrorUsers();
}

// Makes a row current. A negative id clears the selection, and an id past the end is ignored. When
// the flag has to move, it is taken from all users first, so that two are never current together.
void UserModel::setCurrentUserId(int id)
{
    if (id < 0) {
        if (id != _currentUserRow) {
            _currentUserRow = id;
            Q_EMIT currentUserChanged();
        }
        return;
    }
    if (id >= _users.size()) {
        return;
    }
    const bool wasCurrent = _users.at(id)->isCurrentUser();
    if (!wasCurrent) {
        for (User *user : std::as_const(_users)) {
            user->setCurrentUser(false);
        }
        _users.at(id)->setCurrentUser(true);
    }
    if (id != _currentUserRow) {
        // The account's own id is stored and not the row, since rows can differ at the next start;
        // initUserList() compares against this value.
        ConfigFile().setLastSelectedAccount(_users.at(id)->account()->id().toUInt());
        // The same row with its flag already set means nothing changed. The same row without the
        // flag is a real change: if row 1 of 3 is current and gets removed, the next user slides
        // into row 1, and listeners still have to be told.
        _currentUserRow = id;
    } else if (wasCurrent) {
        return;
    }
    Q_EMIT currentUserChanged();
}

void UserModel::login(int id)
{
    if (isValidRow(id)) {
        _users.at(id)->login();
    }
}

void UserModel::logout(int id)
{
    if (isValidRow(id)) {
        _users.at(id)->logout();
    }
}

// Asks the user before an account goes. exec() keeps events running while the box is open, so the
// list can change before it returns. Only a click on the first button counts as yes; closing the
// box is a no.
bool UserModel::confirmRemoval(const User *user) const
{
    // The account's folders go with it, and with them their files not downloaded.
    const auto folders = FolderMan::instance()->map();
    const bool placeholdersGo = std::any_of(folders.cbegin(), folders.cend(), [user](const Folder *folder) {
        return user->isFolderOfThisAccount(folder) && folder->placeholdersGoWithConnection();
    });
    // The name is escaped because the text is HTML: a "<" in it would otherwise be read as the
    // start of a tag.
    const QString text = tr("<p>Do you really want to remove the connection to the account <i>%1</i>?</p>").arg(Utility::escape(user->name()))
        + Folder::connectionRemovalNote(placeholdersGo);
    QMessageBox box(QMessageBox::Question, tr("Confirm Account Removal"), text, QMessageBox::NoButton, nullptr,
        Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    QPushButton *yes = box.addButton(tr("Remove connection"), QMessageBox::YesRole);
    box.addButton(tr("Cancel"), QMessageBox::NoRole);
    box.exec();
    return box.clickedButton() == yes;
}

void UserModel::removeAccount(int id)
{
    if (!isValidRow(id)) {
        return;
    }
    User *user = _users.at(id);
    if (!confirmRemoval(user)) {
        return;
    }
    // The row may have moved while the question was open.
    user->logout();
    user->removeAccount();
    // Removing the account from the manager took the row out already
    // (slotAccountRemoved); an account the manager did not know goes here.
    const int row = rowOfUser(user);
    if (row >= 0) {
        user->retire();
        removeUserRow(row);
    }
}

// Takes out the row once the manager has dropped the account, whether removeAccount() or something
// else caused it. The loop ends right after the removal, because the rows behind have moved up.
void UserModel::slotAccountRemoved(AccountState *accountState)
{
    for (int row = 0; row < _users.size(); ++row) {
        if (_users.at(row)->accountState().data() == accountState) {
            User *user = _users.at(row);
            user->retire();
            removeUserRow(row);
            return;
        }
    }
}

void UserModel::removeUserRow(int row)
{
    beginRemoveRows(QModelIndex(), row, row);
    // The user is kept: the window's views may still hold it for a moment.
    _users.removeAt(row);
    endRemoveRows();

    // The selection has to follow the shift. With no user left it becomes -1, with one left it
    // becomes 0. Take 4 users with row 3 current: removing row 1 moves the selection to 2, which
    // is still the same user, while removing row 3 itself selects row 2, since no row 3 is left.
    const int count = int(_users.size());
    if (count <= 1) {
        setCurrentUserId(count - 1);
    } else if (_currentUserRow > row) {
        setCurrentUserId(_currentUserRow - 1);
    } else if (_currentUserRow == row) {
        setCurrentUserId(row < count ? row : row - 1);
    }
    updateSyncErrorUsers();
}

// Collects the rows with sync errors in ascending order. Folder state changes come often during a
// sync, so the signal goes out only when the list of rows differs from the last one.
void UserModel::updateSyncErrorUsers()
{
    QList<int> rows;
    for (int row = 0; row < _users.size(); ++row) {
        if (hasSyncError(_users.at(row))) {
            rows.append(row);
        }
    }
    if (rows != _syncErrorUserRows) {
        _syncErrorUserRows = rows;
        Q_EMIT syncErrorUsersChanged();
    }
}

} // namespace FHX
