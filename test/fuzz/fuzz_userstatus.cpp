// The user status and the predefined statuses as the server sends them.

#include "cannedserver.h"
#include "fuzzenvironment.h"

#include "account/jsonapijob.h"
#include "services/ocsuserstatusconnector.h"

namespace {

// Runs one fetch until its job is gone: a reply that the connector finds
// nothing in ends without any signal.
void fetch(FHX::OcsUserStatusConnector &connector, const QByteArray &body, bool predefined)
{
    using namespace FHX;
    auto &server = Fuzz::CannedServer::instance();
    server.answerNext(200, body, "application/json; charset=utf-8");
    server.run(nullptr, [&connector, predefined](const std::function<void()> &done) {
        QObject::connect(&connector, &UserStatusConnector::userStatusFetched, &connector, [](const UserStatus &status) {
            (void)status.message();
            (void)status.clearAt();
        });
        QObject::connect(&connector, &UserStatusConnector::predefinedStatusesFetched, &connector, [](const QList<UserStatus> &statuses) {
            for (const auto &status : statuses) {
                (void)status.clearAt();
            }
        });
        if (predefined) {
            connector.fetchPredefinedStatuses();
        } else {
            connector.fetchUserStatus();
        }
        const auto jobs = connector.findChildren<JsonApiJob *>();
        if (jobs.isEmpty()) {
            done();
            return;
        }
        QObject::connect(jobs.last(), &QObject::destroyed, &connector, done);
    });
    QObject::disconnect(&connector, nullptr, &connector, nullptr);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace FHX;
    Fuzz::setUpEnvironment();
    Fuzz::CannedServer::instance().offerUserStatus();
    const AccountPtr account = Fuzz::CannedServer::instance().account();

    OcsUserStatusConnector connector(account);
    const QByteArray body = Fuzz::bytes(data, size);
    fetch(connector, body, false);
    fetch(connector, body, true);
    return 0;
}
