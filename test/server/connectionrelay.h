#pragma once

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtNetwork/QHostAddress>

class QTcpServer;
class QTcpSocket;

namespace FHX::Emulator {

// A TCP relay on loopback in front of another listener, for network faults
// below the protocol: a connection can go silent (a dead path that delivers
// nothing in either direction while both ends still think it is open) or be
// reset. Bytes are passed on unchanged, so TLS runs end to end through it.
class ConnectionRelay : public QObject
{
    Q_OBJECT

public:
    explicit ConnectionRelay(QObject *parent = nullptr);
    ~ConnectionRelay() override;

    // Relays connections on a free loopback port to `targetPort` on loopback.
    bool listen(quint16 targetPort, quint16 port = 0);
    quint16 port() const;
    // Relays a connection accepted elsewhere, whose first bytes `alreadyRead`
    // its acceptor read, as one of its own. Takes the socket over.
    void adopt(QTcpSocket *client, const QByteArray &alreadyRead);

    // The connections open now stop delivering; later ones are not affected.
    void stallConnections();
    // The connections open now are reset at both ends.
    void dropConnections();
    int connectionCount() const { return int(_pairs.size()); }

private:
    struct Pair
    {
        QTcpSocket *client = nullptr;
        QTcpSocket *upstream = nullptr;
        QByteArray pendingUpstream;
        bool stalled = false;
    };

    void onNewConnection();
    void relay(QTcpSocket *client, const QByteArray &alreadyRead);
    void forward(Pair *pair, QTcpSocket *from);
    void closePair(Pair *pair);

    QTcpServer *_server = nullptr;
    quint16 _targetPort = 0;
    QList<Pair *> _pairs;
};

} // namespace FHX::Emulator
