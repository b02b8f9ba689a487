#include "account/lscolxmlparser.h"

#include <QtTest/QtTest>

using namespace FHX;

namespace {

// Everything a parse reported, gathered from the parser's signals.
struct Listing
{
    bool ok = false;
    QStringList names;
    QList<QMap<QString, QString>> properties;
    QStringList subfolders;
    QHash<QString, ExtraFolderInfo> folderInfos;
    int succeeded = 0;
};

Listing parse(const QByteArray &body, const QString &expectedPath)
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
    listing.ok = parser.parse(body, &listing.folderInfos, expectedPath);
    return listing;
}

QByteArray multistatus(const QByteArray &responses)
{
    return "<?xml version=\"1.0\"?>\n<d:multistatus xmlns:d=\"DAV:\" xmlns:fh=\"http://fernhold.org/ns\">" + responses
        + "</d:multistatus>";
}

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

        QTest::newRow("a sibling whose name extends the folder's fails")
            << "/dav/Folder" << QByteArrayList{"/dav/Folder/", "/dav/FolderX/secret"} << false << QStringList{"/dav/Folder"};
        QTest::newRow("a sibling with the folder's name as prefix fails as the folder itself")
            << "/dav/Folder" << QByteArrayList{"/dav/Folder.old/"} << false << QStringList();
        QTest::newRow("dot segments that climb into a sibling fail")
            << "/dav/Folder" << QByteArrayList{"/dav/Folder/", "/dav/Folder/../FolderX/a"} << false << QStringList{"/dav/Folder"};
        QTest::newRow("the folder and its entries pass")
            << "/dav/Folder" << QByteArrayList{"/dav/Folder/", "/dav/Folder/a.txt", "/dav/Folder/Sub/"} << true
            << QStringList{"/dav/Folder", "/dav/Folder/a.txt", "/dav/Folder/Sub"};
        QTest::newRow("the folder written without a trailing slash passes")
            << "/dav/Folder" << QByteArrayList{"/dav/Folder"} << true << QStringList{"/dav/Folder"};
        QTest::newRow("a listed path ending in a slash takes its entries")
            << "/dav/Folder/" << QByteArrayList{"/dav/Folder/", "/dav/Folder/a"} << true << QStringList{"/dav/Folder", "/dav/Folder/a"};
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
        QCOMPARE(listing.succeeded, ok ? 1 : 0);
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
        QTest::newRow("a declared Latin-1 document is read as Latin-1")
            << QByteArray("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + open + response("/dav/A/", "<d:getetag>caf\xE9</d:getetag>") + close)
            << true << QStringLiteral("caf\u00E9");
        QTest::newRow("character references and CDATA in an ETag")
            << multistatus(response("/dav/A/", "<d:getetag>&quot;&#x65;1<![CDATA[\"]]></d:getetag>")) << true << "\"e1\"";
        QTest::newRow("a property nested a few levels passes")
            << multistatus(response("/dav/A/", etag + "<fh:x>" + QByteArray("<y>").repeated(20) + QByteArray("</y>").repeated(20) + "</fh:x>"))
            << true << "\"e1\"";

        // Bytes that are not UTF-8 end the listing rather than turning into
        // replacement characters that would then be compared and stored.
        QTest::newRow("an ETag with a byte that is not UTF-8 fails")
            << multistatus(response("/dav/A/", "<d:getetag>\"ab\xFF\"</d:getetag>")) << false << QString();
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
        QTest::newRow("an external entity fails")
            << QByteArray("<!DOCTYPE d:multistatus [<!ENTITY x SYSTEM \"file:///etc/hostname\">]>" + open
                + response("/dav/A/", "<d:getetag>&x;</d:getetag>") + close)
            << false << QString();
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
        for (const auto &properties : listing.properties) {
            for (const QString &value : properties) {
                QVERIFY2(!value.contains(QChar::ReplacementCharacter), qPrintable(value));
            }
        }
    }

};

QTEST_GUILESS_MAIN(TestLsColXmlParser)
#include "tst_lscolxmlparser.moc"
