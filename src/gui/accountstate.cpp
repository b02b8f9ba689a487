/*
 * Holds one account's connection state and announces its changes. All changes go through setState,
 * and the code here sets only SignedOut and Disconnected.
 */
#include "accountstate.h"

#include <QtCore/QLoggingCategory>

namespace FHX {

Q_LOGGING_CATEGORY(lcAccountState, "stratovel.gui.account.state", QtInfoMsg)

AccountState::AccountState(const AccountPtr &account)
    : _account(account)
{
}

AccountState::~AccountState() = default;

AccountPtr AccountState::account() const
{
    return _account;
}

AccountState::State AccountState::state() const
{
    return _state;
}

bool AccountState::isSignedOut() const
{
    return _state == SignedOut;
}

void AccountState::signOutByUi()
{
    setState(SignedOut);
}

void AccountState::trySignIn()
{
    // The rejected certificates are forgotten before the state changes, so that whoever reacts to
    // stateChanged by connecting starts without them.
    if (isSignedOut() && _account) {
        _account->resetRejectedCertificates();
        signIn();
    }
}

void AccountState::signIn()
{
    if (_state == SignedOut) {
        setState(Disconnected);
    }
}

void AccountState::setState(State state)
{
    // Setting the same state again emits nothing. The new state is stored before the signal, so
    // receivers that call state() agree with its argument.
    if (_state == state) {
        return;
    }
    qCInfo(lcAccountState) << "AccountState state change:" << _state << "->" << state;
    _state = state;
    Q_EMIT stateChanged(_state);
}

} // namespace FHX
