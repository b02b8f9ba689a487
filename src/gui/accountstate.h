#pragma once

#include "account/account.h"

#include <QtCore/QExplicitlySharedDataPointer>
#include <QtCore/QObject>
#include <QtCore/QSharedData>

namespace FHX {

class AccountState;
// The reference count lives in the state itself, so every holder of a pointer
// keeps the same object alive, and the last one deletes it.
using AccountStatePtr = QExplicitlySharedDataPointer<AccountState>;

// The connection state of one account, as the account manager holds it. This
// form carries what registering, saving and deleting an account need: the
// account and whether it is signed out. Checking the connection comes with the
// rest of the state machine.
class AccountState : public QObject, public QSharedData
{
    Q_OBJECT

public:
    enum State {
        SignedOut = 0,
        Disconnected = 1,
        Connected = 2,
        ServiceUnavailable = 3,
        RedirectDetected = 4,
        MaintenanceMode = 5,
        NetworkError = 6,
        ConfigurationError = 7,
        AskingCredentials = 8,
        NeedToSignTermsOfService = 9,
    };
    Q_ENUM(State)

    explicit AccountState(const AccountPtr &account);
    ~AccountState() override;

    AccountPtr account() const;
    State state() const;
    bool isSignedOut() const;

    // Marks the account signed out, as a user's sign-out does.
    void signOutByUi();
    // A signed-out state forgets the certificates the user rejected and signs
    // in again.
    void trySignIn();

Q_SIGNALS:
    void stateChanged(FHX::AccountState::State state);

private:
    void signIn();
    void setState(State state);

    AccountPtr _account;
    State _state = Disconnected;
};

} // namespace FHX
