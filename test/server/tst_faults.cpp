/*
 * Runs a server emulator with planted faults and checks what a client then sees, once through an
 * access manager that reaches the server in process and once over a real loopback socket. Before
 * each test or data row, init builds a new server with one user and one file, and cleanup takes it
 * down, so faults, options and recorded requests don't leak between tests. A typical test adds a
 * fault, sends a request through the shared send helper and compares status, error, headers and
 * body. The last tests drive the same faults and files through the HTTP control endpoint, first on
 * the server in this process and then on one started as a separate program.
 */
#include "generatedbody.h"
#include "requestbody.h"
#include "serveremulator.h"
#include "testclient.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QProcess>
#include <QtNetwork/QNetworkCookieJar>
#include <QtNetwork/QTcpSocket>
#include <QtTest/QtTest>

using namespace FHX::Emulator;

// Lets a Fault be stored in a test data column and fetched back by QFETCH, which both go through
// Qt's metatype system.
Q_DECLARE_METATYPE(FHX::Emulator::Fault)

using Fixtures::generatedBody;

class TestFaults : public QObject
{
    Q_OBJECT

private:
    enum Face { InProcess, Loopback };

    // Lives from init to cleanup. It is null while a data function runs, since Qt Test calls those
    // before init, so data rows can't ask the server for anything.
    std::unique_ptr<ServerEmulator> _server;
    std::unique_ptr<QNetworkAccessManager> _socketManager;
    // Not deleted by this class: init makes it with the server passed in and replaces it for the
    // next test. Use it only between init and cleanup.
    QNetworkAccessManager *_inProcessManager = nullptr;
    QUrl _loopbackUrl;
    // 5003 bytes: 5000 of filler and a distinct tail. Cutting at 100 therefore leaves filler only,
    // far short of the real length.
    const QByteArray _content = QByteArray(5000, 'x') + QByteArray("end");

    // The file name is appended as plain text, so this relies on davUrl ending in a slash.
    QUrl fileUrl(Face face) const
    {
        const QUrl base = face == InProcess ? _server->inProcessUrl() : _loopbackUrl;
        return QUrl(ServerEmulator::davUrl(base, QStringLiteral("alice")).toString() + QStringLiteral("file.bin"));
    }

    // The same request with the same credentials goes out on both faces, so a difference in the
    // result comes from the transport. It gives back a finished reply, which makes it unfit for
    // tests that must look at a request still under way.
    TestClient::Reply send(Face face, const QByteArray &verb, const QUrl &url, const QByteArray &body = {})
    {
        QNetworkAccessManager &manager = face == InProcess ? *_inProcessManager : *_socketManager;
        return TestClient::send(manager, verb, url, body,
            {{"Authorization", TestClient::basicAuthorization(QStringLiteral("alice"), "secret")}});
    }

private Q_SLOTS:
    void init()
    {
        _server = std::make_unique<ServerEmulator>();
        // The checksum is a fixed text that wrongChecksumReachesHeadersAndListings repeats as the
        // stored value. Change both together, or that test would compare against a value the
        // server never had and pass for nothing.
        _server->addUser(QStringLiteral("alice"), "secret")->files().writeFile(QStringLiteral("file.bin"), _content, -1, "SHA1:0123456789abcdef0123456789abcdef01234567");
        _inProcessManager = _server->createAccessManager(_server.get());
        _loopbackUrl = _server->listen(LoopbackServer::Scheme::Http);
        // A failed check in init makes Qt Test skip the test function, so no test runs against an
        // empty URL.
        QVERIFY(!_loopbackUrl.isEmpty());
        _socketManager = std::make_unique<QNetworkAccessManager>();
    }

    void cleanup()
    {
        // The client side goes first, so its connections are closed while the server that holds
        // their other ends still exists.
        _socketManager.reset();
        _server.reset();
    }

    void faultsShapeTheAnswer_data()
    {
        // Column names and types must match the QFETCH calls in faultsShapeTheAnswer. The face
        // travels as an int because the private enum is not declared as a metatype.
        QTest::addColumn<int>("face");
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("error");
        QTest::addColumn<QByteArray>("body");

        // The shared starting point is const; each row copies it before adding its own effects, so
        // no row inherits another's. Nine rows for each of two faces make 18 runs.
        const Fault onFile = Fault::on("GET", QStringLiteral("*/file.bin"));
        for (const Face face : {InProcess, Loopback}) {
            const char *name = face == InProcess ? "in process" : "over loopback";
            QTest::addRow("%s: a status replaces the answer", name)
                << int(face) << Fault(onFile).withStatus(503, "busy", "text/plain") << 503
                << int(QNetworkReply::ServiceUnavailableError) << QByteArray("busy");
            // This row and the next change one half of the match each, the verb here and the path
            // there. Both expect the whole file, which shows that a fault needs both to fit.
            QTest::addRow("%s: a fault for another verb does nothing", name)
                << int(face) << Fault::on("PUT", QStringLiteral("*/file.bin")).withStatus(500) << 200
                << int(QNetworkReply::NoError) << _content;
            QTest::addRow("%s: a fault for another path does nothing", name)
                << int(face) << Fault::on("GET", QStringLiteral("*/other.bin")).withStatus(500) << 200
                << int(QNetworkReply::NoError) << _content;
            // Status 0 means that no status line ever reached the client.
            QTest::addRow("%s: a dropped connection gives no answer", name)
                << int(face) << Fault(onFile).dropped() << 0 << int(QNetworkReply::RemoteHostClosedError) << QByteArray();
            // The head still announces 5003 bytes but 100 arrive, so the status is a good 200
            // while the transfer ends in an error. The next two rows send the same 100 bytes and
            // differ only in how the length is told.
            QTest::addRow("%s: a truncated body ends early", name)
                << int(face) << Fault(onFile).truncated(100) << 200 << int(QNetworkReply::RemoteHostClosedError)
                << _content.left(100);
            QTest::addRow("%s: a cut body announced at its cut length is a whole answer", name)
                << int(face) << Fault(onFile).truncated(100).announcingLength(100) << 200 << int(QNetworkReply::NoError)
                << _content.left(100);
            // Without a length, HTTP lets the closing of the connection mark the end of the body,
            // so the client can't tell that 4903 bytes are absent.
            QTest::addRow("%s: a cut body without a length is a whole answer", name)
                << int(face) << Fault(onFile).truncated(100).withoutContentLength() << 200 << int(QNetworkReply::NoError)
                << _content.left(100);
            QTest::addRow("%s: a generated body replaces the real one", name)
                << int(face) << Fault(onFile).withStatus(503).withGeneratedBody(130) << 503
                << int(QNetworkReply::ServiceUnavailableError) << generatedBody(130);
            // The client is expected to report the 307 itself with no error, so the redirect is
            // not followed.
            QTest::addRow("%s: a redirect points elsewhere", name)
                << int(face) << Fault(onFile).redirected(QStringLiteral("/elsewhere"), 307) << 307
                << int(QNetworkReply::NoError) << QByteArray();
        }
    }

    void faultsShapeTheAnswer()
    {
        QFETCH(int, face);
        QFETCH(Fault, fault);
        QFETCH(int, status);
        QFETCH(int, error);
        QFETCH(QByteArray, body);

        _server->addFault(fault);
        const auto reply = send(Face(face), "GET", fileUrl(Face(face)));
        QCOMPARE(reply.status, status);
        QCOMPARE(int(reply.error), error);
        QCOMPARE(reply.body, body);
        // Only the redirect rows set a target; for the others there is nothing to compare.
        if (!fault.redirectTo.isEmpty()) {
            QCOMPARE(reply.redirectTarget.path(), QStringLiteral("/elsewhere"));
        }
    }

    // Answers that never end: over loopback the bytes keep coming, in
    // process the request fails, since that face holds every answer whole.
    void unendingAnswers_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<QByteArray>("start");
        QTest::addColumn<bool>("headEnds");

        const Fault onFile = Fault::on("GET", QStringLiteral("*/file.bin"));
        QTest::newRow("an endless body has no length and goes on") << Fault(onFile).withEndlessBody() << generatedBody(64) << true;
        QTest::newRow("an unended header line never closes the head")
            << Fault(onFile).withUnendedHeaderLine(300000) << QByteArray("X-Unended: hhhh") << false;
    }

    void unendingAnswers()
    {
        // The fault carries no count, so it applies to the in-process request and again to the
        // socket request that follows.
        QFETCH(Fault, fault);
        QFETCH(QByteArray, start);
        QFETCH(bool, headEnds);
        _server->addFault(fault);

        const auto inProcess = send(InProcess, "GET", fileUrl(InProcess));
        QCOMPARE(int(inProcess.error), int(QNetworkReply::ProtocolFailure));

        // The server answers from this thread's event loop.
        QTcpSocket socket;
        QByteArray received;
        // A raw socket is used because an access manager would not hand over the bytes of a head
        // that never closes. Data is gathered as it arrives, while the waiting macros below spin
        // the event loop for client and server alike.
        connect(&socket, &QTcpSocket::readyRead, &socket, [&socket, &received] { received += socket.readAll(); });
        socket.connectToHost(_loopbackUrl.host(), quint16(_loopbackUrl.port()));
        QTRY_COMPARE_WITH_TIMEOUT(socket.state(), QAbstractSocket::ConnectedState, 10000);
        // Written by hand, the request needs the encoded path, since a raw space would break the
        // request line, and the empty line at the end, without which the server would go on
        // waiting for headers.
        socket.write("GET " + fileUrl(Loopback).path(QUrl::FullyEncoded).toLatin1() + " HTTP/1.1\r\nHost: "
            + _loopbackUrl.authority().toLatin1() + "\r\nAuthorization: "
            + TestClient::basicAuthorization(QStringLiteral("alice"), "secret") + "\r\n\r\n");
        // Far more than any answer of the file, and more than a socket's
        // buffers hold at once; or all of the head's line that comes.
        const qsizetype wanted = headEnds ? 2 * 1024 * 1024 : 300000;
        // A lower bound, not an exact size: received also counts the status line and the headers
        // around the awaited bytes.
        QTRY_VERIFY_WITH_TIMEOUT(received.size() >= wanted, 30000);
        // Nothing ends it meanwhile.
        QTest::qWait(300);
        QVERIFY(received.startsWith("HTTP/1.1 200 "));
        // The empty line that closes the head, or -1 if it never came. The body starts four bytes
        // further on, past the two line breaks.
        const qsizetype headEnd = received.indexOf("\r\n\r\n");
        if (headEnds) {
            QVERIFY(headEnd > 0);
            QVERIFY(!received.left(headEnd).toLower().contains("content-length"));
            QVERIFY(received.mid(headEnd + 4).startsWith(start));
        } else {
            QCOMPARE(headEnd, qsizetype(-1));
            QVERIFY(received.contains(start));
            // Keeping the connection open matters here: a close would end the head for the client,
            // and the case would become an ordinary broken answer.
            QCOMPARE(socket.state(), QAbstractSocket::ConnectedState);
        }
    }

    // Chunked framing takes precedence over Content-Length in HTTP, so the last chunk ends the
    // body properly after 100 bytes although the header still says 5003. The client reports no
    // error, and only comparing the two numbers reveals the loss.
    void reframedBodyEndsAsCompleteThoughShorter()
    {
        _server->addFault(Fault::on("GET", QStringLiteral("*/file.bin")).truncated(100).reframedAsChunks());
        for (const Face face : {InProcess, Loopback}) {
            const auto reply = send(face, "GET", fileUrl(face));
            QCOMPARE(reply.status, 200);
            QCOMPARE(int(reply.error), int(QNetworkReply::NoError));
            QCOMPARE(reply.body, _content.left(100));
            QCOMPARE(reply.header("Content-Length"), QByteArray::number(_content.size()));
        }
    }

    // The size stays at 5003 while the bytes differ, so a check of the length alone would not
    // notice this fault.
    void corruptedBodyKeepsItsLength()
    {
        _server->addFault(Fault::on("GET", QStringLiteral("*/file.bin")).corrupted());
        for (const Face face : {InProcess, Loopback}) {
            const auto reply = send(face, "GET", fileUrl(face));
            QCOMPARE(reply.status, 200);
            QCOMPARE(reply.body.size(), _content.size());
            QVERIFY(reply.body != _content);
        }
    }

    void wrongChecksumReachesHeadersAndListings()
    {
        const QByteArray stored = "SHA1:0123456789abcdef0123456789abcdef01234567";
        // No verb is named because this one fault has to act on both the GET and the PROPFIND
        // below.
        _server->addFault(Fault::on(QByteArray(), QStringLiteral("*/file.bin")).withWrongChecksum());
        const auto download = send(InProcess, "GET", fileUrl(InProcess));
        // The prefix check proves that a checksum was sent at all; a missing header would also
        // differ from the stored value and pass the next line. The listing is checked in the same
        // two steps.
        QVERIFY(download.header("FH-Checksum").startsWith("SHA1:"));
        QVERIFY(download.header("FH-Checksum") != stored);
        QCOMPARE(download.body, _content);

        const auto listing = send(InProcess, "PROPFIND", fileUrl(InProcess),
            "<?xml version=\"1.0\"?><d:propfind xmlns:d=\"DAV:\"><d:prop><checksums xmlns=\"http://fernhold.org/ns\"/></d:prop></d:propfind>");
        QCOMPARE(listing.status, 207);
        QVERIFY(listing.body.contains("<fh:checksum>SHA1:"));
        QVERIFY(!listing.body.contains(stored));
    }

    // The count belongs to the fault and not to a face: one hit in process and one over loopback
    // use up both, and the third request gets the file. The id still answers for its hits
    // afterwards, and they stay at 2 because the third request didn't match.
    void countedFaultIsUsedUp()
    {
        const int id = _server->addFault(Fault::on("GET", QStringLiteral("*/file.bin")).withStatus(500).count(2));
        QCOMPARE(send(InProcess, "GET", fileUrl(InProcess)).status, 500);
        QCOMPARE(send(Loopback, "GET", fileUrl(Loopback)).status, 500);
        QCOMPARE(send(InProcess, "GET", fileUrl(InProcess)).status, 200);
        QCOMPARE(_server->state().faults().hits(id), 2);
    }

    // The upload takes effect before the 502 replaces its answer, so a client that sees the
    // failure can't conclude that nothing was stored. The GET proves it by returning the new
    // content.
    void afterEffectStoresButFails()
    {
        _server->addFault(Fault::on("PUT", QStringLiteral("*/file.bin")).withStatus(502).afterEffect().once());
        QCOMPARE(send(InProcess, "PUT", fileUrl(InProcess), "stored anyway").status, 502);
        QCOMPARE(send(InProcess, "GET", fileUrl(InProcess)).body, QByteArray("stored anyway"));
    }

    void cookieIsSetAndSentBack()
    {
        for (const Face face : {InProcess, Loopback}) {
            // Used once, so the first answer sets the cookie and the second request has to bring
            // it back from the manager's own cookie jar. Only the name and value return; the path
            // attribute stays with the client.
            _server->addFault(Fault::on("GET", QStringLiteral("*/file.bin")).withCookie("session=abc; Path=/").once());
            QCOMPARE(send(face, "GET", fileUrl(face)).status, 200);
            QCOMPARE(send(face, "GET", fileUrl(face)).status, 200);
            QCOMPARE(_server->state().requests().last().header("Cookie"), QByteArray("session=abc"));
        }
    }

    void delayHoldsTheAnswerBack()
    {
        // Only the lower bound is checked: the answer cannot come sooner.
        _server->addFault(Fault::on("GET", QStringLiteral("*/file.bin")).withDelay(200));
        for (const Face face : {InProcess, Loopback}) {
            // Started before the request is sent, so the measured time covers the whole hold.
            QElapsedTimer timer;
            timer.start();
            QCOMPARE(send(face, "GET", fileUrl(face)).body, _content);
            QVERIFY(timer.elapsed() >= 200);
        }
    }

    void heldAnswerWaitsForItsRelease()
    {
        for (const Face face : {InProcess, Loopback}) {
            // A new fault for each face, so its hit counter starts at 0 and the wait below can't
            // be satisfied by the previous round.
            const int fault = _server->addFault(Fault::on("GET", QStringLiteral("*/file.bin")).heldBack().once());
            QNetworkAccessManager &manager = face == InProcess ? *_inProcessManager : *_socketManager;
            QNetworkRequest request(fileUrl(face));
            request.setRawHeader("Authorization", TestClient::basicAuthorization(QStringLiteral("alice"), "secret"));
            // Sent directly, since the test must act between the request and its answer. The reply
            // is deleted at the end of the round, before cleanup removes the manager.
            std::unique_ptr<QNetworkReply> reply(manager.get(request));
            QSignalSpy finished(reply.get(), &QNetworkReply::finished);
            // The release must come after the server has met the request; released earlier, there
            // would be no held answer to let go.
            QTRY_COMPARE(_server->state().faults().hits(fault), 1);
            QTest::qWait(200);
            QVERIFY2(!reply->isFinished(), "the answer came before its release");

            _server->state().releaseHeldAnswers();
            // The reply may already have finished during the release. QSignalSpy::wait only reacts
            // to a further signal, so the count is looked at first, or the test would sit out the
            // 10 seconds and fail.
            QVERIFY(finished.count() == 1 || finished.wait(10000));
            QCOMPARE(reply->error(), QNetworkReply::NoError);
            QCOMPARE(reply->readAll(), _content);
        }
    }

    void controlEndpointSetsFaults()
    {
        _server->state().options().controlEndpoint = true;
        const HeaderList token = {{"X-Control-Token", _server->state().options().controlToken}};
        QUrl control = _loopbackUrl;
        control.setPath(QStringLiteral("/_emulator/faults"));
        // The fault passes through its JSON form and back, so this also checks that verb, path and
        // status survive the trip.
        const QByteArray fault = QJsonDocument(Fault::on("GET", QStringLiteral("*/file.bin")).withStatus(418).toJson()).toJson();
        QCOMPARE(TestClient::send(*_socketManager, "POST", control, fault, token).status, 200);
        QCOMPARE(send(Loopback, "GET", fileUrl(Loopback)).status, 418);

        // DELETE on the same path removes the planted fault, and the file is served normally
        // again.
        QCOMPARE(TestClient::send(*_socketManager, "DELETE", control, {}, token).status, 200);
        QCOMPARE(send(Loopback, "GET", fileUrl(Loopback)).status, 200);

        // Switched off at run time, the endpoint answers 404 even to a request with the right
        // token.
        _server->state().options().controlEndpoint = false;
        QCOMPARE(TestClient::send(*_socketManager, "POST", control, fault, token).status, 404);
    }

    void controlEndpointRefuses_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<HeaderList>("headers");
        QTest::addColumn<int>("status");

        // The same valid user goes into the first three rows, so what gets refused there is the
        // headers and not the body.
        const QByteArray user = R"({"id": "mallory", "password": "pw"})";
        QTest::newRow("a request without the token")
            << QByteArray("/_emulator/users") << user << HeaderList() << 401;
        QTest::newRow("a request with a wrong token")
            << QByteArray("/_emulator/users") << user << HeaderList{{"X-Control-Token", "guess"}} << 401;
        // The text "(token)" marks where the test puts the real token, which can't be known while
        // the rows are built. With it in place, the Origin header alone leads to the 403.
        QTest::newRow("a request from a web page, token or not")
            << QByteArray("/_emulator/users") << user
            << HeaderList{{"X-Control-Token", "(token)"}, {"Origin", "http://example.org"}} << 403;
        QTest::newRow("a body that is no JSON")
            << QByteArray("/_emulator/users") << QByteArray("{\"id\": ") << HeaderList{{"X-Control-Token", "(token)"}} << 400;
        // Well-formed JSON, but an array: parsing succeeds and the refusal comes from the expected
        // shape.
        QTest::newRow("options that are no JSON object")
            << QByteArray("/_emulator/options") << QByteArray("[true]") << HeaderList{{"X-Control-Token", "(token)"}} << 400;
    }

    void controlEndpointRefuses()
    {
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, body);
        QFETCH(HeaderList, headers);
        QFETCH(int, status);

        _server->state().options().controlEndpoint = true;
        // Set explicitly so that the last check has a known starting value to compare with.
        _server->state().options().maintenance = false;
        for (auto &header : headers) {
            if (header.second == "(token)") {
                header.second = _server->state().options().controlToken;
            }
        }
        QUrl control = _loopbackUrl;
        control.setPath(QString::fromLatin1(path));
        // The method follows from the path: users are created with POST, options are changed with
        // PUT.
        const auto reply = TestClient::send(*_socketManager, path.endsWith("users") ? "POST" : "PUT", control, body, headers);
        QCOMPARE(reply.status, status);
        // Nothing changed.
        QVERIFY(!_server->user(QStringLiteral("mallory")));
        QVERIFY(!_server->state().options().maintenance);
    }

    // A file too large to hold in memory is seeded through a file of its
    // own; without the token it is refused before it reaches the disk.
    void controlEndpointTakesALargeFile()
    {
        _server->state().options().controlEndpoint = true;
        QUrl control = _loopbackUrl;
        control.setPath(QStringLiteral("/_emulator/files/alice/large.bin"));
        // One byte over the limit is the smallest body that no longer counts as fitting in memory.
        // The different last byte sits exactly where an error at that limit would show.
        QByteArray content(RequestBody::maxInMemory + 1, 'x');
        content[content.size() - 1] = 'y';
        // Refused with 413, or cut off while the body still arrives.
        QVERIFY(TestClient::send(*_socketManager, "PUT", control, content).status != 200);
        QVERIFY(!_server->user(QStringLiteral("alice"))->files().find(QStringLiteral("large.bin")));

        QCOMPARE(TestClient::send(*_socketManager, "PUT", control, content,
                     {{"X-Control-Token", _server->state().options().controlToken}})
                     .status,
            200);
        // The control path names the user and then the file, so the upload lands in the same tree
        // that the download below reads over DAV.
        const FileNode *file = _server->user(QStringLiteral("alice"))->files().find(QStringLiteral("large.bin"));
        QVERIFY(file);
        QCOMPARE(file->size, content.size());
        const QUrl url(ServerEmulator::davUrl(_loopbackUrl, QStringLiteral("alice")).toString() + QStringLiteral("large.bin"));
        const auto reply = TestClient::send(*_socketManager, "GET", url, {},
            {{"Authorization", TestClient::basicAuthorization(QStringLiteral("alice"), "secret")}});
        QCOMPARE(reply.body.size(), content.size());
        QVERIFY(reply.body == content);
    }

    void recordedRequestsHideCredentials()
    {
        _server->state().options().controlEndpoint = true;
        QCOMPARE(TestClient::send(*_socketManager, "GET", fileUrl(Loopback), {},
                     {{"Authorization", TestClient::basicAuthorization(QStringLiteral("alice"), "secret")},
                         {"Cookie", "session=s3cr3t"}})
                     .status,
            200);
        QUrl control = _loopbackUrl;
        control.setPath(QStringLiteral("/_emulator/requests"));
        const auto reply = TestClient::send(*_socketManager, "GET", control, {},
            {{"X-Control-Token", _server->state().options().controlToken}});
        QCOMPARE(reply.status, 200);
        const QJsonArray requests = QJsonDocument::fromJson(reply.body).object().value(QLatin1String("requests")).toArray();
        // Exactly one entry: the control request that fetches the list does not appear in it.
        QCOMPARE(requests.size(), 1);
        const QJsonObject headers = requests.at(0).toObject().value(QLatin1String("headers")).toObject();
        QCOMPARE(headers.value(QLatin1String("Authorization")).toString(), QStringLiteral("(redacted)"));
        QCOMPARE(headers.value(QLatin1String("Cookie")).toString(), QStringLiteral("(redacted)"));
        QVERIFY(!reply.body.contains("s3cr3t"));
        // The first six characters are the scheme name and its space. Searching for the encoded
        // part alone also finds it if it turns up elsewhere in the answer without the scheme.
        QVERIFY(!reply.body.contains(TestClient::basicAuthorization(QStringLiteral("alice"), "secret").mid(6)));
    }

    void serverInItsOwnProcess()
    {
        // If a check below fails and the function returns early, the QProcess destructor kills the
        // program, so no server is left running.
        QProcess program;
        program.start(QStringLiteral(TEST_SERVER_PROGRAM),
            {QStringLiteral("--http"), QStringLiteral("--user"), QStringLiteral("bob:pw"), QStringLiteral("--control")});
        QVERIFY(program.waitForStarted());
        // The token comes first, the URL last.
        QByteArray token;
        QUrl base;
        // The URL line ends the loop, so a token printed after it would never be read. Waiting for
        // a full line keeps readLine from returning half of one, and if output stops for 10
        // seconds the test fails instead of hanging.
        while (base.isEmpty()) {
            QTRY_VERIFY_WITH_TIMEOUT(program.canReadLine(), 10000);
            const QByteArray line = program.readLine().trimmed();
            if (line.startsWith("Control token: ")) {
                // 15 is the length of the prefix with its trailing space, which leaves the bare
                // token.
                token = line.mid(15);
            } else if (line.startsWith("http")) {
                base = QUrl(QString::fromUtf8(line));
            }
        }
        // Also catches a token line that never came, since the token would then be empty.
        QVERIFY(token.size() >= 16);
        QCOMPARE(base.scheme(), QStringLiteral("http"));
        QCOMPARE(base.host(), QStringLiteral("127.0.0.1"));
        const HeaderList auth = {{"Authorization", TestClient::basicAuthorization(QStringLiteral("bob"), "pw")}};
        const HeaderList controlToken = {{"X-Control-Token", token}};

        QUrl control = base;
        control.setPath(QStringLiteral("/_emulator/files/bob/hello.txt"));
        QCOMPARE(TestClient::send(*_socketManager, "PUT", control, "hello").status, 401);
        QCOMPARE(TestClient::send(*_socketManager, "PUT", control, "hello", controlToken).status, 200);
        const QUrl file(ServerEmulator::davUrl(base, QStringLiteral("bob")).toString() + QStringLiteral("hello.txt"));
        QCOMPARE(TestClient::send(*_socketManager, "GET", file, {}, auth).body, QByteArray("hello"));

        control.setPath(QStringLiteral("/_emulator/faults"));
        // Cut to 2 bytes, "hello" arrives as "he" with a closed connection. As the fault works
        // once, the last GET gets the whole file and shows that the stored copy was untouched.
        const QByteArray fault = QJsonDocument(Fault::on("GET", QStringLiteral("*/hello.txt")).truncated(2).once().toJson()).toJson();
        QCOMPARE(TestClient::send(*_socketManager, "POST", control, fault, controlToken).status, 200);
        const auto truncated = TestClient::send(*_socketManager, "GET", file, {}, auth);
        QCOMPARE(truncated.error, QNetworkReply::RemoteHostClosedError);
        QCOMPARE(truncated.body, QByteArray("he"));
        QCOMPARE(TestClient::send(*_socketManager, "GET", file, {}, auth).body, QByteArray("hello"));

        // Asks the program to quit and then requires that it does so within 10 seconds.
        program.terminate();
        QVERIFY(program.waitForFinished(10000));
    }
};

// Provides a main with an event loop but no GUI, so the tests run without a display. The moc
// include after it is needed because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestFaults)
#include "tst_faults.moc"
