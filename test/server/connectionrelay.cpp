/*
 * Passes bytes between accepted TCP sockets and the connections it opens for them to the target
 * port on loopback. Each client and its upstream socket share a Pair, which lives from relay()
 * until closePair(), dropConnections() or the destructor deletes it. Client bytes that arrive
 * before the upstream connection is up wait in the pair. The signal handlers hold bare Pair
 * pointers, so each teardown cuts the signals before it deletes the pair.
 */
#include "connectionrelay.h"

#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>

namespace FHX::Emulator {

ConnectionRelay::ConnectionRelay(QObject *parent)
    : QObject(parent)
{
}

ConnectionRelay::~ConnectionRelay()
{
    // With its signals still connected, abort() would emit disconnected and run closePair(), which
    // changes the list under this loop.
    for (Pair *pair : std::as_const(_pairs)) {
        pair->client->disconnect(this);
        pair->upstream->disconnect(this);
        pair->client->abort();
        pair->upstream->abort();
        delete pair;
    }
    _pairs.clear();
}

bool ConnectionRelay::listen(quint16 targetPort, quint16 port)
{
    // adopt() depends on this port as well, so listen() has to come first.
    _targetPort = targetPort;
    _server = new QTcpServer(this);
    connect(_server, &QTcpServer::newConnection, this, &ConnectionRelay::onNewConnection);
    return _server->listen(QHostAddress::LocalHost, port);
}

quint16 ConnectionRelay::port() const
{
    return _server ? _server->serverPort() : 0;
}

void ConnectionRelay::onNewConnection()
{
    // One signal can stand for several waiting connections, so the queue is emptied each time.
    while (QTcpSocket *client = _server->nextPendingConnection()) {
        relay(client, QByteArray());
    }
}

void ConnectionRelay::adopt(QTcpSocket *client, const QByteArray &alreadyRead)
{
    client->setParent(this);
    // What the socket holds already would bring no further readyRead.
    relay(client, alreadyRead + client->readAll());
}

void ConnectionRelay::relay(QTcpSocket *client, const QByteArray &alreadyRead)
{
    auto *pair = new Pair;
    pair->client = client;
    pair->upstream = new QTcpSocket(this);
    pair->pendingUpstream = alreadyRead;
    _pairs.append(pair);

    connect(client, &QTcpSocket::readyRead, this, [this, pair] { forward(pair, pair->client); });
    connect(pair->upstream, &QTcpSocket::readyRead, this, [this, pair] { forward(pair, pair->upstream); });
    // What was queued goes out first; from here on forward() sees a connected socket and writes
    // directly, which keeps the bytes in order.
    connect(pair->upstream, &QTcpSocket::connected, this, [pair] {
        if (!pair->stalled && !pair->pendingUpstream.isEmpty()) {
            pair->upstream->write(pair->pendingUpstream);
        }
        pair->pendingUpstream.clear();
    });
    // A close on either side closes the other, once the bytes in flight are out.
    connect(client, &QTcpSocket::disconnected, this, [this, pair] { closePair(pair); });
    connect(pair->upstream, &QTcpSocket::disconnected, this, [this, pair] { closePair(pair); });
    connect(pair->upstream, &QTcpSocket::errorOccurred, this, [this, pair](QAbstractSocket::SocketError error) {
        // A close by the other end also brings disconnected, which closes the pair. A refused
        // connection does not, so it has to be handled here.
        if (error != QAbstractSocket::RemoteHostClosedError) {
            closePair(pair);
        }
    });

    pair->upstream->connectToHost(QHostAddress::LocalHost, _targetPort);
}

void ConnectionRelay::forward(Pair *pair, QTcpSocket *from)
{
    // Read even when stalled: the bytes are dropped, and the sender still sees an open connection
    // that takes its data.
    const QByteArray data = from->readAll();
    if (pair->stalled) {
        return;
    }
    if (from == pair->client) {
        if (pair->upstream->state() == QAbstractSocket::ConnectedState) {
            pair->upstream->write(data);
        } else {
            pair->pendingUpstream += data;
        }
    } else {
        pair->client->write(data);
    }
}

void ConnectionRelay::closePair(Pair *pair)
{
    // The list tells whether the pair still exists, so a second call for the same pair does
    // nothing.
    if (!_pairs.removeOne(pair)) {
        return;
    }
    pair->client->disconnect(this);
    pair->upstream->disconnect(this);
    pair->client->disconnectFromHost();
    pair->upstream->disconnectFromHost();
    // This can run inside a signal of either socket, so they are deleted later, from the event
    // loop.
    pair->client->deleteLater();
    pair->upstream->deleteLater();
    delete pair;
}

void ConnectionRelay::stallConnections()
{
    for (Pair *pair : std::as_const(_pairs)) {
        pair->stalled = true;
        pair->pendingUpstream.clear();
    }
}

void ConnectionRelay::dropConnections()
{
    // The list is emptied before the first abort(), so nothing that runs meanwhile finds a pair
    // about to be deleted.
    const auto pairs = std::exchange(_pairs, {});
    for (Pair *pair : pairs) {
        pair->client->disconnect(this);
        pair->upstream->disconnect(this);
        pair->client->abort();
        pair->upstream->abort();
        pair->client->deleteLater();
        pair->upstream->deleteLater();
        delete pair;
    }
}

} // namespace FHX::Emulator
