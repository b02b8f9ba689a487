// The folder tree of the account page against the server emulator over
// loopback HTTPS, the real folder manager and real journals: the shape of
// the tree, lazy listing with its labels, check states from the journal's
// lists, and applying the user's choice so that the next sync follows it.

#include "settings/folderstatusmodel.h"

#include "accountpagefixture.h"
#include "e2eeidentityfixture.h"

#include "common/syncjournaldb.h"
#include "account/lscoljob.h"
#include "e2ee/clientsideencryption.h"

#include <QtCore/QScopeGuard>
#include <QtTest/QAbstractItemModelTester>
#include <QtTest/QtTest>
#include <QtWidgets/QWidget>

using namespace FHX;

namespace {

// Goes down the rows in model order, so a comparison with the result checks the order as well as
// the names. Rows without a record are skipped, which means the list can be shorter than
// rowCount(parent).
QStringList childNames(const FolderStatusModel &model, const QModelIndex &parent)
{
    QStringList names;
    for (int i = 0; i < model.rowCount(parent); ++i) {
        if (const auto *info = model.itemInfo(model.index(i, 0, parent))) {
            names << info->_name;
        }
    }
    return names;
}

// Takes the list by value, so the caller's copy keeps its order. Used where two lists must hold
// the same entries but their order is no part of the expectation.
QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

} // namespace

// Qt Test calls initTestCase() once, then init() and cleanup() around every test function, and for
// data-driven tests around every data row. State that must not leak from one test to the next
// therefore belongs in init() and cleanup().
class TestFolderStatusModel : public QObject
{
    Q_OBJECT

    AccountPageFixture _f;
    // The server outlives the tests: each works in a server folder of its own.
    QString _docs;
    // Raised in init() before it is used, so the first test works in Docs1. Each data row takes a
    // number of its own too: the two rows of failedListings() never meet in one server folder.
    int _round = 0;

    // A model over alice's folders, checked by the model tester, with the
    // first folder's first level listed.
    std::unique_ptr<FolderStatusModel> listedModel(QWidget *parent = nullptr)
    {
        // The returned pointer owns the model even when a parent is passed, so such a parent must
        // outlive the pointer; otherwise both would delete the model.
        auto model = std::make_unique<FolderStatusModel>(parent);
        // The tester is a child of the model and goes with it. It has to be attached before the
        // account is set, so that it watches the very first rows arrive. It also asks for children
        // as it walks, which is what starts the listing of deeper levels in these tests.
        new QAbstractItemModelTester(model.get(), QAbstractItemModelTester::FailureReportingMode::QtTest, model.get());
        model->setAccountState(_f.alice);
        const QModelIndex root = model->index(0);
        // The wait runs the event loop, without which no answer from the server would be handled.
        // The record is tested for null before its flag is read. A timeout is reported as null
        // instead of with QVERIFY, whose bare return does not fit a function that returns a value,
        // so each caller must check the pointer.
        if (!QTest::qWaitFor([&] { return model->itemInfo(root) && model->itemInfo(root)->_fetched; }, 30000)) {
            return nullptr;
        }
        return model;
    }

private Q_SLOTS:
    // When this fails, Qt Test runs none of the test functions.
    void initTestCase() { QVERIFY(_f.setUpOnce(this)); }
    void init()
    {
        // The name must be new before anything is created on the server, because what earlier
        // tests put there is still present.
        _docs = QStringLiteral("Docs%1").arg(++_round);
        QVERIFY(_f.setUp());
    }
    // Runs after a failed test as well: a failing QVERIFY only returns from the test function, so
    // the next test still begins from a fixture that was torn down.
    void cleanup() { _f.tearDown(); }

    // Takes one model through three situations: no folder, two folders, and an account that is
    // signed out. The model is reset by hand after folders are added, so the row counts do not
    // depend on when the model hears of them.
    void rowsOfTheTopLevelFollowTheAccountsFolders()
    {
        FolderStatusModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setAccountState(_f.alice);
        // Without folders only the add-folder row.
        QCOMPARE(model.rowCount(), 1);
        // The add-folder row is a row like the others and is told apart by classify(). It comes
        // after the folders, so its row number equals the number of folders: 0 here, 2 further
        // down.
        QCOMPARE(model.classify(model.index(0)), FolderStatusModel::AddButton);
        QCOMPARE(model.data(model.index(0), FolderStatusModel::AddButtonRole).toBool(), true);
        QCOMPARE(model.data(model.index(0), Qt::ToolTipRole).toString(),
            QStringLiteral("Click this button to add a folder to synchronize."));
        QCOMPARE(model.flags(model.index(0)), Qt::ItemIsEnabled | Qt::ItemNeverHasChildren);

        // Both the order of creation and the case of the names work against the expected result.
        // By character code "Z" (0x5A) comes before "a" (0x61), so only a comparison that ignores
        // case puts alpha first.
        Folder *zeta = _f.addFolder(QStringLiteral("Zeta"));
        Folder *alpha = _f.addFolder(QStringLiteral("alpha"));
        QVERIFY(zeta && alpha);
        model.resetFolders();
        QCOMPARE(model.rowCount(), 3);
        // Sorted by title, whatever the aliases.
        QCOMPARE(model.data(model.index(0), FolderStatusModel::FolderAliasRole).toString(), alpha->alias());
        QCOMPARE(model.data(model.index(1), FolderStatusModel::FolderAliasRole).toString(), zeta->alias());
        QCOMPARE(model.data(model.index(0), FolderStatusModel::FolderTitleRole).toString(), QStringLiteral("alpha"));
        QCOMPARE(model.data(model.index(0), FolderStatusModel::FolderRemotePathRole).toString(), QStringLiteral("/alpha"));
        QCOMPARE(model.data(model.index(0), FolderStatusModel::FolderAccountConnectedRole).toBool(), true);
        QCOMPARE(model.data(model.index(0), FolderStatusModel::FolderPausedRole).toBool(), false);
        QCOMPARE(model.data(model.index(0), FolderStatusModel::FolderSyncTextRole).toString(),
            QStringLiteral("Synchronizing files in local folder"));
        QCOMPARE(model.data(model.index(0), FolderStatusModel::FolderGrantAccessRole).toBool(), false);
        // Only the end of the tool tip is fixed here, a line break and then the local path. Its
        // beginning depends on the state of the account and is checked after signing out.
        QVERIFY(model.data(model.index(0), Qt::ToolTipRole).toString().endsWith(QLatin1Char('\n') + alpha->path()));
        QVERIFY(!model.data(model.index(0), Qt::DisplayRole).isValid());
        // A folder's own row can be neither selected nor checked; check boxes begin one level
        // below it.
        QCOMPARE(model.flags(model.index(0)), Qt::ItemIsEnabled);

        // A disconnected account: no add button to press, and a tool tip
        // that says why.
        _f.alice->signOut();
        // Read without a reset after signing out, so flags, tool tips and the connected role have
        // to follow the account's present state and not the state at the last reset.
        QCOMPARE(model.flags(model.index(2)), Qt::ItemNeverHasChildren);
        QCOMPARE(model.data(model.index(2), Qt::ToolTipRole).toString(),
            QStringLiteral("You need to be connected to add a folder"));
        QCOMPARE(model.data(model.index(0), FolderStatusModel::FolderAccountConnectedRole).toBool(), false);
        QVERIFY(model.data(model.index(0), Qt::ToolTipRole).toString().startsWith(QStringLiteral("Signed out\n")));
        // Nothing is listed while signed out.
        model.resetFolders();
        // Both must hold together: the folder may not be listed now, yet it still reports
        // children, so a view keeps it expandable.
        QVERIFY(!model.canFetchMore(model.index(0)));
        QVERIFY(model.hasChildren(model.index(0)));
    }

    // The line that names how a folder syncs says so when it is paused.
    void aPausedFolderSaysItIsPaused()
    {
        FolderStatusModel model;
        model.setAccountState(_f.alice);
        Folder *folder = _f.addFolder(QStringLiteral("paused"));
        QVERIFY(folder);
        model.resetFolders();
        // The same index serves before and after pausing. No reset comes between, so the row must
        // show the folder's present state.
        const QModelIndex row = model.index(0);
        QCOMPARE(model.data(row, FolderStatusModel::FolderSyncTextRole).toString(), QStringLiteral("Synchronizing files in local folder"));
        folder->setSyncPaused(true);
        QCOMPARE(model.data(row, FolderStatusModel::FolderPausedRole).toBool(), true);
        QCOMPARE(model.data(row, FolderStatusModel::FolderSyncTextRole).toString(), QStringLiteral("Sync is paused"));
    }

    // Names that cannot be synced are no conflicts: the folder's warning box
    // says which items failed and why, and nothing of conflicts.
    void refusedNamesAreToldAsSuchNotAsConflicts()
    {
        FolderStatusModel model;
        model.setAccountState(_f.alice);
        Folder *folder = _f.addFolder(_docs);
        QVERIFY(folder);
        // The hexadecimal escape ends at "n", which is no hexadecimal digit. If the text after it
        // began with a letter from a to f, that letter would be taken into the escape and the name
        // would be a different one.
        const QString bell = QStringLiteral("bell\x01name.txt");
        QFile file(folder->path() + bell);
        // All four bytes must be written, and the file closed after that, so the run finds a
        // complete file whose only trouble is its name.
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("ding") == 4);
        file.close();
        // The messages come out of a sync run, so one has to finish before the row is asked for
        // them.
        QVERIFY(_f.sync(folder));
        model.resetFolders();

        const QStringList messages = model.data(model.index(0), FolderStatusModel::FolderConflictMessagesRole).toStringList();
        // The control character shows as one that cannot be drawn, not as
        // an empty box.
        QCOMPARE(messages,
            (QStringList{QStringLiteral("1 item(s) could not be synced because of their names:"),
                QStringLiteral("bell%1name.txt: File name contains at least one invalid character").arg(QChar(QChar::ReplacementCharacter))}));
        QVERIFY(!folder->syncResult().hasUnresolvedConflicts());
    }

    // Builds one server folder whose children differ in one respect each, then checks the rows by
    // number. In the expected order A is row 2, Mounted row 3 and Secret row 4, and the indexes
    // below rely on that.
    void listsSubFoldersWithSizesIdsAndServerFlags()
    {
        auto &remote = _f.remote();
        remote.writeFile(QString(_docs + "/A/a.txt"), "12345");
        // Made in the order 10, 2, which is also their order as plain text, since "1" comes before
        // "2". Only a comparison of the numbers gives 2, 10.
        remote.mkdir(QString(_docs + "/10"));
        remote.mkdir(QString(_docs + "/2"));
        // The only child given permissions of its own, and the one expected to be marked external
        // below, while A is expected not to be.
        remote.mkdir(QString(_docs + "/Mounted"))->permissions = QStringLiteral("GRDNVCKM");
        remote.mkdir(QString(_docs + "/Secret"))->encrypted = true;
        remote.writeFile(QString(_docs + "/file.txt"), "not a folder");
        QVERIFY(_f.addFolder(_docs));

        auto model = listedModel();
        QVERIFY(model);
        const QModelIndex root = model->index(0);
        // Folders only, numbers in numeric order.
        QCOMPARE(childNames(*model, root),
            (QStringList{QStringLiteral("2"), QStringLiteral("10"), QStringLiteral("A"), QStringLiteral("Mounted"),
                QStringLiteral("Secret")}));

        const QModelIndex a = model->index(2, 0, root);
        QCOMPARE(model->classify(a), FolderStatusModel::SubFolder);
        // The size is that of the folder's content: a.txt holds the five bytes "12345", hence 5 B.
        QCOMPARE(model->data(a, Qt::DisplayRole).toString(), QStringLiteral("A (5 B)"));
        QCOMPARE(model->data(a, Qt::ToolTipRole).toString(), QStringLiteral("<qt>A (5 B)</qt>"));
        // The role gives the id as decimal digits in a byte array, so the number kept by the
        // server is converted the same way before comparing.
        QCOMPARE(model->data(a, FolderStatusModel::ItemFileIdRole).toByteArray(),
            QByteArray::number(_f.remote().find(QString(_docs + "/A"))->fileId));
        QCOMPARE(model->data(a, FolderStatusModel::FolderLocalPathRole).toString(),
            _f.folderMan->map().first()->path() + QStringLiteral("A/"));
        QCOMPARE(model->data(a, Qt::CheckStateRole).toInt(), int(Qt::Checked));
        QCOMPARE(model->flags(a), Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
        QCOMPARE(model->parent(a), root);
        QCOMPARE(model->itemInfo(a)->_path, QStringLiteral("A/"));
        // The path of row numbers from the top: row 0 is the synced folder, and row 2 below it is
        // A.
        QCOMPARE(model->itemInfo(a)->_pathIdx, (QList<int>{0, 2}));
        QVERIFY(!model->itemInfo(a)->_isExternal);

        QVERIFY(model->itemInfo(model->index(3, 0, root))->_isExternal);
        QVERIFY(!model->itemInfo(model->index(3, 0, root))->_isEncrypted);
        QVERIFY(model->itemInfo(model->index(4, 0, root))->_isEncrypted);
        // The lookup takes the path without a trailing slash, although the records keep theirs
        // with one, as in "A/" above. An unknown path gives an invalid index.
        QCOMPARE(model->indexOfPath(_f.folderMan->map().first(), QStringLiteral("Secret")), model->index(4, 0, root));
        QVERIFY(!model->indexOfPath(_f.folderMan->map().first(), QStringLiteral("Nothing")).isValid());

        // One level deeper: the tester, as a view would, listed it.
        QTRY_VERIFY_WITH_TIMEOUT(model->itemInfo(a)->_fetched, 30000);
        // A holds only a file, so once listed it has no rows. Before the listing this could not be
        // known, which is why the wait comes first.
        QVERIFY(!model->hasChildren(a));
        QVERIFY(!model->canFetchMore(a));
    }

    // The two answers lead to opposite ends. A 404 counts as a finished listing without rows; a
    // 500 leaves the folder unlisted, with one label row in place of children.
    void failedListings_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("labelShown");

        QTest::newRow("a folder gone on the server is listed and empty") << 404 << QByteArray() << false;
        QTest::newRow("a server error shows the error label with the job's text")
            << 500
            << QByteArray("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<d:error xmlns:d=\"DAV:\" "
                          "xmlns:s=\"http://sabredav.org/ns\"><s:exception>Sabre\\DAV\\Exception</s:exception>"
                          "<s:message>The storage is broken</s:message></d:error>")
            << true;
    }

    void failedListings()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, labelShown);

        _f.remote().mkdir(QString(_docs + "/A/B"));
        QVERIFY(_f.addFolder(_docs));
        // The pattern matches A and what lies below it but not the synced folder itself, so the
        // first level is listed normally and listedModel() succeeds. The fault has no limit on its
        // use and keeps failing until it is cleared.
        _f.server->addFault(Emulator::Fault::on("PROPFIND", QString(QStringLiteral("*/") + _docs + QStringLiteral("/A*")))
                .withStatus(status, body, body.isEmpty() ? QByteArray() : QByteArrayLiteral("application/xml; charset=utf-8")));
        // The model tester expands every row as it walks the tree.
        auto model = listedModel();
        QVERIFY(model);
        const QModelIndex a = model->index(0, 0, model->index(0));
        // Either outcome ends the wait, since the same code serves both data rows: the 404 sets
        // _fetched, the 500 sets _hasError.
        QTRY_VERIFY_WITH_TIMEOUT(model->itemInfo(a)->_fetched || model->itemInfo(a)->_hasError, 30000);
        auto *info = model->itemInfo(a);
        QCOMPARE(info->hasLabel(), labelShown);
        // Holds after the error too. A view asks canFetchMore() again and again, so a true answer
        // here would send a new request each time the server refuses one.
        QVERIFY(!model->canFetchMore(a));
        if (!labelShown) {
            QVERIFY(info->_fetched);
            QCOMPARE(model->rowCount(a), 0);
            return;
        }
        QCOMPARE(model->rowCount(a), 1);
        const QModelIndex label = model->index(0, 0, a);
        QCOMPARE(model->classify(label), FolderStatusModel::FetchLabel);
        QCOMPARE(model->flags(label), Qt::ItemIsEnabled | Qt::ItemNeverHasChildren);
        const QString text = model->data(label, Qt::DisplayRole).toString();
        QVERIFY2(text.startsWith(QStringLiteral("Error while loading the list of folders from the server.\n")),
            qPrintable(text));
        // Longer than the fixed sentence means that the job's own text follows it. The wording of
        // that text is left open.
        QVERIFY(text.size() > int(qstrlen("Error while loading the list of folders from the server.\n")));
        QVERIFY(!model->data(label, Qt::ToolTipRole).isValid());

        // Only a refetch lists it again, and then the label goes.
        _f.server->state().faults().clear();
        // The fault has to be gone before this call, or the new listing would fail like the first.
        model->refetch(a);
        QTRY_VERIFY_WITH_TIMEOUT(model->itemInfo(a)->_fetched, 30000);
        QCOMPARE(childNames(*model, a), QStringList{QStringLiteral("B")});
    }

    void slowListingShowsTheFetchingLabelUntilItsRowsArrive()
    {
        _f.remote().mkdir(QString(_docs + "/A/B"));
        QVERIFY(_f.addFolder(_docs));
        // The answer is held back for 2.5 seconds, and the label has to appear within that time.
        // The first level does not match the pattern, so listedModel() is not slowed down by it.
        _f.server->addFault(Emulator::Fault::on("PROPFIND", QString(QStringLiteral("*/") + _docs + QStringLiteral("/A*"))).withDelay(2500).once());
        auto model = listedModel();
        QVERIFY(model);
        const QModelIndex a = model->index(0, 0, model->index(0));
        QTRY_VERIFY_WITH_TIMEOUT(model->itemInfo(a)->_showFetchingLabel, 30000);
        // The label is the only row while the listing is under way. It must be taken out again
        // when the answer comes, or it would stand beside B.
        QCOMPARE(model->rowCount(a), 1);
        QCOMPARE(model->data(model->index(0, 0, a), Qt::DisplayRole).toString(),
            QStringLiteral("Fetching folder list from server…"));
        QTRY_VERIFY_WITH_TIMEOUT(model->itemInfo(a)->_fetched, 30000);
        QVERIFY(!model->itemInfo(a)->hasLabel());
        QCOMPARE(childNames(*model, a), QStringList{QStringLiteral("B")});
    }

    // The expected states are in row order, which for the folders made by the test is A, B, D.
    // Entries of the list end with a slash, and "/" alone stands for everything.
    void checkStatesComeFromTheBlackList_data()
    {
        QTest::addColumn<QStringList>("blackList");
        QTest::addColumn<QList<int>>("states");

        QTest::newRow("nothing black-listed checks every child")
            << QStringList() << QList<int>{Qt::Checked, Qt::Checked, Qt::Checked};
        // "A/" names a row itself, so A is unchecked. "B/C/" names only something below B, so B is
        // partly checked. Nothing names D or anything in it, so D stays checked.
        QTest::newRow("a listed folder is unchecked, one with listed descendants partly checked")
            << QStringList{QStringLiteral("A/"), QStringLiteral("B/C/")}
            << QList<int>{Qt::Unchecked, Qt::PartiallyChecked, Qt::Checked};
        QTest::newRow("the whole tree black-listed unchecks every child")
            << QStringList{QStringLiteral("/")} << QList<int>{Qt::Unchecked, Qt::Unchecked, Qt::Unchecked};
    }

    void checkStatesComeFromTheBlackList()
    {
        // No run of the folder touches its lists meanwhile.
        _f.folderMan->setSyncEnabled(false);
        QFETCH(QStringList, blackList);
        QFETCH(QList<int>, states);

        for (const auto &path : {"/A/X", "/B/C", "/D"}) {
            _f.remote().mkdir(_docs + QString::fromLatin1(path));
        }
        Folder *folder = _f.addFolder(_docs);
        QVERIFY(folder);
        // The list must be in the journal before the model lists the folder, because the check
        // states are settled when the rows are made.
        folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, blackList);
        auto model = listedModel();
        QVERIFY(model);
        const QModelIndex root = model->index(0);
        // Checked before the loop, so that a missing or extra row shows as such and not as a wrong
        // state.
        QCOMPARE(model->rowCount(root), 3);
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(model->data(model->index(i, 0, root), Qt::CheckStateRole).toInt(), states.at(i));
        }
        // Children of an unchecked folder are unchecked when it is listed.
        if (states.first() == Qt::Unchecked) {
            // Applies to the last two data rows, where A is unchecked. Its child X is named by
            // neither list and has to take the state from its parent.
            const QModelIndex a = model->index(0, 0, root);
            QTRY_VERIFY_WITH_TIMEOUT(model->itemInfo(a)->_fetched, 30000);
            QCOMPARE(model->data(model->index(0, 0, a), Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
        }
        // The black list as the tree would write it back, unchanged.
        bool ok = false;
        const auto old = folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
        // What is collected describes the rows, so "/" does not come back as it was: three
        // unchecked children give A/, B/ and D/. With A/ and B/C/ listed, B is only partly
        // checked, and the entry stays B/C/ instead of growing to B/.
        const QStringList collected = model->collectBlackList(*model->itemInfo(root), old);
        QCOMPARE(sorted(collected), blackList == QStringList{QStringLiteral("/")}
                ? (QStringList{QStringLiteral("A/"), QStringLiteral("B/"), QStringLiteral("D/")})
                : sorted(blackList));
    }

    void checkingPropagatesUpAndDown()
    {
        for (const auto &path : {"/A/X", "/A/Y", "/B"}) {
            _f.remote().mkdir(_docs + QString::fromLatin1(path));
        }
        QVERIFY(_f.addFolder(_docs));
        auto model = listedModel();
        QVERIFY(model);
        const QModelIndex root = model->index(0);
        const QModelIndex a = model->index(0, 0, root);
        // The children must have rows before their states can be set or read. The indexes x and y
        // taken after this stay usable because the model is not reset until the end of the test.
        QTRY_VERIFY_WITH_TIMEOUT(model->itemInfo(a)->_fetched, 30000);
        const QModelIndex x = model->index(0, 0, a);
        const QModelIndex y = model->index(1, 0, a);
        const auto state = [&](const QModelIndex &index) { return model->data(index, Qt::CheckStateRole).toInt(); };

        QSignalSpy dirty(model.get(), &FolderStatusModel::dirtyChanged);
        QVERIFY(model->setData(x, Qt::Unchecked, Qt::CheckStateRole));
        QCOMPARE(state(x), int(Qt::Unchecked));
        QCOMPARE(state(a), int(Qt::PartiallyChecked));
        QVERIFY(model->isDirty());
        QVERIFY(!dirty.isEmpty());

        // Unchecking every child leaves the parent partly checked.
        QVERIFY(model->setData(y, Qt::Unchecked, Qt::CheckStateRole));
        QCOMPARE(state(a), int(Qt::PartiallyChecked));

        // Checking the parent checks its children.
        QVERIFY(model->setData(a, Qt::Checked, Qt::CheckStateRole));
        QCOMPARE(state(x), int(Qt::Checked));
        QCOMPARE(state(y), int(Qt::Checked));

        // Unchecking the parent unchecks its children; checking the last
        // child of a partly checked parent checks it.
        QVERIFY(model->setData(a, Qt::Unchecked, Qt::CheckStateRole));
        QCOMPARE(state(x), int(Qt::Unchecked));
        // Also lifts the parent from unchecked to partly checked: one of two children is checked
        // now, and the second one completes it.
        QVERIFY(model->setData(x, Qt::Checked, Qt::CheckStateRole));
        QCOMPARE(state(a), int(Qt::PartiallyChecked));
        QVERIFY(model->setData(y, Qt::Checked, Qt::CheckStateRole));
        QCOMPARE(state(a), int(Qt::Checked));

        // The same value again still counts as a change.
        QSignalSpy changed(model.get(), &QAbstractItemModel::dataChanged);
        // The first spy has already counted the earlier changes, so only the difference matters.
        // The second spy is made just above and starts from zero.
        const int before = dirty.size();
        QVERIFY(model->setData(x, Qt::Checked, Qt::CheckStateRole));
        QCOMPARE(dirty.size(), before + 1);
        // A is checked already, so nothing has to be passed up to it and one signal for x is all.
        // The third argument of the signal lists the changed roles.
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.first().at(2).value<QList<int>>(), QList<int>{Qt::CheckStateRole});

        // No check box, no change: the add row and the root rows.
        QVERIFY(!model->setData(model->index(model->rowCount() - 1), Qt::Checked, Qt::CheckStateRole));

        // A reset rebuilds from the journal.
        model->resetFolders();
        // Choices that were not applied go with the old rows, so there is nothing left to apply.
        QVERIFY(!model->isDirty());
    }

    // Encryption getting ready lists every folder again, so encrypted rows
    // show what can be read now; a choice not applied yet stays as it is.
    void encryptionReadyListsAgainButKeepsUnappliedChoices()
    {
        _f.remote().mkdir(QString(_docs + "/A"));
        _f.folderMan->setSyncEnabled(false);
        // A failing check returns from the function at once; the guard switches syncing on again
        // on that way out too.
        const auto syncOn = qScopeGuard([&] { _f.folderMan->setSyncEnabled(true); });
        QVERIFY(_f.addFolder(_docs));
        auto model = listedModel();
        QVERIFY(model);
        const QModelIndex root = model->index(0);
        ClientSideEncryption *e2e = E2eeIdentityFixture::encryption(_f.alice->account());
        QVERIFY(e2e);

        // The signal is sent by hand, without any real preparation of the keys. The flag is read
        // right after it, before the event loop can bring an answer, so false shows that a new
        // listing was begun.
        Q_EMIT e2e->initializationFinished(false);
        QVERIFY(!model->itemInfo(root)->_fetched);
        QTRY_VERIFY_WITH_TIMEOUT(model->itemInfo(root)->_fetched, 30000);

        QVERIFY(model->setData(model->index(0, 0, root), Qt::Unchecked, Qt::CheckStateRole));
        Q_EMIT e2e->initializationFinished(false);
        // Same signal, opposite result: the unchecked row makes the model dirty, and listing again
        // would replace that row by one built from the journal.
        QVERIFY(model->itemInfo(root)->_fetched);
        QCOMPARE(model->data(model->index(0, 0, root), Qt::CheckStateRole), QVariant(Qt::Unchecked));
        QVERIFY(model->isDirty());
    }

    void applyWritesTheListsAndTheNextSyncLeavesUncheckedFoldersOut()
    {
        auto &remote = _f.remote();
        remote.writeFile(QString(_docs + "/A/a.txt"), "a");
        remote.writeFile(QString(_docs + "/B/b.txt"), "b");
        Folder *folder = _f.addFolder(_docs);
        QVERIFY(folder);
        // The first run brings both folders to the disk. Without it, A missing at the end would
        // prove nothing.
        QVERIFY(_f.sync(folder));
        QVERIFY(QFile::exists(folder->path() + QStringLiteral("A/a.txt")));
        // No further run touches the lists until the choice is applied.
        _f.folderMan->setSyncEnabled(false);
        folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, {QStringLiteral("B/")});

        auto model = listedModel();
        QVERIFY(model);
        const QModelIndex root = model->index(0);
        QCOMPARE(childNames(*model, root), (QStringList{QStringLiteral("A"), QStringLiteral("B")}));
        QVERIFY(model->itemInfo(model->index(1, 0, root))->_isUndecided);
        QCOMPARE(model->data(model->index(1, 0, root), Qt::ForegroundRole).value<QColor>(), QColor(Qt::red));

        // Only A is changed. B is undecided and left checked, and applying counts that as a yes to
        // it.
        QVERIFY(model->setData(model->index(0, 0, root), Qt::Unchecked, Qt::CheckStateRole));
        QSignalSpy reset(model.get(), &QAbstractItemModel::modelReset);
        QSignalSpy finished(folder, &Folder::syncFinished);
        // Sorts the folders into the journal's lists: A, unchecked, goes to the black list; B,
        // undecided but checked, goes to the white list; the undecided list ends up empty. The
        // spies are made before the call because the reset happens within it.
        model->slotApplySelectiveSync();
        QCOMPARE(reset.size(), 1);

        bool ok = false;
        QCOMPARE(folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok),
            QStringList{QStringLiteral("A/")});
        QCOMPARE(folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, &ok),
            QStringList{QStringLiteral("B/")});
        QVERIFY(folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, &ok).isEmpty());

        // The folder was scheduled at once; its run removes the unchecked
        // folder locally and leaves the other.
        QCOMPARE(_f.folderMan->syncQueue().value(0), folder);
        // Syncing was off until now, which kept the scheduled folder in the queue where it could
        // be seen. Switching it on lets the run begin.
        _f.folderMan->setSyncEnabled(true);
        QVERIFY(finished.wait(60000));
        QCOMPARE(folder->syncResult().status(), SyncResult::Success);
        QVERIFY(!QFile::exists(folder->path() + QStringLiteral("A")));
        QVERIFY(QFile::exists(folder->path() + QStringLiteral("B/b.txt")));
        // Leaving a folder out removes the local copy only; the file on the server must survive
        // the run.
        QVERIFY(remote.find(QString(_docs + "/A/a.txt")));

        // A change on the server below it stays out as well.
        remote.writeFile(QString(_docs + "/A/new.txt"), "new");
        // This run finds a new file in the black-listed folder. It must neither fetch the file nor
        // bring the folder back.
        QVERIFY(_f.sync(folder));
        QVERIFY(!QFile::exists(folder->path() + QStringLiteral("A")));
    }

    // The run that is going when the choice is applied still follows the old
    // lists: it is ended, and a new run follows the new ones.
    void applyingWhileASyncRunsEndsThatRunAndStartsAnother()
    {
        auto &remote = _f.remote();
        remote.writeFile(QString(_docs + "/A/a.txt"), "a");
        remote.writeFile(QString(_docs + "/B/slow.txt"), "slow");
        Folder *folder = _f.addFolder(_docs);
        QVERIFY(folder);
        auto model = listedModel();
        QVERIFY(model);
        const QModelIndex a = model->indexOfPath(folder, QStringLiteral("A"));
        QVERIFY(a.isValid());

        // Its first download hangs, so the run is still busy when applied.
        const int hung = _f.server->state().faults().add(
            Emulator::Fault::on("GET", QStringLiteral("*/slow.txt")).withDelay(20000).once());
        // Both spies are made before the folder is scheduled, since they count the runs: one start
        // and one finish for the ended run, then one of each for its successor.
        QSignalSpy started(folder, &Folder::syncStarted);
        QSignalSpy finished(folder, &Folder::syncFinished);
        _f.folderMan->scheduleFolder(folder);
        QVERIFY(started.wait(30000));
        // The start of the run is not enough. The request must have reached the server, so that
        // the run is known to be in the middle of the download when the choice is applied.
        QTRY_VERIFY_WITH_TIMEOUT(_f.server->state().faults().hits(hung) > 0, 30000);
        QVERIFY(folder->isBusy());

        QVERIFY(model->setData(a, Qt::Unchecked, Qt::CheckStateRole));
        QElapsedTimer applied;
        applied.start();
        model->slotApplySelectiveSync();
        // Ended long before the hung download would have ended it.
        QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), 10000);
        // The download is held for 20 seconds, so a run that finishes within 10 was ended and did
        // not simply wait for it.
        QVERIFY(applied.elapsed() < 10000);
        QVERIFY(finished.first().first().value<SyncResult>().status() != SyncResult::Success);
        // The next run starts by itself and leaves the unchecked folder out.
        QTRY_VERIFY_WITH_TIMEOUT(started.size() == 2, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(finished.size() == 2, 60000);
        // What the ended run completed after Apply is not the new run's.
        QCOMPARE(finished.at(1).first().value<SyncResult>().status(), SyncResult::Success);
        QVERIFY(!QFile::exists(folder->path() + QStringLiteral("A")));
        // The four bytes of "slow" show that the second run fetched the file whole. The delay was
        // for one request only, and a missing file would give size 0.
        QCOMPARE(QFile(folder->path() + QStringLiteral("B/slow.txt")).size(), 4);
    }

    // The folder is unchecked and checked again, so the model has seen changes while the black
    // list comes out as before. The undecided entry must still be settled: A moves to the white
    // list, though no run is needed for it.
    void applyingNothingChangedNeitherStopsNorSchedules()
    {
        _f.remote().mkdir(QString(_docs + "/A"));
        // No run of the folder touches its lists meanwhile.
        _f.folderMan->setSyncEnabled(false);
        Folder *folder = _f.addFolder(_docs);
        QVERIFY(folder);
        folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, {QStringLiteral("A/")});
        auto model = listedModel();
        QVERIFY(model);
        const QModelIndex a = model->index(0, 0, model->index(0));
        QVERIFY(model->setData(a, Qt::Unchecked, Qt::CheckStateRole));
        QVERIFY(model->setData(a, Qt::Checked, Qt::CheckStateRole));
        model->slotApplySelectiveSync();
        // With syncing off a scheduled folder would still be waiting here, so an empty queue means
        // that none was scheduled.
        QVERIFY(_f.folderMan->syncQueue().isEmpty());
        bool ok = false;
        QVERIFY(folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, &ok).isEmpty());
        QCOMPARE(folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, &ok),
            QStringList{QStringLiteral("A/")});
        _f.folderMan->setSyncEnabled(true);
    }

    void undecidedEntriesGoneFromTheServerLeaveTheJournal()
    {
        // No run of the folder touches its lists meanwhile.
        _f.folderMan->setSyncEnabled(false);
        _f.remote().mkdir(QString(_docs + "/A/Deep/Er"));
        Folder *folder = _f.addFolder(_docs);
        QVERIFY(folder);
        // One entry exists on the server and one does not. Listing the first level is enough to
        // tell that Gone/ is missing, while A/Deep/ must be kept, since A is there.
        folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList,
            {QStringLiteral("A/Deep/"), QStringLiteral("Gone/")});

        // Built by hand and not by listedModel(), because the spies have to be connected before
        // the account is set; the suggestion to expand comes during the first listing.
        FolderStatusModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy expand(&model, &FolderStatusModel::suggestExpand);
        QSignalSpy dirty(&model, &FolderStatusModel::dirtyChanged);
        model.setAccountState(_f.alice);
        QTRY_VERIFY_WITH_TIMEOUT(model.itemInfo(model.index(0))->_fetched, 30000);

        // The row on the way to the undecided folder is to be expanded.
        QVERIFY(!expand.isEmpty());
        // The signal carries the index of the row to open. For A/Deep/ that is A, the parent, so
        // that the undecided row below it comes into sight.
        const QModelIndex a = expand.first().first().value<QModelIndex>();
        QCOMPARE(model.itemInfo(a)->_name, QStringLiteral("A"));
        bool ok = false;
        QCOMPARE(folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, &ok),
            QStringList{QStringLiteral("A/Deep/")});

        QTRY_VERIFY_WITH_TIMEOUT(model.itemInfo(a)->_fetched, 30000);
        QVERIFY(model.itemInfo(model.index(0, 0, a))->_isUndecided);
    }

    void aResetWhileListingDropsTheResult()
    {
        _f.remote().mkdir(QString(_docs + "/A/B"));
        QVERIFY(_f.addFolder(_docs));
        // The answer for A is held for a second, so its job is still running when listedModel()
        // returns and the model is reset.
        _f.server->addFault(Emulator::Fault::on("PROPFIND", QString(QStringLiteral("*/") + _docs + QStringLiteral("/A*"))).withDelay(1000).once());
        auto model = listedModel();
        QVERIFY(model);
        const QModelIndex a = model->index(0, 0, model->index(0));
        // The pointer turns null by itself when the job is deleted. It first proves that a listing
        // is under way and later tells when the old job is gone.
        QPointer<LsColJob> job = model->itemInfo(a)->_fetchingJob;
        QVERIFY(job);
        model->resetFolders();
        // The old job's answer finds no record: the new listing's rows stand
        // alone.
        QTRY_VERIFY_WITH_TIMEOUT(!job, 30000);
        // The old index belongs to rows that the reset removed, so A has to be looked up again.
        const QModelIndex newA = model->index(0, 0, model->index(0));
        QVERIFY(newA.isValid());
        QTRY_VERIFY_WITH_TIMEOUT(model->itemInfo(newA)->_fetched, 30000);
        // Exactly one A and one B: a late answer that still added rows would show here as a second
        // entry.
        QCOMPARE(childNames(*model, model->index(0)), QStringList{QStringLiteral("A")});
        QCOMPARE(childNames(*model, newA), QStringList{QStringLiteral("B")});
    }
};

// The macro supplies main() with the application object whose event loop the waits above run. The
// generated meta-object code is included after it because the class is declared in this source
// file and not in a header.
QTEST_MAIN(TestFolderStatusModel)
#include "tst_folderstatusmodel.moc"
