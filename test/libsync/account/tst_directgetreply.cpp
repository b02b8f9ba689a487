/*
 * Exercises DirectGetReply against a local server emulator: which requests it may carry, and how
 * body, progress, errors, an abort and certificate questions reach its reader. One server and one
 * stored file, made before the first test, serve the tests that send a request, and a row may add
 * a fault that changes the server's answer. Such a test gets the file through an AccessManager,
 * lets the event loop run in receiveAll or in a timed wait, and then compares the reply with the
 * stored bytes. Recorded requests and faults are cleared before each row, so one row's leftovers
 * do not reach the next.
 */
#include "account/abstractnetworkjob.h"
#include "account/accessmanager.h"
#include "account/directgetreply.h"

#include "accountfixture.h"
#include "generatedbody.h"
#include "tempfiles.h"

#include <QtNetwork/QNetworkProxy>
#include <QtTest/QtTest>

using namespace FHX;
using namespace AccountFixture;
using FHX::Emulator::Fault;
using FHX::Emulator::ServerEmulator;

// Lets a Fault travel in a QVariant, as the data columns of that type need. The macro has to stand
// outside any namespace.
Q_DECLARE_METATYPE(FHX::Emulator::Fault)

namespace {

using Fixtures::generatedBody;
using Fixtures::pattern;

// What a reader that takes the body as it comes, as the download job does,
// saw of a reply.
struct Received
{
    QByteArray body;
    int finishedSignals = 0;
    // The done counts in the order they were reported, without the totals; repeats are kept, so a
    // test can check that the count does not go back.
    QList<qint64> progress;
};

// Reads what the reply holds, then again on each readyRead and once more when
// it finished, until it finished and nothing is left.
Received receiveAll(QNetworkReply *reply)
{
    Received received;
    // readAll takes the bytes out of the reply, so the several reads in this function each add
    // only what is new and no byte is counted twice.
    QObject::connect(reply, &QIODevice::readyRead, reply, [reply, &received] { received.body += reply->readAll(); });
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, &received] {
        ++received.finishedSignals;
        received.body += reply->readAll();
    });
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [&received](qint64 done, qint64) { received.progress.append(done); });
    // What came before the reader started is its first piece.
    received.body += reply->readAll();
    // A timeout only warns and the function goes on with what came so far; the caller's checks on
    // error, body or signal count have to catch it.
    if (!QTest::qWaitFor([reply] { return reply->isFinished(); }, 30000)) {
        qWarning() << "the reply did not finish";
    }
    // Picks up what is left when the reply had finished before the handlers were connected, since
    // its finished signal is not repeated for them.
    received.body += reply->readAll();
    // A second report would come right after the first.
    QTest::qWait(50);
    return received;
}

} // namespace

// Qt Test runs initTestCase once, then init and the test function for each row that the matching
// _data slot adds. QVERIFY and QCOMPARE leave the function on failure, so later lines may rely on
// what was checked above them.
class TestDirectGetReply : public QObject
{
    Q_OBJECT

private:
    // Null until initTestCase has run, then shared by the tests; what they change on it lasts
    // until init clears it.
    ServerEmulator *_server = nullptr;
    QUrl _url;
    // The exact bytes of Docs/large.bin on the server, against which received bodies are compared.
    QByteArray _content;

    Emulator::FileTree &files() const { return _server->user(QStringLiteral("alice"))->files(); }

    // Alice's GET of a file, asking to receive it directly; `trusted`: with a
    // TLS configuration that knows the emulator's certificate.
    QNetworkRequest getRequest(const QString &name, bool trusted = true) const
    {
        // The name is resolved as a relative reference, so it must not begin with a slash, or it
        // would replace the user's whole path.
        QNetworkRequest request(ServerEmulator::davUrl(_url, QStringLiteral("alice")).resolved(QUrl(name)));
        request.setAttribute(DirectGetReply::DirectReceiveAttribute, true);
        // Sent up front, so no challenge and second request are needed; bodyArrivesWhole counts on
        // seeing exactly one request.
        request.setRawHeader("Authorization", "Basic " + QByteArrayLiteral("alice:secret").toBase64());
        if (trusted) {
            request.setSslConfiguration(trusting(_server->certificate()));
        }
        return request;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // No proxy anywhere, so the manager's requests may go directly.
        prepareNetworkTest();
        _server = ServerFixture::startAliceServer(this, &_url);
        QVERIFY(_server);
        QVERIFY(files().mkdir(QStringLiteral("Docs")));
        // More than the socket holds, so that the body comes in many steps.
        _content = pattern(3 * DirectGetReply::socketBufferSize + 4321);
        QVERIFY(files().writeFile(QStringLiteral("Docs/large.bin"), _content));
    }

    void init()
    {
        // Both lists live on the shared server. Without this, the request count would include
        // earlier rows, and a fault added without once() could still change a later answer.
        _server->state().clearRequests();
        _server->state().faults().clear();
    }

    void onlyWhatItCanCarryGoesDirectly_data()
    {
        QTest::addColumn<int>("operation");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<QString>("url");
        QTest::addColumn<int>("proxy");
        QTest::addColumn<bool>("direct");

        const int getOp = QNetworkAccessManager::GetOperation;
        const int none = QNetworkProxy::NoProxy;
        // The reference row: each row after it changes one property of this request and expects a
        // refusal, so a failing row names the condition that broke.
        QTest::newRow("a GET that asks for it goes") << getOp << true << "https://example.org/a" << none << true;
        QTest::newRow("plain HTTP stays with Qt") << getOp << true << "http://example.org/a" << none << false;
        QTest::newRow("a GET that does not ask stays with Qt") << getOp << false << "https://example.org/a" << none << false;
        QTest::newRow("a HEAD stays with Qt") << int(QNetworkAccessManager::HeadOperation) << true << "https://example.org/a" << none << false;
        QTest::newRow("a proxy keeps it with Qt") << getOp << true << "https://example.org/a" << int(QNetworkProxy::HttpProxy) << false;
    }

    void onlyWhatItCanCarryGoesDirectly()
    {
        QFETCH(int, operation);
        QFETCH(bool, asked);
        QFETCH(QString, url);
        QFETCH(int, proxy);
        QFETCH(bool, direct);

        QNetworkAccessManager manager;
        manager.setProxy(proxy == QNetworkProxy::NoProxy ? QNetworkProxy(QNetworkProxy::NoProxy)
                                                         : QNetworkProxy(QNetworkProxy::ProxyType(proxy), QStringLiteral("proxy.example"), 3128));
        // The braces matter: with round ones the line would declare a function taking a QUrl
        // instead of building a request.
        QNetworkRequest request(QUrl{url});
        request.setAttribute(DirectGetReply::DirectReceiveAttribute, asked);
        QCOMPARE(DirectGetReply::canSend(&manager, QNetworkAccessManager::Operation(operation), request), direct);
    }

    void bodyArrivesWhole_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<qint64>("from");
        QTest::addColumn<int>("status");

        // A default Fault has an empty path, which the test reads as "add no fault".
        QTest::newRow("the whole file") << Fault() << qint64(0) << 200;
        // The offset is 5242897, so the request says "bytes=5242897-" and the body must equal the
        // stored bytes from there on. It has to stay below the size of _content.
        QTest::newRow("the rest of a file from an offset") << Fault() << qint64(5 * 1024 * 1024 + 17) << 206;
        QTest::newRow("in chunks") << Fault::on("GET", QStringLiteral("*/Docs/large.bin")).reframedAsChunks() << qint64(0) << 200;
        QTest::newRow("in small pieces over time")
            << Fault::on("GET", QStringLiteral("*/Docs/large.bin")).trickled(1024 * 1024 + 3, 5) << qint64(0) << 200;
    }

    void bodyArrivesWhole()
    {
        QFETCH(Fault, fault);
        QFETCH(qint64, from);
        QFETCH(int, status);
        if (!fault.path.isEmpty()) {
            _server->addFault(fault);
        }

        AccessManager manager;
        QNetworkRequest request = getRequest(QStringLiteral("Docs/large.bin"));
        // An offset of zero sends no Range header at all, which is why those rows expect 200 and
        // not 206.
        if (from > 0) {
            request.setRawHeader("Range", "bytes=" + QByteArray::number(from) + '-');
        }
        QNetworkReply *reply = manager.get(request);
        // Without this check the test could pass on Qt's own reply and say nothing about the
        // direct one.
        QVERIFY(qobject_cast<DirectGetReply *>(reply));
        const Received received = receiveAll(reply);

        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QCOMPARE(received.finishedSignals, 1);
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), status);
        QVERIFY(!reply->rawHeader("ETag").isEmpty());
        QCOMPARE(received.body.size(), _content.size() - from);
        QVERIFY(received.body == _content.mid(from));
        QVERIFY(!received.progress.isEmpty());
        // Progress counts the bytes of this answer and not the position in the file, so a ranged
        // request ends at the size less the offset.
        QCOMPARE(received.progress.last(), _content.size() - from);
        QVERIFY(std::is_sorted(received.progress.cbegin(), received.progress.cend()));
        // The server was asked plainly, for the file as it is stored.
        const auto requests = requestsTo(*_server, QStringLiteral("/Docs/large.bin"));
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().header("Accept-Encoding"), QByteArray("identity"));
        delete reply;
    }

    void unreadBodyWaitsInTheConnection()
    {
        AccessManager manager;
        QNetworkReply *reply = manager.get(getRequest(QStringLiteral("Docs/large.bin")));
        QVERIFY(qobject_cast<DirectGetReply *>(reply));

        // Nobody reads: the body stops in the connection, not in the reply.
        QTRY_VERIFY_WITH_TIMEOUT(reply->bytesAvailable() > 0, 30000);
        // Gives a reply that reads ahead without limit the time to show it; checking at the first
        // bytes would prove nothing.
        QTest::qWait(1000);
        QVERIFY(!reply->isFinished());
        // The file is three socket buffers and 4321 bytes long, so a reply that had taken in the
        // whole body would break this bound of two.
        QVERIFY2(reply->bytesAvailable() <= 2 * DirectGetReply::socketBufferSize, QByteArray::number(reply->bytesAvailable()));

        // Reading has to set the stalled transfer going again, and the bytes held back must arrive
        // complete and in order.
        const Received received = receiveAll(reply);
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QVERIFY(received.body == _content);
        delete reply;
    }

    void failuresEndTheReply_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<int>("error");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");

        // In the rows below, status 0 means that no status was received, and an empty body means
        // that the body is not compared.
        const QString path = QStringLiteral("*/Docs/large.bin");
        QTest::newRow("an error page stays readable")
            << Fault::on("GET", path).withStatus(503, "<error>busy</error>", "application/xml")
            << int(QNetworkReply::ServiceUnavailableError) << 503 << QByteArray("<error>busy</error>");
        // The head arrives before the cut at 5242880 bytes, so the status stays 200 although the
        // reply ends in an error.
        QTest::newRow("a connection lost in the body") << Fault::on("GET", path).truncated(5 * 1024 * 1024)
                                                       << int(QNetworkReply::RemoteHostClosedError) << 200 << QByteArray();
        QTest::newRow("a redirect names its target") << Fault::on("GET", path).redirected(QStringLiteral("/elsewhere"), 307)
                                                     << int(QNetworkReply::NoError) << 307 << QByteArray();
        // The reply must end by itself once it holds errorBodyLimit bytes, as the server would go
        // on sending; the kept bytes must be the first ones.
        QTest::newRow("an error page that never ends keeps its start")
            << Fault::on("GET", path).withStatus(503).withEndlessBody() << int(QNetworkReply::ServiceUnavailableError) << 503
            << generatedBody(AbstractNetworkJob::errorBodyLimit);
        QTest::newRow("a line of the head without its end fails at once")
            << Fault::on("GET", path).withUnendedHeaderLine(1024 * 1024) << int(QNetworkReply::ProtocolFailure) << 0 << QByteArray();
    }

    void failuresEndTheReply()
    {
        QFETCH(Fault, fault);
        QFETCH(int, error);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        _server->addFault(fault.once());

        AccessManager manager;
        QNetworkReply *reply = manager.get(getRequest(QStringLiteral("Docs/large.bin")));
        QVERIFY(qobject_cast<DirectGetReply *>(reply));
        // No event loop has run since the get, so signals that come from network events are still
        // ahead of both spies.
        QSignalSpy errors(reply, &QNetworkReply::errorOccurred);
        QSignalSpy finished(reply, &QNetworkReply::finished);
        QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 30000);
        QTest::qWait(50);

        QCOMPARE(finished.count(), 1);
        QCOMPARE(int(reply->error()), error);
        // A redirect is an answer and not a failure, so its row expects no error signal; the
        // others expect exactly one.
        QCOMPARE(errors.count(), error == QNetworkReply::NoError ? 0 : 1);
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), status);
        if (status == 307) {
            QCOMPARE(reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl().path(), QStringLiteral("/elsewhere"));
        }
        if (!body.isEmpty()) {
            QCOMPARE(reply->readAll(), body);
        }
        delete reply;
    }

    void abortEndsTheReplyOnce()
    {
        AccessManager manager;
        QNetworkReply *reply = manager.get(getRequest(QStringLiteral("Docs/large.bin")));
        QSignalSpy finished(reply, &QNetworkReply::finished);
        // Aborting only once body bytes are waiting lets the last check show that abort also
        // discards what was received but not read.
        QTRY_VERIFY_WITH_TIMEOUT(reply->bytesAvailable() > 0, 30000);
        reply->abort();
        QTest::qWait(200);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(reply->error(), QNetworkReply::OperationCanceledError);
        QCOMPARE(reply->bytesAvailable(), qint64(0));
        delete reply;
    }

    void untrustedCertificateIsTheManagersCall_data()
    {
        QTest::addColumn<bool>("approve");
        QTest::newRow("approved: the body comes") << true;
        QTest::newRow("not approved: the handshake fails") << false;
    }

    void untrustedCertificateIsTheManagersCall()
    {
        QFETCH(bool, approve);
        AccessManager manager;
        QList<QNetworkReply *> asked;
        // The approval has to come inside this handler, while the signal is being emitted; after
        // it returns, the handshake is decided.
        connect(&manager, &QNetworkAccessManager::sslErrors, this, [&asked, approve](QNetworkReply *reply, const QList<QSslError> &errors) {
            asked.append(reply);
            if (approve) {
                reply->ignoreSslErrors(errors);
            }
        });
        // The default configuration does not know the emulator's certificate.
        QNetworkReply *reply = manager.get(getRequest(QStringLiteral("Docs/large.bin"), false));
        const Received received = receiveAll(reply);

        // One entry, and this very reply: the manager was asked once, and in the name of the reply
        // that the caller holds.
        QCOMPARE(asked, QList<QNetworkReply *>{reply});
        if (approve) {
            QCOMPARE(reply->error(), QNetworkReply::NoError);
            QVERIFY(received.body == _content);
        } else {
            QCOMPARE(reply->error(), QNetworkReply::SslHandshakeFailedError);
            QVERIFY(received.body.isEmpty());
        }
        delete reply;
    }
};

// Runs the tests with a core application, which gives them an event loop without needing a
// display.
QTEST_GUILESS_MAIN(TestDirectGetReply)
#include "tst_directgetreply.moc"
