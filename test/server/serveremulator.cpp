/*
 * Binds one state and one dispatcher to the ways a client can reach them: loopback listeners,
 * in-process access managers and a push service. Listeners and managers are handed the same
 * dispatcher, so what a test sets up in the state applies whichever way a request comes in.
 * Listeners on HTTPS and a secure push service draw on one certificate, made when it is first
 * needed unless a test has set one before.
 */
#include "serveremulator.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>

namespace FHX::Emulator {

// The dispatcher gets a raw pointer to the state, so _state must stay declared before _dispatcher:
// members are built in that order and destroyed in reverse.
ServerEmulator::ServerEmulator(const QString &dataFolder, QObject *parent)
    : QObject(parent)
    , _state(std::make_unique<ServerState>(dataFolder))
    , _dispatcher(std::make_unique<RequestDispatcher>(_state.get()))
{
}

ServerEmulator::~ServerEmulator()
{
    // Connections refer to the dispatcher; they go first.
    for (LoopbackServer *listener : _listeners) {
        // Listeners are created without a parent, so this is what frees them. The body runs before
        // the members are destroyed, while the dispatcher still exists.
        delete listener;
    }
}

ServerUser *ServerEmulator::addUser(const QString &id, const QByteArray &password, const QString &displayName)
{
    return _state->addUser(id, password, displayName);
}

QSslCertificate ServerEmulator::certificate()
{
    // A failed generation leaves the certificate null, so the next call tries again.
    if (_certificate.isNull()) {
        _certificate = TestCertificate::generate();
    }
    return _certificate.certificate;
}

bool ServerEmulator::switchToSecondCertificate()
{
    const TestCertificate second = TestCertificate::generate(QStringLiteral("localhost"));
    if (second.isNull()) {
        return false;
    }
    // Replaced only once the new certificate is known to exist; a failure above leaves the current
    // one in force. Listeners started later pick up the new one from here.
    _certificate = second;
    for (LoopbackServer *listener : _listeners) {
        if (listener->scheme() == LoopbackServer::Scheme::Https) {
            listener->switchCertificate(second);
        }
    }
    return true;
}

QUrl ServerEmulator::listen(LoopbackServer::Scheme scheme, quint16 port)
{
    auto *listener = new LoopbackServer(_dispatcher.get());
    if (scheme == LoopbackServer::Scheme::Https) {
        // Called for its side effect of filling _certificate, which is then passed on whole.
        certificate();
        listener->setCertificate(_certificate);
    }
    if (!listener->listen(scheme, port)) {
        delete listener;
        return {};
    }
    // Only a listener that came up is recorded, so a failed one leaves nothing behind to switch or
    // delete.
    _listeners.push_back(listener);
    return listener->url();
}

PushServer *ServerEmulator::startPush(bool secure, PushAddress address)
{
    // A second call returns the running service and ignores both arguments.
    if (_push) {
        return _push;
    }
    auto *push = new PushServer(_state.get(), this);
    if (secure) {
        certificate();
    }
    if (!push->listen(secure ? _certificate : TestCertificate())) {
        delete push;
        return nullptr;
    }
    // State and capabilities change only from here on, so after a failed start nothing is
    // announced and a later call can try again.
    _push = push;
    _state->setWebSocketRelay(push->serverOriginRelay());
    // "{websocket}" becomes the origin the client used, as a WebSocket URL.
    const QString announced = address == PushAddress::ServerOrigin ? QStringLiteral("{websocket}") + QLatin1String(ServerState::pushPath)
                                                                  : push->url().toString();
    _state->setCapability(QStringLiteral("ruzazo_devu"), QJsonObject{
        {QStringLiteral("type"), QJsonArray{QStringLiteral("files"), QStringLiteral("activities"), QStringLiteral("notifications")}},
        {QStringLiteral("endpoints"), QJsonObject{{QStringLiteral("websocket"), announced}}},
    });
    return _push;
}

QUrl ServerEmulator::pushUrlAt(const QUrl &listenerUrl)
{
    // Host and port are kept while the listener's own path is dropped, so pushPath sits at the
    // root of the origin even when the server has a base path.
    QUrl url = listenerUrl.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo);
    url.setScheme(listenerUrl.scheme() == QLatin1String("https") ? QStringLiteral("wss") : QStringLiteral("ws"));
    url.setPath(QLatin1String(ServerState::pushPath));
    return url;
}

QUrl ServerEmulator::inProcessUrl() const
{
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(QString::fromLatin1(inProcessHost));
    url.setPath(_state->basePath());
    return url;
}

InProcessAccessManager *ServerEmulator::createAccessManager(QObject *parent)
{
    // The emulator keeps no pointer to the manager; without a parent the caller must delete it.
    return new InProcessAccessManager(_dispatcher.get(), inProcessUrl(), parent);
}

QUrl ServerEmulator::davUrl(const QUrl &baseUrl, const QString &userId)
{
    QUrl url = baseUrl;
    QString path = url.path();
    // Base paths "/cloud" and "/cloud/" both lead to "/cloud/remote.php/dav/files/alice/" for the
    // user alice, without a double slash.
    while (path.endsWith(QLatin1Char('/'))) {
        path.chop(1);
    }
    url.setPath(path + QStringLiteral("/remote.php/dav/files/") + userId + QLatin1Char('/'));
    return url;
}

} // namespace FHX::Emulator
