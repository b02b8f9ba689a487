// Shares received as mount points: what the recipient sees in listings and
// through the sharing API, what the share lets them do, and that leaving it
// takes only the mount point away.

#include "serveremulator.h"
#include "testclient.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QRegularExpression>
#include <QtTest/QtTest>

using namespace FHX::Emulator;

namespace {
// Request body of the PROPFIND calls below, naming the properties a listing has to return.
// entryOf() recognizes only the prefixes d, fh and sv in the reply, so a property from another
// namespace needs a change in both places.
const QByteArray listingBody = "<?xml version=\"1.0\"?><d:propfind xmlns:d=\"DAV:\" xmlns:fh=\"http://fernhold.org/ns\" "
                               "xmlns:sv=\"http://stratovel.org/ns\"><d:prop><d:getetag/><fh:fileid/><fh:permissions/>"
                               "<fh:owner-id/><sv:is-mount-root/><fh:share-types/></d:prop></d:propfind>";

// The properties of one entry of a listing, by local name.
QMap<QString, QString> entryOf(const QByteArray &listing, const QString &hrefEnd)
{
    // The text is cut at each response element; the piece before the first one has no href and is
    // skipped. The href is percent-decoded before its end is compared, so one ending in
    // "/Docs%20%282%29/" matches "/Docs (2)/" but not "/Docs/". Where several entries match, later
    // values replace earlier ones. Where none does, the map stays empty and value() gives empty
    // strings.
    QMap<QString, QString> values;
    const QString text = QString::fromUtf8(listing);
    for (const QString &response : text.split(QStringLiteral("<d:response>"))) {
        const QRegularExpressionMatch href = QRegularExpression(QStringLiteral("<d:href>([^<]*)</d:href>")).match(response);
        if (!href.hasMatch() || !QUrl::fromPercentEncoding(href.captured(1).toUtf8()).endsWith(hrefEnd)) {
            continue;
        }
        // Picks elements that hold plain text and keeps that text as it stands in the XML. ETags
        // read this way are compared with one another, not with the bare ETag of a node.
        auto properties = QRegularExpression(QStringLiteral("<(?:fh|d|sv):([a-z-]+)>([^<]*)<")).globalMatch(response);
        while (properties.hasNext()) {
            const auto match = properties.next();
            values.insert(match.captured(1), match.captured(2));
        }
    }
    return values;
}
}

// Each test gets a new in-process server with two users: bob, who owns Projects/Docs, and alice,
// who receives it. A test adds the share directly to the server's registry, acts on it with HTTP
// requests through send(), dav() or ocsList(), and then checks both the replies and the users'
// file trees.
class TestShares : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<ServerEmulator> _server;
    // This pointer and the two below are obtained from _server, and init() sets them again for
    // every test, so they must not be used after cleanup().
    QNetworkAccessManager *_manager = nullptr;
    FileTree *_bob = nullptr;
    FileTree *_alice = nullptr;

    TestClient::Reply send(const QString &user, const QByteArray &verb, const QString &path, const QByteArray &body = {},
        HeaderList headers = {})
    {
        // The password has to match the one init() gives both users. headers is a copy, so the
        // caller's list does not change.
        headers.append({"Authorization", TestClient::basicAuthorization(user, "secret")});
        // Base and path are joined as text before QUrl parses them. The path therefore has to
        // start with a slash, and it may carry a query.
        return TestClient::send(*_manager, verb, QUrl(_server->inProcessUrl().toString() + path), body, headers);
    }
    TestClient::Reply dav(const QString &user, const QByteArray &verb, const QString &path, const QByteArray &body = {},
        HeaderList headers = {})
    {
        // The path is relative to the user's root, without a leading slash; an empty one addresses
        // the root itself. One arg() call fills both places, so a percent sign in the path is not
        // taken for a placeholder.
        return send(user, verb, QStringLiteral("/remote.php/dav/files/%1/%2").arg(user, path), body, headers);
    }
    QJsonArray ocsList(const QString &user, const QString &query)
    {
        const auto reply = send(user, "GET", QStringLiteral("/ocs/v2.php/apps/files_sharing/api/v1/shares?format=json&") + query,
            {}, {{"OCS-APIREQUEST", "true"}});
        // A missing member gives an empty value at each step, so a reply without a data array
        // reads as a list of size 0.
        return QJsonDocument::fromJson(reply.body).object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data")).toArray();
    }

private Q_SLOTS:
    void init()
    {
        _server = std::make_unique<ServerEmulator>();
        // The display name differs from the user name, so that the API test can tell
        // displayname_owner from uid_owner.
        _bob = &_server->addUser(QStringLiteral("bob"), "secret", QStringLiteral("Bob Builder"))->files();
        _alice = &_server->addUser(QStringLiteral("alice"), "secret")->files();
        // Bob's Docs lies below Projects, while alice has hers at the root. The mount test needs
        // that clash of names, and the API test needs bob to have no Docs at his own root.
        _bob->writeFile(QStringLiteral("Projects/Docs/plan.txt"), "bob's plan");
        _bob->writeFile(QStringLiteral("Projects/Docs/Sub/deep.txt"), "deep");
        _alice->writeFile(QStringLiteral("Docs/own.txt"), "alice's own Docs");
        _manager = _server->createAccessManager(_server.get());
    }

    void cleanup() { _server.reset(); }

    void aReceivedShareIsAMountedFolderOfTheOwnersFiles()
    {
        // No mount name is given here, unlike in the other tests, so it is derived from the name
        // of the shared folder.
        const Share *share = _server->state().shares().add(QStringLiteral("bob"), QStringLiteral("Projects/Docs"),
            QStringLiteral("alice"), ShareRegistry::All);
        QVERIFY(share);
        // Alice has a "Docs" of her own: the mount takes the next free name.
        const auto listing = dav(QStringLiteral("alice"), "PROPFIND", QString(), listingBody, {{"Depth", "1"}});
        QCOMPARE(listing.status, 207);
        const auto mount = entryOf(listing.body, QStringLiteral("/Docs (2)/"));
        QCOMPARE(mount.value(QStringLiteral("is-mount-root")), QStringLiteral("true"));
        QVERIFY(mount.value(QStringLiteral("permissions")).contains(QLatin1Char('S')));
        // M is expected on the mount point itself. Files below it carry S without M, as the
        // expected letters of the permission rows show.
        QVERIFY(mount.value(QStringLiteral("permissions")).contains(QLatin1Char('M')));
        QCOMPARE(mount.value(QStringLiteral("owner-id")), QStringLiteral("bob"));
        // The mount reports the id of bob's folder, not an id of its own.
        QCOMPARE(mount.value(QStringLiteral("fileid")).toLongLong(), _bob->find(QStringLiteral("Projects/Docs"))->fileId);
        QCOMPARE(entryOf(listing.body, QStringLiteral("/Docs/")).value(QStringLiteral("is-mount-root")), QStringLiteral("false"));
        // The owner sees the item as shared with a user.
        QVERIFY(_bob->find(QStringLiteral("Projects/Docs"))->shareTypes.contains(ShareRegistry::userShareType));

        // Below the mount point are the owner's files, named from the mount.
        QCOMPARE(dav(QStringLiteral("alice"), "GET", QStringLiteral("Docs (2)/plan.txt")).body, QByteArray("bob's plan"));
        const auto inside = dav(QStringLiteral("alice"), "PROPFIND", QStringLiteral("Docs (2)/"), listingBody, {{"Depth", "1"}});
        QCOMPARE(inside.status, 207);
        // Checked in the raw body because entryOf() decodes hrefs: the space and both parentheses
        // have to arrive percent-encoded.
        QVERIFY(inside.body.contains("/remote.php/dav/files/alice/Docs%20%282%29/Sub/"));
        // A Depth 1 listing includes the folder itself, so the mount is seen here from the inside.
        // It has to show the same ETag as in the listing of alice's root, or a client comparing
        // the two would see a change that never happened.
        const auto self = entryOf(inside.body, QStringLiteral("/Docs (2)/"));
        QCOMPARE(self.value(QStringLiteral("is-mount-root")), QStringLiteral("true"));
        QCOMPARE(self.value(QStringLiteral("getetag")), mount.value(QStringLiteral("getetag")));
        QVERIFY(entryOf(inside.body, QStringLiteral("/plan.txt")).value(QStringLiteral("permissions")).contains(QLatin1Char('S')));

        // The owner's change below the share changes the recipient's ETags up to the root.
        const QByteArray aliceRoot = _alice->root()->etag;
        // Bob writes two levels below his shared folder, directly in his tree and without a
        // request from alice. Her ETags still have to change, since a client that finds the root's
        // ETag unchanged would not look further down.
        _bob->writeFile(QStringLiteral("Projects/Docs/Sub/deep.txt"), "changed by bob");
        QVERIFY(_alice->root()->etag != aliceRoot);
        const auto after = dav(QStringLiteral("alice"), "PROPFIND", QString(), listingBody, {{"Depth", "1"}});
        QVERIFY(entryOf(after.body, QStringLiteral("/Docs (2)/")).value(QStringLiteral("getetag")) != mount.value(QStringLiteral("getetag")));

        // And the recipient's writes land in the owner's files.
        QCOMPARE(dav(QStringLiteral("alice"), "PUT", QStringLiteral("Docs (2)/from alice.txt"), "hello bob").status, 201);
        // The status 201 shows that the name was new; the file itself is looked up under bob's
        // path, not under the mount.
        QVERIFY(_bob->find(QStringLiteral("Projects/Docs/from alice.txt")));
        QCOMPARE(_bob->content(_bob->find(QStringLiteral("Projects/Docs/from alice.txt"))), QByteArray("hello bob"));
    }

    void theShareGrantsWhatItsPermissionsSay_data()
    {
        // permissions is what the share grants; put, mkcol and remove are the expected statuses. A
        // granted PUT gives 204 and not 201 because it overwrites plan.txt, which init() has
        // already written.
        QTest::addColumn<int>("permissions");
        QTest::addColumn<int>("put");
        QTest::addColumn<int>("mkcol");
        QTest::addColumn<int>("remove");
        QTest::addColumn<QString>("fileLetters");
        QTest::newRow("a read-only share lets the recipient read only")
            << int(ShareRegistry::Read) << 403 << 403 << 403 << QStringLiteral("GS");
        QTest::newRow("a share with every permission lets the recipient change everything")
            << int(ShareRegistry::All) << 204 << 201 << 204 << QStringLiteral("RGDNVWS");
        // Read and Update together make 3, the number the API test expects. Compared with the
        // read-only row, the letters N, V and W are added; R and D come only with the full set.
        QTest::newRow("a share to edit without creating or deleting")
            << int(ShareRegistry::Read | ShareRegistry::Update) << 204 << 403 << 403 << QStringLiteral("GNVWS");
    }

    void theShareGrantsWhatItsPermissionsSay()
    {
        QFETCH(int, permissions);
        QFETCH(int, put);
        QFETCH(int, mkcol);
        QFETCH(int, remove);
        QFETCH(QString, fileLetters);
        QVERIFY(_server->state().shares().add(QStringLiteral("bob"), QStringLiteral("Projects/Docs"), QStringLiteral("alice"),
            permissions, QStringLiteral("Shared")));

        const auto listing = dav(QStringLiteral("alice"), "PROPFIND", QStringLiteral("Shared/"), listingBody, {{"Depth", "1"}});
        QString letters = entryOf(listing.body, QStringLiteral("/plan.txt")).value(QStringLiteral("permissions"));
        // Both strings are sorted, so the order of the letters does not matter, while a missing,
        // extra or repeated one still fails. "RGDNVWS" becomes "DGNRSVW".
        std::sort(letters.begin(), letters.end());
        QString expected = fileLetters;
        std::sort(expected.begin(), expected.end());
        QCOMPARE(letters, expected);

        QCOMPARE(dav(QStringLiteral("alice"), "PUT", QStringLiteral("Shared/plan.txt"), "alice's plan").status, put);
        QCOMPARE(dav(QStringLiteral("alice"), "MKCOL", QStringLiteral("Shared/New")).status, mkcol);
        QCOMPARE(dav(QStringLiteral("alice"), "DELETE", QStringLiteral("Shared/Sub/deep.txt")).status, remove);
        // The owner's file must be gone exactly when the DELETE was granted; a 403 that removed it
        // anyway would fail here.
        QCOMPARE(_bob->find(QStringLiteral("Projects/Docs/Sub/deep.txt")) == nullptr, remove == 204);
        // Nothing moves out of the share into the recipient's own files.
        QCOMPARE(dav(QStringLiteral("alice"), "MOVE", QStringLiteral("Shared/plan.txt"), {},
                     {{"Destination", "/remote.php/dav/files/alice/plan.txt"}})
                     .status,
            403);
        // The move is refused even for the share with every permission, and the refusal must leave
        // the source in place.
        QVERIFY(_bob->find(QStringLiteral("Projects/Docs/plan.txt")));
    }

    void theSharingApiShowsEachSideItsOwnPath()
    {
        const Share *share = _server->state().shares().add(QStringLiteral("bob"), QStringLiteral("Projects/Docs"),
            QStringLiteral("alice"), ShareRegistry::Read | ShareRegistry::Update, QStringLiteral("Shared"));
        QVERIFY(share);
        const QJsonArray received = ocsList(QStringLiteral("alice"), QStringLiteral("shared_with_me=true"));
        QCOMPARE(received.size(), 1);
        const QJsonObject entry = received.at(0).toObject();
        // The API sends the id as a string, so it is compared as text.
        QCOMPARE(entry.value(QLatin1String("id")).toString(), QString::number(share->id));
        QCOMPARE(entry.value(QLatin1String("share_type")).toInt(), 0);
        QCOMPARE(entry.value(QLatin1String("uid_owner")).toString(), QStringLiteral("bob"));
        QCOMPARE(entry.value(QLatin1String("displayname_owner")).toString(), QStringLiteral("Bob Builder"));
        QCOMPARE(entry.value(QLatin1String("permissions")).toInt(), 3);
        // Alice is shown the path of her mount, while bob's list further down shows /Projects/Docs
        // for the same share.
        QCOMPARE(entry.value(QLatin1String("path")).toString(), QStringLiteral("/Shared"));
        QCOMPARE(entry.value(QLatin1String("file_target")).toString(), QStringLiteral("/Shared"));
        QCOMPARE(entry.value(QLatin1String("item_type")).toString(), QStringLiteral("folder"));
        QCOMPARE(entry.value(QLatin1String("share_with")).toString(), QStringLiteral("alice"));

        const QJsonArray owned = ocsList(QStringLiteral("bob"), QStringLiteral("path=/Projects/Docs"));
        QCOMPARE(owned.size(), 1);
        QCOMPARE(owned.at(0).toObject().value(QLatin1String("path")).toString(), QStringLiteral("/Projects/Docs"));
        // The path names the parent folder here; with subfiles the share on the Docs inside it is
        // listed.
        QCOMPARE(ocsList(QStringLiteral("bob"), QStringLiteral("path=/Projects&subfiles=true")).size(), 1);
        // Without shared_with_me only shares given by the user count. This has to run before the
        // POST below, which makes alice an owner.
        QCOMPARE(ocsList(QStringLiteral("alice"), QString()).size(), 0);

        // A share made through the API mounts like one made by a test.
        const auto created = send(QStringLiteral("alice"), "POST", QStringLiteral("/ocs/v2.php/apps/files_sharing/api/v1/shares?format=json"),
            "path=%2FDocs&shareType=0&shareWith=bob&permissions=1",
            {{"OCS-APIREQUEST", "true"}, {"Content-Type", "application/x-www-form-urlencoded"}});
        QCOMPARE(created.status, 200);
        // Bob has no Docs at his root, so the mount keeps the plain name without a number.
        QVERIFY(_bob->find(QStringLiteral("Docs")));
        QVERIFY(_bob->find(QStringLiteral("Docs"))->mountRoot);
        QCOMPARE(dav(QStringLiteral("bob"), "GET", QStringLiteral("Docs/own.txt")).body, QByteArray("alice's own Docs"));
    }

    void leavingTakesOnlyTheMountPoint_data()
    {
        // Both rows expect the same end state and differ only in the request that gets there.
        QTest::addColumn<bool>("throughApi");
        QTest::newRow("a DELETE of the mount point leaves the share and keeps the owner's files") << false;
        QTest::newRow("a DELETE of the share through the sharing API does the same") << true;
    }

    void leavingTakesOnlyTheMountPoint()
    {
        QFETCH(bool, throughApi);
        const Share *share = _server->state().shares().add(QStringLiteral("bob"), QStringLiteral("Projects/Docs"),
            QStringLiteral("alice"), ShareRegistry::Read, QStringLiteral("Shared"));
        QVERIFY(share);
        // The id is copied because the share is expected to be gone after the DELETE, and the
        // pointer must not be used from then on.
        const qint64 id = share->id;
        const QByteArray aliceRoot = _alice->root()->etag;
        if (throughApi) {
            // The sharing API answers 200 with a body, where the WebDAV DELETE answers 204.
            QCOMPARE(send(QStringLiteral("alice"), "DELETE",
                         QStringLiteral("/ocs/v2.php/apps/files_sharing/api/v1/shares/%1?format=json").arg(id), {},
                         {{"OCS-APIREQUEST", "true"}})
                         .status,
                200);
        } else {
            // Even a read-only share can be left.
            QCOMPARE(dav(QStringLiteral("alice"), "DELETE", QStringLiteral("Shared")).status, 204);
        }
        QVERIFY(!_alice->find(QStringLiteral("Shared")));
        QVERIFY(_alice->root()->etag != aliceRoot);
        // Leaving is not a deletion of files, so nothing may turn up in the trash of either user.
        QVERIFY(_alice->trash().empty());
        QCOMPARE(dav(QStringLiteral("alice"), "GET", QStringLiteral("Shared/plan.txt")).status, 404);
        QVERIFY(!_server->state().shares().find(id));
        QCOMPARE(ocsList(QStringLiteral("alice"), QStringLiteral("shared_with_me=true")).size(), 0);

        // The owner's files are all there, none in the trash, no longer shared.
        QCOMPARE(_bob->content(_bob->find(QStringLiteral("Projects/Docs/plan.txt"))), QByteArray("bob's plan"));
        QCOMPARE(_bob->content(_bob->find(QStringLiteral("Projects/Docs/Sub/deep.txt"))), QByteArray("deep"));
        QVERIFY(_bob->trash().empty());
        // This was the only share on the folder, so no share type may remain.
        QVERIFY(_bob->find(QStringLiteral("Projects/Docs"))->shareTypes.isEmpty());
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestShares)
#include "tst_shares.moc"
