// The shell-extensions server end to end: clients over QLocalSocket, real
// folders with their journals, and the server emulator over loopback HTTPS
// for share-state listings and previews.

#include "integration/shellextensionsserver.h"

#include "common/shellextensionutils.h"
#include "common/syncjournalfilerecord.h"
#include "common/vfspluginloader.h"
#include "config/configfile.h"
#include "folders/folder.h"
#include "folders/folderhost.h"
#include "previewhandler.h"

#include "accountfixture.h"
#include "connectionfixture.h"
#include "unprivileged.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QLocalSocket>
#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>

#include <cerrno>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace FHX;

namespace {

// Sends JSON requests to a ShellExtensionsServer over its local socket and compares the raw bytes
// of the replies. addFile keeps three places in step, the emulated server, the local folder and
// the journal, and the age it gives the share state decides whether a request is answered from the
// journal or first needs a listing. Most tests go through exchange, which is one connection per
// request; those about waiting or leaving use Client directly. The folders, their journals and the
// server object live for the whole run, so tests use different file names and put back what they
// change.
class TestHost : public QObject, public FolderHost
{
public:
    QList<Folder *> list;

    void scheduleFolder(Folder *) override { }
    void scheduleFolderNow(Folder *) override { }
    void scheduleEtagJob(const QString &, RequestEtagJob *) override { }
    void setSyncEnabled(bool) override { }
    void syncOnceFileUnlocks(const QString &) override { }
    void unregisterPath(const QString &) override { }
    QList<Folder *> folders() const override { return list; }
};

// One exchange of a shell extension: connect, write, read until the server
// closes the connection.
class Client
{
public:
    // Only starts the connection; a caller has to see isConnected succeed before it sends.
    explicit Client(const QString &serverName) { _socket.connectToServer(serverName); }

    bool isConnected() { return _socket.state() == QLocalSocket::ConnectedState || _socket.waitForConnected(30000); }
    void send(const QByteArray &request)
    {
        // Flushed at once, so the request is handed to the system even if the caller does not
        // return to the event loop next.
        _socket.write(request);
        _socket.flush();
    }
    // Everything the server sent before it closed; empty when it did not close.
    QByteArray reply()
    {
        // The server object lives in this same thread, so the wait has to keep the event loop
        // running. A blocking wait would keep the server from ever answering.
        if (!QTest::qWaitFor([this] { return _socket.state() == QLocalSocket::UnconnectedState; }, 60000)) {
            return {};
        }
        // Starts with what receivedSoFar has already taken from the socket; those bytes would
        // otherwise be missing from the reply.
        return _received + _socket.readAll();
    }
    // What arrived so far, without waiting.
    QByteArray receivedSoFar()
    {
        _received += _socket.readAll();
        return _received;
    }
    bool isClosed() const { return _socket.state() == QLocalSocket::UnconnectedState; }
    // Drops the connection immediately instead of waiting for unsent data, as when the program on
    // the other side goes away.
    void close() { _socket.abort(); }

private:
    QLocalSocket _socket;
    QByteArray _received;
};

// The compact form has no spaces and QJsonObject sorts its keys, so the text is predictable. Some
// rows below rely on this when they replace or append parts of it.
QByteArray customStateRequest(const QString &path)
{
    return QJsonDocument(QJsonObject{
                             {QStringLiteral("version"), QStringLiteral("2.0")},
                             {QStringLiteral("customStateProviderRequest"), QJsonObject{{QStringLiteral("filePath"), path}}},
                         })
        .toJson(QJsonDocument::Compact);
}

// The width and height are passed on as given, zero included, so that refused sizes can be sent
// too.
QByteArray thumbnailRequest(const QString &path, int width, int height)
{
    return QJsonDocument(QJsonObject{
                             {QStringLiteral("version"), QStringLiteral("2.0")},
                             {QStringLiteral("thumbnailProviderRequest"),
                                 QJsonObject{{QStringLiteral("filePath"), path},
                                     {QStringLiteral("fileSize"),
                                         QJsonObject{{QStringLiteral("width"), width}, {QStringLiteral("height"), height}}}}},
                         })
        .toJson(QJsonDocument::Compact);
}

// Compared byte for byte. It carries a version and nothing else, which sets it apart from a reply
// whose list of states is empty.
const QByteArray emptyReply = "{\"version\":\"2.0\"}";

} // namespace

class TestShellExtensionsServer : public QObject
{
    Q_OBJECT

    QTemporaryDir _confDir;
    QTemporaryDir _runtimeDir;
    QTemporaryDir _localRoot;
    Emulator::ServerEmulator *_server = nullptr;
    QUrl _url;
    AccountPtr _account;
    AccountStatePtr _state;
    TestHost _host;
    // The owners of the two folders; the host's list has only bare pointers to them, so it must be
    // emptied before these are reset.
    std::unique_ptr<Folder> _rootFolder;
    std::unique_ptr<Folder> _docsFolder;
    std::unique_ptr<ShellExtensionsServer> _shell;

    // Paths in this tree have no leading slash, which is why callers cut the first character off.
    Emulator::FileTree &remote() { return _server->user(QStringLiteral("alice"))->files(); }

    // The caller owns the folder and must keep it alive for as long as the host lists it.
    std::unique_ptr<Folder> makeFolder(const QString &alias, const QString &localName, const QString &remotePath)
    {
        QDir(_localRoot.path()).mkpath(localName);
        FolderDefinition definition;
        definition.alias = alias;
        definition.localPath = FolderDefinition::prepareLocalPath(_localRoot.filePath(localName));
        definition.targetPath = remotePath;
        definition.journalPath = definition.defaultJournalPath(_account) + alias;
        auto folder = std::make_unique<Folder>(definition, _state.data(), createVfsFromPlugin(Vfs::Off), &_host);
        _host.list.append(folder.get());
        return folder;
    }

    // A file on the server and in the folder, with its journal record.
    void addFile(Folder *folder, const QString &relativePath, bool locked, bool shared, qint64 fetchedAt)
    {
        // Joins and cleans the path, then drops the leading slash. For a folder synced at "/" the
        // file top.txt gives "//top.txt", then "/top.txt", then "top.txt"; for "/Docs" the file
        // mine.txt gives "Docs/mine.txt".
        const QString remotePath = QDir::cleanPath(folder->remotePath() + QLatin1Char('/') + relativePath).mid(1);
        Emulator::FileNode *node = remote().writeFile(remotePath, "content of " + relativePath.toUtf8());
        QVERIFY(node);
        const QString local = folder->path() + relativePath;
        QDir().mkpath(QFileInfo(local).path());
        QFile file(local);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("local");
        file.close();

        // Id, etag, time and size are copied from the server's node, so the record looks like that
        // of a finished sync. Lock state, share state and their age come from the caller and may
        // contradict the server on purpose.
        SyncJournalFileRecord record;
        record._path = relativePath.toUtf8();
        record._type = ItemTypeFile;
        record._fileId = _server->state().longFileId(node->fileId).toUtf8();
        record._etag = node->etag;
        record._modtime = node->mtime;
        record._fileSize = node->size;
        record._lockstate._locked = locked;
        record._isShared = shared;
        // In milliseconds since 1970. A time of 0 is far in the past, so such a record counts as
        // old and the next state request triggers a listing.
        record._lastShareStateFetchedTimestamp = fetchedAt;
        QVERIFY(folder->journalDb().setFileRecord(record));
    }

    // For a path the journal does not know, the record stays as constructed; callers test isValid
    // to notice that.
    SyncJournalFileRecord recordOf(Folder *folder, const QString &relativePath)
    {
        SyncJournalFileRecord record;
        folder->journalDb().getFileRecord(relativePath, &record);
        return record;
    }

    // The text returned when no connection comes about equals none of the expected replies, so the
    // caller's comparison fails and shows the reason.
    QByteArray exchange(const QByteArray &request)
    {
        Client client(_shell->fullServerName());
        if (!client.isConnected()) {
            return "not connected";
        }
        client.send(request);
        return client.reply();
    }

    int requestsTo(const QByteArray &method, const QString &pathEnd)
    {
        int count = 0;
        for (const auto &request : _server->state().requests()) {
            // Account checks run beside the test; listings are those of depth 1.
            const bool listing = method != "PROPFIND" || request.header("Depth") == "1";
            // The comparison counts as 0 or 1. Only the end of the path is matched: "/alice" finds
            // a listing of the top but not one of "/alice/sub".
            count += request.method == method && listing && request.url.path().endsWith(pathEnd);
        }
        return count;
    }

    // Listings and previews the server was asked for.
    int serverRequests() { return requestsTo("PROPFIND", QString()) + requestsTo("GET", QStringLiteral("/index.php/core/preview")); }

    // The current time in the unit the journal record uses. Subtracting 120000 gives a state
    // fetched two minutes ago.
    static qint64 fresh() { return QDateTime::currentMSecsSinceEpoch(); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_confDir.isValid());
        QVERIFY(_runtimeDir.isValid());
        // The server's socket goes into this user's private folder here.
        qputenv("XDG_RUNTIME_DIR", _runtimeDir.path().toLocal8Bit());
        AccountFixture::prepareNetworkTest();
        // Set before the account and the folders exist, so that their settings do not end up in
        // the real configuration of whoever runs the test.
        QVERIFY(ConfigFile::setConfDir(_confDir.path()));
        _server = AccountFixture::startAliceServer(this, &_url);
        QVERIFY(_server);
        // The emulator's certificate has to be accepted before the account makes its first HTTPS
        // request.
        ConnectionFixture::trustEverywhere(_server->certificate());
        _account = AccountFixture::makeAccount(*_server, _url, QStringLiteral("alice"), QStringLiteral("secret"));
        _state = AccountStatePtr(new AccountState(_account));

        // A folder synced at the top of the server whose local path occurs
        // again inside it, and one synced below the top.
        _rootFolder = makeFolder(QStringLiteral("1-root"), QStringLiteral("Sync"), QStringLiteral("/"));
        _docsFolder = makeFolder(QStringLiteral("2-docs"), QStringLiteral("Docs"), QStringLiteral("/Docs"));
        QVERIFY(remote().mkdir(QStringLiteral("Docs")));

        // Built after both folders are in the host's list and after the runtime folder is set,
        // because the socket is created right here.
        _shell = std::make_unique<ShellExtensionsServer>(&_host);
        QVERIFY(_shell->isListening());
        // The extensions work out the endpoint through this function alone, so both sides must
        // arrive at the same path.
        QCOMPARE(_shell->fullServerName(), VfsShellExtensions::serverEndpointPath());
        // Shows that the socket is in the temporary folder and cannot collide with that of a
        // running client.
        QVERIFY(_shell->fullServerName().startsWith(_runtimeDir.path()));
    }

    void cleanupTestCase()
    {
        // The shell server goes first, since it works through the host and its folders. The list
        // is emptied next, and only then are the folders destroyed.
        _shell.reset();
        _host.list.clear();
        _docsFolder.reset();
        _rootFolder.reset();
    }

    void protocolHelpers()
    {
        QCOMPARE(VfsShellExtensions::defaultLocalServerName(), QStringLiteral("Tessarine:VfsShellExtensionsServer"));
        // The encoder sets the version itself: the 3 passed in is replaced by "2.0".
        QCOMPARE(VfsShellExtensions::Protocol::encodeMessage({{QStringLiteral("version"), 3}}), emptyReply);
    }

    void answersFromTheJournal_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("expected");

        // Built from the canonical path because the rows must name exactly the path under which
        // the folder was set up. The slash at the end belongs to it, as the row without the slash
        // shows.
        const QString root = QDir(_localRoot.path()).canonicalPath() + QStringLiteral("/Sync/");
        const QString both = root + QStringLiteral("both.txt");
        QTest::newRow("a locked and shared file has states 0 and 1")
            << customStateRequest(both) << QByteArray("{\"customStateData\":{\"states\":[0,1]},\"version\":\"2.0\"}");
        QTest::newRow("a plain file has no states, which is not the empty reply")
            << customStateRequest(root + QStringLiteral("plain.txt"))
            << QByteArray("{\"customStateData\":{\"states\":[]},\"version\":\"2.0\"}");
        // With /tmp/x/Sync/ as root the request is for /tmp/x/Sync/a/tmp/x/Sync/deep.txt, and the
        // journal knows a/tmp/x/Sync/deep.txt. Cutting out every occurrence of the root would
        // leave adeep.txt, which it does not know. The file is only locked, hence state 0 alone.
        QTest::newRow("a path with the folder's own path inside is cut at the front only")
            << customStateRequest(root + QStringLiteral("a") + root + QStringLiteral("deep.txt"))
            << QByteArray("{\"customStateData\":{\"states\":[0]},\"version\":\"2.0\"}");
        QTest::newRow("letter case must match the folder's path")
            << customStateRequest(root.toUpper() + QStringLiteral("both.txt")) << emptyReply;
        QTest::newRow("the folder's root without its slash is in no folder") << customStateRequest(root.chopped(1)) << emptyReply;
        QTest::newRow("a file unknown to the journal gets the empty reply")
            << customStateRequest(root + QStringLiteral("unknown.txt")) << emptyReply;
        // The file may well exist on the machine; what counts is that no synced folder contains
        // it.
        QTest::newRow("a path in no folder gets the empty reply") << customStateRequest(QStringLiteral("/etc/passwd")) << emptyReply;
        QTest::newRow("text that is no JSON gets the empty reply") << QByteArray("STATUS:/a\n") << emptyReply;
        QTest::newRow("a JSON array gets the empty reply") << QByteArray("[1,2]") << emptyReply;
        // Swaps the quoted version for a bare number in the finished text, since the request
        // builders always write it as a string.
        QTest::newRow("version as the number 2.0 is refused")
            << customStateRequest(both).replace("\"version\":\"2.0\"", "\"version\":2.0") << emptyReply;
        QTest::newRow("version \"2\" is refused") << customStateRequest(both).replace("\"2.0\"", "\"2\"") << emptyReply;
        QTest::newRow("a valid version without a request gets the empty reply") << QByteArray("{\"version\":\"2.0\"}") << emptyReply;
        QTest::newRow("a thumbnail request without a size gets the empty reply")
            << QByteArray("{\"version\":\"2.0\",\"thumbnailProviderRequest\":{\"filePath\":\"") + both.toUtf8() + "\"}}"
            << emptyReply;
        // Width 0 makes the thumbnail part fail, while the state part alone would give [0,1]. The
        // empty reply therefore shows which of the two members was served.
        QByteArray bothMembers = thumbnailRequest(both, 0, 64);
        // Takes off the closing brace of the outer object so that another member can follow; the
        // appended text ends in two braces, one for the new member and one for the outer object.
        bothMembers.chop(1);
        bothMembers += ",\"customStateProviderRequest\":{\"filePath\":\"" + both.toUtf8() + "\"}}";
        QTest::newRow("a request with both members is served as a thumbnail request") << bothMembers << emptyReply;
        QTest::newRow("a thumbnail of width 0 gets the empty reply") << thumbnailRequest(both, 0, 64) << emptyReply;
        QTest::newRow("a thumbnail of a file not in the journal gets the empty reply")
            << thumbnailRequest(root + QStringLiteral("unknown.txt"), 64, 64) << emptyReply;
    }

    void answersFromTheJournal()
    {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, expected);
        const QString root = _rootFolder->path();
        // The files are made by whichever row runs first and then kept, so a single row can also
        // be run alone. The data function cannot make them, as it only builds request texts.
        if (!recordOf(_rootFolder.get(), QStringLiteral("both.txt")).isValid()) {
            addFile(_rootFolder.get(), QStringLiteral("both.txt"), true, true, fresh());
            addFile(_rootFolder.get(), QStringLiteral("plain.txt"), false, false, fresh());
            addFile(_rootFolder.get(), QStringLiteral("a") + root + QStringLiteral("deep.txt"), true, false, fresh());
            // Exists on disk but has no record, so the empty reply for it comes from the journal
            // and not from a missing file.
            QFile(root + QStringLiteral("unknown.txt")).open(QIODevice::WriteOnly);
        }
        // Counted around the exchange, because other tests may already have caused listings and
        // previews.
        const int before = serverRequests();
        QCOMPARE(exchange(request), expected);
        // Fresh share states and refused requests never reach the server.
        QCOMPARE(serverRequests(), before);
    }

    // The last column is the end of the URL that must be listed: the folder holding the file, as
    // the server sees it. For x/y/notshared.txt in the folder synced at /Docs that is
    // "/alice/Docs/x/y".
    void refreshesOldShareStates_data()
    {
        QTest::addColumn<bool>("inDocs");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("permissions");
        QTest::addColumn<bool>("shareTypes");
        QTest::addColumn<bool>("isShared");
        QTest::addColumn<bool>("sharedByMe");
        QTest::addColumn<QString>("listed");

        QTest::newRow("a file at the top of a folder synced at the top lists the top")
            << false << QStringLiteral("top.txt") << QStringLiteral("RGDNVW") << true << true << true
            << QStringLiteral("/alice");
        QTest::newRow("S in the permissions is shared, but not by me")
            << false << QStringLiteral("sub/withme.txt") << QStringLiteral("RGDNVWS") << false << true << false
            << QStringLiteral("/alice/sub");
        QTest::newRow("a folder synced below the top lists its own server folder")
            << true << QStringLiteral("mine.txt") << QStringLiteral("RGDNVW") << true << true << true
            << QStringLiteral("/alice/Docs");
        QTest::newRow("below the top, deeper down")
            << true << QStringLiteral("x/y/notshared.txt") << QStringLiteral("RGDNVW") << false << false << false
            << QStringLiteral("/alice/Docs/x/y");
    }

    // The journal starts with an old and wrong state, so a correct reply can only come from a
    // listing. The same request is then repeated to show that the first one renewed the record.
    void refreshesOldShareStates()
    {
        QFETCH(bool, inDocs);
        QFETCH(QString, file);
        QFETCH(QString, permissions);
        QFETCH(bool, shareTypes);
        QFETCH(bool, isShared);
        QFETCH(bool, sharedByMe);
        QFETCH(QString, listed);
        Folder *folder = inDocs ? _docsFolder.get() : _rootFolder.get();

        // Stored as the opposite of what the server says, and old.
        addFile(folder, file, false, !isShared, fresh() - 120000);
        Emulator::FileNode *node = remote().find(QDir::cleanPath(folder->remotePath() + QLatin1Char('/') + file).mid(1));
        QVERIFY(node);
        node->permissions = permissions;
        // One share type stands for a share made by this user, and an empty list for none. The row
        // with S in the permissions has no type, so it must come out as shared but not by me.
        node->shareTypes = shareTypes ? QList<int>{0} : QList<int>{};

        // The URL of a listing may end with or without a slash, so both forms are added up here
        // and in the checks below.
        const int listings = requestsTo("PROPFIND", listed) + requestsTo("PROPFIND", listed + QLatin1Char('/'));
        // State 1 stands for shared. State 0 cannot appear because the file was stored as not
        // locked.
        const QByteArray expected = isShared ? "{\"customStateData\":{\"states\":[1]},\"version\":\"2.0\"}"
                                             : "{\"customStateData\":{\"states\":[]},\"version\":\"2.0\"}";
        QCOMPARE(exchange(customStateRequest(folder->path() + file)), expected);
        // Exactly one more listing: none would mean a stale answer, two a wasted request.
        QCOMPARE(requestsTo("PROPFIND", listed) + requestsTo("PROPFIND", listed + QLatin1Char('/')), listings + 1);

        const SyncJournalFileRecord record = recordOf(folder, file);
        QCOMPARE(record._isShared, isShared);
        QCOMPARE(record._sharedByMe, sharedByMe);
        // The record was stored as 120 seconds old, so an age below 60 seconds proves that the
        // time was written anew.
        QVERIFY(fresh() - record._lastShareStateFetchedTimestamp < 60000);
        // Now fresh: answered from the journal without a listing.
        QCOMPARE(exchange(customStateRequest(folder->path() + file)), expected);
        // The same total as before the repeated request, so the second answer caused no listing.
        QCOMPARE(requestsTo("PROPFIND", listed) + requestsTo("PROPFIND", listed + QLatin1Char('/')), listings + 1);
    }

    void parkedRepliesWaitForTheirOwnFolder()
    {
        // The top folder's listing is slow; the other folder's ends first and
        // must not answer the waiting request with its own journal.
        addFile(_rootFolder.get(), QStringLiteral("slow/waiting.txt"), false, false, 0);
        // The journal says not shared and the server says shared. The final reply [1] can thus
        // only come from the journal after its own folder's listing.
        remote().find(QStringLiteral("slow/waiting.txt"))->shareTypes = {3};
        addFile(_docsFolder.get(), QStringLiteral("quick.txt"), false, false, 0);
        // Must be in place before the request goes out. It applies once, so only the first listing
        // of this folder is held back for 15 seconds and the later one for the sibling is not.
        _server->addFault(Emulator::Fault::on("PROPFIND", QStringLiteral("*/alice/slow*")).withDelay(15000).once());

        Client waiting(_shell->fullServerName());
        QVERIFY(waiting.isConnected());
        waiting.send(customStateRequest(_rootFolder->path() + QStringLiteral("slow/waiting.txt")));
        // Waits until the reply is really parked; otherwise the requests below might overtake the
        // slow one and prove nothing.
        QTRY_COMPARE_WITH_TIMEOUT(_shell->parkedReplyCount(), 1, 30000);

        QCOMPARE(exchange(customStateRequest(_docsFolder->path() + QStringLiteral("quick.txt"))),
            QByteArray("{\"customStateData\":{\"states\":[]},\"version\":\"2.0\"}"));
        // The other folder's listing has ended by now, and the waiting client must not have
        // received a single byte from it.
        QVERIFY(waiting.receivedSoFar().isEmpty());
        // Still parked, so the end of the other listing did not drop the waiting reply either.
        QCOMPARE(_shell->parkedReplyCount(), 1);

        // A second request in the listed folder does not wait behind it.
        addFile(_rootFolder.get(), QStringLiteral("slow/sibling.txt"), true, false, 0);
        // Answered while the first listing is still held back. The sibling is locked and not
        // shared, hence [0].
        QCOMPARE(exchange(customStateRequest(_rootFolder->path() + QStringLiteral("slow/sibling.txt"))),
            QByteArray("{\"customStateData\":{\"states\":[0]},\"version\":\"2.0\"}"));

        // Client::reply waits up to 60 seconds, well beyond the delay of 15 seconds.
        QCOMPARE(waiting.reply(), QByteArray("{\"customStateData\":{\"states\":[1]},\"version\":\"2.0\"}"));
        QCOMPARE(_shell->parkedReplyCount(), 0);
    }

    void aParkedReplyGoesWithItsClient()
    {
        addFile(_docsFolder.get(), QStringLiteral("gone/left.txt"), false, false, 0);
        _server->addFault(Emulator::Fault::on("PROPFIND", QStringLiteral("*/alice/Docs/gone*")).withDelay(2000).once());
        // Set up before any request, so the end of the listing is recorded even if it comes during
        // one of the steps in between.
        QSignalSpy finished(_shell.get(), &ShellExtensionsServer::directoryListingIterationFinished);
        {
            Client leaving(_shell->fullServerName());
            QVERIFY(leaving.isConnected());
            leaving.send(customStateRequest(_docsFolder->path() + QStringLiteral("gone/left.txt")));
            // The client may only leave once its reply is parked, as leaving earlier would test a
            // different case.
            QTRY_COMPARE_WITH_TIMEOUT(_shell->parkedReplyCount(), 1, 30000);
            leaving.close();
        }
        // The reply has to go because the connection did, not because the listing came back.
        QTRY_COMPARE_WITH_TIMEOUT(_shell->parkedReplyCount(), 0, 30000);
        // A client that comes next (and may get the same descriptor) is
        // served for its own file, and the listing's end answers nobody else.
        addFile(_docsFolder.get(), QStringLiteral("next.txt"), true, true, fresh());
        QCOMPARE(exchange(customStateRequest(_docsFolder->path() + QStringLiteral("next.txt"))),
            QByteArray("{\"customStateData\":{\"states\":[0,1]},\"version\":\"2.0\"}"));
        // The signal may already have come during the exchange above, so one recorded earlier
        // counts as well as one that arrives now.
        QVERIFY(finished.wait(60000) || !finished.isEmpty());
        // The time started at 0, so a larger value shows that the listing still renewed the
        // journal although nobody waited for it.
        QVERIFY(recordOf(_docsFolder.get(), QStringLiteral("gone/left.txt"))._lastShareStateFetchedTimestamp > 0);
    }

    // An error from the server must not leave the client waiting. The reply then carries what the
    // journal already has: locked and not shared, so [0].
    void aFailedListingStillAnswers()
    {
        addFile(_docsFolder.get(), QStringLiteral("fail/f.txt"), true, false, 0);
        _server->addFault(Emulator::Fault::on("PROPFIND", QStringLiteral("*/alice/Docs/fail*")).withStatus(500).once());
        QCOMPARE(exchange(customStateRequest(_docsFolder->path() + QStringLiteral("fail/f.txt"))),
            QByteArray("{\"customStateData\":{\"states\":[0]},\"version\":\"2.0\"}"));
    }

    // Both rows have a record in the journal and differ only in whether the server still has the
    // file.
    void thumbnails_data()
    {
        QTest::addColumn<bool>("knownToServer");
        QTest::newRow("an image from the preview service is passed on in Base64") << true;
        QTest::newRow("an error page instead of an image gives the empty reply") << false;
    }

    void thumbnails()
    {
        QFETCH(bool, knownToServer);
        // The flag becomes 1 or 0 in the name, giving picture-1.png and picture-0.png, so the rows
        // do not share a file or a record.
        const QString name = QStringLiteral("picture-%1.png").arg(knownToServer);
        addFile(_docsFolder.get(), name, false, false, fresh());
        // Read before the file may be removed below, since the node is gone afterwards.
        QByteArray content = remote().content(remote().find(QStringLiteral("Docs/") + name));
        if (!knownToServer) {
            // Only the server's copy goes. The record stays, so the request passes the journal
            // check and asks the preview service for an id it no longer knows.
            QVERIFY(remote().remove(remote().find(QStringLiteral("Docs/") + name), true));
        }
        const QString fileId = QString::fromUtf8(recordOf(_docsFolder.get(), name)._fileId);

        const QByteArray reply = exchange(thumbnailRequest(_docsFolder->path() + name, 48, 32));
        if (knownToServer) {
            // The expected image is made by the emulator's own function from the same content and
            // size, so the reply must be those bytes unchanged apart from Base64.
            const QByteArray expected = "{\"thumbnailData\":\"" + Emulator::PreviewHandler::previewPng(content, 48, 32).toBase64()
                + "\",\"version\":\"2.0\"}";
            QCOMPARE(reply, expected);
        } else {
            QCOMPARE(reply, emptyReply);
        }
        const auto previews = AccountFixture::requestsTo(*_server, QStringLiteral("/index.php/core/preview"));
        // Guards the access to the last element, and in the row with the error page it shows that
        // the server really was asked.
        QVERIFY(!previews.isEmpty());
        // The id has to be the one from the journal, and the size the one requested, 48 by 32,
        // with the parameters in this order.
        QCOMPARE(previews.last().url.query(QUrl::FullyDecoded),
            QStringLiteral("fileId=%1&x=48&y=32&a=true").arg(fileId));
    }

    void aSilentClientBlocksNobody()
    {
        // With the real time-out a silent client stays for 30 s; others are
        // served meanwhile.
        Client silent(_shell->fullServerName());
        QVERIFY(silent.isConnected());
        addFile(_rootFolder.get(), QStringLiteral("served.txt"), false, true, fresh());
        // Served while the silent connection is still open, so one client that sends nothing does
        // not hold up the next.
        QCOMPARE(exchange(customStateRequest(_rootFolder->path() + QStringLiteral("served.txt"))),
            QByteArray("{\"customStateData\":{\"states\":[1]},\"version\":\"2.0\"}"));
        // The silent client must still be connected; had it been dropped, the exchange above would
        // not show that both can exist together.
        QVERIFY(!silent.isClosed());

        // A silent client is answered and closed when its time is up.
        _shell->setSilentConnectionTimeout(std::chrono::milliseconds(200));
        // Connects after the time-out was shortened, so that the 200 milliseconds apply to it. It
        // sends nothing, and the reply it gets is the empty one.
        Client shortLived(_shell->fullServerName());
        QVERIFY(shortLived.isConnected());
        QCOMPARE(shortLived.reply(), emptyReply);
        // All tests share this server object, so the usual time-out is put back for those that
        // follow.
        _shell->setSilentConnectionTimeout(ShellExtensionsServer::defaultSilentConnectionTimeout);
    }

    void anotherUserCannotConnect()
    {
        // Only root can switch to another user, so without it there is nothing to test.
        if (!Fixtures::isRoot()) {
            QSKIP("needs root to run a client as another user");
        }
        const QByteArray path = QFile::encodeName(_shell->fullServerName());
        // The function reports by text: an empty result means the connection was refused as it
        // should be, anything else says what happened instead. The path is captured by value, so
        // the function has its own copy.
        const QString failure = Fixtures::runUnprivileged([path]() -> QString {
            sockaddr_un address = {};
            address.sun_family = AF_UNIX;
            // The path must leave room for a closing NUL. That byte is already there, because the
            // address was zeroed and only the path's own bytes are copied in.
            if (static_cast<size_t>(path.size()) >= sizeof(address.sun_path)) {
                return QStringLiteral("socket path too long");
            }
            memcpy(address.sun_path, path.constData(), path.size());
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            if (fd < 0) {
                return QStringLiteral("no socket");
            }
            const int result = ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address));
            // Kept before close is called, as close may set errno itself.
            const int error = errno;
            ::close(fd);
            if (result == 0) {
                return QStringLiteral("another user connected");
            }
            // Only a refusal for lack of permission counts. A missing socket or a server that does
            // not listen would also make connect fail, but would say nothing about who may use it.
            return error == EACCES || error == EPERM ? QString() : QStringLiteral("refused for another reason: %1").arg(error);
        });
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }
};

QTEST_GUILESS_MAIN(TestShellExtensionsServer)
#include "tst_shellextensionsserver.moc"
