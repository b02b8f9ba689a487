#pragma once

#include "account/accountfwd.h"
#include "core/clientstatusreportingcommon.h"
#include "tessarinesynclib.h"

#include <functional>
#include <memory>

namespace FHX {

class ClientSideEncryption;
class ClientStatusReporting;
class PushNotifications;
class UserStatusConnector;

// Makes the parts of an account whose classes build on the account itself:
// its encryption identity and the server services it runs, and makes the few
// calls the account needs on them. The account only decides when; what these
// parts are stays above it.
//
// The sync library registers its factory with Account::setServicesFactory as
// it loads, so programs and tests have nothing to set up.
class TESSARINESYNC_EXPORT AccountServicesFactory
{
public:
    virtual ~AccountServicesFactory();

    // --- encryption ---
    // The encryption identity of `account`, bound to it: it follows the
    // account's certificate fingerprint and passes its migration notice on.
    virtual std::shared_ptr<ClientSideEncryption> createClientSideEncryption(const AccountPtr &account) = 0;

    // --- push notifications ---
    // Push notifications for `account`, a child of it. `ready` runs once they
    // are up; `lost` once the connection was lost or authentication failed,
    // told whether they were up until then.
    virtual PushNotifications *createPushNotifications(Account *account, const std::function<void()> &ready,
        const std::function<void(bool wasReady)> &lost) = 0;
    // Connects and logs in anew, also when already logged in.
    virtual void setupPushNotifications(PushNotifications *pushNotifications) = 0;

    // --- client status reporting ---
    virtual std::shared_ptr<ClientStatusReporting> createClientStatusReporting(Account *account) = 0;
    virtual void reportClientStatus(const ClientStatusReporting &reporting, ClientStatusReportingStatus status) = 0;

    // --- user status ---
    // A connector that speaks for `account`: what it hears reaches the
    // account's userStatusChanged and serverUserStatusChanged. It is deleted
    // through the event loop once its last holder lets go of it.
    virtual std::shared_ptr<UserStatusConnector> createUserStatusConnector(const AccountPtr &account) = 0;
    // The connector speaks for `account` no more.
    virtual void detachUserStatusConnector(UserStatusConnector *connector, Account *account) = 0;
    virtual void fetchUserStatus(UserStatusConnector *connector) = 0;
};

} // namespace FHX
