/*
 * Hands written bytes straight to the descriptor of a connected socket and leaves what the kernel
 * does not take to the QLocalSocket, so a write either accepts all its bytes or fails with -1.
 */
#include "vfs/cfapi/socketwritedevice.h"

#include <QtNetwork/QLocalSocket>

#include <cerrno>

#include <sys/socket.h>

namespace FHX {

SocketWriteDevice::SocketWriteDevice(QLocalSocket *socket, QObject *parent)
    : QIODevice(parent)
    , _socket(socket)
{
}

// Only writing is supported, so each read reports an error.
qint64 SocketWriteDevice::readData(char *data, qint64 maxSize)
{
    Q_UNUSED(data);
    Q_UNUSED(maxSize);
    return -1;
}

qint64 SocketWriteDevice::writeData(const char *data, qint64 size)
{
    if (!_socket || _socket->state() != QLocalSocket::ConnectedState) {
        setErrorString(tr("The connection to the reader is closed"));
        return -1;
    }
    qint64 sent = 0;
    // Bytes still in the socket's buffer go first: nothing may overtake them.
    if (_socket->bytesToWrite() == 0) {
        const auto fd = static_cast<int>(_socket->socketDescriptor());
        while (sent < size) {
            // MSG_DONTWAIT keeps a full connection from blocking the thread, and MSG_NOSIGNAL
            // turns a closed peer into an error instead of SIGPIPE.
            const ssize_t count = ::send(fd, data + sent, static_cast<size_t>(size - sent), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (count > 0) {
                sent += count;
            } else if (count < 0 && errno == EINTR) {
                continue;
            } else if (count == 0 || errno == EAGAIN || errno == EWOULDBLOCK) {
                break;
            } else {
                setErrorString(qt_error_string(errno));
                return -1;
            }
        }
    }
    // If send() took 6 of 10 bytes, the last 4 are queued here and the result is still 10.
    if (sent < size && _socket->write(data + sent, size - sent) != size - sent) {
        setErrorString(_socket->errorString());
        return -1;
    }
    return size;
}

} // namespace FHX
