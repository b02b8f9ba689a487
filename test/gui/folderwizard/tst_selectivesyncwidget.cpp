// The selective-sync tree against the server emulator on loopback HTTPS: what
// a listing shows (order, sizes, exclusions, encrypted folders), how ticks
// spread, the black list it makes, listing failures and the size estimate.

#include "folderwizard/selectivesyncwidget.h"

#include "../settings/accountpagefixture.h"
#include "selectivesyncfixture.h"

#include "common/utility.h"

#include <QtCore/QFile>
#include <QtTest/QtTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QTreeWidget>

#include <memory>

using namespace FHX;
using namespace SelectiveSyncFixture;

// Checks the tree widget by itself, without a dialog or a journal: remote folders are made in the
// emulator, the widget lists them, and ticks are set on its items as a user would. Listings arrive
// asynchronously, and a sub-folder's children exist only after it has been expanded, so the tests
// go through waitFilled() and expand() before they look up an item. Item states then lead to the
// two results, the black list and the size estimate. Expected states are written as "path=number",
// where the root has an empty path and the number is the Qt::CheckState.
class TestSelectiveSyncWidget : public QObject
{
    Q_OBJECT

    AccountPageFixture _f;
    QString _top;
    // Counts up before every test and data row, so each works below a remote folder name of its
    // own: T1, T2 and so on.
    int _round = 0;

    // Returns before the listing has arrived, with the loading label still showing; the caller has
    // to wait for the tree. "Shown" becomes the text of the root item.
    std::unique_ptr<SelectiveSyncWidget> widget(const QString &folder, const QStringList &blackList = {})
    {
        auto sync = std::make_unique<SelectiveSyncWidget>(_f.alice->account());
        sync->setFolderAndBlackList(folder, QStringLiteral("Shown"), blackList);
        sync->show();
        return sync;
    }

    // T/A/A1 (1000 bytes), T/A/A2 (2000 bytes), T/B (4000 bytes) and 500
    // bytes of files directly in T.
    void makeTree()
    {
        // The sizes are chosen so that a sum tells what was counted: A holds 3000, B 4000, and
        // with the 500 here the whole folder has 7500.
        _f.remote().writeFile(_top + QStringLiteral("/top.bin"), QByteArray(500, 't'));
        _f.remote().writeFile(_top + QStringLiteral("/A/A1/a.bin"), QByteArray(1000, 'a'));
        _f.remote().writeFile(_top + QStringLiteral("/A/A2/b.bin"), QByteArray(2000, 'b'));
        _f.remote().writeFile(_top + QStringLiteral("/B/c.bin"), QByteArray(4000, 'c'));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_f.setUpOnce(this));
        // The user's exclude list is the one the tree hides entries by.
        QFile list(ConfigFile().excludeFile(ConfigFile::UserListScope));
        QVERIFY(list.open(QIODevice::WriteOnly));
        // One pattern per line. The first hides "backup~" and the second "scratch-1" in the
        // listing test below.
        list.write("*~\nscratch-*\n");
    }

    void init()
    {
        _top = QStringLiteral("T%1").arg(++_round);
        QVERIFY(_f.setUp());
    }

    void cleanup() { _f.tearDown(); }

    void listsSubFoldersInNumericOrderWithTheirSizes()
    {
        // Made out of order on purpose. Plain text order would put "folder 10" and "folder 100"
        // before "folder 9".
        for (const QString &name : {QStringLiteral("folder 10"), QStringLiteral("folder 9"), QStringLiteral("Alpha"),
                 QStringLiteral("folder 100")}) {
            _f.remote().mkdir(_top + QLatin1Char('/') + name);
        }
        _f.remote().writeFile(_top + QStringLiteral("/folder 9/x.bin"), QByteArray(3000, 'x'));
        // Left out: excluded by a pattern, hidden when hidden files are
        // ignored.
        _f.remote().mkdir(_top + QStringLiteral("/scratch-1"));
        _f.remote().mkdir(_top + QStringLiteral("/backup~"));
        _f.remote().mkdir(_top + QStringLiteral("/.hidden"));
        Folder *folder = _f.addFolder(QStringLiteral("Other"));
        QVERIFY(folder);
        // Set before the widget asks for its listing, so that ".hidden" is already left out when
        // the answer is turned into items.
        _f.folderMan->setIgnoreHiddenFiles(true);

        // The path has a leading slash here and none in most other tests; the widget takes both.
        auto sync = widget(QLatin1Char('/') + _top);
        QVERIFY(waitFilled(sync.get()));
        QVERIFY(loadingLabel(sync.get())->isHidden());
        QCOMPARE(childNames(sync.get(), QString()),
            QStringList({QStringLiteral("Alpha"), QStringLiteral("folder 9"), QStringLiteral("folder 10"),
                QStringLiteral("folder 100")}));
        QTreeWidgetItem *root = item(sync.get(), QString());
        QCOMPARE(root->text(0), QStringLiteral("Shown"));
        QCOMPARE(root->checkState(0), Qt::Checked);
        // Column 1 keeps the size in bytes under UserRole, next to the readable text. The root has
        // the total of the folder, here just the one file in "folder 9".
        QCOMPARE(root->data(1, Qt::UserRole).toLongLong(), 3000);
        QTreeWidgetItem *nine = item(sync.get(), QStringLiteral("folder 9"));
        QCOMPARE(nine->text(1), Utility::octetsToString(3000));
        // Column 0 keeps the path under UserRole, relative to the shown folder and without its
        // name.
        QCOMPARE(nine->data(0, Qt::UserRole).toString(), QStringLiteral("folder 9"));
        // The arrow shows although no children are loaded: they are listed only when the item is
        // expanded, so the widget cannot know yet that there are none.
        QCOMPARE(nine->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator);
        QCOMPARE(item(sync.get(), QStringLiteral("Alpha"))->data(1, Qt::UserRole).toLongLong(), 0);
        QVERIFY(collectsNothing(sync.get()));

        // Sorting by size compares bytes, not texts.
        tree(sync.get())->sortItems(1, Qt::DescendingOrder);
        // Only the first place is certain, because the other three folders all have 0 bytes.
        QCOMPARE(childNames(sync.get(), QString()).first(), QStringLiteral("folder 9"));

        QVERIFY(sync->sizeHint().width() >= 600 && sync->sizeHint().height() >= 600);
    }

    void encryptedFoldersShowNothingBelowThem()
    {
        // Top-level folders of the account, which is the shown folder.
        const QString secret = _top + QStringLiteral("-secret");
        const QString plain = _top + QStringLiteral("-plain");
        _f.remote().mkdir(secret + QStringLiteral("/inner"));
        _f.remote().mkdir(plain + QStringLiteral("/inner"));
        _f.remote().find(secret)->encrypted = true;

        auto sync = widget(QString());
        QVERIFY(waitFilled(sync.get()));
        QVERIFY(item(sync.get(), secret));
        // Expanding sends the listing request for this folder; its answer must add no children.
        item(sync.get(), secret)->setExpanded(true);
        QVERIFY(QTest::qWaitFor(
            [&] {
                const auto requests = _f.server->state().requests();
                // The first listing is for the account's root and does not have this name in its
                // path, so only the request made by expanding matches. The end time shows that it
                // has been answered.
                return std::any_of(requests.cbegin(), requests.cend(), [&](const auto &request) {
                    return request.method == "PROPFIND" && request.url.path().contains(secret) && request.endedMs >= 0;
                });
            },
            30000));
        // A listing asked for after that answer arrives after it.
        QVERIFY(expand(sync.get(), plain, 1));
        QCOMPARE(childNames(sync.get(), secret), QStringList());
        // The counterpart to the empty list above: both folders hold "inner", so the encrypted one
        // is empty because of its flag and not because expanding failed.
        QCOMPARE(childNames(sync.get(), plain), QStringList(QStringLiteral("inner")));
    }

    void aStoredSlashUnticksEveryTopLevelFolder()
    {
        makeTree();
        // A single "/" stands for everything. The widget turns it into one entry for each
        // top-level folder once it knows their names, here A/ and B/.
        auto sync = widget(_top, {QStringLiteral("/")});
        QVERIFY(waitFilled(sync.get()));
        QCOMPARE(stateOf(sync.get(), QString()), QStringLiteral("=1"));
        QCOMPARE(stateOf(sync.get(), QStringLiteral("A")), QStringLiteral("A=0"));
        QCOMPARE(stateOf(sync.get(), QStringLiteral("B")), QStringLiteral("B=0"));
        QCOMPARE(sync->collectBlackList(), QStringList({QStringLiteral("A/"), QStringLiteral("B/")}));
        // The earlier list is given in the same spelled-out form, so comparing it with the
        // collected one shows no change.
        QCOMPARE(sync->previousBlackList(), QStringList({QStringLiteral("A/"), QStringLiteral("B/")}));
    }

    void aStoredEntryBelowAFolderKeepsItPartlyTicked()
    {
        makeTree();
        auto sync = widget(_top, {QStringLiteral("A/A2/")});
        QVERIFY(waitFilled(sync.get()));
        QCOMPARE(stateOf(sync.get(), QStringLiteral("A")), QStringLiteral("A=1"));
        // Never expanded: the stored entry is kept as it was.
        QCOMPARE(sync->collectBlackList(), QStringList(QStringLiteral("A/A2/")));
        // A is partly ticked and the sizes of its sub-folders have not been listed, so there is no
        // figure to give; -1 says so.
        QCOMPARE(sync->estimateSelectedSize(), -1);

        QVERIFY(expand(sync.get(), QStringLiteral("A"), 2));
        // The new children take their state from the stored list: A2 is named there and comes up
        // unticked, A1 is not and follows the ticked side.
        QCOMPARE(stateOf(sync.get(), QStringLiteral("A/A1")), QStringLiteral("A/A1=2"));
        QCOMPARE(stateOf(sync.get(), QStringLiteral("A/A2")), QStringLiteral("A/A2=0"));
        QCOMPARE(sync->collectBlackList(), QStringList(QStringLiteral("A/A2/")));
    }

    void ticksSpread_data()
    {
        // A click is a sign and a path: "-B" unticks B, "+A/A1" ticks A1 inside A, and a sign
        // alone means the root.
        QTest::addColumn<QStringList>("clicks");
        QTest::addColumn<QStringList>("states");
        QTest::addColumn<QStringList>("blackList");

        // The root goes to 1 and not to 0, and the black list names its two folders one by one
        // instead of "/".
        QTest::newRow("unticking the root unticks every folder and leaves it partly ticked")
            << QStringList{QStringLiteral("-")}
            << QStringList{QStringLiteral("=1"), QStringLiteral("A=0"), QStringLiteral("A/A1=0"), QStringLiteral("B=0")}
            << QStringList{QStringLiteral("A/"), QStringLiteral("B/")};
        QTest::newRow("unticking a folder partly ticks the root")
            << QStringList{QStringLiteral("-B")} << QStringList{QStringLiteral("=1"), QStringLiteral("A=2")}
            << QStringList{QStringLiteral("B/")};
        QTest::newRow("ticking the last unticked folder ticks its parent")
            << QStringList{QStringLiteral("-B"), QStringLiteral("+B")} << QStringList{QStringLiteral("=2")} << QStringList();
        // After the first two clicks both folders are 0 and the root is 1. Ticking A sets its
        // children to 2 as well, but B keeps the root at 1.
        QTest::newRow("a ticked folder beside an unticked one leaves the parent partly ticked")
            << QStringList{QStringLiteral("-A"), QStringLiteral("-B"), QStringLiteral("+A")}
            << QStringList{QStringLiteral("=1"), QStringLiteral("A=2"), QStringLiteral("A/A2=2")}
            << QStringList{QStringLiteral("B/")};
        // Unticking A sets A1 and A2 to 0. Ticking A1 lifts A to 1, so the list can no longer name
        // A as a whole and names A/A2 instead.
        QTest::newRow("ticking a folder in an unticked one partly ticks it")
            << QStringList{QStringLiteral("-A"), QStringLiteral("+A/A1")}
            << QStringList{QStringLiteral("=1"), QStringLiteral("A=1"), QStringLiteral("A/A1=2"), QStringLiteral("A/A2=0")}
            << QStringList{QStringLiteral("A/A2/")};
        // Mixed states on two levels are cleared in one go: the root's tick reaches A/A1 as well
        // as B, and the black list becomes empty.
        QTest::newRow("ticking the root again ticks everything")
            << QStringList{QStringLiteral("-A/A1"), QStringLiteral("-B"), QStringLiteral("+")}
            << QStringList{QStringLiteral("=2"), QStringLiteral("A=2"), QStringLiteral("A/A1=2"), QStringLiteral("B=2")}
            << QStringList();
    }

    void ticksSpread()
    {
        QFETCH(QStringList, clicks);
        QFETCH(QStringList, states);
        QFETCH(QStringList, blackList);
        makeTree();
        auto sync = widget(_top);
        QVERIFY(waitFilled(sync.get()));
        // The clicks may name A/A1, which has no item until A has been expanded and its two
        // sub-folders have arrived.
        QVERIFY(expand(sync.get(), QStringLiteral("A"), 2));
        for (const QString &click : clicks) {
            // Drops the sign; for "+" or "-" alone this leaves the empty path of the root.
            QTreeWidgetItem *target = item(sync.get(), click.mid(1));
            QVERIFY2(target, qPrintable(click));
            target->setCheckState(0, click.startsWith(QLatin1Char('+')) ? Qt::Checked : Qt::Unchecked);
        }
        for (const QString &state : states) {
            // The part before "=" is the path to look up: "A/A1=0" gives "A/A1", and "=1" gives
            // the root.
            QCOMPARE(stateOf(sync.get(), state.section(QLatin1Char('='), 0, 0)), state);
        }
        QCOMPARE(sync->collectBlackList(), blackList);
    }

    void estimatesTheSelectedSize()
    {
        makeTree();
        auto sync = widget(_top);
        QVERIFY(waitFilled(sync.get()));
        // Everything: the folder's own total.
        QCOMPARE(sync->estimateSelectedSize(), 7500);
        item(sync.get(), QStringLiteral("B"))->setCheckState(0, Qt::Unchecked);
        // B's 4000 are gone from the 7500. The 500 bytes directly in the folder stay, as they
        // belong to no item that could be unticked.
        QCOMPARE(sync->estimateSelectedSize(), 3000 + 500);
        // One level deeper partly ticked: the files beside the folders still
        // count once.
        QVERIFY(expand(sync.get(), QStringLiteral("A"), 2));
        item(sync.get(), QStringLiteral("A/A2"))->setCheckState(0, Qt::Unchecked);
        QCOMPARE(sync->estimateSelectedSize(), 1000 + 500);
        // With an item given, only that branch is counted: A1's 1000, without the 500 bytes that
        // lie beside A.
        QCOMPARE(sync->estimateSelectedSize(item(sync.get(), QStringLiteral("A"))), 1000);
    }

    void listingFailuresShowTheirTexts_data()
    {
        // 0 means that no fault is set up, so the server answers with a real listing.
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("text");

        QTest::newRow("a folder without sub-folders") << 0 << QStringLiteral("No subfolders currently on the server.");
        QTest::newRow("a folder that is gone") << 404 << QStringLiteral("No subfolders currently on the server.");
        QTest::newRow("a server error") << 500 << QStringLiteral("An error occurred while loading the list of sub folders.");
    }

    void listingFailuresShowTheirTexts()
    {
        QFETCH(int, status);
        QFETCH(QString, text);
        // Written for every row, so the folder exists and has no sub-folders; in the other rows
        // the fault hides this.
        _f.remote().writeFile(_top + QStringLiteral("/only-a-file.txt"), "x");
        if (status) {
            _f.server->addFault(Emulator::Fault::on("PROPFIND", QStringLiteral("*/") + _top).withStatus(status));
        }
        auto sync = widget(_top);
        // Checked before the event loop has run again, so the answer cannot have replaced the
        // loading text yet.
        QVERIFY(loadingLabel(sync.get())->isVisible());
        QCOMPARE(loadingLabel(sync.get())->text(), QStringLiteral("Loading…"));
        QTRY_COMPARE_WITH_TIMEOUT(loadingLabel(sync.get())->text(), text, 30000);
        QCOMPARE(tree(sync.get())->topLevelItemCount(), 0);
        QVERIFY(sync->collectBlackList().isEmpty());
        // The empty black list above looks the same as "everything ticked". The -1 is what tells a
        // caller that nothing was loaded.
        QCOMPARE(sync->estimateSelectedSize(), -1);
    }

private:
    // True for a fully ticked tree and for an empty one alike, so it proves something only after
    // the items have been checked.
    static bool collectsNothing(SelectiveSyncWidget *sync) { return sync->collectBlackList().isEmpty(); }
};

QTEST_MAIN(TestSelectiveSyncWidget)
#include "tst_selectivesyncwidget.moc"
