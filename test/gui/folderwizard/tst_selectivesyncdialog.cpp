// "Choose What to Sync" over the real folder manager, a real journal and the
// server emulator on loopback HTTPS: the folder form writes the folder's
// black list and the next run follows it; the account form only reports the
// choice.
//
// With TESSARINE_TEST_SCREENSHOTS naming a folder and a real display (for
// example under xvfb-run with QT_QPA_PLATFORM=xcb), the dialog is saved
// there as a picture.

#include "folderwizard/selectivesyncdialog.h"

#include "folders/folder.h"

#include "../settings/accountpagefixture.h"
#include "screenshot.h"
#include "selectivesyncfixture.h"

#include "common/syncjournaldb.h"

#include <QtCore/QFile>
#include <QtTest/QtTest>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTreeWidget>

#include <memory>

using namespace FHX;
using namespace SelectiveSyncFixture;

namespace {

// Drives the dialog through its own buttons and tree items, then checks the results in three
// places: the black list in the folder's journal, the local files and the emulator's tree.
// syncedFolder() builds the starting state and folderDialog() opens the dialog on it. waitFilled()
// has to succeed before a tree item is touched, because the tree is filled from a server listing
// that arrives later. After a click on OK the tests wait for sync signals or poll for files, as
// the run that applies the choice works in the background.
QPushButton *button(QDialog *dialog, QDialogButtonBox::StandardButton which)
{
    return dialog->findChild<QDialogButtonBox *>()->button(which);
}

// Reads the stored list from the journal itself, not from the dialog. A failed read gives a marker
// entry, so it cannot pass for the empty list that a test may expect.
QStringList blackList(Folder *folder)
{
    bool ok = false;
    const QStringList list = folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
    return ok ? list : QStringList(QStringLiteral("<unreadable>"));
}

} // namespace

class TestSelectiveSyncDialog : public QObject
{
    Q_OBJECT

    AccountPageFixture _f;
    QString _top;
    // Raised before every test, so the first one works in S1, the next in S2, and none meets
    // remote files left under an earlier name.
    int _round = 0;

    // A synced folder holding A/a.txt and B/b.txt.
    Folder *syncedFolder()
    {
        _f.remote().writeFile(_top + QStringLiteral("/A/a.txt"), "a");
        _f.remote().writeFile(_top + QStringLiteral("/B/b.txt"), "b");
        Folder *folder = _f.addFolder(_top);
        // Any failed step ends in null, which the caller checks with QVERIFY. That macro returns
        // without a value on failure and so cannot be used in this function.
        if (!folder || !_f.sync(folder) || !QFile::exists(folder->path() + QStringLiteral("A/a.txt"))) {
            return nullptr;
        }
        return folder;
    }

    // The caller owns the dialog. show() does not block as exec() would, so the test goes on and
    // can click the buttons itself.
    std::unique_ptr<SelectiveSyncDialog> folderDialog(Folder *folder)
    {
        auto dialog = std::make_unique<SelectiveSyncDialog>(_f.alice->account(), folder);
        dialog->show();
        return dialog;
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(_f.setUpOnce(this)); }

    void init()
    {
        _top = QStringLiteral("S%1").arg(++_round);
        QVERIFY(_f.setUp());
    }

    void cleanup() { _f.tearDown(); }

    void untickingAFolderRemovesItsLocalCopyAndTickingBringsItBack()
    {
        Folder *folder = syncedFolder();
        QVERIFY(folder);
        const QString local = folder->path() + QStringLiteral("A/a.txt");

        auto dialog = folderDialog(folder);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Choose What to Sync"));
        QVERIFY(waitFilled(dialog.get()));
        QCOMPARE(item(dialog.get(), QString())->text(0), folder->alias());
        item(dialog.get(), QStringLiteral("A"))->setCheckState(0, Qt::Unchecked);
        QCOMPARE(dialog->chosenBlackList(), QStringList(QStringLiteral("A/")));
        Fixtures::saveScreenshot(dialog.get(), QStringLiteral("selectivesyncdialog"));
        // Attached before the click, since the run may start while the click is still being
        // handled.
        QSignalSpy started(folder, &Folder::syncStarted);
        button(dialog.get(), QDialogButtonBox::Ok)->click();
        QVERIFY(!dialog->isVisible());
        QCOMPARE(blackList(folder), QStringList(QStringLiteral("A/")));

        // The folder was scheduled to start at once.
        QSignalSpy finished(folder, &Folder::syncFinished);
        // wait() only sees signals sent after it is called, so a start that was already recorded
        // has to be looked for first.
        QVERIFY(started.size() > 0 || started.wait(30000));
        QVERIFY(finished.wait(60000));
        QVERIFY(!QFile::exists(local));
        // Unticking takes away the local copy only; the server must still hold the file.
        QVERIFY(_f.remote().find(_top + QStringLiteral("/A/a.txt")));

        dialog = folderDialog(folder);
        QVERIFY(waitFilled(dialog.get()));
        // The new dialog starts from the stored list. The number is the Qt::CheckState: 0
        // unticked, 1 partly ticked, 2 ticked.
        QCOMPARE(stateOf(dialog.get(), QStringLiteral("A")), QStringLiteral("A=0"));
        item(dialog.get(), QStringLiteral("A"))->setCheckState(0, Qt::Checked);
        button(dialog.get(), QDialogButtonBox::Ok)->click();
        QCOMPARE(blackList(folder), QStringList());
        // Polls for the file itself, so it does not matter which run brings it back.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(local), 60000);
    }

    void okStopsARunningSync()
    {
        Folder *folder = syncedFolder();
        QVERIFY(folder);
        auto dialog = folderDialog(folder);
        QVERIFY(waitFilled(dialog.get()));
        // Changed before the run starts, so that only the click on OK falls into the running sync.
        item(dialog.get(), QStringLiteral("B"))->setCheckState(0, Qt::Unchecked);

        // A slow download keeps a run going.
        _f.remote().writeFile(_top + QStringLiteral("/A/big.bin"), QByteArray(2000000, 'x'));
        // Matches nothing but the download of big.bin; listings and the other files are not slowed
        // down.
        _f.server->addFault(Emulator::Fault::on("GET", QStringLiteral("*/big.bin")).trickled(20000, 100));
        QSignalSpy started(folder, &Folder::syncStarted);
        _f.folderMan->scheduleFolder(folder);
        QVERIFY(started.wait(30000));
        QTRY_VERIFY_WITH_TIMEOUT(folder->isBusy(), 30000);

        QSignalSpy finished(folder, &Folder::syncFinished);
        button(dialog.get(), QDialogButtonBox::Ok)->click();
        // The click may already have ended the run before it returns, so a recorded finish counts
        // as well as a later one.
        QVERIFY(finished.size() > 0 || finished.wait(30000));
        QCOMPARE(blackList(folder), QStringList(QStringLiteral("B/")));
        // Without this the next run would meet the slow download again and might not be done
        // within the time allowed below.
        _f.server->state().faults().clear();
        // The next run, started at once, leaves B on the server only.
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(folder->path() + QStringLiteral("B/b.txt")), 60000);
        QVERIFY(_f.remote().find(_top + QStringLiteral("/B/b.txt")));
    }

    void cancelWritesNothing()
    {
        Folder *folder = syncedFolder();
        QVERIFY(folder);
        // Stored before the dialog is built, because the dialog takes its first ticks from the
        // journal.
        folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, {QStringLiteral("B/")});
        auto dialog = folderDialog(folder);
        QVERIFY(waitFilled(dialog.get()));
        QCOMPARE(stateOf(dialog.get(), QStringLiteral("B")), QStringLiteral("B=0"));
        item(dialog.get(), QStringLiteral("A"))->setCheckState(0, Qt::Unchecked);
        button(dialog.get(), QDialogButtonBox::Cancel)->click();
        QVERIFY(!dialog->isVisible());
        // A hidden dialog alone proves little, as OK hides it too; the result tells the two apart.
        QCOMPARE(dialog->result(), int(QDialog::Rejected));
        QCOMPARE(blackList(folder), QStringList(QStringLiteral("B/")));
    }

    void anUnreadableJournalLeavesOnlyCancel()
    {
        Folder *folder = syncedFolder();
        QVERIFY(folder);
        // A folder where the journal's file was: it cannot be opened.
        const QString journal = folder->journalDb().databaseFilePath();
        // Closed first, because an open database would keep working on its removed file on some
        // systems and block the removal on others.
        folder->journalDb().close();
        QVERIFY(QFile::remove(journal));
        QVERIFY(QDir().mkdir(journal));
        // Declared before the dialog and so run after the dialog is destroyed, also when a check
        // below returns early. It clears the directory away but does not bring the old journal
        // back.
        const auto restore = qScopeGuard([&] { QDir(journal).removeRecursively(); });

        auto dialog = folderDialog(folder);
        QVERIFY(!button(dialog.get(), QDialogButtonBox::Ok)->isEnabled());
        QVERIFY(button(dialog.get(), QDialogButtonBox::Cancel)->isEnabled());
        // The first text stays and the tree below stays empty: without a black list to start from,
        // no listing is shown.
        QCOMPARE(loadingLabel(dialog.get())->text(), QStringLiteral("Loading…"));
        // Even reached by other means, OK changes nothing and stays open.
        dialog->accept();
        QVERIFY(dialog->isVisible());
        QCOMPARE(tree(dialog.get())->topLevelItemCount(), 0);
    }

    void theAccountFormOnlyReportsTheChoice()
    {
        // The two sizes differ, so an estimate shows which folder was counted: 1000 for A alone,
        // 2000 for B alone.
        _f.remote().writeFile(_top + QStringLiteral("/A/a.bin"), QByteArray(1000, 'a'));
        _f.remote().writeFile(_top + QStringLiteral("/B/b.bin"), QByteArray(2000, 'b'));
        const QString shown = QLatin1Char('/') + _top;
        // This form gets a path and a starting black list instead of a Folder, so there is no
        // journal to write to; the caller reads the choice from the dialog.
        SelectiveSyncDialog dialog(_f.alice->account(), shown, {QStringLiteral("B/")});
        dialog.show();
        QVERIFY(waitFilled(&dialog));
        // The top item is named as handed in; the folder listed has no "/".
        QCOMPARE(item(&dialog, QString())->text(0), shown);
        QCOMPARE(dialog.chosenBlackList(), QStringList(QStringLiteral("B/")));
        QCOMPARE(dialog.estimateSelectedSize(), 1000);
        item(&dialog, QStringLiteral("A"))->setCheckState(0, Qt::Unchecked);
        item(&dialog, QStringLiteral("B"))->setCheckState(0, Qt::Checked);
        button(&dialog, QDialogButtonBox::Ok)->click();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(dialog.chosenBlackList(), QStringList(QStringLiteral("A/")));
        // The list handed in is kept beside the new one, so the caller can see what changed: B/
        // before, A/ now.
        QCOMPARE(dialog.previousBlackList(), QStringList(QStringLiteral("B/")));
        QCOMPARE(dialog.estimateSelectedSize(), 2000);
    }

    void aRemovedFolderTakesItsDialogAlong()
    {
        Folder *folder = syncedFolder();
        QVERIFY(folder);
        // Held by a plain pointer because the dialog goes away with its folder; a unique_ptr would
        // delete it a second time. The QPointer turns null once that has happened.
        auto *dialog = new SelectiveSyncDialog(_f.alice->account(), folder);
        QPointer<SelectiveSyncDialog> guard(dialog);
        dialog->show();
        _f.folderMan->removeFolder(folder);
        QTRY_VERIFY_WITH_TIMEOUT(!guard, 30000);
    }
};

QTEST_MAIN(TestSelectiveSyncDialog)
#include "tst_selectivesyncdialog.moc"
