#include "loopbackserver.h"

#include "httpconnection.h"
#include "requestdispatcher.h"
#include "serverstate.h"

#include <QtCore/QDir>
#include <QtCore/QLoggingCategory>
#include <QtCore/QTimer>
#include <QtNetwork/QSslConfiguration>
#include <QtNetwork/QSslServer>
#include <QtNetwork/QTcpServer>

#include <limits>
#include <mutex>

#include <sys/resource.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace FHX::Emulator {

Q_LOGGING_CATEGORY(lcLoopbackServer, "stratovel.test.server.loopbackserver", QtInfoMsg)

namespace {
    // Descriptors may also come free outside this listener (another
    // listener's connections, files): look again now and then while paused.
    constexpr int pausedRetryMs = 1000;
    // Kept free for what connections open besides their socket (upload
    // files), and for a round of accepting that runs on after the pause.
    constexpr qint64 reservedDescriptors = 16;

    // Every piece of a body on its way out passes through a few short-lived
    // buffers of 64-256 KiB (ours, and the TLS layer's). With the C library's
    // defaults these land at the top of the heap, and freeing them gives that
    // top back to the kernel only to take it again for the next piece: two
    // system calls and fresh pages per piece, which on a virtual machine made
    // a download ten times slower now and then. Keep such buffers in the heap
    // and give memory back only once a lot lies free at its top.
    void keepTransferBuffersInHeap()
    {
#if defined(__GLIBC__)
        static std::once_flag once;
        std::call_once(once, [] {
            mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);
            mallopt(M_TRIM_THRESHOLD, 16 * 1024 * 1024);
        });
#endif
    }
}

LoopbackServer::LoopbackServer(RequestDispatcher *dispatcher, QObject *parent)
    : QObject(parent)
    , _dispatcher(dispatcher)
    , _retryTimer(new QTimer(this))
{
    _retryTimer->setInterval(pausedRetryMs);
    _retryTimer->setSingleShot(true);
    connect(_retryTimer, &QTimer::timeout, this, &LoopbackServer::resume);
    keepTransferBuffersInHeap();
}

LoopbackServer::~LoopbackServer() = default;

void LoopbackServer::switchCertificate(const TestCertificate &certificate)
{
    _certificate = certificate;
    if (auto *sslServer = qobject_cast<QSslServer *>(_server)) {
        QSslConfiguration configuration = sslServer->sslConfiguration();
        configuration.setLocalCertificate(_certificate.certificate);
        configuration.setPrivateKey(_certificate.key);
        sslServer->setSslConfiguration(configuration);
    }
}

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
        // Asked for, a certificate is taken whatever it is: the tests look
        // at which one a client showed.
        configuration.setPeerVerifyMode(_dispatcher->state()->options().askClientCertificate ? QSslSocket::QueryPeer : QSslSocket::VerifyNone);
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
    connect(_server, &QTcpServer::acceptError, this, &LoopbackServer::onAcceptError);
    if (!_server->listen(address, port)) {
        delete _server;
        _server = nullptr;
        return false;
    }
    return true;
}

void LoopbackServer::close()
{
    _retryTimer->stop();
    _paused = false;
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
        const qintptr descriptor = socket->socketDescriptor();
        auto *connection = new HttpConnection(socket, _scheme == Scheme::Https, _dispatcher, this);
        ++_connections;
        connect(connection, &QObject::destroyed, this, &LoopbackServer::onConnectionClosed);
        // Descriptors are handed out lowest first, so a new connection's
        // number tells how many are in use. Qt's listener does not stop by
        // itself when accept runs out of them: it would try again at once,
        // forever, since the waiting connection stays queued in the kernel.
        if (!_paused && descriptor >= descriptorLimit() - reservedDescriptors) {
            pause();
        }
    }
}

void LoopbackServer::onAcceptError(QAbstractSocket::SocketError error)
{
    if (error == QAbstractSocket::SocketResourceError) {
        pause();
        return;
    }
    qCWarning(lcLoopbackServer) << "Could not accept a connection:" << error << _server->errorString();
}

void LoopbackServer::pause()
{
    if (_paused || !_server) {
        return;
    }
    _server->pauseAccepting();
    _paused = true;
    _retryTimer->start();
    qCWarning(lcLoopbackServer).nospace() << "Out of file descriptors with " << _connections
                                          << " connections open: not accepting until one closes";
    Q_EMIT paused();
}

void LoopbackServer::onConnectionClosed()
{
    --_connections;
    // The descriptor that came free takes the next waiting connection.
    if (_paused && _server) {
        _paused = false;
        _retryTimer->stop();
        _server->resumeAccepting();
    }
}

void LoopbackServer::resume()
{
    if (!_paused || !_server) {
        return;
    }
    // Resuming with no descriptor free would only start the futile accepting again.
    const int inUse = int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size());
    if (inUse >= descriptorLimit() - reservedDescriptors) {
        _retryTimer->start();
        return;
    }
    _paused = false;
    _retryTimer->stop();
    _server->resumeAccepting();
}

qint64 LoopbackServer::descriptorLimit()
{
    rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return std::numeric_limits<int>::max();
    }
    return qint64(limit.rlim_cur);
}

} // namespace FHX::Emulator
