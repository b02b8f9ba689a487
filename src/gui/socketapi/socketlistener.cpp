#include "socketapi/socketlistener.h"

#include <QtCore/QLoggingCategory>
#include <QtNetwork/QLocalSocket>

namespace FHX {

Q_LOGGING_CATEGORY(lcSocketListener, "stratovel.gui.socketapi.listener", QtInfoMsg)

namespace {
    constexpr qsizetype filterBits = 1024;

    qsizetype firstBit(size_t hash) { return qsizetype(hash & (filterBits - 1)); }
    qsizetype secondBit(size_t hash) { return qsizetype((hash >> 16) & (filterBits - 1)); }
}

SocketListener::SocketListener(QIODevice *socket)
    : socket(socket)
    , askedDirectoriesFilter(filterBits, false)
{
}

void SocketListener::sendMessage(const QString &message, bool waitUntilWritten) const
{
    if (!socket) {
        qCWarning(lcSocketListener) << "Not sending message to dead socket:" << message;
        return;
    }
    if (cutOff) {
        return;
    }
    qCDebug(lcSocketListener) << "Sending SocketAPI message -->" << message << "to" << socket.data();
    QString line = message;
    if (!line.endsWith(QLatin1Char('\n'))) {
        line.append(QLatin1Char('\n'));
    }
    const QByteArray bytes = line.toUtf8();
    if (socket->bytesToWrite() + bytes.size() > maxQueuedOutput) {
        cutOffClient(socket->bytesToWrite());
        return;
    }
    const qint64 written = socket->write(bytes);
    if (waitUntilWritten) {
        // Handed to the system at once, but never waited for: everything
        // here runs on the GUI thread, which a client that does not read
        // would otherwise stop for every window and every other client.
        if (auto *localSocket = qobject_cast<QLocalSocket *>(socket.data())) {
            localSocket->flush();
        }
    }
    if (written != bytes.size()) {
        qCWarning(lcSocketListener) << "Could not send all data on socket for " << line;
    }
}

void SocketListener::cutOffClient(qint64 queued) const
{
    cutOff = true;
    qCWarning(lcSocketListener) << "Disconnecting a client that does not read its answers:" << queued << "bytes wait to be written to"
                                << socket.data();
    // Closed from the event loop: a broadcast may be walking the listeners,
    // which closing the connection changes.
    QIODevice *device = socket.data();
    QMetaObject::invokeMethod(
        device,
        [device] {
            if (auto *localSocket = qobject_cast<QLocalSocket *>(device)) {
                localSocket->abort();
            } else {
                device->close();
            }
            // Gone from the listeners with the device, disconnected signal
            // or not.
            device->deleteLater();
        },
        Qt::QueuedConnection);
}

void SocketListener::sendErrorMessage(const QString &message, bool waitUntilWritten) const
{
    sendMessage(QStringLiteral("ERROR:") + message, waitUntilWritten);
}

void SocketListener::registerAskedDirectory(size_t hash)
{
    askedDirectoriesFilter.setBit(firstBit(hash));
    askedDirectoriesFilter.setBit(secondBit(hash));
}

bool SocketListener::mayHaveAskedDirectory(size_t hash) const
{
    return askedDirectoriesFilter.testBit(firstBit(hash)) && askedDirectoriesFilter.testBit(secondBit(hash));
}

void SocketListener::sendMessageIfDirectoryAsked(const QString &message, size_t hash) const
{
    if (mayHaveAskedDirectory(hash)) {
        sendMessage(message);
    }
}

} // namespace FHX
