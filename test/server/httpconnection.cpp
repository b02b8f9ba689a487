#include "httpconnection.h"

#include "connectionrelay.h"
#include "requestdispatcher.h"
#include "serverstate.h"

#include <QtCore/QLoggingCategory>
#include <QtCore/QTimer>
#include <QtNetwork/QSslSocket>
#include <QtNetwork/QTcpSocket>

namespace FHX::Emulator {

Q_LOGGING_CATEGORY(lcHttpConnection, "stratovel.test.server.httpconnection", QtInfoMsg)

namespace {
    constexpr qsizetype maxHeadSize = 64 * 1024;
    // One chunk-size line with its extensions, or one trailer line.
    constexpr qsizetype maxChunkLineSize = 4096;
    // What the socket holds of a next request while an answer goes out: a
    // pipelining client waits in TCP instead of piling up in memory. While a
    // request is read the buffer is not bounded, since every turn of the event
    // loop moves what arrived to the body's file: Qt stops reading a full
    // buffer and may not start again, which stalled uploads.
    constexpr qint64 socketReadBufferWhileAnswering = 1024 * 1024;
    // Body bytes are moved from the socket to their file in pieces of this size.
    constexpr qint64 bodyPieceSize = 256 * 1024;
    // A plain socket takes large writes at once; enough queued keeps it busy.
    constexpr qint64 pieceSize = 256 * 1024;
    constexpr qint64 maxQueued = 4 * 1024 * 1024;
    // TLS encrypts what is queued and shifts its buffers with every record it
    // sends, so a long queue costs far more than the bytes themselves: keep it
    // short and top it up as it drains. Each piece costs a turn of the event
    // loop, a wake-up and a few system calls besides its copies, so the pieces
    // are not small either: one piece of 256 KiB (sixteen full TLS records) at
    // a time took a quarter less of the server's time than 64 KiB, and larger
    // ones were no faster.
    constexpr qint64 securePieceSize = 256 * 1024;
    constexpr qint64 maxQueuedSecure = securePieceSize;

    bool isTokenChar(char c)
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
            || QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
    }

    bool isToken(QByteArrayView text)
    {
        return !text.isEmpty() && std::all_of(text.begin(), text.end(), isTokenChar);
    }

    bool isControl(char c)
    {
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && c != '\t') || byte == 0x7f;
    }

    bool hasControlCharacters(QByteArrayView text)
    {
        return std::any_of(text.begin(), text.end(), isControl);
    }

    bool isDigits(QByteArrayView text)
    {
        return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    }

    bool isHexDigits(QByteArrayView text)
    {
        return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        });
    }

    // A host name, an IPv4 address or a bracketed IPv6 address, and an
    // optional port: nothing that could extend the URL it becomes part of.
    bool isValidHost(QByteArrayView host)
    {
        qsizetype portStart = -1;
        if (host.startsWith('[')) {
            const qsizetype close = host.indexOf(']');
            if (close < 2) {
                return false;
            }
            const QByteArrayView address = host.sliced(1, close - 1);
            if (!std::all_of(address.begin(), address.end(), [](char c) {
                    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
                })) {
                return false;
            }
            if (close + 1 < host.size()) {
                if (host.at(close + 1) != ':') {
                    return false;
                }
                portStart = close + 2;
            }
        } else {
            const qsizetype colon = host.indexOf(':');
            const QByteArrayView name = colon < 0 ? host : host.first(colon);
            if (name.isEmpty() || !std::all_of(name.begin(), name.end(), [](char c) {
                    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
                        || c == '_' || c == '~';
                })) {
                return false;
            }
            portStart = colon < 0 ? -1 : colon + 1;
        }
        if (portStart < 0) {
            return true;
        }
        const QByteArrayView port = host.sliced(portStart);
        return port.isEmpty() || (isDigits(port) && port.size() <= 5 && port.toInt() <= 65535);
    }

    // Where a line feed without its carriage return stands in the first `length` bytes, or -1.
    qsizetype bareLineFeed(const QByteArray &data, qsizetype length)
    {
        for (qsizetype at = data.indexOf('\n'); at >= 0 && at < length; at = data.indexOf('\n', at + 1)) {
            if (at == 0 || data.at(at - 1) != '\r') {
                return at;
            }
        }
        return -1;
    }
}

HttpConnection::HttpConnection(QTcpSocket *socket, bool secure, RequestDispatcher *dispatcher, QObject *parent)
    : QObject(parent)
    , _socket(socket)
    , _secure(secure)
    , _dispatcher(dispatcher)
    , _idleTimer(new QTimer(this))
{
    _socket->setParent(this);
    _socket->setReadBufferSize(0);
    // An answer's head and body go out as separate writes: without this the
    // body would wait for the client to acknowledge the head, which a client
    // that has nothing to send does only after its delayed-ack time (40 ms).
    _socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    connect(_socket, &QTcpSocket::readyRead, this, &HttpConnection::onReadyRead);
    connect(_socket, &QTcpSocket::bytesWritten, this, &HttpConnection::writeMore);
    if (auto *sslSocket = qobject_cast<QSslSocket *>(_socket)) {
        connect(sslSocket, &QSslSocket::encryptedBytesWritten, this, &HttpConnection::writeMore);
    }
    connect(_socket, &QTcpSocket::disconnected, this, [this] {
        endRecordedRequest();
        _state = State::Closed;
        deleteLater();
    });
    _idleTimer->setSingleShot(true);
    connect(_idleTimer, &QTimer::timeout, this, [this] {
        // When the whole process stood still for a while (a loaded machine),
        // the timer and the data that arrived meanwhile fall due together:
        // data waiting to be read is no idleness.
        if (_state != State::Answering && (_socket->bytesAvailable() > 0 || _socket->waitForReadyRead(0))) {
            restartIdleTimer();
            onReadyRead();
            return;
        }
        qCInfo(lcHttpConnection) << "Closing a connection idle for" << _idleTimer->interval() << "ms";
        // A client that stopped reading would keep a graceful close waiting forever.
        close(queuedBytes() > 0);
    });
    restartIdleTimer();
    if (_socket->bytesAvailable() > 0) {
        QTimer::singleShot(0, this, &HttpConnection::onReadyRead);
    }
}

HttpConnection::~HttpConnection() = default;

void HttpConnection::restartIdleTimer()
{
    const int timeout = _dispatcher->state()->options().idleTimeoutMs;
    if (timeout > 0 && _state != State::Closed) {
        _idleTimer->start(timeout);
    } else {
        _idleTimer->stop();
    }
}

void HttpConnection::onReadyRead()
{
    restartIdleTimer();
    // While an answer goes out, the next request waits in the socket, whose
    // buffer is bounded: pipelined bodies never pile up in memory.
    while (_state != State::Answering && _state != State::Closed) {
        process();
        if (_state == State::Answering || _state == State::Closed) {
            return;
        }
        if (_socket->bytesAvailable() <= 0) {
            return;
        }
        if ((_state == State::Body || _state == State::ChunkData) && _buffer.isEmpty()) {
            readBodyFromSocket();
        } else {
            if (_state == State::Head && _buffer.isEmpty() && _headStartedMs < 0) {
                _headStartedMs = _dispatcher->state()->elapsedMs();
            }
            _buffer.append(_socket->read(bodyPieceSize));
        }
    }
}

void HttpConnection::readBodyFromSocket()
{
    // One piece for the whole connection: a body passes through it without
    // an allocation per read.
    if (_bodyPiece.isEmpty()) {
        _bodyPiece.resize(bodyPieceSize);
    }
    const qint64 got = _socket->read(_bodyPiece.data(), qMin(_bodyRemaining, bodyPieceSize));
    if (got < 0) {
        close(true);
        return;
    }
    if (takeBody(_bodyPiece.constData(), got)) {
        _bodyRemaining -= got;
    }
}

bool HttpConnection::takeBody(const char *data, qint64 size)
{
    switch (_body->append(data, size)) {
    case RequestBody::Status::Ok:
        // TLS hands over a few KiB at a time, many times in one turn of the
        // event loop; what the body gathered goes to its file once the turn
        // is over.
        if (_body->hasUnwritten() && !_flushPending) {
            _flushPending = true;
            QMetaObject::invokeMethod(this, &HttpConnection::flushBody, Qt::QueuedConnection);
        }
        return true;
    case RequestBody::Status::TooLarge:
        fail(413, "Request body too large");
        return false;
    case RequestBody::Status::WriteFailed:
        fail(500, "Could not store the request body");
        return false;
    }
    return false;
}

void HttpConnection::flushBody()
{
    _flushPending = false;
    if (!_body || (_state != State::Body && _state != State::ChunkData && _state != State::ChunkDataEnd && _state != State::ChunkSize
            && _state != State::ChunkTrailer)) {
        return;
    }
    if (_body->flush() != RequestBody::Status::Ok) {
        fail(500, "Could not store the request body");
    }
}

void HttpConnection::process()
{
    while (_state != State::Answering && _state != State::Closed) {
        switch (_state) {
        case State::Head:
            if (!parseHead()) {
                return;
            }
            break;
        case State::Body:
        case State::ChunkData: {
            const qint64 take = qMin<qint64>(_bodyRemaining, _buffer.size());
            if (take > 0) {
                if (!takeBody(_buffer.constData(), take)) {
                    return;
                }
                _buffer.remove(0, take);
                _bodyRemaining -= take;
            }
            if (_bodyRemaining > 0) {
                return;
            }
            if (_state == State::Body) {
                bodyComplete();
            } else {
                _state = State::ChunkDataEnd;
            }
            break;
        }
        case State::ChunkDataEnd:
            if (_buffer.isEmpty()) {
                return;
            }
            if (_buffer.at(0) != '\r' || (_buffer.size() > 1 && _buffer.at(1) != '\n')) {
                fail(400, "Chunk data must end in CR LF");
                return;
            }
            if (_buffer.size() < 2) {
                return;
            }
            _buffer.remove(0, 2);
            _state = State::ChunkSize;
            break;
        case State::ChunkSize:
        case State::ChunkTrailer: {
            const qsizetype end = _buffer.indexOf('\n');
            if (end < 0 || end > maxChunkLineSize) {
                if (end > maxChunkLineSize || _buffer.size() > maxChunkLineSize) {
                    fail(400, "Chunk line too long");
                }
                return;
            }
            if (end == 0 || _buffer.at(end - 1) != '\r') {
                fail(400, "Lines must end in CR LF");
                return;
            }
            QByteArray line = _buffer.left(end - 1);
            _buffer.remove(0, end + 1);
            if (_state == State::ChunkTrailer) {
                // Trailer fields are read and dropped; an empty line ends the body.
                if (line.isEmpty()) {
                    bodyComplete();
                }
                break;
            }
            const qsizetype extension = line.indexOf(';');
            if (extension >= 0) {
                line.truncate(extension);
            }
            line = line.trimmed();
            // 15 hex digits stay clear of overflow.
            if (!isHexDigits(line) || line.size() > 15) {
                fail(400, "Bad chunk size");
                return;
            }
            _bodyRemaining = line.toLongLong(nullptr, 16);
            _state = _bodyRemaining == 0 ? State::ChunkTrailer : State::ChunkData;
            break;
        }
        default:
            return;
        }
    }
}

bool HttpConnection::parseHead()
{
    // Blank lines between requests are allowed.
    while (_buffer.startsWith("\r\n")) {
        _buffer.remove(0, 2);
    }
    const qsizetype end = _buffer.indexOf("\r\n\r\n");
    const qsizetype headLength = end < 0 ? _buffer.size() : end;
    if (bareLineFeed(_buffer, headLength) >= 0) {
        fail(400, "Lines must end in CR LF");
        return false;
    }
    if (headLength > maxHeadSize) {
        fail(431, "Request header too large");
        return false;
    }
    if (end < 0) {
        return false;
    }
    QList<QByteArray> lines = _buffer.left(end).split('\n');
    // Passed on as it came when the request is a WebSocket's.
    const QByteArray rawHead = _buffer.left(end + 4);
    _buffer.remove(0, end + 4);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines[i].endsWith('\r')) {
            lines[i].chop(1);
        }
        if (lines[i].contains('\r')) {
            fail(400, "Stray carriage return in the request head");
            return false;
        }
    }

    const QList<QByteArray> requestLine = lines.first().split(' ');
    if (requestLine.size() != 3 || !isToken(requestLine.at(0))
        || (requestLine.at(2) != "HTTP/1.1" && requestLine.at(2) != "HTTP/1.0")) {
        fail(400, "Malformed request line");
        return false;
    }
    const QByteArray &target = requestLine.at(1);
    if (target.isEmpty() || hasControlCharacters(target) || target.contains('\t')) {
        fail(400, "Malformed request target");
        return false;
    }
    // A fragment is the client's business and never sent; a "#" here is a name
    // the client failed to encode, and cutting it off would address another resource.
    if (target.contains('#')) {
        fail(400, "The request target must not contain \"#\"");
        return false;
    }
    const QByteArray &version = requestLine.at(2);

    ServerRequest request;
    request.method = requestLine.at(0);
    int hostHeaders = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray &line = lines.at(i);
        const qsizetype colon = line.indexOf(':');
        if (line.startsWith(' ') || line.startsWith('\t') || colon <= 0 || !isToken(QByteArrayView(line).first(colon))) {
            fail(400, "Malformed header line");
            return false;
        }
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (hasControlCharacters(value)) {
            fail(400, "Control character in a header value");
            return false;
        }
        const QByteArray name = line.left(colon);
        if (name.compare("Host", Qt::CaseInsensitive) == 0) {
            ++hostHeaders;
        }
        request.headers.append({name, value});
    }

    // The Host header is a host and a port, never more of the URL: the target
    // alone says which resource is meant.
    QByteArray host = request.header("Host");
    if (hostHeaders > 1 || (hostHeaders == 0 && version == "HTTP/1.1") || (!host.isEmpty() && !isValidHost(host))) {
        fail(400, "Missing or malformed Host header");
        return false;
    }
    if (host.isEmpty()) {
        const QHostAddress local = _socket->localAddress();
        host = (local.protocol() == QAbstractSocket::IPv6Protocol ? '[' + local.toString().toLatin1() + ']'
                                                                   : local.toString().toLatin1())
            + ':' + QByteArray::number(_socket->localPort());
    }
    if (target.startsWith('/')) {
        request.url = QUrl::fromEncoded(QByteArray(_secure ? "https://" : "http://") + host + target, QUrl::TolerantMode);
    } else if (target.startsWith("http://") || target.startsWith("https://")) {
        request.url = QUrl::fromEncoded(target, QUrl::TolerantMode);
    }
    if (!request.url.isValid() || request.url.host().isEmpty()) {
        fail(400, "Malformed request target");
        return false;
    }
    if (auto *sslSocket = qobject_cast<QSslSocket *>(_socket)) {
        request.clientCertificate = sslSocket->peerCertificate();
    }
    if (handOverWebSocket(request, rawHead)) {
        return false;
    }

    const QByteArray connection = request.header("Connection").toLower();
    _keepAlive = version == "HTTP/1.1" ? !connection.contains("close") : connection.contains("keep-alive");

    // Every Content-Length must agree (a list of equal values counts as one);
    // two lengths leave the end of the body to guesswork.
    qint64 length = 0;
    bool lengthGiven = false;
    for (const auto &header : std::as_const(request.headers)) {
        if (header.first.compare("Content-Length", Qt::CaseInsensitive) != 0) {
            continue;
        }
        const auto items = header.second.split(',');
        for (const QByteArray &item : items) {
            const QByteArray digits = item.trimmed();
            if (!isDigits(digits) || digits.size() > 18) {
                fail(400, "Bad Content-Length");
                return false;
            }
            const qint64 value = digits.toLongLong();
            if (lengthGiven && value != length) {
                fail(400, "Conflicting Content-Length headers");
                return false;
            }
            length = value;
            lengthGiven = true;
        }
    }

    bool chunked = false;
    if (request.hasHeader("Transfer-Encoding")) {
        QList<QByteArray> codings;
        for (const auto &header : std::as_const(request.headers)) {
            if (header.first.compare("Transfer-Encoding", Qt::CaseInsensitive) == 0) {
                for (const QByteArray &coding : header.second.split(',')) {
                    if (!coding.trimmed().isEmpty()) {
                        codings.append(coding.trimmed().toLower());
                    }
                }
            }
        }
        // Without "chunked" last the body has no knowable end.
        if (codings.isEmpty() || codings.last() != "chunked") {
            fail(400, "Bad Transfer-Encoding");
            return false;
        }
        if (codings.size() > 1) {
            fail(501, "Only the chunked transfer coding is supported");
            return false;
        }
        chunked = true;
    }

    _request = std::move(request);
    _request.startedMs = _headStartedMs >= 0 ? _headStartedMs : _dispatcher->state()->elapsedMs();
    _headStartedMs = -1;
    const RequestDispatcher::Admission admission = _dispatcher->admit(_request);
    const bool hasBody = chunked || length > 0;
    if (hasBody && _request.header("Expect").toLower().contains("100-continue")) {
        if (!admission.credentialsAccepted) {
            // The client holds the body back until it hears; it hears the
            // refusal instead, and since it may send the body all the same,
            // the connection ends with the answer.
            _keepAlive = false;
            _body = std::make_unique<RequestBody>();
            bodyComplete();
            return true;
        }
        _socket->write("HTTP/1.1 100 Continue\r\n\r\n");
    }
    if (!chunked && length > RequestBody::maxInMemory && admission.bodyFolder.isEmpty()) {
        fail(413, "Request body too large");
        return false;
    }
    _body = std::make_unique<RequestBody>(admission.bodyFolder);
    if (chunked) {
        _state = State::ChunkSize;
    } else if (length > 0) {
        _bodyRemaining = length;
        _state = State::Body;
    } else {
        bodyComplete();
    }
    return true;
}

bool HttpConnection::handOverWebSocket(const ServerRequest &request, const QByteArray &rawHead)
{
    // The push service answers at the server's own origin, as behind the
    // web server of a real installation: its path is handed over whole.
    ConnectionRelay *relay = _dispatcher->state()->webSocketRelay();
    if (!relay || request.method != "GET" || request.header("Upgrade").toLower() != "websocket"
        || request.url.path() != QLatin1String(ServerState::pushPath)) {
        return false;
    }
    _idleTimer->stop();
    _state = State::Closed;
    _socket->disconnect(this);
    QTcpSocket *socket = std::exchange(_socket, nullptr);
    relay->adopt(socket, rawHead + std::exchange(_buffer, QByteArray()));
    deleteLater();
    return true;
}

void HttpConnection::bodyComplete()
{
    const bool stored = _body->finish(&_request);
    _body.reset();
    if (!stored) {
        fail(500, "Could not store the request body");
        return;
    }
    dispatch();
}

void HttpConnection::dispatch()
{
    _state = State::Answering;
    _socket->setReadBufferSize(socketReadBufferWhileAnswering);
    _response = _dispatcher->dispatch(_request);
    // Until the answer starts, the socket's reports of bytes written (a
    // "100 Continue", the end of a TLS handshake) have nothing to send on.
    _bodyDone = true;
    if (_response.held) {
        _idleTimer->stop();
        connect(_dispatcher->state(), &ServerState::heldAnswersReleased, this, &HttpConnection::answerAfterDelay,
            Qt::SingleShotConnection);
        return;
    }
    answerAfterDelay();
}

void HttpConnection::answerAfterDelay()
{
    if (_response.delayMs > 0) {
        // The server holds the answer back on purpose: that is no idleness.
        _idleTimer->stop();
        // Precise: a coarse timer may fire a little early.
        QTimer::singleShot(_response.delayMs, Qt::PreciseTimer, this, &HttpConnection::startResponse);
    } else {
        startResponse();
    }
}

void HttpConnection::startResponse()
{
    if (_state == State::Closed) {
        return;
    }
    restartIdleTimer();
    if (_response.dropConnection) {
        close(true);
        return;
    }

    for (const QByteArray name : {QByteArray("Content-Length"), QByteArray("Connection"), QByteArray("Transfer-Encoding")}) {
        _response.removeHeader(name);
    }
    QByteArray head = "HTTP/1.1 " + QByteArray::number(_response.status) + ' '
        + ServerResponse::reasonPhrase(_response.status) + "\r\n";
    if (_response.unendedHeaderLine > 0) {
        // A head that never ends: the connection stays as it is until the
        // client gives up on it.
        _idleTimer->stop();
        endRecordedRequest();
        _bodyDone = true;
        head += "X-Unended: " + QByteArray(_response.unendedHeaderLine, 'h');
        _socket->write(head);
        return;
    }
    for (const auto &header : std::as_const(_response.headers)) {
        head += header.first + ": " + header.second + "\r\n";
    }
    const bool reframed = _response.reframed && !_response.headOnly && !ServerResponse::statusHasNoBody(_response.status);
    if (reframed) {
        head += "Transfer-Encoding: chunked\r\n";
    }
    const qint64 announced = _response.announcedContentLength();
    if (!ServerResponse::statusHasNoBody(_response.status) && announced >= 0) {
        head += "Content-Length: " + QByteArray::number(announced) + "\r\n";
    }
    for (const QByteArray &line : std::as_const(_response.lengthLines)) {
        head += "Content-Length: " + line + "\r\n";
    }
    // A body without a length ends with the connection.
    const bool closesAfter = !_keepAlive || (announced < 0 && !reframed && !ServerResponse::statusHasNoBody(_response.status));
    head += closesAfter ? "Connection: close\r\n\r\n" : "Connection: keep-alive\r\n\r\n";
    _socket->write(head);

    _sent = 0;
    _toSend = _response.bytesToSend();
    _bodyDone = false;
    _chunked = reframed;
    writeMore();
}

void HttpConnection::writePiece(const QByteArray &piece)
{
    if (_chunked) {
        // One write: each would go out as a packet of its own.
        _socket->write(QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n");
    } else {
        _socket->write(piece);
    }
    _sent += piece.size();
}

void HttpConnection::endBody()
{
    if (_chunked) {
        _socket->write("0\r\n\r\n");
    }
    _bodyDone = true;
    finishResponse();
}

qint64 HttpConnection::queuedBytes() const
{
    qint64 queued = _socket->bytesToWrite();
    if (_secure) {
        if (const auto *sslSocket = qobject_cast<const QSslSocket *>(_socket)) {
            queued += sslSocket->encryptedBytesToWrite();
        }
    }
    return queued;
}

void HttpConnection::writeMore()
{
    if (_state != State::Answering || _bodyDone) {
        return;
    }
    restartIdleTimer();
    if (_response.trickleBytes > 0) {
        writeTrickle();
        return;
    }
    const qint64 limit = _secure ? maxQueuedSecure : maxQueued;
    const qint64 size = _secure ? securePieceSize : pieceSize;
    while (_sent < _toSend && queuedBytes() < limit) {
        const QByteArray piece = _response.readBody(_sent, qMin(size, _toSend - _sent));
        if (piece.isEmpty()) {
            // The file behind the body went away: nothing sensible can follow.
            close(true);
            return;
        }
        writePiece(piece);
    }
    if (_sent >= _toSend) {
        endBody();
    }
}

void HttpConnection::writeTrickle()
{
    if (_tricklePending) {
        return;
    }
    if (_sent < _toSend) {
        const QByteArray piece = _response.readBody(_sent, qMin(_response.trickleBytes, _toSend - _sent));
        if (piece.isEmpty()) {
            close(true);
            return;
        }
        writePiece(piece);
    }
    if (_sent < _toSend) {
        _tricklePending = true;
        QTimer::singleShot(_response.trickleIntervalMs, Qt::PreciseTimer, this, [this] {
            _tricklePending = false;
            writeMore();
        });
        return;
    }
    endBody();
}

void HttpConnection::endRecordedRequest()
{
    if (_response.recordSerial > 0) {
        _dispatcher->state()->markEnded(_response.recordSerial);
        _response.recordSerial = 0;
    }
}

void HttpConnection::finishResponse()
{
    endRecordedRequest();
    const bool truncated = _response.truncateAfter >= 0 && _toSend < _response.contentLength() && !_response.headOnly;
    // A body that is not the length the head named (or named none) leaves
    // the connection in no state for another answer.
    const bool misframed = !_response.headOnly && !_response.reframed && !ServerResponse::statusHasNoBody(_response.status)
        && _response.announcedContentLength() != _sent;
    if (truncated || misframed || !_keepAlive) {
        close(false);
        return;
    }
    _response = ServerResponse();
    _request = ServerRequest();
    _state = State::Head;
    // Unbounded again, which also lets Qt read on if the buffer was full.
    _socket->setReadBufferSize(0);
    // The next request may already wait; read it on the next turn of the
    // event loop rather than deeper in this call chain.
    if (!_buffer.isEmpty() || _socket->bytesAvailable() > 0) {
        QMetaObject::invokeMethod(this, &HttpConnection::onReadyRead, Qt::QueuedConnection);
    }
}

void HttpConnection::fail(int status, const QByteArray &message)
{
    qCInfo(lcHttpConnection) << "Refusing a request:" << status << message;
    const QByteArray body = message + '\n';
    _socket->write("HTTP/1.1 " + QByteArray::number(status) + ' ' + ServerResponse::reasonPhrase(status)
        + "\r\nContent-Type: text/plain\r\nContent-Length: " + QByteArray::number(body.size())
        + "\r\nConnection: close\r\n\r\n" + body);
    close(false);
}

void HttpConnection::close(bool abort)
{
    endRecordedRequest();
    _state = State::Closed;
    _idleTimer->stop();
    _body.reset();
    if (abort) {
        _socket->abort();
        deleteLater();
    } else {
        // Sends what is queued, then closes; "disconnected" deletes us.
        _socket->disconnectFromHost();
        if (_socket->state() == QAbstractSocket::UnconnectedState) {
            deleteLater();
        }
    }
}

} // namespace FHX::Emulator
