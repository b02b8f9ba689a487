#pragma once

#include "accounts/accountstate.h"
#include "tray/user.h"

#include <QtCore/QAbstractListModel>
#include <QtCore/QList>
#include <QtCore/QLoggingCategory>
#include <QtGui/QImage>

#include <memory>

namespace FHX {

class AccountApp;
class ActivityListModel;
class UserStatusConnector;

Q_DECLARE_LOGGING_CATEGORY(lcUserModel)

// The tray window's list of accounts: one row per account, backed by its
// User. Keeps one account current (remembered across restarts) and knows
// which accounts have sync errors for the window's warning banner.
//
// One per process, on the GUI thread.
class UserModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(FHX::User *currentUser READ currentUser NOTIFY currentUserChanged)
    Q_PROPERTY(int currentUserId READ currentUserId WRITE setCurrentUserId NOTIFY currentUserChanged)
    Q_PROPERTY(bool hasSyncErrors READ hasSyncErrors NOTIFY syncErrorUsersChanged)
    Q_PROPERTY(int syncErrorUserCount READ syncErrorUserCount NOTIFY syncErrorUsersChanged)
    Q_PROPERTY(int firstSyncErrorUserId READ firstSyncErrorUserId NOTIFY syncErrorUsersChanged)
    Q_PROPERTY(FHX::User *firstSyncErrorUser READ firstSyncErrorUser NOTIFY syncErrorUsersChanged)

public:
    enum UserRoles {
        NameRole = Qt::UserRole + 1,
        ServerRole,
        ServerHasUserStatusRole,
        StatusRole,
        StatusIconRole,
        StatusEmojiRole,
        StatusMessageRole,
        DesktopNotificationsAllowedRole,
        AvatarRole,
        IsCurrentUserRole,
        IsConnectedRole,
        IdRole,
        CanLogoutRole,
        RemoveAccountTextRole,
        SyncStatusIconRole,
        SyncStatusOkRole,
    };
    Q_ENUM(UserRoles)

    static UserModel *instance();
    ~UserModel() override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    User *currentUser() const;
    // The user of `row`; null outside the list.
    User *userAt(int row) const { return row >= 0 && row < _users.size() ? _users.at(row) : nullptr; }
    int currentUserId() const { return _currentUserRow; }
    bool hasSyncErrors() const { return !_syncErrorUserRows.isEmpty(); }
    int syncErrorUserCount() const { return int(_syncErrorUserRows.size()); }
    int firstSyncErrorUserId() const { return _syncErrorUserRows.isEmpty() ? -1 : _syncErrorUserRows.constFirst(); }
    User *firstSyncErrorUser() const;

    ActivityListModel *currentActivityModel() const;
    QList<AccountApp *> appList() const;
    QImage avatarById(int id) const;
    User *findUserForAccount(AccountState *account) const;
    int findUserIdForAccount(AccountState *account) const;
    void addUser(AccountStatePtr &user, const bool &isCurrent = false);

    Q_INVOKABLE int numUsers() const { return int(_users.size()); }
    Q_INVOKABLE QString currentUserServer() const;
    Q_INVOKABLE bool isUserConnected(int id) const;
    Q_INVOKABLE std::shared_ptr<FHX::UserStatusConnector> userStatusConnector(int id) const;

Q_SIGNALS:
    void addAccount();
    void currentUserChanged();
    void syncErrorUsersChanged();

public Q_SLOTS:
    void fetchCurrentActivityModel();
    void openCurrentAccountLocalFolder();
    void openCurrentAccountServer();
    void openCurrentAccountFolderFromTrayInfo(const QString &fullRemotePath);
    void openCurrentAccountFeaturedApp();
    void refreshSyncErrorUsers();
    void setCurrentUserId(int id);
    void login(int id);
    void logout(int id);
    void removeAccount(int id);

private Q_SLOTS:
    void initUserList();
    void buildUserList();
    void updateSyncErrorUsers();
    // An account went from the account manager by any road (the account
    // menu, a remote wipe, a failed set-up): its row goes and its user stops.
    void slotAccountRemoved(FHX::AccountState *accountState);

private:
    explicit UserModel(QObject *parent = nullptr);
    bool isValidRow(int row) const { return row >= 0 && row < _users.size(); }
    int rowOfUser(const User *user) const { return int(_users.indexOf(const_cast<User *>(user))); }
    void emitRowChanged(const User *user, const QList<int> &roles);
    // Takes the row out and chooses the new current row.
    void removeUserRow(int row);
    bool confirmRemoval(const User *user) const;

    QList<User *> _users;
    int _currentUserRow = -1;
    bool _initialBuildPending = true;
    QList<int> _syncErrorUserRows;
};

} // namespace FHX
