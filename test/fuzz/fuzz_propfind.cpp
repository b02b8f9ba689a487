// The answer to a PROPFIND of one resource's properties.

#include "cannedserver.h"
#include "fuzzenvironment.h"

#include "jobs/propfindjob.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace FHX;
    Fuzz::setUpEnvironment();
    auto &server = Fuzz::CannedServer::instance();

    // 207 is Multi-Status, the status WebDAV gives a PROPFIND answer with a body to read.
    server.answerNext(207, Fuzz::bytes(data, size), "application/xml; charset=utf-8");
    auto *job = new PropfindJob(server.account(), QStringLiteral("Folder"));
    job->setProperties({"getetag", "http://fernhold.org/ns:fileid", "http://fernhold.org/ns:tags",
        "http://stratovel.org/ns:system-tags", "http://stratovel.org/ns:lock", "resourcetype"});
    server.run(job, [job](const std::function<void()> &done) {
        QObject::connect(job, &PropfindJob::result, job, [done](const QVariantMap &values) {
            (void)values.size();
            done();
        });
        // A reply the job rejects ends here instead of in result; without this connection the run
        // would go on until the job is destroyed or the time limit passes. qOverload picks the
        // signal by its argument type.
        QObject::connect(job, qOverload<QNetworkReply *>(&PropfindJob::finishedWithError), job, [done](QNetworkReply *) { done(); });
        job->start();
    });
    return 0;
}
