/*
 * Decides at construction whether this process is the first instance, by taking a lock file, and
 * carries messages between instances over a local socket. In the first instance acceptConnection
 * hands each socket to readMessage, which collects the framed message, confirms it, emits
 * messageReceived and answers through sendReply, at once or after a deferral. In a later instance
 * sendMessage runs the other end of the exchange with blocking waits. _waiting ties a reply id to
 * the socket that is still owed a result.
 */
#include "app/singleapplication.h"

#include "platform/localendpoint.h"

#include <QtCore/QDataStream>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QLockFile>
#include <QtCore/QPointer>
#include <QtCore/QThread>
#include <QtNetwork/QLocalServer>
#include <QtNetwork/QLocalSocket>

namespace FHX {

Q_LOGGING_CATEGORY(lcSingleApplication, "stratovel.gui.singleapplication", QtInfoMsg)

namespace {

    constexpr char acceptedMark = 'A';
    constexpr char resultMark = 'R';
    // A message is a command line at most; anything longer is not ours.
    constexpr quint32 maxMessageSize = 1024 * 1024;

    // Returns true once count bytes are buffered, without reading them. A false from
    // waitForReadyRead while still connected is only a timed-out wait, so the loop goes on to the
    // deadline test.
    bool waitForBytes(QLocalSocket &socket, qint64 count, const QDeadlineTimer &deadline)
    {
        while (socket.bytesAvailable() < count) {
            if (deadline.hasExpired()) {
                return false;
            }
            // A deadline without end reports -1 as its remaining time, which qMax would turn into
            // waits of 1 ms, so it waits in slices of a second instead.
            const int wait = deadline.isForever() ? 1000 : int(qMax<qint64>(1, deadline.remainingTime()));
            if (!socket.waitForReadyRead(wait) && socket.state() != QLocalSocket::ConnectedState) {
                return socket.bytesAvailable() >= count;
            }
        }
        return true;
    }

} // namespace

SingleApplication::SingleApplication(const QString &name, QObject *parent)
    : QObject(parent)
    , _endpointPath(Platform::localEndpointPath(name))
{
    if (_endpointPath.isEmpty()) {
        // Without a private folder there is no safe place for the socket:
        // run on as the only instance rather than not at all.
        qCWarning(lcSingleApplication) << "No private runtime folder; running without single-instance detection";
        _primary = true;
        return;
    }
    auto lock = std::make_unique<QLockFile>(_endpointPath + QStringLiteral(".lock"));
    // Only a dead owner makes a lock stale: a busy first instance keeps it.
    lock->setStaleLockTime(0);
    // LockFailedError means that another process holds the lock: neither branch runs, _primary
    // stays false and this instance can use sendMessage.
    if (lock->tryLock(0)) {
        _lock = std::move(lock);
        becomePrimary(_lock.get());
    } else if (lock->error() != QLockFile::LockFailedError) {
        qCWarning(lcSingleApplication) << "Cannot use the instance lock" << lock->fileName() << lock->error()
                                       << "; running as the only instance";
        _primary = true;
    }
}

SingleApplication::~SingleApplication()
{
    // Closing here ends the listening before _lock is released, as members are destroyed only
    // after this body. Otherwise a new first instance could take the lock while this socket still
    // listened.
    if (_server) {
        _server->close();
    }
}

void SingleApplication::becomePrimary(QLockFile *)
{
    _primary = true;
    _server = new QLocalServer(this);
    // Holding the lock, a socket file still there was left by a process that
    // died without cleaning up; it is replaced.
    if (!Platform::listenAtLocalEndpoint(*_server, _endpointPath)) {
        return;
    }
    connect(_server, &QLocalServer::newConnection, this, &SingleApplication::acceptConnection);
}

void SingleApplication::acceptConnection()
{
    while (QLocalSocket *socket = _server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readMessage(socket); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QObject::destroyed, this, [this, socket] {
            // The pointer is only compared, not dereferenced: when destroyed is emitted, the
            // QLocalSocket part is already gone. With the entry erased, a late sendReply for its
            // id finds nothing.
            for (auto it = _waiting.begin(); it != _waiting.end(); ++it) {
                if (it.value() == socket) {
                    _waiting.erase(it);
                    break;
                }
            }
        });
        // Bytes that arrived before the connect above may bring no further readyRead, so they are
        // read now.
        if (socket->bytesAvailable() > 0) {
            readMessage(socket);
        }
    }
}

void SingleApplication::readMessage(QLocalSocket *socket)
{
    if (socket->property("fh_done").toBool()) {
        return;
    }
    if (socket->bytesAvailable() < 4) {
        return;
    }
    // peek leaves the length in the buffer, so an incomplete message is judged afresh on the next
    // readyRead. Bytes 00 00 01 02 give size 258, and reading waits for 262 bytes.
    QByteArray header = socket->peek(4);
    const quint32 size = (quint32(quint8(header[0])) << 24) | (quint32(quint8(header[1])) << 16)
        | (quint32(quint8(header[2])) << 8) | quint32(quint8(header[3]));
    if (size > maxMessageSize) {
        qCWarning(lcSingleApplication) << "Refusing a message of" << size << "bytes";
        socket->setProperty("fh_done", true);
        socket->disconnectFromServer();
        return;
    }
    if (socket->bytesAvailable() < qint64(4 + size)) {
        return;
    }
    socket->read(4);
    const QByteArray message = socket->read(size);
    socket->setProperty("fh_done", true);
    // Confirmed before the handler runs, because the sender's timeout covers the wait for this
    // byte but not the wait for the result.
    socket->write(&acceptedMark, 1);
    socket->flush();

    QPointer<QLocalSocket> guard(socket);
    _handling = true;
    _deferredId = 0;
    Q_EMIT messageReceived(message);
    _handling = false;
    // A handler may run an event loop in which the sender disconnects and the socket is deleted.
    if (!guard) {
        return;
    }
    if (_deferredId != 0) {
        // The id becomes known to sendReply only here, after the handler has returned.
        _waiting.insert(_deferredId, socket);
        _deferredId = 0;
        return;
    }
    // Deferred ids start at 1, so 0 is free for an immediate answer; sendReply takes the entry out
    // again at once.
    _waiting.insert(0, socket);
    sendReply(0, 0);
}

quint64 SingleApplication::deferReply()
{
    if (!_handling) {
        return 0;
    }
    if (_deferredId == 0) {
        _deferredId = _nextReplyId++;
    }
    return _deferredId;
}

void SingleApplication::sendReply(quint64 id, int code)
{
    QLocalSocket *socket = _waiting.take(id);
    if (!socket) {
        return;
    }
    QByteArray reply(1, resultMark);
    // QDataStream writes big endian by default: code 1 goes out as R 00 00 00 01, the five bytes
    // sendMessage waits for.
    QDataStream(&reply, QIODevice::Append) << qint32(code);
    socket->write(reply);
    socket->flush();
    socket->disconnectFromServer();
}

std::optional<int> SingleApplication::sendMessage(const QByteArray &message, int timeoutMs)
{
    if (_primary || _endpointPath.isEmpty()) {
        return std::nullopt;
    }
    QDeadlineTimer deadline(timeoutMs);
    // The first instance listens from its first moments on, but answers only
    // once its start-up is through, which takes longer on a busy machine.
    QDeadlineTimer connectDeadline(qMin(timeoutMs, 10000));
    QLocalSocket socket;
    // The first instance may have won the lock an instant ago and not be
    // listening yet: try again for a while.
    for (;;) {
        socket.connectToServer(_endpointPath);
        if (socket.waitForConnected(int(qMax<qint64>(1, connectDeadline.remainingTime())))) {
            break;
        }
        if (connectDeadline.hasExpired()) {
            qCWarning(lcSingleApplication) << "Cannot reach the running instance:" << socket.errorString();
            return std::nullopt;
        }
        socket.abort();
        QThread::msleep(50);
    }

    QByteArray frame;
    const quint32 size = quint32(message.size());
    // Most significant byte first, as readMessage puts it together: 258 goes out as 00 00 01 02.
    frame.append(char(size >> 24)).append(char(size >> 16)).append(char(size >> 8)).append(char(size));
    frame.append(message);
    socket.write(frame);
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(int(qMax<qint64>(1, deadline.remainingTime())))) {
            qCWarning(lcSingleApplication) << "Cannot send the message to the running instance:" << socket.errorString();
            return std::nullopt;
        }
    }
    if (!waitForBytes(socket, 1, deadline) || socket.read(1) != QByteArray(1, acceptedMark)) {
        qCWarning(lcSingleApplication) << "The running instance did not accept the message";
        return std::nullopt;
    }
    // Accepted: the result may take as long as the work it reports.
    if (!waitForBytes(socket, 5, QDeadlineTimer(QDeadlineTimer::Forever))) {
        qCWarning(lcSingleApplication) << "The running instance went away before it reported a result";
        return std::nullopt;
    }
    QByteArray reply = socket.read(5);
    if (reply.at(0) != resultMark) {
        return std::nullopt;
    }
    qint32 code = 0;
    QDataStream(reply.mid(1)) >> code;
    return code;
}

} // namespace FHX
