/*
 * Carries one request to the dispatcher and plays the answer back as a QNetworkReply. The
 * constructor builds the ServerRequest and gathers the upload; dispatchRequest() runs later from
 * the event loop, startDelivery() waits out any delay, and deliver() publishes the head and then
 * the body, whole or in pieces. Success, error and abort all end in finishReply(), which acts
 * once. _data keeps the whole body received so far while _readPosition marks how far the reader
 * has come.
 */
#include "inprocessreply.h"

#include "requestdispatcher.h"
#include "serverstate.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>
#include <QtNetwork/QNetworkCookie>
#include <QtNetwork/QNetworkCookieJar>

namespace FHX::Emulator {

namespace {
    QByteArray verbOf(QNetworkAccessManager::Operation operation, const QNetworkRequest &request)
    {
        switch (operation) {
        case QNetworkAccessManager::HeadOperation: return "HEAD";
        case QNetworkAccessManager::GetOperation: return "GET";
        case QNetworkAccessManager::PutOperation: return "PUT";
        case QNetworkAccessManager::PostOperation: return "POST";
        case QNetworkAccessManager::DeleteOperation: return "DELETE";
        // A custom operation, such as PROPFIND, carries its verb in this attribute.
        default: return request.attribute(QNetworkRequest::CustomVerbAttribute).toByteArray();
        }
    }
}

InProcessReply::InProcessReply(RequestDispatcher *dispatcher, QNetworkAccessManager::Operation operation,
    const QNetworkRequest &request, QIODevice *outgoingData, QObject *parent)
    : QNetworkReply(parent)
    , _dispatcher(dispatcher)
    , _outgoing(outgoingData)
{
    setRequest(request);
    setUrl(request.url());
    setOperation(operation);
    // Unbuffered sends reads straight to readData(), so QIODevice keeps no second copy of what
    // _data holds.
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);

    // Taken at creation, so the time spent waiting for a streamed upload counts as part of the
    // request.
    _serverRequest.startedMs = dispatcher->state()->elapsedMs();
    _serverRequest.method = verbOf(operation, request);
    _serverRequest.url = request.url();
    const auto names = request.rawHeaderList();
    for (const QByteArray &name : names) {
        _serverRequest.headers.append({name, request.rawHeader(name)});
    }
    if (!request.hasRawHeader("Host")) {
        QByteArray host = request.url().host(QUrl::FullyEncoded).toLatin1();
        // port() is -1 when the URL names none, and then Host is the bare name; with 8080 it
        // becomes "name:8080".
        if (request.url().port() > 0) {
            host += ':' + QByteArray::number(request.url().port());
        }
        _serverRequest.headers.append({"Host", host});
    }

    // What the network layer adds on its own: cookies from the manager's jar.
    auto *manager = qobject_cast<QNetworkAccessManager *>(parent);
    // A Cookie header set by the caller wins over the jar, and a request can switch the jar off
    // with the load attribute. Two cookies are joined as "a=1; b=2".
    if (manager && manager->cookieJar() && !request.hasRawHeader("Cookie")
        && request.attribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Automatic).toInt()
            == QNetworkRequest::Automatic) {
        const QList<QNetworkCookie> cookies = manager->cookieJar()->cookiesForUrl(request.url());
        QByteArray cookieHeader;
        for (const QNetworkCookie &cookie : cookies) {
            if (!cookieHeader.isEmpty()) {
                cookieHeader += "; ";
            }
            cookieHeader += cookie.toRawForm(QNetworkCookie::NameAndValueOnly);
        }
        if (!cookieHeader.isEmpty()) {
            _serverRequest.headers.append({"Cookie", cookieHeader});
        }
    }

    collectOutgoing();
}

InProcessReply::~InProcessReply() = default;

void InProcessReply::collectOutgoing()
{
    if (_outgoing) {
        if (!_outgoing->isOpen()) {
            _outgoing->open(QIODevice::ReadOnly);
        }
        _serverRequest.body.append(_outgoing->readAll());
        if (_outgoing->isSequential() && !_outgoing->atEnd()) {
            // A stream that is still being produced: wait for its end.
            connect(_outgoing, &QIODevice::readyRead, this, [this] { _serverRequest.body.append(_outgoing->readAll()); });
            // The last read picks up bytes that no readyRead announced. abort() sets _dispatched
            // too, so an upload ending after a cancel sends nothing.
            connect(_outgoing, &QIODevice::readChannelFinished, this, [this] {
                _serverRequest.body.append(_outgoing->readAll());
                if (!_dispatched) {
                    QTimer::singleShot(0, this, &InProcessReply::dispatchRequest);
                }
            });
            return;
        }
    }
    // The zero timer lets the constructor return first, so the caller can connect its slots before
    // a signal is emitted.
    QTimer::singleShot(0, this, &InProcessReply::dispatchRequest);
}

void InProcessReply::dispatchRequest()
{
    if (_dispatched || isFinished()) {
        return;
    }
    _dispatched = true;
    // Adds the length that a network layer would send, unless the caller set one. An empty body
    // gets neither this header nor an upload signal.
    if (!_serverRequest.hasHeader("Content-Length") && !_serverRequest.body.isEmpty()) {
        _serverRequest.headers.append({"Content-Length", QByteArray::number(_serverRequest.body.size())});
    }
    if (!_serverRequest.body.isEmpty()) {
        Q_EMIT uploadProgress(_serverRequest.body.size(), _serverRequest.body.size());
    }
    _response = _dispatcher->dispatch(_serverRequest);
    if (_response.held) {
        // Single shot, because a later release would otherwise deliver the same answer again. If
        // the reply is aborted while held, the release still arrives and deliver() ignores it.
        connect(_dispatcher->state(), &ServerState::heldAnswersReleased, this, &InProcessReply::startDelivery,
            Qt::SingleShotConnection);
        return;
    }
    startDelivery();
}

void InProcessReply::startDelivery()
{
    // The delay starts after the release of a held answer, so the two waits add up.
    if (_response.delayMs > 0) {
        _delayTimer = new QTimer(this);
        _delayTimer->setSingleShot(true);
        _delayTimer->setTimerType(Qt::PreciseTimer);
        connect(_delayTimer, &QTimer::timeout, this, &InProcessReply::deliver);
        _delayTimer->start(_response.delayMs);
    } else {
        deliver();
    }
}

void InProcessReply::deliver()
{
    if (isFinished()) {
        return;
    }
    // Tested before the head is published, so the client sees an error without any status or
    // headers.
    if (_response.dropConnection) {
        finishWithError(RemoteHostClosedError, QCoreApplication::translate("QHttp", "Connection closed"));
        return;
    }
    if (_response.endlessBody || _response.unendedHeaderLine > 0) {
        // This face holds every answer whole: these exist only on a line.
        finishWithError(ProtocolFailure, QStringLiteral("An endless answer is only sent over loopback"));
        return;
    }

    const int status = _response.status;
    const QByteArray reason = ServerResponse::reasonPhrase(status);
    setAttribute(QNetworkRequest::HttpStatusCodeAttribute, status);
    setAttribute(QNetworkRequest::HttpReasonPhraseAttribute, reason);
    QByteArray cookies;
    for (const auto &header : std::as_const(_response.headers)) {
        // Cookies are joined by newlines, which parseCookies() splits at; a comma would be
        // ambiguous, since expiry dates contain one. Other repeated headers become one value, "a"
        // and "b" giving "a, b".
        if (header.first.compare("Set-Cookie", Qt::CaseInsensitive) == 0) {
            cookies += (cookies.isEmpty() ? QByteArray() : QByteArray("\n")) + header.second;
            continue;
        }
        const QByteArray existing = rawHeader(header.first);
        setRawHeader(header.first, existing.isEmpty() ? header.second : existing + ", " + header.second);
    }
    const qint64 announced = _response.announcedContentLength();
    if (!ServerResponse::statusHasNoBody(status) && announced >= 0) {
        setRawHeader("Content-Length", QByteArray::number(announced));
    }
    // Comes after the announced length on purpose: setRawHeader() replaces the value, so these
    // lines win.
    if (!_response.lengthLines.isEmpty()) {
        // As Qt joins repeated headers.
        setRawHeader("Content-Length", _response.lengthLines.join(", "));
    }
    if (!cookies.isEmpty()) {
        setRawHeader("Set-Cookie", cookies);
        auto *manager = qobject_cast<QNetworkAccessManager *>(parent());
        // The jar is filled before any signal goes out, so a request started from a slot already
        // carries the new cookies.
        if (manager && manager->cookieJar()
            && request().attribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Automatic).toInt()
                == QNetworkRequest::Automatic) {
            manager->cookieJar()->setCookiesFromUrl(QNetworkCookie::parseCookies(cookies), url());
        }
    }
    const QByteArray location = _response.header("Location");
    // Just names the target; this reply does not follow it.
    if (status >= 300 && status < 400 && !location.isEmpty()) {
        setAttribute(QNetworkRequest::RedirectionTargetAttribute, QUrl::fromEncoded(location));
    }
    if (url().scheme() == QLatin1String("https")) {
        setAttribute(QNetworkRequest::ConnectionEncryptedAttribute, true);
    }
    Q_EMIT metaDataChanged();

    _toSend = _response.bytesToSend();
    // With 100 announced and 150 bytes to send, the reader gets 100. A reframed answer is exempt
    // and keeps its full count.
    if (_response.announcedLength >= 0 && !_response.reframed) {
        // A client reads no more than the head named.
        _toSend = qMin(_toSend, _response.announcedLength);
    }
    _readPosition = 0;
    if (_response.trickleBytes > 0 && _toSend > 0) {
        deliverPiece();
        return;
    }
    // The data is in place before readyRead, so a slot can read all of it at once.
    _data = _response.readBody(0, _toSend);
    if (!_data.isEmpty()) {
        Q_EMIT readyRead();
        Q_EMIT downloadProgress(_data.size(), _response.contentLength());
    }
    endDelivery();
}

void InProcessReply::deliverPiece()
{
    if (isFinished()) {
        return;
    }
    // The bytes gathered so far are the next offset: with 10 to send and pieces of 4, the calls
    // deliver 4, 4 and 2.
    const QByteArray piece = _response.readBody(_data.size(), qMin(_response.trickleBytes, _toSend - _data.size()));
    // Bytes are still due here, so an empty piece means the read failed; carrying on would rearm
    // the timer without end.
    if (piece.isEmpty()) {
        // The file behind the body went away.
        finishWithError(RemoteHostClosedError, QCoreApplication::translate("QHttp", "Connection closed"));
        return;
    }
    _data += piece;
    Q_EMIT readyRead();
    Q_EMIT downloadProgress(_data.size(), _response.contentLength());
    if (_data.size() < _toSend) {
        QTimer::singleShot(_response.trickleIntervalMs, Qt::PreciseTimer, this, &InProcessReply::deliverPiece);
        return;
    }
    endDelivery();
}

void InProcessReply::endDelivery()
{
    const int status = _response.status;
    const QByteArray reason = ServerResponse::reasonPhrase(status);
    const qint64 announced = _response.announcedContentLength();
    // With 100 announced and 60 sent, the reply fails as a closed connection after the 60 bytes
    // were handed over. A HEAD answer may name a length and send nothing, so it is left out.
    if (!_response.headOnly && !_response.reframed && !ServerResponse::statusHasNoBody(status) && announced >= 0 && _toSend < announced) {
        finishWithError(RemoteHostClosedError, QCoreApplication::translate("QHttp", "Connection closed"));
        return;
    }
    // An error status is reported after its body was delivered, so the client can still read the
    // error document.
    const NetworkError error = errorForStatus(status);
    if (error != NoError) {
        finishWithError(error,
            QCoreApplication::translate("QNetworkReply", "Error transferring %1 - server replied: %2")
                .arg(url().toString(), QString::fromLatin1(reason)));
        return;
    }
    finishReply();
}

void InProcessReply::finishWithError(NetworkError code, const QString &text)
{
    // The error is set before the signal so that slots find it in error(); finished follows
    // errorOccurred.
    setError(code, text);
    Q_EMIT errorOccurred(code);
    finishReply();
}

void InProcessReply::finishReply()
{
    if (isFinished()) {
        return;
    }
    // Clearing the serial keeps the recorded request from being marked as ended twice.
    if (_response.recordSerial > 0) {
        _dispatcher->state()->markEnded(_response.recordSerial);
        _response.recordSerial = 0;
    }
    // Set before the signal, so slots of finished already see isFinished() as true and readData()
    // reports the end.
    setFinished(true);
    Q_EMIT finished();
}

void InProcessReply::abort()
{
    if (isFinished()) {
        return;
    }
    if (_delayTimer) {
        _delayTimer->stop();
    }
    // Stops a dispatch that is still queued or waiting for its upload.
    _dispatched = true;
    finishWithError(OperationCanceledError, QCoreApplication::translate("QNetworkReply", "Operation canceled"));
}

qint64 InProcessReply::bytesAvailable() const
{
    return _data.size() - _readPosition + QNetworkReply::bytesAvailable();
}

qint64 InProcessReply::readData(char *data, qint64 maxSize)
{
    const qint64 count = qMin(maxSize, _data.size() - _readPosition);
    if (count <= 0) {
        // 0 means that more may come, -1 that the stream is over; -1 before the finish would make
        // a reader stop early.
        return isFinished() ? -1 : 0;
    }
    memcpy(data, _data.constData() + _readPosition, count);
    _readPosition += count;
    return count;
}

InProcessReply::NetworkError InProcessReply::errorForStatus(int status)
{
    switch (status) {
    case 400: return ProtocolInvalidOperationError;
    case 401: return AuthenticationRequiredError;
    case 403: return ContentAccessDenied;
    case 404: return ContentNotFoundError;
    case 405: return ContentOperationNotPermittedError;
    case 407: return ProxyAuthenticationRequiredError;
    case 409: return ContentConflictError;
    case 410: return ContentGoneError;
    case 418: return ProtocolInvalidOperationError;
    case 500: return InternalServerError;
    case 501: return OperationNotImplementedError;
    case 503: return ServiceUnavailableError;
    default:
        // Catches server errors without a case of their own: 502 ends here, 422 in the next test,
        // while 200 and 302 are no error.
        if (status > 500) {
            return UnknownServerError;
        }
        if (status >= 400) {
            return UnknownContentError;
        }
        return NoError;
    }
}

} // namespace FHX::Emulator
