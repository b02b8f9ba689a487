#include "account/redirectrule.h"

#include <QtTest/QtTest>

using namespace FHX;

Q_DECLARE_METATYPE(FHX::RedirectRule::Verdict)

namespace {

const QString server = QStringLiteral("https://cloud.example.org/remote.php/dav/files/alice/a.txt");

} // namespace

class TestRedirectRule : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void judge_data()
    {
        QTest::addColumn<QString>("requested");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("followed");
        QTest::addColumn<RedirectRule::Verdict>("verdict");

        using V = RedirectRule::Verdict;
        const QString sameServer = QStringLiteral("https://cloud.example.org/remote.php/dav/files/alice/b.txt");
        const QString sameResource = server + QStringLiteral("?attempt=2");
        const QString otherServer = QStringLiteral("https://elsewhere.example.net/a.txt");

        QTest::newRow("a read within the server is followed") << server << sameServer << QByteArray("GET") << 302 << 0 << V::Follow;
        QTest::newRow("a read may go to another server") << server << otherServer << QByteArray("GET") << 302 << 0 << V::Follow;
        QTest::newRow("a listing within the server is followed") << server << sameServer << QByteArray("PROPFIND") << 301 << 0 << V::Follow;
        QTest::newRow("a listing from http to https of the same host is followed")
            << QStringLiteral("http://cloud.example.org/a/") << QStringLiteral("https://cloud.example.org/a/") << QByteArray("PROPFIND") << 301 << 0
            << V::Follow;
        for (const char *verb : {"PROPFIND", "REPORT", "SEARCH"}) {
            QTest::addRow("a %s to another host is refused", verb) << server << otherServer << QByteArray(verb) << 301 << 0 << V::ListingElsewhere;
        }
        QTest::newRow("a listing to another port of the same host is refused")
            << server << QStringLiteral("https://cloud.example.org:8443/remote.php/dav/files/alice/a.txt") << QByteArray("PROPFIND") << 307 << 0
            << V::ListingElsewhere;
        QTest::newRow("a listing from http to https of another host is refused")
            << QStringLiteral("http://cloud.example.org/a/") << QStringLiteral("https://elsewhere.example.net/a/") << QByteArray("PROPFIND") << 301
            << 0 << V::ListingElsewhere;

        QTest::newRow("a change sent again by 307 to the same resource is followed")
            << server << sameResource << QByteArray("PUT") << 307 << 0 << V::Follow;
        QTest::newRow("a change sent again by 308 to the same resource is followed")
            << server << sameResource << QByteArray("MOVE") << 308 << 0 << V::Follow;
        QTest::newRow("a host named in capitals is the same host")
            << server << QStringLiteral("https://CLOUD.example.org/remote.php/dav/files/alice/a.txt?x=1") << QByteArray("PUT") << 307 << 0
            << V::Follow;
        QTest::newRow("the default port written out is the same origin")
            << server << QStringLiteral("https://cloud.example.org:443/remote.php/dav/files/alice/a.txt?x=1") << QByteArray("MOVE") << 307 << 0
            << V::Follow;
        for (const char *verb : {"PUT", "MOVE", "DELETE", "POST"}) {
            for (int status : {301, 302, 303}) {
                QTest::addRow("a %s redirected by %d to the same resource is refused", verb, status)
                    << server << sameResource << QByteArray(verb) << status << 0 << V::OtherResource;
            }
            QTest::addRow("a %s redirected by 307 to another path of the server is refused", verb)
                << server << sameServer << QByteArray(verb) << 307 << 0 << V::OtherResource;
        }
        QTest::newRow("a change redirected by 308 to another path of the server is refused")
            << server << sameServer << QByteArray("PUT") << 308 << 0 << V::OtherResource;
        QTest::newRow("http to https for a read is followed")
            << QStringLiteral("http://cloud.example.org/a.txt") << QStringLiteral("https://cloud.example.org/a.txt") << QByteArray("GET") << 301 << 0
            << V::Follow;

        for (const char *verb : {"PUT", "MOVE", "COPY", "MKCOL", "DELETE", "PROPPATCH", "LOCK", "UNLOCK", "POST", "PATCH", "FROBNICATE"}) {
            QTest::addRow("a %s to another host is refused", verb) << server << otherServer << QByteArray(verb) << 307 << 0 << V::OtherOrigin;
        }
        QTest::newRow("a change to another port is refused")
            << server << QStringLiteral("https://cloud.example.org:8443/remote.php/dav/files/alice/a.txt") << QByteArray("PUT") << 307 << 0
            << V::OtherOrigin;
        QTest::newRow("a change from http to https is another origin")
            << QStringLiteral("http://cloud.example.org/a.txt") << QStringLiteral("https://cloud.example.org/a.txt") << QByteArray("PUT") << 307 << 0
            << V::OtherOrigin;
        QTest::newRow("a change from http to https on its own port is another origin")
            << QStringLiteral("http://cloud.example.org:8080/a.txt") << QStringLiteral("https://cloud.example.org:8080/a.txt") << QByteArray("PUT")
            << 307 << 0 << V::OtherOrigin;
        QTest::newRow("a verb in small letters is no known read") << server << otherServer << QByteArray("get") << 302 << 0 << V::OtherOrigin;

        QTest::newRow("a local file is no web address") << server << QStringLiteral("file:///etc/passwd") << QByteArray("GET") << 302 << 0
                                                         << V::NotWebAddress;
        QTest::newRow("inline data is no web address") << server << QStringLiteral("data:text/plain,hello") << QByteArray("GET") << 302 << 0
                                                        << V::NotWebAddress;
        QTest::newRow("an upload to a local file is refused") << server << QStringLiteral("file:///home/alice/victim.txt") << QByteArray("PUT") << 307
                                                               << 0 << V::NotWebAddress;
        QTest::newRow("a web address without a host is refused") << server << QStringLiteral("https:///a.txt") << QByteArray("GET") << 302 << 0
                                                                  << V::NotWebAddress;
        QTest::newRow("another scheme is refused") << server << QStringLiteral("ftp://cloud.example.org/a.txt") << QByteArray("GET") << 302 << 0
                                                    << V::NotWebAddress;
        QTest::newRow("an empty target is refused") << server << QString() << QByteArray("GET") << 302 << 0 << V::NotWebAddress;

        QTest::newRow("https to http is a downgrade") << server << QStringLiteral("http://cloud.example.org/a.txt") << QByteArray("GET") << 302 << 0
                                                       << V::Downgrade;
        QTest::newRow("the same URL again is a loop") << server << server << QByteArray("GET") << 302 << 0 << V::Loop;
        QTest::newRow("the ninth redirect is still followed") << server << sameServer << QByteArray("GET") << 302 << 8 << V::Follow;
        QTest::newRow("the tenth redirect is a loop") << server << sameServer << QByteArray("GET") << 302 << 9 << V::Loop;
    }

    void judge()
    {
        QFETCH(QString, requested);
        QFETCH(QString, target);
        QFETCH(QByteArray, verb);
        QFETCH(int, status);
        QFETCH(int, followed);
        QFETCH(RedirectRule::Verdict, verdict);

        QCOMPARE(RedirectRule::judge(QUrl(requested), QUrl(target), verb, status, followed, 10), verdict);
    }

    void isServerOrigin_data()
    {
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("answered");
        QTest::addColumn<bool>("own");

        QTest::newRow("the account's own origin") << QStringLiteral("https://cloud.example.org/sub") << server << true;
        QTest::newRow("another host") << QStringLiteral("https://cloud.example.org") << QStringLiteral("https://elsewhere.example.net/x") << false;
        QTest::newRow("another port") << QStringLiteral("https://cloud.example.org") << QStringLiteral("https://cloud.example.org:444/x") << false;
        QTest::newRow("an http account reached over https by strict transport security")
            << QStringLiteral("http://cloud.example.org") << QStringLiteral("https://cloud.example.org/x") << true;
        QTest::newRow("an http account on its own port reached over https on that port")
            << QStringLiteral("http://cloud.example.org:8080") << QStringLiteral("https://cloud.example.org:8080/x") << true;
        QTest::newRow("an http account answered over https by another host is not its server")
            << QStringLiteral("http://cloud.example.org") << QStringLiteral("https://elsewhere.example.net/x") << false;
        QTest::newRow("an http account answered over https on another port is not its server")
            << QStringLiteral("http://cloud.example.org") << QStringLiteral("https://cloud.example.org:8443/x") << false;
        QTest::newRow("an https account answered over plain http on its own port is not its server")
            << QStringLiteral("https://cloud.example.org:8443") << QStringLiteral("http://cloud.example.org:8443/x") << false;
        QTest::newRow("an https account answered over http is not its server")
            << QStringLiteral("https://cloud.example.org") << QStringLiteral("http://cloud.example.org/x") << false;
        QTest::newRow("a local file is never the server") << QStringLiteral("https://cloud.example.org") << QStringLiteral("file:///x") << false;
        QTest::newRow("a WebSocket over wss on the account's origin is its server")
            << QStringLiteral("https://cloud.example.org/sub") << QStringLiteral("wss://cloud.example.org/push/ws") << true;
        QTest::newRow("a WebSocket over wss on the account's own port is its server")
            << QStringLiteral("https://cloud.example.org:8443") << QStringLiteral("wss://cloud.example.org:8443/push/ws") << true;
        QTest::newRow("a WebSocket on another port of the account's host is not its server")
            << QStringLiteral("https://cloud.example.org") << QStringLiteral("wss://cloud.example.org:7867/ws") << false;
        QTest::newRow("a plain WebSocket of an https account is not its server")
            << QStringLiteral("https://cloud.example.org") << QStringLiteral("ws://cloud.example.org/push/ws") << false;
        QTest::newRow("an http account's WebSocket over wss is its https form")
            << QStringLiteral("http://cloud.example.org") << QStringLiteral("wss://cloud.example.org/push/ws") << true;
    }

    void isServerOrigin()
    {
        QFETCH(QString, account);
        QFETCH(QString, answered);
        QFETCH(bool, own);

        QCOMPARE(RedirectRule::isServerOrigin(QUrl(account), QUrl(answered)), own);
    }

    void refusalTextNamesTheTarget_data()
    {
        QTest::addColumn<RedirectRule::Verdict>("verdict");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("text");

        using V = RedirectRule::Verdict;
        QTest::newRow("a local file")
            << V::NotWebAddress << QStringLiteral("file:///etc/passwd")
            << QStringLiteral("The server redirected the request to \"file:///etc/passwd\", which is not a web address. The request was not sent there.");
        QTest::newRow("a downgrade")
            << V::Downgrade << QStringLiteral("http://cloud.example.org/a.txt")
            << QStringLiteral("The server redirected the request to \"http://cloud.example.org/a.txt\", which is not encrypted. The request was not sent there.");
        QTest::newRow("another server, without the user's password in the address")
            << V::OtherOrigin << QStringLiteral("https://alice:secret@elsewhere.example.net/a.txt?token=1")
            << QStringLiteral("The server redirected a change to \"https://elsewhere.example.net/a.txt\", which is not the same server. The change was not sent there.");
        QTest::newRow("a listing from another server")
            << V::ListingElsewhere << QStringLiteral("https://elsewhere.example.net/dav/")
            << QStringLiteral("The server redirected a listing to \"https://elsewhere.example.net/dav/\", which is not the same server. The listing was not taken from there.");
        QTest::newRow("a change to another resource")
            << V::OtherResource << QStringLiteral("https://cloud.example.org/b.txt")
            << QStringLiteral("The server redirected a change to \"https://cloud.example.org/b.txt\", which is not the place the change is meant for. The change was not sent there.");
        QTest::newRow("a loop says it is one")
            << V::Loop << server
            << QStringLiteral("The server keeps redirecting the request (a redirect loop); it was last redirected to \"%1\".").arg(server);
    }

    void refusalTextNamesTheTarget()
    {
        QFETCH(RedirectRule::Verdict, verdict);
        QFETCH(QString, target);
        QFETCH(QString, text);

        QCOMPARE(RedirectRule::refusalText(verdict, QUrl(target)), text);
    }

    void longInlineDataIsCutShort()
    {
        const QUrl target(QStringLiteral("data:text/plain;base64,") + QString(100000, QLatin1Char('A')));
        const QString shown = RedirectRule::shownTarget(target);
        QVERIFY(shown.startsWith(QStringLiteral("data:text/plain;base64,AAAA")));
        QVERIFY(shown.endsWith(QStringLiteral("…")));
        QVERIFY(shown.size() <= 201);
    }
};

QTEST_GUILESS_MAIN(TestRedirectRule)
#include "tst_redirectrule.moc"
