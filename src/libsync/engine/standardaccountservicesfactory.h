#pragma once

#include "account/accountservicesfactory.h"
#include "tessarinesynclib.h"

namespace FHX {

// The account services of the sync library: the client-side encryption of
// e2ee/ and the server services of services/. Registered with Account as the
// library loads.
class TESSARINESYNC_EXPORT StandardAccountServicesFactory : public AccountServicesFactory
{
public:
    std::shared_ptr<ClientSideEncryption> createClientSideEncryption(const AccountPtr &account) override;

    PushNotifications *createPushNotifications(Account *account, const std::function<void()> &ready,
        const std::function<void(bool wasReady)> &lost) override;
    void setupPushNotifications(PushNotifications *pushNotifications) override;

    std::shared_ptr<ClientStatusReporting> createClientStatusReporting(Account *account) override;
    void reportClientStatus(const ClientStatusReporting &reporting, ClientStatusReportingStatus status) override;

    std::shared_ptr<UserStatusConnector> createUserStatusConnector(const AccountPtr &account) override;
    void detachUserStatusConnector(UserStatusConnector *connector, Account *account) override;
    void fetchUserStatus(UserStatusConnector *connector) override;
};

} // namespace FHX
