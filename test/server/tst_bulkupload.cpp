/*
 * Posts hand-built multipart bodies to the bulk endpoint and checks both the JSON answer and the
 * files the server then holds. Each test calls startServer() first, because post() and files() use
 * the server, manager and base URL it sets. part() and multipart() build the body, post() sends it
 * as the user alice, and files() looks straight into her tree without a request. The tests cover
 * success, failure of single files, a large part and bodies refused as a whole.
 */
#include "bulkuploadhandler.h"
#include "serveremulator.h"
#include "testclient.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

using namespace FHX;
using namespace FHX::Emulator;

namespace {
    struct Part
    {
        // An ordered list, since the tests compare the order and edit the first entry.
        HeaderList headers;
        QByteArray content;
    };

    Part part(const QString &path, const QByteArray &content, qint64 mtime = 1700000000, HeaderList extra = {})
    {
        Part p;
        // Content-Length must stay first: the malformed bodies below remove or change the first
        // header and rely on it being this one.
        p.headers = {{"Content-Length", QByteArray::number(content.size())},
            {"Content-Type", "application/octet-stream"},
            {"X-File-Mtime", QByteArray::number(mtime)},
            {"X-File-Path", path.toUtf8()}};
        p.headers.append(extra);
        p.content = content;
        return p;
    }

    // Writes each part as delimiter, headers, blank line and content. With the boundary "b" a part
    // starts with "--b" and the body ends with "--b--", each followed by a line break. The line
    // break after the content belongs to the framing and is not counted in Content-Length.
    QByteArray multipart(const QList<Part> &parts, const QByteArray &boundary)
    {
        QByteArray body;
        for (const Part &p : parts) {
            body += "--" + boundary + "\r\n";
            for (const auto &header : p.headers) {
                body += header.first + ": " + header.second + "\r\n";
            }
            body += "\r\n" + p.content + "\r\n";
        }
        body += "--" + boundary + "--\r\n";
        return body;
    }
}

// The bulk upload endpoint: many files in one multipart POST.
class TestBulkUpload : public QObject
{
    Q_OBJECT

private:
    // Declared before _server and so destroyed after it, which keeps the folder in place while the
    // server shuts down.
    std::unique_ptr<QTemporaryDir> _dataFolder;
    std::unique_ptr<ServerEmulator> _server;
    QNetworkAccessManager *_manager = nullptr;
    QUrl _base;

    // Replaces the server of an earlier test or data row, so each starts with just one user and
    // one file.
    void startServer(bool overLoopback)
    {
        _dataFolder = std::make_unique<QTemporaryDir>();
        // Over loopback the files live in a data folder, as large bodies do.
        _server = std::make_unique<ServerEmulator>(overLoopback ? _dataFolder->path() : QString());
        _server->addUser(QStringLiteral("alice"), "secret");
        // The file that later parts replace, or fail to replace.
        _server->user(QStringLiteral("alice"))->files().writeFile(QStringLiteral("Docs/old.txt"), "old", 1600000000);
        if (overLoopback) {
            _base = _server->listen(LoopbackServer::Scheme::Http);
            // The server is the parent, so the manager is deleted along with it.
            _manager = new QNetworkAccessManager(_server.get());
        } else {
            _base = _server->inProcessUrl();
            _manager = _server->createAccessManager(_server.get());
        }
    }

    // The content type is passed apart from the body, so a test can quote the boundary or send a
    // type that does not fit.
    TestClient::Reply post(const QByteArray &body, const QByteArray &contentType)
    {
        const HeaderList headers = {{"Authorization", TestClient::basicAuthorization(QStringLiteral("alice"), "secret")},
            {"Content-Type", contentType}};
        return TestClient::send(*_manager, "POST", QUrl(_base.toString() + QStringLiteral("/remote.php/dav/bulk")), body, headers);
    }

    FileTree &files() const { return _server->user(QStringLiteral("alice"))->files(); }

private Q_SLOTS:
    void storesEveryPartAndAnswersPerFile_data()
    {
        QTest::addColumn<bool>("overLoopback");
        QTest::addColumn<QByteArray>("contentType");
        QTest::newRow("in process, with the boundary quoted as the client's encoder writes it")
            << false << QByteArray("multipart/related; boundary=\"boundary_.oOo._abc\"");
        QTest::newRow("over loopback, with the boundary bare") << true << QByteArray("multipart/related; boundary=boundary_.oOo._abc");
    }
    void storesEveryPartAndAnswersPerFile()
    {
        QFETCH(bool, overLoopback);
        QFETCH(QByteArray, contentType);
        startServer(overLoopback);
        // Read before the upload, because the part must name the version it replaces. The tree
        // keeps the ETag without quotes, so they are added for the header.
        const QByteArray oldEtag = '"' + files().find(QStringLiteral("Docs/old.txt"))->etag + '"';
        // A new file with a checksum, a replacement guarded by a matching ETag, and a file of zero
        // bytes.
        const QList<Part> parts = {
            part(QStringLiteral("/Docs/new file.txt"), "new content", 1700000001, {{"FH-Checksum", "SHA1:abc"}}),
            part(QStringLiteral("/Docs/old.txt"), "replaced", 1700000002, {{"If-Match", oldEtag}}),
            part(QStringLiteral("/Docs/empty.txt"), QByteArray()),
        };
        const auto reply = post(multipart(parts, "boundary_.oOo._abc"), contentType);
        QCOMPARE(reply.status, 200);
        const QJsonObject answer = QJsonDocument::fromJson(reply.body).object();
        QCOMPARE(answer.size(), 3);

        // The answer is keyed by the path as sent, with its leading slash, while the file tree is
        // searched without one.
        const QJsonObject created = answer.value(QStringLiteral("/Docs/new file.txt")).toObject();
        QCOMPARE(created.value(QStringLiteral("error")), QJsonValue(false));
        const FileNode *node = files().find(QStringLiteral("Docs/new file.txt"));
        QVERIFY(node);
        QCOMPARE(files().content(node), QByteArray("new content"));
        QCOMPARE(node->mtime, 1700000001);
        QCOMPARE(node->checksum, QByteArray("SHA1:abc"));
        QCOMPARE(created.value(QStringLiteral("etag")).toString(), QString::fromLatin1('"' + node->etag + '"'));
        QCOMPARE(created.value(QStringLiteral("fileid")).toString(), _server->state().longFileId(node->fileId));
        QCOMPARE(created.value(QStringLiteral("permissions")).toString(), node->permissions);
        QCOMPARE(created.value(QStringLiteral("X-FH-MTime")).toString(), QStringLiteral("accepted"));

        QCOMPARE(answer.value(QStringLiteral("/Docs/old.txt")).toObject().value(QStringLiteral("error")), QJsonValue(false));
        QCOMPARE(files().content(files().find(QStringLiteral("Docs/old.txt"))), QByteArray("replaced"));
        QVERIFY(files().find(QStringLiteral("Docs/empty.txt")));
        QCOMPARE(files().find(QStringLiteral("Docs/empty.txt"))->size, 0);

        // The part headers arrive as the client wrote them.
        const auto received = _server->dispatcher().handler<BulkUploadHandler>()->receivedParts();
        QCOMPARE(received.size(), 3);
        // Compares names, values and order, including the checksum header that part() appended.
        QCOMPARE(received.first(), parts.first().headers);
    }

    // Two of the three parts must fail, one for a stale ETag and one for a missing parent folder,
    // while the request itself still gets 200. The good part comes last, which shows that the
    // server goes on after a failure.
    void aRefusedFileFailsAloneWithTheServersMessage()
    {
        startServer(false);
        const QList<Part> parts = {
            part(QStringLiteral("/Docs/old.txt"), "lost update", 1700000000, {{"If-Match", "\"stale\""}}),
            part(QStringLiteral("/Missing/a.txt"), "no parent"),
            part(QStringLiteral("/Docs/fine.txt"), "fine"),
        };
        const auto reply = post(multipart(parts, "b"), "multipart/related; boundary=b");
        QCOMPARE(reply.status, 200);
        const QJsonObject answer = QJsonDocument::fromJson(reply.body).object();
        const QJsonObject stale = answer.value(QStringLiteral("/Docs/old.txt")).toObject();
        QCOMPARE(stale.value(QStringLiteral("error")), QJsonValue(true));
        QVERIFY(stale.value(QStringLiteral("message")).toString().contains(QStringLiteral("If-Match")));
        // The refused part must leave the earlier content in place.
        QCOMPARE(files().content(files().find(QStringLiteral("Docs/old.txt"))), QByteArray("old"));
        QCOMPARE(answer.value(QStringLiteral("/Missing/a.txt")).toObject().value(QStringLiteral("error")), QJsonValue(true));
        QCOMPARE(answer.value(QStringLiteral("/Docs/fine.txt")).toObject().value(QStringLiteral("error")), QJsonValue(false));
    }

    void aPartOverTheMemoryLimitIsStoredFromDisk()
    {
        startServer(true);
        // The size is 3145745 bytes, and the odd 17 keep it off a round block size, so a lost tail
        // would show.
        QByteArray large(3 * 1024 * 1024 + 17, Qt::Uninitialized);
        for (qsizetype i = 0; i < large.size(); ++i) {
            // Gives 0, 4, 8, 13, 17 and so on, repeating only after 1792 bytes, so shifted or
            // swapped blocks are likely to show in the comparison.
            large[i] = static_cast<char>(i * 31 / 7);
        }
        // The small part after the large one checks that reading goes on at the right place.
        const auto reply = post(multipart({part(QStringLiteral("/large.bin"), large), part(QStringLiteral("/small.txt"), "s")}, "b"),
            "multipart/related; boundary=\"b\"");
        QCOMPARE(reply.status, 200);
        QCOMPARE(files().content(files().find(QStringLiteral("large.bin"))), large);
        QCOMPARE(files().content(files().find(QStringLiteral("small.txt"))), QByteArray("s"));
    }

    void aMalformedBodyIsRefusedWhole_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("contentType");
        Part withoutLength = part(QStringLiteral("/a.txt"), "abc");
        withoutLength.headers.removeFirst();
        Part overlong = part(QStringLiteral("/a.txt"), "abc");
        // Claims 4000 bytes for a content of 3, more than the rest of the body holds.
        overlong.headers.first().second = "4000";
        Part understated = part(QStringLiteral("/a.txt"), "abc");
        // Claims 1 byte, so "bc" stands where the next delimiter should be.
        understated.headers.first().second = "1";
        QTest::newRow("a part without a length") << multipart({withoutLength}, "b") << QByteArray("multipart/related; boundary=b");
        QTest::newRow("a length beyond the body") << multipart({overlong}, "b") << QByteArray("multipart/related; boundary=b");
        QTest::newRow("a length short of the part") << multipart({understated}, "b") << QByteArray("multipart/related; boundary=b");
        // The end "--b--" with its line break is 7 bytes long, so cutting 6 leaves a single "-"
        // after a part that is otherwise complete.
        QTest::newRow("no closing delimiter") << multipart({part(QStringLiteral("/a.txt"), "abc")}, "b").chopped(6)
                                              << QByteArray("multipart/related; boundary=b");
        QTest::newRow("not a multipart body") << QByteArray("abc") << QByteArray("application/octet-stream");
    }
    void aMalformedBodyIsRefusedWhole()
    {
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, contentType);
        startServer(false);
        QCOMPARE(post(body, contentType).status, 400);
        // Nothing may be stored, not even the part that is complete before the missing end.
        QVERIFY(!files().find(QStringLiteral("a.txt")));
    }
};

// Runs the tests without a GUI application, so no display is needed.
QTEST_GUILESS_MAIN(TestBulkUpload)
#include "tst_bulkupload.moc"
