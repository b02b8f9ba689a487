/*
 * Joins one emulated server and one account through an access manager that the emulator itself
 * makes, so that network jobs get their replies inside the process. A caller first sets the reply
 * with answerNext, then hands run a function that starts the job, and run spins a local event loop
 * until the job reports back. Server and account live in a function-local static, so state such as
 * the capabilities carries over from one input to the next.
 */
#include "cannedserver.h"

#include "account/account.h"
#include "creds/dummycredentials.h"
#include "fault.h"
#include "faultinjector.h"
#include "inprocessaccessmanager.h"
#include "serverstate.h"

#include <QtCore/QEventLoop>
#include <QtCore/QPointer>
#include <QtCore/QTimer>

namespace FHX::Fuzz {

namespace {

// Credentials whose access manager is the emulator's in-process face.
class InProcessCredentials : public DummyCredentials
{
public:
    explicit InProcessCredentials(Emulator::ServerEmulator *server)
        : _server(server)
    {
        _user = QStringLiteral("alice");
    }
    QNetworkAccessManager *createQNAM() const override { return _server->createAccessManager(); }

private:
    Emulator::ServerEmulator *_server;
};

} // namespace

CannedServer &CannedServer::instance()
{
    static CannedServer server;
    return server;
}

CannedServer::CannedServer()
    : _server(std::make_unique<Emulator::ServerEmulator>())
{
    _server->addUser(QStringLiteral("alice"), "secret");
    _account = Account::create();
    _account->setUrl(_server->inProcessUrl());
    _account->setCredentials(new InProcessCredentials(_server.get()));
    _account->setDavUser(QStringLiteral("alice"));
}

void CannedServer::answerNext(int status, const QByteArray &body, const QByteArray &contentType)
{
    // A one-shot fault that the previous input never used up would still be queued and could
    // answer this request with the old body.
    _server->state().faults().clear();
    _server->addFault(Emulator::Fault::on(QByteArray(), QString()).withStatus(status, body, contentType).once());
}

void CannedServer::run(QObject *subject, const std::function<void(const std::function<void()> &done)> &start)
{
    QEventLoop loop;
    bool finished = false;
    const auto done = [&finished, &loop] {
        finished = true;
        loop.quit();
    };
    QPointer<QObject> watched(subject);
    if (subject) {
        // With the loop as context the connection ends when run returns, so a subject destroyed
        // later does not reach the captured locals.
        QObject::connect(subject, &QObject::destroyed, &loop, done);
    }
    start(done);
    // When done was already called inside start, its quit had no running loop to stop; exec would
    // then wait out the whole 60000 ms.
    if (!finished && (!subject || watched)) {
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        loop.exec();
    }
}

void CannedServer::offerUserStatus()
{
    if (!_account->capabilities().userStatus()) {
        _account->setCapabilities(QVariantMap{{QStringLiteral("user_status"),
            QVariantMap{{QStringLiteral("enabled"), true}, {QStringLiteral("supports_emoji"), true}, {QStringLiteral("supports_busy"), true}}}});
    }
}

} // namespace FHX::Fuzz
