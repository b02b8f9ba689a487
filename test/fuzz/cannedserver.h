#pragma once

#include "account/accountfwd.h"

#include "serveremulator.h"

#include <QtCore/QByteArray>
#include <QtCore/QObject>

#include <functional>
#include <memory>

namespace FHX::Fuzz {

// The server emulator in-process with one account that talks to it: the
// network jobs run unchanged, and the next reply's body is the fuzz input.
class CannedServer
{
public:
    static CannedServer &instance();

    AccountPtr account() const { return _account; }

    // Gives the account the capabilities of a server with user status (with
    // emoji and busy); once is enough.
    void offerUserStatus();

    // The next request of any verb to any path is answered with this status,
    // body and content type; later requests reach the emulator as usual.
    void answerNext(int status, const QByteArray &body, const QByteArray &contentType);

    // Starts the work and runs the event loop until `done` has been called or
    // `subject` was destroyed. A generous limit ends a run that never finishes
    // (the fuzzing engine reports a run that hangs on its own).
    void run(QObject *subject, const std::function<void(const std::function<void()> &done)> &start);

private:
    CannedServer();

    std::unique_ptr<Emulator::ServerEmulator> _server;
    AccountPtr _account;
};

} // namespace FHX::Fuzz
