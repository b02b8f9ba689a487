#include "account/abstractnetworkjob.h"

#include "account/accessmanager.h"
#include "account/account.h"
#include "account/answerlength.h"
#include "account/boundedanswerreply.h"
#include "account/directreply.h"
#include "account/redirectrule.h"
#include "account/refusedredirectreply.h"
#include "account/replyreadbuffer.h"
#include "account/replysizelimit.h"
#include "common/asserts.h"
#include "core/abstractcredentials.h"
#include "config/httplogger.h"
#include "common/utility.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QMetaEnum>
#include <QtCore/QUrlQuery>
#include <QtCore/QXmlStreamReader>
#include <QtNetwork/QHstsPolicy>
#include <QtNetwork/QHttpMultiPart>
#include <QtNetwork/QNetworkAccessManager>

namespace FHX {

Q_LOGGING_CATEGORY(lcNetworkJob, "stratovel.sync.networkjob", QtInfoMsg)

int AbstractNetworkJob::httpTimeout = qEnvironmentVariableIntValue("FERNHOLD_TIMEOUT");
bool AbstractNetworkJob::enableTimeout = true;

namespace {

    // URLs may carry a password or a share token as user-info, or a folder
    // lock token in the query; logs must not.
    QString loggable(const QUrl &url)
    {
        return HttpLogger::loggableUrl(url);
    }

    // The network layer writes the request URL, user-info included, into
    // its error texts.
    QString loggableErrorString(const QNetworkReply &reply)
    {
        QString text = reply.errorString();
        const QUrl url = reply.url();
        // A request without the account's credentials goes to a link that is
        // a secret of its own (a direct download URL): only its host is shown.
        const bool secretLink = reply.request().attribute(AbstractCredentials::DontAddCredentialsAttribute).toBool();
        // A lock token in the query or a link token in the path.
        const bool carriesToken = loggable(url) != url.toString(QUrl::RemoveUserInfo);
        if (!url.userInfo().isEmpty() || secretLink || carriesToken) {
            const QString bare = secretLink
                ? url.toString(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment) + QStringLiteral("/...")
                : loggable(url);
            text.replace(url.toString(), bare);
            text.replace(url.toDisplayString(), bare);
            text.replace(url.toString(QUrl::FullyEncoded), bare);
        }
        return text;
    }

    constexpr int defaultTimeoutSeconds = 300;

    // Unread bytes of an answer read as it arrives that show its job holds
    // it back: more than a job that keeps up ever leaves (a download reads
    // pieces of 256 KiB), far less than the buffers hold (the network
    // layer's, a socket of the client's own).
    constexpr qint64 heldBackAnswerBytes = 1024 * 1024;

} // namespace

AbstractNetworkJob::AbstractNetworkJob(const AccountPtr &account, const QString &path, QObject *parent)
    : QObject(parent)
    , _account(account)
    , _path(path)
{
    {
        // A job parented to its account would be deleted by the account while
        // the job keeps the account alive.
        const QObject *account = _account.data();
        FHX_ASSERT(account != parent);
    }

    _timer.setSingleShot(true);
    _timer.setInterval((httpTimeout ? httpTimeout : defaultTimeoutSeconds) * 1000);
    connect(&_timer, &QTimer::timeout, this, &AbstractNetworkJob::slotTimeout);
    _progressWatch.setSingleShot(true);
    connect(&_progressWatch, &QTimer::timeout, this, &AbstractNetworkJob::checkProgress);
    connect(this, &AbstractNetworkJob::networkActivity, this, &AbstractNetworkJob::resetTimeout);

    // Traffic of any transfer of the account keeps all its jobs alive.
    if (_account) {
        connect(_account.data(), &Account::propagatorNetworkActivity, this, &AbstractNetworkJob::resetTimeout);
    }
}

AbstractNetworkJob::~AbstractNetworkJob()
{
    setReply(nullptr);
    // The job may hold the last reference to its account while its parent
    // belongs to that account (the key manager's requests). The account goes
    // when the members go; by then the job must no longer be among its
    // parent's children, or the parent deletes it a second time.
    setParent(nullptr);
}

void AbstractNetworkJob::start()
{
    _timer.start();

    const QUrl url = _account ? _account->url() : QUrl();
    const QString displayUrl = QStringLiteral("%1://%2%3").arg(url.scheme(), url.host(), url.path());
    const QString parentName = parent() ? QString::fromLatin1(parent()->metaObject()->className()) : QString();
    // The path may end in a token (an edit-locally link's, a call's).
    qCInfo(lcNetworkJob) << metaObject()->className() << "created for" << displayUrl << "+" << loggable(QUrl(_path)) << parentName;
}

void AbstractNetworkJob::setPath(const QString &path)
{
    _path = path;
}

void AbstractNetworkJob::setReply(QNetworkReply *reply)
{
    if (reply) {
        reply->setProperty("doNotHandleAuth", true);
    }

    QNetworkReply *previous = _reply;
    _reply = reply;
    if (previous && previous != reply) {
        // The previous reply is usually the one whose finished signal is being
        // delivered right now; deleting it here would pull it from under its
        // own emission.
        // Nothing of it may reach the job any more (the job may be half
        // destroyed), and a request still under way ends now.
        previous->disconnect(this);
        previous->setProperty("timer", QVariant());
        if (previous->isRunning()) {
            previous->abort();
        }
        previous->deleteLater();
    }
}

void AbstractNetworkJob::setIgnoreCredentialFailure(bool ignore)
{
    _ignoreCredentialFailure = ignore;
}

void AbstractNetworkJob::setFollowRedirects(bool follow)
{
    _followRedirects = follow;
}

QByteArray AbstractNetworkJob::responseTimestamp()
{
    return _responseTimestamp;
}

QByteArray AbstractNetworkJob::requestId()
{
    return _reply ? _reply->request().rawHeader("X-Request-ID") : QByteArray();
}

void AbstractNetworkJob::setTimeout(qint64 msec)
{
    _timer.start(static_cast<int>(msec));
}

void AbstractNetworkJob::resetTimeout()
{
    const int interval = _timer.interval();
    _timer.stop();
    _timer.start(interval);
}

QNetworkReply *AbstractNetworkJob::sendRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req, QIODevice *requestBody)
{
    QNetworkReply *reply = _account->sendRawRequest(verb, url, req, requestBody);
    _bodyKind = requestBody ? BodyKind::Device : BodyKind::None;
    _requestBody = requestBody;
    _requestBodyBytes.clear();
    _requestMultiPart = nullptr;
    _multiPartDevice = nullptr;
    // The body lives as long as the reply that sends it, and so survives the
    // deletion of the previous reply.
    if (requestBody && reply) {
        requestBody->setParent(reply);
    }
    adoptRequest(reply);
    return reply;
}

QNetworkReply *AbstractNetworkJob::sendRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req, const QByteArray &requestBody)
{
    QNetworkReply *reply = _account->sendRawRequest(verb, url, req, requestBody);
    // Kept, so a resend or a redirect sends the same bytes again instead of
    // an empty body.
    _bodyKind = BodyKind::Bytes;
    _requestBody = nullptr;
    _requestBodyBytes = requestBody;
    _requestMultiPart = nullptr;
    _multiPartDevice = nullptr;
    adoptRequest(reply);
    return reply;
}

QNetworkReply *AbstractNetworkJob::sendRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req, QHttpMultiPart *requestBody)
{
    QNetworkReply *reply = _account->sendRawRequest(verb, url, req, requestBody);
    _bodyKind = requestBody ? BodyKind::MultiPart : BodyKind::None;
    _requestBody = nullptr;
    _requestBodyBytes.clear();
    _requestMultiPart = requestBody;
    _multiPartDevice = reply ? reply->property(AccessManager::requestBodyDeviceProperty).value<QIODevice *>() : nullptr;
    if (requestBody && reply) {
        requestBody->setParent(reply);
    }
    adoptRequest(reply);
    return reply;
}

void AbstractNetworkJob::adoptRequest(QNetworkReply *reply)
{
    if (reply) {
        reply->setProperty("timer", QVariant::fromValue(&_timer));
    }
    setReply(reply);
    if (reply) {
        setupConnections(reply);
    }
    newReplyHook(reply);
}

void AbstractNetworkJob::setupConnections(QNetworkReply *reply)
{
    connect(reply, &QNetworkReply::finished, this, &AbstractNetworkJob::slotFinished);
    connect(reply, &QNetworkReply::encrypted, this, &AbstractNetworkJob::networkActivity);
    connect(reply, &QNetworkReply::sslErrors, this, &AbstractNetworkJob::networkActivity);
    connect(reply, &QNetworkReply::metaDataChanged, this, &AbstractNetworkJob::networkActivity);
    connect(reply, &QNetworkReply::downloadProgress, this, &AbstractNetworkJob::networkActivity);
    connect(reply, &QNetworkReply::uploadProgress, this, &AbstractNetworkJob::networkActivity);
    if (reply->manager()) {
        connect(reply->manager(), &QNetworkAccessManager::proxyAuthenticationRequired, this, &AbstractNetworkJob::networkActivity, Qt::UniqueConnection);
    }
    connect(reply, &QNetworkReply::redirected, this, [reply, this](const QUrl &url) {
        Q_EMIT redirected(reply, url, 0);
    });
    boundAnswer(reply);
}

QString AbstractNetworkJob::redirectRefusal(const QUrl &target) const
{
    Q_UNUSED(target)
    return QString();
}

qint64 AbstractNetworkJob::answerSizeLimit() const
{
    return ReplySizeLimit::jsonAnswerBytes;
}

void AbstractNetworkJob::boundAnswer(QNetworkReply *reply)
{
    // A server decides how long its answer is and how fast it sends it:
    // whatever arrives waits in the reply until the job reads it. A job that
    // reads its answer whole has it held up to its bound; one that reads as
    // the answer arrives has no more than streamedAnswerBufferBytes waiting.
    if (const qint64 limit = answerSizeLimit(); limit > 0) {
        ReplySizeLimit::apply(reply, limit);
    } else {
        ReplyReadBuffer::bound(reply, streamedAnswerBufferBytes);
        watchProgress(reply);
    }
    AnswerLength::watch(reply);
    // Of an error answer or a redirect, the job reads no more than the start
    // (errorStringParsingBody); the network layer holds no more than that,
    // with room for it to fill its buffer in pieces.
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply] {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reply == _reply && status >= 300) {
            reply->setReadBufferSize(2 * errorBodyLimit);
        }
    });
    connect(reply, &QIODevice::readyRead, this, [this, reply] {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reply == _reply && status >= 300 && reply->isRunning() && reply->error() == QNetworkReply::NoError
            && reply->bytesAvailable() >= errorBodyLimit) {
            cutErrorAnswer();
        }
    });
}

void AbstractNetworkJob::watchProgress(QNetworkReply *reply)
{
    // Bytes that keep arriving keep the time-out from firing, however few:
    // the answer as a whole is held to a rate from its head on.
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply] {
        if (reply != _reply || _progressWatch.isActive()) {
            return;
        }
        _receivedBytes = 0;
        _windowStartBytes = 0;
        _windowBeganHeldBack = false;
        _windowClock.start();
        _progressWatch.start(qMax(_timer.interval(), 1));
    });
    connect(reply, &QNetworkReply::downloadProgress, this, [this, reply](qint64 received, qint64) {
        if (reply == _reply) {
            _receivedBytes = received;
        }
    });
}

void AbstractNetworkJob::checkProgress()
{
    if (!_reply || !_reply->isRunning() || !enableTimeout) {
        return;
    }
    const int window = _progressWatch.interval();
    const qint64 brought = _receivedBytes - _windowStartBytes;
    // An answer that piles up unread is held back by the job itself (a
    // bandwidth limit, a device not ready), which reads less than comes:
    // the network layer stops taking from the connection once its buffer is
    // full, and the server is not the slow one. A job that keeps up leaves
    // no more than a piece unread. Nor is the server slow when this check
    // comes far later than asked: the whole process stood still (a loaded
    // machine), the answer's bytes with it.
    // An answer held back when the window began could bring nothing until
    // the job took it, which may have been only just now.
    const bool heldBack = _reply->bytesAvailable() >= heldBackAnswerBytes;
    const bool stoodStill = _windowClock.elapsed() > window + window / 2;
    if (heldBack || _windowBeganHeldBack || stoodStill || brought >= minimumStreamedBytesPerSecond * window / 1000) {
        _windowBeganHeldBack = heldBack;
        _windowStartBytes = _receivedBytes;
        _windowClock.start();
        _progressWatch.start();
        return;
    }
    qCWarning(lcNetworkJob) << "The answer of" << loggable(_reply->request().url()) << "brought" << brought << "bytes in" << window
                            << "ms; it is too slow to go on";
    _tooSlowText = tr("The server sent its answer too slowly (%1 bytes in %2 s); the transfer was stopped.")
                       .arg(brought)
                       .arg(window / 1000.0, 0, 'g', 3);
    _timedout = true;
    onTimedOut();
}

void AbstractNetworkJob::cutErrorAnswer()
{
    const int status = _reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    qCWarning(lcNetworkJob) << "The answer" << status << "of" << loggable(_reply->request().url()) << "is longer than"
                            << errorBodyLimit << "bytes; the rest is not read";
    // The job goes on with the start standing for the whole answer, as if
    // the answer had ended there; the network layer's reply is ended, so the
    // rest is never received.
    auto *start = BoundedAnswerReply::errorAnswerStart(*_reply, _reply->read(errorBodyLimit));
    setReply(start);
    handleFinishedReply();
}

QUrl AbstractNetworkJob::makeAccountUrl(const QString &relativePath) const
{
    return Utility::concatUrlPath(_account->url(), relativePath);
}

QUrl AbstractNetworkJob::makeDavUrl(const QString &relativePath) const
{
    return Utility::concatUrlPath(_account->davUrl(), relativePath);
}

bool AbstractNetworkJob::hasRequestBody() const
{
    switch (_bodyKind) {
    case BodyKind::None:
        return false;
    case BodyKind::Device:
        return _requestBody;
    case BodyKind::Bytes:
        return !_requestBodyBytes.isEmpty();
    case BodyKind::MultiPart:
        return _requestMultiPart;
    }
    return false;
}

bool AbstractNetworkJob::hasSequentialBody() const
{
    return _bodyKind == BodyKind::Device && _requestBody && _requestBody->isSequential();
}

bool AbstractNetworkJob::requestBodyLost() const
{
    switch (_bodyKind) {
    case BodyKind::Device:
        return !_requestBody;
    case BodyKind::MultiPart:
        return !_requestMultiPart || !_multiPartDevice;
    default:
        return false;
    }
}

void AbstractNetworkJob::rewindRequestBody(bool reopen)
{
    switch (_bodyKind) {
    case BodyKind::Device:
        if (_requestBody) {
            if (reopen && !_requestBody->isOpen()) {
                _requestBody->open(QIODevice::ReadOnly);
            }
            _requestBody->seek(0);
        }
        break;
    case BodyKind::MultiPart:
        // The network layer starts a body where the device stands, and the
        // multipart's device stands at its end after the first send.
        if (_multiPartDevice) {
            _multiPartDevice->reset();
        }
        break;
    default:
        break;
    }
}

QNetworkReply *AbstractNetworkJob::resend(const QByteArray &verb, const QUrl &url, const QNetworkRequest &req)
{
    switch (_bodyKind) {
    case BodyKind::Device:
        return sendRequest(verb, url, req, _requestBody.data());
    case BodyKind::Bytes:
        return sendRequest(verb, url, req, QByteArray(_requestBodyBytes));
    case BodyKind::MultiPart:
        return sendRequest(verb, url, req, _requestMultiPart.data());
    case BodyKind::None:
        break;
    }
    return sendRequest(verb, url, req, static_cast<QIODevice *>(nullptr));
}

void AbstractNetworkJob::retry()
{
    if (!_reply) {
        qCWarning(lcNetworkJob) << "Cannot retry a request that was never sent";
        return;
    }
    QNetworkRequest req = _reply->request();
    const QUrl requestedUrl = req.url();
    const QByteArray verb = HttpLogger::requestVerb(*_reply);
    qCInfo(lcNetworkJob) << "Restarting" << verb << loggable(requestedUrl);
    resetTimeout();
    rewindRequestBody(false);
    // The jar adds the cookies it holds now.
    req.setRawHeader("cookie", QByteArray());
    req.setHeader(QNetworkRequest::CookieHeader, QVariant());
    resend(verb, requestedUrl, req);
}

void AbstractNetworkJob::slotFinished()
{
    if (!_reply || sender() != _reply) {
        return;
    }
    if (ReplySizeLimit::exceeded(_reply)) {
        // Ended for its size: it fails with the text that says so, not as a
        // request the client cancelled.
        setReply(BoundedAnswerReply::refused(*_reply, ReplySizeLimit::errorString(ReplySizeLimit::limitOf(_reply))));
    } else if (const QString refusal = AnswerLength::refusalOf(_reply); !refusal.isEmpty()) {
        setReply(BoundedAnswerReply::refused(*_reply, refusal));
    }
    handleFinishedReply();
}

void AbstractNetworkJob::handleFinishedReply()
{
    _timer.stop();
    _progressWatch.stop();

    QNetworkReply *reply = _reply;

    if (reply->error() == QNetworkReply::SslHandshakeFailedError) {
        qCWarning(lcNetworkJob) << "SslHandshakeFailedError: " << errorString() << " : can be caused by a webserver wanting SSL client certificates";
    }

    const QByteArray verb = HttpLogger::requestVerb(*reply);
    const QUrl requestedUrl = reply->request().url();

    if (reply->error() == QNetworkReply::ContentReSendError && reply->attribute(QNetworkRequest::Http2WasUsedAttribute).toBool()) {
        if (hasSequentialBody() || requestBodyLost() || verb.isEmpty()) {
            qCWarning(lcNetworkJob) << "Can't resend HTTP2 request, verb or body not suitable" << loggable(requestedUrl) << verb << _requestBody.data();
        } else if (_http2ResendCount >= 3) {
            qCWarning(lcNetworkJob) << "Not resending HTTP2 request, number of resends exhausted" << loggable(requestedUrl) << _http2ResendCount;
        } else {
            qCInfo(lcNetworkJob) << "HTTP2 resending" << loggable(requestedUrl);
            ++_http2ResendCount;
            resetTimeout();
            rewindRequestBody(true);
            resend(verb, requestedUrl, reply->request());
            return;
        }
    }

    if (reply->error() != QNetworkReply::NoError) {
        if (_account->credentials() && _account->credentials()->retryIfNeeded(this)) {
            return;
        }

        if (!_ignoreCredentialFailure || reply->error() != QNetworkReply::AuthenticationRequiredError) {
            qCWarning(lcNetworkJob) << reply->error() << errorString() << reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            if (reply->error() == QNetworkReply::ProxyAuthenticationRequiredError) {
                qCWarning(lcNetworkJob) << reply->rawHeader("Proxy-Authenticate");
            }
        }
        Q_EMIT networkError(reply);
    }

    _responseTimestamp = reply->rawHeader("Date");

    QUrl redirectUrl = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    if (_followRedirects && !redirectUrl.isEmpty()) {
        redirectUrl = requestedUrl.resolved(redirectUrl);

        if (reply->operation() == QNetworkAccessManager::PostOperation && requestedUrl.hasQuery() && !redirectUrl.hasQuery() && !hasRequestBody()) {
            qCWarning(lcNetworkJob) << "Redirecting a POST request with an implicit body loses that body";
        }

        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        RedirectRule::Verdict verdict = RedirectRule::judge(requestedUrl, redirectUrl, verb, status, _redirectCount, maxRedirects());
        switch (verdict) {
        case RedirectRule::Verdict::NotWebAddress:
            qCWarning(lcNetworkJob) << this << "redirect to something other than a web address refused:" << redirectUrl.scheme();
            break;
        case RedirectRule::Verdict::Downgrade:
            qCWarning(lcNetworkJob) << this << "HTTPS->HTTP downgrade detected!";
            break;
        case RedirectRule::Verdict::Loop:
            qCWarning(lcNetworkJob) << this << "Redirect loop detected!";
            break;
        case RedirectRule::Verdict::OtherOrigin:
        case RedirectRule::Verdict::ListingElsewhere:
            qCWarning(lcNetworkJob) << this << "redirect of a" << verb << "to another origin refused:" << loggable(redirectUrl);
            break;
        case RedirectRule::Verdict::OtherResource:
            qCWarning(lcNetworkJob) << this << "redirect" << status << "of a" << verb << "to another resource refused:" << loggable(redirectUrl);
            break;
        case RedirectRule::Verdict::Follow:
            if (hasSequentialBody()) {
                qCWarning(lcNetworkJob) << this << "cannot redirect request with sequential body";
                verdict = RedirectRule::Verdict::CannotResend;
            } else if (requestBodyLost()) {
                qCWarning(lcNetworkJob) << this << "cannot redirect request: its body is gone";
                verdict = RedirectRule::Verdict::CannotResend;
            } else if (verb.isEmpty()) {
                qCWarning(lcNetworkJob) << this << "cannot redirect request: could not detect original verb";
                verdict = RedirectRule::Verdict::CannotResend;
            }
            break;
        case RedirectRule::Verdict::CannotResend:
            break;
        }

        const QString refusal =
            verdict != RedirectRule::Verdict::Follow ? RedirectRule::refusalText(verdict, redirectUrl) : redirectRefusal(redirectUrl);
        if (!refusal.isEmpty()) {
            // The job ends with a failure that names the target, never with
            // the redirect as if it were the answer.
            const bool reportedAlready = reply->error() != QNetworkReply::NoError;
            auto *refused = new RefusedRedirectReply(*reply, refusal);
            setReply(refused);
            reply = refused;
            if (!reportedAlready) {
                Q_EMIT networkError(reply);
            }
        } else {
            Q_EMIT redirected(reply, redirectUrl, _redirectCount);

            // A receiver may have switched following off.
            if (_followRedirects) {
                ++_redirectCount;
                qCInfo(lcNetworkJob) << "Redirecting" << verb << loggable(requestedUrl) << loggable(redirectUrl);
                resetTimeout();
                rewindRequestBody(true);

                QNetworkRequest req = reply->request();
                if (!RedirectRule::isServerOrigin(requestedUrl, redirectUrl)) {
                    qCWarning(lcNetworkJob) << "redirect target mismatches origin, removing credentials"
                                            << " origin=" << requestedUrl.host() << ":" << requestedUrl.port()
                                            << " target=" << redirectUrl.host() << ":" << redirectUrl.port();
                    // The access manager keeps the account's credentials and
                    // cookies from any other origin; the session cookie the
                    // jar gave the request to the origin is dropped here.
                    req.setRawHeader("Cookie", QByteArray());
                    req.setHeader(QNetworkRequest::CookieHeader, QVariant());
                    req.setAttribute(AbstractCredentials::DontAddCredentialsAttribute, true);
                }
                resend(verb, redirectUrl, req);
                return;
            }
        }
    }

    if (_account->credentials() && !_account->credentials()->stillValid(reply) && !_ignoreCredentialFailure) {
        _account->handleInvalidCredentials();
    }

    // A listener of the job's result may delete the job (with its owner):
    // then nothing of it is touched again.
    const QPointer<AbstractNetworkJob> alive(this);
    const bool done = finished();
    if (alive && done) {
        qCDebug(lcNetworkJob) << "Network job" << metaObject()->className() << "finished for" << loggable(QUrl(_path));
        deleteLater();
    }
}

void AbstractNetworkJob::slotTimeout()
{
    if (!enableTimeout) {
        return;
    }
    _timedout = true;
    qCWarning(lcNetworkJob) << "Network job timeout" << (_reply ? loggable(_reply->request().url()) : loggable(QUrl(_path)));
    onTimedOut();
}

void AbstractNetworkJob::onTimedOut()
{
    if (_reply) {
        _reply->abort();
    } else {
        deleteLater();
    }
}

QString AbstractNetworkJob::errorString() const
{
    if (!_tooSlowText.isEmpty()) {
        return _tooSlowText;
    }
    if (_timedout) {
        return tr("The server took too long to respond. Check your connection and try syncing again. If it still doesn’t work, reach out to your server administrator.");
    }
    if (!_reply) {
        return tr("An unexpected error occurred. Please try syncing again or contact your server administrator if the issue continues.");
    }
    // Whatever the answer's headers say, the refusal is what happened.
    if (const QString refusal = RefusedRedirectReply::refusalOf(_reply); !refusal.isEmpty()) {
        return refusal;
    }
    if (const QString refusal = BoundedAnswerReply::refusalOf(_reply); !refusal.isEmpty()) {
        return refusal;
    }
    if (const QString refusal = DirectReply::refusalOf(_reply); !refusal.isEmpty()) {
        return refusal;
    }
    if (_reply->hasRawHeader("FH-ErrorString")) {
        return QString::fromUtf8(_reply->rawHeader("FH-ErrorString"));
    }
    if (const auto hstsError = hstsErrorStringFromReply(_reply)) {
        return *hstsError;
    }
    if (const QString shortfall = AnswerLength::shortfallOf(_reply); !shortfall.isEmpty()) {
        return shortfall;
    }
    return networkReplyErrorString(*_reply);
}

QString AbstractNetworkJob::errorStringParsingBody(QByteArray *body)
{
    const QString base = errorString();
    if (base.isEmpty() || !_reply) {
        return QString();
    }

    // Whatever follows the start is no part of a message for the user.
    const QByteArray replyBody = _reply->read(errorBodyLimit);
    if (body) {
        *body = replyBody;
    }

    const QString extracted = extractErrorMessage(replyBody);
    // The server's own text for the user beats what its body says.
    if (!extracted.isEmpty() && !_reply->hasRawHeader("FH-ErrorString")) {
        return extracted;
    }
    return base;
}

QString AbstractNetworkJob::errorStringParsingBodyException(const QByteArray &body) const
{
    return extractException(body);
}

QString AbstractNetworkJob::replyStatusString()
{
    FHX_ASSERT(reply());
    if (!_reply || _reply->error() == QNetworkReply::NoError) {
        return QStringLiteral("OK");
    }
    const QString enumName = QString::fromLatin1(QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(_reply->error()));
    return QStringLiteral("%1 %2").arg(enumName, errorString());
}

std::optional<QString> AbstractNetworkJob::hstsErrorStringFromReply(QNetworkReply *reply)
{
    if (!reply || reply->error() != QNetworkReply::SslHandshakeFailedError || !reply->manager()
        || !reply->manager()->isStrictTransportSecurityEnabled()) {
        return std::nullopt;
    }

    const QString host = reply->url().host(QUrl::FullyDecoded);
    const auto policies = reply->manager()->strictTransportSecurityHosts();
    for (const auto &policy : policies) {
        if (policy.host(QUrl::FullyDecoded) == host && !policy.isExpired()) {
            return tr("The server enforces strict transport security and does not accept untrusted certificates.");
        }
    }
    return std::nullopt;
}

QString extractErrorMessage(const QByteArray &errorResponse)
{
    QXmlStreamReader reader(errorResponse);
    reader.readNextStartElement();
    if (reader.name() != QLatin1String("error")) {
        return QString();
    }

    QString exception;
    while (!reader.atEnd() && !reader.hasError()) {
        reader.readNextStartElement();
        if (!reader.isStartElement()) {
            continue;
        }
        if (reader.name() == QLatin1String("message")) {
            const QString message = reader.readElementText();
            if (!message.isEmpty()) {
                return message;
            }
        } else if (reader.name() == QLatin1String("exception")) {
            exception = reader.readElementText();
        }
    }
    return exception;
}

QString extractException(const QByteArray &errorResponse)
{
    QXmlStreamReader reader(errorResponse);
    reader.readNextStartElement();
    if (reader.name() != QLatin1String("error")) {
        return QString();
    }

    while (!reader.atEnd() && !reader.hasError()) {
        reader.readNextStartElement();
        if (reader.isStartElement() && reader.name() == QLatin1String("exception")) {
            return reader.readElementText();
        }
    }
    return QString();
}

QString errorMessage(const QString &baseError, const QByteArray &body)
{
    QString message = baseError;
    const QString extracted = extractErrorMessage(body);
    if (!extracted.isEmpty()) {
        message += QStringLiteral(" (%1)").arg(extracted);
    }
    return message;
}

QString networkReplyErrorString(const QNetworkReply &reply)
{
    const int httpStatus = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    qCWarning(lcNetworkJob) << "Network request error" << loggableErrorString(reply) << "HTTP status" << httpStatus
                            << "httpReason" << reply.attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();

    const char *text = nullptr;
    switch (httpStatus) {
    case 400:
        text = QT_TRANSLATE_NOOP("FHX", "We couldn’t process your request. Please try syncing again later. If this keeps happening, contact your server administrator for help.");
        break;
    case 401:
        text = QT_TRANSLATE_NOOP("FHX", "You need to sign in to continue. If you have trouble with your credentials, please reach out to your server administrator.");
        break;
    case 403:
        text = QT_TRANSLATE_NOOP("FHX", "You don’t have access to this resource. If you think this is a mistake, please contact your server administrator.");
        break;
    case 404:
        text = QT_TRANSLATE_NOOP("FHX", "We couldn’t find what you were looking for. It might have been moved or deleted. If you need help, contact your server administrator.");
        break;
    case 407:
        text = QT_TRANSLATE_NOOP("FHX", "It seems you are using a proxy that required authentication. Please check your proxy settings and credentials. If you need help, contact your server administrator.");
        break;
    case 408:
        text = QT_TRANSLATE_NOOP("FHX", "The request is taking longer than usual. Please try syncing again. If it still doesn’t work, reach out to your server administrator.");
        break;
    case 409:
        text = QT_TRANSLATE_NOOP("FHX", "Server files changed while you were working. Please try syncing again. Contact your server administrator if the issue persists.");
        break;
    case 410:
        text = QT_TRANSLATE_NOOP("FHX", "This folder or file isn’t available anymore. If you need assistance, please contact your server administrator.");
        break;
    case 412:
        text = QT_TRANSLATE_NOOP("FHX", "The request could not be completed because some required conditions were not met. Please try syncing again later. If you need assistance, please contact your server administrator.");
        break;
    case 413:
        text = QT_TRANSLATE_NOOP("FHX", "The file is too big to upload. You might need to choose a smaller file or contact your server administrator for assistance.");
        break;
    case 414:
        text = QT_TRANSLATE_NOOP("FHX", "The address used to make the request is too long for the server to handle. Please try shortening the information you’re sending or contact your server administrator for assistance.");
        break;
    case 415:
        text = QT_TRANSLATE_NOOP("FHX", "This file type isn’t supported. Please contact your server administrator for assistance.");
        break;
    case 422:
        text = QT_TRANSLATE_NOOP("FHX", "The server couldn’t process your request because some information was incorrect or incomplete. Please try syncing again later, or contact your server administrator for assistance.");
        break;
    case 423:
        text = QT_TRANSLATE_NOOP("FHX", "The resource you are trying to access is currently locked and cannot be modified. Please try changing it later, or contact your server administrator for assistance.");
        break;
    case 428:
        text = QT_TRANSLATE_NOOP("FHX", "This request could not be completed because it is missing some required conditions. Please try again later, or contact your server administrator for help.");
        break;
    case 429:
        text = QT_TRANSLATE_NOOP("FHX", "You made too many requests. Please wait and try again. If you keep seeing this, your server administrator can help.");
        break;
    case 500:
        text = QT_TRANSLATE_NOOP("FHX", "Something went wrong on the server. Please try syncing again later, or contact your server administrator if the issue persists.");
        break;
    case 501:
        text = QT_TRANSLATE_NOOP("FHX", "The server does not recognize the request method. Please contact your server administrator for help.");
        break;
    case 502:
        text = QT_TRANSLATE_NOOP("FHX", "We’re having trouble connecting to the server. Please try again soon. If the issue persists, your server administrator can help you.");
        break;
    case 503:
        text = QT_TRANSLATE_NOOP("FHX", "The server is busy right now. Please try connecting again in a few minutes or contact your server administrator if it’s urgent.");
        break;
    case 504:
        text = QT_TRANSLATE_NOOP("FHX", "It’s taking too long to connect to the server. Please try again later. If you need help, contact your server administrator.");
        break;
    case 505:
        text = QT_TRANSLATE_NOOP("FHX", "The server does not support the version of the connection being used. Contact your server administrator for help.");
        break;
    case 507:
        text = QT_TRANSLATE_NOOP("FHX", "The server does not have enough space to complete your request. Please check how much quota your user has by contacting your server administrator.");
        break;
    case 511:
        text = QT_TRANSLATE_NOOP("FHX", "Your network needs extra authentication. Please check your connection. Contact your server administrator for help if the issue persists.");
        break;
    case 513:
        text = QT_TRANSLATE_NOOP("FHX", "You don’t have permission to access this resource. If you believe this is an error, contact your server administrator to ask for assistance.");
        break;
    default:
        text = QT_TRANSLATE_NOOP("FHX", "An unexpected error occurred. Please try syncing again or contact your server administrator if the issue continues.");
        break;
    }
    return QCoreApplication::translate("FHX", text);
}

} // namespace FHX
