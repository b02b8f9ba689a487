#include "loopbackserver.h"

#include "httpconnection.h"
#include "requestdispatcher.h"
#include "serverstate.h"

#include <QtNetwork/QSslConfiguration>
#include <QtNetwork/QSslServer>
#include <QtNetwork/QTcpServer>

namespace FHX::Emulator {

LoopbackServer::LoopbackServer(RequestDispatcher *dispatcher, QObject *parent)
    : QObject(parent)
    , _dispatcher(dispatcher)
{
}

LoopbackServer::~LoopbackServer() = default;

bool LoopbackServer::listen(Scheme scheme, quint16 port, const QHostAddress &address)
{
    close();
    _scheme = scheme;
    if (scheme == Scheme::Https) {
        if (_certificate.isNull()) {
            _certificate = TestCertificate::generate();
            if (_certificate.isNull()) {
                return false;
            }
        }
        auto *sslServer = new QSslServer(this);
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setLocalCertificate(_certificate.certificate);
        configuration.setPrivateKey(_certificate.key);
        configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
        configuration.setProtocol(QSsl::TlsV1_2OrLater);
        sslServer->setSslConfiguration(configuration);
        _server = sslServer;
    } else {
        _server = new QTcpServer(this);
    }
    // Clients under test open many connections at once.
    _server->setMaxPendingConnections(256);
    // Not newConnection: a TLS connection becomes pending only after its
    // handshake, which newConnection does not wait for.
    connect(_server, &QTcpServer::pendingConnectionAvailable, this, &LoopbackServer::onNewConnection);
    if (!_server->listen(address, port)) {
        delete _server;
        _server = nullptr;
        return false;
    }
    return true;
}

void LoopbackServer::close()
{
    if (_server) {
        _server->close();
        delete _server;
        _server = nullptr;
    }
}

bool LoopbackServer::isListening() const
{
    return _server && _server->isListening();
}

quint16 LoopbackServer::port() const
{
    return _server ? _server->serverPort() : 0;
}

QUrl LoopbackServer::url() const
{
    if (!_server) {
        return {};
    }
    QUrl url;
    url.setScheme(_scheme == Scheme::Https ? QStringLiteral("https") : QStringLiteral("http"));
    QHostAddress address = _server->serverAddress();
    if (address == QHostAddress::Any || address == QHostAddress::AnyIPv4) {
        address = QHostAddress::LocalHost;
    } else if (address == QHostAddress::AnyIPv6) {
        address = QHostAddress::LocalHostIPv6;
    }
    url.setHost(address.toString());
    url.setPort(_server->serverPort());
    url.setPath(_dispatcher->state()->basePath());
    return url;
}

void LoopbackServer::onNewConnection()
{
    while (QTcpSocket *socket = _server->nextPendingConnection()) {
        new HttpConnection(socket, _scheme == Scheme::Https, _dispatcher, this);
    }
}

} // namespace FHX::Emulator
