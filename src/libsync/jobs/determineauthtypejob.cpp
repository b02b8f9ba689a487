/*
 * Sends a GET, a PROPFIND and a capabilities request side by side and folds their answers into one
 * login method. Each result handler stores its verdict, sets its own done flag and calls
 * checkAllDone(), which does nothing until the third flag is set, so the answers may come in any
 * order. The verdicts are then applied in rising priority, a later assignment replacing an earlier
 * one: PROPFIND, server version, capabilities, GET.
 */
#include "jobs/determineauthtypejob.h"

#include "account/account.h"
#include "config/configfile.h"
#include "core/abstractcredentials.h"
#include "account/jsonapijob.h"
#include "account/simplenetworkjob.h"

#include <QtCore/QJsonObject>
#include <QtNetwork/QNetworkReply>

namespace FHX {

Q_LOGGING_CATEGORY(lcDetermineAuthTypeJob, "stratovel.sync.networkjob.determineauthtype", QtInfoMsg)

namespace {
    constexpr int probeTimeoutMs = 30 * 1000;
}

DetermineAuthTypeJob::DetermineAuthTypeJob(AccountPtr account, QObject *parent)
    : QObject(parent)
    , _account(account)
{
    // Read once here, so a change of the setting while the probes run does not affect this job.
    _isForceLoginV2 = ConfigFile().forceLoginV2();
}

void DetermineAuthTypeJob::start()
{
    qCInfo(lcDetermineAuthTypeJob) << "Determining auth type for" << _account->davUrl();

    // The first two probes ask as a stranger would: neither the account's
    // credentials nor any the network layer cached may go with them.
    QNetworkRequest request;
    request.setAttribute(AbstractCredentials::DontAddCredentialsAttribute, true);
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);

    auto *getJob = _account->sendRequest("GET", _account->url(), request);
    auto *propfindJob = _account->sendRequest("PROPFIND", _account->davUrl(), request);
    auto *capabilitiesJob = new JsonApiJob(_account, QStringLiteral("/ocs/v2.php/cloud/capabilities"), this);

    getJob->setTimeout(probeTimeoutMs);
    propfindJob->setTimeout(probeTimeoutMs);
    capabilitiesJob->setTimeout(probeTimeoutMs);
    // A refusal for lack of credentials is a useful answer here: getResult() reads the login
    // method from it.
    getJob->setIgnoreCredentialFailure(true);
    propfindJob->setIgnoreCredentialFailure(true);
    capabilitiesJob->setIgnoreCredentialFailure(true);

    connect(getJob, &SimpleNetworkJob::finishedSignal, this, &DetermineAuthTypeJob::getResult);
    connect(propfindJob, &SimpleNetworkJob::finishedSignal, this, &DetermineAuthTypeJob::propfindResult);
    connect(capabilitiesJob, &JsonApiJob::jsonReceived, this, &DetermineAuthTypeJob::capabilitiesResult);
    // Only this job is started by hand, and only after its signal is connected.
    capabilitiesJob->start();
}

void DetermineAuthTypeJob::getResult(QNetworkReply *reply)
{
    const QByteArray challenge = reply ? reply->rawHeader("WWW-Authenticate") : QByteArray();
    // Both the 401 and a matching challenge are needed. A 401 with "Digest", a plain 200, a
    // timeout and a null reply all end as LoginFlowV2, which in checkAllDone() leaves the choice
    // to the other answers.
    if (reply && reply->error() == QNetworkReply::AuthenticationRequiredError
        && (challenge.startsWith("Basic") || challenge.startsWith("Bearer"))) {
        _resultGet = Basic;
    } else {
        _resultGet = LoginFlowV2;
    }
    // Since a Basic verdict from the GET is applied last, this settles on Basic for a public share
    // link whatever the server version or capabilities say.
    if (_account->isPublicShareLink()) {
        _resultGet = Basic;
    }
    _getDone = true;
    checkAllDone();
}

void DetermineAuthTypeJob::propfindResult(QNetworkReply *reply)
{
    const QByteArray challenge = reply ? reply->rawHeader("WWW-Authenticate").toLower() : QByteArray();
    if (challenge.isEmpty()) {
        qCWarning(lcDetermineAuthTypeJob) << "Did not receive WWW-Authenticate reply to auth-test PROPFIND";
    } else {
        qCWarning(lcDetermineAuthTypeJob) << "Unknown WWW-Authenticate reply to auth-test PROPFIND:" << challenge;
    }
    // The verdict is Basic in every case; the challenge only selects the log line. It is the
    // starting value that remains for servers older than 12.0.0 when no other rule applies.
    _resultPropfind = Basic;
    _propfindDone = true;
    checkAllDone();
}

void DetermineAuthTypeJob::capabilitiesResult(const QJsonDocument &json, int statusCode)
{
    // checkAllDone() only asks whether this verdict is WebViewFlow, so LoginFlowV2 and Basic have
    // the same effect there.
    if (statusCode == 200) {
        _resultOldFlow = LoginFlowV2;

        // A missing or wrongly typed level yields an empty object, so a malformed answer simply
        // ends up without "globalscale" and needs no checks on the way.
        const QJsonObject capabilities = json.object()
                                             .value(QLatin1String("ocs"))
                                             .toObject()
                                             .value(QLatin1String("data"))
                                             .toObject()
                                             .value(QLatin1String("capabilities"))
                                             .toObject();
        if (capabilities.contains(QLatin1String("globalscale"))) {
            const QJsonObject globalScale = capabilities.value(QLatin1String("globalscale")).toObject();
            // toInt() gives 0 for anything but a number, so the string "1" or the value true does
            // not switch the flow.
            if (globalScale.contains(QLatin1String("desktoplogin")) && globalScale.value(QLatin1String("desktoplogin")).toInt() == 1) {
                if (!_isForceLoginV2) {
                    _resultOldFlow = WebViewFlow;
                } else {
                    qCWarning(lcDetermineAuthTypeJob) << "Server only supports flow1, but this client was configured to only use flow2";
                }
            }
        }
    } else {
        _resultOldFlow = Basic;
    }
    if (_account->isPublicShareLink()) {
        _resultOldFlow = Basic;
    }
    _oldFlowDone = true;
    checkAllDone();
}

void DetermineAuthTypeJob::checkAllDone()
{
    if (!_getDone || !_propfindDone || !_oldFlowDone) {
        return;
    }

    // For example, a 20.0.0 server with desktoplogin 1 and no forced flow goes from Basic to
    // WebViewFlow, then to LoginFlowV2, then back to WebViewFlow, and turns to Basic only if the
    // GET verdict says so. The order of these tests is therefore the rule itself.
    AuthType result = _resultPropfind;
    const int version = _account->serverVersionInt();

    if (version >= Account::makeServerVersion(12, 0, 0)) {
        result = _isForceLoginV2 ? LoginFlowV2 : WebViewFlow;
    }
    if (version >= Account::makeServerVersion(16, 0, 0)) {
        result = LoginFlowV2;
    }
    if (_resultOldFlow == WebViewFlow) {
        result = _isForceLoginV2 ? LoginFlowV2 : WebViewFlow;
    }
    // A server that asks for user name and password on its front page wants
    // them, whatever else it announces.
    if (_resultGet == Basic) {
        result = Basic;
    }

    qCInfo(lcDetermineAuthTypeJob) << "Auth type for" << _account->davUrl() << "is" << result;
    // Queued before the answer goes out: a listener may delete the job's
    // owner, and with it the job, which must not be touched afterwards.
    deleteLater();
    Q_EMIT authType(result);
}

} // namespace FHX
