#pragma once

// The server emulator on a thread of its own, for benchmarks that drive the
// client's classes in this process: the client and curl beside it are served
// alike, while this thread waits or runs its own event loop.

#include "creds/httpcredentials.h"
#include "serveremulator.h"

#include "accountfixture.h"

#include <QtCore/QEventLoop>
#include <QtCore/QFile>
#include <QtCore/QThread>
#include <QtNetwork/QSslCertificate>
#include <QtNetwork/QSslConfiguration>

#include <functional>
#include <future>

class EmulatorThread
{
public:
    using Fill = std::function<void(FHX::Emulator::ServerUser &)>;

    EmulatorThread() = default;
    EmulatorThread(const EmulatorThread &) = delete;
    EmulatorThread &operator=(const EmulatorThread &) = delete;
    ~EmulatorThread() { stop(); }

    // Starts the emulator with the user "bench" (password "bench"), whose
    // files `fill` writes before it listens over HTTPS, and writes its
    // certificate to `certificatePath` for curl. False when either fails.
    bool start(const Fill &fill, const QString &certificatePath)
    {
        std::promise<bool> started;
        _thread = QThread::create([&] {
            FHX::Emulator::ServerEmulator emulator;
            fill(*emulator.addUser(QStringLiteral("bench"), "bench"));
            _url = emulator.listen(FHX::Emulator::LoopbackServer::Scheme::Https);
            _certificate = emulator.certificate();
            _server = &emulator;
            QEventLoop loop;
            _loop = &loop;
            started.set_value(!_url.isEmpty());
            loop.exec();
            _server = nullptr;
        });
        _thread->start();
        if (!started.get_future().get()) {
            return false;
        }
        QFile file(certificatePath);
        return file.open(QIODevice::WriteOnly) && file.write(_certificate.toPem()) > 0;
    }

    QUrl httpsUrl() const { return _url; }

    // The default TLS configuration with the emulator's certificate trusted.
    QSslConfiguration trustingConfiguration() const
    {
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.addCaCertificate(_certificate);
        return configuration;
    }

    // An account of the user "bench" that never asks for its password.
    FHX::AccountPtr benchAccount() const
    {
        return AccountFixture::makeAccount({.url = _url,
            .sslConfiguration = trustingConfiguration(),
            .credentials = new SilentCredentials(QStringLiteral("bench"), QStringLiteral("bench")),
            .credentialSettings = {{QStringLiteral("user"), QStringLiteral("bench")}},
            .davUser = QStringLiteral("bench")});
    }

    // The body of the newest request with `method` whose path ends with
    // `pathEnd`: what curl is to send to do the client's work. Empty when none.
    QByteArray lastRequestBody(const QByteArray &method, const QString &pathEnd) const
    {
        QByteArray body;
        QMetaObject::invokeMethod(
            _server,
            [&] {
                const auto requests = _server->state().requests();
                for (auto it = requests.crbegin(); it != requests.crend(); ++it) {
                    if (it->method == method && it->url.path().endsWith(pathEnd)) {
                        body = it->body;
                        break;
                    }
                }
            },
            Qt::BlockingQueuedConnection);
        return body;
    }

    void stop()
    {
        if (!_thread) {
            return;
        }
        QMetaObject::invokeMethod(_loop, "quit", Qt::QueuedConnection);
        _thread->wait();
        delete _thread;
        _thread = nullptr;
    }

private:
    // The benchmark's password is known; nothing is ever asked.
    class SilentCredentials : public FHX::HttpCredentials
    {
    public:
        using FHX::HttpCredentials::HttpCredentials;
        void askFromUser() override {}
    };

    QThread *_thread = nullptr;
    QEventLoop *_loop = nullptr;
    FHX::Emulator::ServerEmulator *_server = nullptr;
    QUrl _url;
    QSslCertificate _certificate;
};

// curl's arguments for one Depth 1 PROPFIND with `body` to `url` as the user
// "bench", trusting `certificatePath`, the answer thrown away.
inline QStringList curlPropfindArguments(const QUrl &url, const QString &certificatePath, const QByteArray &body)
{
    return {QStringLiteral("-s"), QStringLiteral("-f"), QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("--cacert"),
        certificatePath, QStringLiteral("-u"), QStringLiteral("bench:bench"), QStringLiteral("-X"), QStringLiteral("PROPFIND"),
        QStringLiteral("-H"), QStringLiteral("Depth: 1"), QStringLiteral("-H"),
        QStringLiteral("Content-Type: application/xml; charset=utf-8"), QStringLiteral("--data-binary"), QString::fromUtf8(body),
        url.toString()};
}
