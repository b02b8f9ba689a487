/*
 * Feeds hand-built WebDAV multistatus bodies to LsColXMLParser and checks what it reports, what it
 * leaves out and when it fails as a whole. The helpers build the XML from raw bytes, run a fresh
 * parser and gather its signals, result and error in one Listing, which most tests compare with
 * their data rows. Entries are reported while the body is being read, so a listing that fails
 * later has still announced those before the fault. The tests of piecewise reading and of the
 * entry bound drive begin, feed and finish themselves.
 */
#include "account/lscolxmlparser.h"

#include <QtTest/QtTest>

using namespace FHX;

namespace {

// Everything a parse reported, gathered from the parser's signals.
struct Listing
{
    bool ok = false;
    // Filled together with properties by one slot, so the same index in both lists belongs to the
    // same entry.
    QStringList names;
    QList<QMap<QString, QString>> properties;
    QStringList subfolders;
    // Written by the parser through the pointer given to parse, not gathered from a signal.
    QHash<QString, ExtraFolderInfo> folderInfos;
    QStringList refused;
    QString error;
    // A count rather than a flag, so that a success reported twice shows up as 2.
    int succeeded = 0;
};

// Runs one body through a parser of its own. The slots are connected first and run directly during
// the parse, so the listing is filled without an event loop. They refer to the local listing,
// which is declared before the parser and so outlives it.
Listing parse(const QByteArray &body, const QString &expectedPath, const QUrl &origin = QUrl())
{
    Listing listing;
    LsColXMLParser parser;
    QObject::connect(&parser, &LsColXMLParser::directoryListingIterated, &parser,
        [&listing](const QString &name, const QMap<QString, QString> &properties) {
            listing.names.append(name);
            listing.properties.append(properties);
        });
    QObject::connect(&parser, &LsColXMLParser::directoryListingSubfolders, &parser,
        [&listing](const QStringList &items) { listing.subfolders = items; });
    QObject::connect(&parser, &LsColXMLParser::finishedWithoutError, &parser, [&listing] { ++listing.succeeded; });
    QObject::connect(&parser, &LsColXMLParser::directoryListingEntryRefused, &parser,
        [&listing](const QString &name, const QString &) { listing.refused.append(name); });
    listing.ok = parser.parse(body, &listing.folderInfos, expectedPath, origin);
    listing.error = parser.error();
    return listing;
}

// Wraps ready-made entries in a root that binds d and fh. The bytes go in unescaped, so a test can
// place malformed markup or bytes that are not UTF-8 inside an otherwise sound document.
QByteArray multistatus(const QByteArray &responses)
{
    return "<?xml version=\"1.0\"?>\n<d:multistatus xmlns:d=\"DAV:\" xmlns:fh=\"http://fernhold.org/ns\">" + responses
        + "</d:multistatus>";
}

// Builds one entry whose properties sit under a 200 status. The href is inserted as given, so it
// must already carry the percent encoding the test is about.
QByteArray response(const QByteArray &href, const QByteArray &props = QByteArray())
{
    return "<d:response><d:href>" + href + "</d:href><d:propstat><d:prop>" + props
        + "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
}

} // namespace

class TestLsColXmlParser : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void entriesMustLieInTheListedFolder_data()
    {
        QTest::addColumn<QString>("expectedPath");
        QTest::addColumn<QByteArrayList>("hrefs");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QStringList>("names");

        // As plain text, /dav/FolderX/secret starts with /dav/Folder; a prefix check has to end at
        // a slash to tell the two apart.
        QTest::newRow("a sibling whose name extends the folder's fails")
            << "/dav/Folder" << QByteArrayList{"/dav/Folder/", "/dav/FolderX/secret"} << false << QStringList{"/dav/Folder"};
        QTest::newRow("a sibling with the folder's name as prefix fails as the folder itself")
            << "/dav/Folder" << QByteArrayList{"/dav/Folder.old/"} << false << QStringList();
        // The text starts with /dav/Folder/, yet with its dot segments resolved it is
        // /dav/FolderX/a, so a prefix check on the href as written would let it through.
        QTest::newRow("dot segments that climb into a sibling fail")
            << "/dav/Folder" << QByteArrayList{"/dav/Folder/", "/dav/Folder/../FolderX/a"} << false << QStringList{"/dav/Folder"};
        QTest::newRow("the folder and its entries pass")
            << "/dav/Folder" << QByteArrayList{"/dav/Folder/", "/dav/Folder/a.txt", "/dav/Folder/Sub/"} << true
            << QStringList{"/dav/Folder", "/dav/Folder/a.txt", "/dav/Folder/Sub"};
        QTest::newRow("the folder written without a trailing slash passes")
            << "/dav/Folder" << QByteArrayList{"/dav/Folder"} << true << QStringList{"/dav/Folder"};
        QTest::newRow("a listed path ending in a slash takes its entries")
            << "/dav/Folder/" << QByteArrayList{"/dav/Folder/", "/dav/Folder/a"} << true << QStringList{"/dav/Folder", "/dav/Folder/a"};
        QTest::newRow("a listed path ending in a slash takes the folder written without one")
            << "/dav/Folder/" << QByteArrayList{"/dav/Folder", "/dav/Folder/a"} << true << QStringList{"/dav/Folder", "/dav/Folder/a"};
        QTest::newRow("a listed path ending in a slash refuses a sibling that extends its name")
            << "/dav/Folder/" << QByteArrayList{"/dav/Folder", "/dav/FolderX"} << false << QStringList{"/dav/Folder"};
        // Without its trailing slash the root is the empty string, so that is the name reported
        // for it.
        QTest::newRow("the root takes every entry") << "/" << QByteArrayList{"/", "/a", "/b/"} << true << QStringList{"", "/a", "/b"};
    }

    void entriesMustLieInTheListedFolder()
    {
        QFETCH(QString, expectedPath);
        QFETCH(QByteArrayList, hrefs);
        QFETCH(bool, ok);
        QFETCH(QStringList, names);

        QByteArray responses;
        for (const QByteArray &href : hrefs) {
            responses += response(href);
        }
        const Listing listing = parse(multistatus(responses), expectedPath);
        QCOMPARE(listing.ok, ok);
        QCOMPARE(listing.names, names);
        // Success is signalled exactly once for a good listing and not at all for a failed one,
        // even when entries were already reported.
        QCOMPARE(listing.succeeded, ok ? 1 : 0);
    }


    // An entry's href must name, once decoded, the child that a request for
    // its decoded name reaches. One that does not is left out on its own;
    // the rest of the listing stands.
    void hrefsThatNameAnotherResource_data()
    {
        QTest::addColumn<QByteArray>("href");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("refused");

        // The sound entries placed before and after the one under test; seeing both shows that a
        // refusal did not stop the reading.
        const QStringList both{QStringLiteral("/dav/Folder"), QStringLiteral("/dav/Folder/fine.txt")};
        // Decoded, the name would read A/deep.txt, a file one folder further down. The refusal
        // reports the name still encoded, with the escape in the case it was sent, as the next row
        // shows with %2f.
        QTest::newRow("an encoded slash in a name refuses that entry")
            << QByteArray("/dav/Folder/A%2Fdeep.txt") << true << both << QStringList{QStringLiteral("A%2Fdeep.txt")};
        QTest::newRow("an encoded slash in lower case refuses that entry")
            << QByteArray("/dav/Folder/A%2fdeep.txt") << true << both << QStringList{QStringLiteral("A%2fdeep.txt")};
        QTest::newRow("a name that is not UTF-8 refuses that entry")
            << QByteArray("/dav/Folder/bad%FF%FE.txt") << true << both << QStringList{QStringLiteral("bad%FF%FE.txt")};
        QTest::newRow("an encoded NUL refuses that entry")
            << QByteArray("/dav/Folder/evil%00name") << true << both << QStringList{QStringLiteral("evil%00name")};
        QTest::newRow("a folder whose name is not UTF-8 is refused with its trailing slash")
            << QByteArray("/dav/Folder/dir%C3/") << true << both << QStringList{QStringLiteral("dir%C3")};
        // %C3%BC decodes to ü and %20 to a blank. The entry stands before fine.txt in the body,
        // hence its place in the expected names.
        QTest::newRow("encoded UTF-8 and blanks stay a plain name")
            << QByteArray("/dav/Folder/f%C3%BCr%20dich.txt") << true
            << QStringList{QStringLiteral("/dav/Folder"), QStringLiteral("/dav/Folder/für dich.txt"), QStringLiteral("/dav/Folder/fine.txt")}
            << QStringList();
        // The decoded path /dav/Folder/../../etc resolves to /etc. Lying outside the folder
        // outranks the encoded slash: the listing fails, the entry is not reported as refused, and
        // fine.txt after it does not appear.
        QTest::newRow("an encoded slash that climbs out of the folder still fails the listing")
            << QByteArray("/dav/Folder/..%2F..%2Fetc") << false << QStringList{QStringLiteral("/dav/Folder")} << QStringList();
    }

    void hrefsThatNameAnotherResource()
    {
        QFETCH(QByteArray, href);
        QFETCH(bool, ok);
        QFETCH(QStringList, names);
        QFETCH(QStringList, refused);

        // File id 7 is given to the entry under test alone, so an info that carries it must have
        // come from that entry.
        const Listing listing = parse(
            multistatus(response("/dav/Folder/") + response(href, "<d:resourcetype/><fh:fileid>7</fh:fileid>") + response("/dav/Folder/fine.txt")),
            QStringLiteral("/dav/Folder"));
        QCOMPARE(listing.ok, ok);
        QCOMPARE(listing.names, names);
        QCOMPARE(listing.refused, refused);
        // Nothing of a refused entry reaches the entry table.
        for (auto it = listing.folderInfos.cbegin(); it != listing.folderInfos.cend(); ++it) {
            QVERIFY2(refused.isEmpty() || it.value().fileId != "7", qPrintable(it.key()));
        }
    }

    void theListedFolderWithAnUnusableHrefFailsTheListing()
    {
        // %2F decodes to a slash, so the decoded href equals the expected path and a check of the
        // decoded text alone would accept it. The listed folder cannot be left out like a single
        // entry: the listing fails with nothing reported.
        const Listing listing = parse(multistatus(response("/dav/Folder%2Fx/") + response("/dav/Folder%2Fx/a")), QStringLiteral("/dav/Folder/x"));
        QVERIFY(!listing.ok);
        QVERIFY(listing.names.isEmpty());
    }

    // An href may be an absolute URI (RFC 4918): of the listed server it
    // stands for its path; of another it fails the listing.
    void absoluteUriHrefs_data()
    {
        QTest::addColumn<QByteArray>("href");
        QTest::addColumn<bool>("ok");

        QTest::newRow("the same scheme, host and port pass") << QByteArray("https://cloud.example:8443/dav/Folder/a.txt") << true;
        QTest::newRow("scheme and host in capitals pass") << QByteArray("HTTPS://Cloud.Example:8443/dav/Folder/a.txt") << true;
        QTest::newRow("a query after the path is no part of it") << QByteArray("https://cloud.example:8443/dav/Folder/a.txt?x=1") << true;
        QTest::newRow("another port fails") << QByteArray("https://cloud.example:9443/dav/Folder/a.txt") << false;
        // Without a port, https means 443, which is not the 8443 of the origin.
        QTest::newRow("the default port is another port") << QByteArray("https://cloud.example/dav/Folder/a.txt") << false;
        QTest::newRow("another host fails") << QByteArray("https://evil.example:8443/dav/Folder/a.txt") << false;
        QTest::newRow("another scheme fails") << QByteArray("http://cloud.example:8443/dav/Folder/a.txt") << false;
        QTest::newRow("user information fails") << QByteArray("https://u@cloud.example:8443/dav/Folder/a.txt") << false;
        QTest::newRow("a file URI fails") << QByteArray("file:///dav/Folder/a.txt") << false;
        QTest::newRow("a relative reference fails") << QByteArray("a.txt") << false;
    }

    void absoluteUriHrefs()
    {
        QFETCH(QByteArray, href);
        QFETCH(bool, ok);

        // The folder comes first as a plain path, which stays valid beside an origin, so each row
        // reports it whether or not the href after it is accepted.
        const Listing listing = parse(multistatus(response("/dav/Folder/") + response(href)), QStringLiteral("/dav/Folder"),
            QUrl(QStringLiteral("https://cloud.example:8443/dav/Folder")));
        QCOMPARE(listing.ok, ok);
        QCOMPARE(listing.names, ok ? QStringList({QStringLiteral("/dav/Folder"), QStringLiteral("/dav/Folder/a.txt")})
                                   : QStringList{QStringLiteral("/dav/Folder")});
    }

    // Fed in pieces as a reply arrives, a listing reads the same as whole;
    // past its bounds it fails with the reason.
    void piecesReadAsTheWhole()
    {
        const QByteArray body = multistatus(response("/dav/Folder/") + response("/dav/Folder/f%C3%BCr.txt", "<d:getetag>e</d:getetag>"));
        LsColXMLParser parser;
        QStringList names;
        QObject::connect(&parser, &LsColXMLParser::directoryListingIterated, &parser,
            [&names](const QString &name, const QMap<QString, QString> &) { names.append(name); });
        QHash<QString, ExtraFolderInfo> infos;
        // begin takes the table to fill and the listed path, feed the bytes, and finish closes the
        // document; the table must stay alive until then.
        parser.begin(&infos, QStringLiteral("/dav/Folder"));
        // Single bytes put a cut at every position of the body, among them the middle of tags and
        // of percent escapes.
        for (qsizetype i = 0; i < body.size(); ++i) {
            QVERIFY(parser.feed(body.constData() + i, 1));
        }
        QVERIFY(parser.finish());
        QCOMPARE(names, QStringList({QStringLiteral("/dav/Folder"), QStringLiteral("/dav/Folder/für.txt")}));

        // The same parser starts over here, so begin must not let the finished listing affect the
        // next. The new document opens an entry and an href that never close.
        parser.begin(&infos, QStringLiteral("/dav/Folder"));
        const QByteArray open = "<d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>/dav/Folder/";
        QVERIFY(parser.feed(open.constData(), open.size()));
        const QByteArray piece(64 * 1024, 'a');
        bool accepted = true;
        // With a bound of 1024 KiB and pieces of 64 KiB, this feeds at most 17 pieces, 1088 KiB of
        // text. The loop therefore ends even if no piece is refused, and the check after it fails
        // instead of the test hanging.
        for (qint64 fed = 0; accepted && fed <= LsColXMLParser::maximumEntryBytes; fed += piece.size()) {
            accepted = parser.feed(piece.constData(), piece.size());
        }
        QVERIFY(!accepted);
        QVERIFY(!parser.finish());
        QCOMPARE(parser.error(), QStringLiteral("An entry of the folder listing is larger than 1024 KiB"));
    }

    // An entry is held to its bound to the byte, from the "<" of its start
    // tag to the ">" of its end tag, whether it ends within one piece of the
    // answer or runs over several.
    void entryBoundHoldsToTheByte_data()
    {
        // Bytes by which the entry exceeds the bound, and the length of the pieces; a piece of 0
        // stands for reading the body in one call.
        QTest::addColumn<qint64>("overBound");
        QTest::addColumn<qint64>("piece");

        QTest::newRow("an entry of exactly the bound passes, read whole") << qint64(0) << qint64(0);
        QTest::newRow("an entry one byte past the bound fails, read whole") << qint64(1) << qint64(0);
        QTest::newRow("an entry one byte past the bound fails, read in pieces of 64 KiB") << qint64(1) << qint64(64 * 1024);
        QTest::newRow("an entry of exactly the bound passes, read in pieces of 64 KiB") << qint64(0) << qint64(64 * 1024);
        QTest::newRow("an entry one byte past the bound fails, read in pieces of 1000 bytes") << qint64(1) << qint64(1000);
    }

    void entryBoundHoldsToTheByte()
    {
        QFETCH(qint64, overBound);
        QFETCH(qint64, piece);

        const QByteArray folder = response("/dav/Folder/");
        const QByteArray start = "<d:response><d:href>/dav/Folder/a</d:href><d:propstat><d:prop><d:getetag>";
        const QByteArray end = "</d:getetag></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
        // The filler takes up what the markup around it leaves of the bound. Both tags of the
        // entry count, so start and end are subtracted in full.
        const qint64 text = LsColXMLParser::maximumEntryBytes + overBound - start.size() - end.size();
        const QByteArray entry = start + QByteArray(text, 'e') + end;
        QCOMPARE(entry.size(), LsColXMLParser::maximumEntryBytes + overBound);
        // The entries before and after the measured one show that the folder's bytes are not
        // charged to it and that the count starts anew for b.
        const QByteArray body = multistatus(folder + entry + response("/dav/Folder/b"));

        LsColXMLParser parser;
        QStringList names;
        QObject::connect(&parser, &LsColXMLParser::directoryListingIterated, &parser,
            [&names](const QString &name, const QMap<QString, QString> &) { names.append(name); });
        QHash<QString, ExtraFolderInfo> infos;
        bool ok = false;
        if (piece == 0) {
            ok = parser.parse(body, &infos, QStringLiteral("/dav/Folder"));
        } else {
            parser.begin(&infos, QStringLiteral("/dav/Folder"));
            ok = true;
            for (qsizetype at = 0; ok && at < body.size(); at += piece) {
                ok = parser.feed(body.constData() + at, qMin<qsizetype>(piece, body.size() - at));
            }
            // finish stands first so that it runs even when a piece was refused; with ok on the
            // left it would be skipped.
            ok = parser.finish() && ok;
        }
        QCOMPARE(ok, overBound == 0);
        if (overBound == 0) {
            QCOMPARE(names, QStringList({QStringLiteral("/dav/Folder"), QStringLiteral("/dav/Folder/a"), QStringLiteral("/dav/Folder/b")}));
        } else {
            QCOMPARE(names, QStringList{QStringLiteral("/dav/Folder")});
            QCOMPARE(parser.error(), QStringLiteral("An entry of the folder listing is larger than 1024 KiB"));
        }
    }

    // The parser takes a tag whole once its end has arrived, and checks each
    // of its attributes against all before it: a tag longer than any a
    // server writes fails the listing before it is parsed, and one of more
    // attributes than a server writes right after. Text is read as it comes
    // and is bounded only by its entry.
    void longMarkup_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error");

        // Each attribute has a name of its own, so the tag cannot fail for a repeated one. The
        // 20000 of them come to 188890 bytes, well past 64 KiB.
        QByteArray attributes;
        for (int i = 0; i < 20000; ++i) {
            attributes += " a" + QByteArray::number(i) + "=\"\"";
        }
        // The prefixes are distinct for the same reason. 300 declarations take about 11 KiB, so
        // the limit on a tag's length stays out of play.
        const auto namespaces = [](int count) {
            QByteArray declarations;
            for (int i = 0; i < count; ++i) {
                declarations += " xmlns:n" + QByteArray::number(i) + "=\"http://example.org/ns/" + QByteArray::number(i) + "\"";
            }
            return declarations;
        };
        const QByteArray entry = response("/dav/A/", "<d:getetag>\"e1\"</d:getetag>");
        QTest::newRow("a tag of twenty thousand attributes fails")
            << QByteArray("<d:multistatus xmlns:d=\"DAV:\"" + attributes + ">" + entry + "</d:multistatus>")
            << QStringLiteral("A tag of the folder listing is longer than 64 KiB");
        // Cutting before a1000 leaves a0 to a999, a thousand attributes in 7890 bytes: far below
        // the length limit, so the limit on their number has to catch them.
        QTest::newRow("a short tag of a thousand attributes fails")
            << QByteArray("<d:multistatus xmlns:d=\"DAV:\"" + attributes.left(attributes.indexOf(" a1000=")) + ">" + entry + "</d:multistatus>")
            << QStringLiteral("A tag of the folder listing has more than 256 attributes");
        QTest::newRow("namespace declarations count as attributes")
            << QByteArray("<d:multistatus xmlns:d=\"DAV:\"" + namespaces(300) + ">" + entry + "</d:multistatus>")
            << QStringLiteral("A tag of the folder listing has more than 256 attributes");
        QTest::newRow("a tag of ten namespace declarations passes")
            << QByteArray("<d:multistatus xmlns:d=\"DAV:\"" + namespaces(10) + ">" + entry + "</d:multistatus>") << QString();
        // The href is longer than the 64 KiB allowed for a tag, but it is text and counts only
        // towards its entry's 1024 KiB.
        QTest::newRow("an href of a hundred thousand characters passes")
            << multistatus(response("/dav/A/", "<d:getetag>\"e1\"</d:getetag>") + response("/dav/A/" + QByteArray(100000, 'x')))
            << QString();
    }

    void longMarkup()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, error);

        const Listing listing = parse(body, QStringLiteral("/dav/A"));
        QCOMPARE(listing.error, error);
        QCOMPARE(listing.ok, error.isEmpty());
        if (listing.ok) {
            QCOMPARE(listing.names.first(), QStringLiteral("/dav/A"));
        }
    }

    void documents_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("etag");

        const QByteArray etag = "<d:getetag>\"e1\"</d:getetag>";
        const QByteArray listing = multistatus(response("/dav/A/", etag));
        const QByteArray entry = response("/dav/A/", etag);
        const QByteArray open = "<d:multistatus xmlns:d=\"DAV:\">";
        const QByteArray close = "</d:multistatus>";

        QTest::newRow("a plain listing passes") << listing << true << "\"e1\"";
        // Strict namespace handling would reject a prefix that is never declared. The parser makes
        // an exception for d; the row with the undeclared prefix x further down still fails.
        QTest::newRow("the undeclared prefix d means DAV") << QByteArray("<d:multistatus>" + entry + close) << true << "\"e1\"";
        QTest::newRow("DAV as the default namespace passes")
            << QByteArray("<multistatus xmlns=\"DAV:\"><response><href>/dav/A/</href><propstat><prop><getetag>\"e1\"</getetag></prop>"
                          "<status>HTTP/1.1 200 OK</status></propstat></response></multistatus>")
            << true << "\"e1\"";
        QTest::newRow("the prefix d bound elsewhere is no listing")
            << QByteArray("<d:multistatus xmlns:d=\"urn:other\">" + entry + close) << false << QString();
        QTest::newRow("comments, instructions and a document type are skipped")
            << QByteArray("<?xml version=\"1.0\"?><!DOCTYPE multistatus><!-- c --><?pi data?>" + open + "<!-- x -->" + entry + close)
            << true << "\"e1\"";
        QTest::newRow("a byte order mark passes") << QByteArray("\xEF\xBB\xBF" + listing) << true << "\"e1\"";
        // A lone E9 is é in Latin-1 but broken UTF-8, so this passes only if the declared encoding
        // governs the decoding.
        QTest::newRow("a declared Latin-1 document is read as Latin-1")
            << QByteArray("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + open + response("/dav/A/", "<d:getetag>caf\xE9</d:getetag>") + close)
            << true << QStringLiteral("caf\u00E9");
        // The value arrives in four parts: &quot; gives a quote, &#x65; gives e, then comes 1, and
        // the CDATA section gives the closing quote. They have to be joined into one text.
        QTest::newRow("character references and CDATA in an ETag")
            << multistatus(response("/dav/A/", "<d:getetag>&quot;&#x65;1<![CDATA[\"]]></d:getetag>")) << true << "\"e1\"";
        // Twenty levels below fh:x are read past without harm to the ETag; the row with a hundred
        // further down must fail, so the limit lies between the two.
        QTest::newRow("a property nested a few levels passes")
            << multistatus(response("/dav/A/", etag + "<fh:x>" + QByteArray("<y>").repeated(20) + QByteArray("</y>").repeated(20) + "</fh:x>"))
            << true << "\"e1\"";

        // Bytes that are not UTF-8 end the listing rather than turning into
        // replacement characters that would then be compared and stored.
        QTest::newRow("an ETag with a byte that is not UTF-8 fails")
            << multistatus(response("/dav/A/", "<d:getetag>\"ab\xFF\"</d:getetag>")) << false << QString();
        // C0 AF is a two-byte spelling of the slash, which UTF-8 forbids. It stands here as raw
        // bytes, not percent escapes, so the document fails rather than the one entry.
        QTest::newRow("an href with an overlong encoding fails") << multistatus(response("/dav/A/\xC0\xAF", etag)) << false << QString();
        QTest::newRow("an encoded surrogate fails")
            << multistatus(response("/dav/A/", "<d:getetag>\xED\xA0\x80</d:getetag>")) << false << QString();
        QTest::newRow("a property name with a byte that is not UTF-8 fails")
            << multistatus(response("/dav/A/", etag + "<fh:x\xFF>1</fh:x\xFF>")) << false << QString();
        QTest::newRow("a sequence cut short fails") << multistatus(response("/dav/A/", "<d:getetag>ab\xE2\x82</d:getetag>")) << false << QString();

        QTest::newRow("a declaration without version fails") << QByteArray("<?xml encoding=\"utf-8\"?>" + open + entry + close) << false << QString();
        QTest::newRow("a declaration of an unknown XML version fails") << QByteArray("<?xml version=\"2.0\"?>" + open + entry + close) << false << QString();
        QTest::newRow("an unknown encoding fails")
            << QByteArray("<?xml version=\"1.0\" encoding=\"no-such-encoding\"?>" + open + entry + close) << false << QString();
        QTest::newRow("a standalone value other than yes or no fails")
            << QByteArray("<?xml version=\"1.0\" standalone=\"maybe\"?>" + open + entry + close) << false << QString();
        // XML allows the declaration only at the very start, so even one line feed before it makes
        // it an error.
        QTest::newRow("a declaration after blanks fails") << QByteArray("\n<?xml version=\"1.0\"?>" + open + entry + close) << false << QString();
        QTest::newRow("a declaration inside the document fails") << QByteArray(open + "<?xml version=\"1.0\"?>" + entry + close) << false << QString();

        QTest::newRow("nesting beyond the limit fails")
            << multistatus(response("/dav/A/", etag + "<fh:x>" + QByteArray("<y>").repeated(100) + QByteArray("</y>").repeated(100) + "</fh:x>"))
            << false << QString();
        QTest::newRow("ten thousand nested elements fail")
            << multistatus(response("/dav/A/", QByteArray("<y>").repeated(10000) + QByteArray("</y>").repeated(10000))) << false << QString();

        // Entities declared by the document are never expanded, nor read from
        // anywhere.
        QTest::newRow("an entity expansion fails")
            << QByteArray("<!DOCTYPE d:multistatus [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
                          "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">"
                          "<!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\"><!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\">]>"
                + open + response("/dav/A/", "<d:getetag>&f;</d:getetag>") + close)
            << false << QString();
        // The reference must fail the listing; neither the file's content nor an empty text may
        // stand in for it as the ETag.
        QTest::newRow("an external entity fails")
            << QByteArray("<!DOCTYPE d:multistatus [<!ENTITY x SYSTEM \"file:///etc/hostname\">]>" + open
                + response("/dav/A/", "<d:getetag>&x;</d:getetag>") + close)
            << false << QString();
        // A document type by itself passes, as an earlier row shows. Here the external one is not
        // read, so x stays undeclared and its reference ends the listing.
        QTest::newRow("an external document type is not loaded")
            << QByteArray("<!DOCTYPE d:multistatus SYSTEM \"file:///etc/hostname\">" + open + response("/dav/A/", "<d:getetag>&x;</d:getetag>") + close)
            << false << QString();
        QTest::newRow("an undeclared entity fails") << multistatus(response("/dav/A/", "<d:getetag>&nbsp;</d:getetag>")) << false << QString();

        QTest::newRow("mismatched tags fail") << multistatus(response("/dav/A/", "<d:getetag>x</fh:size>")) << false << QString();
        QTest::newRow("an undeclared prefix other than d fails") << multistatus(response("/dav/A/", "<x:getetag>1</x:getetag>")) << false << QString();
        QTest::newRow("an empty namespace for a prefix fails")
            << multistatus(response("/dav/A/", "<p:getetag xmlns:p=\"\">1</p:getetag>")) << false << QString();
        QTest::newRow("a repeated attribute fails") << multistatus(response("/dav/A/", "<d:getetag a=\"1\" a=\"2\">1</d:getetag>")) << false << QString();
        QTest::newRow("a control character fails") << multistatus(response("/dav/A/", "<d:getetag>\x01</d:getetag>")) << false << QString();
        // The entry has been read in full by the time the junk arrives, yet the listing must fail
        // and no success be signalled.
        QTest::newRow("text after the listing fails") << QByteArray(listing + "junk") << false << QString();
        QTest::newRow("a second root fails") << QByteArray(listing + "<d:multistatus xmlns:d=\"DAV:\"/>") << false << QString();
        QTest::newRow("an empty body fails") << QByteArray() << false << QString();
    }

    void documents()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, ok);
        QFETCH(QString, etag);

        const Listing listing = parse(body, QStringLiteral("/dav/A"));
        QCOMPARE(listing.ok, ok);
        QCOMPARE(listing.succeeded, ok ? 1 : 0);
        if (ok) {
            QCOMPARE(listing.names, QStringList(QStringLiteral("/dav/A")));
            QCOMPARE(listing.properties.first().value(QStringLiteral("getetag")), etag);
        }
        // Runs on failed rows as well: entries reported before the failure must not carry a
        // replacement character either.
        for (const auto &properties : listing.properties) {
            for (const QString &value : properties) {
                QVERIFY2(!value.contains(QChar::ReplacementCharacter), qPrintable(value));
            }
        }
    }

};

QTEST_GUILESS_MAIN(TestLsColXmlParser)
#include "tst_lscolxmlparser.moc"
