#pragma once

// An account talking to the server emulator over loopback HTTPS, for the
// tests of the account, its access manager and its network jobs.

#include "abstractnetworkjob.h"
#include "account.h"
#include "creds/httpcredentials.h"

#include "serveremulator.h"
#include "testcertificate.h"

#include <QtCore/QBuffer>
#include <QtCore/QStandardPaths>
#include <QtNetwork/QNetworkProxy>
#include <QtNetwork/QHttpMultiPart>
#include <QtNetwork/QSslConfiguration>
#include <QtTest/QSignalSpy>

#include <functional>

namespace AccountFixture {

// HTTP credentials with a prompt that answers at once without a password.
class TestCredentials : public FHX::HttpCredentials
{
public:
    using FHX::HttpCredentials::HttpCredentials;
    void askFromUser() override { Q_EMIT asked(); }
};

// Standard paths in test mode, so nothing lands in the user's own folders, and
// no proxy, so every request goes straight to the emulator.
inline void prepareNetworkTest()
{
    QStandardPaths::setTestModeEnabled(true);
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
}

// After prepareNetworkTest(), the server most tests talk to: owned by `parent`,
// with the user "alice" (password "secret"), listening on loopback HTTPS at
// `*url`. Null, with a warning saying which step failed, if it cannot be set up.
inline FHX::Emulator::ServerEmulator *startAliceServer(QObject *parent, QUrl *url)
{
    prepareNetworkTest();
    auto *server = new FHX::Emulator::ServerEmulator(QString(), parent);
    if (!server->addUser(QStringLiteral("alice"), "secret")) {
        qWarning("the emulator refused the user alice");
        return nullptr;
    }
    *url = server->listen();
    if (!url->isValid()) {
        qWarning("the emulator could not listen on loopback");
        return nullptr;
    }
    return server;
}

// A second server, owned by `parent`, that is another host as far as origins
// go: the same address, its own port once it listens, and its own certificate.
inline FHX::Emulator::ServerEmulator *otherHostServer(QObject *parent)
{
    auto *server = new FHX::Emulator::ServerEmulator(QString(), parent);
    server->setCertificate(FHX::Emulator::TestCertificate::generate(QStringLiteral("other.localhost")));
    return server;
}

// A TLS configuration that trusts the emulator's certificate and nothing else
// that is not trusted anyway.
inline QSslConfiguration trusting(const QSslCertificate &certificate)
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificate(certificate);
    return configuration;
}

// An account for `user` at `url` with HTTP credentials. With `trust`, the
// emulator's certificate is trusted; without, every request meets a TLS error.
inline FHX::AccountPtr makeAccount(FHX::Emulator::ServerEmulator &server, const QUrl &url, const QString &user,
    const QString &password, bool trust = true)
{
    auto account = FHX::Account::create();
    account->setUrl(url);
    if (trust) {
        account->setSslConfiguration(trusting(server.certificate()));
    }
    account->setCredentials(new TestCredentials(user, password));
    account->setCredentialSetting(QStringLiteral("user"), user);
    account->setDavUser(user);
    return account;
}

// The requests the server saw for a path (decoded, below the base path).
inline QList<FHX::Emulator::RecordedRequest> requestsTo(FHX::Emulator::ServerEmulator &server, const QString &pathEnd)
{
    QList<FHX::Emulator::RecordedRequest> found;
    for (const auto &request : server.state().requests()) {
        if (request.url.path().endsWith(pathEnd)) {
            found.append(request);
        }
    }
    return found;
}

// What a TestJob saw; owned by the test, since the job deletes itself.
struct Outcome
{
    int finishedCount = 0;
    int status = 0;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QString errorText;
    QByteArray requestId;
    // networkError came before finished().
    bool networkErrorFirst = false;
    int networkErrors = 0;
    // Replies the job adopted, and how many of them were still alive when the
    // handlers connected after the job's own had run.
    int repliesAdopted = 0;
    int repliesSeenAliveAfterJob = 0;
};

// A job that sends one request with a body of a chosen kind and records what
// happens to it.
class TestJob : public FHX::AbstractNetworkJob
{
public:
    enum class Body {
        None,
        Bytes,
        Buffer,
        Sequential,
        MultiPart,
    };

    TestJob(const FHX::AccountPtr &account, Outcome *outcome, const QByteArray &verb, const QUrl &url,
        Body body = Body::None, const QByteArray &content = {})
        : FHX::AbstractNetworkJob(account, url.path())
        , _outcome(outcome)
        , _verb(verb)
        , _url(url)
        , _body(body)
        , _content(content)
    {
        connect(this, &FHX::AbstractNetworkJob::networkError, this, [this] {
            ++_outcome->networkErrors;
            _outcome->networkErrorFirst = _outcome->finishedCount == 0;
        });
    }

    void start() override
    {
        QNetworkRequest request;
        switch (_body) {
        case Body::None:
            sendRequest(_verb, _url, request);
            break;
        case Body::Bytes:
            sendRequest(_verb, _url, request, _content);
            break;
        case Body::Buffer: {
            auto *buffer = new QBuffer;
            buffer->setData(_content);
            buffer->open(QIODevice::ReadOnly);
            sendRequest(_verb, _url, request, buffer);
            break;
        }
        case Body::Sequential: {
            // Streamed as from a pipe, with its length announced.
            request.setHeader(QNetworkRequest::ContentLengthHeader, _content.size());
            sendRequest(_verb, _url, request, new PipeDevice(_content));
            break;
        }
        case Body::MultiPart: {
            auto *multiPart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
            QHttpPart part;
            part.setHeader(QNetworkRequest::ContentDispositionHeader, QStringLiteral("form-data; name=\"file\""));
            part.setBody(_content);
            multiPart->append(part);
            sendRequest(_verb, _url, request, multiPart);
            break;
        }
        }
        FHX::AbstractNetworkJob::start();
    }

    // Resend once from finished() through retry() instead of finishing.
    bool retryOnce = false;

protected:
    void newReplyHook(QNetworkReply *reply) override
    {
        ++_outcome->repliesAdopted;
        QPointer<QNetworkReply> guard = reply;
        // Connected after the job's own handler, in the reply's own context.
        Outcome *outcome = _outcome;
        connect(reply, &QNetworkReply::finished, reply, [outcome, guard] {
            if (guard) {
                ++outcome->repliesSeenAliveAfterJob;
            }
        });
    }

    bool finished() override
    {
        if (retryOnce) {
            retryOnce = false;
            retry();
            return false;
        }
        ++_outcome->finishedCount;
        _outcome->status = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        _outcome->error = reply()->error();
        _outcome->errorText = reply()->error() == QNetworkReply::NoError ? QString() : errorString();
        _outcome->requestId = requestId();
        return true;
    }

private:
    // A device that can be read once, front to back, like a pipe.
    class PipeDevice : public QIODevice
    {
    public:
        explicit PipeDevice(const QByteArray &data)
            : _data(data)
        {
            open(QIODevice::ReadOnly);
        }
        bool isSequential() const override { return true; }
        qint64 bytesAvailable() const override { return _data.size() + QIODevice::bytesAvailable(); }

    protected:
        qint64 readData(char *data, qint64 maxSize) override
        {
            const qint64 count = qMin<qint64>(maxSize, _data.size());
            memcpy(data, _data.constData(), count);
            _data.remove(0, count);
            return _data.isEmpty() && count == 0 ? -1 : count;
        }
        qint64 writeData(const char *, qint64) override { return -1; }

    private:
        QByteArray _data;
    };

    Outcome *_outcome;
    QByteArray _verb;
    QUrl _url;
    Body _body;
    QByteArray _content;
};

// Starts the job and waits until it is gone.
inline bool runJob(TestJob *job, int timeoutMs = 20000)
{
    QSignalSpy gone(job, &QObject::destroyed);
    job->start();
    return gone.wait(timeoutMs);
}

} // namespace AccountFixture
