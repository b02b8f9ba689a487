/*
 * Tests two ways of sending a file in pieces: PUTs whose names carry a chunk count and index, and
 * an upload folder that is filled with chunks and then joined by a MOVE. A test calls
 * startServer() first, choosing memory or a data folder and, in some cases, a real socket. It then
 * sends requests as alice and checks the replies, the stored file and what is left in the upload
 * areas. The last test has the MOVE answered before the file is stored and polls for the outcome.
 */
#include "pollhandler.h"
#include "serveremulator.h"
#include "testclient.h"

#include <QtCore/QDirIterator>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QTemporaryDir>
#include <QtCore/QXmlStreamReader>
#include <QtTest/QtTest>

using namespace FHX;
using namespace FHX::Emulator;

// The chunked upload protocols and the status of background jobs.
class TestUploads : public QObject
{
    Q_OBJECT

private:
    // Declared before _server so that it is destroyed after it: members go in reverse order, and
    // the server may still be using the folder.
    std::unique_ptr<QTemporaryDir> _dataFolder;
    std::unique_ptr<ServerEmulator> _server;
    QNetworkAccessManager *_manager = nullptr;
    QUrl _base;

    // Called by each test itself rather than from an init(), because the data rows decide on
    // storage and transport. It has to come before any other helper, since those use _server,
    // _manager and _base.
    void startServer(bool onDisk, bool overLoopback)
    {
        // Created even for a server in memory, so that leftovers() has a path to look at; it then
        // simply finds nothing.
        _dataFolder = std::make_unique<QTemporaryDir>();
        _server = std::make_unique<ServerEmulator>(onDisk ? _dataFolder->path() : QString());
        _server->addUser(QStringLiteral("alice"), "secret");
        _server->addUser(QStringLiteral("bob"), "secret");
        // The existing target for the tests that overwrite or refuse. Its content is compared
        // later, so a changed text has to be changed there too.
        _server->user(QStringLiteral("alice"))->files().writeFile(QStringLiteral("Docs/old.bin"), "old content", 1600000000);
        if (overLoopback) {
            _base = _server->listen(LoopbackServer::Scheme::Http);
            // The server is the parent and deletes the manager with itself. This manager reaches
            // the emulator over a socket, while the one below is made by the server for in-process
            // requests.
            _manager = new QNetworkAccessManager(_server.get());
        } else {
            _base = _server->inProcessUrl();
            _manager = _server->createAccessManager(_server.get());
        }
    }

    TestClient::Reply send(const QByteArray &verb, const QString &path, const QByteArray &body = {},
        HeaderList headers = {}, const QString &user = QStringLiteral("alice"))
    {
        // Both users share one password, so naming another user is enough to send the same request
        // as somebody else.
        headers.append({"Authorization", TestClient::basicAuthorization(user, "secret")});
        // Joined as text, so the path has to start with a slash. An absolute URL here would give a
        // broken address.
        return TestClient::send(*_manager, verb, QUrl(_base.toString() + path), body, headers);
    }

    QString files(const QString &path = {}) const { return QStringLiteral("/remote.php/dav/files/alice/") + path; }
    QString uploads(const QString &path = {}) const { return QStringLiteral("/remote.php/dav/uploads/alice/") + path; }

    // Looks into the server's tree without a request, so it shows what is stored and not what a
    // reply claims. A missing path gives null.
    FileNode *node(const QString &path) const { return _server->user(QStringLiteral("alice"))->files().find(path); }
    QByteArray content(const QString &path) const
    {
        const FileNode *file = node(path);
        // A missing file and an empty one both give an empty array, so tests of a new file check
        // node() as well.
        return file ? _server->user(QStringLiteral("alice"))->files().content(file) : QByteArray();
    }

    // Names left below the user's folders of the upload areas.
    QStringList leftovers() const
    {
        QStringList names;
        for (const char *area : {"uploads", "uploads-chunking"}) {
            // Hidden entries are included so that dot files count too. A folder that does not
            // exist yields no entries. Callers poll this list instead of comparing it once, which
            // allows the removal to finish after the reply.
            QDirIterator it(_dataFolder->path() + QStringLiteral("/alice/") + QLatin1String(area),
                QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                names.append(it.next());
            }
        }
        return names;
    }

    // Chunk names and sizes from a Depth 1 listing of an upload folder.
    QMap<QString, qint64> listedChunks(const QString &transfer, int *status)
    {
        const auto reply = send("PROPFIND", uploads(transfer), {}, {{"Depth", "1"}});
        *status = reply.status;
        QMap<QString, qint64> result;
        // Each length is stored under the href read last, which relies on href coming before the
        // properties in a response. An entry without a length, such as the folder itself, is left
        // out. Names are compared without their prefix.
        QXmlStreamReader reader(reply.body);
        QString href;
        // atEnd() is also true after a parse error, so the loop ends for a reply that is not XML,
        // and the caller judges by status.
        while (!reader.atEnd()) {
            reader.readNext();
            if (reader.isStartElement() && reader.name() == QLatin1String("href")) {
                href = QUrl::fromPercentEncoding(reader.readElementText().toUtf8());
            } else if (reader.isStartElement() && reader.name() == QLatin1String("getcontentlength")) {
                // The last part of the path is the chunk name: ".../4711/00001" gives "00001".
                result.insert(href.section(QLatin1Char('/'), -1), reader.readElementText().toLongLong());
            }
        }
        return result;
    }

private Q_SLOTS:
    void cleanup()
    {
        // The server goes first because the data folder is deleted from disk in the next step.
        _server.reset();
        _dataFolder.reset();
    }

    void legacyChunksJoinWhenAllArrived_data()
    {
        QTest::addColumn<bool>("onDisk");
        QTest::addColumn<bool>("overLoopback");
        QTest::newRow("in memory, in process") << false << false;
        QTest::newRow("in a data folder, over a socket") << true << true;
    }

    // In big.bin-chunking-77-3-2 the transfer is 77, the count is 3 and the index is 2, counted
    // from 0. The chunks are sent in the order 2, 0, 1, so the one that completes the set is not
    // the one with the highest index.
    void legacyChunksJoinWhenAllArrived()
    {
        QFETCH(bool, onDisk);
        QFETCH(bool, overLoopback);
        startServer(onDisk, overLoopback);
        // Large enough for the socket face to write them to files as they arrive.
        const QByteArray parts[3] = {QByteArray(1536 * 1024, 'a'), QByteArray(1536 * 1024, 'b'), QByteArray("tail")};
        const HeaderList chunked = {{"FH-Chunked", "1"}, {"X-FH-Mtime", "1700000001"}};

        // Chunks may arrive in any order; only the one that completes the set
        // stores the file, with its own checksum and time.
        auto reply = send("PUT", files(QStringLiteral("Docs/big.bin-chunking-77-3-2")), parts[2], chunked);
        QCOMPARE(reply.status, 201);
        // A chunk that does not complete the set is also answered with 201. The absent ETag is
        // what tells the client that no file has been stored yet.
        QVERIFY(reply.header("ETag").isEmpty());
        reply = send("PUT", files(QStringLiteral("Docs/big.bin-chunking-77-3-0")), parts[0], chunked);
        QCOMPARE(reply.status, 201);
        QVERIFY(reply.header("ETag").isEmpty());
        QVERIFY(!node(QStringLiteral("Docs/big.bin")));

        // The time differs from that of the earlier chunks, 1700000099 against 1700000001, so the
        // check below shows whose headers were used.
        HeaderList last = {{"FH-Chunked", "1"}, {"X-FH-Mtime", "1700000099"}, {"FH-Checksum", "SHA1:abc"}};
        reply = send("PUT", files(QStringLiteral("Docs/big.bin-chunking-77-3-1")), parts[1], last);
        QCOMPARE(reply.status, 201);
        const FileNode *file = node(QStringLiteral("Docs/big.bin"));
        QVERIFY(file);
        // The header carries the ETag in quotes, while the node holds it bare.
        QCOMPARE(reply.header("ETag"), '"' + file->etag + '"');
        QVERIFY(!reply.header("FH-FileId").isEmpty());
        QCOMPARE(reply.header("X-FH-MTime"), QByteArray("accepted"));
        // Joined by index and not by arrival: 1572864 bytes of a, as many of b, then the 4 bytes
        // of "tail".
        QCOMPARE(content(QStringLiteral("Docs/big.bin")), parts[0] + parts[1] + parts[2]);
        QCOMPARE(file->mtime, 1700000099);
        QCOMPARE(file->checksum, QByteArray("SHA1:abc"));
        QVERIFY(!node(QStringLiteral("Docs/big.bin-chunking-77-3-1")));
        if (onDisk) {
            QTRY_COMPARE_WITH_TIMEOUT(leftovers(), QStringList(), 30000);
        }
    }

    void legacyChunkNamesOutsideTheSchemeAreRefused_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("no chunking part") << QStringLiteral("a.bin");
        // With a count of 3 the valid indexes are 0 to 2.
        QTest::newRow("index beyond the count") << QStringLiteral("a.bin-chunking-1-3-3");
        QTest::newRow("no chunks at all") << QStringLiteral("a.bin-chunking-1-0-0");
        QTest::newRow("count too large to wait for") << QStringLiteral("a.bin-chunking-1-100001-0");
        QTest::newRow("no file name") << QStringLiteral("-chunking-1-2-0");
    }

    void legacyChunkNamesOutsideTheSchemeAreRefused()
    {
        QFETCH(QString, name);
        startServer(false, false);
        // The FH-Chunked header is what makes the server read the name as a chunk name; with it,
        // even the plain a.bin is refused.
        const auto reply = send("PUT", files(name), "x", {{"FH-Chunked", "1"}});
        QCOMPARE(reply.status, 400);
        QVERIFY(!node(name));
    }

    void legacyChunksOfARefusedFileStayForAResend()
    {
        startServer(true, false);
        HeaderList headers = {{"FH-Chunked", "1"}, {"If-Match", "\"not-the-etag\""}};
        // The condition is already wrong for the first chunk, yet that one is accepted. It is
        // judged only when the set is complete and the file would be replaced.
        QCOMPARE(send("PUT", files(QStringLiteral("Docs/old.bin-chunking-5-2-0")), "new ", headers).status, 201);
        QCOMPARE(send("PUT", files(QStringLiteral("Docs/old.bin-chunking-5-2-1")), "content", headers).status, 412);
        QCOMPARE(content(QStringLiteral("Docs/old.bin")), QByteArray("old content"));

        headers = {{"FH-Chunked", "1"}, {"If-Match", '"' + node(QStringLiteral("Docs/old.bin"))->etag + '"'}};
        // Only the second chunk is sent again. The result "new content" can come about only if
        // "new " was kept through the refusal.
        QCOMPARE(send("PUT", files(QStringLiteral("Docs/old.bin-chunking-5-2-1")), "content", headers).status, 204);
        QCOMPARE(content(QStringLiteral("Docs/old.bin")), QByteArray("new content"));
        QTRY_COMPARE_WITH_TIMEOUT(leftovers(), QStringList(), 30000);
    }

    void newerChunksAreListedAndJoinedAtTheDestination_data()
    {
        QTest::addColumn<bool>("onDisk");
        QTest::addColumn<bool>("overLoopback");
        QTest::addColumn<bool>("absoluteUrl");
        QTest::newRow("in memory, destination as absolute path") << false << false << false;
        QTest::newRow("in memory, destination as absolute URL") << false << false << true;
        QTest::newRow("in a data folder over a socket, destination as absolute URL") << true << true << true;
    }

    void newerChunksAreListedAndJoinedAtTheDestination()
    {
        QFETCH(bool, onDisk);
        QFETCH(bool, overLoopback);
        QFETCH(bool, absoluteUrl);
        startServer(onDisk, overLoopback);
        const QByteArray first(1536 * 1024, 'x');
        const QByteArray second = "second";
        // toEncoded() turns the space of the file name into %20, as a header value needs. The same
        // destination is used for the MKCOL and the MOVE.
        const QByteArray destination = absoluteUrl ? QUrl(_base.toString() + files(QStringLiteral("Docs/new file.bin"))).toEncoded()
                                                   : QUrl(files(QStringLiteral("Docs/new file.bin"))).toEncoded();

        QCOMPARE(send("MKCOL", uploads(QStringLiteral("4711")), {}, {{"Destination", destination}}).status, 201);
        // Creating the same transfer twice is refused, so a client cannot mistake an old folder
        // for a new one.
        QCOMPARE(send("MKCOL", uploads(QStringLiteral("4711"))).status, 405);
        QCOMPARE(send("PUT", uploads(QStringLiteral("4711/00001")), first, {{"FH-Chunk-Offset", "0"}}).status, 201);
        // This chunk is deleted and sent again with other bytes. The list and the joined file must
        // then hold "second" and nothing of "stale".
        QCOMPARE(send("PUT", uploads(QStringLiteral("4711/00002")), "stale").status, 201);
        QCOMPARE(send("DELETE", uploads(QStringLiteral("4711/00002"))).status, 204);
        QCOMPARE(send("DELETE", uploads(QStringLiteral("4711/00002"))).status, 404);
        QCOMPARE(send("PUT", uploads(QStringLiteral("4711/00002")), second).status, 201);

        int status = 0;
        const auto chunks = listedChunks(QStringLiteral("4711"), &status);
        QCOMPARE(status, 207);
        QCOMPARE(chunks, (QMap<QString, qint64>{{QStringLiteral("00001"), first.size()}, {QStringLiteral("00002"), second.size()}}));

        // The declared total is 1572864 + 6 = 1572870 bytes. A total that does not fit is refused,
        // as a row of newerAssemblyRefusals() shows.
        const QByteArray total = QByteArray::number(first.size() + second.size());
        // The source .file is never uploaded and does not appear among the listed chunks; moving
        // it asks the server to join the folder's chunks. Time and checksum of the file come with
        // this request.
        const auto reply = send("MOVE", uploads(QStringLiteral("4711/.file")), {},
            {{"Destination", destination}, {"FH-Total-Length", total}, {"X-FH-Mtime", "1700000123"}, {"FH-Checksum", "SHA1:def"}});
        QCOMPARE(reply.status, 201);
        const FileNode *file = node(QStringLiteral("Docs/new file.bin"));
        QVERIFY(file);
        // The header holds the long form of the id, which the server's state derives from the
        // number in the node.
        QCOMPARE(reply.header("FH-FileID"), _server->state().longFileId(file->fileId).toLatin1());
        QCOMPARE(reply.header("ETag"), '"' + file->etag + '"');
        QCOMPARE(content(QStringLiteral("Docs/new file.bin")), first + second);
        QCOMPARE(file->mtime, 1700000123);
        QCOMPARE(file->checksum, QByteArray("SHA1:def"));
        // The transfer is gone once its file is stored.
        listedChunks(QStringLiteral("4711"), &status);
        QCOMPARE(status, 404);
        if (onDisk) {
            QTRY_COMPARE_WITH_TIMEOUT(leftovers(), QStringList(), 30000);
        }
    }

    void joinedFilesHoldTheChunksInOrderAfterARefusal_data()
    {
        QTest::addColumn<QList<int>>("sizes");
        // The sizes lie on and off multiples of 4096: 12305, 4096 and 5 bytes here, 100, 12288 and
        // 8201 in the next row. The first chunk is in turn the largest, the smallest and the only
        // one.
        QTest::newRow("a first chunk larger than the others") << QList<int>{3 * 4096 + 17, 4096, 5};
        QTest::newRow("a first chunk smaller than the others") << QList<int>{100, 3 * 4096, 2 * 4096 + 9};
        QTest::newRow("a single chunk") << QList<int>{5000};
    }

    void joinedFilesHoldTheChunksInOrderAfterARefusal()
    {
        QFETCH(QList<int>, sizes);
        startServer(true, false);
        QCOMPARE(send("MKCOL", uploads(QStringLiteral("12"))).status, 201);
        QByteArray expected;
        for (int i = 0; i < sizes.size(); ++i) {
            QByteArray chunk(sizes.at(i), Qt::Uninitialized);
            for (int j = 0; j < chunk.size(); ++j) {
                // Each chunk starts 7 letters further on, at a, h and o, so that swapped, lost or
                // shifted chunks change the joined content.
                chunk[j] = char('a' + (i * 7 + j) % 26);
            }
            expected += chunk;
            // Names are padded to five digits, 00001 and up, so their order as text is also their
            // order as numbers.
            QCOMPARE(send("PUT", uploads(QStringLiteral("12/%1").arg(i + 1, 5, 10, QLatin1Char('0'))), chunk).status, 201);
        }
        const QByteArray destination = "/remote.php/dav/files/alice/Docs/old.bin";

        // A refused file leaves every chunk as it was sent.
        QCOMPARE(send("MOVE", uploads(QStringLiteral("12/.file")), {},
                     {{"Destination", destination}, {"If", "<" + destination + "> ([\"nope\"])"}})
                     .status,
            412);
        int status = 0;
        const auto listed = listedChunks(QStringLiteral("12"), &status);
        QCOMPARE(listed.size(), sizes.size());
        for (int i = 0; i < sizes.size(); ++i) {
            // The sizes are checked one by one, since a join that had begun before the refusal
            // could have left a chunk longer or shorter than it was sent.
            QCOMPARE(listed.value(QStringLiteral("%1").arg(i + 1, 5, 10, QLatin1Char('0'))), qint64(sizes.at(i)));
        }

        // The same request without the condition succeeds with no chunk sent again. It gives 204
        // because old.bin is replaced, where a new file gives 201.
        QCOMPARE(send("MOVE", uploads(QStringLiteral("12/.file")), {}, {{"Destination", destination}}).status, 204);
        QCOMPARE(content(QStringLiteral("Docs/old.bin")), expected);
        QTRY_COMPARE_WITH_TIMEOUT(leftovers(), QStringList(), 30000);
    }

    void newerAssemblyRefusals_data()
    {
        QTest::addColumn<HeaderList>("headers");
        QTest::addColumn<int>("status");
        const QByteArray destination = "/remote.php/dav/files/alice/Docs/old.bin";
        // The test uploads the 3 bytes "abc", so a total of 5 cannot be met.
        QTest::newRow("chunks that do not add up to the total length are refused")
            << HeaderList{{"Destination", destination}, {"FH-Total-Length", "5"}} << 400;
        QTest::newRow("an ETag condition the target does not meet is refused")
            << HeaderList{{"Destination", destination}, {"If", "<" + destination + "> ([\"nope\"])"}} << 412;
        QTest::newRow("a target that may not be overwritten is kept")
            << HeaderList{{"Destination", destination}, {"Overwrite", "F"}} << 412;
        // The two rows on the same server differ in status: a path outside the files tree gives
        // 403, while another user's tree gives 404, as if it did not exist.
        QTest::newRow("a destination outside the user's files is refused")
            << HeaderList{{"Destination", "/elsewhere/old.bin"}} << 403;
        QTest::newRow("a destination on another host is refused")
            << HeaderList{{"Destination", "https://other.invalid" + destination}} << 502;
        QTest::newRow("another user's files are no destination")
            << HeaderList{{"Destination", "/remote.php/dav/files/bob/x.bin"}} << 404;
    }

    void newerAssemblyRefusals()
    {
        QFETCH(HeaderList, headers);
        QFETCH(int, status);
        startServer(false, false);
        QCOMPARE(send("MKCOL", uploads(QStringLiteral("9"))).status, 201);
        QCOMPARE(send("PUT", uploads(QStringLiteral("9/00001")), "abc").status, 201);
        QCOMPARE(send("MOVE", uploads(QStringLiteral("9/.file")), {}, headers).status, status);
        // Checked for each row, also where the destination was not old.bin, so no refusal may
        // touch the existing file.
        QCOMPARE(content(QStringLiteral("Docs/old.bin")), QByteArray("old content"));
        // The chunks stay for another try.
        int listed = 0;
        QCOMPARE(listedChunks(QStringLiteral("9"), &listed).size(), 1);
    }

    void newerAssemblyMeetsTheTargetsEtag()
    {
        startServer(false, false);
        // The quotes belong to the ETag in the If header, which has the form <target> (["etag"]).
        const QByteArray etag = '"' + node(QStringLiteral("Docs/old.bin"))->etag + '"';
        QCOMPARE(send("MKCOL", uploads(QStringLiteral("9"))).status, 201);
        QCOMPARE(send("PUT", uploads(QStringLiteral("9/00001")), "abc").status, 201);
        const QByteArray destination = "/remote.php/dav/files/alice/Docs/old.bin";
        const auto reply = send("MOVE", uploads(QStringLiteral("9/.file")), {},
            {{"Destination", destination}, {"If", "<" + destination + "> ([" + etag + "])"}});
        QCOMPARE(reply.status, 204);
        QCOMPARE(content(QStringLiteral("Docs/old.bin")), QByteArray("abc"));
    }

    void uploadFoldersBelongToTheirUser_data()
    {
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        // The requests are sent as alice in each row, so bob's area answers 404 and not 403.
        QTest::newRow("another user's upload area is absent") << QByteArray("MKCOL") << QStringLiteral("/remote.php/dav/uploads/bob/1") << 404;
        QTest::newRow("a chunk needs its folder") << QByteArray("PUT") << QStringLiteral("/remote.php/dav/uploads/alice/2/00001") << 404;
        QTest::newRow("a missing folder cannot be listed") << QByteArray("PROPFIND") << QStringLiteral("/remote.php/dav/uploads/alice/2") << 404;
        QTest::newRow("a name with a leading dot is no transfer") << QByteArray("MKCOL") << QStringLiteral("/remote.php/dav/uploads/alice/.x") << 400;
        // The dots are written percent-encoded, and the name still has to be refused.
        QTest::newRow("a path cannot climb out of the area") << QByteArray("MKCOL") << QStringLiteral("/remote.php/dav/uploads/alice/%2E%2E") << 400;
    }

    void uploadFoldersBelongToTheirUser()
    {
        QFETCH(QByteArray, verb);
        QFETCH(QString, path);
        QFETCH(int, status);
        startServer(true, false);
        // The body is sent with each verb but matters only for the PUT row.
        QCOMPARE(send(verb, path, "x").status, status);
        // Run on disk so that a refused request which still created a folder or file would be
        // noticed.
        QTRY_COMPARE_WITH_TIMEOUT(leftovers(), QStringList(), 30000);
    }

    void pollingReportsTheOutcomeOfADeferredAssembly_data()
    {
        QTest::addColumn<qint64>("quota");
        QTest::addColumn<QString>("finalStatus");
        QTest::newRow("a stored file is finished with its id and ETag") << ServerUser::unlimitedQuota << QStringLiteral("finished");
        // The 16 bytes of "deferred content" do not fit into a quota of 5.
        QTest::newRow("a file over quota is an error with the status and message") << qint64(5) << QStringLiteral("error");
    }

    void pollingReportsTheOutcomeOfADeferredAssembly()
    {
        QFETCH(qint64, quota);
        QFETCH(QString, finalStatus);
        startServer(false, false);
        // Two polls are to be answered with "started" before the third gives the outcome; the loop
        // below has to match this number.
        _server->dispatcher().handler<PollHandler>()->setPendingPolls(2);
        QCOMPARE(send("MKCOL", uploads(QStringLiteral("31"))).status, 201);
        QCOMPARE(send("PUT", uploads(QStringLiteral("31/00001")), "deferred content").status, 201);
        // Set only after the chunk is stored, so that the quota is met by the joining and not by
        // the PUT.
        _server->user(QStringLiteral("alice"))->quota = quota;

        const auto moved = send("MOVE", uploads(QStringLiteral("31/.file")), {},
            {{"Destination", "/remote.php/dav/files/alice/Docs/lazy.bin"}, {"FH-LazyOps", "true"}});
        QCOMPARE(moved.status, 202);
        const QByteArray location = moved.header("FH-JobStatus-Location");
        // The location has to be a path, because send() puts the base in front of it.
        QVERIFY(location.startsWith('/'));
        QVERIFY(!node(QStringLiteral("Docs/lazy.bin")));

        const auto poll = [&](const QString &user) {
            const auto reply = send("GET", QString::fromLatin1(location), {}, {}, user);
            return std::make_pair(reply.status, QJsonDocument::fromJson(reply.body).object());
        };
        // Another user gets 404, and the request does not use up one of the two pending polls:
        // alice still sees "started" twice afterwards.
        QCOMPARE(poll(QStringLiteral("bob")).first, 404);
        for (int i = 0; i < 2; ++i) {
            const auto [status, json] = poll(QStringLiteral("alice"));
            QCOMPARE(status, 200);
            QCOMPARE(json.value(QLatin1String("status")).toString(), QStringLiteral("started"));
        }
        const auto [status, json] = poll(QStringLiteral("alice"));
        QCOMPARE(status, 200);
        QCOMPARE(json.value(QLatin1String("status")).toString(), finalStatus);
        // Looked up after the third poll, since the file is absent right after the MOVE.
        const FileNode *file = node(QStringLiteral("Docs/lazy.bin"));
        if (finalStatus == QLatin1String("finished")) {
            QVERIFY(file);
            QCOMPARE(content(QStringLiteral("Docs/lazy.bin")), QByteArray("deferred content"));
            QCOMPARE(json.value(QLatin1String("fileId")).toString(), _server->state().longFileId(file->fileId));
            QCOMPARE(json.value(QLatin1String("ETag")).toString(), QString::fromLatin1('"' + file->etag + '"'));
        } else {
            QVERIFY(!file);
            // The MOVE itself was answered with 202, so the failure can reach the client only
            // through this JSON. It carries the status 507 as a number.
            QCOMPARE(json.value(QLatin1String("errorCode")).toInt(), 507);
            QVERIFY(json.value(QLatin1String("errorMessage")).toString().startsWith(QLatin1String("Insufficient space")));
        }
        // The outcome stays the same for a client that asks again.
        QCOMPARE(poll(QStringLiteral("alice")).second, json);
    }
};

// Runs without a display. The moc file below is needed because the Q_OBJECT class is defined in
// this source file.
QTEST_GUILESS_MAIN(TestUploads)
#include "tst_uploads.moc"
