/*
 * Checks how OcsProfileConnector fetches a user's hovercard and then the icons of its actions,
 * using a server emulator that init() starts anew for each test. A card arrives first and is
 * announced by hovercardFetched; each icon is downloaded separately and announced by iconLoaded
 * with the index of its action. The tests follow that two-step path through version checks, user
 * id encoding, malformed replies, the pixmap cache and cards that change while icons are under
 * way. The pixmap cache is shared by the whole process, so it has to be emptied between tests.
 */
#include "services/ocsprofileconnector.h"

#include "accountfixture.h"
#include "logcapture.h"
#include "serveruser.h"

#include <QtGui/QImage>
#include <QtGui/QPixmapCache>
#include <QtTest/QtTest>

#include <memory>

using namespace FHX;
using namespace AccountFixture;
using FHX::Emulator::Fault;
using FHX::Emulator::RecordedRequest;
using FHX::Emulator::ServerEmulator;

namespace {

// Serves both as the prefix for filtering requests and as the start of the expected paths, to
// which the encoded user id is appended.
const QString hovercardPath = QStringLiteral("/ocs/v2.php/hovercard/v1/");

// Puts data into a successful OCS envelope. It is inserted as it is, so it must be valid JSON:
// "[]" ends up as "data":[] in the reply.
QByteArray ocsReply(const QByteArray &data)
{
    return R"({"ocs":{"meta":{"status":"ok","statuscode":200,"message":"OK"},"data":)" + data + "}}";
}

}

class TestOcsProfileConnector : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<ServerEmulator> _server;
    QUrl _url;

    // Each call makes an account of its own, so two connectors in one test share nothing here but
    // the server and the pixmap cache. The version is set before the connector is built; the
    // default is recent enough for hovercards.
    std::unique_ptr<OcsProfileConnector> makeConnector(const QString &serverVersion = QStringLiteral("30.0.5"))
    {
        auto account = makeAccount(*_server, _url, QStringLiteral("alice"), QStringLiteral("secret"));
        setUpAccount(account, {.serverVersion = serverVersion});
        return std::make_unique<OcsProfileConnector>(account);
    }

    // Matches the start of the decoded path, so it can be used for hovercards and for icons alike.
    QList<RecordedRequest> requestsUnder(const QString &pathStart)
    {
        QList<RecordedRequest> found;
        for (const auto &request : _server->state().requests()) {
            if (request.url.path().startsWith(pathStart)) {
                found.append(request);
            }
        }
        return found;
    }

    // Without the trailing slash, so that appending a path that starts with one does not double
    // it.
    QString serverUrl() const { return _url.toString(QUrl::StripTrailingSlash); }

private Q_SLOTS:
    void init()
    {
        // An icon left over from an earlier test would be present as soon as a card arrives and
        // would upset the checks on when icons appear.
        QPixmapCache::clear();
        ServerFixture::Options options;
        // A second user whose card differs from alice's, for the tests that switch between cards.
        options.users.append({QStringLiteral("bob")});
        _server = ServerFixture::startServer(options, &_url);
        QVERIFY(_server);
        // The address gives alice's card a second action, "Email". Bob has none set here and his
        // card has a single action; several counts below depend on this difference.
        _server->user(QStringLiteral("alice"))->email = QStringLiteral("alice@example.org");
    }

    void cleanup()
    {
        _server.reset();
    }

    // The rows sit on both sides of the limit: 22.2.9 is refused and 23.0.0 accepted. An empty
    // version counts as too old.
    void serverVersion_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("supported");

        QTest::newRow("22.2.9 has no hovercards") << QStringLiteral("22.2.9") << false;
        QTest::newRow("an unknown version has no hovercards") << QString() << false;
        QTest::newRow("23.0.0 has them") << QStringLiteral("23.0.0") << true;
    }

    void serverVersion()
    {
        QFETCH(QString, version);
        QFETCH(bool, supported);

        auto connector = makeConnector(version);
        QSignalSpy failed(connector.get(), &OcsProfileConnector::error);
        QSignalSpy fetched(connector.get(), &OcsProfileConnector::hovercardFetched);
        Fixtures::LogCapture log;

        // For an unsupported version the error is emitted during this call, which is why it is
        // checked below without waiting.
        connector->fetchHovercard(QStringLiteral("alice"));
        if (supported) {
            QVERIFY(fetched.wait(60000));
            QCOMPARE(failed.size(), 0);
            QCOMPARE(requestsUnder(hovercardPath).size(), 1);
        } else {
            QCOMPARE(failed.size(), 1);
            QCOMPARE(log.matching(QStringLiteral("does not support profile page")).size(), 1);
            // Gives a request that should not have been sent time to arrive. The check then covers
            // all requests, not just those for hovercards.
            QTest::qWait(200);
            QVERIFY(_server->state().requests().isEmpty());
        }
    }

    void fetchesTheHovercardAndItsIcons()
    {
        auto connector = makeConnector();
        QSignalSpy loaded(connector.get(), &OcsProfileConnector::iconLoaded);
        // The starting values 0 and -1 differ from the expected 2 and 0, so the test also fails if
        // the slot never runs.
        std::size_t actionsWhenFetched = 0;
        qsizetype iconsWhenFetched = -1;
        // Takes its readings while the signal is being emitted: the actions must already be in
        // place, but with an empty cache no icon may have been loaded yet.
        connect(connector.get(), &OcsProfileConnector::hovercardFetched, this, [&] {
            actionsWhenFetched = connector->hovercard().actions.size();
            iconsWhenFetched = loaded.size();
        });

        connector->fetchHovercard(QStringLiteral("alice"));
        QTRY_COMPARE_WITH_TIMEOUT(loaded.size(), 2, 30000);
        QCOMPARE(actionsWhenFetched, std::size_t(2));
        QCOMPARE(iconsWhenFetched, qsizetype(0));

        const auto &actions = connector->hovercard().actions;
        QCOMPARE(actions.size(), std::size_t(2));
        QCOMPARE(actions[0].title, QStringLiteral("View profile"));
        QCOMPARE(actions[0].iconUrl, QUrl(serverUrl() + QStringLiteral("/core/img/actions/profile.svg")));
        QCOMPARE(actions[0].link, QUrl(serverUrl() + QStringLiteral("/u/alice")));
        QCOMPARE(actions[1].title, QStringLiteral("Email"));
        QCOMPARE(actions[1].link, QUrl(QStringLiteral("mailto:alice@example.org")));
        for (const auto &action : actions) {
            QCOMPARE(action.icon.size(), QSize(16, 16));
            // The server's icon is a filled circle on a transparent square.
            const QImage image = action.icon.toImage();
            // A transparent corner shows that the icon was not painted onto an opaque background;
            // the centre shows that something was drawn at all.
            QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
            QVERIFY(qAlpha(image.pixel(8, 8)) > 0);
        }
        QList<std::size_t> indexes;
        for (const auto &arguments : std::as_const(loaded)) {
            indexes.append(arguments.first().value<std::size_t>());
        }
        // The two downloads may finish in either order, so the indexes are sorted before they are
        // compared.
        std::sort(indexes.begin(), indexes.end());
        QCOMPARE(indexes, QList<std::size_t>({0, 1}));

        const auto sent = requestsUnder(hovercardPath);
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first().method, QByteArray("GET"));
        QCOMPARE(sent.first().url.path(), hovercardPath + QStringLiteral("alice"));
        QCOMPARE(sent.first().url.query(), QStringLiteral("format=json"));
        QCOMPARE(sent.first().header("OCS-APIREQUEST"), QByteArray("true"));
        QCOMPARE(requestsUnder(QStringLiteral("/core/img/actions/")).size(), 2);
    }

    // known tells whether the test creates the user first. Where it does, the server can only find
    // the user if the id comes out of the path unchanged.
    void userIdIsOneEncodedPathSegment_data()
    {
        QTest::addColumn<QString>("userId");
        QTest::addColumn<QString>("encodedPath");
        QTest::addColumn<bool>("known");

        QTest::newRow("a blank") << QStringLiteral("anne marie") << QStringLiteral("anne%20marie") << true;
        // Left unescaped, the question mark would start the query and the hash the fragment,
        // cutting the id short.
        QTest::newRow("a percent sign and a question mark")
            << QStringLiteral("100%sure?x#y") << QStringLiteral("100%25sure%3Fx%23y") << true;
        // Taken as real segments, the first ".." would cancel "x" and the next three would climb
        // over v1, hovercard and v2.php, ending at /ocs/status.php. Escaped, the id stays a single
        // segment that names no user, hence the 404.
        QTest::newRow("slashes cannot reach another endpoint")
            << QStringLiteral("x/../../../../status.php") << QStringLiteral("x%2F..%2F..%2F..%2F..%2Fstatus.php") << false;
    }

    void userIdIsOneEncodedPathSegment()
    {
        QFETCH(QString, userId);
        QFETCH(QString, encodedPath);
        QFETCH(bool, known);

        if (known) {
            QVERIFY(_server->addUser(userId, "secret"));
        }
        auto connector = makeConnector();
        QSignalSpy fetched(connector.get(), &OcsProfileConnector::hovercardFetched);
        Fixtures::LogCapture log;

        connector->fetchHovercard(userId);
        if (known) {
            // The server found the user the id names.
            QVERIFY(fetched.wait(60000));
            QVERIFY(!connector->hovercard().actions.empty());
        } else {
            // No hovercardFetched follows a 404, so the log message is the thing to wait for.
            QTRY_COMPARE_WITH_TIMEOUT(log.matching(QStringLiteral("Fetching of hovercard finished with status code 404")).size(), 1, 30000);
            QCOMPARE(fetched.size(), 0);
        }

        // If hovercard and icon requests add up to the total, nothing was sent to any other path.
        QCOMPARE(_server->state().requests().size(), requestsUnder(hovercardPath).size() + requestsUnder(QStringLiteral("/core/img/")).size());
        const auto sent = requestsUnder(hovercardPath);
        QCOMPARE(sent.size(), 1);
        // The fully encoded form is needed, since a decoded path would not show whether a slash
        // had been escaped.
        QCOMPARE(sent.first().url.path(QUrl::FullyEncoded), hovercardPath + encodedPath);
    }

    // Percent encoding does not help with these names: dots are unreserved characters, and a
    // segment of one or two dots is removed when a URL is normalised. They have to be turned down
    // before a request is made.
    void dotNamesAreRefused_data()
    {
        QTest::addColumn<QString>("userId");
        QTest::newRow("one dot") << QStringLiteral(".");
        QTest::newRow("two dots") << QStringLiteral("..");
    }

    void dotNamesAreRefused()
    {
        QFETCH(QString, userId);

        auto connector = makeConnector();
        QSignalSpy failed(connector.get(), &OcsProfileConnector::error);
        connector->fetchHovercard(userId);
        // The error is emitted during the call itself, so no wait is needed.
        QCOMPARE(failed.size(), 1);
        QTest::qWait(200);
        QVERIFY(_server->state().requests().isEmpty());
    }

    // titles lists the actions that must survive reading, in order; an empty list stands for a
    // card without actions.
    void replyReading_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QStringList>("titles");

        QTest::newRow("an action without members has placeholders")
            << QByteArray(R"({"actions":[{}]})") << QStringList{QStringLiteral("No title")};
        // Three entries go in and one comes out. Its title is used, while the number and the null
        // are not strings and give way to placeholders.
        QTest::newRow("entries that are no objects are skipped")
            << QByteArray(R"({"actions":["x",{"title":"Talk","icon":5,"hyperlink":null},7]})") << QStringList{QStringLiteral("Talk")};
        QTest::newRow("a reply without actions gives an empty hovercard") << QByteArray(R"({"userId":"alice"})") << QStringList();
        QTest::newRow("data that is no object gives an empty hovercard") << QByteArray("[]") << QStringList();
    }

    void replyReading()
    {
        QFETCH(QByteArray, data);
        QFETCH(QStringList, titles);

        // Replaces the server's reply for alice, so the card consists of nothing but the row's
        // data.
        _server->addFault(Fault::on("GET", QStringLiteral("*/hovercard/v1/alice")).withStatus(200, ocsReply(data), "application/json"));
        auto connector = makeConnector();
        QSignalSpy fetched(connector.get(), &OcsProfileConnector::hovercardFetched);
        QSignalSpy loaded(connector.get(), &OcsProfileConnector::iconLoaded);
        Fixtures::LogCapture log;

        connector->fetchHovercard(QStringLiteral("alice"));
        QVERIFY(fetched.wait(60000));

        const auto &actions = connector->hovercard().actions;
        QStringList seen;
        for (const auto &action : actions) {
            seen.append(action.title);
            // Missing or unusable members fall back to their placeholders.
            QCOMPARE(action.iconUrl, QUrl(QStringLiteral("no-icon")));
            QCOMPARE(action.link, QUrl(QStringLiteral("no-link")));
            QVERIFY(action.icon.isNull());
        }
        QCOMPARE(seen, titles);

        // Each action still has its icon fetched; a placeholder URL fails.
        QTRY_COMPARE_WITH_TIMEOUT(log.matching(QStringLiteral("Could not fetch icon:")).size(), titles.size(), 30000);
        QCOMPARE(loaded.size(), 0);
    }

    // A 404 leaves the card that was fetched before in place and emits neither hovercardFetched
    // nor error; it shows in the log alone.
    void failedReplyKeepsTheHovercard()
    {
        auto connector = makeConnector();
        QSignalSpy fetched(connector.get(), &OcsProfileConnector::hovercardFetched);
        QSignalSpy failed(connector.get(), &OcsProfileConnector::error);
        connector->fetchHovercard(QStringLiteral("alice"));
        QVERIFY(fetched.wait(60000));

        // Created after the first fetch, so that it captures only what the failing one logs.
        Fixtures::LogCapture log;
        connector->fetchHovercard(QStringLiteral("nobody"));
        QTRY_COMPARE_WITH_TIMEOUT(log.matching(QStringLiteral("Fetching of hovercard finished with status code 404")).size(), 1, 30000);
        QCOMPARE(fetched.size(), 1);
        QCOMPARE(failed.size(), 0);
        // Still the two actions of alice's card.
        QCOMPARE(connector->hovercard().actions.size(), std::size_t(2));
    }

    // The rows pin down a strict rule: the data must begin with the svg element itself. A
    // declaration or white space in front is enough to be refused, and so is data that begins
    // correctly but does not parse.
    void onlySvgIconsAreShown_data()
    {
        QTest::addColumn<QByteArray>("iconData");
        QTest::addColumn<bool>("shown");

        const QByteArray svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16"><rect width="16" height="16" fill="red"/></svg>)";
        QImage image(4, 4, QImage::Format_ARGB32);
        image.fill(Qt::red);
        QByteArray png;
        // Writes the image into the byte array in memory, which spares the test a file on disk.
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");

        QTest::newRow("an SVG document is shown") << svg << true;
        QTest::newRow("a PNG image is not") << png << false;
        QTest::newRow("an SVG document after an XML declaration is not") << QByteArray("<?xml version=\"1.0\"?>\n" + svg) << false;
        QTest::newRow("an SVG document after white space is not") << QByteArray("\n " + svg) << false;
        QTest::newRow("broken SVG is not") << QByteArray("<svg xmlns=\"http://www.w3.org/2000/svg\"><rect") << false;
    }

    void onlySvgIconsAreShown()
    {
        QFETCH(QByteArray, iconData);
        QFETCH(bool, shown);

        // The content type is image/svg+xml in every row, the PNG one included, so the outcome
        // depends on the data alone.
        _server->addFault(Fault::on("GET", QStringLiteral("*/core/img/actions/*")).withStatus(200, iconData, "image/svg+xml"));
        auto connector = makeConnector();
        QSignalSpy loaded(connector.get(), &OcsProfileConnector::iconLoaded);
        Fixtures::LogCapture log;

        // Bob's card has one action, so there is exactly one icon and at most one message to
        // count.
        connector->fetchHovercard(QStringLiteral("bob"));
        if (shown) {
            QVERIFY(loaded.wait(60000));
            const QImage icon = connector->hovercard().actions.front().icon.toImage();
            QCOMPARE(icon.size(), QSize(16, 16));
            // The rectangle fills the whole image, so the centre pixel must have its colour.
            QCOMPARE(QColor(icon.pixel(8, 8)), QColor(Qt::red));
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(log.matching(QStringLiteral("Could not load Svg icon from data")).size(), 1, 30000);
            QCOMPARE(loaded.size(), 0);
            QVERIFY(connector->hovercard().actions.front().icon.isNull());
        }
    }

    // The cache bridges the time until the download is done but does not replace the download. The
    // second connector has its own account, so the icon can reach it early only through the shared
    // cache.
    void aSharedIconComesFromTheCacheAtOnce()
    {
        auto connector = makeConnector();
        QSignalSpy loaded(connector.get(), &OcsProfileConnector::iconLoaded);
        connector->fetchHovercard(QStringLiteral("bob"));
        // The icon must have been loaded before the second card is requested, or the cache would
        // still be empty.
        QVERIFY(loaded.wait(60000));

        // Another user's card names the same icon: it is there when the card is.
        auto other = makeConnector();
        QSignalSpy otherLoaded(other.get(), &OcsProfileConnector::iconLoaded);
        bool iconWhenFetched = false;
        connect(other.get(), &OcsProfileConnector::hovercardFetched, this,
            [&] { iconWhenFetched = !other->hovercard().actions.front().icon.isNull(); });
        other->fetchHovercard(QStringLiteral("alice"));
        // Its download still runs and replaces the icon.
        QTRY_COMPARE_WITH_TIMEOUT(otherLoaded.size(), 2, 30000);
        QVERIFY(iconWhenFetched);
        // One request for bob's card and one for alice's.
        QCOMPARE(requestsUnder(QStringLiteral("/core/img/actions/profile.svg")).size(), 2);
    }

    // A second card replaces the first while the first card's icons are still being downloaded.
    // Results are matched by action index, so a late one must be checked against the card that is
    // current when it arrives.
    void lateIconsFollowTheNewerHovercard()
    {
        // Icons arrive long after the cards.
        _server->addFault(Fault::on("GET", QStringLiteral("*/core/img/actions/*")).withDelay(1000));
        auto connector = makeConnector();
        QSignalSpy fetched(connector.get(), &OcsProfileConnector::hovercardFetched);
        QSignalSpy loaded(connector.get(), &OcsProfileConnector::iconLoaded);

        connector->fetchHovercard(QStringLiteral("alice"));
        QVERIFY(fetched.wait(60000));
        QCOMPARE(connector->hovercard().actions.size(), std::size_t(2));
        connector->fetchHovercard(QStringLiteral("bob"));
        // Waits for a further emission after the first, so this is bob's card.
        QVERIFY(fetched.wait(60000));
        QCOMPARE(connector->hovercard().actions.size(), std::size_t(1));
        // The delay has kept back all icons so far; without it the late arrivals this test is
        // about would not occur.
        QCOMPARE(loaded.size(), 0);

        // Three downloads: two for alice's card, one for bob's. The icon of
        // alice's second action has no place in bob's card.
        QTRY_COMPARE_WITH_TIMEOUT(requestsUnder(QStringLiteral("/core/img/actions/")).size(), 3, 30000);
        // Index 0 is reported twice, once for each card's download. Index 1 lies beyond bob's
        // single action and must be dropped without a signal.
        QTRY_COMPARE_WITH_TIMEOUT(loaded.size(), 2, 30000);
        // The dropped icon leaves nothing to wait for, so some time is allowed for a wrong third
        // signal to appear.
        QTest::qWait(300);
        QCOMPARE(loaded.size(), 2);
        for (const auto &arguments : std::as_const(loaded)) {
            QCOMPARE(arguments.first().value<std::size_t>(), std::size_t(0));
        }
        QVERIFY(!connector->hovercard().actions.front().icon.isNull());
    }
};

// Pixmaps need a GUI application, so the variant without one would not do here.
QTEST_MAIN(TestOcsProfileConnector)
#include "tst_ocsprofileconnector.moc"
