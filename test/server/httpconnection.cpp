#include "httpconnection.h"

#include "requestdispatcher.h"

#include <QtCore/QTimer>
#include <QtNetwork/QTcpSocket>

namespace FHX::Emulator {

namespace {
    constexpr qsizetype maxHeadSize = 64 * 1024;
    constexpr qint64 pieceSize = 256 * 1024;
    // Enough queued to keep the socket busy without holding large bodies twice.
    constexpr qint64 maxQueued = 4 * 1024 * 1024;
    // Room reserved up front for a body of announced length.
    constexpr qint64 maxReserve = 256 * 1024 * 1024;
}

HttpConnection::HttpConnection(QTcpSocket *socket, bool secure, RequestDispatcher *dispatcher, QObject *parent)
    : QObject(parent)
    , _socket(socket)
    , _secure(secure)
    , _dispatcher(dispatcher)
{
    _socket->setParent(this);
    connect(_socket, &QTcpSocket::readyRead, this, &HttpConnection::onReadyRead);
    connect(_socket, &QTcpSocket::bytesWritten, this, &HttpConnection::writeMore);
    connect(_socket, &QTcpSocket::disconnected, this, [this] {
        _state = State::Closed;
        deleteLater();
    });
    if (_socket->bytesAvailable() > 0) {
        QTimer::singleShot(0, this, &HttpConnection::onReadyRead);
    }
}

HttpConnection::~HttpConnection() = default;

void HttpConnection::onReadyRead()
{
    if (_state == State::Closed) {
        return;
    }
    if (_state == State::Body) {
        // Straight from the socket into the body: no copy through the buffer.
        const qint64 take = qMin(_bodyRemaining, _socket->bytesAvailable());
        _request.body.append(_socket->read(take));
        _bodyRemaining -= take;
    }
    _buffer.append(_socket->readAll());
    process();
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
        case State::Body: {
            const qint64 take = qMin<qint64>(_bodyRemaining, _buffer.size());
            _request.body.append(_buffer.constData(), take);
            _buffer.remove(0, take);
            _bodyRemaining -= take;
            if (_bodyRemaining > 0) {
                return;
            }
            dispatch();
            break;
        }
        case State::ChunkSize: {
            const int end = _buffer.indexOf("\r\n");
            if (end < 0) {
                return;
            }
            QByteArray line = _buffer.left(end);
            _buffer.remove(0, end + 2);
            const int extension = line.indexOf(';');
            if (extension >= 0) {
                line.truncate(extension);
            }
            bool ok = false;
            _bodyRemaining = line.trimmed().toLongLong(&ok, 16);
            if (!ok || _bodyRemaining < 0) {
                fail(400, "Bad chunk size");
                return;
            }
            _state = _bodyRemaining == 0 ? State::ChunkTrailer : State::ChunkData;
            break;
        }
        case State::ChunkData: {
            if (_bodyRemaining > 0) {
                const qint64 take = qMin<qint64>(_bodyRemaining, _buffer.size());
                _request.body.append(_buffer.constData(), take);
                _buffer.remove(0, take);
                _bodyRemaining -= take;
                if (_bodyRemaining > 0) {
                    return;
                }
            }
            if (_buffer.size() < 2) {
                return;
            }
            _buffer.remove(0, 2);
            _state = State::ChunkSize;
            break;
        }
        case State::ChunkTrailer: {
            const int end = _buffer.indexOf("\r\n");
            if (end < 0) {
                return;
            }
            _buffer.remove(0, end + 2);
            if (end == 0) {
                dispatch();
            }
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
    const int end = _buffer.indexOf("\r\n\r\n");
    if (end < 0) {
        if (_buffer.size() > maxHeadSize) {
            fail(431, "Request header too large");
        }
        return false;
    }
    const QByteArray head = _buffer.left(end);
    _buffer.remove(0, end + 4);

    const QList<QByteArray> lines = head.split('\n');
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    if (requestLine.size() != 3 || !requestLine.at(2).startsWith("HTTP/1.")) {
        fail(400, "Malformed request line");
        return false;
    }
    _request = ServerRequest();
    _request.method = requestLine.at(0);
    const QByteArray target = requestLine.at(1);
    const QByteArray version = requestLine.at(2);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const int colon = line.indexOf(':');
        if (colon <= 0) {
            continue;
        }
        _request.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }

    QByteArray host = _request.header("Host");
    if (host.isEmpty()) {
        host = _socket->localAddress().toString().toLatin1() + ':' + QByteArray::number(_socket->localPort());
    }
    const QByteArray scheme = _secure ? "https" : "http";
    _request.url = target.startsWith("http://") || target.startsWith("https://")
        ? QUrl::fromEncoded(target, QUrl::TolerantMode)
        : QUrl::fromEncoded(scheme + "://" + host + target, QUrl::TolerantMode);
    if (!_request.url.isValid()) {
        fail(400, "Malformed request target");
        return false;
    }

    const QByteArray connection = _request.header("Connection").toLower();
    _keepAlive = version == "HTTP/1.1" ? !connection.contains("close") : connection.contains("keep-alive");

    const bool chunked = _request.header("Transfer-Encoding").toLower().contains("chunked");
    bool ok = true;
    const QByteArray lengthHeader = _request.header("Content-Length");
    const qint64 length = lengthHeader.isEmpty() ? 0 : lengthHeader.toLongLong(&ok);
    if (!ok || length < 0) {
        fail(400, "Bad Content-Length");
        return false;
    }
    if ((chunked || length > 0) && _request.header("Expect").toLower().contains("100-continue")) {
        _socket->write("HTTP/1.1 100 Continue\r\n\r\n");
    }
    if (chunked) {
        _state = State::ChunkSize;
    } else if (length > 0) {
        _request.body.reserve(qMin(length, maxReserve));
        _bodyRemaining = length;
        _state = State::Body;
    } else {
        dispatch();
    }
    return true;
}

void HttpConnection::dispatch()
{
    _state = State::Answering;
    _response = _dispatcher->dispatch(_request);
    if (_response.delayMs > 0) {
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
    if (_response.dropConnection) {
        close(true);
        return;
    }

    for (const QByteArray name : {QByteArray("Content-Length"), QByteArray("Connection"), QByteArray("Transfer-Encoding")}) {
        _response.removeHeader(name);
    }
    QByteArray head = "HTTP/1.1 " + QByteArray::number(_response.status) + ' '
        + ServerResponse::reasonPhrase(_response.status) + "\r\n";
    for (const auto &header : std::as_const(_response.headers)) {
        head += header.first + ": " + header.second + "\r\n";
    }
    if (!ServerResponse::statusHasNoBody(_response.status)) {
        head += "Content-Length: " + QByteArray::number(_response.contentLength()) + "\r\n";
    }
    head += _keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    _socket->write(head);

    _sent = 0;
    _toSend = _response.bytesToSend();
    _bodyDone = false;
    writeMore();
}

void HttpConnection::writeMore()
{
    if (_state != State::Answering || _bodyDone) {
        return;
    }
    if (_response.trickleBytes > 0) {
        writeTrickle();
        return;
    }
    while (_sent < _toSend && _socket->bytesToWrite() < maxQueued) {
        const QByteArray piece = _response.readBody(_sent, qMin(pieceSize, _toSend - _sent));
        if (piece.isEmpty()) {
            // The file behind the body went away: nothing sensible can follow.
            close(true);
            return;
        }
        _socket->write(piece);
        _sent += piece.size();
    }
    if (_sent >= _toSend) {
        _bodyDone = true;
        finishResponse();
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
        _socket->write(piece);
        _sent += piece.size();
    }
    if (_sent < _toSend) {
        _tricklePending = true;
        QTimer::singleShot(_response.trickleIntervalMs, Qt::PreciseTimer, this, [this] {
            _tricklePending = false;
            writeMore();
        });
        return;
    }
    _bodyDone = true;
    finishResponse();
}

void HttpConnection::finishResponse()
{
    const bool truncated = _response.truncateAfter >= 0 && _toSend < _response.contentLength() && !_response.headOnly;
    if (truncated || !_keepAlive) {
        close(false);
        return;
    }
    _response = ServerResponse();
    _request = ServerRequest();
    _state = State::Head;
    process();
}

void HttpConnection::fail(int status, const QByteArray &message)
{
    const QByteArray body = message + '\n';
    _socket->write("HTTP/1.1 " + QByteArray::number(status) + ' ' + ServerResponse::reasonPhrase(status)
        + "\r\nContent-Type: text/plain\r\nContent-Length: " + QByteArray::number(body.size())
        + "\r\nConnection: close\r\n\r\n" + body);
    close(false);
}

void HttpConnection::close(bool abort)
{
    _state = State::Closed;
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
