// An OCS answer in JSON, read by the JSON API job.

#include "cannedserver.h"
#include "fuzzenvironment.h"

#include "account/jsonapijob.h"

#include <QtCore/QJsonDocument>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace FHX;
    Fuzz::setUpEnvironment();
    auto &server = Fuzz::CannedServer::instance();
    const QByteArray body = Fuzz::bytes(data, size);

    (void)JsonApiJob::ocsStatusCode(body, 200);

    // The reply must be in place before the job starts, as the next request takes it.
    server.answerNext(200, body, "application/json; charset=utf-8");
    auto *job = new JsonApiJob(server.account(), QStringLiteral("ocs/v2.php/cloud/capabilities"));
    // The job is also the subject, so the wait ends when it is destroyed without emitting
    // jsonReceived, as well as on the signal.
    server.run(job, [job](const std::function<void()> &done) {
        QObject::connect(job, &JsonApiJob::jsonReceived, job, [done](const QJsonDocument &json, int) {
            (void)json.isObject();
            done();
        });
        job->start();
    });
    return 0;
}
