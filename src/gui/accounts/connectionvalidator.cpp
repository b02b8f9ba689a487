/*
 * Runs one connection check as a chain of asynchronous jobs, where each slot either starts the
 * next step or ends the check through reportResult(). A full check enters at checkServerAndAuth(),
 * settles the proxy, probes the cost-free URL and the server status, and then meets the
 * authenticated PROPFIND, which checkAuthentication() can also start alone. After that come the
 * capabilities, terms of service, user and encryption set-up. Error texts gather in _errors on the
 * way, and _reported lets the first result win, because jobs and checkers may still call back
 * after it.
 */
#include "accounts/connectionvalidator.h"

#include "account/account.h"
#include "accounts/accountstate.h"
#include "accounts/userinfo.h"

#include "account/abstractnetworkjob.h"
#include "account/clientproxy.h"
#include "config/theme.h"
#include "core/abstractcredentials.h"
#include "e2ee/clientsideencryption.h"
#include "jobs/checkredirectcostfreeurljob.h"
#include "jobs/checkserverjob.h"
#include "account/jsonapijob.h"
#include "jobs/propfindjob.h"

#include <QtCore/QLoggingCategory>
#include <QtCore/QTimer>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>

namespace FHX {

Q_LOGGING_CATEGORY(lcConnectionValidator, "stratovel.sync.connectionvalidator", QtInfoMsg)

namespace {
    // Compared as a whole with the exception name in a 403 body. The doubled backslashes are C++
    // escapes, so the text itself has single ones.
    const QLatin1String termsNotSignedException("FHA\\TermsOfService\\TermsNotSignedException");

    // The proxy a request went through that failed before any answer of
    // the server came back, as "host:port"; empty when it went through none
    // or the server answered. The network layer tells a refusing proxy
    // only in its text, not always in its error code.
    QString failedProxy(const QNetworkReply &reply)
    {
        // Without an HTTP answer the status attribute is unset and converts to 0. A 404 or 502
        // that came back therefore yields an empty result here, even if a proxy was in between.
        if (reply.error() == QNetworkReply::NoError || reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 0) {
            return {};
        }
        QNetworkProxy proxy = reply.manager() ? reply.manager()->proxy() : QNetworkProxy();
        // DefaultProxy means the manager defers to the application-wide proxy, so that one is
        // looked up. A reply without a manager takes the same path, as a default-constructed
        // QNetworkProxy has this type too.
        if (proxy.type() == QNetworkProxy::DefaultProxy) {
            proxy = QNetworkProxy::applicationProxy();
        }
        // Other proxy types, or one without a host name, give nothing to show the user. An HTTP
        // proxy with host "proxy" and port 3128 comes out as "proxy:3128".
        if ((proxy.type() != QNetworkProxy::HttpProxy && proxy.type() != QNetworkProxy::Socks5Proxy) || proxy.hostName().isEmpty()) {
            return {};
        }
        return QStringLiteral("%1:%2").arg(proxy.hostName()).arg(proxy.port());
    }
}

// A null account state is allowed and leaves _account null, which checkServerAndAuth() reports as
// NotConfigured. previousErrors serves to keep reportResult() from logging the same texts again.
ConnectionValidator::ConnectionValidator(AccountStatePtr accountState, const QStringList &previousErrors, QObject *parent)
    : QObject(parent)
    , _previousErrors(previousErrors)
    , _accountState(accountState)
    , _account(accountState ? accountState->account() : AccountPtr())
    , _termsOfServiceChecker(_account)
{
    // The checker sends its own requests and needs its own copy of the time-out; setTimeout()
    // updates both. Until then the header's default of 57000 ms applies.
    _termsOfServiceChecker.setTimeout(_timeoutMsec);
    connect(&_termsOfServiceChecker, &TermsOfServiceChecker::done, this, &ConnectionValidator::termsOfServiceCheckDone);
}

ConnectionValidator::~ConnectionValidator() = default;

void ConnectionValidator::setTimeout(qint64 msec)
{
    _timeoutMsec = msec;
    _termsOfServiceChecker.setTimeout(msec);
}

// Connect to connectionResult before calling this: the two early exits report synchronously,
// before the function returns. Otherwise both proxy branches lead to
// slotCheckRedirectCostFreeUrl().
void ConnectionValidator::checkServerAndAuth()
{
    if (!_account) {
        _errors << tr("No %1 account configured", "The placeholder will be the application name. Please keep it").arg(Theme::instance()->appNameGUI());
        reportResult(NotConfigured);
        return;
    }
    // Requests go through the access manager the credentials give the
    // account: without them nothing can be sent yet.
    if (!_account->networkAccessManager()) {
        reportResult(CredentialsNotReady);
        return;
    }
    qCDebug(lcConnectionValidator) << "Checking server and authentication";
    // Makes slotAuthSuccess() go on to the capabilities instead of reporting Connected right after
    // the PROPFIND.
    _isCheckingServerAndAuth = true;

    if (_account->proxyType() == QNetworkProxy::DefaultProxy) {
        qCDebug(lcConnectionValidator) << "Trying to look up system proxy";
        ClientProxy::lookupSystemProxyAsync(_account->url(), this, [this](const QNetworkProxy &proxy) { systemProxyLookupDone(proxy); });
    } else {
        // The account's own choice (no proxy, or one given by hand on its
        // network page) is what its connections use; replacing it with the
        // system's or the program-wide proxy here would undo the choice at
        // every connection check.
        QNetworkProxy proxy(ClientProxy::typeInUse(_account->proxyType(), _account->proxyHostName()), _account->proxyHostName(),
            static_cast<quint16>(_account->proxyPort()));
        if (_account->proxyNeedsAuth()) {
            proxy.setUser(_account->proxyUser());
            proxy.setPassword(_account->proxyPassword());
        }
        _account->networkAccessManager()->setProxy(ClientProxy::proxyForServer(proxy, _account->url()));
        // Queued, so the first request starts from the event loop after this call has returned,
        // much as it does after an asynchronous proxy lookup.
        QMetaObject::invokeMethod(this, &ConnectionValidator::slotCheckRedirectCostFreeUrl, Qt::QueuedConnection);
    }
}

// Second half of the DefaultProxy branch. The lookup takes time, so the conditions checked before
// it are checked again before the access manager is touched.
void ConnectionValidator::systemProxyLookupDone(const QNetworkProxy &proxy)
{
    if (!_account) {
        qCWarning(lcConnectionValidator) << "Bailing out, Account had been deleted";
        return;
    }
    if (!_account->networkAccessManager()) {
        // The credentials went away while the proxy was looked up.
        reportResult(CredentialsNotReady);
        return;
    }
    if (proxy.type() == QNetworkProxy::NoProxy) {
        qCInfo(lcConnectionValidator) << "No system proxy set by OS";
    } else {
        qCInfo(lcConnectionValidator) << "Setting QNAM proxy to be system proxy" << ClientProxy::printQNetworkProxy(proxy);
    }
    _account->networkAccessManager()->setProxy(ClientProxy::proxyForServer(proxy, _account->url()));
    slotCheckRedirectCostFreeUrl();
}

void ConnectionValidator::slotCheckRedirectCostFreeUrl()
{
    auto *job = new CheckRedirectCostFreeUrlJob(_account, this);
    job->setTimeout(_timeoutMsec);
    // Credentials are judged later by the PROPFIND, so a credential failure in this probe should
    // not be acted on by the job.
    job->setIgnoreCredentialFailure(true);
    connect(job, &CheckRedirectCostFreeUrlJob::timeout, this, &ConnectionValidator::slotJobTimeout);
    connect(job, &CheckRedirectCostFreeUrlJob::jobFinished, this, &ConnectionValidator::slotCheckRedirectCostFreeUrlFinished);
    job->start();
}

void ConnectionValidator::slotCheckRedirectCostFreeUrlFinished(int statusCode)
{
    if (_reported) {
        // The job still finishes after it reported its time-out.
        return;
    }
    // Both ends are included: a 302 ends the check with StatusRedirect, while a 200 or a 404 goes
    // on to the server status.
    if (statusCode >= 301 && statusCode <= 307) {
        reportResult(StatusRedirect);
        return;
    }
    slotCheckServerAndAuth();
}

void ConnectionValidator::slotCheckServerAndAuth()
{
    auto *job = new CheckServerJob(_account, this);
    job->setTimeout(_timeoutMsec);
    job->setIgnoreCredentialFailure(true);
    connect(job, &CheckServerJob::instanceFound, this, &ConnectionValidator::slotStatusFound);
    connect(job, &CheckServerJob::instanceNotFound, this, &ConnectionValidator::slotNoStatusFound);
    connect(job, &CheckServerJob::timeout, this, &ConnectionValidator::slotJobTimeout);
    job->start();
}

void ConnectionValidator::slotStatusFound(const QUrl &url, const QJsonObject &info)
{
    const QString version = CheckServerJob::version(info);
    qCInfo(lcConnectionValidator) << "** Application: Stratovel found: " << url << " with version " << CheckServerJob::versionString(info) << "(" << version << ")";

    // The job gives the address where the status was finally found. A move from http to https, or
    // between two https hosts, is adopted and saved; one from https to http ends the check with
    // the old URL still in place.
    if (url != _account->url()) {
        // Every later request, the password included, goes where the account
        // URL points: a move may never take an encrypted account to plain
        // HTTP.
        if (_account->url().scheme() == QLatin1String("https") && url.scheme() != QLatin1String("https")) {
            qCWarning(lcConnectionValidator) << "status.php was redirected to" << url << "which is not https; the account keeps" << _account->url();
            _errors << tr("The server moved to an address without encryption (%1); the account keeps its address.").arg(url.toDisplayString(QUrl::RemoveUserInfo));
            reportResult(StatusNotFound);
            return;
        }
        qCInfo(lcConnectionValidator) << "status.php was redirected to" << url;
        _account->setUrl(url);
        Q_EMIT _account->wantsAccountSaved(_account);
    }

    // An answer without a version leaves the account's stored one as it is.
    if (!version.isEmpty()) {
        setAndCheckServerVersion(version);
    }

    // Going through QVariant accepts both a JSON true and the string "true"; a missing key counts
    // as false. This comes after the URL and version updates, so they are kept even when
    // maintenance ends the check.
    if (info.value(QLatin1String("maintenance")).toVariant().toBool()) {
        reportResult(MaintenanceMode);
        return;
    }

    // Lets the status job finish delivering its signal before the PROPFIND is created from the
    // event loop.
    QTimer::singleShot(0, this, &ConnectionValidator::checkAuthentication);
}

// Has to be called directly from a slot that a network job triggered, because sender() supplies
// the reply whose HTTP/2 use is recorded. It runs for the status answer and again for the
// capabilities, whose version then replaces the first.
bool ConnectionValidator::setAndCheckServerVersion(const QString &version)
{
    qCInfo(lcConnectionValidator) << _account->url() << "has server version" << version;
    _account->setServerVersion(version);
    if (auto *job = qobject_cast<AbstractNetworkJob *>(sender())) {
        if (QNetworkReply *reply = job->reply()) {
            _account->setHttp2Supported(reply->attribute(QNetworkRequest::Http2WasUsedAttribute).toBool());
        }
    }
    return true;
}

void ConnectionValidator::slotNoStatusFound(QNetworkReply *reply)
{
    auto *job = qobject_cast<CheckServerJob *>(sender());
    // peek() logs up to 1024 bytes without consuming them, so the body can still be read
    // afterwards.
    qCWarning(lcConnectionValidator) << reply->error() << reply->errorString() << (job ? job->errorString() : QString()) << reply->peek(1024);

    // Tested before the proxy: a failed handshake has no HTTP status either, so failedProxy()
    // would blame the proxy for a certificate problem.
    if (reply->error() == QNetworkReply::SslHandshakeFailedError) {
        if (const auto hsts = AbstractNetworkJob::hstsErrorStringFromReply(reply)) {
            _errors << *hsts;
        }
        reportResult(SslError);
        return;
    }

    if (const QString proxy = failedProxy(*reply); !proxy.isEmpty()) {
        // The server was never reached: the proxy is what to look at.
        _errors << tr("The connection through the proxy %1 failed: %2").arg(proxy, reply->errorString());
    } else if (_account->credentials() && !_account->credentials()->stillValid(reply)) {
        _errors << tr("Authentication error: Either username or password are wrong.");
    } else {
        _errors << (job ? job->errorString() : reply->errorString());
    }
    reportResult(StatusNotFound);
}

void ConnectionValidator::slotJobTimeout(const QUrl &url)
{
    Q_UNUSED(url)
    if (_reported) {
        return;
    }
    _errors << tr("Timeout");
    reportResult(Timeout);
}

// Needs a configured account. Started on its own, it skips the proxy set-up and the status
// request, and success is reported straight from slotAuthSuccess().
void ConnectionValidator::checkAuthentication()
{
    if (!_account->credentials() || !_account->credentials()->ready()) {
        reportResult(CredentialsNotReady);
        return;
    }
    qCDebug(lcConnectionValidator) << "# Check whether authenticated propfind works.";
    auto *job = new PropfindJob(_account, QStringLiteral("/"), this);
    job->setTimeout(_timeoutMsec);
    // One small property is enough, as the answer's content is not used, just whether the request
    // succeeds.
    job->setProperties({QByteArrayLiteral("getlastmodified")});
    connect(job, &PropfindJob::result, this, &ConnectionValidator::slotAuthSuccess);
    connect(job, qOverload<QNetworkReply *>(&PropfindJob::finishedWithError), this, &ConnectionValidator::slotAuthFailed);
    job->start();
}

void ConnectionValidator::slotAuthFailed(QNetworkReply *reply)
{
    auto *job = qobject_cast<PropfindJob *>(sender());
    // The fallback for failures that no branch below classifies. A 500 with credentials that still
    // hold, for example, is reported as Timeout together with its error text.
    Status status = Timeout;

    if (reply->error() == QNetworkReply::SslHandshakeFailedError) {
        _errors << (job ? job->errorStringParsingBody() : reply->errorString());
        status = SslError;
    } else if (reply->error() == QNetworkReply::AuthenticationRequiredError
        || (_account->credentials() && !_account->credentials()->stillValid(reply))) {
        qCWarning(lcConnectionValidator) << "******** Password is wrong!" << reply->error() << (job ? job->errorString() : QString());
        _errors << tr("The provided credentials are not correct");
        status = CredentialsWrong;
    } else if (reply->error() != QNetworkReply::NoError) {
        // Filled while the error text is parsed and used again for the exception name below, since
        // data read from a reply cannot be read a second time.
        QByteArray body;
        _errors << (job ? job->errorStringParsingBody(&body) : reply->errorString());
        const int httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // A 503 is reported by its status alone, so the text added just above is dropped.
        if (httpStatus == 503) {
            _errors.clear();
            // The exception name sets unsigned terms apart from other 403 answers, which keep the
            // fallback status.
            status = ServiceUnavailable;
        } else if (httpStatus == 403 && job && job->errorStringParsingBodyException(body) == termsNotSignedException) {
            qCInfo(lcConnectionValidator) << "The terms of service need to be signed";
            status = NeedToSignTermsOfService;
        }
    }

    reportResult(status);
}

void ConnectionValidator::slotAuthSuccess()
{
    // The server has accepted an authenticated request, so texts collected earlier must not
    // accompany a later result.
    _errors.clear();
    if (!_isCheckingServerAndAuth) {
        reportResult(Connected);
        return;
    }
    checkServerCapabilities();
}

void ConnectionValidator::checkServerCapabilities()
{
    auto *job = new JsonApiJob(_account, QStringLiteral("ocs/v1.php/cloud/capabilities"), this);
    job->setTimeout(_timeoutMsec);
    connect(job, &JsonApiJob::jsonReceived, this, &ConnectionValidator::slotCapabilitiesRecieved);
    job->start();
}

void ConnectionValidator::slotCapabilitiesRecieved(const QJsonDocument &json)
{
    // A missing level turns into an empty object, so an unexpected document yields empty
    // capabilities rather than stopping the chain.
    const QJsonObject caps = json.object()
                                 .value(QLatin1String("ocs"))
                                 .toObject()
                                 .value(QLatin1String("data"))
                                 .toObject()
                                 .value(QLatin1String("capabilities"))
                                 .toObject();
    qCInfo(lcConnectionValidator) << "Server capabilities" << caps;
    _account->setCapabilities(caps.toVariantMap());

    const QString serverVersion = caps.value(QLatin1String("core")).toObject().value(QLatin1String("status")).toObject().value(QLatin1String("version")).toString();
    if (!serverVersion.isEmpty()) {
        setAndCheckServerVersion(serverVersion);
    }

    const QJsonObject directEditing = caps.value(QLatin1String("files")).toObject().value(QLatin1String("directEditing")).toObject();
    _account->fetchDirectEditors(QUrl(directEditing.value(QLatin1String("url")).toString()), directEditing.value(QLatin1String("etag")).toString());

    checkServerTermsOfService();

    if (_account->isPublicShareLink()) {
        slotUserFetched(nullptr);
    }
}

void ConnectionValidator::checkServerTermsOfService()
{
    _termsOfServiceChecker.start();
}

void ConnectionValidator::termsOfServiceCheckDone()
{
    if (_reported) {
        return;
    }
    if (_termsOfServiceChecker.needToSign()) {
        reportResult(NeedToSignTermsOfService);
        return;
    }
    fetchUser();
}

// Reached once the terms check finds nothing to sign.
void ConnectionValidator::fetchUser()
{
    if (_account->isPublicShareLink()) {
        // A share link has no user of its own; the check went on without one.
        return;
    }
    // Connected before it is enabled, so that its answer cannot be missed.
    auto *userInfo = new UserInfo(_accountState.data(), true, true, this);
    connect(userInfo, &UserInfo::fetchedLastInfo, this, &ConnectionValidator::slotUserFetched);
    userInfo->setEnabled(true);
}

// A null userInfo stands for a share link. A real one is disabled and deleted later rather than at
// once, because its own signal is what called this slot.
void ConnectionValidator::slotUserFetched(UserInfo *userInfo)
{
    if (userInfo) {
        userInfo->setEnabled(false);
        userInfo->deleteLater();
    }
    if (_reported) {
        return;
    }
    // Connected before initialize(), so a signal sent during that call still counts.
    // UniqueConnection keeps a repeated call from adding a second connection.
    connect(_account->e2e(), &ClientSideEncryption::initializationFinished, this, &ConnectionValidator::reportConnected, Qt::UniqueConnection);
    _account->e2e()->initialize(nullptr);
}

void ConnectionValidator::reportConnected()
{
    reportResult(Connected);
}

// The single exit of the check. _reported is set before the signal goes out, so a receiver that
// triggers another result gets no second report. Deletion waits for the event loop, as callers up
// the stack still use this object.
void ConnectionValidator::reportResult(Status status)
{
    if (_reported) {
        return;
    }
    _reported = true;
    Q_EMIT connectionResult(status, _errors);
    // Errors equal to those of the previous check are not logged again, which keeps repeated
    // checks from filling the log.
    if (!_errors.isEmpty() && _errors != _previousErrors) {
        qCWarning(lcConnectionValidator) << "Connection issues:" << _errors;
    }
    deleteLater();
}

} // namespace FHX
