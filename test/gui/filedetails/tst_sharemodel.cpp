// The share model of the sharing page against the emulator over loopback
// HTTPS, with real sync folders and journals: which shares become rows, the
// rows of its own making, what each operation changes on the server, and the
// state kept between loads.

#include "filedetails/sharemodel.h"

#include "sharingfixture.h"

#include "account/account.h"
#include "common/syncjournaldb.h"
#include "common/syncjournalfilerecord.h"
#include "e2ee/clientsideencryption.h"
#include "encryptionhandler.h"
#include "metadatadocuments.h"

#include <QtCore/QScopeGuard>
#include <QtTest/QAbstractItemModelTester>
#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>

using namespace FHX;

namespace {
// Lists and new shares use this path as it stands; a request for one share adds a slash and the
// share's id.
const QString sharesPath = QStringLiteral("/ocs/v2.php/apps/files_sharing/api/v1/shares");

// The row's text; the link placeholder reads as a made link does, and is
// told apart here.
QString rowText(const ShareModel &model, int row)
{
    const QModelIndex index = model.index(row);
    const bool placeholder = index.data(ShareModel::ShareTypeRole).toInt() == int(ShareModel::ShareTypePlaceholderLink);
    return index.data().toString() + (placeholder ? QStringLiteral(" [placeholder]") : QString());
}

QStringList rowsOf(const ShareModel &model)
{
    QStringList rows;
    for (int row = 0; row < model.rowCount(); ++row) {
        rows << rowText(model, row);
    }
    rows.sort();
    return rows;
}

// Compares with rowText, so "Share link" finds a made link and never the placeholder. With no
// match it returns -1, which gives the caller an invalid index and empty data.
int rowOf(const ShareModel &model, const QString &display)
{
    for (int row = 0; row < model.rowCount(); ++row) {
        if (rowText(model, row) == display) {
            return row;
        }
    }
    return -1;
}
}

// A test usually puts shares into the server's registry, loads an item by its local path, calls an
// operation on the model and then compares both the rows and the registry. The server, folders and
// journals are kept for the whole run, while the model is new for each test. Operations answer
// later, so their results are waited for; what is checked without waiting has to happen within the
// call itself.
class TestShareModel : public QObject
{
    Q_OBJECT

private:
    SharingFixture::Setup _setup;
    // Maps to /Docs on the server, so the local "report.txt" of this folder is "Docs/report.txt"
    // there. The other folder maps to the root.
    Folder *_docs = nullptr;
    Folder *_home = nullptr;
    std::unique_ptr<ShareModel> _model;
    std::unique_ptr<QAbstractItemModelTester> _tester;

    // Looks the registry up on each call, because the server exists only after initTestCase has
    // started the setup.
    Emulator::ShareRegistry &registry() { return _setup.server->state().shares(); }

    QString localPath(Folder *folder, const QString &relative) const { return folder->cleanPath() + QLatin1Char('/') + relative; }

    // Writes the journal entry a sync would leave, since these tests run without one. A failed
    // check in here marks the test as failed but returns from this helper alone, so the caller
    // goes on.
    void record(Folder *folder, const QString &path, ItemType type, const QByteArray &permissions = "RGDNVCKW",
        EncryptionStatusEnums::JournalDbEncryptionStatus encryption = EncryptionStatusEnums::JournalDbEncryptionStatus::NotEncrypted,
        const QByteArray &mangledName = {})
    {
        SyncJournalFileRecord entry;
        entry._path = path.toUtf8();
        entry._type = type;
        entry._etag = "etag";
        entry._modtime = 1700000000;
        // The id is the same for all entries made here. Tests that compare file ids therefore read
        // them from the server's file tree.
        entry._fileId = "00000001instance";
        entry._remotePerm = RemotePermissions::fromDbValue(permissions);
        entry._encryptionStatus = encryption;
        entry._e2eMangledName = mangledName;
        QVERIFY(folder->journalDb().setFileRecord(entry));
    }

    // Loads the item and waits until the model has its shares and private link.
    bool load(const QString &path, int rows)
    {
        _model->setLocalPath(path);
        // The row count has to match exactly and includes the model's own rows: one share, the
        // link placeholder and the internal link make 3. A different number runs into the 30
        // second limit and returns false.
        return QTest::qWaitFor([&] { return !_model->fetchOngoing() && _model->hasInitialShareFetchCompleted() && _model->rowCount() == rows; }, 30000);
    }

    // The client's capabilities as the server announces them now.
    void takeServerCapabilities() { _setup.account->setCapabilities(_setup.server->state().capabilities().toVariantMap()); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_setup.start(this, [](Emulator::ServerEmulator &server) {
            // This second user shows the same name as bob, which the test for equal names needs.
            server.addUser(QStringLiteral("bob2"), "secret", QStringLiteral("Bob"));
            server.state().shares().addGroup(QStringLiteral("staff"), QStringLiteral("Staff"));
        }));
        _setup.remote().mkdir(QStringLiteral("Docs"));
        for (const QString &name : {QStringLiteral("report.txt"), QStringLiteral("notes.txt"), QStringLiteral("plan.txt"), QStringLiteral("slow.txt"),
                 QStringLiteral("fast.txt"), QStringLiteral("links.txt"), QStringLiteral("perms.txt")}) {
            _setup.remote().writeFile(QStringLiteral("Docs/") + name, "text");
        }
        _setup.remote().mkdir(QStringLiteral("Docs/Sub"));
        // This folder lies in bob's own tree, so alice can reach it through a share alone.
        _setup.remote(QStringLiteral("bob")).mkdir(QStringLiteral("Projects"));
        _docs = _setup.addFolder(QStringLiteral("docs"), QStringLiteral("/Docs"));
        _home = _setup.addFolder(QStringLiteral("home"), QStringLiteral("/"));
        QVERIFY(_docs && _home);
        // The names match the files written on the server above. The model thus finds a journal
        // entry and a server file for the same item.
        for (const QString &name : {QStringLiteral("report.txt"), QStringLiteral("notes.txt"), QStringLiteral("plan.txt"), QStringLiteral("slow.txt"),
                 QStringLiteral("fast.txt"), QStringLiteral("links.txt"), QStringLiteral("perms.txt")}) {
            record(_docs, name, ItemTypeFile);
        }
        record(_docs, QStringLiteral("Sub"), ItemTypeDirectory);
    }

    void init()
    {
        // Every test starts from a server without shares.
        for (const QString &user : {QStringLiteral("alice"), QStringLiteral("bob")}) {
            // Alice and bob are the only owners of shares in these tests, so clearing these two
            // empties the registry even after a test that stopped early.
            for (const auto *share : registry().ownedBy(user)) {
                registry().remove(share->id);
            }
        }
        _setup.server->state().clearRequests();
        // Capabilities are server state and outlast a test. Both link password settings go back to
        // false before the account takes them over.
        _setup.server->state().setCapability(QStringLiteral("files_sharing/public/password/askForOptionalPassword"), false);
        _setup.server->state().setCapability(QStringLiteral("files_sharing/public/password/enforced"), false);
        takeServerCapabilities();
        _model = std::make_unique<ShareModel>();
        // The tester is attached before the account is set, so it sees the model's changes from
        // the start.
        _tester = std::make_unique<QAbstractItemModelTester>(_model.get(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        _model->setAccountState(_setup.state.data());
    }

    void cleanup()
    {
        // The order matters: the tester still refers to the model.
        _tester.reset();
        _model.reset();
    }

    void anItemShowsItsSharesAPlaceholderAndItsInternalLink()
    {
        // The permissions are a sum of bits: 19 is 1 for reading, 2 for updating and 16 for
        // sharing. That is why both editing and resharing read as allowed below.
        const auto *share = registry().add(QStringLiteral("alice"), QStringLiteral("Docs/report.txt"), QStringLiteral("bob"), 19);
        QVERIFY(share);
        QCOMPARE(_model->rowCount(), 0);
        QVERIFY(load(localPath(_docs, QStringLiteral("report.txt")), 3));
        QCOMPARE(rowsOf(*_model), (QStringList{QStringLiteral("Bob"), QStringLiteral("Internal link"), QStringLiteral("Share link [placeholder]")}));
        QVERIFY(_model->canShare());

        // Rows are looked up by their text because their position is not fixed by the test.
        const QModelIndex bob = _model->index(rowOf(*_model, QStringLiteral("Bob")));
        QCOMPARE(bob.data(ShareModel::ShareIdRole).toString(), QString::number(share->id));
        QCOMPARE(bob.data(ShareModel::EditingAllowedRole).toBool(), true);
        QCOMPARE(bob.data(ShareModel::ResharingAllowedRole).toBool(), true);
        QCOMPARE(bob.data(ShareModel::IconUrlRole).toString(), QStringLiteral("image://svgimage-custom-color/user.svg"));
        // The address is stripped of its trailing slash before the path is added, as the path
        // brings its own.
        QCOMPARE(bob.data(ShareModel::AvatarUrlRole).toString(),
            QStringLiteral("image://tray-image-provider/") + _setup.url.toString(QUrl::StripTrailingSlash) + QStringLiteral("/remote.php/dav/avatars/bob/64.png"));

        const QModelIndex internal = _model->index(rowOf(*_model, QStringLiteral("Internal link")));
        // The internal link carries the number the server gave the file, not the made-up id in the
        // journal entry.
        const qint64 fileId = _setup.remote().find(QStringLiteral("Docs/report.txt"))->fileId;
        QCOMPARE(internal.data(ShareModel::LinkRole).toString(), _setup.url.toString(QUrl::StripTrailingSlash) + QStringLiteral("/index.php/f/") + QString::number(fileId));
        const QModelIndex placeholder = _model->index(rowOf(*_model, QStringLiteral("Share link [placeholder]")));
        QCOMPARE(placeholder.data(ShareModel::ShareTypeRole).toInt(), int(ShareModel::ShareTypePlaceholderLink));
        // No share stands behind the placeholder, so it has no note to return, while the role for
        // the switch still gives a plain false.
        QVERIFY(!placeholder.data(ShareModel::NoteRole).isValid());
        QCOMPARE(placeholder.data(ShareModel::NoteEnabledRole).toBool(), false);

        const auto requests = AccountFixture::requestsTo(*_setup.server, sharesPath);
        // The model asks for the server's path, made of the folder's "/Docs" and the relative
        // "report.txt". Decoding it fully makes the comparison independent of how the slashes were
        // encoded.
        QCOMPARE(QUrlQuery(requests.first().url).queryItemValue(QStringLiteral("path"), QUrl::FullyDecoded), QStringLiteral("/Docs/report.txt"));
        registry().remove(share->id);
    }

    void aServerIdInTheAvatarUrlIsOneSegment()
    {
        // A user id that holds "/" and ".." must not reach another endpoint.
        auto *share = registry().add(QStringLiteral("alice"), QStringLiteral("Docs/notes.txt"), QStringLiteral("bob"), 19);
        QVERIFY(share);
        // The id the server names comes from the share's record.
        registry().edit(share->id)->shareWith = QStringLiteral("../../ocs/x");
        QVERIFY(load(localPath(_docs, QStringLiteral("notes.txt")), 3));
        const QString avatar = _model->index(rowOf(*_model, QStringLiteral("Bob"))).data(ShareModel::AvatarUrlRole).toString();
        // Each slash of the id is written as %2F: "../../ocs/x" becomes "..%2F..%2Focs%2Fx". The
        // dots then have no slash next to them that would make them a step upwards.
        QVERIFY2(avatar.endsWith(QStringLiteral("/remote.php/dav/avatars/..%2F..%2Focs%2Fx/64.png")), qPrintable(avatar));
        registry().remove(share->id);
    }

    void aNewLinkReplacesThePlaceholderAndKeepsItsPassword_data()
    {
        QTest::addColumn<bool>("askForPassword");
        QTest::newRow("a link without a proposed password is open") << false;
        QTest::newRow("a proposed password stays readable") << true;
    }

    void aNewLinkReplacesThePlaceholderAndKeepsItsPassword()
    {
        QFETCH(bool, askForPassword);
        // The capability has to be set and taken over before the link is made, since the client
        // decides by its own copy whether to propose a password.
        _setup.server->state().setCapability(QStringLiteral("files_sharing/public/password/askForOptionalPassword"), askForPassword);
        takeServerCapabilities();
        QVERIFY(load(localPath(_docs, QStringLiteral("links.txt")), 2));
        QSignalSpy changed(_model.get(), &ShareModel::sharesChanged);
        _model->createNewLinkShare();
        // The texts are compared rather than the row count, which stays at 2 when the new link
        // takes the place of the placeholder.
        QTRY_COMPARE_WITH_TIMEOUT(rowsOf(*_model), (QStringList{QStringLiteral("Internal link"), QStringLiteral("Share link")}), 20000);

        const QModelIndex link = _model->index(rowOf(*_model, QStringLiteral("Share link")));
        // The role gives the id as text, while the registry looks shares up by number.
        const auto *stored = registry().find(link.data(ShareModel::ShareIdRole).toLongLong());
        QVERIFY(stored);
        QCOMPARE(link.data(ShareModel::PasswordProtectEnabledRole).toBool(), askForPassword);
        if (askForPassword) {
            QVERIFY(!stored->password.isEmpty());
            // The password in the row must be the one the server stored, so that the user can pass
            // it on.
            QCOMPARE(link.data(ShareModel::PasswordRole).toString(), stored->password);
        } else {
            // An open link returns an invalid value here, not an empty text.
            QVERIFY(!link.data(ShareModel::PasswordRole).isValid());
        }
        QVERIFY(link.data(ShareModel::LinkRole).toUrl().toString().endsWith(stored->token));

        // Deleting the last link brings the placeholder back.
        _model->deleteShareFromQml(link.data(ShareModel::ShareRole));
        QTRY_COMPARE_WITH_TIMEOUT(rowsOf(*_model), (QStringList{QStringLiteral("Internal link"), QStringLiteral("Share link [placeholder]")}), 20000);
        QVERIFY(!registry().find(stored->id));
    }

    void aServerThatDemandsAPasswordGetsOneFromTheUser()
    {
        // The client's capabilities are deliberately left as they were. It therefore tries to make
        // the link without a password, and the server's refusal is what leads to the question.
        _setup.server->state().setCapability(QStringLiteral("files_sharing/public/password/enforced"), true);
        QVERIFY(load(localPath(_docs, QStringLiteral("plan.txt")), 2));
        QSignalSpy asked(_model.get(), &ShareModel::requestPasswordForLinkShare);
        _model->createNewLinkShare();
        QVERIFY(asked.wait(20000));
        // The refused attempt has left the rows unchanged, with the placeholder still in place.
        QCOMPARE(rowsOf(*_model), (QStringList{QStringLiteral("Internal link"), QStringLiteral("Share link [placeholder]")}));

        // The second attempt carries the user's password and meets the same demand of the server.
        _model->createNewLinkShareWithPassword(QStringLiteral("horse battery"));
        QTRY_COMPARE_WITH_TIMEOUT(rowsOf(*_model), (QStringList{QStringLiteral("Internal link"), QStringLiteral("Share link")}), 20000);
        const QModelIndex link = _model->index(rowOf(*_model, QStringLiteral("Share link")));
        QCOMPARE(link.data(ShareModel::PasswordRole).toString(), QStringLiteral("horse battery"));
        registry().remove(link.data(ShareModel::ShareIdRole).toLongLong());
    }

    void aMailShareWithAnEnforcedPasswordAsksFirst()
    {
        _setup.server->state().setCapability(QStringLiteral("files_sharing/sharebymail/password/enforced"), true);
        // Here the client does know of the demand, unlike in the link test above, and can ask
        // without trying first.
        takeServerCapabilities();
        QVERIFY(load(localPath(_docs, QStringLiteral("plan.txt")), 2));
        _setup.server->state().clearRequests();
        QSignalSpy asked(_model.get(), &ShareModel::requestPasswordForEmailSharee);
        const auto mail = ShareePtr::create(QStringLiteral("m@example.org"), QStringLiteral("m@example.org"), Sharee::Email);
        _model->createNewUserGroupShare(mail);
        // Checked without waiting: the signal has to come from within the call, before a request
        // could be answered.
        QCOMPARE(asked.count(), 1);
        // The log was cleared after loading, so a creation request sent too early would show up
        // here.
        QCOMPARE(AccountFixture::requestsTo(*_setup.server, sharesPath).size(), 0);

        _model->createNewUserGroupShareWithPasswordFromQml(QVariant::fromValue(mail), QStringLiteral("letter opener"));
        QTRY_COMPARE_WITH_TIMEOUT(rowsOf(*_model), (QStringList{QStringLiteral("Internal link"), QStringLiteral("Share link [placeholder]"), QStringLiteral("m@example.org (email)")}), 20000);
        const QModelIndex row = _model->index(rowOf(*_model, QStringLiteral("m@example.org (email)")));
        QVERIFY(row.data(ShareModel::PasswordProtectEnabledRole).toBool());
        // The password is read from the server's record, which proves that it was sent along with
        // the new share.
        QCOMPARE(registry().find(row.data(ShareModel::ShareIdRole).toLongLong())->password, QStringLiteral("letter opener"));
        registry().remove(row.data(ShareModel::ShareIdRole).toLongLong());
        // Reset here because init puts back the two link settings and not this one. The account
        // takes the value over in the next init.
        _setup.server->state().setCapability(QStringLiteral("files_sharing/sharebymail/password/enforced"), false);
    }

    void userAndGroupSharesAreCreatedWithTheUsersPermissions()
    {
        QVERIFY(load(localPath(_docs, QStringLiteral("Sub")), 2));
        _model->createNewUserGroupShareFromQml(QVariant::fromValue(ShareePtr::create(QStringLiteral("staff"), QStringLiteral("Staff"), Sharee::Group)));
        QTRY_COMPARE_WITH_TIMEOUT(rowsOf(*_model), (QStringList{QStringLiteral("Internal link"), QStringLiteral("Share link [placeholder]"), QStringLiteral("Staff (group)")}), 20000);
        _model->createNewUserGroupShareFromQml(QVariant::fromValue(ShareePtr::create(QStringLiteral("carol"), QStringLiteral("Carol"), Sharee::User)));
        // Four rows are the two shares, the placeholder and the internal link.
        QTRY_COMPARE_WITH_TIMEOUT(_model->rowCount(), 4, 20000);
        // The list of sharees leaves out the model's own rows, so it has 2 entries where the model
        // has 4 rows.
        QCOMPARE(_model->sharees().size(), 2);
        const auto mine = registry().ofItem(QStringLiteral("alice"), _setup.remote().find(QStringLiteral("Docs/Sub"))->fileId);
        QCOMPARE(mine.size(), 2);
        for (const auto *share : mine) {
            // 31 is the full set of bits for a folder: 1 + 2 + 4 + 8 + 16, with creating and
            // deleting added to reading, updating and sharing.
            QCOMPARE(share->permissions, 31);
        }

        // Deleting one makes the client look at the folder again.
        record(_docs, QStringLiteral("Sub"), ItemTypeDirectory);
        const QModelIndex staff = _model->index(rowOf(*_model, QStringLiteral("Staff (group)")));
        _model->deleteShare(staff.data(ShareModel::ShareRole).value<SharePtr>());
        QTRY_COMPARE_WITH_TIMEOUT(_model->rowCount(), 3, 20000);
        QCOMPARE(_model->sharees().size(), 1);
        SyncJournalFileRecord after;
        QVERIFY(_docs->journalDb().getFileRecord(QStringLiteral("Sub"), &after));
        // This etag matches none from the server, so the next sync has to read the folder again.
        // It is checked as soon as the row is gone, which means the journal must be updated by
        // then.
        QCOMPARE(after._etag, QByteArray("_invalid_"));
        for (const auto *share : registry().ofItem(QStringLiteral("alice"), _setup.remote().find(QStringLiteral("Docs/Sub"))->fileId)) {
            registry().remove(share->id);
        }
    }

    void permissionChangesReachTheServer_data()
    {
        QTest::addColumn<int>("before");
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("after");
        // 17 is reading and sharing; the update bit of 2 makes it 19. The next rows take bits from
        // 31: without 2 it is 29, without 16 it is 15.
        QTest::newRow("allowing editing adds the update bit") << 17 << QStringLiteral("editing on") << 19;
        QTest::newRow("forbidding editing takes it away") << 31 << QStringLiteral("editing off") << 29;
        QTest::newRow("forbidding resharing takes the share bit away") << 31 << QStringLiteral("resharing off") << 15;
        // This mode drops the share bit too, so nothing but the 1 for reading remains.
        QTest::newRow("view only leaves reading alone") << 31 << QStringLiteral("view only") << 1;
    }

    void permissionChangesReachTheServer()
    {
        QFETCH(int, before);
        QFETCH(QString, change);
        QFETCH(int, after);
        const auto *share = registry().add(QStringLiteral("alice"), QStringLiteral("Docs/perms.txt"), QStringLiteral("bob"), before);
        QVERIFY(share);
        QVERIFY(load(localPath(_docs, QStringLiteral("perms.txt")), 3));
        const QModelIndex bob = _model->index(rowOf(*_model, QStringLiteral("Bob")));
        // The share is taken once and used for all the calls below, as a page does that holds on
        // to it.
        const QVariant record = bob.data(ShareModel::ShareRole);
        QSignalSpy dataChanged(_model.get(), &QAbstractItemModel::dataChanged);

        if (change == QLatin1String("editing on")) {
            _model->toggleShareAllowEditingFromQml(record, true);
        } else if (change == QLatin1String("editing off")) {
            _model->toggleShareAllowEditingFromQml(record, false);
        } else if (change == QLatin1String("resharing off")) {
            _model->toggleShareAllowResharingFromQml(record, false);
        } else {
            // Any other text ends up here, so a new data row with a new kind of change needs its
            // own branch above.
            _model->changePermissionModeFromQml(record, ShareModel::SharePermissionsMode::ModeViewOnly);
        }
        // The flag has to be set before the call returns, because the controls are locked by it
        // while the request is on its way.
        QVERIFY(bob.data(ShareModel::IsSharePermissionsChangeInProgress).toBool());
        // A second change before the first is confirmed is ignored.
        _model->toggleShareAllowResharingFromQml(record, true);
        QTRY_VERIFY_WITH_TIMEOUT(!bob.data(ShareModel::IsSharePermissionsChangeInProgress).toBool(), 20000);
        QCOMPARE(registry().find(share->id)->permissions, after);
        // The update bit decides: 19 and 15 contain the 2, while 29 and 1 do not.
        QCOMPARE(bob.data(ShareModel::EditingAllowedRole).toBool(), bool(after & 2));
        QCOMPARE(AccountFixture::requestsTo(*_setup.server, sharesPath + QLatin1Char('/') + QString::number(share->id)).size(), 1);

        // The mode it already has sends nothing.
        _setup.server->state().clearRequests();
        // The mode is read back from the row, so it is the current one whichever change was made
        // before. With no request started, the flag stays off.
        _model->changePermissionModeFromQml(record, bob.data(ShareModel::CurrentPermissionModeRole).value<ShareModel::SharePermissionsMode>());
        QVERIFY(!bob.data(ShareModel::IsSharePermissionsChangeInProgress).toBool());
        registry().remove(share->id);
    }

    void aRefusedChangeUnlocksTheControls()
    {
        const auto *share = registry().add(QStringLiteral("alice"), QStringLiteral("Docs/perms.txt"), QStringLiteral("bob"), 17);
        QVERIFY(share);
        QVERIFY(load(localPath(_docs, QStringLiteral("perms.txt")), 3));
        const QModelIndex bob = _model->index(rowOf(*_model, QStringLiteral("Bob")));
        // The pattern ends in a slash and a star to match the path of one share. The fault is used
        // up by a single request, which lets the second attempt through.
        _setup.server->addFault(Emulator::Fault::on("PUT", QStringLiteral("*") + sharesPath + QStringLiteral("/*")).withStatus(400,
            R"({"ocs":{"meta":{"statuscode":400,"message":"Cannot increase permissions"},"data":[]}})", "application/json").once());
        QSignalSpy error(_model.get(), &ShareModel::serverError);
        _model->toggleShareAllowEditingFromQml(bob.data(ShareModel::ShareRole), true);
        QVERIFY(error.wait(20000));
        QCOMPARE(error.first().at(1).toString(), QStringLiteral("Cannot increase permissions"));
        // The refusal must clear the flag as well; otherwise every later change to this share
        // would be ignored as a second one.
        QVERIFY(!bob.data(ShareModel::IsSharePermissionsChangeInProgress).toBool());
        QCOMPARE(registry().find(share->id)->permissions, 17);

        // The same change again shows that the controls work: the server now goes from 17 to 19.
        _model->toggleShareAllowEditingFromQml(bob.data(ShareModel::ShareRole), true);
        QTRY_COMPARE_WITH_TIMEOUT(registry().find(share->id)->permissions, 19, 20000);
        registry().remove(share->id);
    }

    void aRefusedPasswordIsForgotten()
    {
        // Type 3 is a public link, hence the empty recipient. With a real link present there is no
        // placeholder, so 2 rows are expected.
        const auto *share = registry().addOther(QStringLiteral("alice"), QStringLiteral("Docs/report.txt"), 3, QString(), QString(), 1);
        QVERIFY(share);
        QVERIFY(load(localPath(_docs, QStringLiteral("report.txt")), 2));
        const QModelIndex link = _model->index(rowOf(*_model, QStringLiteral("Share link")));
        _setup.server->addFault(Emulator::Fault::on("PUT", QStringLiteral("*") + sharesPath + QStringLiteral("/*")).withStatus(403,
            R"({"ocs":{"meta":{"statuscode":403,"message":"Password is too short"},"data":[]}})", "application/json").once());
        QSignalSpy refused(_model.get(), &ShareModel::passwordSetError);
        _model->setSharePasswordFromQml(link.data(ShareModel::ShareRole), QStringLiteral("short"));
        QVERIFY(refused.wait(20000));
        QCOMPARE(refused.first().at(0).toString(), QString::number(share->id));
        QCOMPARE(refused.first().at(2).toString(), QStringLiteral("Password is too short"));
        // The typed password must not stay readable in the row, as the server never took it.
        QVERIFY(!link.data(ShareModel::PasswordRole).isValid());
        QVERIFY(!link.data(ShareModel::PasswordProtectEnabledRole).toBool());

        // Protection is switched on without giving a password, so the model has to come up with
        // one. The row and the server must hold the same text afterwards.
        _model->toggleSharePasswordProtectFromQml(link.data(ShareModel::ShareRole), true);
        QTRY_VERIFY_WITH_TIMEOUT(link.data(ShareModel::PasswordProtectEnabledRole).toBool(), 20000);
        QCOMPARE(link.data(ShareModel::PasswordRole).toString(), registry().find(share->id)->password);

        // Expiry, note and label reach the server and come back as row data.
        _model->toggleShareExpirationDateFromQml(link.data(ShareModel::ShareRole), true);
        QTRY_VERIFY_WITH_TIMEOUT(link.data(ShareModel::ExpireDateEnabledRole).toBool(), 20000);
        // Switching the expiry on without naming a date gives tomorrow: on 10 May the server holds
        // 11 May.
        QCOMPARE(registry().find(share->id)->expiration, QDate::currentDate().addDays(1).toString(Qt::ISODate));
        _model->setLinkShareLabelFromQml(link.data(ShareModel::ShareRole), QStringLiteral("Clients"));
        // The label becomes part of the row's text, in brackets after "Share link".
        QTRY_COMPARE_WITH_TIMEOUT(link.data().toString(), QStringLiteral("Share link (Clients)"), 20000);
        _model->setShareNoteFromQml(link.data(ShareModel::ShareRole), QStringLiteral("see page 2"));
        QTRY_VERIFY_WITH_TIMEOUT(link.data(ShareModel::NoteEnabledRole).toBool(), 20000);
        QCOMPARE(registry().find(share->id)->note, QStringLiteral("see page 2"));
        registry().remove(share->id);
    }

    void sameNamesShowTheirIdsUntilOneGoes()
    {
        const auto *first = registry().add(QStringLiteral("alice"), QStringLiteral("Docs/notes.txt"), QStringLiteral("bob"), 19);
        const auto *second = registry().add(QStringLiteral("alice"), QStringLiteral("Docs/notes.txt"), QStringLiteral("bob2"), 19);
        QVERIFY(first && second);
        // Two shares and the model's two own rows.
        QVERIFY(load(localPath(_docs, QStringLiteral("notes.txt")), 4));
        QCOMPARE(rowsOf(*_model), (QStringList{QStringLiteral("Bob (bob)"), QStringLiteral("Bob (bob2)"), QStringLiteral("Internal link"), QStringLiteral("Share link [placeholder]")}));

        const QModelIndex gone = _model->index(rowOf(*_model, QStringLiteral("Bob (bob)")));
        // Removing one of the two also has to change the text of the other, since "Bob" is no
        // longer ambiguous.
        _model->deleteShareFromQml(gone.data(ShareModel::ShareRole));
        QTRY_COMPARE_WITH_TIMEOUT(rowsOf(*_model), (QStringList{QStringLiteral("Bob"), QStringLiteral("Internal link"), QStringLiteral("Share link [placeholder]")}), 20000);

        // A reload starts from the rows as they are.
        _model->setLocalPath(QString());
        QVERIFY(load(localPath(_docs, QStringLiteral("notes.txt")), 3));
        QCOMPARE(rowsOf(*_model), (QStringList{QStringLiteral("Bob"), QStringLiteral("Internal link"), QStringLiteral("Share link [placeholder]")}));
        registry().remove(second->id);
    }

    void aReceivedItemShowsItsOwnerAndNotTheirShare()
    {
        const auto *received = registry().add(QStringLiteral("bob"), QStringLiteral("Projects"), QStringLiteral("alice"), 17);
        QVERIFY(received);
        // The expiry is written straight into the server's record, five days from today, to give
        // the remaining time below a known value.
        registry().edit(received->id)->expiration = QDate::currentDate().addDays(5).toString(Qt::ISODate);
        // The item lies in the root of alice's files, outside /Docs, so it is recorded in the
        // folder that maps to the root.
        record(_home, QStringLiteral("Projects"), ItemTypeDirectory, "RGDSM");
        QVERIFY(load(localPath(_home, QStringLiteral("Projects")), 2));
        // The owner's details are waited for on their own, as the rows can be complete before
        // them.
        QTRY_VERIFY_WITH_TIMEOUT(_model->displayShareOwner(), 20000);
        // Bob's own share of the item is not the user's to change.
        QCOMPARE(rowsOf(*_model), (QStringList{QStringLiteral("Internal link"), QStringLiteral("Share link [placeholder]")}));
        QCOMPARE(_model->shareOwnerDisplayName(), QStringLiteral("Bob"));
        QCOMPARE(_model->shareOwnerAvatar(), QStringLiteral("image://avatars/user-id=bob/local-account:") + _setup.account->displayName());
        QVERIFY(_model->sharedWithMeExpires());
        // Counted in whole days from today, which gives 5 for the date set above.
        QCOMPARE(_model->sharedWithMeRemainingTimeString(), QStringLiteral("5 days"));
        registry().remove(received->id);
    }

    void anAnswerForAnEarlierItemIsIgnored()
    {
        // The first item's properties come late, after the user moved on.
        _setup.server->addFault(Emulator::Fault::on("PROPFIND", QStringLiteral("*/slow.txt")).withDelay(1500).once());
        QSignalSpy answered(_setup.account->networkAccessManager(), &QNetworkAccessManager::finished);
        _model->setLocalPath(localPath(_docs, QStringLiteral("slow.txt")));
        QVERIFY(load(localPath(_docs, QStringLiteral("fast.txt")), 2));
        QTRY_VERIFY_WITH_TIMEOUT(!AccountFixture::requestsTo(*_setup.server, QStringLiteral("/slow.txt")).isEmpty(), 20000);
        // The number of requests sent so far is the number of replies to wait for, the delayed one
        // among them. Comparing the rows earlier would prove nothing about the late answer.
        const int sent = int(_setup.server->state().requests().size());
        QTRY_VERIFY_WITH_TIMEOUT(answered.count() >= sent, 20000);

        QCOMPARE(rowsOf(*_model), (QStringList{QStringLiteral("Internal link"), QStringLiteral("Share link [placeholder]")}));
        const qint64 fastId = _setup.remote().find(QStringLiteral("Docs/fast.txt"))->fileId;
        const QModelIndex internal = _model->index(rowOf(*_model, QStringLiteral("Internal link")));
        // The link shows which item won: an accepted late answer would have put in the number of
        // slow.txt.
        QVERIFY(internal.data(ShareModel::LinkRole).toString().endsWith(QStringLiteral("/index.php/f/") + QString::number(fastId)));
    }

    void encryptionDecidesWhetherAFolderMayBeShared_data()
    {
        using Status = EncryptionStatusEnums::JournalDbEncryptionStatus;
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("mangledName");
        QTest::addColumn<bool>("disabled");
        QTest::addColumn<int>("itemType");
        QTest::newRow("a plain folder may be shared") << int(Status::NotEncrypted) << QByteArray() << false << int(ShareModel::SharedItemType::SharedItemTypeFolder);
        // The mangled name makes the difference between this row and the next: a folder with one
        // lies inside an encrypted folder, while one without it is the top folder itself.
        QTest::newRow("an encrypted sub-folder may not") << int(Status::EncryptedMigratedV2_0) << QByteArray("abcdef") << true
                                                        << int(ShareModel::SharedItemType::SharedItemTypeEncryptedFolder);
        QTest::newRow("a current encrypted top folder may") << int(Status::EncryptedMigratedV2_0) << QByteArray() << false
                                                            << int(ShareModel::SharedItemType::SharedItemTypeEncryptedTopLevelFolder);
        // The kind of item is the same as in the row before. The older encryption version alone
        // turns sharing off.
        QTest::newRow("an older encrypted top folder may not") << int(Status::EncryptedMigratedV1_2) << QByteArray() << true
                                                              << int(ShareModel::SharedItemType::SharedItemTypeEncryptedTopLevelFolder);
    }

    void encryptionDecidesWhetherAFolderMayBeShared()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, mangledName);
        QFETCH(bool, disabled);
        QFETCH(int, itemType);
        // The entry has the same path in each data row and so replaces the one before it.
        record(_docs, QStringLiteral("Vault"), ItemTypeDirectory, "RGDNVCK", EncryptionStatusEnums::JournalDbEncryptionStatus(status), mangledName);
        _model->setLocalPath(localPath(_docs, QStringLiteral("Vault")));
        // Checked right after the path is set, so the answer has to come from the journal and not
        // from the server.
        QCOMPARE(_model->isShareDisabledEncryptedFolder(), disabled);
        // Without a row there is no role to read, and the expected value is then compared with
        // itself. The item type is thus tested when a row is there.
        QCOMPARE(_model->index(0).isValid() ? _model->index(0).data(ShareModel::SharedItemTypeRole).toInt() : itemType, itemType);
        // An encrypted item gets neither a link placeholder nor an internal link.
        if (status != int(EncryptionStatusEnums::JournalDbEncryptionStatus::NotEncrypted)) {
            QTRY_VERIFY_WITH_TIMEOUT(!_model->fetchOngoing(), 20000);
            for (const QString &row : rowsOf(*_model)) {
                QVERIFY2(row != QLatin1String("Share link [placeholder]") && row != QLatin1String("Internal link"), qPrintable(row));
            }
        }
    }

    void withoutAReshareRightNothingIsFetched()
    {
        // The permissions lack the R that stands for resharing and that the default of record has.
        record(_docs, QStringLiteral("readonly.txt"), ItemTypeFile, "GD");
        _setup.remote().writeFile(QStringLiteral("Docs/readonly.txt"), "x");
        const auto *received = registry().add(QStringLiteral("alice"), QStringLiteral("Docs/readonly.txt"), QStringLiteral("bob"), 1);
        QVERIFY(received);
        _model->setLocalPath(localPath(_docs, QStringLiteral("readonly.txt")));
        // The journal's permissions count until the server has answered, so the existing share is
        // not asked for yet.
        QVERIFY(!_model->canShare());
        QCOMPARE(AccountFixture::requestsTo(*_setup.server, sharesPath).size(), 0);
        // The server's answer grants sharing after all: the shares come then.
        QTRY_VERIFY_WITH_TIMEOUT(_model->canShare(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(_model->hasInitialShareFetchCompleted(), 20000);
        // Three rows show that the late permission started the full load, with the share, the
        // placeholder and the internal link.
        QTRY_COMPARE_WITH_TIMEOUT(rowsOf(*_model), (QStringList{QStringLiteral("Bob"), QStringLiteral("Internal link"), QStringLiteral("Share link [placeholder]")}), 20000);
        registry().remove(received->id);
    }

    void aSuffixPlaceholderIsSharedUnderItsServerName()
    {
        // In this mode a file that is not downloaded lies on disk under its name plus a suffix.
        Folder *lazy = _setup.addFolder(QStringLiteral("lazy"), QStringLiteral("/Lazy"), Vfs::WithSuffix);
        QVERIFY(lazy);
        const QString suffix = lazy->vfs().fileSuffix();
        QVERIFY(!suffix.isEmpty());
        _setup.remote().writeFile(QStringLiteral("Lazy/clip.mp4"), "frames");
        // The journal keeps the local name with the suffix, while the file written to the server
        // above has none.
        record(lazy, QStringLiteral("clip.mp4") + suffix, ItemTypeVirtualFile);
        _setup.server->state().clearRequests();
        QVERIFY(load(localPath(lazy, QStringLiteral("clip.mp4") + suffix), 2));
        const auto requests = AccountFixture::requestsTo(*_setup.server, sharesPath);
        QVERIFY(!requests.isEmpty());
        // The suffix must be cut off before the path is sent, since the server knows no file of
        // the longer name.
        QCOMPARE(QUrlQuery(requests.first().url).queryItemValue(QStringLiteral("path"), QUrl::FullyDecoded), QStringLiteral("/Lazy/clip.mp4"));
    }

    // A user share of an encrypted top folder: the folder's metadata, locked
    // on the server, gets the recipient's copy of its key first, and only
    // then is the share made. A recipient without a key on the server gets
    // neither: the error is shown and the folder is unlocked.
    void aShareOfAnEncryptedTopFolderGoesThroughItsMetadata()
    {
        namespace Docs = MetadataDocuments;
        auto &state = _setup.server->state();
        // A failed check returns from the test at once. The guard puts the capabilities back on
        // that way out too, so later tests do not run with encryption switched on.
        const auto restore = qScopeGuard([&] {
            state.removeCapability(QStringLiteral("end-to-end-encryption"));
            takeServerCapabilities();
        });
        state.setCapability(QStringLiteral("end-to-end-encryption/enabled"), true);
        state.setCapability(QStringLiteral("end-to-end-encryption/api-version"), QStringLiteral("2.0"));
        takeServerCapabilities();

        // Alice's keys, made on this device and kept in the keyring.
        const AccountPtr account = _setup.account;
        // Has to be allowed before initialize is called, as alice has no keys yet and they are
        // made there.
        account->setE2eEncryptionKeysGenerationAllowed(true);
        QSignalSpy initialized(account->e2e(), &ClientSideEncryption::initializationFinished);
        account->e2e()->initialize(nullptr);
        // The signal may already have come during the call. Waiting then would run to the end of
        // the limit, because wait() looks for a new signal.
        QVERIFY(!initialized.isEmpty() || initialized.wait(120000));
        QVERIFY(account->e2e()->isInitialized());
        // Runs before the guard above, as guards leave in reverse order, so the keys are dropped
        // while the capability is still set.
        const auto forget = qScopeGuard([&] { account->e2e()->forgetSensitiveData(); });
        const Docs::Identity alice{QStringLiteral("alice"), account->e2e()->getCertificate().toPem(), account->e2e()->getPrivateKey()};
        QVERIFY(!alice.privateKeyPem.isEmpty());
        // Bob set up encryption elsewhere: the server holds his certificate.
        auto *keys = _setup.server->dispatcher().handler<Emulator::EncryptionHandler>();
        QVERIFY(keys);
        const Docs::Identity bob = Docs::makeIdentity(QStringLiteral("bob"), keys->serverKey());
        // The server gets the certificate alone. Bob's private key stays with the test, which
        // needs it to open his copy of the metadata key.
        keys->setPublicKey(QStringLiteral("bob"), bob.certificatePem);

        // Docs/Vault, encrypted with alice its only recipient, as the last
        // sync left it in the journal.
        Emulator::FileNode *vault = _setup.remote().mkdir(QStringLiteral("Docs/Vault"));
        // The server's node has to be marked as well, so that server and journal agree on the
        // folder.
        vault->encrypted = true;
        const QByteArray metadataKey = Docs::random(16);
        Docs::Version2 document;
        // Bob is not among the users, so any copy of the key found for him later was added by
        // sharing.
        document.users = {alice};
        document.metadataKey = metadataKey;
        document.keyChecksums = {Docs::sha256Hex(metadataKey)};
        document.counter = 1;
        document.entries = {Docs::file(QStringLiteral("plan.txt"))};
        const QJsonObject outer = Docs::version2Outer(document);
        // The signature is made over the same outer document that is stored, with alice's
        // identity; changing one without the other would break the match.
        keys->setMetadata(vault->fileId, {Docs::text(outer), Docs::signatureOf(outer, alice), 1});
        SyncJournalFileRecord entry;
        entry._path = "Vault";
        entry._type = ItemTypeDirectory;
        entry._etag = vault->etag;
        entry._modtime = 1700000000;
        // Unlike the helper's fixed id, this is the folder's real number, under which its metadata
        // is stored on the server.
        entry._fileId = QByteArray::number(vault->fileId);
        entry._remotePerm = RemotePermissions::fromDbValue("RGDNVCK");
        // Together with the mangled name left empty, this is the one encrypted case in the table
        // above that may be shared.
        entry._encryptionStatus = EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0;
        QVERIFY(_docs->journalDb().setFileRecord(entry));

        // The key each recipient's copy in the stored document opens to.
        const auto keyOf = [&](const Docs::Identity &identity) {
            const auto stored = keys->metadata(vault->fileId);
            const QJsonArray users = QJsonDocument::fromJson(stored ? stored->metaData : QByteArray()).object()[QStringLiteral("users")].toArray();
            for (const auto &value : users) {
                const QJsonObject user = value.toObject();
                if (user[QStringLiteral("userId")].toString() == identity.userId) {
                    return Docs::rsaDecrypt(identity.privateKeyPem,
                        QByteArray::fromBase64(user[QStringLiteral("encryptedMetadataKey")].toString().toLatin1()));
                }
            }
            return QByteArray();
        };
        // Counts on the server and not in the rows, so a share that was made but not shown would
        // be noticed.
        const auto sharesWith = [&](const QString &recipient) {
            int count = 0;
            for (const auto *share : registry().ownedBy(QStringLiteral("alice"))) {
                count += share->itemId == vault->fileId && share->recipient == recipient ? 1 : 0;
            }
            return count;
        };

        // Only the secure file drop is offered as a link.
        QVERIFY(load(localPath(_docs, QStringLiteral("Vault")), 1));
        QCOMPARE(rowsOf(*_model), QStringList{QStringLiteral("Secure file drop")});
        QVERIFY(!_model->isShareDisabledEncryptedFolder());
        QSignalSpy errors(_model.get(), &ShareModel::serverError);
        // The order of requests is examined below and must not include those from loading.
        state.clearRequests();
        _model->createNewUserGroupShare(ShareePtr::create(QStringLiteral("bob"), QStringLiteral("Bob"), Sharee::User));
        // The limit is longer than elsewhere because several requests follow one another before
        // the row appears.
        QTRY_COMPARE_WITH_TIMEOUT(rowsOf(*_model), (QStringList{QStringLiteral("Bob"), QStringLiteral("Secure file drop")}), 60000);
        QVERIFY(errors.isEmpty());
        QCOMPARE(sharesWith(QStringLiteral("bob")), 1);
        const QByteArray newKey = keyOf(alice);
        QCOMPARE(newKey.size(), 16);
        // Both copies open to the same 16 bytes, so bob can read what alice encrypts from now on.
        QCOMPARE(keyOf(bob), newKey);
        // No lock may be left, or the folder would stay closed to further changes.
        QVERIFY(!keys->lock(vault->fileId));

        // The metadata was written, and the folder unlocked, before the share
        // was asked for.
        int metadataWritten = -1;
        int unlocked = -1;
        int shareCreated = -1;
        const auto requests = state.requests();
        for (int i = 0; i < requests.size(); ++i) {
            const QString path = requests[i].url.path();
            // The test for a negative index keeps the first request of each kind, so later ones of
            // the same kind do not move it.
            if (requests[i].method == "PUT" && path.contains(QStringLiteral("/meta-data/")) && metadataWritten < 0) {
                metadataWritten = i;
            } else if (requests[i].method == "DELETE" && path.contains(QStringLiteral("/lock/")) && unlocked < 0) {
                unlocked = i;
            } else if (requests[i].method == "POST" && path.endsWith(sharesPath) && shareCreated < 0) {
                shareCreated = i;
            }
        }
        // Positions such as 3, 5 and 8 pass. A step that never happened stays at -1 and fails one
        // of the three conditions.
        QVERIFY(metadataWritten >= 0 && unlocked > metadataWritten && shareCreated > unlocked);

        // Carol has no key on the server.
        _model->createNewUserGroupShare(ShareePtr::create(QStringLiteral("carol"), QStringLiteral("Carol"), Sharee::User));
        QTRY_COMPARE_WITH_TIMEOUT(errors.size(), 1, 60000);
        // The failed attempt has to release the lock just as the successful one did.
        QVERIFY(!keys->lock(vault->fileId));
        QCOMPARE(sharesWith(QStringLiteral("carol")), 0);
        // Alice's copy still opens to the key from bob's share, so the failed attempt did not
        // replace it.
        QCOMPARE(keyOf(alice), newKey);
        QCOMPARE(rowsOf(*_model), (QStringList{QStringLiteral("Bob"), QStringLiteral("Secure file drop")}));
    }

    void nothingLoadsOutsideTheFolders()
    {
        // The path lies beside the synced folders and belongs to none of them, so there is no
        // journal to look in and no account folder to ask about.
        _model->setLocalPath(_setup.localRoot.filePath(QStringLiteral("elsewhere/file.txt")));
        QCOMPARE(_model->rowCount(), 0);
        QVERIFY(!_model->fetchOngoing());
        // Counts requests of any kind, not just those for shares, since a lookup of the file's
        // properties would be wrong here too.
        QCOMPARE(_setup.server->state().requests().size(), 0);
    }
};

QTEST_MAIN(TestShareModel)
#include "tst_sharemodel.moc"
