/*
 * Sends a HEAD for the path and hands the finished reply to listeners through exists, whether or
 * not it failed.
 */
#include "jobs/entityexistsjob.h"

namespace FHX {

EntityExistsJob::EntityExistsJob(AccountPtr account, const QString &path, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
{
}

void EntityExistsJob::start()
{
    sendRequest("HEAD", makeAccountUrl(path()));
    AbstractNetworkJob::start();
}

bool EntityExistsJob::finished()
{
    Q_EMIT exists(reply());
    return true;
}

} // namespace FHX
