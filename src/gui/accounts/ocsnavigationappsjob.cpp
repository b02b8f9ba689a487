/*
 * Requests the navigation apps with a GET that sets absolute=true, and passes the base class's
 * jobFinished on unchanged as appsJobFinished; failures arrive through the inherited ocsError.
 */
#include "accounts/ocsnavigationappsjob.h"

namespace FHX {

OcsNavigationAppsJob::OcsNavigationAppsJob(const AccountPtr &account)
    : OcsJob(account)
{
    setPath(QStringLiteral("ocs/v2.php/core/navigation/apps"));
    connect(this, &OcsJob::jobFinished, this, &OcsNavigationAppsJob::jobDone);
}

void OcsNavigationAppsJob::getNavigationApps()
{
    setVerb("GET");
    addParam(QStringLiteral("absolute"), QStringLiteral("true"));
    start();
}

void OcsNavigationAppsJob::jobDone(const QJsonDocument &reply, int statusCode)
{
    Q_EMIT appsJobFinished(reply, statusCode);
}

} // namespace FHX
