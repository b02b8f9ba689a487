// The server with a data folder on disk: what a request can and cannot do to
// the files there.

#include "serveremulator.h"
#include "testclient.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QNetworkReply>
#include <QtTest/QtTest>

#include <fcntl.h>
#include <sys/stat.h>

using namespace FHX::Emulator;

namespace {

// Creates the parent folders first, because opening for writing does not make them. WriteOnly
// truncates a file that is already there, and a short write counts as failure, so callers wrap the
// call in QVERIFY to stop a test whose setup did not reach the disk.
bool writeDiskFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// A file that cannot be opened reads as "(missing)" and not as empty, so a comparison in a test
// tells a deleted file from one that was truncated to nothing.
QByteArray readDiskFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

} // namespace

// Each test gets a new temporary folder with two parts: data/carol/files, which the server serves,
// and outside, which no request may reach. Tests change the disk directly, send requests through
// the in-process server, and then compare three views: the reply, the server's tree in memory and
// the files on disk.
class TestDataFolder : public QObject
{
    Q_OBJECT

private:
    // Declared before _server, so that the server is destroyed first and never outlives the folder
    // it works on; cleanup() keeps the same order.
    std::unique_ptr<QTemporaryDir> _dir;
    std::unique_ptr<ServerEmulator> _server;
    // Comes from the current _server and is replaced along with it by start(), so do not hold on
    // to it across a restart.
    QNetworkAccessManager *_manager = nullptr;

    // Without an argument this is the user's root folder with a trailing slash. It is a path on
    // disk, so the name is plain text, unlike the encoded path that send() takes.
    QString files(const QString &path = {}) const
    {
        return _dir->filePath(QStringLiteral("data/carol/files/") + path);
    }

    // The place the links point to. Its content must come through each test unchanged, which is
    // how a request that followed a link gives itself away.
    QString outside(const QString &path = {}) const
    {
        return _dir->filePath(QStringLiteral("outside/") + path);
    }

    // Builds a server over whatever the data folder holds at this moment, so files meant to be
    // known from the beginning must be written before the call. The user is added again each time
    // because a new ServerEmulator object is made.
    void start()
    {
        _server = std::make_unique<ServerEmulator>(_dir->filePath(QStringLiteral("data")));
        _server->addUser(QStringLiteral("carol"), "pw");
        _manager = _server->createAccessManager(_server.get());
    }

    // The path is glued to the user's root URL as text, so the caller must percent-encode it; that
    // is what lets a test send "report%00.bak". The credentials are appended to the headers given,
    // so every request here is made as carol.
    TestClient::Reply send(const QByteArray &verb, const QString &encodedPath, const QByteArray &body = {},
        HeaderList headers = {})
    {
        headers.append({"Authorization", TestClient::basicAuthorization(QStringLiteral("carol"), "pw")});
        const QUrl root = ServerEmulator::davUrl(_server->inProcessUrl(), QStringLiteral("carol"));
        return TestClient::send(*_manager, verb, QUrl(root.toString() + encodedPath), body, headers);
    }

    // Refers into the running server, so neither the reference nor a node found through it may be
    // used after the server is reset.
    FileTree &tree() { return _server->user(QStringLiteral("carol"))->files(); }

    // The server goes away without a word, as in a crash, and starts again
    // over the same data folder.
    void restart()
    {
        // The old server has to be gone before start() runs: the assignment there builds the new
        // server first and destroys the old one afterwards, so two would otherwise share the
        // folder for a moment.
        _server.reset();
        start();
    }

    // A copy of what identifies a file to a client. Being a copy, it can be kept while the server
    // is torn down and compared with what the next one reports.
    struct Seen
    {
        // Zero stands for a path that was not found.
        qint64 fileId = 0;
        QByteArray etag;
    };
    // Looks the path up in the server's tree, not on disk and not by a request. An empty path
    // gives the root folder; an unknown one gives a default Seen with id 0 and an empty ETag
    // instead of a null pointer.
    Seen seen(const QString &path)
    {
        const FileNode *node = tree().find(path);
        return node ? Seen{node->fileId, node->etag} : Seen{};
    }

private Q_SLOTS:
    void init()
    {
        _dir = std::make_unique<QTemporaryDir>();
        QVERIFY(_dir->isValid());
        QVERIFY(writeDiskFile(outside(QStringLiteral("keep.txt")), "outside"));
        QVERIFY(writeDiskFile(files(QStringLiteral("Docs/seed.txt")), "seeded"));
        QVERIFY(writeDiskFile(files(QStringLiteral("report")), "the report"));
        // The first argument is the target and the second the new link. Both links lie inside the
        // user's folder and lead out of it, one to a folder and one to a file.
        QVERIFY(QFile::link(outside(), files(QStringLiteral("folderlink"))));
        QVERIFY(QFile::link(outside(QStringLiteral("keep.txt")), files(QStringLiteral("filelink"))));
        // Comes last, so that the server meets the seeded files and both links when it starts.
        start();
    }

    void cleanup()
    {
        _server.reset();
        _dir.reset();
    }

    void linksAreNeitherFollowedNorRemovedThrough_data()
    {
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QString>("path");
        QTest::addColumn<HeaderList>("headers");

        QTest::newRow("MKCOL over a link to a folder") << QByteArray("MKCOL") << QStringLiteral("folderlink") << HeaderList();
        QTest::newRow("PUT over a link to a file") << QByteArray("PUT") << QStringLiteral("filelink") << HeaderList();
        QTest::newRow("PUT into a link to a folder") << QByteArray("PUT") << QStringLiteral("folderlink/keep.txt") << HeaderList();
        // With the skip header the deletion has to remove things from the disk instead of moving
        // them to the trash, which is the case where going through the link would destroy files
        // outside.
        QTest::newRow("DELETE of a link to a folder") << QByteArray("DELETE") << QStringLiteral("folderlink")
                                                      << HeaderList{{"X-SV-Skip-Trashbin", "true"}};
        QTest::newRow("PROPFIND of a link") << QByteArray("PROPFIND") << QStringLiteral("folderlink") << HeaderList();
    }

    void linksAreNeitherFollowedNorRemovedThrough()
    {
        QFETCH(QByteArray, verb);
        QFETCH(QString, path);
        QFETCH(HeaderList, headers);

        const auto reply = send(verb, path, verb == "PUT" ? QByteArray("overwritten") : QByteArray(), headers);
        // Only the class of the answer matters here, since the verbs are refused for different
        // reasons; the real status is printed when the check fails.
        QVERIFY2(reply.status >= 400, qPrintable(QString::number(reply.status)));
        QCOMPARE(readDiskFile(outside(QStringLiteral("keep.txt"))), QByteArray("outside"));
        // Both links are checked in every row, so a request that replaced a link by a real file or
        // folder of the same name fails here even though nothing outside was harmed.
        QVERIFY(QFileInfo(files(QStringLiteral("folderlink"))).isSymLink());
        QVERIFY(QFileInfo(files(QStringLiteral("filelink"))).isSymLink());
        // A DELETE after a MKCOL that succeeded must not reach through either.
        send("DELETE", path, {}, {{"X-SV-Skip-Trashbin", "true"}});
        QCOMPARE(readDiskFile(outside(QStringLiteral("keep.txt"))), QByteArray("outside"));
    }

    void folderReplacedByALinkIsNotFollowed_data()
    {
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QString>("path");
        QTest::addColumn<HeaderList>("headers");

        // All rows go through "Docs", which the test has swapped for a link by the time the
        // request is sent. MOVE and COPY read through it and write elsewhere, so they could bring
        // content from outside into the user's folder.
        QTest::newRow("GET through it") << QByteArray("GET") << QStringLiteral("Docs/seed.txt") << HeaderList();
        QTest::newRow("PUT through it") << QByteArray("PUT") << QStringLiteral("Docs/seed.txt") << HeaderList();
        QTest::newRow("DELETE of a file through it") << QByteArray("DELETE") << QStringLiteral("Docs/seed.txt") << HeaderList();
        QTest::newRow("MKCOL through it") << QByteArray("MKCOL") << QStringLiteral("Docs/Sub") << HeaderList();
        QTest::newRow("MOVE out of it") << QByteArray("MOVE") << QStringLiteral("Docs/seed.txt")
                                        << HeaderList{{"Destination", "/remote.php/dav/files/carol/moved.txt"}};
        QTest::newRow("COPY out of it") << QByteArray("COPY") << QStringLiteral("Docs/seed.txt")
                                        << HeaderList{{"Destination", "/remote.php/dav/files/carol/copied.txt"}};
    }

    void folderReplacedByALinkIsNotFollowed()
    {
        QFETCH(QByteArray, verb);
        QFETCH(QString, path);
        QFETCH(HeaderList, headers);

        // The server knows "Docs" as a folder; behind its back it became a
        // link to a folder outside that holds a file of the same name.
        QVERIFY(writeDiskFile(outside(QStringLiteral("seed.txt")), "outside seed"));
        // The real folder must go first, since a link cannot be created under a name that is
        // taken. No request is involved, so the server's tree still lists Docs and its seed.txt.
        QVERIFY(QDir(files(QStringLiteral("Docs"))).removeRecursively());
        QVERIFY(QFile::link(outside(), files(QStringLiteral("Docs"))));

        const auto reply = send(verb, path, verb == "PUT" ? QByteArray("overwritten") : QByteArray(), headers);
        QVERIFY2(reply.status >= 400, qPrintable(QString::number(reply.status)));
        // An error status alone would not be enough if the body still carried the file from
        // outside.
        QVERIFY(reply.body != "outside seed");
        QCOMPARE(readDiskFile(outside(QStringLiteral("seed.txt"))), QByteArray("outside seed"));
        QCOMPARE(readDiskFile(outside(QStringLiteral("keep.txt"))), QByteArray("outside"));
        // The last three checks each catch one verb: MKCOL would leave Sub outside, while MOVE and
        // COPY would leave moved.txt or copied.txt among the user's files. The other rows pass
        // them trivially.
        QVERIFY(!QFile::exists(outside(QStringLiteral("Sub"))));
        QVERIFY(!QFile::exists(files(QStringLiteral("moved.txt"))));
        QVERIFY(!QFile::exists(files(QStringLiteral("copied.txt"))));
    }

    void fileReplacedBehindTheServersBackIsNeverServed_data()
    {
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<bool>("beforeTheRequest");
        QTest::addColumn<bool>("byAPipe");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");

        QTest::newRow("a file that became a link is not found") << QByteArray("GET") << true << false << 404 << QByteArray();
        QTest::newRow("HEAD of a file that became a link is not found") << QByteArray("HEAD") << true << false << 404 << QByteArray();
        // Here the swap comes after the headers. A file that is already open stays readable on
        // Unix when its name is removed, so a server that opened it before answering still sends
        // "the report", while one that opens it by name later would send the file from outside.
        QTest::newRow("a file that became a link as its answer began is sent as it was opened")
            << QByteArray("GET") << false << false << 200 << QByteArray("the report");
        // Opening a named pipe for reading normally blocks until someone opens it for writing.
        // Nobody does here, so a server that opened it like an ordinary file would hang instead of
        // answering 404.
        QTest::newRow("a file that became a named pipe is not found, and nothing waits for a writer")
            << QByteArray("GET") << true << true << 404 << QByteArray();
    }

    void fileReplacedBehindTheServersBackIsNeverServed()
    {
        QFETCH(QByteArray, verb);
        QFETCH(bool, beforeTheRequest);
        QFETCH(bool, byAPipe);
        QFETCH(int, status);
        QFETCH(QByteArray, body);

        // The server knows "report" as a file; behind its back it becomes a
        // link to a file outside (or a pipe nobody writes to).
        const auto replaceByLink = [this, byAPipe] {
            const QString report = files(QStringLiteral("report"));
            // The name is freed first, because both mkfifo and the creation of a link fail on an
            // existing name. The result is false if either step fails, so a swap that did not
            // happen cannot pass unnoticed.
            return QFile::remove(report)
                && (byAPipe ? ::mkfifo(QFile::encodeName(report).constData(), 0644) == 0
                            : QFile::link(outside(QStringLiteral("keep.txt")), report));
        };
        if (beforeTheRequest) {
            QVERIFY(replaceByLink());
        }

        QNetworkRequest request(QUrl(ServerEmulator::davUrl(_server->inProcessUrl(), QStringLiteral("carol")).toString()
            + QStringLiteral("report")));
        request.setRawHeader("Authorization", TestClient::basicAuthorization(QStringLiteral("carol"), "pw"));
        // The request is sent by hand and not through send(), because the test has to act between
        // the arrival of the headers and the end of the body.
        std::unique_ptr<QNetworkReply> reply(_manager->sendCustomRequest(request, verb));
        // The headers are out, the body not yet read: the moment a swap
        // would catch a server that opens the file by its name only now.
        bool replaced = beforeTheRequest;
        // The flag lets the swap run once even if the signal comes again, and keeps it from
        // running at all in the rows that swapped before the request.
        connect(reply.get(), &QNetworkReply::metaDataChanged, this, [&] {
            if (!replaced) {
                replaced = replaceByLink();
            }
        });
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        // A reply that finished before the spy was attached would never signal again, so its state
        // is asked first.
        QVERIFY(reply->isFinished() || finished.wait(20000));

        // Without this check the row with status 200 would also pass if the swap had never taken
        // place.
        QVERIFY(replaced);
        QCOMPARE(QFileInfo(files(QStringLiteral("report"))).isSymLink(), !byAPipe);
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), status);
        const QByteArray received = reply->readAll();
        QVERIFY(!received.contains("outside"));
        // An error reply may carry a text of the server's own, so only a successful body is
        // compared exactly; for the others it is enough that nothing from outside is in it.
        if (status == 200) {
            QCOMPARE(received, body);
        }
    }

    void deletingAFolderRemovesLinksInsideAsLinks()
    {
        // The link is made after the server has started, so the removal meets an entry on disk
        // that no request created. A recursive removal that descended into it would delete
        // keep.txt; one that removes just the link leaves it alone.
        QVERIFY(QFile::link(outside(), files(QStringLiteral("Docs/inner"))));
        QCOMPARE(send("DELETE", QStringLiteral("Docs"), {}, {{"X-SV-Skip-Trashbin", "true"}}).status, 204);
        QVERIFY(!QFileInfo::exists(files(QStringLiteral("Docs"))));
        QCOMPARE(readDiskFile(outside(QStringLiteral("keep.txt"))), QByteArray("outside"));
    }

    void nulInANameTouchesNoOtherFile()
    {
        // The encoded %00 becomes a NUL byte in the decoded name. System calls take paths as C
        // strings that end at the first NUL, so "report", NUL, ".bak" would reach the disk as
        // "report" and overwrite a different file.
        const auto reply = send("PUT", QStringLiteral("report%00.bak"), "truncated");
        QCOMPARE(reply.status, 400);
        QVERIFY(reply.body.contains("\\InvalidPath</s:exception>"));
        QCOMPARE(readDiskFile(files(QStringLiteral("report"))), QByteArray("the report"));
        // Asking the server as well shows that the entry for "report" still gives the old content
        // and that the refused name did not disturb it.
        QCOMPARE(send("GET", QStringLiteral("report")).body, QByteArray("the report"));
    }

    void writesTheDiskRefusesAreNoSuccess_data()
    {
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");

        // One more than the 255 bytes that common Linux file systems allow for a single name.
        const QString tooLong = QStringLiteral("n").repeated(256);
        QTest::newRow("PUT of a name longer than the file system allows") << QByteArray("PUT") << tooLong << 400;
        QTest::newRow("MKCOL of a name longer than the file system allows") << QByteArray("MKCOL") << tooLong << 400;
        // The limit counts bytes, not characters: 128 characters of two bytes each make 256 bytes
        // in UTF-8, so a check on the number of characters would let this name through. It is
        // percent-encoded here because send() expects an encoded path.
        QTest::newRow("PUT of a long name in characters of two bytes")
            << QByteArray("PUT") << QString::fromLatin1(QUrl::toPercentEncoding(QStringLiteral("ä").repeated(128))) << 400;
        // The name is fine and the parent is known to the server, but the disk no longer has the
        // folder, so the failure is the server's (500) and not the client's (400).
        QTest::newRow("PUT into a folder removed behind the server's back")
            << QByteArray("PUT") << QStringLiteral("Gone/new.txt") << 500;
        QTest::newRow("MKCOL in a folder removed behind the server's back")
            << QByteArray("MKCOL") << QStringLiteral("Gone/Sub") << 500;
    }

    void writesTheDiskRefusesAreNoSuccess()
    {
        QFETCH(QByteArray, verb);
        QFETCH(QString, path);
        QFETCH(int, status);

        QCOMPARE(send("MKCOL", QStringLiteral("Gone")).status, 201);
        // Removed on disk only, so the tree still holds Gone, and the request gets as far as the
        // write that then fails.
        QVERIFY(QDir(files(QStringLiteral("Gone"))).removeRecursively());
        // Adds up the two places where a new entry could appear: the long names would land in the
        // root and the others in Gone. The sum must be the same after the refusal, or the tree
        // would list something the disk does not have.
        const size_t before = tree().find(QStringLiteral("Gone"))->children.size() + tree().root()->children.size();

        const auto reply = send(verb, path, verb == "PUT" ? QByteArray("content") : QByteArray());
        QCOMPARE(reply.status, status);
        if (status == 400) {
            QVERIFY(reply.body.contains("\\InvalidPath</s:exception>"));
        }
        QCOMPARE(tree().find(QStringLiteral("Gone"))->children.size() + tree().root()->children.size(), before);
        QCOMPARE(send("GET", path).status, 404);
    }

    void deletingTheSameNameTwiceKeepsBothInTheTrash()
    {
        // The clock is set once, before both deletions, so the time of deletion cannot be relied
        // on to keep the two trash entries apart.
        _server->state().setClock(1700000000);
        for (const QByteArray &content : {QByteArray("first"), QByteArray("second")}) {
            // Status 201 in the second round also shows that the first deletion freed the name;
            // overwriting would not count as creation.
            QCOMPARE(send("PUT", QStringLiteral("twice.txt"), content).status, 201);
            QCOMPARE(send("DELETE", QStringLiteral("twice.txt")).status, 204);
        }
        QStringList trashed = QDir(_dir->filePath(QStringLiteral("data/carol/files_trashbin"))).entryList(QDir::Files);
        // The names in the trash are not spelled out. The test only relies on the earlier deletion
        // sorting before the later one.
        trashed.sort();
        QCOMPARE(trashed.size(), 2);
        QCOMPARE(readDiskFile(_dir->filePath(QStringLiteral("data/carol/files_trashbin/") + trashed.at(0))), QByteArray("first"));
        QCOMPARE(readDiskFile(_dir->filePath(QStringLiteral("data/carol/files_trashbin/") + trashed.at(1))), QByteArray("second"));

        // Deleted stays deleted after a restart.
        start();
        QCOMPARE(send("GET", QStringLiteral("twice.txt")).status, 404);
    }

    void aFailedMoveToTheTrashIsAnError()
    {
        // A file where the trash folder belongs: nothing can move there.
        QVERIFY(writeDiskFile(_dir->filePath(QStringLiteral("data/carol/files_trashbin")), "in the way"));
        QCOMPARE(send("DELETE", QStringLiteral("report")).status, 500);
        // The file must survive in both views. Had the server dropped its entry before the move
        // failed, this GET would give 404 while the file still lay on disk.
        QCOMPARE(send("GET", QStringLiteral("report")).body, QByteArray("the report"));
        QCOMPARE(readDiskFile(files(QStringLiteral("report"))), QByteArray("the report"));
    }

    void copyAndMoveKeepTheDiskInStep()
    {
        // Copying a folder has to take its content along, on disk too. The file is then moved out
        // of the copy, and the last check shows that copy and original are separate files.
        QCOMPARE(send("COPY", QStringLiteral("Docs"), {}, {{"Destination", "/remote.php/dav/files/carol/Copy"}}).status, 201);
        QCOMPARE(readDiskFile(files(QStringLiteral("Copy/seed.txt"))), QByteArray("seeded"));
        QCOMPARE(send("MOVE", QStringLiteral("Copy/seed.txt"), {}, {{"Destination", "/remote.php/dav/files/carol/moved.txt"}}).status, 201);
        QCOMPARE(readDiskFile(files(QStringLiteral("moved.txt"))), QByteArray("seeded"));
        QVERIFY(!QFile::exists(files(QStringLiteral("Copy/seed.txt"))));
        QCOMPARE(readDiskFile(files(QStringLiteral("Docs/seed.txt"))), QByteArray("seeded"));
    }

    // Each row names a change made by hand while no server runs. The second flag holds for Docs
    // and for the root above it, because a change inside a folder has to show all the way up.
    void restartServesWhatDidNotChangeAsBefore_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("fileKeepsEtag");
        QTest::addColumn<bool>("folderKeepsEtag");

        QTest::newRow("nothing changed keeps every id and ETag") << QString() << true << true;
        QTest::newRow("a file rewritten in place gets a new ETag, and so do its folders") << QStringLiteral("rewrite") << false << false;
        // "seeded" grows from 6 to 7 bytes while its times are put back, so the modification time
        // alone would not reveal the change.
        QTest::newRow("a file grown with the same time gets a new ETag") << QStringLiteral("append") << false << false;
        QTest::newRow("a file added beside it changes the folder only") << QStringLiteral("add") << true << false;
        QTest::newRow("a file removed beside it changes the folder only") << QStringLiteral("remove") << true << false;
        QTest::newRow("a sibling renamed by hand changes the folder only") << QStringLiteral("rename") << true << false;
    }

    void restartServesWhatDidNotChangeAsBefore()
    {
        QFETCH(QString, change);
        QFETCH(bool, fileKeepsEtag);
        QFETCH(bool, folderKeepsEtag);

        // Written through the server too, so its own writes are covered.
        QCOMPARE(send("PUT", QStringLiteral("Docs/other.txt"), "other").status, 201);
        // Taken after the PUT, since adding other.txt changes the folders above it. These values
        // are the baseline for all comparisons after the restart.
        const Seen file = seen(QStringLiteral("Docs/seed.txt"));
        const Seen other = seen(QStringLiteral("Docs/other.txt"));
        const Seen folder = seen(QStringLiteral("Docs"));
        const Seen root = seen(QString());
        const Seen report = seen(QStringLiteral("report"));
        const QString instanceId = _server->state().instanceId();
        // The server stops before the disk is touched, so it cannot notice the change while
        // running and has to find it at the next start.
        _server.reset();

        const QString seed = files(QStringLiteral("Docs/seed.txt"));
        const QString sibling = files(QStringLiteral("Docs/other.txt"));
        if (change == QLatin1String("rewrite")) {
            QFile disk(seed);
            // Truncating and writing keeps the same file on disk, where deleting and creating
            // would make a new one. That is why the id is expected to stay while the ETag changes.
            QVERIFY(disk.open(QIODevice::ReadWrite | QIODevice::Truncate));
            QCOMPARE(disk.write("changed"), qint64(7));
        } else if (change == QLatin1String("append")) {
            struct stat before;
            QCOMPARE(::stat(QFile::encodeName(seed).constData(), &before), 0);
            QFile disk(seed);
            QVERIFY(disk.open(QIODevice::Append));
            QCOMPARE(disk.write("!"), qint64(1));
            // Closing flushes the buffered byte. If that happened after the times were restored,
            // the write would set a new modification time and spoil the case.
            disk.close();
            const timespec times[2] = {before.st_atim, before.st_mtim};
            QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(seed).constData(), times, 0), 0);
        } else if (change == QLatin1String("add")) {
            QVERIFY(writeDiskFile(files(QStringLiteral("Docs/new.txt")), "new"));
        } else if (change == QLatin1String("remove")) {
            QVERIFY(QFile::remove(sibling));
        } else if (change == QLatin1String("rename")) {
            QVERIFY(QFile::rename(sibling, files(QStringLiteral("Docs/renamed.txt"))));
        }
        start();

        // Ids must hold in every row, whatever was changed; only the ETags depend on the flags.
        QCOMPARE(seen(QStringLiteral("Docs/seed.txt")).fileId, file.fileId);
        QCOMPARE(seen(QStringLiteral("Docs/seed.txt")).etag == file.etag, fileKeepsEtag);
        QCOMPARE(seen(QStringLiteral("Docs")).fileId, folder.fileId);
        QCOMPARE(seen(QStringLiteral("Docs")).etag == folder.etag, folderKeepsEtag);
        QCOMPARE(seen(QString()).fileId, root.fileId);
        QCOMPARE(seen(QString()).etag == root.etag, folderKeepsEtag);
        QCOMPARE(seen(QStringLiteral("report")).fileId, report.fileId);
        // The report file lies outside Docs, so no row may touch its ETag. It catches a server
        // that hands out new ETags to everything at startup.
        QCOMPARE(seen(QStringLiteral("report")).etag, report.etag);
        // A rename by hand leaves the file itself in place, so its id has to be found again under
        // the new name.
        if (change == QLatin1String("rename")) {
            QCOMPARE(seen(QStringLiteral("Docs/renamed.txt")).fileId, other.fileId);
        }

        // The long ids stay the same too, and the client reads the same.
        QCOMPARE(_server->state().instanceId(), instanceId);
        const auto answer = send("PROPFIND", QStringLiteral("report"), {}, {{"Depth", "0"}});
        QCOMPARE(answer.status, 207);
        QVERIFY(answer.body.contains(report.etag));
    }

    void aMovedFileKeepsItsIdAndEtagAcrossARestart()
    {
        const Seen before = seen(QStringLiteral("Docs/seed.txt"));
        // The target folder does not exist yet, so the move is refused with 409. The file must
        // stay as it was, since the later checks compare with the values taken before this
        // attempt.
        QCOMPARE(send("MOVE", QStringLiteral("Docs/seed.txt"), {}, {{"Destination", "/remote.php/dav/files/carol/Moved/seed.txt"}}).status,
            409);
        QCOMPARE(send("MKCOL", QStringLiteral("Moved")).status, 201);
        QCOMPARE(send("MOVE", QStringLiteral("Docs/seed.txt"), {}, {{"Destination", "/remote.php/dav/files/carol/Moved/kept.txt"}}).status,
            201);
        // Recorded after the move, which changes both folders; the restart alone must then leave
        // their ETags as they are.
        const Seen docs = seen(QStringLiteral("Docs"));
        const Seen moved = seen(QStringLiteral("Moved"));
        restart();

        QCOMPARE(seen(QStringLiteral("Moved/kept.txt")).fileId, before.fileId);
        QCOMPARE(seen(QStringLiteral("Moved/kept.txt")).etag, before.etag);
        QCOMPARE(seen(QStringLiteral("Docs")).etag, docs.etag);
        QCOMPARE(seen(QStringLiteral("Moved")).etag, moved.etag);
    }

    void anIdIsNeverHandedOutTwice_data()
    {
        QTest::addColumn<bool>("copyRecordByHand");
        QTest::newRow("ids of deleted files stay used after a crash") << false;
        QTest::newRow("a copy made with the server's record gets an id of its own") << true;
    }

    // Collects each id seen so far, including those of files already deleted, and expects that
    // nothing created after the restart gets one of them.
    void anIdIsNeverHandedOutTwice()
    {
        QFETCH(bool, copyRecordByHand);

        QSet<qint64> used;
        for (const QString &path : {QString(), QStringLiteral("Docs"), QStringLiteral("Docs/seed.txt"), QStringLiteral("report")}) {
            used.insert(seen(path).fileId);
        }
        for (int i = 0; i < 3; ++i) {
            const QString name = QStringLiteral("gone%1.txt").arg(i);
            // A new file is created and deleted in each round, so these ids exist in no listed
            // file when the server stops. A server that went on from the highest id still in the
            // folder would hand them out again.
            QCOMPARE(send("PUT", name, "soon gone").status, 201);
            used.insert(seen(name).fileId);
            QCOMPARE(send("DELETE", name).status, 204);
        }
        _server.reset();
        if (copyRecordByHand) {
            // QFile::copy would carry over the content alone. With --preserve=all, cp also copies
            // times and extended attributes, so after the restart two files bring the same record
            // and only one can keep the id.
            QCOMPARE(QProcess::execute(QStringLiteral("cp"),
                         {QStringLiteral("--preserve=all"), files(QStringLiteral("report")), files(QStringLiteral("report2"))}),
                0);
        }
        start();

        const Seen report = seen(QStringLiteral("report"));
        if (copyRecordByHand) {
            const Seen copy = seen(QStringLiteral("report2"));
            QVERIFY(copy.fileId != 0);
            QVERIFY(copy.fileId != report.fileId);
            QVERIFY(!used.contains(copy.fileId));
            // The other one keeps its id: the earlier run saw only one file with it.
            QVERIFY(used.contains(report.fileId));
        }
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(send("PUT", QStringLiteral("new%1.txt").arg(i), "new").status, 201);
            const qint64 id = seen(QStringLiteral("new%1.txt").arg(i)).fileId;
            QVERIFY2(!used.contains(id), qPrintable(QString::number(id)));
            // Added to the set so that the new files are also compared with each other and not
            // only with the earlier ones.
            used.insert(id);
        }
    }

    void theServersRecordsAreNoFilesOfTheUser()
    {
        QCOMPARE(send("PUT", QStringLiteral("Docs/more.txt"), "more").status, 201);
        restart();
        // Nothing of the server's own beside the users' folders, and nothing
        // in them a listing would show.
        QCOMPARE(QDir(_dir->filePath(QStringLiteral("data"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList{QStringLiteral("carol")});
        const auto listing = send("PROPFIND", QStringLiteral("Docs"), {}, {{"Depth", "1"}});
        QCOMPARE(listing.status, 207);
        // The folder itself, seed.txt and more.txt. A record stored as a file beside them would
        // make a fourth.
        QCOMPARE(listing.body.count("<d:response>"), 3);
    }
};

// The test needs an event loop for the network replies but no display, so it runs on a
// QCoreApplication. The moc include after it is needed because the class with Q_OBJECT is defined
// in a source file.
QTEST_GUILESS_MAIN(TestDataFolder)
#include "tst_datafolder.moc"
