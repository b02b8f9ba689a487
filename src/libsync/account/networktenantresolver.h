#pragma once

#include "account/tenantresolver.h"
#include "tessarinesynclib.h"

#include <QtCore/QLoggingCategory>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtCore/QUrl>

class QNetworkAccessManager;
class QNetworkReply;

namespace FHX {

TESSARINESYNC_EXPORT const QLoggingCategory &lcTenantResolver();

// Resolves a custom domain through the tenant directory service over HTTPS:
// GET <resolver URL>?host=<host>, answered by a JSON object naming the
// tenant's canonical server URL. Anything but a clear answer, including a
// silence longer than the time-out, resolves as an error.
class TESSARINESYNC_EXPORT NetworkTenantResolver : public TenantResolver
{
    Q_OBJECT

public:
    static constexpr int defaultTimeoutMs = 5000;

    // The access manager is not owned and may be null (then every resolve
    // fails at once, as it does for a resolver URL that is not https).
    NetworkTenantResolver(const QUrl &resolverUrl, QNetworkAccessManager *accessManager, QObject *parent = nullptr);
    ~NetworkTenantResolver() override;

    // Cancels a request still in flight without a result for it.
    void resolve(const QString &host) override;
    void setTimeoutMs(int milliseconds);

    static TenantResolveResult parseReply(int httpStatus, const QByteArray &body);

private:
    void finish(const TenantResolveResult &result);
    void onReplyFinished(QNetworkReply *reply);
    void onTimeout();
    void cancelReply();

    QUrl _resolverUrl;
    QPointer<QNetworkAccessManager> _accessManager;
    QPointer<QNetworkReply> _reply;
    QTimer _timeoutTimer;
    bool _finished = false;
};

} // namespace FHX
