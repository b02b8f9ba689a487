// The server's "status.php" answer, and the version checks built on it.

#include "cannedserver.h"
#include "fuzzenvironment.h"

#include "account/account.h"
#include "jobs/checkserverjob.h"

#include <QtCore/QJsonObject>

#include <climits>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace FHX;
    Fuzz::setUpEnvironment();
    auto &server = Fuzz::CannedServer::instance();
    const AccountPtr account = server.account();

    server.answerNext(200, Fuzz::bytes(data, size), "application/json; charset=utf-8");
    auto *job = new CheckServerJob(account);
    server.run(job, [job, account](const std::function<void()> &done) {
        QObject::connect(job, &CheckServerJob::instanceFound, job, [done, account](const QUrl &, const QJsonObject &info) {
            (void)CheckServerJob::installed(info);
            (void)CheckServerJob::versionString(info);
            account->setServerVersion(CheckServerJob::version(info));
            // A version that reads as newer than one release must not read
            // as older than a later one.
            const int version = account->serverVersionInt();
            if (version > Account::makeServerVersion(32, 0, 0) && account->serverVersionUnsupported()) {
                Fuzz::fail("a version newer than 32 counts as unsupported");
            }
            (void)account->serverHasMountRootProperty();
            (void)account->secureFileDropSupported();
            (void)account->bulkUploadNeedsLegacyChecksumHeader();
            done();
        });
        QObject::connect(job, &CheckServerJob::instanceNotFound, job, [done](QNetworkReply *) { done(); });
        QObject::connect(job, &CheckServerJob::timeout, job, [done](const QUrl &) { done(); });
        job->start();
    });
    account->setServerVersion(QString());
    return 0;
}
