/*
 * Checks whether the user still has to accept the server's terms of service and reports the result
 * through needToSign() and done(). start() sends one request, and its reply, or an empty document
 * when none came, goes through slotServerTermsOfServiceRecieved, which updates both result flags
 * before it emits anything. The time-out is read when the request is made, so setTimeout() has to
 * come before start().
 */
#include "accounts/termsofservicechecker.h"

#include "core/logexcerpt.h"
#include "account/jsonapijob.h"

#include <QtCore/QJsonObject>
#include <QtCore/QLoggingCategory>

namespace FHX {

Q_LOGGING_CATEGORY(lcTermsOfService, "stratovel.sync.connectionvalidator", QtInfoMsg)

TermsOfServiceChecker::TermsOfServiceChecker(AccountPtr account, QObject *parent)
    : QObject(parent)
    , _account(std::move(account))
{
}

TermsOfServiceChecker::TermsOfServiceChecker(QObject *parent)
    : QObject(parent)
{
}

bool TermsOfServiceChecker::needToSign() const
{
    return _needToSign;
}

void TermsOfServiceChecker::setTimeout(qint64 msec)
{
    _timeoutMsec = msec;
}

void TermsOfServiceChecker::start()
{
    checkServerTermsOfService();
}

void TermsOfServiceChecker::checkServerTermsOfService()
{
    // Without an account done() is emitted from within start(), so a receiver has to be connected
    // before that call.
    if (!_account) {
        qCInfo(lcTermsOfService) << "done";
        Q_EMIT done();
        return;
    }

    auto *job = new JsonApiJob(_account, QStringLiteral("ocs/v2.php/apps/terms_of_service/terms"), this);
    job->setTimeout(_timeoutMsec);
    // A job that ends without any reply (no access manager, a time-out
    // before sending) reports nothing; the check still has to end, as after
    // a failed request.
    auto answered = std::make_shared<bool>(false);
    connect(job, &JsonApiJob::jsonReceived, this, [this, answered](const QJsonDocument &reply) {
        *answered = true;
        slotServerTermsOfServiceRecieved(reply);
    });
    connect(job, &JsonApiJob::networkError, this, [](QNetworkReply *reply) {
        qCInfo(lcTermsOfService) << "network error" << (reply ? reply->error() : QNetworkReply::UnknownNetworkError);
    });
    // After a reply the flag is already set when the job is destroyed, so the check does not end
    // twice. Both lambdas share the flag through the pointer, which outlives this function.
    connect(job, &QObject::destroyed, this, [this, answered] {
        if (!*answered) {
            slotServerTermsOfServiceRecieved(QJsonDocument());
        }
    });
    job->start();
}

void TermsOfServiceChecker::slotServerTermsOfServiceRecieved(const QJsonDocument &reply)
{
    qCInfo(lcTermsOfService) << "Terms of service status" << logExcerpt(reply.toJson(QJsonDocument::Compact));

    bool needToSign = false;
    // The empty document of a failed request has no "ocs" member, so needToSign falls back to
    // false even if an earlier check had found true.
    _lastCheckAnswered = reply.object().contains(QLatin1String("ocs"));
    if (_lastCheckAnswered) {
        const QJsonValue hasSigned = reply.object()
                                         .value(QLatin1String("ocs"))
                                         .toObject()
                                         .value(QLatin1String("data"))
                                         .toObject()
                                         .value(QLatin1String("hasSigned"));
        // Within an "ocs" answer, a hasSigned that is missing or not a boolean counts as not
        // signed.
        needToSign = !hasSigned.toBool(false);
    }

    if (needToSign != _needToSign) {
        _needToSign = needToSign;
        qCInfo(lcTermsOfService) << "_needToSign" << (_needToSign ? "need to sign" : "no need to sign");
        Q_EMIT needToSignChanged();
    }

    qCInfo(lcTermsOfService) << "done";
    Q_EMIT done();
}

} // namespace FHX
