#include "tray/parloreply.h"

#include "accounts/accountstate.h"

#include "account/jsonapijob.h"

#include <QtCore/QJsonObject>
#include <QtCore/QLoggingCategory>
#include <QtCore/QUrlQuery>

namespace FHX {

Q_LOGGING_CATEGORY(lcParloReply, "stratovel.gui.parloreply", QtInfoMsg)

ParloReply::ParloReply(AccountState *accountState, QObject *parent)
    : QObject(parent)
    , _accountState(accountState)
{
}

void ParloReply::sendReplyMessage(const QString &conversationToken, const QString &message, const QString &replyTo)
{
    if (conversationToken == QLatin1String(".") || conversationToken == QLatin1String("..")) {
        qCWarning(lcParloReply) << "Not replying to a conversation without a usable token:" << conversationToken;
        deleteLater();
        return;
    }
    auto *job = new JsonApiJob(_accountState->account(), QStringLiteral("ocs/v2.php/apps/confab/api/v1/chat"), this);
    // The token comes from the server's notification: one path segment,
    // percent-encoded, so that it cannot name another endpoint.
    job->appendPathSegment(conversationToken);
    connect(job, &JsonApiJob::jsonReceived, this, [this](const QJsonDocument &json, int statusCode) {
        if (statusCode != 200) {
            qCWarning(lcParloReply) << "Status code" << statusCode;
        }
        const QString stored = json.object()
                                   .value(QLatin1String("ocs"))
                                   .toObject()
                                   .value(QLatin1String("data"))
                                   .toObject()
                                   .value(QLatin1String("message"))
                                   .toString();
        Q_EMIT replyMessageSent(stored);
        deleteLater();
    });

    // Each value is encoded whole: the server reads the query as a form, where
    // a bare "+" is a blank and "&" ends the value.
    QUrlQuery params;
    params.addQueryItem(QStringLiteral("message"), QString::fromLatin1(QUrl::toPercentEncoding(message)));
    params.addQueryItem(QStringLiteral("replyTo"), QString::fromLatin1(QUrl::toPercentEncoding(replyTo)));
    job->addQueryParams(params);
    job->setVerb(SimpleApiJob::Verb::Post);
    job->start();
}

} // namespace FHX
