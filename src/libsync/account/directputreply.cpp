#include "account/directputreply.h"

#include "account/abstractnetworkjob.h"
#include "account/directreplysupport.h"

#include <QtCore/QLoggingCategory>
#include <QtCore/QTimer>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QSslSocket>

#include <cstring>

namespace FHX {

Q_LOGGING_CATEGORY(lcDirectPut, "stratovel.sync.networkjob.directput", QtInfoMsg)

namespace {

    // The body goes to the socket in blocks of this size, and no more than
    // two of them wait in the socket unsent.
    constexpr qint64 blockSize = 1024 * 1024;
    constexpr qint64 unsentLimit = 2 * blockSize;
    // An answer to a PUT is a few headers and a short text; a head that does
    // not end by then is not from a server that speaks the protocol. (Of the
    // body only the start is kept.)
    constexpr qsizetype answerLimit = 16 * 1024 * 1024;

} // namespace

bool DirectPutReply::canSend(const QNetworkAccessManager *manager, QNetworkAccessManager::Operation op, const QNetworkRequest &request,
    const QIODevice *body)
{
    if (!manager || op != QNetworkAccessManager::PutOperation || !body || !request.attribute(DirectSendAttribute).toBool()) {
        return false;
    }
    if (body->isSequential() || body->size() <= 0) {
        return false;
    }
    return DirectReplySupport::reachesDirectly(manager, request.url());
}

DirectPutReply::DirectPutReply(QNetworkAccessManager *manager, const QNetworkRequest &request, QIODevice *body)
    : DirectReply(manager, request, QNetworkAccessManager::PutOperation)
    , _body(body)
{
    QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    // Started from the event loop, as Qt's replies are: the caller connects
    // its signals first.
    QTimer::singleShot(0, this, &DirectPutReply::connectToServer);
}

DirectPutReply::~DirectPutReply()
{
    closeSocket();
}

bool DirectPutReply::isSequential() const
{
    return true;
}

qint64 DirectPutReply::bytesAvailable() const
{
    return QNetworkReply::bytesAvailable() + (_answerBody.size() - _answerRead);
}

qint64 DirectPutReply::readData(char *data, qint64 maxSize)
{
    const qint64 left = _answerBody.size() - _answerRead;
    if (left <= 0) {
        return isFinished() ? -1 : 0;
    }
    const qint64 count = qMin(maxSize, left);
    std::memcpy(data, _answerBody.constData() + _answerRead, size_t(count));
    _answerRead += count;
    return count;
}

void DirectPutReply::abort()
{
    if (isFinished()) {
        return;
    }
    finishWithError(QNetworkReply::OperationCanceledError, tr("Operation canceled"));
    close();
}

void DirectPutReply::connectToServer()
{
    if (isFinished()) {
        return;
    }
    if (!_body || !_body->isOpen()) {
        finishWithError(QNetworkReply::UnknownNetworkError, tr("The body of the request cannot be read"));
        return;
    }
    // Sent from where the device stands, as Qt's stack does.
    _bodySize = _body->size() - _body->pos();
    const QUrl target = url();
    makeSocket();
    connect(_socket, &QSslSocket::encrypted, this, &DirectPutReply::onConnected);
    connect(_socket, &QSslSocket::encryptedBytesWritten, this, &DirectPutReply::sendMore);
    connect(_socket, &QAbstractSocket::bytesWritten, this, &DirectPutReply::sendMore);
    connect(_socket, &QAbstractSocket::readyRead, this, &DirectPutReply::receive);
    connect(_socket, &QAbstractSocket::errorOccurred, this, &DirectPutReply::onSocketError);
    connect(_socket, &QAbstractSocket::disconnected, this, &DirectPutReply::onDisconnected);
    connect(_body, &QIODevice::readyRead, this, &DirectPutReply::sendMore);
    _socket->connectToHostEncrypted(target.host(), quint16(target.port(443)));
}

void DirectPutReply::onConnected()
{
    if (isFinished() || _connected) {
        return;
    }
    Q_EMIT encrypted();
    _connected = true;
    _socket->write(requestHead("PUT", {"content-length", "connection"},
        "Content-Length: " + QByteArray::number(_bodySize) + "\r\nConnection: close\r\n\r\n"));
    sendMore();
}

qint64 DirectPutReply::unsentBytes() const
{
    return _socket ? _socket->bytesToWrite() + _socket->encryptedBytesToWrite() : 0;
}

void DirectPutReply::sendMore()
{
    if (isFinished() || !_socket || !_connected) {
        return;
    }
    if (_body) {
        while (_bodyRead < _bodySize && unsentBytes() < unsentLimit) {
            if (_block.isEmpty()) {
                _block = QByteArray(blockSize, Qt::Uninitialized);
            }
            const qint64 got = _body->read(_block.data(), qMin(blockSize, _bodySize - _bodyRead));
            if (got < 0) {
                const QString reason = _body->errorString();
                qCWarning(lcDirectPut) << "The request body could not be read:" << reason;
                finishWithError(QNetworkReply::UnknownNetworkError, reason.isEmpty() ? tr("The body of the request ended early") : reason);
                return;
            }
            if (got == 0) {
                // Held back (a bandwidth limit) or not there yet: the
                // device's readyRead brings us back.
                break;
            }
            _bodyRead += got;
            _socket->write(_block.constData(), got);
        }
        if (_bodyRead >= _bodySize) {
            _block = QByteArray();
        }
    }
    // What waits in the socket is counted after encryption, a little more
    // than the body bytes it holds: the count only ever goes up.
    const qint64 sent = _bodyRead - qMin(_bodyRead, unsentBytes());
    if (sent > _lastReportedSent) {
        _lastReportedSent = sent;
        Q_EMIT uploadProgress(sent, _bodySize);
    }
}

void DirectPutReply::receive()
{
    if (isFinished() || !_socket) {
        return;
    }
    _incoming += _socket->readAll();
    if (parseAnswer()) {
        finishWithAnswer();
        return;
    }
    if (!isFinished() && _incoming.size() > answerLimit) {
        finishWithError(QNetworkReply::ProtocolFailure, tr("The server's answer is too long"));
    }
}

bool DirectPutReply::parseAnswer()
{
    for (;;) {
        if (_headEnd < 0) {
            const qsizetype end = _incoming.indexOf("\r\n\r\n");
            if (end < 0) {
                return false;
            }
            const QList<QByteArray> lines = _incoming.left(end).split('\n');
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
                _incoming.remove(0, end + 4);
                continue;
            }
            _answer = head;
            _headEnd = end + 4;
        }
        break;
    }

    // Of the body only the start is kept, as much as a reader of an error
    // page takes; once that is in, the answer counts as whole and the rest
    // is not received.
    constexpr qint64 kept = AbstractNetworkJob::errorBodyLimit;
    const QByteArray rest = QByteArray::fromRawData(_incoming.constData() + _headEnd, _incoming.size() - _headEnd);
    if (_answer.chunked) {
        QByteArray body;
        qsizetype at = 0;
        for (;;) {
            const qsizetype lineEnd = rest.indexOf("\r\n", at);
            if (lineEnd < 0) {
                return false;
            }
            bool ok = false;
            const QByteArray sizeText = rest.mid(at, lineEnd - at).split(';').value(0).trimmed();
            const qint64 chunk = sizeText.toLongLong(&ok, 16);
            if (!ok || chunk < 0) {
                finishWithError(QNetworkReply::ProtocolFailure, tr("The server sent an invalid chunked answer"));
                return false;
            }
            at = lineEnd + 2;
            if (chunk == 0) {
                // Trailers, if any, end with an empty line.
                if (!rest.mid(at).startsWith("\r\n") && rest.indexOf("\r\n\r\n", at) < 0) {
                    return false;
                }
                _answerBody = body;
                return true;
            }
            // The size is the server's: it is only ever compared with what
            // has arrived, never added to, so that no size overflows.
            const qsizetype available = rest.size() - at;
            if (available < 2 || chunk > available - 2) {
                if (body.size() + qMin<qint64>(chunk, available) < kept) {
                    return false;
                }
                body += rest.mid(at, qMin<qint64>(chunk, available));
            } else {
                body += rest.mid(at, chunk);
                at += chunk + 2;
            }
            if (body.size() >= kept) {
                _answerBody = body.left(kept);
                return true;
            }
        }
    }
    if (_answer.bodyLength >= 0) {
        const qint64 wanted = qMin(_answer.bodyLength, kept);
        if (rest.size() < wanted) {
            return false;
        }
        _answerBody = rest.left(wanted);
        return true;
    }
    // Without a length the answer ends with the connection.
    if (rest.size() >= kept) {
        _answerBody = rest.left(kept);
        return true;
    }
    return false;
}

void DirectPutReply::onDisconnected()
{
    if (isFinished()) {
        return;
    }
    receive();
    if (isFinished()) {
        return;
    }
    if (_headEnd >= 0 && !_answer.chunked && _answer.bodyLength < 0) {
        _answerBody = _incoming.mid(_headEnd);
        finishWithAnswer();
        return;
    }
    finishWithError(QNetworkReply::RemoteHostClosedError, tr("Connection closed"));
}

void DirectPutReply::onSocketError()
{
    if (isFinished() || !_socket) {
        return;
    }
    const QAbstractSocket::SocketError error = _socket->error();
    if (error == QAbstractSocket::RemoteHostClosedError) {
        // The answer may be whole already (a server that refuses the body
        // answers and closes before it has read it all).
        onDisconnected();
        return;
    }
    finishWithError(DirectReplySupport::errorForSocket(error), _socket->errorString());
}

void DirectPutReply::finishWithAnswer()
{
    closeSocket();
    publishHead(_answer);
    if (_answer.statusCode >= 400) {
        const QString text = tr("Error transferring %1 - server replied: %2").arg(url().toString(), QString::fromLatin1(_answer.reasonPhrase));
        setError(DirectReplySupport::errorForStatus(_answer.statusCode), text);
        Q_EMIT errorOccurred(error());
    }
    if (!_answerBody.isEmpty()) {
        Q_EMIT readyRead();
    }
    Q_EMIT downloadProgress(_answerBody.size(), _answerBody.size());
    setFinished(true);
    Q_EMIT finished();
}

void DirectPutReply::finishWithError(QNetworkReply::NetworkError code, const QString &text)
{
    if (isFinished()) {
        return;
    }
    qCInfo(lcDirectPut) << "PUT of" << url().toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery) << "failed:" << code << text;
    closeSocket();
    setError(code, text);
    setFinished(true);
    Q_EMIT errorOccurred(code);
    Q_EMIT finished();
}

void DirectPutReply::closeSocket()
{
    if (!_socket) {
        return;
    }
    QSslSocket *socket = std::exchange(_socket, nullptr);
    socket->disconnect(this);
    if (_body) {
        disconnect(_body, nullptr, this, nullptr);
    }
    socket->abort();
    socket->deleteLater();
}

} // namespace FHX
