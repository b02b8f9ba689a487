#include "account/directgetreply.h"

#include "account/abstractnetworkjob.h"
#include "account/directreplysupport.h"

#include <QtCore/QLoggingCategory>
#include <QtCore/QTimer>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QSslSocket>

#include <cstring>

namespace FHX {

Q_LOGGING_CATEGORY(lcDirectGet, "stratovel.sync.networkjob.directget", QtInfoMsg)

namespace {

    // A head longer than this is not from a server that speaks the protocol.
    constexpr qsizetype headSizeLimit = 256 * 1024;
    // As Qt's stack: progress at most this often, and once at the end.
    constexpr qint64 progressIntervalMs = 100;

} // namespace

bool DirectGetReply::canSend(const QNetworkAccessManager *manager, QNetworkAccessManager::Operation op, const QNetworkRequest &request)
{
    if (!manager || op != QNetworkAccessManager::GetOperation || !request.attribute(DirectReceiveAttribute).toBool()) {
        return false;
    }
    return DirectReplySupport::reachesDirectly(manager, request.url());
}

DirectGetReply::DirectGetReply(QNetworkAccessManager *manager, const QNetworkRequest &request)
    : DirectReply(manager, request, QNetworkAccessManager::GetOperation)
{
    QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    // Started from the event loop, as Qt's replies are: the caller connects
    // its signals first.
    QTimer::singleShot(0, this, &DirectGetReply::connectToServer);
}

DirectGetReply::~DirectGetReply()
{
    closeSocket();
}

bool DirectGetReply::isSequential() const
{
    return true;
}

qint64 DirectGetReply::bytesAvailable() const
{
    qint64 available = QNetworkReply::bytesAvailable() + (_decoded.size() - _decodedRead);
    if (_streamed && _socket) {
        const qint64 inSocket = _socket->bytesAvailable();
        available += _answer.bodyLength < 0 ? inSocket : qMin(inSocket, _answer.bodyLength - _bodyTaken);
    }
    return available;
}

qint64 DirectGetReply::readData(char *data, qint64 maxSize)
{
    if (_streamed) {
        qint64 count = 0;
        if (_socket) {
            const qint64 wanted = _answer.bodyLength < 0 ? maxSize : qMin(maxSize, _answer.bodyLength - _bodyTaken);
            count = wanted > 0 ? qMax(_socket->read(data, wanted), qint64(0)) : 0;
        }
        _bodyTaken += count;
        if (isFinished() && bytesAvailable() == 0) {
            // All of the body was taken.
            closeSocket();
            if (count == 0 && maxSize > 0) {
                return -1;
            }
        }
        return count;
    }

    const qint64 left = _decoded.size() - _decodedRead;
    if (left <= 0) {
        return isFinished() && maxSize > 0 ? -1 : 0;
    }
    const qint64 count = qMin(maxSize, left);
    std::memcpy(data, _decoded.constData() + _decodedRead, size_t(count));
    _decodedRead += count;
    if (_decodedRead == _decoded.size()) {
        _decoded.clear();
        _decodedRead = 0;
        // A chunked body waits in the socket while the decoded part is full.
        if (!isFinished() && _headParsed) {
            QMetaObject::invokeMethod(this, &DirectGetReply::receive, Qt::QueuedConnection);
        }
    }
    return count;
}

void DirectGetReply::abort()
{
    if (isFinished()) {
        closeSocket();
        return;
    }
    finishWithError(QNetworkReply::OperationCanceledError, tr("Operation canceled"));
    close();
}

void DirectGetReply::connectToServer()
{
    if (isFinished()) {
        return;
    }
    const QUrl target = url();
    makeSocket();
    // What the reader has not taken waits in the connection beyond this.
    _socket->setReadBufferSize(socketBufferSize);
    connect(_socket, &QSslSocket::encrypted, this, &DirectGetReply::onConnected);
    connect(_socket, &QAbstractSocket::readyRead, this, &DirectGetReply::receive);
    connect(_socket, &QAbstractSocket::errorOccurred, this, &DirectGetReply::onSocketError);
    connect(_socket, &QAbstractSocket::disconnected, this, &DirectGetReply::onDisconnected);
    _socket->connectToHostEncrypted(target.host(), quint16(target.port(443)));
}

void DirectGetReply::onConnected()
{
    if (isFinished() || _connected) {
        return;
    }
    Q_EMIT encrypted();
    _connected = true;
    // The body is the file as it is stored: its length and checksum are
    // those the server announced.
    _socket->write(requestHead("GET", {"connection", "accept-encoding"}, "Accept-Encoding: identity\r\nConnection: close\r\n\r\n"));
}

void DirectGetReply::receive()
{
    if (isFinished() && !_streamed) {
        return;
    }
    if (!_socket) {
        return;
    }
    if (!_headParsed) {
        if (!parseAnswerHead()) {
            return;
        }
    }
    if (_streamed) {
        if (isFinished()) {
            // What is left waits for the reader, who was told already.
            return;
        }
        if (bytesAvailable() > 0) {
            Q_EMIT readyRead();
            if (isFinished()) {
                return;
            }
        }
        reportProgress(false);
        if (streamedBodyArrived()) {
            finishStreamed();
        }
        return;
    }
    if (decode()) {
        finishWithAnswer();
        return;
    }
    if (_answer.statusCode / 100 == 2 && bytesAvailable() > 0) {
        Q_EMIT readyRead();
        if (!isFinished()) {
            reportProgress(false);
        }
    }
}

bool DirectGetReply::parseAnswerHead()
{
    for (;;) {
        // The head is read a line at a time, so that no body byte is taken
        // from the socket before it is known how the body is framed.
        bool lineTooLong = false;
        bool headEnded = false;
        while (_socket->canReadLine()) {
            const QByteArray line = _socket->readLine(headSizeLimit);
            _head += line;
            lineTooLong = lineTooLong || line.size() > headLineLimit;
            if (line == "\r\n" || line == "\n") {
                headEnded = true;
                break;
            }
        }
        // The socket stops taking data once its buffer is full: a line whose
        // end is not in by then may never end.
        if (lineTooLong || (!headEnded && _socket->bytesAvailable() > headLineLimit)) {
            finishWithError(QNetworkReply::ProtocolFailure, tr("The server sent a line of its answer's head longer than %1 bytes").arg(headLineLimit));
            return false;
        }
        if (_head.size() > headSizeLimit) {
            finishWithError(QNetworkReply::ProtocolFailure, tr("The server's answer is too long"));
            return false;
        }
        if (!_head.endsWith("\r\n\r\n") && !_head.endsWith("\n\n") && _head != "\r\n" && _head != "\n") {
            return false;
        }
        const QList<QByteArray> lines = _head.trimmed().split('\n');
        _head.clear();
        AnswerHead head;
        const HeadParse parsed = DirectReply::parseHead(lines, head);
        if (parsed == HeadParse::NotHttp) {
            finishWithError(QNetworkReply::ProtocolFailure, tr("The server sent an answer that is not HTTP"));
            return false;
        }
        if (parsed == HeadParse::InvalidContentLength) {
            finishWithError(QNetworkReply::ProtocolFailure, head.length.problemText());
            return false;
        }
        if (parsed == HeadParse::Interim) {
            continue;
        }
        _answer = head;
        _headParsed = true;
        break;
    }

    if (_answer.statusCode / 100 == 2) {
        _streamed = !_answer.chunked;
        _progressChoke.start();
        publishHead(_answer);
    }
    return !isFinished();
}

bool DirectGetReply::decode()
{
    // A good answer's chunks wait in the socket while the reader has not
    // taken what was decoded. Of any other answer only the start is kept,
    // as much as a reader of an error page takes; the rest is not received.
    const bool bounded = _answer.statusCode / 100 == 2;
    for (;;) {
        if (_bodyWhole) {
            return true;
        }
        if (bounded && _decoded.size() - _decodedRead >= socketBufferSize) {
            return false;
        }
        if (!bounded && _decoded.size() >= AbstractNetworkJob::errorBodyLimit) {
            _decoded.truncate(AbstractNetworkJob::errorBodyLimit);
            _bodyWhole = true;
            continue;
        }
        if (_decodedRead > 0) {
            // What the reader took goes, so that the part kept stays bounded.
            _decoded.remove(0, _decodedRead);
            _decodedRead = 0;
        }
        if (!_answer.chunked) {
            if (_answer.bodyLength >= 0 && _decodedTotal >= _answer.bodyLength) {
                _bodyWhole = true;
                continue;
            }
            const qint64 wanted = _answer.bodyLength < 0 ? _socket->bytesAvailable() : _answer.bodyLength - _decodedTotal;
            const QByteArray piece = _socket->read(qMin(wanted, _socket->bytesAvailable()));
            if (piece.isEmpty()) {
                return false;
            }
            _decoded += piece;
            _decodedTotal += piece.size();
            continue;
        }
        if (_chunkLeft > 0) {
            const QByteArray piece = _socket->read(qMin(_chunkLeft, _socket->bytesAvailable()));
            if (piece.isEmpty()) {
                return false;
            }
            _decoded += piece;
            _decodedTotal += piece.size();
            _chunkLeft -= piece.size();
            if (_chunkLeft == 0) {
                // The line end after the chunk's data.
                _chunkLeft = -1;
                if (!_socket->canReadLine()) {
                    _chunkLeft = -2;
                    return false;
                }
                _socket->readLine();
            }
            continue;
        }
        if (!_socket->canReadLine()) {
            return false;
        }
        const QByteArray line = _socket->readLine(headSizeLimit).trimmed();
        if (_chunkLeft == -2) {
            // The line end after a chunk that came in pieces.
            _chunkLeft = -1;
            continue;
        }
        if (_inTrailers) {
            if (line.isEmpty()) {
                _bodyWhole = true;
            }
            continue;
        }
        bool ok = false;
        const qint64 size = line.split(';').value(0).trimmed().toLongLong(&ok, 16);
        if (!ok || size < 0) {
            finishWithError(QNetworkReply::ProtocolFailure, tr("The server sent an invalid chunked answer"));
            return false;
        }
        if (size == 0) {
            // Trailers, if any, end with an empty line.
            _inTrailers = true;
            continue;
        }
        _chunkLeft = size;
    }
}

bool DirectGetReply::streamedBodyArrived() const
{
    if (_answer.bodyLength < 0 || !_socket) {
        return false;
    }
    const qint64 inSocket = _socket->bytesAvailable();
    return _bodyTaken + inSocket >= _answer.bodyLength;
}

void DirectGetReply::reportProgress(bool force)
{
    if (!force && _progressChoke.isValid() && _progressChoke.elapsed() < progressIntervalMs) {
        return;
    }
    _progressChoke.restart();
    const qint64 received = _streamed ? _bodyTaken + bytesAvailable() - QNetworkReply::bytesAvailable() : _decodedTotal;
    Q_EMIT downloadProgress(received, _answer.bodyLength);
}

void DirectGetReply::finishStreamed()
{
    if (isFinished()) {
        return;
    }
    // The rest of the body is in the socket (or was taken): the reply is
    // finished as Qt's is once the last byte came in, and the socket stays
    // until the reader has taken it.
    reportProgress(true);
    setFinished(true);
    Q_EMIT finished();
    if (_socket && bytesAvailable() == 0) {
        closeSocket();
    }
}

void DirectGetReply::onDisconnected()
{
    if (isFinished()) {
        return;
    }
    receive();
    if (isFinished()) {
        return;
    }
    if (_headParsed && !_answer.chunked && _answer.bodyLength < 0) {
        // Without a length the answer ends with the connection.
        if (_streamed) {
            finishStreamed();
        } else {
            _bodyWhole = true;
            finishWithAnswer();
        }
        return;
    }
    finishWithError(QNetworkReply::RemoteHostClosedError, tr("Connection closed"));
}

void DirectGetReply::onSocketError()
{
    if (isFinished() || !_socket) {
        return;
    }
    const QAbstractSocket::SocketError error = _socket->error();
    if (error == QAbstractSocket::RemoteHostClosedError) {
        onDisconnected();
        return;
    }
    finishWithError(DirectReplySupport::errorForSocket(error), _socket->errorString());
}

void DirectGetReply::finishWithAnswer()
{
    if (isFinished()) {
        return;
    }
    closeSocket();
    if (_answer.statusCode / 100 != 2) {
        publishHead(_answer);
        if (isFinished()) {
            return;
        }
    }
    if (_answer.statusCode >= 400) {
        const QString text = tr("Error transferring %1 - server replied: %2").arg(url().toString(), QString::fromLatin1(_answer.reasonPhrase));
        setError(DirectReplySupport::errorForStatus(_answer.statusCode), text);
        Q_EMIT errorOccurred(error());
    }
    if (_decoded.size() > _decodedRead) {
        Q_EMIT readyRead();
    }
    Q_EMIT downloadProgress(_decodedTotal, _decodedTotal);
    setFinished(true);
    Q_EMIT finished();
}

void DirectGetReply::finishWithError(QNetworkReply::NetworkError code, const QString &text)
{
    if (isFinished()) {
        return;
    }
    qCInfo(lcDirectGet) << "GET of" << url().toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery) << "failed:" << code << text;
    closeSocket();
    _streamed = false;
    setError(code, text);
    setFinished(true);
    Q_EMIT errorOccurred(code);
    Q_EMIT finished();
}

void DirectGetReply::closeSocket()
{
    if (!_socket) {
        return;
    }
    QSslSocket *socket = std::exchange(_socket, nullptr);
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

} // namespace FHX
