/*
 * Runs a paged sharee search as a GET and passes on the JSON answer without its status code;
 * failures arrive through the inherited ocsError.
 */
#include "accounts/ocsshareejob.h"

namespace FHX {

OcsShareeJob::OcsShareeJob(const AccountPtr &account)
    : OcsJob(account)
{
    setPath(QStringLiteral("ocs/v2.php/apps/files_sharing/api/v1/sharees"));
    connect(this, &OcsJob::jobFinished, this, [this](const QJsonDocument &reply, int) { jobDone(reply); });
}

void OcsShareeJob::jobDone(const QJsonDocument &reply)
{
    Q_EMIT shareeJobFinished(reply);
}

// Values go in as plain text because OcsJob::start() percent-encodes them: a search for "a+b" is
// sent as a%2Bb.
void OcsShareeJob::getSharees(const QString &search, const QString &itemType, int page, int perPage, bool lookup)
{
    setVerb("GET");
    addParam(QStringLiteral("search"), search);
    addParam(QStringLiteral("itemType"), itemType);
    addParam(QStringLiteral("page"), QString::number(page));
    addParam(QStringLiteral("perPage"), QString::number(perPage));
    addParam(QStringLiteral("lookup"), lookup ? QStringLiteral("true") : QStringLiteral("false"));
    start();
}

} // namespace FHX
