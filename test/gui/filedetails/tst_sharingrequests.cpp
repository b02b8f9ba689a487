// The client's side of the sharing API against the server emulator over
// loopback HTTPS: what each request sends, how answers become share records,
// what the records change once the server agreed, and what never reaches
// the log.

#include "filedetails/linkshare.h"
#include "filedetails/sharemanager.h"
#include "filedetails/usergroupshare.h"
#include "accounts/ocssharejob.h"
#include "accounts/ocsshareejob.h"

#include "accountfixture.h"
#include "logcapture.h"
#include "serverfixture.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>

using namespace FHX;
using FHX::Emulator::Fault;
using FHX::Emulator::FileTree;
using FHX::Emulator::RecordedRequest;
using FHX::Emulator::ServerEmulator;

namespace {
// Used as a path ending when looking up requests and, behind a star, as a fault pattern. Requests
// for a single share end in its id instead and do not match it.
const QString sharesPath = QStringLiteral("/ocs/v2.php/apps/files_sharing/api/v1/shares");

// Splits without decoding, so a comparison sees the percent escapes exactly as they were sent. The
// order of the pairs is lost, and a repeated key keeps its last value. An empty string gives an
// empty map, not one with an empty key.
QMap<QString, QString> pairsOf(const QString &encoded)
{
    QMap<QString, QString> pairs;
    if (encoded.isEmpty()) {
        return pairs;
    }
    for (const QString &pair : encoded.split(QLatin1Char('&'))) {
        // The first equals sign parts key from value: "expireDate=" has it at 10, so the key is
        // "expireDate" and the value is empty.
        const qsizetype equals = pair.indexOf(QLatin1Char('='));
        pairs.insert(pair.left(equals), pair.mid(equals + 1));
    }
    return pairs;
}

using Pairs = QMap<QString, QString>;

// Wraps share objects in the envelope of a successful answer, so parseShares() can be tested
// without a request.
QJsonDocument replyOf(const QJsonArray &data)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("ocs"), QJsonObject{
        {QStringLiteral("meta"), QJsonObject{{QStringLiteral("statuscode"), 200}}},
        {QStringLiteral("data"), data}}}});
}
}

// The server and the account are shared by the test functions. init() resets the recorded requests
// and the password rule but no shares, so a share stays on the server for later tests unless its
// own test removes it.
class TestSharingRequests : public QObject
{
    Q_OBJECT

private:
    ServerEmulator *_server = nullptr;
    QUrl _url;
    AccountPtr _account;

    // Paths in this tree have no leading slash, unlike those given to the client's jobs: "Docs"
    // here is "/Docs" there.
    FileTree &aliceFiles() { return _server->state().user(QStringLiteral("alice"))->files(); }

    // The one request the server saw for the path ending, after the test's own start.
    RecordedRequest onlyRequestTo(const QString &pathEnd)
    {
        // No match and several matches both give a default record, so the caller's comparison
        // fails instead of looking at an arbitrary one of them.
        const auto requests = AccountFixture::requestsTo(*_server, pathEnd);
        return requests.size() == 1 ? requests.first() : RecordedRequest();
    }

    // Puts the link straight into the server's registry, so no client request is recorded for it.
    // The 3 is the type that createLinkShare() sends as well. The result is 0 when the server made
    // no share.
    qint64 linkShareOf(const QString &path)
    {
        const Emulator::Share *share = _server->state().shares().addOther(QStringLiteral("alice"), path, 3, QString(), QString(), 1);
        return share ? share->id : 0;
    }

private Q_SLOTS:
    void initTestCase()
    {
        ServerFixture::Options options;
        options.users = {ServerFixture::User{QStringLiteral("alice"), "secret", QStringLiteral("Alice")},
            ServerFixture::User{QStringLiteral("bob"), "secret", QStringLiteral("Bob")},
            ServerFixture::User{QStringLiteral("carol"), "secret", QStringLiteral("Carol")}};
        _server = ServerFixture::startServer(options, this, &_url);
        QVERIFY(_server);
        _server->state().setCapability(QStringLiteral("files_sharing/api_enabled"), true);
        _server->state().setCapability(QStringLiteral("files_sharing/public/enabled"), true);
        _account = AccountFixture::makeAccount(*_server, _url, QStringLiteral("alice"), QStringLiteral("secret"));
        // The version decides how link addresses are built.
        // linksWithoutAUrlAreBuiltByServerVersion() changes it and puts this value back.
        AccountFixture::setUpAccount(_account, {.serverVersion = QStringLiteral("30.0.0")});
        aliceFiles().mkdir(QStringLiteral("Docs"));
        aliceFiles().writeFile(QStringLiteral("Docs/report.txt"), "numbers");
        // Bob's folder is there to be shared with alice in aShareGrantsNoMoreThanTheUserHolds().
        _server->state().user(QStringLiteral("bob"))->files().mkdir(QStringLiteral("Projects"));
    }

    // Request counts in the tests rely on the cleared record. The password rule is switched off
    // because one test turns it on and leaves it so.
    void init()
    {
        _server->state().clearRequests();
        _server->state().setCapability(QStringLiteral("files_sharing/public/password/enforced"), false);
    }

    // The operation picks the branch in the test function; the other columns are what the server
    // must have seen. Query and body are compared as whole maps in their encoded form, so an extra
    // parameter fails a row just as a missing one does. The format stands in the query even where
    // the other parameters travel in the body.
    void requestsSendTheirParametersByVerb_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("pathEnd");
        QTest::addColumn<Pairs>("query");
        QTest::addColumn<Pairs>("body");

        const Pairs json{{QStringLiteral("format"), QStringLiteral("json")}};
        QTest::newRow("the shares of a path are asked for with their reshares")
            << QStringLiteral("getShares") << QByteArray("GET") << sharesPath
            << Pairs{{QStringLiteral("path"), QStringLiteral("%2FDocs")}, {QStringLiteral("reshares"), QStringLiteral("true")}, {QStringLiteral("format"), QStringLiteral("json")}}
            << Pairs();
        QTest::newRow("the shares made with the user are asked for by path")
            << QStringLiteral("getSharedWithMe") << QByteArray("GET") << sharesPath
            << Pairs{{QStringLiteral("path"), QStringLiteral("%2FDocs")}, {QStringLiteral("shared_with_me"), QStringLiteral("true")}, {QStringLiteral("format"), QStringLiteral("json")}}
            << Pairs();
        // An empty name and password must leave their keys out altogether; sending "password="
        // would add a pair and fail the row.
        QTest::newRow("a link without name and password sends only path and type")
            << QStringLiteral("createLinkShare") << QByteArray("POST") << sharesPath << json
            << Pairs{{QStringLiteral("path"), QStringLiteral("%2FDocs")}, {QStringLiteral("shareType"), QStringLiteral("3")}};
        // The space in "drop box" has to arrive as %20, not as a plus sign.
        QTest::newRow("a secure file drop asks for create permission only")
            << QStringLiteral("createSecureFileDropLinkShare") << QByteArray("POST") << sharesPath << json
            << Pairs{{QStringLiteral("path"), QStringLiteral("%2FDocs")}, {QStringLiteral("shareType"), QStringLiteral("3")}, {QStringLiteral("permissions"), QStringLiteral("4")},
                   {QStringLiteral("name"), QStringLiteral("drop%20box")}};
        QTest::newRow("a share with a party carries type, party and permissions")
            << QStringLiteral("createShare") << QByteArray("POST") << sharesPath << json
            << Pairs{{QStringLiteral("path"), QStringLiteral("%2FDocs")}, {QStringLiteral("shareType"), QStringLiteral("4")},
                   {QStringLiteral("shareWith"), QStringLiteral("m%40example.org")}, {QStringLiteral("permissions"), QStringLiteral("17")}};
        // An empty body becomes an empty map in pairsOf(), which is what the last column expects.
        QTest::newRow("a deletion names the share and sends nothing else")
            << QStringLiteral("deleteShare") << QByteArray("DELETE") << sharesPath + QStringLiteral("/42") << json << Pairs();
        // The key has to be present with nothing after the equals sign; leaving it out would give
        // an empty map and fail.
        QTest::newRow("no expiry date is an empty value")
            << QStringLiteral("setExpireDate(null)") << QByteArray("PUT") << sharesPath + QStringLiteral("/42") << json
            << Pairs{{QStringLiteral("expireDate"), QString()}};
        // Month and day are padded to two digits: QDate(2024, 3, 7) becomes 2024-03-07.
        QTest::newRow("an expiry date is written year-month-day")
            << QStringLiteral("setExpireDate") << QByteArray("PUT") << sharesPath + QStringLiteral("/42") << json
            << Pairs{{QStringLiteral("expireDate"), QStringLiteral("2024-03-07")}};
        QTest::newRow("hiding the download is a word") << QStringLiteral("setHideDownload") << QByteArray("PUT") << sharesPath + QStringLiteral("/42") << json
                                                        << Pairs{{QStringLiteral("hideDownload"), QStringLiteral("false")}};
        // Sent raw, "note=a&b=c" would split into the two pairs note=a and b=c. Encoded as
        // a%26b%3Dc, the text stays one value.
        QTest::newRow("a note keeps ampersands and equals signs encoded")
            << QStringLiteral("setNote") << QByteArray("PUT") << sharesPath + QStringLiteral("/42") << json
            << Pairs{{QStringLiteral("note"), QStringLiteral("a%26b%3Dc")}};
        QTest::newRow("permissions are a decimal number") << QStringLiteral("setPermissions") << QByteArray("PUT") << sharesPath + QStringLiteral("/42") << json
                                                          << Pairs{{QStringLiteral("permissions"), QStringLiteral("19")}};
        // The text searched for is "a+b c". Its plus must be sent as %2B, because form decoding
        // reads a bare plus as a space.
        QTest::newRow("a sharee search sends its text encoded and the paging")
            << QStringLiteral("getSharees") << QByteArray("GET") << QStringLiteral("/ocs/v2.php/apps/files_sharing/api/v1/sharees")
            << Pairs{{QStringLiteral("search"), QStringLiteral("a%2Bb%20c")}, {QStringLiteral("itemType"), QStringLiteral("file")}, {QStringLiteral("page"), QStringLiteral("1")},
                   {QStringLiteral("perPage"), QStringLiteral("50")}, {QStringLiteral("lookup"), QStringLiteral("false")}, {QStringLiteral("format"), QStringLiteral("json")}}
            << Pairs();
    }

    // Starts the job that the row names, waits until the job object is gone, and then checks the
    // single request the server recorded. Both kinds of job end by being destroyed, so one way of
    // waiting serves them both. The spy is set up before the request starts and so cannot miss the
    // signal.
    void requestsSendTheirParametersByVerb()
    {
        QFETCH(QString, operation);
        QFETCH(QByteArray, method);
        QFETCH(QString, pathEnd);
        QFETCH(Pairs, query);
        QFETCH(Pairs, body);

        OcsJob *job = nullptr;
        if (operation == QLatin1String("getSharees")) {
            auto *sharees = new OcsShareeJob(_account);
            job = sharees;
            QSignalSpy gone(job, &QObject::destroyed);
            sharees->getSharees(QStringLiteral("a+b c"), QStringLiteral("file"), 1, 50, false);
            QVERIFY(gone.wait(20000));
        } else {
            auto *share = new OcsShareJob(_account);
            job = share;
            QSignalSpy gone(job, &QObject::destroyed);
            QVariant handedBack;
            connect(share, &OcsShareJob::shareJobFinished, this, [&handedBack](const QJsonDocument &, const QVariant &value) { handedBack = value; });
            if (operation == QLatin1String("getShares")) {
                share->getShares(QStringLiteral("/Docs"));
            } else if (operation == QLatin1String("getSharedWithMe")) {
                share->getSharedWithMe(QStringLiteral("/Docs"));
            } else if (operation == QLatin1String("createLinkShare")) {
                share->createLinkShare(QStringLiteral("/Docs"), QString(), QString());
            } else if (operation == QLatin1String("createSecureFileDropLinkShare")) {
                share->createSecureFileDropLinkShare(QStringLiteral("/Docs"), QStringLiteral("drop box"), QString());
            } else if (operation == QLatin1String("createShare")) {
                // The expected body shows what these become: the email type is sent as 4 and the
                // at sign as %40.
                share->createShare(QStringLiteral("/Docs"), Share::TypeEmail, QStringLiteral("m@example.org"), Share::Permissions(17));
            } else if (operation == QLatin1String("deleteShare")) {
                share->deleteShare(QStringLiteral("42"));
            } else if (operation == QLatin1String("setExpireDate(null)")) {
                share->setExpireDate(QStringLiteral("42"), QDate());
            } else if (operation == QLatin1String("setExpireDate")) {
                share->setExpireDate(QStringLiteral("42"), QDate(2024, 3, 7));
            } else if (operation == QLatin1String("setHideDownload")) {
                share->setHideDownload(QStringLiteral("42"), false);
            } else if (operation == QLatin1String("setNote")) {
                share->setNote(QStringLiteral("42"), QStringLiteral("a&b=c"));
            } else if (operation == QLatin1String("setPermissions")) {
                share->setPermissions(QStringLiteral("42"), Share::Permissions(19));
            }
            QVERIFY(gone.wait(20000));
        }

        const RecordedRequest request = onlyRequestTo(pathEnd);
        QCOMPARE(request.method, method);
        // FullyEncoded keeps the escapes, so "/Docs" is compared as %2FDocs, the form used in the
        // rows.
        QCOMPARE(pairsOf(request.url.query(QUrl::FullyEncoded)), query);
        QCOMPARE(pairsOf(QString::fromUtf8(request.body)), body);
        // Both headers are expected on GET and DELETE as well, even though those rows have no
        // body.
        QCOMPARE(request.header("Ocs-APIREQUEST"), QByteArray("true"));
        QCOMPARE(request.header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
    }

    // The error carries the HTTP status, which is 200 here, so a receiver of serverError cannot
    // take the code alone as proof of failure. The creation count is read after the error has
    // arrived, when the answer has been dealt with.
    void aPageThatIsNotJsonIsAnError()
    {
        // A proxy or a captive portal answering 200 with its own page must
        // not read as a link that was made.
        _server->addFault(Fault::on("POST", QStringLiteral("*") + sharesPath).withStatus(200, "<html>Log in to the hotel network</html>", "text/html").once());
        ShareManager manager(_account);
        QSignalSpy created(&manager, &ShareManager::linkShareCreated);
        QSignalSpy error(&manager, &ShareManager::serverError);
        manager.createLinkShare(QStringLiteral("/Docs"), QString(), QString());
        QVERIFY(error.wait(20000));
        QCOMPARE(error.first().at(0).toInt(), 200);
        QCOMPARE(created.count(), 0);
    }

    // The path does not exist on the server. The manager still has to report sharesFetched with an
    // empty list and stay silent on serverError, so whoever waits for the list gets an end.
    void anItemWithoutSharesFinishesWithNone()
    {
        ShareManager manager(_account);
        QSignalSpy fetched(&manager, &ShareManager::sharesFetched);
        QSignalSpy error(&manager, &ShareManager::serverError);
        manager.fetchShares(QStringLiteral("/Nowhere"));
        QVERIFY(fetched.wait(20000));
        QVERIFY(fetched.first().at(0).value<QList<SharePtr>>().isEmpty());
        QCOMPARE(error.count(), 0);
    }

    // Goes through both attempts a user would make. The first, without a password, must lead to
    // linkShareRequiresPassword with the server's message and to no link; the second repeats the
    // call with a password and gets one.
    void aLinkRefusedForWantOfAPasswordAsksForOne()
    {
        _server->state().setCapability(QStringLiteral("files_sharing/public/password/enforced"), true);
        ShareManager manager(_account);
        QSignalSpy created(&manager, &ShareManager::linkShareCreated);
        QSignalSpy passwordRequired(&manager, &ShareManager::linkShareRequiresPassword);
        manager.createLinkShare(QStringLiteral("/Docs"), QString(), QString());
        QVERIFY(passwordRequired.wait(20000));
        QCOMPARE(passwordRequired.first().at(0).toString(), QStringLiteral("Password protection for link shares is required"));
        QCOMPARE(created.count(), 0);

        manager.createLinkShare(QStringLiteral("/Docs"), QString(), QStringLiteral("correct horse"));
        QVERIFY(created.wait(20000));
        const auto link = created.first().at(0).value<LinkSharePtr>();
        QVERIFY(link->isPasswordSet());
        QCOMPARE(link->path(), QStringLiteral("/Docs"));
        // The address form with index.php/s belongs to the version 30.0.0 set in initTestCase().
        QVERIFY(link->getLink().toString().endsWith(QStringLiteral("/index.php/s/") + link->getToken()));
        // The client holds ids as text and the server as numbers, hence the conversion. Finding
        // the share shows that the record stands for a real one.
        QVERIFY(_server->state().shares().find(link->getId().toLongLong()));
    }

    // What the user may grant on an item they received is what they were given.
    void aShareGrantsNoMoreThanTheUserHolds_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("asked");
        QTest::addColumn<int>("sent");
        // Permissions are bits, and the grant is what asked and received have in common: 31 is
        // 11111 and 17 is 10001, so 17 is left.
        QTest::newRow("all permissions on a received item become what was received") << QStringLiteral("/Projects") << 31 << 17;
        // 15 is 01111 and 17 is 10001; they share the lowest bit alone, so 1 is sent.
        QTest::newRow("asked permissions are cut to what was received") << QStringLiteral("/Projects") << 15 << 1;
        // Nothing limits an item of alice's own, so 15 goes out unchanged.
        QTest::newRow("the user's own item keeps what was asked") << QStringLiteral("/Docs") << 15 << 15;
    }

    // Creating a share takes two requests: a GET on the shares address, then the POST with the
    // permissions cut to what the user holds. The test reads the result from the POST body the
    // server recorded, not from the record the client makes.
    void aShareGrantsNoMoreThanTheUserHolds()
    {
        QFETCH(QString, path);
        QFETCH(int, asked);
        QFETCH(int, sent);
        // Gives alice the folder with permissions 17 directly on the server. It is added for each
        // row, even the one about her own folder, and removed at the end so that the next row
        // starts with a single grant.
        const Emulator::Share *received = _server->state().shares().add(QStringLiteral("bob"), QStringLiteral("Projects"), QStringLiteral("alice"), 17);
        QVERIFY(received);
        _server->state().clearRequests();

        ShareManager manager(_account);
        QSignalSpy created(&manager, &ShareManager::shareCreated);
        QSignalSpy error(&manager, &ShareManager::serverError);
        manager.createShare(path, Share::TypeUser, QStringLiteral("carol"), Share::Permissions(asked));
        // Waiting for either signal ends the wait at once when the server refuses, instead of
        // after the full 20 seconds.
        QVERIFY(QTest::qWaitFor([&] { return created.count() + error.count() > 0; }, 20000));

        // The list holds the GET as well, in the order of arrival, so the body of interest is at
        // index 1.
        const auto posts = AccountFixture::requestsTo(*_server, sharesPath);
        QCOMPARE(posts.size(), 2);
        QCOMPARE(posts.at(0).method, QByteArray("GET"));
        QCOMPARE(posts.at(1).method, QByteArray("POST"));
        QCOMPARE(pairsOf(QString::fromUtf8(posts.at(1).body)).value(QStringLiteral("permissions")), QString::number(sent));
        _server->state().shares().remove(received->id);
    }

    // When the GET that comes before the creation fails, the manager must stop there: the 503
    // reaches serverError, and the count of one request shows that no POST followed.
    void aFailedFirstStepCreatesNoShare()
    {
        _server->addFault(Fault::on("GET", QStringLiteral("*") + sharesPath).withStatus(503).once());
        ShareManager manager(_account);
        QSignalSpy created(&manager, &ShareManager::shareCreated);
        QSignalSpy error(&manager, &ShareManager::serverError);
        manager.createShare(QStringLiteral("/Docs"), Share::TypeUser, QStringLiteral("carol"), SharePermissionAll);
        QVERIFY(error.wait(20000));
        QCOMPARE(error.first().at(0).toInt(), 503);
        QCOMPARE(created.count(), 0);
        QCOMPARE(AccountFixture::requestsTo(*_server, sharesPath).size(), 1);
    }

    // Feeds one answer with five differently shaped shares to the parser. The ids come as a number
    // and as text, and both must read "17". A link counts as protected when share_with holds text
    // and as open when it is null; the other kinds go by their password field, where an empty
    // string means none.
    void answersBecomeRecordsOfTheirKind()
    {
        const QJsonArray data{
            QJsonObject{{QStringLiteral("id"), 17}, {QStringLiteral("share_type"), 3}, {QStringLiteral("token"), QStringLiteral("abc")},
                {QStringLiteral("share_with"), QStringLiteral("hash")}, {QStringLiteral("hide_download"), 1}, {QStringLiteral("label"), QStringLiteral("Team")},
                {QStringLiteral("expiration"), QStringLiteral("2030-05-01 00:00:00")}, {QStringLiteral("path"), QStringLiteral("/Docs")}},
            QJsonObject{{QStringLiteral("id"), QStringLiteral("17")}, {QStringLiteral("share_type"), 0}, {QStringLiteral("share_with"), QStringLiteral("bob")},
                {QStringLiteral("share_with_displayname"), QStringLiteral("Bob")}, {QStringLiteral("password"), QString()}, {QStringLiteral("note"), QStringLiteral("hi")}},
            QJsonObject{{QStringLiteral("id"), 18}, {QStringLiteral("share_type"), 7}, {QStringLiteral("password"), QStringLiteral("x")}},
            QJsonObject{{QStringLiteral("id"), 19}, {QStringLiteral("share_type"), 10}, {QStringLiteral("share_with"), QStringLiteral("room")}},
            QJsonObject{{QStringLiteral("id"), 20}, {QStringLiteral("share_type"), 3}, {QStringLiteral("share_with"), QJsonValue()}, {QStringLiteral("hide_download"), true}},
        };
        ShareManager manager(_account);
        const QList<SharePtr> shares = manager.parseShares(replyOf(data));
        QCOMPARE(shares.size(), 5);

        // objectCast() gives null for another class, so the casts in this test are what checks the
        // kind of each record.
        const auto link = shares.at(0).objectCast<LinkShare>();
        QVERIFY(link);
        QCOMPARE(link->getId(), QStringLiteral("17"));
        QVERIFY(link->isPasswordSet());
        // The number 1 hides the download, while the JSON value true in the last share is expected
        // to read as not hidden.
        QVERIFY(link->getHideDownload());
        // The answer has "2030-05-01 00:00:00"; the record keeps the date without the time.
        QCOMPARE(link->getExpireDate(), QDate(2030, 5, 1));
        // The slash at the end of the server address is stripped, so that joining it with the tail
        // does not give two in a row.
        QCOMPARE(link->getLink().toString(), _url.toString(QUrl::StripTrailingSlash) + QStringLiteral("/index.php/s/abc"));

        const auto user = shares.at(1).objectCast<UserGroupShare>();
        QVERIFY(user);
        QCOMPARE(user->getId(), QStringLiteral("17"));
        QVERIFY(!user->isPasswordSet());
        QCOMPARE(user->getShareWith()->format(), QStringLiteral("Bob"));
        QCOMPARE(user->getNote(), QStringLiteral("hi"));

        // Type 7 belongs to neither special class and stays a plain Share, yet its password state
        // is still read.
        QVERIFY(!shares.at(2).objectCast<LinkShare>() && !shares.at(2).objectCast<UserGroupShare>());
        QVERIFY(shares.at(2)->isPasswordSet());
        QVERIFY(shares.at(3).objectCast<UserGroupShare>());
        const auto openLink = shares.at(4).objectCast<LinkShare>();
        QVERIFY(!openLink->isPasswordSet());
        QVERIFY(!openLink->getHideDownload());
    }

    // The rows stand on either side of the change: 8.0.0 gets the new form and 7.0.3 the old one.
    // An empty version falls on the old side too.
    void linksWithoutAUrlAreBuiltByServerVersion_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("tail");
        QTest::newRow("a current server serves links below index.php/s") << QStringLiteral("8.0.0") << QStringLiteral("/index.php/s/abc");
        QTest::newRow("an older server serves them through public.php") << QStringLiteral("7.0.3") << QStringLiteral("/public.php?service=files&t=abc");
        QTest::newRow("an unknown version counts as old") << QString() << QStringLiteral("/public.php?service=files&t=abc");
    }

    void linksWithoutAUrlAreBuiltByServerVersion()
    {
        QFETCH(QString, version);
        QFETCH(QString, tail);
        AccountFixture::setUpAccount(_account, {.serverVersion = version});
        ShareManager manager(_account);
        const auto shares = manager.parseShares(replyOf({QJsonObject{{QStringLiteral("share_type"), 3}, {QStringLiteral("token"), QStringLiteral("abc")}}}));
        // Put back before the first check, because a failing QCOMPARE returns at once and would
        // leave the old version on the account for the tests after it. The old address form is
        // still expected afterwards, so the link has to be built while parsing and not when it is
        // read.
        AccountFixture::setUpAccount(_account, {.serverVersion = QStringLiteral("30.0.0")});
        QCOMPARE(shares.first().objectCast<LinkShare>()->getLink().toString(), _url.toString(QUrl::StripTrailingSlash) + tail);

        // An address given in the answer is taken as it is, whatever the server version.
        const auto given = manager.parseShares(replyOf({QJsonObject{{QStringLiteral("share_type"), 3}, {QStringLiteral("url"), QStringLiteral("https://elsewhere/s/x")}}}));
        QCOMPARE(given.first().objectCast<LinkShare>()->getLink(), QUrl(QStringLiteral("https://elsewhere/s/x")));
    }

    // Walks one link through label, expiry, password and deletion. Each setter sends a request,
    // and its signal marks the moment when the record may be read for the new value.
    void recordsChangeOnlyOnceTheServerAgreed()
    {
        const qint64 id = linkShareOf(QStringLiteral("Docs/report.txt"));
        ShareManager manager(_account);
        QSignalSpy fetched(&manager, &ShareManager::sharesFetched);
        manager.fetchShares(QStringLiteral("/Docs/report.txt"));
        QVERIFY(fetched.wait(20000));
        const auto link = fetched.first().at(0).value<QList<SharePtr>>().first().objectCast<LinkShare>();
        QVERIFY(link);
        QCOMPARE(link->getId(), QString::number(id));

        QSignalSpy labelSet(link.data(), &LinkShare::labelSet);
        link->setLabel(QStringLiteral("Customers"));
        // No event has been processed since the call, so the answer cannot have arrived and the
        // old, empty label must still be there.
        QCOMPARE(link->getLabel(), QString());
        QVERIFY(labelSet.wait(20000));
        QCOMPARE(link->getLabel(), QStringLiteral("Customers"));
        // Record and server are both checked, since a record changed without the server would pass
        // the line above.
        QCOMPARE(_server->state().shares().find(id)->label, QStringLiteral("Customers"));

        // The server's expiry wins over the date sent.
        _server->state().setCapability(QStringLiteral("files_sharing/public/expire_date/enforced"), false);
        QSignalSpy expireDateSet(link.data(), &LinkShare::expireDateSet);
        // Counted from today, so the date lies in the future whenever the test runs.
        const QDate wanted = QDate::currentDate().addDays(3);
        link->setExpireDate(wanted);
        QVERIFY(expireDateSet.wait(20000));
        QCOMPARE(link->getExpireDate(), wanted);

        // One spy serves both changes, because wait() asks for a new signal after it is called and
        // is not satisfied by the earlier one.
        QSignalSpy passwordSet(link.data(), &Share::passwordSet);
        link->setPassword(QStringLiteral("open sesame"));
        QVERIFY(passwordSet.wait(20000));
        QVERIFY(link->isPasswordSet());
        // An empty password takes the protection away, and it is confirmed by the same signal as
        // setting one.
        link->setPassword(QString());
        QVERIFY(passwordSet.wait(20000));
        QVERIFY(!link->isPasswordSet());

        QSignalSpy deleted(link.data(), &Share::shareDeleted);
        link->deleteShare();
        QVERIFY(deleted.wait(20000));
        // The client's record outlives the share, as the shared pointer still holds it; the server
        // no longer knows the id.
        QVERIFY(!_server->state().shares().find(id));
    }

    // Three cases on one record: a value that is already set, a refused note and a refused
    // password. The faults are good for one answer each, so the second is added after the first
    // has been used.
    void refusalsReachTheirOwnSignals()
    {
        const Emulator::Share *received = _server->state().shares().add(QStringLiteral("alice"), QStringLiteral("Docs"), QStringLiteral("bob"), 31);
        QVERIFY(received);
        const QString id = QString::number(received->id);
        // Built by hand rather than fetched, but with the id of the share just added, so its
        // requests name one that exists. The expiry given here is the one set again below.
        auto share = QSharedPointer<UserGroupShare>::create(_account, id, QStringLiteral("alice"), QStringLiteral("alice"), QStringLiteral("Alice"),
            QStringLiteral("/Docs"), Share::TypeUser, false, SharePermissionAll, ShareePtr::create(QStringLiteral("bob"), QStringLiteral("Bob"), Sharee::User),
            QDate(2030, 1, 1), QString());

        // The stored expiry again: nothing to send.
        _server->state().clearRequests();
        QSignalSpy expireDateSet(share.data(), &UserGroupShare::expireDateSet);
        share->setExpireDate(QDate(2030, 1, 1));
        // Counted without waiting: with nothing to send, the signal has to come during the call
        // itself, so callers still get their confirmation.
        QCOMPARE(expireDateSet.count(), 1);
        QCOMPARE(AccountFixture::requestsTo(*_server, sharesPath + QLatin1Char('/') + id).size(), 0);

        _server->addFault(Fault::on("PUT", QStringLiteral("*") + sharesPath + QStringLiteral("/*")).withStatus(400,
            R"({"ocs":{"meta":{"statuscode":400,"message":"Note refused"},"data":[]}})", "application/json").once());
        QSignalSpy noteSetError(share.data(), &UserGroupShare::noteSetError);
        QSignalSpy serverError(share.data(), &Share::serverError);
        share->setNote(QStringLiteral("read me"));
        QVERIFY(noteSetError.wait(20000));
        // The refusal must not show up a second time as a general server error, and the note keeps
        // its old, empty value.
        QCOMPARE(serverError.count(), 0);
        QCOMPARE(share->getNote(), QString());

        // A refused password leaves its own signal, and never the log.
        Fixtures::LogCapture log;
        _server->addFault(Fault::on("PUT", QStringLiteral("*") + sharesPath + QStringLiteral("/*")).withStatus(403,
            R"({"ocs":{"meta":{"statuscode":403,"message":"Password too weak"},"data":[]}})", "application/json").once());
        QSignalSpy passwordSetError(share.data(), &Share::passwordSetError);
        share->setPassword(QStringLiteral("Tr0ub4dor&3"));
        QVERIFY(passwordSetError.wait(20000));
        // The signal carries the status first and then the message taken from the answer's body.
        QCOMPARE(passwordSetError.first().at(0).toInt(), 403);
        QCOMPARE(passwordSetError.first().at(1).toString(), QStringLiteral("Password too weak"));
        QVERIFY(!share->isPasswordSet());
        // Shows that the log was captured while the request ran; without it the two checks for
        // absence would pass on an empty log.
        QVERIFY(!log.matching(QStringLiteral("Reply to")).isEmpty());
        QVERIFY(log.matching(QStringLiteral("Tr0ub4dor")).isEmpty());
        // In the request body the ampersand is written as %26, so the encoded spelling of the
        // password is looked for as well.
        QVERIFY(log.matching(QStringLiteral("Tr0ub4dor%263")).isEmpty());
        _server->state().shares().remove(received->id);
    }
};

// Signals and network requests need an event loop but no display, so a core application object is
// enough.
QTEST_GUILESS_MAIN(TestSharingRequests)
#include "tst_sharingrequests.moc"
