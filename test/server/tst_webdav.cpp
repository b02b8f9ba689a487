/*
 * Drives an in-process WebDAV server emulator with HTTP requests and checks both its answers and
 * the file tree behind them. Before each test run a fresh server gets the user alice and a small
 * fixed set of files, and a cleanup step drops it again. Most tests go through the class's own
 * send helper, which adds alice's credentials, and then compare status, headers and body with the
 * live nodes they look up in her tree. Listings are reduced to entries by a small multistatus
 * parser, while a few tests compare raw reply bytes or talk to a real socket. Table-driven tests
 * take their rows from a data function of the same name with _data appended.
 */
#include "common/protocolconstants.h"
#include "serveremulator.h"
#include "testclient.h"

#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>
#include <QtCore/QXmlStreamReader>
#include <QtNetwork/QTcpSocket>
#include <QtTest/QtTest>

using namespace FHX;
using namespace FHX::Emulator;


namespace {

// Asks for properties that not all entries have, such as getcontentlength on a folder or
// downloadURL on a plain file, so a reply has both a 200 propstat and one with another status. The
// is-mount-root element declares its own default namespace, so it is found under svNamespace and
// not under DAV:.
const QByteArray listingBody = "<?xml version=\"1.0\" ?>\n"
                               "<d:propfind xmlns:d=\"DAV:\" xmlns:fh=\"" + QByteArray(fhNamespace) + "\">\n"
                               "  <d:prop>\n"
                               "    <d:resourcetype />\n"
                               "    <d:getlastmodified />\n"
                               "    <d:getcontentlength />\n"
                               "    <d:getetag />\n"
                               "    <fh:id />\n"
                               "    <fh:fileid />\n"
                               "    <fh:permissions />\n"
                               "    <fh:checksums />\n"
                               "    <fh:downloadURL />\n"
                               "    <is-mount-root xmlns=\"" + QByteArray(svNamespace) + "\" />\n"
                               "  </d:prop>\n"
                               "</d:propfind>\n";

// One response of a multistatus as a WebDAV client reads it: the href and the
// properties of its 200 propstat, keyed "namespace|name".
struct Entry
{
    // Kept as the server sent it, percent-encoding included, so tests compare it with encoded text
    // such as A%20folder/.
    QString href;
    QMap<QString, QString> properties;
    // Keys, in the same namespace|name form, of the properties from propstats whose status was not
    // 200. A property asked for but in neither container was left out of the answer altogether.
    QStringList missing;
};

// Reads the XML as a stream and holds back the properties of a propstat until its status element
// tells where they belong, so status has to follow prop inside a propstat. The error string is
// written on failure alone; callers pass an empty one and test whether it is still empty. Entries
// completed before an error are returned all the same.
QList<Entry> parseMultistatus(const QByteArray &xml, QString *error)
{
    QList<Entry> entries;
    QXmlStreamReader reader(xml);
    Entry current;
    QMap<QString, QString> propstat;
    QStringList names;
    bool inProp = false;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            // Has to be the first branch: inside prop an element is a property whatever its name
            // or namespace, so even one called href or status must not be taken for the structure
            // around it.
            if (inProp) {
                const QString key = reader.namespaceUri().toString() + QLatin1Char('|') + reader.name().toString();
                names.append(key);
                // Consumes everything up to the property's end tag, so nested elements never reach
                // this loop. For a folder's resourcetype, which holds just an empty collection
                // element, the stored value is an empty string; the key is there but the value
                // says nothing.
                propstat.insert(key, reader.readElementText(QXmlStreamReader::IncludeChildElements));
            } else if (reader.namespaceUri() == QLatin1String("DAV:") && reader.name() == QLatin1String("href")) {
                current.href = reader.readElementText();
            } else if (reader.namespaceUri() == QLatin1String("DAV:") && reader.name() == QLatin1String("prop")) {
                inProp = true;
            } else if (reader.namespaceUri() == QLatin1String("DAV:") && reader.name() == QLatin1String("status")) {
                const QString status = reader.readElementText();
                // Matches the status code and leaves the reason phrase open, so both "HTTP/1.1 200
                // OK" and a 200 with another phrase count as found.
                if (status.startsWith(QLatin1String("HTTP/1.1 200"))) {
                    // Merges into what earlier 200 propstats of the same response gave, so an
                    // entry may have its properties spread over several of them.
                    current.properties.insert(propstat);
                } else {
                    current.missing += names;
                }
                // The next propstat must start empty. Without this, the names found in a 200
                // propstat would be added to the missing list when a 404 propstat follows it.
                propstat.clear();
                names.clear();
            }
        } else if (reader.isEndElement()) {
            // End tags of the properties were already consumed by readElementText, so this one
            // closes the container, and the status element after it is read as structure again.
            if (reader.name() == QLatin1String("prop")) {
                inProp = false;
            } else if (reader.namespaceUri() == QLatin1String("DAV:") && reader.name() == QLatin1String("response")) {
                entries.append(current);
                // A fresh entry, so a response without an href or without found properties does
                // not inherit those of the one before.
                current = Entry();
            }
        }
    }
    // atEnd() is also true after a parse error, so the loop ends the same way for complete,
    // malformed and truncated XML. Asking here is what tells them apart.
    if (reader.hasError()) {
        *error = reader.errorString();
    }
    return entries;
}

// Builds the key under which parseMultistatus files a property of the fhNamespace, for lookups in
// an entry's properties or missing list.
QString fh(const char *name)
{
    return QString::fromLatin1(fhNamespace) + QLatin1Char('|') + QLatin1String(name);
}

// The colon belongs to the namespace name and the bar is the separator, so dav("getetag") gives
// "DAV:|getetag".
QString dav(const char *name)
{
    return QStringLiteral("DAV:|") + QLatin1String(name);
}

} // namespace

// Qt Test runs the private slots as tests, with init() before and cleanup() after each function
// and each data row, so no test sees what another one changed. A data function is called before
// the init() of its rows. It therefore must not use _server, _manager or _dav; rows that need a
// URL or an ETag carry a placeholder that the test itself replaces.
class TestWebDav : public QObject
{
    Q_OBJECT

private:
    // Owns the emulator for one test run. Nodes and trees taken from it are plain pointers and
    // references into it, so they must not outlive cleanup().
    std::unique_ptr<ServerEmulator> _server;
    // Not deleted by this class. It is made from the current server in init() and is of no use
    // once that server is gone.
    QNetworkAccessManager *_manager = nullptr;
    // Alice's WebDAV root, ending in a slash, so relative paths can be appended directly. It is
    // worked out once in init() and does not follow a later change of the server's base path.
    QUrl _dav;

    // The path is relative to alice's root, without a leading slash, and must already be
    // percent-encoded; an empty path means the root itself. The header list is taken by value, so
    // adding the credentials leaves the caller's list alone. A test that needs other credentials,
    // or none, has to call TestClient::send directly, because an Authorization header is added
    // here in any case.
    TestClient::Reply send(const QByteArray &verb, const QString &path, const QByteArray &body = {},
        HeaderList headers = {}, const QByteArray &password = "secret")
    {
        headers.append({"Authorization", TestClient::basicAuthorization(QStringLiteral("alice"), password)});
        return TestClient::send(*_manager, verb, QUrl(_dav.toString() + path), body, headers);
    }

    // Uses Depth 0, so the first entry is the one asked for. Status and parse errors are not
    // reported: a failed request ends up as an empty map and its values as empty strings. Callers
    // comparing two results must therefore check that they are not empty.
    QMap<QString, QString> properties(const QString &path)
    {
        const auto reply = send("PROPFIND", path, listingBody, {{"Depth", "0"}});
        QString error;
        const auto entries = parseMultistatus(reply.body, &error);
        return entries.isEmpty() ? QMap<QString, QString>() : entries.first().properties;
    }

private Q_SLOTS:
    // Builds the tree that the expected values in the tests are written for. Folders come into
    // being through the paths of the files, so the root holds three entries: A folder, Other and
    // range.txt. Adding an entry here changes listing sizes, such as the 4 expected in
    // basePathPrefixesEveryHref.
    void init()
    {
        _server = std::make_unique<ServerEmulator>();
        ServerUser *alice = _server->addUser(QStringLiteral("alice"), "secret", QStringLiteral("Alice Liddell"));
        alice->email = QStringLiteral("alice@example.org");
        // Gives alice a second way in besides her password; the e-mail address above serves as a
        // second login name. Both are used by the authentication rows.
        alice->appPasswords.append("app-token");
        // The name has a space and a non-ASCII letter, so it differs between the tree ("ä b.txt")
        // and a URL ("%C3%A4%20b.txt"). The fixed time makes the getlastmodified text predictable.
        alice->files().writeFile(QStringLiteral("A folder/ä b.txt"), "hello", 1700000000);
        alice->files().writeFile(QStringLiteral("A folder/Sub/deep.txt"), "deep");
        alice->files().writeFile(QStringLiteral("Other/o.txt"), "other");
        // Ten bytes in which each digit equals its own offset, so the expected part of a range
        // request can be read straight from the range: bytes 2-4 are "234".
        alice->files().writeFile(QStringLiteral("range.txt"), "0123456789");
        _manager = _server->createAccessManager(_server.get());
        _dav = ServerEmulator::davUrl(_server->inProcessUrl(), QStringLiteral("alice"));
    }

    // Qt Test calls this after a failed test too, so a listening socket or a planted lock does not
    // reach the next run.
    void cleanup()
    {
        _server.reset();
    }

    // Needs a curl program in the search path. The server's own certificate is written to a file
    // and given to curl as its CA, so the TLS connection is verified instead of switching the
    // check off. The reply is then parsed and compared with the nodes in the tree.
    void listingParsesInAWebDavClient()
    {
        // The socket face over HTTPS, read by an independent client.
        const QUrl base = _server->listen(LoopbackServer::Scheme::Https);
        QVERIFY(!base.isEmpty());
        QTemporaryDir dir;
        QFile certificate(dir.filePath(QStringLiteral("cert.pem")));
        QVERIFY(certificate.open(QIODevice::WriteOnly));
        certificate.write(_server->certificate().toPem());
        // Closing flushes the buffered data; curl opens the file by name and would otherwise find
        // it empty or cut short. The same goes for the request body below.
        certificate.close();
        QFile body(dir.filePath(QStringLiteral("body.xml")));
        QVERIFY(body.open(QIODevice::WriteOnly));
        body.write(listingBody);
        body.close();

        const QString url = ServerEmulator::davUrl(base, QStringLiteral("alice")).toString() + QStringLiteral("A%20folder/");
        QProcess curl;
        // --data-binary sends the body unchanged, line breaks included. The -w format adds a
        // newline, the status code and the content type after the reply, so one output stream
        // carries both the XML and the facts about it.
        curl.start(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("--cacert"), certificate.fileName(),
                                             QStringLiteral("-u"), QStringLiteral("alice:secret"), QStringLiteral("-X"),
                                             QStringLiteral("PROPFIND"), QStringLiteral("-H"), QStringLiteral("Depth: 1"),
                                             QStringLiteral("--data-binary"), QLatin1Char('@') + body.fileName(),
                                             QStringLiteral("-w"), QStringLiteral("\n%{http_code} %{content_type}"), url});
        // The server answers from this thread's event loop while curl runs.
        QTRY_VERIFY_WITH_TIMEOUT(curl.state() == QProcess::NotRunning, 20000);
        QCOMPARE(curl.exitCode(), 0);
        QByteArray output = curl.readAllStandardOutput();
        // The last newline in the output is the one written by -w, however many the XML itself
        // has. What follows it is "207 application/xml; charset=utf-8", and cutting there leaves
        // the bare XML for the parser.
        const qsizetype lastLine = output.lastIndexOf('\n');
        const QByteArray trailer = output.mid(lastLine + 1);
        output.truncate(lastLine);
        QCOMPARE(trailer, QByteArray("207 application/xml; charset=utf-8"));

        QString error;
        const QList<Entry> entries = parseMultistatus(output, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // Depth 1 gives the folder itself and its direct children Sub and ä b.txt. The file
        // deep.txt is two levels down and must not show up. The entries are then addressed by
        // position, so the order folder, sub-folder, file is checked as well.
        QCOMPARE(entries.size(), 3);
        QCOMPARE(entries.at(0).href, QStringLiteral("/remote.php/dav/files/alice/A%20folder/"));
        QCOMPARE(entries.at(1).href, QStringLiteral("/remote.php/dav/files/alice/A%20folder/Sub/"));
        QCOMPARE(entries.at(2).href, QStringLiteral("/remote.php/dav/files/alice/A%20folder/%C3%A4%20b.txt"));

        const Entry &folder = entries.at(1);
        // Checks for the key alone, because the text of a resourcetype is empty even for a folder.
        // collectionsAreMarkedAsSuch() looks at the element inside it.
        QVERIFY(folder.properties.contains(dav("resourcetype")));
        QCOMPARE(folder.properties.value(fh("permissions")), QStringLiteral("RGDNVCK"));
        // A folder has no content length, so the property has to come back in a propstat with a
        // status other than 200 and not with an empty or zero value.
        QVERIFY(folder.missing.contains(dav("getcontentlength")));

        const Entry &file = entries.at(2);
        const FileNode *node = _server->user(QStringLiteral("alice"))->files().find(QStringLiteral("A folder/ä b.txt"));
        QCOMPARE(file.properties.value(dav("getcontentlength")), QStringLiteral("5"));
        // The node stores its ETag without quotes, while the property carries it with quotes. The
        // same difference applies wherever a header is compared with node->etag.
        QCOMPARE(file.properties.value(dav("getetag")), QLatin1Char('"') + QString::fromLatin1(node->etag) + QLatin1Char('"'));
        // The time 1700000000 given in init() is 19675 full days after the epoch, which is 14
        // November 2023, plus 80000 seconds, which is 22:13:20.
        QCOMPARE(file.properties.value(dav("getlastmodified")), QStringLiteral("Tue, 14 Nov 2023 22:13:20 GMT"));
        QCOMPARE(file.properties.value(fh("fileid")), QString::number(node->fileId));
        QCOMPARE(file.properties.value(fh("id")), _server->state().longFileId(node->fileId));
        QCOMPARE(file.properties.value(fh("permissions")), QStringLiteral("RGDNVW"));
        QCOMPARE(file.properties.value(QString::fromLatin1(svNamespace) + QStringLiteral("|is-mount-root")), QStringLiteral("false"));
        QVERIFY(file.missing.contains(fh("downloadURL")));
    }

    // Compares raw bytes, because parseMultistatus keeps just the text of a property and the
    // collection element has none. The check therefore also depends on the d: prefix, on
    // resourcetype being the first property as in the request, and on the lack of white space
    // between the elements.
    void collectionsAreMarkedAsSuch()
    {
        const auto reply = send("PROPFIND", QString(), listingBody, {{"Depth", "1"}});
        QCOMPARE(reply.status, 207);
        QVERIFY(reply.body.contains("<d:href>/remote.php/dav/files/alice/Other/</d:href><d:propstat><d:prop><d:resourcetype><d:collection/></d:resourcetype>"));
    }

    // Changes a file two folders down and expects new ETags along the whole path to the root, and
    // the old ones beside that path. A sync client relies on this: it can skip a folder whose ETag
    // is unchanged without listing it.
    void contentChangeGivesNewEtagsUpToTheRoot()
    {
        // Fetches the ETag at the moment of the call. Despite its name it is used before the
        // change to fill the map and after it to get the new value.
        const auto before = [this](const QString &path) { return properties(path).value(dav("getetag")); };
        const QStringList changed = {QString(), QStringLiteral("A%20folder/"), QStringLiteral("A%20folder/Sub/"),
            QStringLiteral("A%20folder/Sub/deep.txt")};
        const QStringList unchanged = {QStringLiteral("Other/"), QStringLiteral("Other/o.txt"), QStringLiteral("A%20folder/%C3%A4%20b.txt")};
        QMap<QString, QString> etags;
        for (const QString &path : changed + unchanged) {
            etags.insert(path, before(path));
            // Rules out failed listings: two empty strings would be equal and would let the
            // unchanged paths pass without having been compared.
            QVERIFY(!etags.value(path).isEmpty());
        }

        // 204 stands for overwriting an existing file; a PUT that creates one answers 201, as in
        // putKeepsModificationTimeAndChecksum().
        QCOMPARE(send("PUT", QStringLiteral("A%20folder/Sub/deep.txt"), "deeper").status, 204);

        for (const QString &path : changed) {
            QVERIFY2(before(path) != etags.value(path), qPrintable(path));
        }
        for (const QString &path : unchanged) {
            QCOMPARE(before(path), etags.value(path));
        }
    }

    void authentication_data()
    {
        QTest::addColumn<QByteArray>("authorization");
        QTest::addColumn<int>("status");

        // An empty value means that the test sends no Authorization header at all, which is a
        // different case from sending wrong credentials.
        QTest::newRow("no credentials are challenged") << QByteArray() << 401;
        QTest::newRow("a wrong password is challenged")
            << TestClient::basicAuthorization(QStringLiteral("alice"), "wrong") << 401;
        QTest::newRow("an unknown user is challenged")
            << TestClient::basicAuthorization(QStringLiteral("mallory"), "secret") << 401;
        QTest::newRow("the password logs in") << TestClient::basicAuthorization(QStringLiteral("alice"), "secret") << 207;
        QTest::newRow("an app password logs in")
            << TestClient::basicAuthorization(QStringLiteral("alice"), "app-token") << 207;
        QTest::newRow("the e-mail address logs in")
            << TestClient::basicAuthorization(QStringLiteral("alice@example.org"), "secret") << 207;
    }

    // Calls TestClient::send directly, since the send() helper would add alice's valid credentials
    // to each request. The success rows expect 207, the normal status of a PROPFIND, because the
    // request itself is the same in all rows.
    void authentication()
    {
        QFETCH(QByteArray, authorization);
        QFETCH(int, status);

        HeaderList headers = {{"Depth", "0"}};
        if (!authorization.isEmpty()) {
            headers.append({"Authorization", authorization});
        }
        const auto reply = TestClient::send(*_manager, "PROPFIND", _dav, listingBody, headers);
        QCOMPARE(reply.status, status);
        if (status == 401) {
            QCOMPARE(reply.error, QNetworkReply::AuthenticationRequiredError);
            // Compares just the scheme and the start of the realm. Without this header a client
            // would not learn from the 401 how to log in.
            QVERIFY(reply.header("WWW-Authenticate").startsWith("Basic realm="));
        }
    }

    // The user bob is created first, so the 404 cannot come from an unknown user. The answer is
    // 404 and not 403, so alice cannot tell from it whether bob's folder exists. Her own listing
    // before it shows that her credentials work.
    void otherUsersFilesAreNotVisible()
    {
        _server->addUser(QStringLiteral("bob"), "bobpw");
        const auto reply = send("PROPFIND", QString(), listingBody, {{"Depth", "0"}}, "secret");
        QCOMPARE(reply.status, 207);
        const auto foreign = TestClient::send(*_manager, "PROPFIND", ServerEmulator::davUrl(_server->inProcessUrl(), QStringLiteral("bob")),
            listingBody, {{"Depth", "0"}, {"Authorization", TestClient::basicAuthorization(QStringLiteral("alice"), "secret")}});
        QCOMPARE(foreign.status, 404);
    }

    void getWithRange_data()
    {
        QTest::addColumn<QByteArray>("range");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("contentRange");

        QTest::newRow("no range gives the whole file") << QByteArray() << 200 << QByteArray("0123456789") << QByteArray();
        // Both ends of a Content-Range are inclusive offsets. From offset 4 of a 10-byte file the
        // last one is 9, so six bytes come back and the header reads 4-9/10.
        QTest::newRow("an open range resumes at its start") << QByteArray("bytes=4-") << 206 << QByteArray("456789")
                                                            << QByteArray("bytes 4-9/10");
        QTest::newRow("a closed range gives its bytes") << QByteArray("bytes=2-4") << 206 << QByteArray("234")
                                                        << QByteArray("bytes 2-4/10");
        // A suffix counts from the end: the last 3 of 10 bytes start at offset 10 - 3 = 7.
        QTest::newRow("a suffix range gives the last bytes") << QByteArray("bytes=-3") << 206 << QByteArray("789")
                                                             << QByteArray("bytes 7-9/10");
        // The last valid offset is 9, so a start of 10 is the first one that cannot be met. The
        // refusal carries the size after a star, from which a client can see how long the file is.
        QTest::newRow("a range past the end is refused") << QByteArray("bytes=10-") << 416 << QByteArray()
                                                         << QByteArray("bytes */10");
        // The number has twenty nines and is larger than an unsigned 64-bit integer can hold. It
        // has to be refused like an offset past the end, not wrapped around or read as zero, which
        // would give the wrong bytes.
        QTest::newRow("a start too large for any number is refused")
            << QByteArray("bytes=99999999999999999999-") << 416 << QByteArray() << QByteArray("bytes */10");
        QTest::newRow("a suffix too large for any number is refused")
            << QByteArray("bytes=-99999999999999999999") << 416 << QByteArray() << QByteArray("bytes */10");
        // A range whose end lies before its start does not count as a range, so the whole file is
        // sent with 200 and without Content-Range, unlike the 416 of a range that is valid but out
        // of reach.
        QTest::newRow("an inverted range is ignored") << QByteArray("bytes=5-2") << 200 << QByteArray("0123456789")
                                                      << QByteArray();
    }

    void getWithRange()
    {
        QFETCH(QByteArray, range);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, contentRange);

        HeaderList headers;
        if (!range.isEmpty()) {
            headers.append({"Range", range});
        }
        const auto reply = send("GET", QStringLiteral("range.txt"), {}, headers);
        QCOMPARE(reply.status, status);
        QCOMPARE(reply.header("Content-Range"), contentRange);
        // The body column is left empty in the 416 rows and is not compared there. For 200 and 206
        // the ETag must be that of the whole file, so that a client resuming a download can tell
        // whether the parts belong together.
        if (status < 400) {
            QCOMPARE(reply.body, body);
            const FileNode *node = _server->user(QStringLiteral("alice"))->files().find(QStringLiteral("range.txt"));
            QCOMPARE(reply.header("ETag"), '"' + node->etag + '"');
            QCOMPARE(reply.header("FH-ETag"), '"' + node->etag + '"');
        }
    }

    // Follows one upload through each place where its data shows up again: the PUT answer, the
    // node, the download headers and the listing. The time 1600000000 is 18518 days plus 44800
    // seconds, hence 13 September 2020 at 12:26:40.
    void putKeepsModificationTimeAndChecksum()
    {
        const QByteArray checksum = "SHA1:" + QCryptographicHash::hash("new content", QCryptographicHash::Sha1).toHex();
        const auto reply = send("PUT", QStringLiteral("A%20folder/new.txt"), "new content",
            {{"X-FH-Mtime", "1600000000"}, {"FH-Checksum", checksum}});
        QCOMPARE(reply.status, 201);
        QCOMPARE(reply.header("X-FH-MTime"), QByteArray("accepted"));
        const FileNode *node = _server->user(QStringLiteral("alice"))->files().find(QStringLiteral("A folder/new.txt"));
        // Checked before the node is used, so a failed upload ends the test here instead of
        // dereferencing a null pointer.
        QVERIFY(node);
        QCOMPARE(reply.header("FH-FileId"), _server->state().longFileId(node->fileId).toLatin1());
        QCOMPARE(reply.header("ETag"), '"' + node->etag + '"');

        const auto download = send("GET", QStringLiteral("A%20folder/new.txt"));
        QCOMPARE(download.body, QByteArray("new content"));
        QCOMPARE(download.header("FH-Checksum"), checksum);
        const auto listed = properties(QStringLiteral("A%20folder/new.txt"));
        QCOMPARE(listed.value(dav("getlastmodified")), QStringLiteral("Sun, 13 Sep 2020 12:26:40 GMT"));
        QCOMPARE(listed.value(fh("checksums")), QString::fromLatin1(checksum));
    }

    void conditionalPut_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<bool>("currentEtag");
        QTest::addColumn<int>("status");

        QTest::newRow("the current ETag overwrites") << QByteArray("If-Match") << true << 204;
        QTest::newRow("a stale ETag fails the precondition") << QByteArray("If-Match") << false << 412;
        // The currentEtag column has no effect in this row, because the test sends a star for
        // If-None-Match. The file exists, so the condition that nothing is there fails.
        QTest::newRow("If-None-Match star refuses to overwrite") << QByteArray("If-None-Match") << false << 412;
    }

    void conditionalPut()
    {
        QFETCH(QByteArray, header);
        QFETCH(bool, currentEtag);
        QFETCH(int, status);

        const FileNode *node = _server->user(QStringLiteral("alice"))->files().find(QStringLiteral("range.txt"));
        // Puts the quotes around the ETag, since the comparison includes them: a stale value is
        // sent as "stale" with its quotes. The value is taken before the PUT, which gives the file
        // a new ETag.
        const QByteArray value = header == "If-None-Match" ? QByteArray("*") : '"' + (currentEtag ? node->etag : QByteArray("stale")) + '"';
        QCOMPARE(send("PUT", QStringLiteral("range.txt"), "changed", {{header, value}}).status, status);
        // Reads the file back in both cases, so a request that answers 412 but has already written
        // its content is noticed.
        QCOMPARE(send("GET", QStringLiteral("range.txt")).body, status == 204 ? QByteArray("changed") : QByteArray("0123456789"));
    }

    // A single sequence in which later steps need the earlier ones: the folder New made by MKCOL
    // is the target of the MOVE, and the moved file is the one deleted into the trash. The tree is
    // held by reference, so each find() sees the state after the latest request.
    void mkcolMoveAndDelete()
    {
        FileTree &files = _server->user(QStringLiteral("alice"))->files();
        const auto created = send("MKCOL", QStringLiteral("New"));
        QCOMPARE(created.status, 201);
        QCOMPARE(created.header("FH-FileId"), _server->state().longFileId(files.find(QStringLiteral("New"))->fileId).toLatin1());
        // 405 says that the name is already taken, and 409 below that the parent folder does not
        // exist. MKCOL creates one level and does not fill in missing parents.
        QCOMPARE(send("MKCOL", QStringLiteral("New")).status, 405);
        QCOMPARE(send("MKCOL", QStringLiteral("Missing/New")).status, 409);

        // Remembered before the move, because the file must keep its id under the new name. That
        // is how a client can tell a rename from a deletion plus a new file.
        const qint64 fileId = files.find(QStringLiteral("Other/o.txt"))->fileId;
        // Destination is sent as an absolute path, not a full URL, and is percent-encoded. The
        // tree is then asked for the decoded name "moved o.txt".
        const QByteArray destination = _dav.path(QUrl::FullyEncoded).toLatin1() + "New/moved%20o.txt";
        QCOMPARE(send("MOVE", QStringLiteral("Other/o.txt"), {}, {{"Destination", destination}}).status, 201);
        QVERIFY(!files.find(QStringLiteral("Other/o.txt")));
        QCOMPARE(files.find(QStringLiteral("New/moved o.txt"))->fileId, fileId);

        QCOMPARE(send("DELETE", QStringLiteral("New/moved%20o.txt")).status, 204);
        QCOMPARE(files.trash().size(), size_t(1));
        QCOMPARE(files.trash().front().originalPath, QStringLiteral("New/moved o.txt"));
        // With this header the file is deleted for good: the trash still holds the one entry from
        // the DELETE before, while the file itself is gone.
        QCOMPARE(send("DELETE", QStringLiteral("range.txt"), {}, {{"X-SV-Skip-Trashbin", "true"}}).status, 204);
        QCOMPARE(files.trash().size(), size_t(1));
        QVERIFY(!files.find(QStringLiteral("range.txt")));
        QCOMPARE(send("DELETE", QStringLiteral("range.txt")).status, 404);
    }

    // Takes rights away from both the folder and the file. New entries such as Other/new.txt and
    // Other/Sub have no node of their own, so the folder's permissions must stop them. The GET at
    // the end shows that reading still works and that the refused PUT and DELETE left the content
    // as it was.
    void missingPermissionsAreEnforced()
    {
        FileTree &files = _server->user(QStringLiteral("alice"))->files();
        files.find(QStringLiteral("Other"))->permissions = QStringLiteral("RG");
        files.find(QStringLiteral("Other/o.txt"))->permissions = QStringLiteral("RG");
        QCOMPARE(send("PUT", QStringLiteral("Other/o.txt"), "x").status, 403);
        QCOMPARE(send("PUT", QStringLiteral("Other/new.txt"), "x").status, 403);
        QCOMPARE(send("MKCOL", QStringLiteral("Other/Sub")).status, 403);
        QCOMPARE(send("DELETE", QStringLiteral("Other/o.txt")).status, 403);
        QCOMPARE(send("GET", QStringLiteral("Other/o.txt")).body, QByteArray("other"));
    }

    // Walks through a user lock from a refused attempt to a second unlock. The node pointer is
    // kept throughout, since the server changes the node in place and its new ETag can be read
    // from it.
    void lockAndUnlock()
    {
        FileTree &files = _server->user(QStringLiteral("alice"))->files();
        FileNode *node = files.find(QStringLiteral("range.txt"));

        QCOMPARE(send("LOCK", QStringLiteral("range.txt"), {}, {{"X-User-Lock", "1"}, {"If-Match", "\"stale\""}}).status, 412);
        // A copy, so it keeps the old value when locking changes the node's ETag.
        const QByteArray etag = node->etag;
        const auto locked = send("LOCK", QStringLiteral("range.txt"), {},
            {{"X-User-Lock", "1"}, {"X-User-Lock-Type", "0"}, {"If-Match", '"' + etag + '"'}});
        QCOMPARE(locked.status, 200);
        QVERIFY(locked.body.contains("<sv:lock>1</sv:lock>"));
        QVERIFY(locked.body.contains("<sv:lock-owner>alice</sv:lock-owner>"));
        QVERIFY(locked.body.contains("<sv:lock-owner-displayname>Alice Liddell</sv:lock-owner-displayname>"));
        // Locking counts as a change of the file. A client holding the old ETag would fail its
        // next If-Match, so the new one has to be in the LOCK answer, where its quotes appear
        // escaped as &quot;.
        QVERIFY(node->etag != etag);
        QVERIFY(locked.body.contains(QByteArray("<d:getetag>&quot;" + node->etag + "&quot;</d:getetag>")));
        // Asks for two properties in a fixed order, which lets the next check look for the two
        // elements side by side in the raw reply.
        const QByteArray lockQuery = "<?xml version=\"1.0\" ?>\n<d:propfind xmlns:d=\"DAV:\">\n  <d:prop>\n"
                                     "    <lock xmlns=\"" + QByteArray(svNamespace) + "\" />\n"
                                     "    <lock-owner xmlns=\"" + QByteArray(svNamespace) + "\" />\n  </d:prop>\n</d:propfind>\n";
        const auto listed = send("PROPFIND", QStringLiteral("range.txt"), lockQuery, {{"Depth", "0"}});
        QVERIFY(listed.body.contains("<sv:lock>1</sv:lock><sv:lock-owner>alice</sv:lock-owner>"));

        QCOMPARE(send("UNLOCK", QStringLiteral("range.txt"), {}, {{"X-User-Lock", "1"}}).status, 200);
        const auto again = send("UNLOCK", QStringLiteral("range.txt"), {}, {{"X-User-Lock", "1"}});
        // Unlocking a file that is not locked is an error for this server, but the body still
        // reports the state as lock 0, so a client can bring its own view up to date.
        QCOMPARE(again.status, 412);
        QVERIFY(again.body.contains("<sv:lock>0</sv:lock>"));
    }

    // The rows separate two refusals. 412 means that the If header was understood and its
    // condition is false; 423 means that no usable token was offered for the lock. In both cases
    // the file must stay.
    void tokenLockNeedsItsTokenForTheResource_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("owner");
        QTest::addColumn<QByteArray>("ifHeader");
        QTest::addColumn<int>("status");

        // "{dav}" stands for the user's WebDAV URL, "{path}" for its path.
        const QByteArray file = "A%20folder/%C3%A4%20b.txt";
        const QByteArray alice = "alice";
        QTest::newRow("the token tagged with the file's URL unlocks")
            << QByteArray("DELETE") << QString(alice) << QByteArray("<{dav}" + file + "> (<opaquelocktoken:tok-1>)") << 204;
        QTest::newRow("the token tagged with the file's absolute path unlocks")
            << QByteArray("DELETE") << QString(alice) << QByteArray("<{path}" + file + "> (<opaquelocktoken:tok-1>)") << 204;
        QTest::newRow("an untagged token applies to the request's own target")
            << QByteArray("DELETE") << QString(alice) << QByteArray("(<opaquelocktoken:tok-1>)") << 204;
        // The lists for one resource are alternatives: the first, with token x, fails, the second,
        // with tok-1, holds, and one is enough.
        QTest::newRow("the token in a later list of the file unlocks")
            << QByteArray("DELETE") << QString(alice)
            << QByteArray("<{dav}" + file + "> (<opaquelocktoken:x>) (<opaquelocktoken:tok-1>)") << 204;
        // Every resource the header names must hold one of its lists.
        QTest::newRow("a list of another resource that cannot hold fails the request")
            << QByteArray("DELETE") << QString(alice)
            << QByteArray("<{dav}Other/o.txt> (<opaquelocktoken:x>) <{dav}" + file + "> (<opaquelocktoken:tok-1>)") << 412;
        // Conditions inside one list must hold together, so a matching token does not help beside
        // an ETag that differs.
        QTest::newRow("the token beside an entity tag the file does not have fails the request")
            << QByteArray("DELETE") << QString(alice) << QByteArray("<{dav}" + file + "> (<opaquelocktoken:tok-1> [\"etag\"])") << 412;
        QTest::newRow("the token moves the file too")
            << QByteArray("MOVE") << QString(alice) << QByteArray("<{dav}" + file + "> (<opaquelocktoken:tok-1>)") << 201;
        // A token no lock of the resource holds is a condition that fails.
        QTest::newRow("a tag naming another resource fails the condition")
            << QByteArray("DELETE") << QString(alice) << QByteArray("<{dav}%C3%A4%20b.txt> (<opaquelocktoken:tok-1>)") << 412;
        QTest::newRow("a tag on another host names the path on this server")
            << QByteArray("DELETE") << QString(alice) << QByteArray("<https://elsewhere.invalid{path}" + file + "> (<opaquelocktoken:tok-1>)") << 204;
        QTest::newRow("another token fails the condition")
            << QByteArray("DELETE") << QString(alice) << QByteArray("(<opaquelocktoken:tok-2>)") << 412;
        QTest::newRow("a negated token of the lock fails the condition")
            << QByteArray("DELETE") << QString(alice) << QByteArray("(Not <opaquelocktoken:tok-1>)") << 412;
        // The first list holds because the file has no lock with tok-2, but it names no token that
        // opens the lock. The second list supplies tok-1, and with it the DELETE goes through.
        QTest::newRow("a negated token and the token unlock")
            << QByteArray("DELETE") << QString(alice) << QByteArray("(Not <opaquelocktoken:tok-2>) (<opaquelocktoken:tok-1>)") << 204;
        // Text that is not inside a parenthesised list is no condition, so nothing can fail with
        // 412. The request is treated as if it had no token and stops at the lock. The unclosed
        // list in the next row has the same result.
        QTest::newRow("the bare token outside a list does not unlock")
            << QByteArray("DELETE") << QString(alice) << QByteArray("tok-1") << 423;
        QTest::newRow("an unclosed list does not unlock")
            << QByteArray("DELETE") << QString(alice) << QByteArray("(<opaquelocktoken:tok-1>") << 423;
        QTest::newRow("no If header does not unlock") << QByteArray("MOVE") << QString(alice) << QByteArray() << 423;
        // Knowing the token is not enough: the lock belongs to bob, and the request is made as
        // alice.
        QTest::newRow("another user's token lock stays closed")
            << QByteArray("DELETE") << QStringLiteral("bob") << QByteArray("(<opaquelocktoken:tok-1>)") << 423;
    }

    // Plants the lock directly in the node instead of sending a LOCK request, so that owner and
    // token are the fixed values the rows were written for. It then fills in the placeholders,
    // sends the one request and checks whether the file is still there.
    void tokenLockNeedsItsTokenForTheResource()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, owner);
        QFETCH(QByteArray, ifHeader);
        QFETCH(int, status);

        FileTree &files = _server->user(QStringLiteral("alice"))->files();
        FileNode *node = files.find(QStringLiteral("A folder/ä b.txt"));
        node->lock.locked = true;
        node->lock.ownerType = LockInfo::TokenLock;
        node->lock.owner = owner;
        node->lock.token = QStringLiteral("tok-1");
        // Taken from the server's own clock, which is also the one a lock's age is measured
        // against; see the expiry check in anotherUsersLockBlocks().
        node->lock.time = _server->state().now();

        ifHeader.replace("{dav}", _dav.toEncoded());
        ifHeader.replace("{path}", _dav.path(QUrl::FullyEncoded).toLatin1());
        HeaderList headers;
        if (!ifHeader.isEmpty()) {
            headers.append({"If", ifHeader});
        }
        // A MOVE needs a target. It is a new name in the root, so neither an existing file nor a
        // missing folder can influence the status.
        if (method == "MOVE") {
            headers.append({"Destination", _dav.path(QUrl::FullyEncoded).toLatin1() + "moved.txt"});
        }
        QCOMPARE(send(method, QStringLiteral("A%20folder/%C3%A4%20b.txt"), {}, headers).status, status);
        // The file must be gone exactly when the request succeeded, so a refusal that still
        // deletes or moves fails, and so does a success that changes nothing.
        QCOMPARE(files.find(QStringLiteral("A folder/ä b.txt")) == nullptr, status != 423 && status != 412);
    }

    // Alice owns the file, yet bob's lock stops her from locking, writing, deleting and unlocking.
    // The refused LOCK names the holder, so a client can show who has the file open.
    void anotherUsersLockBlocks()
    {
        FileNode *node = _server->user(QStringLiteral("alice"))->files().find(QStringLiteral("range.txt"));
        node->lock.locked = true;
        node->lock.owner = QStringLiteral("bob");
        node->lock.ownerDisplayName = QStringLiteral("Bob Builder");
        node->lock.time = _server->state().now();

        const auto refused = send("LOCK", QStringLiteral("range.txt"), {}, {{"X-User-Lock", "1"}});
        QCOMPARE(refused.status, 423);
        QVERIFY(refused.body.contains("<sv:lock-owner-displayname>Bob Builder</sv:lock-owner-displayname>"));
        QCOMPARE(send("PUT", QStringLiteral("range.txt"), "mine").status, 423);
        QCOMPARE(send("DELETE", QStringLiteral("range.txt")).status, 423);
        QCOMPARE(send("UNLOCK", QStringLiteral("range.txt"), {}, {{"X-User-Lock", "1"}}).status, 423);

        // An expired lock no longer counts.
        node->lock.timeout = 60;
        // Moves the server's clock instead of waiting. With a timeout of 60 seconds, 61 seconds
        // after the lock was taken is past its end, and alice's PUT goes through although the lock
        // was never released.
        _server->state().setClock(node->lock.time + 61);
        QCOMPARE(send("PUT", QStringLiteral("range.txt"), "mine").status, 204);
    }

    // "(etag)" is a marker for the file's current ETag, which does not exist yet when the rows are
    // built. The two dates lie on either side of the file's time, one day before and the midnight
    // after it.
    void conditionalGet_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<int>("status");

        // range.txt is rewritten with the time 1700000000 (Tue, 14 Nov 2023 22:13:20 GMT).
        QTest::newRow("If-None-Match with the current ETag is not modified") << QByteArray("If-None-Match") << QByteArray("(etag)") << 304;
        QTest::newRow("If-None-Match with a stale ETag gets the file") << QByteArray("If-None-Match") << QByteArray("\"stale\"") << 200;
        QTest::newRow("If-None-Match star is not modified") << QByteArray("If-None-Match") << QByteArray("*") << 304;
        QTest::newRow("If-Match with a stale ETag fails") << QByteArray("If-Match") << QByteArray("\"stale\"") << 412;
        QTest::newRow("If-Match with the current ETag gets the file") << QByteArray("If-Match") << QByteArray("(etag)") << 200;
        QTest::newRow("If-Modified-Since after the change is not modified")
            << QByteArray("If-Modified-Since") << QByteArray("Wed, 15 Nov 2023 00:00:00 GMT") << 304;
        QTest::newRow("If-Modified-Since before the change gets the file")
            << QByteArray("If-Modified-Since") << QByteArray("Mon, 13 Nov 2023 00:00:00 GMT") << 200;
    }

    void conditionalGet()
    {
        QFETCH(QByteArray, header);
        QFETCH(QByteArray, value);
        QFETCH(int, status);

        FileTree &files = _server->user(QStringLiteral("alice"))->files();
        // init() writes this file without a time, so it is written again with a known one for the
        // If-Modified-Since rows. The ETag is read after that, so it is the one the server will
        // compare.
        files.writeFile(QStringLiteral("range.txt"), "0123456789", 1700000000);
        const QByteArray etag = files.find(QStringLiteral("range.txt"))->etag;
        if (value == "(etag)") {
            value = '"' + etag + '"';
        }
        const auto reply = send("GET", QStringLiteral("range.txt"), {}, {{header, value}});
        QCOMPARE(reply.status, status);
        if (status == 200) {
            QCOMPARE(reply.body, QByteArray("0123456789"));
        } else if (status == 304) {
            // A 304 has no body, since the client already has the content, but it repeats the ETag
            // so the client can match it to its stored copy.
            QCOMPARE(reply.body, QByteArray());
            QCOMPARE(reply.header("ETag"), '"' + etag + '"');
        }
    }

    void changesHonourIfMatch_data()
    {
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<bool>("currentEtag");
        QTest::addColumn<int>("status");

        QTest::newRow("DELETE with a stale ETag keeps the file") << QByteArray("DELETE") << false << 412;
        QTest::newRow("DELETE with the current ETag deletes") << QByteArray("DELETE") << true << 204;
        QTest::newRow("MOVE with a stale ETag keeps the file") << QByteArray("MOVE") << false << 412;
        QTest::newRow("MOVE with the current ETag moves") << QByteArray("MOVE") << true << 201;
    }

    void changesHonourIfMatch()
    {
        QFETCH(QByteArray, verb);
        QFETCH(bool, currentEtag);
        QFETCH(int, status);

        FileTree &files = _server->user(QStringLiteral("alice"))->files();
        // Read before the request, because afterwards the file may be deleted or moved. The word
        // stale cannot be mistaken for the current value and stands for a client that missed a
        // change.
        const QByteArray etag = currentEtag ? files.find(QStringLiteral("range.txt"))->etag : QByteArray("stale");
        HeaderList headers = {{"If-Match", '"' + etag + '"'}};
        if (verb == "MOVE") {
            headers.append({"Destination", _dav.path(QUrl::FullyEncoded).toLatin1() + "moved.txt"});
        }
        QCOMPARE(send(verb, QStringLiteral("range.txt"), {}, headers).status, status);
        // The old path must be empty after a 204 or 201 and still hold the file after a 412.
        QCOMPARE(files.find(QStringLiteral("range.txt")) != nullptr, status == 412);
    }

    // How the servers answer, row by row: conditions before the method's own
    // checks, ETags only for files, locks below a folder, the order of a
    // MOVE's checks, and what the answers leave out. In header values
    // "{etag:P}" is the ETag of P as the server writes it, "{bare:P}" the
    // same without quotes, "{dav}" the user's WebDAV URL and "{path}" its
    // path.
    void answersAsTheServersDo_data()
    {
        // Path is sent in the URL and so is percent-encoded, while lockedByAnother, stays and the
        // P in a placeholder are decoded paths in the tree. That is why one row can have both
        // A%20folder and "A folder/Sub/deep.txt".
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<HeaderList>("headers");
        // A file another user holds a lock on; empty for none.
        QTest::addColumn<QString>("lockedByAnother");
        QTest::addColumn<int>("status");
        // An entry that must still be there afterwards; empty for none.
        QTest::addColumn<QString>("stays");
        // Headers the answer must not carry.
        QTest::addColumn<QByteArrayList>("absent");

        const QByteArrayList none;
        const QByteArrayList noEtag{"ETag", "FH-ETag"};
        // Builds a Destination header with the path placeholder in front, so rows need just the
        // encoded target relative to alice's root.
        const auto to = [](const QByteArray &destination) { return QPair<QByteArray, QByteArray>("Destination", "{path}" + destination); };

        // Preconditions.
        QTest::newRow("If-Match with the file's exact quoted ETag holds")
            << QByteArray("PUT") << QStringLiteral("range.txt") << HeaderList{{"If-Match", "{etag:range.txt}"}} << QString() << 204
            << QString() << none;
        // The folder does have an ETag in listings, and the row sends that very value. It still
        // fails, because for conditions a folder counts as having none. The star in a later row
        // holds, since it asks merely whether the entry exists.
        QTest::newRow("If-Match with a folder's own ETag fails a DELETE: only files have one for conditions")
            << QByteArray("DELETE") << QStringLiteral("Other") << HeaderList{{"If-Match", "{etag:Other}"}} << QString() << 412
            << QStringLiteral("Other/o.txt") << none;
        QTest::newRow("If-Match with a folder's own ETag fails a MOVE")
            << QByteArray("MOVE") << QStringLiteral("Other") << HeaderList{{"If-Match", "{etag:Other}"}, to("Moved")} << QString()
            << 412 << QStringLiteral("Other/o.txt") << none;
        QTest::newRow("If-Match star holds on a file")
            << QByteArray("DELETE") << QStringLiteral("range.txt") << HeaderList{{"If-Match", "*"}} << QString() << 204 << QString() << none;
        QTest::newRow("If-Match star holds on a folder")
            << QByteArray("DELETE") << QStringLiteral("Other") << HeaderList{{"If-Match", "*"}} << QString() << 204 << QString() << none;
        QTest::newRow("If-Match on a missing entry fails before the DELETE's 404")
            << QByteArray("DELETE") << QStringLiteral("missing.txt") << HeaderList{{"If-Match", "\"x\""}} << QString() << 412 << QString()
            << none;
        QTest::newRow("If-Match on a missing source fails before the MOVE's 404")
            << QByteArray("MOVE") << QStringLiteral("missing.txt") << HeaderList{{"If-Match", "\"x\""}, to("moved.txt")} << QString()
            << 412 << QString() << none;
        QTest::newRow("If-Match on a missing entry fails before the PUT's 409 for a missing folder")
            << QByteArray("PUT") << QStringLiteral("Missing/new.txt") << HeaderList{{"If-Match", "*"}} << QString() << 412 << QString()
            << none;
        // The placeholder without quotes gives the right characters but not the quotes around
        // them. The comparison covers the whole quoted text, so this counts as another ETag.
        QTest::newRow("an unquoted ETag is not the quoted one")
            << QByteArray("PUT") << QStringLiteral("range.txt") << HeaderList{{"If-Match", "{bare:range.txt}"}} << QString() << 412
            << QString() << none;
        QTest::newRow("a weak ETag is not the strong one")
            << QByteArray("DELETE") << QStringLiteral("range.txt") << HeaderList{{"If-Match", "W/{etag:range.txt}"}} << QString() << 412
            << QStringLiteral("range.txt") << none;
        QTest::newRow("If-None-Match star fails on an existing file")
            << QByteArray("PUT") << QStringLiteral("range.txt") << HeaderList{{"If-None-Match", "*"}} << QString() << 412 << QString()
            << none;
        QTest::newRow("If-None-Match star fails on an existing folder")
            << QByteArray("DELETE") << QStringLiteral("Other") << HeaderList{{"If-None-Match", "*"}} << QString() << 412
            << QStringLiteral("Other/o.txt") << none;
        // The mirror image of the If-Match row: as a folder has no ETag for conditions, none can
        // match, the condition holds and the folder is deleted.
        QTest::newRow("If-None-Match with a folder's own ETag holds: a folder has none to match")
            << QByteArray("DELETE") << QStringLiteral("Other") << HeaderList{{"If-None-Match", "{etag:Other}"}} << QString() << 204
            << QString() << none;
        QTest::newRow("If with the file's ETag holds")
            << QByteArray("DELETE") << QStringLiteral("range.txt") << HeaderList{{"If", "([{etag:range.txt}])"}} << QString() << 204
            << QString() << none;
        QTest::newRow("If with a folder's own ETag fails")
            << QByteArray("DELETE") << QStringLiteral("Other") << HeaderList{{"If", "<{dav}Other/> ([{etag:Other}])"}} << QString() << 412
            << QStringLiteral("Other/o.txt") << none;
        // The ETag condition names another path than the one deleted. That path has no entry, and
        // the answer is its 404, not the 412 of a failed condition; range.txt stays.
        QTest::newRow("If with an ETag of a missing entry is 404")
            << QByteArray("DELETE") << QStringLiteral("range.txt") << HeaderList{{"If", "<{dav}missing.txt> ([\"x\"])"}} << QString()
            << 404 << QStringLiteral("range.txt") << none;
        QTest::newRow("If with a lock token no lock holds fails")
            << QByteArray("DELETE") << QStringLiteral("range.txt") << HeaderList{{"If", "(<opaquelocktoken:released>)"}} << QString()
            << 412 << QStringLiteral("range.txt") << none;

        // Locks below a folder.
        QTest::newRow("DELETE of a folder holding a file another user locked is 423")
            << QByteArray("DELETE") << QStringLiteral("A%20folder") << HeaderList() << QStringLiteral("A folder/Sub/deep.txt") << 423
            << QStringLiteral("A folder/Sub/deep.txt") << none;
        QTest::newRow("MOVE of a folder holding a file another user locked is 423")
            << QByteArray("MOVE") << QStringLiteral("A%20folder") << HeaderList{to("Moved")} << QStringLiteral("A folder/Sub/deep.txt")
            << 423 << QStringLiteral("A folder/Sub/deep.txt") << none;
        // Two reasons to refuse apply at once: deep.txt is locked, and Other exists while
        // Overwrite is F, which alone would give 412. Expecting 423 fixes the order, locks in the
        // source first.
        QTest::newRow("a lock below a moved folder is told before anything of the destination")
            << QByteArray("MOVE") << QStringLiteral("A%20folder") << HeaderList{to("Other"), {"Overwrite", "F"}}
            << QStringLiteral("A folder/Sub/deep.txt") << 423 << QStringLiteral("Other/o.txt") << none;
        QTest::newRow("a locked file keeps no file beside it")
            << QByteArray("DELETE") << QStringLiteral("A%20folder/%C3%A4%20b.txt") << HeaderList()
            << QStringLiteral("A folder/Sub/deep.txt") << 204 << QStringLiteral("A folder/Sub/deep.txt") << none;

        // The methods.
        QTest::newRow("DELETE of a missing entry is 404")
            << QByteArray("DELETE") << QStringLiteral("missing.txt") << HeaderList() << QString() << 404 << QString() << none;
        // Source and target are the same existing entry, so both 412 and 403 would fit. Together
        // with the next row, which leaves out Overwrite and gets 403, it shows which check comes
        // first.
        QTest::newRow("MOVE with Overwrite F onto itself is 412 before 403 for the same entry")
            << QByteArray("MOVE") << QStringLiteral("range.txt") << HeaderList{to("range.txt"), {"Overwrite", "F"}} << QString() << 412
            << QStringLiteral("range.txt") << none;
        QTest::newRow("MOVE onto itself is 403")
            << QByteArray("MOVE") << QStringLiteral("range.txt") << HeaderList{to("range.txt")} << QString() << 403
            << QStringLiteral("range.txt") << none;
        // The target A folder/Sub exists, so Overwrite F refuses it before the check for moving a
        // folder into itself. The next row uses the new name Inner, where just that second check
        // is left.
        QTest::newRow("MOVE with Overwrite F onto its own sub-folder is 412 before 409 for a move inside itself")
            << QByteArray("MOVE") << QStringLiteral("A%20folder") << HeaderList{to("A%20folder/Sub"), {"Overwrite", "F"}} << QString()
            << 412 << QStringLiteral("A folder/Sub/deep.txt") << none;
        QTest::newRow("MOVE into its own sub-folder is 409")
            << QByteArray("MOVE") << QStringLiteral("A%20folder") << HeaderList{to("A%20folder/Sub/Inner")} << QString() << 409
            << QStringLiteral("A folder/Sub/deep.txt") << none;
        QTest::newRow("MOVE below a file is 415")
            << QByteArray("MOVE") << QStringLiteral("Other/o.txt") << HeaderList{to("range.txt/o.txt")} << QString() << 415
            << QStringLiteral("Other/o.txt") << none;
        QTest::newRow("MOVE outside the WebDAV base path is 403")
            << QByteArray("MOVE") << QStringLiteral("range.txt") << HeaderList{{"Destination", "/index.php/moved.txt"}} << QString() << 403
            << QStringLiteral("range.txt") << none;
        // The target has a valid WebDAV prefix, but not the one the request came in on, so it is
        // refused like a path outside WebDAV.
        QTest::newRow("MOVE from one WebDAV tree into the other is outside the base path")
            << QByteArray("MOVE") << QStringLiteral("range.txt") << HeaderList{{"Destination", "/remote.php/webdav/moved.txt"}} << QString()
            << 403 << QStringLiteral("range.txt") << none;
        QTest::newRow("MOVE to another host moves on this server: the host is not looked at")
            << QByteArray("MOVE") << QStringLiteral("range.txt") << HeaderList{{"Destination", "https://elsewhere.invalid{path}moved.txt"}}
            << QString() << 201 << QStringLiteral("moved.txt") << noEtag;
        // The same request appears three times: without a condition it gets 409 for the folder,
        // and with a failing If-Match or If-None-Match it gets 412, because conditions are looked
        // at before the method's own checks.
        QTest::newRow("PUT onto a folder is 409")
            << QByteArray("PUT") << QStringLiteral("Other") << HeaderList() << QString() << 409 << QStringLiteral("Other/o.txt") << none;
        QTest::newRow("PUT onto a folder with If-Match is 412")
            << QByteArray("PUT") << QStringLiteral("Other") << HeaderList{{"If-Match", "{etag:Other}"}} << QString() << 412
            << QStringLiteral("Other/o.txt") << none;
        QTest::newRow("PUT onto a folder with If-None-Match star is 412")
            << QByteArray("PUT") << QStringLiteral("Other") << HeaderList{{"If-None-Match", "*"}} << QString() << 412
            << QStringLiteral("Other/o.txt") << none;
        // The name is taken, so nothing was created, and the answer must not carry an id that a
        // client could take for that of a new folder.
        QTest::newRow("MKCOL on an existing folder is 405 without a file id")
            << QByteArray("MKCOL") << QStringLiteral("Other") << HeaderList() << QString() << 405 << QStringLiteral("Other/o.txt")
            << QByteArrayList{"FH-FileId", "ETag", "FH-ETag"};
        QTest::newRow("MKCOL on an existing file is 405 without a file id")
            << QByteArray("MKCOL") << QStringLiteral("range.txt") << HeaderList() << QString() << 405 << QStringLiteral("range.txt")
            << QByteArrayList{"FH-FileId", "ETag", "FH-ETag"};
        QTest::newRow("PROPFIND of every level is answered")
            << QByteArray("PROPFIND") << QString() << HeaderList{{"Depth", "infinity"}} << QString() << 207 << QString() << none;

        // What the answers leave out.
        QTest::newRow("the answer to a file's MOVE carries no ETag")
            << QByteArray("MOVE") << QStringLiteral("range.txt") << HeaderList{to("moved.txt")} << QString() << 201
            << QStringLiteral("moved.txt") << noEtag;
        QTest::newRow("the answer to a folder's MOVE carries no ETag")
            << QByteArray("MOVE") << QStringLiteral("Other") << HeaderList{to("Moved")} << QString() << 201
            << QStringLiteral("Moved/o.txt") << noEtag;
        QTest::newRow("the answer to a file's COPY carries no ETag")
            << QByteArray("COPY") << QStringLiteral("range.txt") << HeaderList{to("copy.txt")} << QString() << 201
            << QStringLiteral("copy.txt") << noEtag;
        QTest::newRow("the answer to a folder's COPY carries no ETag")
            << QByteArray("COPY") << QStringLiteral("Other") << HeaderList{to("Copied")} << QString() << 201
            << QStringLiteral("Copied/o.txt") << noEtag;
        QTest::newRow("the answer to a MKCOL carries no ETag")
            << QByteArray("MKCOL") << QStringLiteral("New") << HeaderList() << QString() << 201 << QStringLiteral("New") << noEtag;
        QTest::newRow("the answer to a folder's DELETE carries no ETag")
            << QByteArray("DELETE") << QStringLiteral("Other") << HeaderList() << QString() << 204 << QString() << noEtag;
    }

    // Prepares the lock, resolves the placeholders against the tree, sends one request and then
    // checks status, remaining entry and absent headers. The placeholders come last before
    // sending, so the ETags in the headers are those the server will find.
    void answersAsTheServersDo()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(HeaderList, headers);
        QFETCH(QString, lockedByAnother);
        QFETCH(int, status);
        QFETCH(QString, stays);
        QFETCH(QByteArrayList, absent);

        FileTree &files = _server->user(QStringLiteral("alice"))->files();
        if (!lockedByAnother.isEmpty()) {
            FileNode *node = files.find(lockedByAnother);
            node->lock.locked = true;
            node->lock.owner = QStringLiteral("bob");
            node->lock.ownerType = LockInfo::UserLock;
            node->lock.time = _server->state().now();
            // Lets the tree take note of the lock, which was set behind its back. It has to happen
            // before the placeholders are resolved, or a header could carry an ETag from before
            // the lock.
            files.metadataChanged(node);
        }
        // The first group tells whether quotes are wanted and the second is the path, which ends
        // at the first closing brace.
        static const QRegularExpression placeholder(QStringLiteral("\\{(etag|bare):([^}]*)\\}"));
        for (auto &header : headers) {
            QString value = QString::fromLatin1(header.second);
            // Searches again from the start after each replacement, since the offsets of the old
            // match no longer fit the changed text. With an ETag of abc, W/{etag:range.txt}
            // becomes W/"abc" and {bare:range.txt} becomes abc. A path without a node fails the
            // test here rather than sending a half-filled header.
            for (auto match = placeholder.match(value); match.hasMatch(); match = placeholder.match(value)) {
                const FileNode *node = files.find(match.captured(2));
                QVERIFY2(node, qPrintable(match.captured(2)));
                const QString etag = QString::fromLatin1(node->etag);
                value.replace(match.capturedStart(), match.capturedLength(),
                    match.captured(1) == QLatin1String("etag") ? QLatin1Char('"') + etag + QLatin1Char('"') : etag);
            }
            value.replace(QLatin1String("{dav}"), QString::fromLatin1(_dav.toEncoded()));
            value.replace(QLatin1String("{path}"), _dav.path(QUrl::FullyEncoded));
            header.second = value.toLatin1();
        }
        const QByteArray body = method == "PUT" ? QByteArray("changed") : method == "PROPFIND" ? listingBody : QByteArray();
        const auto reply = send(method, path, body, headers);
        QCOMPARE(reply.status, status);
        if (!stays.isEmpty()) {
            QVERIFY2(files.find(stays), qPrintable(stays));
        }
        for (const QByteArray &name : std::as_const(absent)) {
            QVERIFY2(reply.header(name).isEmpty(), name.constData());
        }
        // A PUT refused with 412 must not have written anything. The missing entry and the folder
        // among the PUT rows have no content to compare, which leaves range.txt with its ten
        // digits.
        if (status == 412 && method == "PUT" && files.find(path) && !files.find(path)->isDirectory) {
            QCOMPARE(files.content(files.find(path)), QByteArray("0123456789"));
        }
    }

    // The extra headers are raw lines that end in CR LF, because the request is written to the
    // socket by hand. The rows cover success and three kinds of error, as error answers would
    // normally have a body.
    void headNeverCarriesABody_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("extraHeaders");
        QTest::addColumn<int>("status");

        const QByteArray auth = "Authorization: " + TestClient::basicAuthorization(QStringLiteral("alice"), "secret") + "\r\n";
        QTest::newRow("a file") << QByteArray("range.txt") << auth << 200;
        QTest::newRow("a missing file") << QByteArray("missing.txt") << auth << 404;
        QTest::newRow("no credentials") << QByteArray("range.txt") << QByteArray() << 401;
        QTest::newRow("a range that cannot be met") << QByteArray("range.txt") << auth + "Range: bytes=50-\r\n" << 416;
    }

    void headNeverCarriesABody()
    {
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, extraHeaders);
        QFETCH(int, status);

        // A raw socket sees exactly what the server sends.
        const QUrl base = _server->listen(LoopbackServer::Scheme::Http);
        QTcpSocket socket;
        socket.connectToHost(base.host(), quint16(base.port()));
        // The operating system completes the TCP handshake for a listening port, so this blocking
        // wait needs no turn of the server's event loop. Reading the reply does, hence the polling
        // further down.
        QVERIFY(socket.waitForConnected(10000));
        // Connection: close makes the server end the connection after its answer. The end of the
        // connection is the sign that nothing more will come, which is what the test has to know
        // before it can say that there was no body.
        socket.write("HEAD /remote.php/dav/files/alice/" + path + " HTTP/1.1\r\nHost: " + base.authority().toLatin1()
            + "\r\n" + extraHeaders + "Connection: close\r\n\r\n");
        QByteArray received;
        // The comma expression collects what has arrived on each poll and then tests whether the
        // connection has closed; events are processed between the polls, so the server can answer.
        QTRY_VERIFY_WITH_TIMEOUT((received += socket.readAll(), socket.state() == QAbstractSocket::UnconnectedState), 20000);
        received += socket.readAll();
        const QByteArray statusLine = "HTTP/1.1 " + QByteArray::number(status);
        QVERIFY2(received.startsWith(statusLine), received.constData());
        // The first empty line ends the headers, and its four characters are skipped. Anything
        // after them would be a body, whatever Content-Length says.
        const qsizetype headerEnd = received.indexOf("\r\n\r\n");
        QVERIFY(headerEnd > 0);
        QCOMPARE(received.mid(headerEnd + 4), QByteArray());
    }

    // A listing of every level is served one level deep, as the servers do.
    void propfindOfEveryLevelIsServedOneLevelDeep()
    {
        const auto reply = send("PROPFIND", QStringLiteral("A%20folder/"), listingBody, {{"Depth", "infinity"}});
        QCOMPARE(reply.status, 207);
        QString error;
        QStringList hrefs;
        for (const Entry &entry : parseMultistatus(reply.body, &error)) {
            // Cuts off the 28 characters of /remote.php/dav/files/alice/, so the list can be
            // compared with relative paths. The file Sub/deep.txt would appear here if the server
            // went deeper than one level.
            hrefs << entry.href.mid(_dav.path(QUrl::FullyEncoded).size());
        }
        QCOMPARE(error, QString());
        QCOMPARE(hrefs, (QStringList{QStringLiteral("A%20folder/"), QStringLiteral("A%20folder/Sub/"), QStringLiteral("A%20folder/%C3%A4%20b.txt")}));
        QCOMPARE(send("PROPFIND", QStringLiteral("range.txt"), listingBody, {{"Depth", "infinity"}}).status, 207);
    }

    void allPropertiesIncludeThoseClientsSet_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("expected");

        QTest::newRow("allprop gives the value")
            << QByteArray("<?xml version=\"1.0\"?><d:propfind xmlns:d=\"DAV:\"><d:allprop/></d:propfind>")
            << QByteArray("<x:colour xmlns:x=\"urn:example\">blue</x:colour>");
        QTest::newRow("an empty body is allprop") << QByteArray()
                                                  << QByteArray("<x:colour xmlns:x=\"urn:example\">blue</x:colour>");
        QTest::newRow("propname gives the name alone")
            << QByteArray("<?xml version=\"1.0\"?><d:propfind xmlns:d=\"DAV:\"><d:propname/></d:propfind>")
            << QByteArray("<x:colour xmlns:x=\"urn:example\"/>");
    }

    // Sets a property in a foreign namespace with PROPPATCH, then lists it in the three ways of
    // asking without naming properties. Raw text is compared, as the parser would not show the
    // difference between an element without a value and an empty one.
    void allPropertiesIncludeThoseClientsSet()
    {
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, expected);

        const QByteArray update = "<?xml version=\"1.0\"?><d:propertyupdate xmlns:d=\"DAV:\" xmlns:x=\"urn:example\">"
                                  "<d:set><d:prop><x:colour>blue</x:colour></d:prop></d:set></d:propertyupdate>";
        QCOMPARE(send("PROPPATCH", QStringLiteral("range.txt"), update).status, 207);
        const auto reply = send("PROPFIND", QStringLiteral("range.txt"), body, {{"Depth", "0"}});
        QCOMPARE(reply.status, 207);
        QVERIFY2(reply.body.contains(expected), reply.body.constData());
        const bool namesOnly = body.contains("propname");
        // The two checks are opposites, so each row tests both: an allprop answer has the length
        // 10 and no empty element, and a propname answer has the empty element and no value.
        QCOMPARE(reply.body.contains("<d:getcontentlength>10</d:getcontentlength>"), !namesOnly);
        QCOMPARE(reply.body.contains("<d:getcontentlength/>"), namesOnly);
    }

    void deeplyNestedPropertyValueIsStored()
    {
        // Deep enough to overflow the stack of a reader that recurses per element.
        constexpr int depth = 60000;
        QByteArray update = "<?xml version=\"1.0\"?><d:propertyupdate xmlns:d=\"DAV:\" xmlns:x=\"urn:example\"><d:set><d:prop><x:deep>";
        // 60000 opening and closing tags around one word make about 660000 bytes of well-formed
        // XML.
        update += QByteArray("<x:a>").repeated(depth) + "core" + QByteArray("</x:a>").repeated(depth);
        update += "</x:deep></d:prop></d:set></d:propertyupdate>";
        const auto reply = send("PROPPATCH", QStringLiteral("range.txt"), update);
        QCOMPARE(reply.status, 207);
        const FileNode *node = _server->user(QStringLiteral("alice"))->files().find(QStringLiteral("range.txt"));
        // The stored value is just the text: the nested tags are dropped and "core" is left, filed
        // under the pair of namespace and name.
        QCOMPARE(node->deadProperties.at({QStringLiteral("urn:example"), QStringLiteral("deep")}), QStringLiteral("core"));
    }

    void putRefusesWhatItCannotStore_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("mtime");
        QTest::addColumn<int>("status");

        QTest::newRow("a name that ends with a slash") << QStringLiteral("new.txt/") << QByteArray() << 400;
        // 1e300 is a valid floating-point number but far beyond any date. It must be refused
        // before it is turned into an integer time, which could not hold it; the same goes for the
        // negative value and for inf.
        QTest::newRow("a modification time after the year 9999") << QStringLiteral("new.txt") << QByteArray("1e300") << 400;
        QTest::newRow("a modification time long before the epoch") << QStringLiteral("new.txt") << QByteArray("-1e300") << 400;
        QTest::newRow("an endless modification time") << QStringLiteral("new.txt") << QByteArray("inf") << 400;
        QTest::newRow("a modification time that is no number") << QStringLiteral("new.txt") << QByteArray("yesterday") << 400;
        QTest::newRow("a NUL in the name") << QStringLiteral("new%00.txt") << QByteArray() << 400;
        QTest::newRow("a line break in the name") << QStringLiteral("new%0A.txt") << QByteArray() << 400;
        // The two rows sit on either side of the limit: 256 characters are refused and 255 are
        // stored.
        QTest::newRow("a name longer than a file system holds")
            << QString(QStringLiteral("n").repeated(256)) << QByteArray() << 400;
        QTest::newRow("the longest name is stored") << QString(QStringLiteral("n").repeated(255)) << QByteArray() << 201;
    }

    void putRefusesWhatItCannotStore()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, mtime);
        QFETCH(int, status);

        HeaderList headers;
        if (!mtime.isEmpty()) {
            headers.append({"X-FH-Mtime", mtime});
        }
        // The root's children are counted before and after, so a refused PUT that leaves an empty
        // or half-written entry behind is noticed. All names in the rows lie directly in the root.
        const FileNode *root = _server->user(QStringLiteral("alice"))->files().root();
        const size_t before = root->children.size();
        const auto reply = send("PUT", path, "content", headers);
        QCOMPARE(reply.status, status);
        QCOMPARE(root->children.size(), status == 201 ? before + 1 : before);
        // Picks out the rows with an unusable name, that is those with an encoded control
        // character or with 256 characters, and expects the exception for paths. The 255-character
        // name does not fall under it.
        if (path.contains(QLatin1Char('%')) || path.size() > 255) {
            QVERIFY(reply.body.contains("\\InvalidPath</s:exception>"));
        }
    }

    // Unlike in other tables, the paths here are decoded, and the test encodes them itself. The
    // expected column lists entries that must exist after the copy and is empty for requests that
    // are refused.
    void copy_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("destination");
        QTest::addColumn<HeaderList>("headers");
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("a file to a new name") << QStringLiteral("range.txt") << QStringLiteral("copy.txt") << HeaderList()
                                              << 201 << QStringList{QStringLiteral("copy.txt")};
        QTest::newRow("a file over another one") << QStringLiteral("range.txt") << QStringLiteral("Other/o.txt")
                                                 << HeaderList() << 204 << QStringList{QStringLiteral("Other/o.txt")};
        QTest::newRow("a file over another one without overwriting")
            << QStringLiteral("range.txt") << QStringLiteral("Other/o.txt") << HeaderList{{"Overwrite", "F"}} << 412
            << QStringList();
        QTest::newRow("a file into a missing folder") << QStringLiteral("range.txt") << QStringLiteral("Missing/copy.txt")
                                                      << HeaderList() << 409 << QStringList();
        QTest::newRow("a file onto itself") << QStringLiteral("range.txt") << QStringLiteral("range.txt") << HeaderList()
                                            << 403 << QStringList();
        QTest::newRow("a folder with everything in it")
            << QStringLiteral("A folder/") << QStringLiteral("Copied/") << HeaderList{{"Depth", "infinity"}} << 201
            << QStringList{QStringLiteral("Copied/ä b.txt"), QStringLiteral("Copied/Sub/deep.txt")};
        QTest::newRow("a folder alone") << QStringLiteral("A folder/") << QStringLiteral("Copied/")
                                        << HeaderList{{"Depth", "0"}} << 201 << QStringList{QStringLiteral("Copied")};
        QTest::newRow("a folder into itself") << QStringLiteral("A folder/") << QStringLiteral("A folder/Sub/Copied/")
                                              << HeaderList() << 409 << QStringList();
        QTest::newRow("a folder with a depth of 1") << QStringLiteral("A folder/") << QStringLiteral("Copied/")
                                                    << HeaderList{{"Depth", "1"}} << 400 << QStringList();
    }

    void copy()
    {
        QFETCH(QString, source);
        QFETCH(QString, destination);
        QFETCH(HeaderList, headers);
        QFETCH(int, status);
        QFETCH(QStringList, expected);

        FileTree &files = _server->user(QStringLiteral("alice"))->files();
        // The tree is asked without a trailing slash, while a folder's URL may have one: "A
        // folder/" becomes "A folder".
        const QString sourcePath = source.chopped(source.endsWith(QLatin1Char('/')) ? 1 : 0);
        const FileNode *original = files.find(sourcePath);
        const QByteArray sourceEtag = original->etag;
        // The slash is exempt from encoding, so "A folder/Sub/Copied/" becomes
        // "A%20folder/Sub/Copied/" and keeps its path segments.
        headers.append({"Destination", _dav.path(QUrl::FullyEncoded).toLatin1() + QUrl::toPercentEncoding(destination, "/")});
        const auto reply = send("COPY", QString::fromLatin1(QUrl::toPercentEncoding(source, "/")), {}, headers);
        QCOMPARE(reply.status, status);
        // The source stays as it was.
        QCOMPARE(files.find(sourcePath), original);
        QCOMPARE(original->etag, sourceEtag);
        for (const QString &path : expected) {
            const FileNode *copied = files.find(path);
            QVERIFY2(copied, qPrintable(path));
            // Finds the source of each copied entry by putting the source path in place of the
            // destination: "Copied/Sub/deep.txt" leads back to "A folder/Sub/deep.txt". The copy
            // must have the same content but a file id of its own, since two entries with one id
            // would look like a move.
            const FileNode *from = files.find(QString(path).replace(
                destination.chopped(destination.endsWith(QLatin1Char('/')) ? 1 : 0), sourcePath));
            QVERIFY(copied->fileId != from->fileId);
            QCOMPARE(files.content(copied), files.content(from));
        }
        // Applies to the Depth 0 row, where the folder is created without what it contains.
        if (expected == QStringList{QStringLiteral("Copied")}) {
            QVERIFY(files.find(QStringLiteral("Copied"))->children.empty());
        }
        if (status == 412) {
            // A copy refused because of Overwrite F must leave the target's old content in place.
            QCOMPARE(files.content(files.find(destination)), QByteArray("other"));
        }
    }

    void basePathPrefixesEveryHref()
    {
        // Set after init() has worked out _dav, so the URL is built anew for the prefixed server.
        // The old one is kept for the last check, which expects 404: with a base path set, the
        // address without it no longer leads to the files.
        _server->state().setBasePath(QStringLiteral("/cloud"));
        const QUrl dav = ServerEmulator::davUrl(_server->inProcessUrl(), QStringLiteral("alice"));
        QCOMPARE(dav.path(), QStringLiteral("/cloud/remote.php/dav/files/alice/"));
        const HeaderList headers = {{"Depth", "1"}, {"Authorization", TestClient::basicAuthorization(QStringLiteral("alice"), "secret")}};
        const auto reply = TestClient::send(*_manager, "PROPFIND", dav, listingBody, headers);
        QCOMPARE(reply.status, 207);
        QString error;
        const QList<Entry> entries = parseMultistatus(reply.body, &error);
        // The root itself and its three entries A folder, Other and range.txt. The count also
        // keeps the loop below from passing on an empty list.
        QCOMPARE(entries.size(), 4);
        for (const Entry &entry : entries) {
            QVERIFY2(entry.href.startsWith(QLatin1String("/cloud/remote.php/dav/files/alice/")), qPrintable(entry.href));
        }
        QCOMPARE(TestClient::send(*_manager, "PROPFIND", _dav, listingBody, headers).status, 404);
    }

    // Runs a second server on a real directory, in which a user's files lie under the user name
    // and then files. One file is put there before the server starts and read over HTTP; another
    // is uploaded and read from disk.
    void dataFolderHoldsTheFiles()
    {
        QTemporaryDir dir;
        QDir().mkpath(dir.filePath(QStringLiteral("carol/files/Docs")));
        QFile seeded(dir.filePath(QStringLiteral("carol/files/Docs/seed.txt")));
        QVERIFY(seeded.open(QIODevice::WriteOnly));
        seeded.write("seeded");
        seeded.close();

        // Declared after the temporary directory, so it is destroyed first and the folder is not
        // removed from under a running server.
        ServerEmulator server(dir.path());
        server.addUser(QStringLiteral("carol"), "pw");
        QNetworkAccessManager *manager = server.createAccessManager(&server);
        const QUrl root = ServerEmulator::davUrl(server.inProcessUrl(), QStringLiteral("carol"));
        const HeaderList auth = {{"Authorization", TestClient::basicAuthorization(QStringLiteral("carol"), "pw")}};

        // resolved() appends the relative path because the root URL ends in a slash; without it
        // the last segment, the user name, would be replaced.
        QCOMPARE(TestClient::send(*manager, "GET", root.resolved(QUrl(QStringLiteral("Docs/seed.txt"))), {}, auth).body,
            QByteArray("seeded"));
        QCOMPARE(TestClient::send(*manager, "PUT", root.resolved(QUrl(QStringLiteral("Docs/new.txt"))), "written", auth).status, 201);
        QFile written(dir.filePath(QStringLiteral("carol/files/Docs/new.txt")));
        QVERIFY(written.open(QIODevice::ReadOnly));
        // Read directly after the answer, so the upload has to be on disk by the time the server
        // reports 201.
        QCOMPARE(written.readAll(), QByteArray("written"));
        // Offset 3 of "written" is the first t, so four bytes, "tten", are left. It shows that
        // ranges also work for content kept on disk.
        QCOMPARE(TestClient::send(*manager, "GET", root.resolved(QUrl(QStringLiteral("Docs/new.txt"))), {},
                     auth + HeaderList{{"Range", "bytes=3-"}}).body,
            QByteArray("tten"));
    }
};

// Provides a main() with a core application and its event loop, which network and timers need, but
// without a display. The moc output is included after it because the Q_OBJECT class is defined in
// a source file and not in a header.
QTEST_GUILESS_MAIN(TestWebDav)
#include "tst_webdav.moc"
