#pragma once

#include "fault.h"
#include "inprocessaccessmanager.h"
#include "loopbackserver.h"
#include "pushserver.h"
#include "requestdispatcher.h"
#include "serverstate.h"

#include <QtCore/QObject>
#include <QtCore/QUrl>

#include <memory>
#include <vector>

namespace FHX::Emulator {

// The server a test talks to: one state and one dispatcher, reachable through
// loopback sockets (HTTP or HTTPS) and through in-process access managers.
//
//     ServerEmulator server;
//     server.addUser("alice", "secret")->files().writeFile("A/a.txt", "hello");
//     const QUrl url = server.listen();                  // https://127.0.0.1:<port>
//     auto *manager = server.createAccessManager(this);  // in-process, server.inProcessUrl()
class ServerEmulator : public QObject
{
    Q_OBJECT

public:
    // Host of the in-process face. It resolves nowhere, so a request that
    // slipped past the emulator fails instead of leaving the machine.
    static constexpr char inProcessHost[] = "stratovel.invalid";

    explicit ServerEmulator(const QString &dataFolder = {}, QObject *parent = nullptr);
    ~ServerEmulator() override;

    ServerState &state() { return *_state; }
    RequestDispatcher &dispatcher() { return *_dispatcher; }

    ServerUser *addUser(const QString &id, const QByteArray &password, const QString &displayName = {});
    ServerUser *user(const QString &id) const { return _state->user(id); }
    int addFault(const Fault &fault) { return _state->faults().add(fault); }

    // Starts one more loopback listener; its URL, or an empty one on failure.
    // All HTTPS listeners share one certificate.
    QUrl listen(LoopbackServer::Scheme scheme = LoopbackServer::Scheme::Https, quint16 port = 0);
    QSslCertificate certificate();
    // Serves HTTPS with this certificate instead of one made at the first
    // listen. Two emulators that stand for two hosts one client trusts need
    // certificates with different names: a client cannot tell apart two
    // trusted certificates whose subjects are the same.
    void setCertificate(const TestCertificate &certificate) { _certificate = certificate; }
    // A second certificate, as after a renewal: the HTTPS listeners serve it
    // to every connection made from now on. False when none could be made.
    bool switchToSecondCertificate();

    // The in-process face: base URL and a manager that serves it.
    QUrl inProcessUrl() const;
    InProcessAccessManager *createAccessManager(QObject *parent = nullptr);

    // Where the capabilities announce the push service.
    enum class PushAddress {
        // Its own port (PushServer::url()).
        OwnPort,
        // The path ServerState::pushPath at the origin of the listener the
        // client asked (wss over https, ws over http): pushUrlAt().
        ServerOrigin,
    };

    // Starts the push service on loopback (wss with the server's certificate
    // when secure) and announces it in the capabilities. Null on failure.
    // Either way the listeners serve it at their origin too.
    PushServer *startPush(bool secure = false, PushAddress address = PushAddress::OwnPort);
    PushServer *push() const { return _push; }
    // The push service at the origin of the listener at `listenerUrl`.
    static QUrl pushUrlAt(const QUrl &listenerUrl);

    // WebDAV root of a user's files below a base URL ("<base>/remote.php/dav/files/<user>/").
    static QUrl davUrl(const QUrl &baseUrl, const QString &userId);

private:
    std::unique_ptr<ServerState> _state;
    std::unique_ptr<RequestDispatcher> _dispatcher;
    std::vector<LoopbackServer *> _listeners;
    PushServer *_push = nullptr;
    TestCertificate _certificate;
};

} // namespace FHX::Emulator
