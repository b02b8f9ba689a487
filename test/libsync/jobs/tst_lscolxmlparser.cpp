#include "jobs/lscolxmlparser.h"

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
};

QTEST_GUILESS_MAIN(TestLsColXmlParser)
#include "tst_lscolxmlparser.moc"
