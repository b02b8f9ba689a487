/*
 * Plays sync runs by hand against a LocalDiscoveryTracker, with no engine behind it, and checks
 * which paths it would hand to the next discovery. Two sets of paths matter: the one being
 * collected, which pending() reads, and the one a partial run works on, which shows only once
 * slotSyncFinished(false) gives back what is left of it. A run is played in the order
 * addTouchedPath, startSyncPartialDiscovery, slotItemCompleted, slotSyncFinished.
 */
#include "engine/localdiscoverytracker.h"
#include "logcapture.h"

#include <QtTest/QtTest>

using namespace FHX;

namespace {

// Sets just these four fields; a test that depends on another field of the item must set it
// itself.
SyncFileItemPtr completed(const QString &file, SyncFileItem::Status status,
    SyncInstructions instruction = REZIR_INSTRUCTION_SYNC, const QString &renameTarget = QString())
{
    auto item = SyncFileItemPtr::create();
    item->_file = file;
    item->_status = status;
    item->_instruction = instruction;
    item->_renameTarget = renameTarget;
    return item;
}

// Keeps the tracker's own iteration order, so expected lists have to be written in string order.
QStringList pending(const LocalDiscoveryTracker &tracker)
{
    const auto &paths = tracker.localDiscoveryPaths();
    return QStringList(paths.begin(), paths.end());
}

} // namespace

class TestLocalDiscoveryTracker : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void touchedPathsAreHandedToTheNextRun()
    {
        LocalDiscoveryTracker tracker;
        QVERIFY(pending(tracker).isEmpty());
        // Added out of order and with "a" twice, so a container that kept insertion order or
        // duplicates would fail. "A" (U+0041) sorts before "a" (U+0061).
        tracker.addTouchedPath(QStringLiteral("b"));
        tracker.addTouchedPath(QStringLiteral("a"));
        tracker.addTouchedPath(QStringLiteral("a"));
        tracker.addTouchedPath(QStringLiteral("A"));
        // One entry per path, in string order, case-sensitive.
        QCOMPARE(pending(tracker), QStringList({"A", "a", "b"}));

        tracker.startSyncPartialDiscovery();
        QVERIFY(pending(tracker).isEmpty());
    }

    // One partial run over the touched paths a, b and c: a succeeds, b fails,
    // c is never reported. Then the run ends.
    void endOfARun_data()
    {
        QTest::addColumn<bool>("success");
        QTest::addColumn<QStringList>("afterwards");

        // Here a is finished and gone, b came back with its error, c is left over in the run's
        // set, and "during" was collected meanwhile.
        QTest::newRow("a failed run gives back what it did not finish") << false << QStringList({"b", "c", "during"});
        // c is dropped although no item reported it: a successful run counts as having covered its
        // whole set.
        QTest::newRow("a successful run keeps only its errors and new touches") << true << QStringList({"b", "during"});
    }

    void endOfARun()
    {
        QFETCH(bool, success);

        LocalDiscoveryTracker tracker;
        for (const char *path : {"a", "b", "c"}) {
            tracker.addTouchedPath(QString::fromLatin1(path));
        }
        tracker.startSyncPartialDiscovery();

        tracker.slotItemCompleted(completed(QStringLiteral("a"), SyncFileItem::Success));
        tracker.slotItemCompleted(completed(QStringLiteral("b"), SyncFileItem::NormalError));
        // The failed item is back at once.
        QCOMPARE(pending(tracker), QStringList({"b"}));
        tracker.addTouchedPath(QStringLiteral("during"));

        tracker.slotSyncFinished(success);
        QTEST(pending(tracker), "afterwards");

        // The run's own set is gone either way: a second ending adds nothing.
        tracker.slotSyncFinished(false);
        QTEST(pending(tracker), "afterwards");
    }

    void completedItems_data()
    {
        // The enums travel as int and are cast back in completedItems().
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("instruction");
        QTest::addColumn<bool>("done");

        QTest::newRow("success is done") << int(SyncFileItem::Success) << int(REZIR_INSTRUCTION_SYNC) << true;
        QTest::newRow("an ignored file is done") << int(SyncFileItem::FileIgnored) << int(REZIR_INSTRUCTION_IGNORE) << true;
        QTest::newRow("a restoration is done") << int(SyncFileItem::Restoration) << int(REZIR_INSTRUCTION_SYNC) << true;
        QTest::newRow("a conflict is done") << int(SyncFileItem::Conflict) << int(REZIR_INSTRUCTION_CONFLICT) << true;
        // With NoStatus the instruction decides: NONE and UPDATE_METADATA count as done, NEW does
        // not.
        QTest::newRow("an unchanged item is done") << int(SyncFileItem::NoStatus) << int(REZIR_INSTRUCTION_NONE) << true;
        QTest::newRow("a metadata update is done") << int(SyncFileItem::NoStatus) << int(REZIR_INSTRUCTION_UPDATE_METADATA) << true;
        QTest::newRow("a new item never propagated is not done") << int(SyncFileItem::NoStatus) << int(REZIR_INSTRUCTION_NEW) << false;
        QTest::newRow("a normal error is not done") << int(SyncFileItem::NormalError) << int(REZIR_INSTRUCTION_SYNC) << false;
        QTest::newRow("a soft error is not done") << int(SyncFileItem::SoftError) << int(REZIR_INSTRUCTION_SYNC) << false;
        QTest::newRow("a locked file is not done") << int(SyncFileItem::FileLocked) << int(REZIR_INSTRUCTION_SYNC) << false;
        QTest::newRow("a blacklisted item is not done") << int(SyncFileItem::BlacklistedError) << int(REZIR_INSTRUCTION_NEW) << false;
    }

    void completedItems()
    {
        QFETCH(int, status);
        QFETCH(int, instruction);
        QFETCH(bool, done);

        LocalDiscoveryTracker tracker;
        tracker.addTouchedPath(QStringLiteral("x"));
        tracker.startSyncPartialDiscovery();
        // Has to exist before the completion, which is where the message is logged.
        Fixtures::LogCapture log;
        tracker.slotItemCompleted(completed(QStringLiteral("x"), static_cast<SyncFileItem::Status>(status),
            static_cast<SyncInstructions>(instruction)));
        // Read before the run ends, so an x seen here was put back by the completion itself.
        QCOMPARE(pending(tracker), done ? QStringList() : QStringList({"x"}));
        QCOMPARE(log.matching(QStringLiteral("inserted error item")).size(), done ? 0 : 1);

        // Only what was not done comes back when the run fails.
        tracker.slotSyncFinished(false);
        QCOMPARE(pending(tracker), done ? QStringList() : QStringList({"x"}));
    }

    void aSuccessfulRenameWipesBothPaths()
    {
        LocalDiscoveryTracker tracker;
        for (const char *path : {"old", "new", "other"}) {
            tracker.addTouchedPath(QString::fromLatin1(path));
        }
        tracker.startSyncPartialDiscovery();
        tracker.slotItemCompleted(completed(QStringLiteral("old"), SyncFileItem::Success, REZIR_INSTRUCTION_RENAME, QStringLiteral("new")));
        // Ending as failed makes the rest of the run's set visible. After a successful end "other"
        // would be dropped too, and the missing "old" and "new" would prove nothing.
        tracker.slotSyncFinished(false);
        QCOMPARE(pending(tracker), QStringList({"other"}));
    }

    // Covers each way a path can be held: a in the run's set, b put back by its error, c touched
    // during the run.
    void aFullDiscoveryForgetsEverything()
    {
        LocalDiscoveryTracker tracker;
        tracker.addTouchedPath(QStringLiteral("a"));
        tracker.startSyncPartialDiscovery();
        tracker.slotItemCompleted(completed(QStringLiteral("b"), SyncFileItem::NormalError));
        tracker.addTouchedPath(QStringLiteral("c"));

        tracker.startSyncFullDiscovery();
        QVERIFY(pending(tracker).isEmpty());
        // Nothing of the earlier partial run comes back either.
        tracker.slotSyncFinished(false);
        QVERIFY(pending(tracker).isEmpty());
    }

    void theEndOfARunIsLogged()
    {
        LocalDiscoveryTracker tracker;
        Fixtures::LogCapture log;
        // No run was started, yet the message is expected exactly once.
        tracker.slotSyncFinished(false);
        QCOMPARE(log.matching(QStringLiteral("sync failed, keeping last sync's local discovery path list")).size(), 1);
    }

    void completionsMayArriveQueued()
    {
        LocalDiscoveryTracker tracker;
        tracker.addTouchedPath(QStringLiteral("a"));
        tracker.startSyncPartialDiscovery();
        // Looked up by name at run time: the call returns false unless the slot is invokable and
        // its parameter type matches the one spelled in Q_ARG, namespace included.
        QVERIFY(QMetaObject::invokeMethod(&tracker, "slotItemCompleted", Qt::QueuedConnection,
            Q_ARG(FHX::SyncFileItemPtr, completed(QStringLiteral("z"), SyncFileItem::SoftError))));
        // The queued call is delivered only while events are processed, which this macro does as
        // it waits. z was never touched but enters through its error; a stays in the run's set and
        // does not show.
        QTRY_COMPARE_WITH_TIMEOUT(pending(tracker), QStringList({"z"}), 30000);
    }
};

// Provides the QCoreApplication whose event handling the queued test relies on.
QTEST_GUILESS_MAIN(TestLocalDiscoveryTracker)
#include "tst_localdiscoverytracker.moc"
