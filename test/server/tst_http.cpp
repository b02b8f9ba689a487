// The socket face's HTTP layer: what it accepts and refuses on the wire, how
// it carries large bodies, and how it treats idle connections and a process
// out of file descriptors.

#include "requestbody.h"
#include "serveremulator.h"
#include "testclient.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QTcpSocket>
#include <QtTest/QtTest>

#include <unistd.h>

using namespace FHX::Emulator;

namespace {

// A client that writes raw bytes and collects what comes back, for requests
// no well-behaved client library would send.
class RawConnection
{
public:
    // The handlers are connected before connectToHost(), so no early byte or close goes unseen.
    // Nothing here blocks: the connection is made, and data moves, only while the event loop runs,
    // as it does inside the QTRY_ macros.
    explicit RawConnection(quint16 port)
    {
        QObject::connect(&_socket, &QTcpSocket::readyRead, [this] { _received += _socket.readAll(); });
        QObject::connect(&_socket, &QTcpSocket::disconnected, [this] { _closed = true; });
        _socket.connectToHost(QHostAddress::LocalHost, port);
    }

    bool isConnected() const { return _socket.state() == QAbstractSocket::ConnectedState; }
    bool isClosed() const { return _closed; }
    // May be called before the connection stands: the socket buffers the bytes and sends them once
    // it is connected, which is why the tests send right after constructing.
    void send(const QByteArray &data) { _socket.write(data); }
    // Drops the connection at once, without waiting for unsent bytes. On a connected socket this
    // also marks the connection closed, so hasAnswer() is true from then on.
    void abort() { _socket.abort(); }
    const QByteArray &received() const { return _received; }
    void clearReceived() { _received.clear(); }

    // One whole answer has arrived (head and as much body as it announces),
    // or the connection closed.
    bool hasAnswer() const { return _closed || answerLength() >= 0; }

    // Empty until the first CR LF has arrived, since left() of a negative length gives nothing.
    QByteArray statusLine() const { return _received.left(_received.indexOf("\r\n")); }
    QByteArray body() const
    {
        const qsizetype headEnd = _received.indexOf("\r\n\r\n");
        return headEnd < 0 ? QByteArray() : _received.mid(headEnd + 4);
    }

private:
    // Size of the first answer in the buffer, or -1 while part of it is missing. With a head of
    // 100 bytes and "Content-Length: 3", that is 100 + 4 + 3 = 107, and 106 received bytes still
    // give -1. The 4 is the blank line's CR LF CR LF.
    qsizetype answerLength() const
    {
        const qsizetype headEnd = _received.indexOf("\r\n\r\n");
        if (headEnd < 0) {
            return -1;
        }
        // An answer that announces no length counts as complete with its head, which suits 100
        // Continue and 204.
        qint64 length = 0;
        // Splitting at LF leaves the CR at the end of each line; trimmed() below removes it
        // together with the blank after the colon. The 15 there is the length of
        // "content-length:".
        const auto lines = _received.left(headEnd).split('\n');
        for (const QByteArray &line : lines) {
            if (line.toLower().startsWith("content-length:")) {
                length = line.mid(15).trimmed().toLongLong();
            }
        }
        return _received.size() >= headEnd + 4 + length ? headEnd + 4 + length : -1;
    }

    QTcpSocket _socket;
    QByteArray _received;
    bool _closed = false;
};

// A complete header line with its CR LF, so that requests can be put together by plain
// concatenation. The tests pass a different password to provoke a 401.
QByteArray authorization(const QByteArray &password = "secret")
{
    return "Authorization: " + TestClient::basicAuthorization(QStringLiteral("alice"), password) + "\r\n";
}

// Uploads on their way into a folder: files of this process there that have
// no name yet (the system's unnamed temporary files show as "<folder>/#<inode>"),
// and named ones where the file system has no unnamed files. Each as a path
// whose size can be read.
QStringList uploadsIn(const QString &folder)
{
    QStringList uploads;
    // Looks directly in the folder, not in its subfolders.
    const QStringList named = QDir(folder).entryList({RequestBody::filePrefix + QLatin1Char('*')}, QDir::Files | QDir::Hidden);
    for (const QString &name : named) {
        uploads.append(folder + QLatin1Char('/') + name);
    }
    // The links under /proc/self/fd show resolved paths, so a folder reached through a symbolic
    // link would match nothing without canonicalPath().
    const QString unnamed = QDir(folder).canonicalPath() + QStringLiteral("/#");
    // This finds the server's files only because the server runs inside the test process; a server
    // in a process of its own would need that process's descriptor list.
    const QStringList descriptors = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &descriptor : descriptors) {
        char target[4096];
        const QByteArray link = QFile::encodeName(QStringLiteral("/proc/self/fd/") + descriptor);
        // readlink() writes no terminating zero, so the returned length marks the end of the
        // target. It returns -1 for a descriptor closed since the listing, such as the one that
        // read the directory, and the check below skips it.
        const ssize_t length = ::readlink(link.constData(), target, sizeof(target) - 1);
        if (length > 0 && QFile::decodeName(QByteArray(target, length)).startsWith(unnamed)) {
            // The link's own path is kept, not its target: an unnamed file has no path to open,
            // but asking for the size of the link reaches the open file.
            uploads.append(QString::fromLatin1(link));
        }
    }
    return uploads;
}

// Test content in which lost, repeated or swapped blocks show. i * 7 alone would repeat every 256
// bytes; i / 4093 adds one more after each 4093 bytes. Byte 4093 is thus 236, where i * 7 alone
// gives 235.
QByteArray patterned(qint64 size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i) {
        data[i] = static_cast<char>((i * 7 + i / 4093) & 0xff);
    }
    return data;
}

} // namespace

// Every data row gets a fresh server from init(). Server and clients share one thread, except in
// the descriptor test, so a test has to wait through the event loop: a blocking wait for an answer
// would also keep the server from giving it.
class TestHttp : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> _data;
    // Declared after _data, so it is also destroyed before the folder it may be using.
    std::unique_ptr<ServerEmulator> _server;
    // Belongs to _server and is valid only as long as that server lives.
    ServerUser *_alice = nullptr;
    quint16 _port = 0;

    // Tests that need a data folder call this a second time, after init() has already started a
    // server in memory. Server, user pointer and port are all replaced together, so a
    // RawConnection has to be made after the call.
    void start(bool onDisk)
    {
        _data = std::make_unique<QTemporaryDir>();
        QVERIFY(_data->isValid());
        _server = std::make_unique<ServerEmulator>(onDisk ? _data->path() : QString());
        _alice = _server->addUser(QStringLiteral("alice"), "secret");
        // The file that refused, aborted and unfinished requests must leave as it is; many tests
        // compare it with "keep me" at their end.
        QVERIFY(_alice->files().writeFile(QStringLiteral("t/x"), "keep me"));
        const QUrl url = _server->listen(LoopbackServer::Scheme::Http);
        QVERIFY(!url.isEmpty());
        _port = static_cast<quint16>(url.port());
    }

    // Where the user's files lie under the data folder. Meaningful only after start(true), as a
    // server in memory is given no path.
    QString aliceFolder() const { return _data->path() + QStringLiteral("/alice/files"); }

private Q_SLOTS:
    void init() { start(false); }

    // The server goes first, so that it has let go of its files when the temporary folder is
    // deleted.
    void cleanup()
    {
        _server.reset();
        _data.reset();
    }

    void malformedRequestsAreRefused_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("statusLine");

        const QByteArray badRequest = "HTTP/1.1 400 Bad Request";
        const QByteArray auth = authorization();
        // A URL parser takes "#x" for a fragment and would leave "/t/" as the path, so the DELETE
        // would remove the whole folder. The test checks afterwards that "t" is still there.
        QTest::newRow("a raw # in the target never addresses the folder before it")
            << "DELETE /remote.php/dav/files/alice/t/#x HTTP/1.1\r\nHost: 127.0.0.1\r\n" + auth + "\r\n" << badRequest;
        // Pasted into a URL before the target, this Host would make "/_emulator/requests" the path
        // and push the real target into the query.
        QTest::newRow("a Host with a path and query never re-routes the request")
            << "GET /remote.php/dav/files/alice/t/x HTTP/1.1\r\nHost: 127.0.0.1/_emulator/requests?\r\n" + auth + "\r\n"
            << badRequest;
        QTest::newRow("a Host with user information is refused")
            << QByteArray("GET /status.php HTTP/1.1\r\nHost: evil@127.0.0.1\r\n\r\n") << badRequest;
        QTest::newRow("two Host headers are refused")
            << QByteArray("GET /status.php HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: example.org\r\n\r\n") << badRequest;
        QTest::newRow("an HTTP/1.1 request without Host is refused")
            << QByteArray("GET /status.php HTTP/1.1\r\n\r\n") << badRequest;
        // The data holds enough bytes for either length, so the refusal can only come from the
        // disagreement, not from a body that is too short.
        QTest::newRow("two different Content-Length headers are refused")
            << "PUT /remote.php/dav/files/alice/t/x HTTP/1.1\r\nHost: 127.0.0.1\r\n" + auth
                + "Content-Length: 3\r\nContent-Length: 5\r\n\r\nhello"
            << badRequest;
        // Many number parsers read "+5" as 5, but HTTP allows digits only.
        QTest::newRow("a Content-Length that is no number is refused")
            << "PUT /remote.php/dav/files/alice/t/x HTTP/1.1\r\nHost: 127.0.0.1\r\n" + auth + "Content-Length: +5\r\n\r\nhello"
            << badRequest;
        // The chunk announces 5 bytes, "hello"; the two bytes after it must be CR LF, and here
        // they are "XY".
        QTest::newRow("chunk data without its CR LF is refused")
            << "PUT /remote.php/dav/files/alice/t/x HTTP/1.1\r\nHost: 127.0.0.1\r\n" + auth
                + "Transfer-Encoding: chunked\r\n\r\n5\r\nhelloXY0\r\n\r\n"
            << badRequest;
        QTest::newRow("a chunk size that is no hex number is refused")
            << "PUT /remote.php/dav/files/alice/t/x HTTP/1.1\r\nHost: 127.0.0.1\r\n" + auth
                + "Transfer-Encoding: chunked\r\n\r\nzz\r\nhello\r\n0\r\n\r\n"
            << badRequest;
        // Only a final chunked coding marks where a request body ends. With gzip last, the server
        // could not tell where the next request starts.
        QTest::newRow("a transfer coding other than chunked last is refused")
            << "PUT /remote.php/dav/files/alice/t/x HTTP/1.1\r\nHost: 127.0.0.1\r\n" + auth
                + "Transfer-Encoding: chunked, gzip\r\n\r\nhello"
            << badRequest;
        QTest::newRow("a request line ending in a bare LF is refused")
            << QByteArray("GET /status.php HTTP/1.1\nHost: 127.0.0.1\n\n") << badRequest;
        QTest::newRow("a header line ending in a bare LF is refused")
            << QByteArray("GET /status.php HTTP/1.1\r\nHost: 127.0.0.1\nAccept: */*\r\n\r\n") << badRequest;
        QTest::newRow("a request line without a version is refused")
            << QByteArray("GET /status.php\r\nHost: 127.0.0.1\r\n\r\n") << badRequest;
        QTest::newRow("an unknown protocol version is refused")
            << QByteArray("GET /status.php HTTP/7.1\r\nHost: 127.0.0.1\r\n\r\n") << badRequest;
        QTest::newRow("a header line without a colon is refused")
            << QByteArray("GET /status.php HTTP/1.1\r\nHost: 127.0.0.1\r\nNoColonHere\r\n\r\n") << badRequest;
        QTest::newRow("a folded header line is refused")
            << QByteArray("GET /status.php HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: a\r\n b\r\n\r\n") << badRequest;
        QTest::newRow("a target that is no path is refused")
            << QByteArray("GET status.php HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n") << badRequest;
        // The filler alone is 70 * 1024 = 71680 bytes. This is the one row that expects a status
        // other than 400, and it compares the reason phrase as well.
        QTest::newRow("an oversized head gets 431 with its reason phrase")
            << "GET /status.php HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Filler: " + QByteArray(70 * 1024, 'a') + "\r\n\r\n"
            << QByteArray("HTTP/1.1 431 Request Header Fields Too Large");
    }

    void malformedRequestsAreRefused()
    {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, statusLine);

        // The control endpoint is on, so that a request that reached it would show.
        _server->state().options().controlEndpoint = true;
        RawConnection connection(_port);
        connection.send(request);
        QTRY_VERIFY_WITH_TIMEOUT(connection.hasAnswer(), 20000);
        QCOMPARE(connection.statusLine(), statusLine);
        // After a malformed request nobody can say where the next one begins, so the server must
        // give up the connection, and announce that in its answer.
        QTRY_VERIFY_WITH_TIMEOUT(connection.isClosed(), 20000);
        QVERIFY(connection.received().contains("Connection: close\r\n"));

        // Both the folder and the file's content are checked, since a misread target could have
        // hit either.
        QVERIFY(_alice->files().find(QStringLiteral("t")));
        QCOMPARE(_alice->files().content(_alice->files().find(QStringLiteral("t/x"))), QByteArray("keep me"));
    }

    void wellFormedVariantsAreServed_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("content");

        const QByteArray put = "PUT /remote.php/dav/files/alice/t/x HTTP/1.1\r\nHost: 127.0.0.1:1234\r\n";
        // Cuts off the six characters of "Basic ", so that the first row can spell the scheme in
        // its own way.
        const QByteArray basic = TestClient::basicAuthorization(QStringLiteral("alice"), "secret").mid(6);
        QTest::newRow("the Authorization scheme is case-insensitive")
            << put + "authorization: bAsIc " + basic + "\r\nContent-Length: 3\r\n\r\nnew" << 204 << QByteArray("new");
        // A repeated header and a comma-separated list mean the same in HTTP; all three values
        // here are 3, so the length is unambiguous.
        QTest::newRow("repeated equal Content-Length headers are one length")
            << put + authorization() + "Content-Length: 3\r\nContent-Length: 3, 3\r\n\r\nnew" << 204 << QByteArray("new");
        // The chunks of 3 and 4 bytes join to "new one". The extension after the semicolon and the
        // trailer field must not end up in the file, nor stay unread on the connection.
        QTest::newRow("a chunked body with extensions and trailer fields is stored whole")
            << put + authorization() + "Transfer-Encoding: chunked\r\n\r\n3;name=value\r\nnew\r\n4\r\n one\r\n0\r\nX-Trailer: 1\r\n\r\n"
            << 204 << QByteArray("new one");
        QTest::newRow("an IPv6 Host is a host")
            << "PUT /remote.php/dav/files/alice/t/x HTTP/1.1\r\nHost: [::1]:8080\r\n" + authorization()
                + "Content-Length: 3\r\n\r\nnew"
            << 204 << QByteArray("new");
        // The three body bytes have to be consumed despite the refusal; otherwise the follow-up
        // request would start with "new".
        QTest::newRow("wrong credentials are refused with a body still read")
            << put + authorization("wrong") + "Content-Length: 3\r\n\r\nnew" << 401 << QByteArray("keep me");
    }

    void wellFormedVariantsAreServed()
    {
        QFETCH(QByteArray, request);
        QFETCH(int, status);
        QFETCH(QByteArray, content);

        RawConnection connection(_port);
        connection.send(request);
        QTRY_VERIFY_WITH_TIMEOUT(connection.hasAnswer(), 20000);
        // The blank after the number makes sure the whole status code is compared.
        QVERIFY2(connection.statusLine().startsWith(QByteArray("HTTP/1.1 " + QByteArray::number(status) + " ")), connection.statusLine());
        QCOMPARE(_alice->files().content(_alice->files().find(QStringLiteral("t/x"))), content);

        // The connection stays usable for the next request.
        connection.clearReceived();
        // Also proves that the body before was read to its exact end: a byte left over would spoil
        // this request line, and a byte too many would have kept the server waiting.
        connection.send("GET /status.php HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        QTRY_VERIFY_WITH_TIMEOUT(connection.hasAnswer(), 20000);
        QCOMPARE(connection.statusLine(), QByteArray("HTTP/1.1 200 OK"));
    }

    void continueComesOnlyAfterTheCredentials_data()
    {
        QTest::addColumn<QByteArray>("password");
        QTest::addColumn<QByteArray>("firstLine");

        QTest::newRow("accepted credentials get 100 Continue") << QByteArray("secret") << QByteArray("HTTP/1.1 100 Continue");
        QTest::newRow("wrong credentials get the refusal at once") << QByteArray("wrong") << QByteArray("HTTP/1.1 401 Unauthorized");
    }

    void continueComesOnlyAfterTheCredentials()
    {
        QFETCH(QByteArray, password);
        QFETCH(QByteArray, firstLine);

        RawConnection connection(_port);
        connection.send("PUT /remote.php/dav/files/alice/t/new.txt HTTP/1.1\r\nHost: 127.0.0.1\r\n" + authorization(password)
            + "Expect: 100-continue\r\nContent-Length: 5\r\n\r\n");
        // Waits for the end of a head only, as the next check needs no more than the status line.
        QTRY_VERIFY_WITH_TIMEOUT(connection.received().contains("\r\n\r\n"), 20000);
        QCOMPARE(connection.statusLine(), firstLine);
        // The client has not sent its body and does not have to after a refusal. The server cannot
        // know whether the five bytes will still come, so it closes the connection.
        if (password != "secret") {
            QTRY_VERIFY_WITH_TIMEOUT(connection.isClosed(), 20000);
            QVERIFY(!_alice->files().find(QStringLiteral("t/new.txt")));
            return;
        }
        // Without this, the 100 Continue still in the buffer would pass for the final answer at
        // once, as it has a complete head and no length.
        connection.clearReceived();
        connection.send("hello");
        QTRY_VERIFY_WITH_TIMEOUT(connection.hasAnswer(), 20000);
        QCOMPARE(connection.statusLine(), QByteArray("HTTP/1.1 201 Created"));
        QCOMPARE(_alice->files().content(_alice->files().find(QStringLiteral("t/new.txt"))), QByteArray("hello"));
    }

    // An answer held back by a fault, on a connection whose "100 Continue"
    // is still being reported as written: that report must not send the
    // answer out early as an empty 200.
    void delayedAnswerAfterAContinueKeepsItsStatus()
    {
        // The delay keeps the final answer back after the body is in, which leaves time for the
        // event about the written 100 Continue to arrive first.
        _server->addFault(Fault::on("PUT", QStringLiteral("*/t/new.txt")).withDelay(300));
        RawConnection connection(_port);
        // The body goes out together with the head, without waiting for the 100 Continue.
        connection.send("PUT /remote.php/dav/files/alice/t/new.txt HTTP/1.1\r\nHost: 127.0.0.1\r\n" + authorization()
            + "Expect: 100-continue\r\nContent-Length: 5\r\n\r\nhello");
        // Two blank lines mean two heads, the interim one and the final one. hasAnswer() would
        // already be content with the first.
        QTRY_VERIFY_WITH_TIMEOUT(connection.received().count("\r\n\r\n") >= 2 || connection.isClosed(), 20000);
        const QByteArray received = connection.received();
        // Start of the second head; the line from there to the next CR LF is the final status.
        const qsizetype second = received.indexOf("\r\n\r\n") + 4;
        QCOMPARE(received.mid(second, received.indexOf("\r\n", second) - second), QByteArray("HTTP/1.1 201 Created"));
        QCOMPARE(_alice->files().content(_alice->files().find(QStringLiteral("t/new.txt"))), QByteArray("hello"));
    }

    void largeUploadsStreamToAFile_data()
    {
        QTest::addColumn<bool>("onDisk");
        QTest::newRow("with a data folder, in the user's folder") << true;
        QTest::newRow("in memory, through a spill file") << false;
    }

    void largeUploadsStreamToAFile()
    {
        QFETCH(bool, onDisk);
        start(onDisk);
        // Past what any body may take in memory, so only a file can hold it.
        const QByteArray content = patterned(RequestBody::maxInMemory + 3 * RequestBody::memoryLimit + 17);
        // With a data folder the upload is collected on the user's own file system, otherwise in
        // the system's temporary folder.
        const QString spillFolder = onDisk ? aliceFolder() : QDir::tempPath();
        // The temporary folder is shared with other programs, so the test looks for what is new
        // against this list instead of expecting an empty one.
        const QStringList before = uploadsIn(spillFolder);

        RawConnection connection(_port);
        connection.send("PUT /remote.php/dav/files/alice/t/big.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n" + authorization()
            + "Content-Length: " + QByteArray::number(content.size()) + "\r\n\r\n");
        const qsizetype half = content.size() / 2;
        connection.send(content.left(half));
        // The first half lands in a file while the second is still to come.
        QTRY_VERIFY_WITH_TIMEOUT(uploadsIn(spillFolder).size() == before.size() + 1, 20000);
        QString upload;
        for (const QString &path : uploadsIn(spillFolder)) {
            if (!before.contains(path)) {
                upload = path;
            }
        }
        // Every byte sent so far has to reach the file; a server that kept part of the half in
        // memory would never get to this size.
        QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(upload).size(), qint64(half), 20000);
        // The name appears only with the complete upload, so nobody can see half a file.
        QVERIFY(!_alice->files().find(QStringLiteral("t/big.bin")));

        connection.send(content.mid(half));
        QTRY_VERIFY_WITH_TIMEOUT(connection.hasAnswer(), 20000);
        QCOMPARE(connection.statusLine(), QByteArray("HTTP/1.1 201 Created"));
        const FileNode *stored = _alice->files().find(QStringLiteral("t/big.bin"));
        QVERIFY(stored);
        QCOMPARE(stored->size, qint64(content.size()));
        QVERIFY(_alice->files().content(stored) == content);
        // No upload file may remain open or lie around, whether its content was taken over or
        // copied.
        QCOMPARE(uploadsIn(spillFolder), before);
        // On disk the content must also be readable as an ordinary file under its own name, not
        // just through the emulator.
        if (onDisk) {
            QFile file(aliceFolder() + QStringLiteral("/t/big.bin"));
            QVERIFY(file.open(QIODevice::ReadOnly));
            QVERIFY(file.readAll() == content);
        }
        // The request log keeps the start of the body only.
        QCOMPARE(_server->state().requests().last().body, content.left(ServerState::maxRecordedBody));
    }

    void abortedUploadLeavesNothingBehind()
    {
        start(true);
        // Half of this is sent, twice the memory limit, so the upload has certainly moved to a
        // file when the connection breaks.
        const QByteArray content = patterned(4 * RequestBody::memoryLimit);
        RawConnection connection(_port);
        connection.send("PUT /remote.php/dav/files/alice/t/x HTTP/1.1\r\nHost: 127.0.0.1\r\n" + authorization()
            + "Content-Length: " + QByteArray::number(content.size()) + "\r\n\r\n" + content.left(content.size() / 2));
        // The upload has to be seen first, or the count of 0 below would prove nothing. The folder
        // is new, so no earlier list is needed.
        QTRY_COMPARE_WITH_TIMEOUT(uploadsIn(aliceFolder()).size(), 1, 20000);
        connection.abort();
        QTRY_COMPARE_WITH_TIMEOUT(uploadsIn(aliceFolder()).size(), 0, 20000);
        // An upload to an existing name replaces the old content only once it is complete.
        QCOMPARE(_alice->files().content(_alice->files().find(QStringLiteral("t/x"))), QByteArray("keep me"));
    }

    void leftoverUploadsAreNoFiles()
    {
        // An upload that a crash cut short is gone after a restart, not a file.
        start(true);
        // Placed in the subfolder, not at the top, so the cleaning up has to look into the whole
        // tree.
        QFile leftover(aliceFolder() + QStringLiteral("/t/") + RequestBody::filePrefix + QStringLiteral("abc123"));
        QVERIFY(leftover.open(QIODevice::WriteOnly));
        leftover.close();
        // The first server must be gone before another one opens the same folder. This leaves
        // _alice dangling, hence the lookup through user() below.
        _server.reset();
        _server = std::make_unique<ServerEmulator>(_data->path());
        QVERIFY(_server->addUser(QStringLiteral("alice"), "secret"));
        const FileNode *folder = _server->user(QStringLiteral("alice"))->files().find(QStringLiteral("t"));
        QVERIFY(folder);
        // The one child is "x", which start() wrote and the second server read back from disk.
        QCOMPARE(folder->children.size(), size_t(1));
        QVERIFY(!leftover.exists());
    }

    void largeBodiesWithoutAFileAreRefused()
    {
        // Nothing but uploads may take a body too large for memory.
        RawConnection connection(_port);
        // The announced length is 2^40 bytes, one TiB, and no byte of it is sent: the refusal has
        // to come from the header alone.
        connection.send("PROPFIND /remote.php/dav/files/alice/ HTTP/1.1\r\nHost: 127.0.0.1\r\n" + authorization()
            + "Content-Length: 1099511627776\r\n\r\n");
        QTRY_VERIFY_WITH_TIMEOUT(connection.hasAnswer(), 20000);
        QCOMPARE(connection.statusLine(), QByteArray("HTTP/1.1 413 Payload Too Large"));
        QTRY_VERIFY_WITH_TIMEOUT(connection.isClosed(), 20000);
    }

    void largeDownloadOverTlsArrivesWhole()
    {
        // The 5 extra bytes keep the size from being a multiple of any usual block size, so a
        // short last block is covered as well.
        const QByteArray content = patterned(24 * 1024 * 1024 + 5);
        QVERIFY(_alice->files().writeFile(QStringLiteral("large.bin"), content));
        // A further port on the running server, next to the plain one that start() opened.
        const QUrl https = _server->listen(LoopbackServer::Scheme::Https);
        QVERIFY(!https.isEmpty());
        QNetworkAccessManager manager;
        TestClient::trustCertificate(manager, _server->certificate());
        const auto reply = TestClient::send(manager, "GET",
            QUrl(ServerEmulator::davUrl(https, QStringLiteral("alice")).toString() + QStringLiteral("large.bin")), {},
            {{"Authorization", TestClient::basicAuthorization(QStringLiteral("alice"), "secret")}}, 120000);
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.body.size(), content.size());
        QVERIFY(reply.body == content);
    }

    void slowReaderHoldsBackTheRest_data()
    {
        QTest::addColumn<bool>("secure");
        QTest::newRow("http") << false;
        QTest::newRow("https") << true;
    }

    // A download goes to the connection only as fast as the client takes it:
    // a client that reads slowly never makes the server queue the file.
    void slowReaderHoldsBackTheRest()
    {
        QFETCH(bool, secure);
        start(true);
        // Far more than the kernel's socket buffers on both ends can hold.
        QVERIFY(_alice->files().writeFile(QStringLiteral("large.bin"), QByteArray(96 * 1024 * 1024, 'x')));
        const QUrl base = secure ? _server->listen(LoopbackServer::Scheme::Https) : _server->listen(LoopbackServer::Scheme::Http);
        QVERIFY(!base.isEmpty());
        QTemporaryDir dir;
        // curl is a separate process and can learn the server's certificate only from a file. It
        // must be closed before curl starts, so that everything is written out.
        QFile certificate(dir.filePath(QStringLiteral("cert.pem")));
        QVERIFY(certificate.open(QIODevice::WriteOnly));
        certificate.write(_server->certificate().toPem());
        certificate.close();

        QProcess curl;
        // At 100 KiB a second the 96 MiB would take about 16 minutes, so curl is certainly still
        // reading when the test looks again.
        curl.start(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                                             QStringLiteral("--limit-rate"), QStringLiteral("100k"), QStringLiteral("--cacert"),
                                             certificate.fileName(), QStringLiteral("-u"), QStringLiteral("alice:secret"),
                                             ServerEmulator::davUrl(base, QStringLiteral("alice")).toString() + QStringLiteral("large.bin")});
        // Looks up the last request each time instead of keeping a pointer, which would not
        // survive a list that grows. Null as long as nothing has been recorded.
        const auto recorded = [this]() -> const RecordedRequest * {
            const auto &requests = _server->state().requests();
            return requests.isEmpty() ? nullptr : &requests.last();
        };
        // The server answers from this thread's event loop while curl runs.
        QTRY_VERIFY_WITH_TIMEOUT(recorded() && recorded()->url.path().endsWith(QStringLiteral("large.bin")), 20000);
        QCOMPARE(recorded()->status, 200);
        // Time enough to hand the whole file to the connection had it taken
        // everything at once; the last byte was not handed over.
        QTest::qWait(2500);
        QCOMPARE(curl.state(), QProcess::Running);
        // endedMs stays at -1 until the answer is over. A server that had queued the whole file
        // would have set it by now, although the client has hardly read anything.
        QCOMPARE(recorded()->endedMs, -1);
        curl.kill();
        QVERIFY(curl.waitForFinished(10000));
        // A client that goes away also ends the request, so the record does not stay open forever.
        QTRY_VERIFY_WITH_TIMEOUT(recorded()->endedMs >= 0, 20000);
    }

    void strictTransportSecurityGoesOutOverHttpsOnly()
    {
        _server->state().options().strictTransportSecurity = "max-age=15552000";
        const QUrl https = _server->listen(LoopbackServer::Scheme::Https);
        QVERIFY(!https.isEmpty());
        QNetworkAccessManager manager;
        TestClient::trustCertificate(manager, _server->certificate());
        // The plain port from init() still serves beside the HTTPS one, so both requests reach the
        // same server with the same options.
        const QUrl http(QStringLiteral("http://127.0.0.1:%1").arg(_port));
        for (const QUrl &base : {https, http}) {
            const auto reply = TestClient::send(manager, "GET", QUrl(base.toString() + QStringLiteral("/status.php")));
            QCOMPARE(reply.status, 200);
            QCOMPARE(reply.header("Strict-Transport-Security"), base == https ? QByteArray("max-age=15552000") : QByteArray());
        }
        // The option is read for each answer: clearing it works at once, without listening again.
        _server->state().options().strictTransportSecurity.clear();
        QVERIFY(TestClient::send(manager, "GET", QUrl(https.toString() + QStringLiteral("/status.php"))).header("Strict-Transport-Security").isEmpty());
    }

    void idleConnectionsAreClosed_data()
    {
        QTest::addColumn<QByteArray>("sent");
        QTest::newRow("a connection that never sends a request") << QByteArray();
        QTest::newRow("a connection kept alive after its answer") << QByteArray("GET /status.php HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        QTest::newRow("a connection that stops in the middle of a head") << QByteArray("GET /status.php HTTP/1.1\r\nHo");
        // Announces 10 bytes and sends 3. The content check in the test shows that this fragment
        // does not replace the file.
        QTest::newRow("a connection that stops in the middle of a body")
            << "PUT /remote.php/dav/files/alice/t/x HTTP/1.1\r\nHost: 127.0.0.1\r\n" + authorization() + "Content-Length: 10\r\n\r\nabc";
    }

    void idleConnectionsAreClosed()
    {
        QFETCH(QByteArray, sent);
        // Set before the client connects, so the short timeout covers the connection from its
        // start.
        _server->state().options().idleTimeoutMs = 200;
        RawConnection connection(_port);
        // For the first row this writes nothing, so the server sees only a connection.
        connection.send(sent);
        QTRY_VERIFY_WITH_TIMEOUT(connection.isClosed(), 20000);
        QCOMPARE(_alice->files().content(_alice->files().find(QStringLiteral("t/x"))), QByteArray("keep me"));
    }

    void acceptingWaitsForAFreeDescriptor()
    {
        // The server runs in its own process with few descriptors; more clients
        // connect than it can hold. It must stop accepting, and take the
        // waiting clients as the others leave.
        QProcess program;
        // prlimit sets the soft and the hard limit to 40, so the program cannot raise it again.
        // Idle connections must not time out here: each one closed would free a descriptor by
        // itself and blur what the test shows.
        program.start(QStringLiteral("prlimit"), {QStringLiteral("--nofile=40:40"), QStringLiteral(TEST_SERVER_PROGRAM),
                                                     QStringLiteral("--http"), QStringLiteral("--user"), QStringLiteral("bob:pw"),
                                                     QStringLiteral("--idle-timeout"), QStringLiteral("0")});
        QVERIFY(program.waitForStarted());
        // The program's first line of output is its URL, which carries the port it listens on.
        QTRY_VERIFY_WITH_TIMEOUT(program.canReadLine(), 20000);
        const QUrl base(QString::fromUtf8(program.readLine().trimmed()));
        QVERIFY(base.port() > 0);

        // Above the limit of 40 descriptors, of which the program also needs some for itself.
        constexpr int clients = 60;
        std::vector<std::unique_ptr<RawConnection>> connections;
        for (int i = 0; i < clients; ++i) {
            connections.push_back(std::make_unique<RawConnection>(static_cast<quint16>(base.port())));
            // The kernel completes connections for a listening socket before the program accepts
            // them, so all 60 clients connect, including those the server has no descriptor for.
            QTRY_VERIFY_WITH_TIMEOUT(connections.back()->isConnected(), 20000);
            connections.back()->send("GET /status.php HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        }
        QByteArray log;
        // Each read takes the output away and may end within the message, so the pieces are
        // gathered before searching.
        QTRY_VERIFY_WITH_TIMEOUT((log += program.readAllStandardError()).contains("Out of file descriptors with"), 20000);
        const auto answered = [&connections] {
            return std::count_if(connections.begin(), connections.end(), [](const auto &c) { return c->hasAnswer(); });
        };
        QTRY_VERIFY_WITH_TIMEOUT(answered() > 0, 20000);
        // Some clients must still be waiting, otherwise the limit was never reached.
        QVERIFY(answered() < clients);

        // Those that were served leave: every other client is served in the end.
        std::vector<RawConnection *> waiting;
        // The aborted connections stay in the vector, which owns them all; the waiting list only
        // points into it.
        for (auto &connection : connections) {
            if (connection->hasAnswer()) {
                connection->abort();
            } else {
                waiting.push_back(connection.get());
            }
        }
        for (RawConnection *connection : waiting) {
            // The clients are checked one after the other, and each leaves once it is served. That
            // frees the descriptor that a later one in the list may need.
            QTRY_VERIFY_WITH_TIMEOUT(connection->hasAnswer(), 60000);
            QCOMPARE(connection->statusLine(), QByteArray("HTTP/1.1 200 OK"));
            connection->abort();
        }

        program.terminate();
        QVERIFY(program.waitForFinished(20000));
    }
};

// Runs the tests with an event loop but without a GUI. The moc file below is needed because the
// Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestHttp)
#include "tst_http.moc"
