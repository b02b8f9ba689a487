#pragma once

#include "accounts/accountstate.h"

#include "account/accountfwd.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>

class QNetworkAccessManager;
class QNetworkReply;

namespace FHX {

// Asks the server, when it has rejected the account's credentials, whether
// this device's data of the account is to be wiped, and if so removes the
// account and tells the server once the wipe is done. The check and the
// confirmation prove the device with the app password alone, so they go out
// through an access manager of their own that carries none of the account's
// credentials or cookies.
//
// Each account state makes one. It stays until the confirmation has been
// answered, which is after the account and its state are gone: the state
// hands it over with release() instead of deleting it.
class RemoteWipe : public QObject
{
    Q_OBJECT

public:
    explicit RemoteWipe(const AccountPtr &account, QObject *parent = nullptr);
    ~RemoteWipe() override;

    // Deletes the object now, or once the confirmation that is owed or under
    // way has been answered.
    void release();

Q_SIGNALS:
    // The server asked for the wipe of the account whose state is given.
    void authorized(FHX::AccountState *accountState);

public Q_SLOTS:
    void startCheckJobWithAppPassword(const QString &appPassword);

private Q_SLOTS:
    void slotCheckJob();
    // The folder manager has wiped the folders of an account (not always
    // this one's); the account goes only when all of its folders went.
    void slotWipeDone(FHX::AccountState *accountState, bool dataWiped);
    void notifyServerSuccess();
    void slotNotifyServerSuccessFinished();

private:
    // The state the account manager holds for this very account (not one
    // that only shares its display name); null once the account is gone.
    AccountStatePtr findAccountState() const;
    QNetworkReply *post(const QString &path, const QString &appPassword);
    void onAccountRemoved(AccountState *accountState);

    AccountPtr _account;
    QString _appPassword;
    QNetworkAccessManager *_networkManager;
    QPointer<QNetworkReply> _networkReplyCheck;
    QPointer<QNetworkReply> _networkReplySuccess;
    // Set when this object removed the account for a wipe, so that only a
    // wipe that really happened is confirmed, and only once.
    bool _accountWiped = false;
    // A folder manager existed when this object was made: it wipes the
    // account's folders, and the account goes on its word.
    bool _cleanUpThroughFolderManager = false;
    bool _successNotified = false;
    bool _released = false;
};

} // namespace FHX
