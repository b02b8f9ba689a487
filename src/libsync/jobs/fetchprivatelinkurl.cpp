/*
 * Requests the private link and the file id in one PROPFIND and passes on the first URL available:
 * the server's link, else one built from the returned id, else one built from the caller's id.
 */
#include "jobs/fetchprivatelinkurl.h"

#include "account/account.h"
#include "jobs/propfindjob.h"
#include "common/protocolconstants.h"

namespace FHX {

void fetchPrivateLinkUrl(AccountPtr account, const QString &remotePath, const QByteArray &numericFileId, QObject *target,
    const std::function<void(const QString &url)> &targetFun)
{
    // Worked out up front because both handlers below copy it as their last resort.
    QString oldUrl;
    if (!numericFileId.isEmpty()) {
        oldUrl = account->deprecatedPrivateLinkUrl(numericFileId).toString(QUrl::FullyEncoded);
    }

    // The job belongs to the target, so a target that is gone hears nothing.
    auto *job = new PropfindJob(account, remotePath, target);
    job->setProperties({QByteArray(fhNamespace) + ":fileid", QByteArray(fhNamespace) + ":privatelink"});
    job->setTimeout(10 * 1000);
    // Captures by copy, since this function returns before the answer arrives. Inside,
    // numericFileId is the server's value and hides the parameter.
    QObject::connect(job, &PropfindJob::result, target, [=](const QVariantMap &result) {
        const QString privateLinkUrl = result.value(QStringLiteral("privatelink")).toString();
        const QByteArray numericFileId = result.value(QStringLiteral("fileid")).toByteArray();
        if (!privateLinkUrl.isEmpty()) {
            targetFun(privateLinkUrl);
        } else if (!numericFileId.isEmpty()) {
            targetFun(account->deprecatedPrivateLinkUrl(numericFileId).toString(QUrl::FullyEncoded));
        } else {
            targetFun(oldUrl);
        }
    });
    QObject::connect(job, qOverload<QNetworkReply *>(&PropfindJob::finishedWithError), target,
        [=](QNetworkReply *) { targetFun(oldUrl); });
    job->start();
}

} // namespace FHX
