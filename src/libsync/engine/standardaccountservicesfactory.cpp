#include "engine/standardaccountservicesfactory.h"

#include "account/account.h"
#include "e2ee/clientsideencryption.h"
#include "services/clientstatusreporting.h"
#include "services/ocsuserstatusconnector.h"
#include "services/pushnotifications.h"

namespace FHX {

namespace {

    // Registered as the sync library loads: every program and test that links
    // it gets accounts with their encryption and services, and none has to
    // register anything itself.
    // Never destroyed: an account that outlives this library's statics at
    // exit may still ask it to let its services go.
    [[maybe_unused]] const bool standardAccountServicesRegistered = [] {
        Account::setServicesFactory(new StandardAccountServicesFactory);
        return true;
    }();

} // namespace

std::shared_ptr<ClientSideEncryption> StandardAccountServicesFactory::createClientSideEncryption(const AccountPtr &account)
{
    auto e2e = std::make_shared<ClientSideEncryption>();
    e2e->setAccount(account);
    QObject::connect(e2e.get(), &ClientSideEncryption::userCertificateNeedsMigrationChanged, account.data(), &Account::userCertificateNeedsMigrationChanged);
    // The token selector looks for the certificate the account names; it
    // hears of a new one before anybody else listening to the account.
    Account *const rawAccount = account.data();
    ClientSideEncryption *const rawE2e = e2e.get();
    QObject::connect(rawAccount, &Account::encryptionCertificateFingerprintChanged, rawE2e, [rawAccount, rawE2e] {
        rawE2e->usbTokenInformation()->setSha256Fingerprint(rawAccount->encryptionCertificateFingerprint());
    });
    return e2e;
}

PushNotifications *StandardAccountServicesFactory::createPushNotifications(Account *account, const std::function<void()> &ready,
    const std::function<void(bool wasReady)> &lost)
{
    auto *pushNotifications = new PushNotifications(account, account);
    QObject::connect(pushNotifications, &PushNotifications::ready, account, ready);
    const auto reportLost = [pushNotifications, lost] {
        lost(pushNotifications->isReady());
    };
    QObject::connect(pushNotifications, &PushNotifications::connectionLost, account, reportLost);
    QObject::connect(pushNotifications, &PushNotifications::authenticationFailed, account, reportLost);
    return pushNotifications;
}

void StandardAccountServicesFactory::setupPushNotifications(PushNotifications *pushNotifications)
{
    pushNotifications->setup();
}

std::shared_ptr<ClientStatusReporting> StandardAccountServicesFactory::createClientStatusReporting(Account *account)
{
    return std::make_shared<ClientStatusReporting>(account);
}

void StandardAccountServicesFactory::reportClientStatus(const ClientStatusReporting &reporting, ClientStatusReportingStatus status)
{
    reporting.reportClientStatus(status);
}

std::shared_ptr<UserStatusConnector> StandardAccountServicesFactory::createUserStatusConnector(const AccountPtr &account)
{
    // Deletion goes through the event loop: the last holder of the account
    // may be one of the connector's own jobs, being deleted right then.
    auto connector = std::shared_ptr<UserStatusConnector>(new OcsUserStatusConnector(account), [](UserStatusConnector *doomed) {
        doomed->deleteLater();
    });
    Account *const rawAccount = account.data();
    QObject::connect(connector.get(), &UserStatusConnector::userStatusFetched, rawAccount, &Account::userStatusChanged);
    QObject::connect(connector.get(), &UserStatusConnector::serverUserStatusChanged, rawAccount, &Account::serverUserStatusChanged);
    QObject::connect(connector.get(), &UserStatusConnector::messageCleared, rawAccount, &Account::userStatusChanged);
    return connector;
}

void StandardAccountServicesFactory::detachUserStatusConnector(UserStatusConnector *connector, Account *account)
{
    QObject::disconnect(connector, nullptr, account, nullptr);
}

void StandardAccountServicesFactory::fetchUserStatus(UserStatusConnector *connector)
{
    connector->fetchUserStatus();
}

} // namespace FHX
