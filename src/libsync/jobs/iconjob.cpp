#include "jobs/iconjob.h"

#include "account/account.h"
#include "account/redirectrule.h"
#include "account/replysizelimit.h"
#include "core/abstractcredentials.h"

#include <QtCore/QTimer>

namespace FHX {

IconJob::IconJob(AccountPtr account, const QUrl &url, QObject *parent)
    : QObject(parent)
{
    QNetworkRequest request(url);
    // The account's credentials go only to its own server; a redirect is
    // followed only where they would go too, or, without them, never to a
    // less safe place.
    if (RedirectRule::isServerOrigin(account->url(), url)) {
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    } else {
        request.setAttribute(AbstractCredentials::DontAddCredentialsAttribute, true);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    }

    QNetworkReply *reply = account->sendRawRequest("GET", url, request);
    if (!reply) {
        // Nothing was sent; the caller still hears about it, once it is back
        // in the event loop.
        QTimer::singleShot(0, this, [this] {
            Q_EMIT error(QNetworkReply::UnknownNetworkError);
            deleteLater();
        });
        return;
    }
    // An icon is read whole: however much the server sends, no more waits.
    ReplySizeLimit::apply(reply, ReplySizeLimit::jsonAnswerBytes);
    connect(reply, &QNetworkReply::finished, this, &IconJob::finished);
}

void IconJob::finished()
{
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply) {
        return;
    }
    deleteLater();
    // The reply belongs to the access manager, which would keep it to its end.
    reply->deleteLater();

    if (reply->error() != QNetworkReply::NoError) {
        Q_EMIT error(reply->error());
        return;
    }
    Q_EMIT jobFinished(reply->readAll());
}

} // namespace FHX
