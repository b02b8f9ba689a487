/*
 * Obtains an app password through a login in the browser. A first POST yields a login link, a poll
 * token and a poll endpoint; a timer then counts down and posts the token to that endpoint until a
 * reply brings the server URL, the login name and the app password. Both kinds of reply pass
 * through handleResponse, which reports errors and holds the flow to https. _isBusy keeps fetches,
 * ticks and polls from overlapping, and _hasToken keeps ticks idle until a start reply was usable.
 * The outcome and the progress leave through the signals result and statusChanged.
 */
#include "creds/flow2auth.h"

#include "core/logexcerpt.h"
#include "account/abstractnetworkjob.h"
#include "account/account.h"
#include "common/utility.h"
#include "config/configfile.h"
#include "core/abstractcredentials.h"
#include "widgets/browserlauncher.h"
#include "widgets/guiutility.h"
#include "account/simplenetworkjob.h"

#include <QtCore/QBuffer>
#include <QtCore/QJsonDocument>
#include <QtCore/QLoggingCategory>
#include <QtCore/QUrlQuery>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtNetwork/QNetworkReply>

namespace FHX {

Q_LOGGING_CATEGORY(lcFlow2auth, "stratovel.sync.credentials.flow2auth", QtInfoMsg)

namespace {

    constexpr qint64 requestTimeoutMs = 30 * 1000;

    // The poll endpoint is whatever URL the server named, and during a
    // re-login the old app password is still held: polls ask as a stranger
    // would, without the account's password or session cookies.
    QNetworkRequest anonymousRequest()
    {
        QNetworkRequest request;
        request.setAttribute(AbstractCredentials::DontAddCredentialsAttribute, true);
        // The three Manual settings keep Qt from sending cached authentication, from attaching
        // stored cookies and from storing those of the reply.
        request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
        return request;
    }

    bool isHttps(const QString &urlText)
    {
        return !urlText.isEmpty() && QUrl(urlText).scheme() == QLatin1String("https");
    }

} // namespace

Flow2Auth::Flow2Auth(Account *account, QObject *parent)
    : QObject(parent)
    , _account(account)
{
    // One tick is one second, the unit in which _secondsLeft counts.
    _pollTimer.setInterval(1000);
    connect(&_pollTimer, &QTimer::timeout, this, &Flow2Auth::slotPollTimerTimeout);
    // The desktop learns only later that it has no browser to open the
    // login link with: the user is told then, and copies the link.
    connect(BrowserLauncher::instance(), &BrowserLauncher::failed, this, [this](const QUrl &url) {
        // The launcher is shared, so a failure may concern a link opened elsewhere; the URL tells
        // them apart.
        if (url == _loginUrl) {
            Q_EMIT result(NotSupported);
        }
    });
}

Flow2Auth::~Flow2Auth() = default;

void Flow2Auth::start()
{
    openBrowser();
}

void Flow2Auth::openBrowser()
{
    fetchNewToken(OpenInBrowser);
}

void Flow2Auth::copyLinkToClipboard()
{
    fetchNewToken(CopyToClipboard);
}

QUrl Flow2Auth::loginLink() const
{
    return _loginUrl;
}

void Flow2Auth::fetchNewToken(LoginLinkAction action)
{
    // A call during a fetch or an unanswered poll is dropped, not queued.
    if (_isBusy) {
        return;
    }
    _isBusy = true;
    Q_EMIT statusChanged(FetchingToken, 0);

    const QUrl url = Utility::concatUrlPath(_account->url().toString(), QStringLiteral("/index.php/login/v2"));
    // Remembered for both replies: once the flow itself began on https, handleResponse refuses
    // addresses that are not.
    _enforceHttps = url.scheme() == QLatin1String("https");

    QNetworkRequest req;
    req.setHeader(QNetworkRequest::ContentLengthHeader, "0");
    req.setHeader(QNetworkRequest::UserAgentHeader, Utility::userAgentString());

    auto *job = _account->sendRequest("POST", url, req);
    // This can only shorten the job's timeout: 300 s becomes 30 s, while 10 s stays.
    job->setTimeout(qMin(requestTimeoutMs, job->timeoutMsec()));
    connect(job, &SimpleNetworkJob::finishedSignal, this, [this, action](QNetworkReply *reply) {
        startReplyReceived(reply, action);
    });
}

void Flow2Auth::startReplyReceived(QNetworkReply *reply, LoginLinkAction action)
{
    const QJsonObject json = handleResponse(reply);
    QString pollToken;
    QString pollEndpoint;
    QString loginUrl;
    if (!json.isEmpty()) {
        pollToken = json.value(QLatin1String("poll")).toObject().value(QLatin1String("token")).toString();
        pollEndpoint = json.value(QLatin1String("poll")).toObject().value(QLatin1String("endpoint")).toString();
        loginUrl = json.value(QLatin1String("login")).toString();
    }

    if (json.isEmpty() || pollToken.isEmpty() || pollEndpoint.isEmpty() || loginUrl.isEmpty()) {
        // A server without login flow v2 answers the start with 404, which
        // is no error while polling, but here nothing would ever come: the
        // user is told instead of waiting at "fetching" for good.
        if (reply && reply->error() == QNetworkReply::ContentNotFoundError) {
            Q_EMIT result(Error, tr("An unexpected error occurred when trying to access the server. Please try to access it again later or contact your server administrator if the issue continues."));
        }
        // The timer may still be running for an earlier link when a new fetch fails.
        _pollTimer.stop();
        _isBusy = false;
        return;
    }

    _loginUrl = QUrl(loginUrl);
    if (_account->isUsernamePrefillSupported()) {
        QString userName = _account->userFromCredentials();
        if (userName.isEmpty()) {
            userName = Utility::getCurrentUserName();
        }
        if (!userName.isEmpty()) {
            // Starting from the link's own query keeps its items: a=1 becomes a=1&user=anna.
            QUrlQuery query(_loginUrl);
            query.addQueryItem(QStringLiteral("user"), userName);
            _loginUrl.setQuery(query);
        }
    }

    _pollToken = pollToken;
    _pollEndpoint = pollEndpoint;

    const auto interval = ConfigFile().remotePollInterval();
    qCInfo(lcFlow2auth) << "setting remote poll timer interval to" << qlonglong(interval.count()) << "msec";
    // Whole seconds only: 30000 ms gives 30 and 1500 ms gives 1. Less than 1000 ms gives 0, and
    // then each tick that finds no request pending polls.
    _secondsInterval = interval.count() / 1000;
    _secondsLeft = _secondsInterval;
    Q_EMIT statusChanged(Countdown, int(_secondsLeft));

    // After a second fetch the timer is already running and simply goes on with the new token and
    // countdown.
    if (!_pollTimer.isActive()) {
        _pollTimer.start();
    }

    switch (action) {
    case OpenInBrowser:
        if (!Utility::openBrowser(_loginUrl)) {
            // Polling goes on: the user can still copy the link.
            Q_EMIT result(NotSupported);
        }
        break;
    case CopyToClipboard:
        QGuiApplication::clipboard()->setText(_loginUrl.toString(QUrl::FullyEncoded));
        Q_EMIT statusChanged(LinkCopied, 0);
        break;
    }

    // Released only now, so slots called directly by the signals above cannot start another fetch
    // or poll.
    _isBusy = false;
    _hasToken = true;
}

void Flow2Auth::slotPollTimerTimeout()
{
    if (_isBusy || !_hasToken) {
        return;
    }
    _isBusy = true;

    // With an interval of 30, the first tick shows 29, the 29th shows 1, and the 30th reaches 0
    // and polls.
    --_secondsLeft;
    if (_secondsLeft > 0) {
        Q_EMIT statusChanged(Countdown, int(_secondsLeft));
        _isBusy = false;
        return;
    }
    Q_EMIT statusChanged(Polling, 0);

    QNetworkRequest req = anonymousRequest();
    req.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));

    QUrlQuery arguments;
    arguments.addQueryItem(QStringLiteral("token"), _pollToken);
    auto *requestBody = new QBuffer;
    requestBody->setData(arguments.query(QUrl::FullyEncoded).toLatin1());
    requestBody->open(QIODevice::ReadOnly);

    auto *job = _account->sendRequest("POST", QUrl(_pollEndpoint), req, requestBody);
    job->setTimeout(qMin(requestTimeoutMs, job->timeoutMsec()));
    // _isBusy stays set until pollReplyReceived runs, so ticks during a slow reply neither count
    // down nor send a second poll.
    connect(job, &SimpleNetworkJob::finishedSignal, this, &Flow2Auth::pollReplyReceived);
}

void Flow2Auth::pollReplyReceived(QNetworkReply *reply)
{
    const QJsonObject json = handleResponse(reply);
    QUrl serverUrl;
    QString loginName;
    QString appPassword;
    if (!json.isEmpty()) {
        serverUrl = QUrl(json.value(QLatin1String("server")).toString());
        loginName = json.value(QLatin1String("loginName")).toString();
        appPassword = json.value(QLatin1String("appPassword")).toString();
    }

    if (json.isEmpty() || serverUrl.isEmpty() || loginName.isEmpty() || appPassword.isEmpty()) {
        // Not logged in yet (the usual 404), or nothing usable: a full new
        // countdown.
        _secondsLeft = _secondsInterval;
        _isBusy = false;
        return;
    }

    _pollTimer.stop();
    qCInfo(lcFlow2auth) << "Success getting the appPassword for user: " << loginName << ", server: " << serverUrl.toString();

    // The URL changes before the signal, so receivers of LoggedIn already find the account at its
    // final server.
    _account->setUrl(serverUrl);
    Q_EMIT result(LoggedIn, QString(), loginName, appPassword);

    // Cleared after the signal: a directly connected receiver still gets the link from loginLink,
    // and a start called from it is ignored because _isBusy is set.
    _loginUrl.clear();
    _pollToken.clear();
    _pollEndpoint.clear();
    _isBusy = false;
    _hasToken = false;
}

void Flow2Auth::slotPollNow()
{
    if (_isBusy || !_hasToken) {
        return;
    }
    // The decrement in slotPollTimerTimeout takes 1 to 0, so it polls right away instead of
    // showing a countdown.
    _secondsLeft = 1;
    slotPollTimerTimeout();
}

// Turns a reply into its JSON object, or into an empty one. Both callers take an empty object as
// failure: startReplyReceived stops the timer, pollReplyReceived begins a new countdown.
QJsonObject Flow2Auth::handleResponse(QNetworkReply *reply)
{
    if (!reply) {
        Q_EMIT result(Error, tr("An unexpected error occurred when trying to access the server. Please try to access it again later or contact your server administrator if the issue continues."));
        return {};
    }

    // The body is read even after a network error, since it may hold the error field used below.
    const QByteArray replyData = reply->readAll();
    QJsonParseError jsonParseError;
    // A body that parses but is no object, such as an array, also gives an empty object here.
    const QJsonObject json = QJsonDocument::fromJson(replyData, &jsonParseError).object();
    const bool parsed = jsonParseError.error == QJsonParseError::NoError;

    if (reply->error() == QNetworkReply::NoError && parsed && !json.isEmpty() && _enforceHttps) {
        // A flow that began on https stays there: the start reply is judged
        // by its poll endpoint (and a server URL, if it names one), the poll
        // reply by the server URL that becomes the account's.
        const QString serverUrl = json.value(QLatin1String("server")).toString();
        const QString pollEndpoint = json.value(QLatin1String("poll")).toObject().value(QLatin1String("endpoint")).toString();
        // Without a server URL the poll endpoint has to be there: a start reply with just an https
        // endpoint passes, a poll reply with an http server is refused, and so is a reply that
        // names neither.
        const bool serverOk = serverUrl.isEmpty() ? !pollEndpoint.isEmpty() : isHttps(serverUrl);
        const bool endpointOk = pollEndpoint.isEmpty() || isHttps(pollEndpoint);
        qCDebug(lcFlow2auth) << "Server url returned is" << (serverUrl.isEmpty() ? pollEndpoint : serverUrl);
        if (!serverOk || !endpointOk) {
            qCWarning(lcFlow2auth) << "Returned server url | poll endpoint does not start with https";
            Q_EMIT result(Error, tr("The returned server URL does not start with HTTPS despite the login URL started with HTTPS. Login will not be possible because this might be a security issue. Please contact your administrator."));
            return {};
        }
    }

    if (reply->error() == QNetworkReply::NoError && parsed) {
        return json;
    }

    QString errorReason;
    const int httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QString errorFromJson = json.value(QLatin1String("error")).toString();
    // Maintenance is tested first, as a 503 is a network error too and would otherwise get the
    // general text.
    if (httpStatus == 503) {
        errorReason = tr("The server is temporarily unavailable because it is in maintenance mode. Please try again once maintenance has finished.");
    } else if (!errorFromJson.isEmpty()) {
        errorReason = tr("An unexpected error occurred when trying to access the server. Please try to access it again later or contact your server administrator if the issue continues.");
        // The server's own error text goes to the log only; the user sees the general message.
        qCWarning(lcFlow2auth) << "Error returned from JSON:" << errorFromJson;
    } else if (reply->error() != QNetworkReply::NoError) {
        errorReason = tr("An unexpected error occurred when trying to access the server. Please try to access it again later or contact your server administrator if the issue continues.");
        qCWarning(lcFlow2auth) << "Error string returned from the server:"
                               << AbstractNetworkJob::hstsErrorStringFromReply(reply).value_or(reply->errorString());
    } else {
        errorReason = tr("We couldn't parse the server response. Please try connecting again later or contact your server administrator if the issue continues.");
    }

    // RemoveUserInfo keeps a user name or password in the URL out of the log.
    qCWarning(lcFlow2auth) << "Error when requesting:" << reply->url().toString(QUrl::RemoveUserInfo) << "- json returned:" << logExcerpt(QJsonDocument(json).toJson(QJsonDocument::Compact))
                           << "- http status code:" << httpStatus << "- error:" << jsonParseError.errorString();

    // A 404 is left to the callers: startReplyReceived reports it, pollReplyReceived takes it as
    // not logged in yet.
    if (reply->error() != QNetworkReply::ContentNotFoundError) {
        Q_EMIT result(Error, errorReason);
    }
    return {};
}

} // namespace FHX
