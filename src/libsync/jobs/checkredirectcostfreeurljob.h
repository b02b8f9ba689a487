#pragma once

#include "account/abstractnetworkjob.h"
#include "tessarinesynclib.h"

namespace FHX {

TESSARINESYNC_EXPORT const QLoggingCategory &lcCheckRedirectCostFreeUrlJob();

// One cheap GET ("/index.php/204") that does not follow redirects, so that
// the caller can tell from the status whether requests to the server are
// redirected (a 3xx instead of 204).
class TESSARINESYNC_EXPORT CheckRedirectCostFreeUrlJob : public AbstractNetworkJob
{
    Q_OBJECT

public:
    explicit CheckRedirectCostFreeUrlJob(const AccountPtr &account, QObject *parent = nullptr);

    void start() override;

Q_SIGNALS:
    void jobFinished(int statusCode);
    void timeout(const QUrl &url);

protected:
    bool finished() override;
    void onTimedOut() override;
};

} // namespace FHX
