/*
 * Checks how a SyncResult sums up one sync run. Finished file items go into processCompletedItem,
 * and the result turns each item's status, instruction, direction and type into counters, flags,
 * remembered first items and message lists. The data-driven tests print the counters and flags as
 * one line of text and compare the whole line, so a counter that moves unexpectedly fails a row
 * just as a missing one does. The remaining tests cover state across several calls: the time
 * stamp, the order of errors, the reset and the copy through a QVariant. Each test builds its own
 * result, so their order does not matter.
 */
#include "core/syncresult.h"

#include <QtTest/QtTest>

using namespace FHX;

namespace {

// Direction and type default to a downloaded file, the case in which an item can count as new,
// removed, updated or renamed. The error string stays unset, so tests that need one write it to
// the returned item before processing it.
SyncFileItemPtr completed(const QString &file, SyncFileItem::Status status, SyncInstructions instruction,
    SyncFileItem::Direction direction = SyncFileItem::Down, ItemType type = ItemTypeFile)
{
    auto item = SyncFileItemPtr::create();
    item->_file = file;
    item->_status = status;
    item->_instruction = instruction;
    item->_direction = direction;
    item->_type = type;
    return item;
}

// The counters and flags of a result as one line, so a row names them all.
QString counts(const SyncResult &result)
{
    // Each arg() call fills the lowest-numbered marker left, so the calls below must keep the
    // order of the names here. Numbers hold no percent sign, so an inserted value can't be taken
    // for a later marker. Each name is one word without spaces, since the expectations in
    // processCompletedItem_data look names up by the text before the first space.
    return QStringLiteral("new %1 removed %2 updated %3 renamed %4 newConflicts %5 oldConflicts %6 errors %7 locked %8"
                          " notSynced %9 structure %10 invalidNames %11 blacklisted %12 forTheUser %13")
        .arg(result.numNewItems())
        .arg(result.numRemovedItems())
        .arg(result.numUpdatedItems())
        .arg(result.numRenamedItems())
        .arg(result.numNewConflictItems())
        .arg(result.numOldConflictItems())
        .arg(result.numErrorItems())
        .arg(result.numLockedItems())
        .arg(int(result.foundFilesNotSynced()))
        .arg(int(result.folderStructureWasChanged()))
        .arg(result.numInvalidNameItems())
        .arg(result.numBlacklistedItems())
        .arg(int(result.hasItemsForTheUser()));
}

// Must match the output of counts() for an untouched result character for character. It is also
// the template that the expected lines are made from, so a counter added to counts() has to be
// added here at the same place.
const QString nothingCounted = QStringLiteral(
    "new 0 removed 0 updated 0 renamed 0 newConflicts 0 oldConflicts 0 errors 0 locked 0 notSynced 0 structure 0 invalidNames 0"
    " blacklisted 0 forTheUser 0");

} // namespace

// Holds no fields, so nothing carries over from one test to the next.
class TestSyncResult : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Pins the state before any run: status Undefined, a null time, no messages and null first
    // items. The last matters because callers can test such an item as a condition to learn
    // whether there was one.
    void newResult()
    {
        const SyncResult result;
        QCOMPARE(result.status(), SyncResult::Undefined);
        QCOMPARE(result.statusString(), QStringLiteral("Undefined"));
        QVERIFY(result.syncTime().isNull());
        QVERIFY(result.errorString().isEmpty());
        QVERIFY(result.errorStrings().isEmpty());
        QVERIFY(!result.hasUnresolvedConflicts());
        QVERIFY(!result.hasLockedFiles());
        QCOMPARE(counts(result), nothingCounted);
        QVERIFY(!result.firstItemNew());
        QVERIFY(!result.firstItemDeleted());
        QVERIFY(!result.firstItemUpdated());
        QVERIFY(!result.firstItemRenamed());
        QVERIFY(!result.firstNewConflictItem());
        QVERIFY(!result.firstItemError());
        QVERIFY(!result.firstItemLocked());
    }

    // The statuses are plain numbers on purpose of the check: reordering the enum or inserting a
    // value shifts the texts and fails rows here.
    void statusString_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("text");

        QTest::newRow("undefined") << 0 << "Undefined";
        QTest::newRow("not yet started") << 1 << "Not yet started";
        QTest::newRow("preparing") << 2 << "Preparing to sync";
        QTest::newRow("running") << 3 << "Sync running";
        QTest::newRow("abort requested") << 4 << "Sync request cancelled";
        QTest::newRow("success") << 5 << "Success";
        QTest::newRow("a problem still reads as success") << 6 << "Success, some files were ignored.";
        QTest::newRow("error") << 7 << "Error";
        QTest::newRow("setup error") << 8 << "Setup error";
        QTest::newRow("paused") << 9 << "Sync paused";
        // 10 is one past the last status listed above. The cast lets it through to statusString(),
        // which must answer with an empty text.
        QTest::newRow("an unknown value has no text") << 10 << "";
    }

    void statusString()
    {
        QFETCH(int, status);
        SyncResult result;
        result.setStatus(static_cast<SyncResult::Status>(status));
        QTEST(result.statusString(), "text");
    }

    // The time belongs to the call of setStatus, not to a change of value, so the same status is
    // set twice.
    void everyStatusChangeStampsTheTime()
    {
        SyncResult result;
        // Taken before the call, so it is a lower bound for the stamp. The comparison below allows
        // equality, as both readings can fall into the same millisecond.
        const QDateTime before = QDateTime::currentDateTimeUtc();
        result.setStatus(SyncResult::Success);
        const QDateTime first = result.syncTime();
        QVERIFY(first.isValid());
        QCOMPARE(first.timeSpec(), Qt::UTC);
        QVERIFY(first >= before);

        // Wait for the clock to move instead of sleeping a fixed time.
        QTRY_VERIFY_WITH_TIMEOUT(QDateTime::currentDateTimeUtc() > first, 30000);
        // Sets the value it already has. A setter that returned early on an unchanged status would
        // keep the old stamp and fail the next check.
        result.setStatus(SyncResult::Success);
        QVERIFY(result.syncTime() > first);
    }

    // Messages keep their order and their duplicates, and errorString() gives the first of them:
    // "first", "second", "first" stays a list of three.
    void errorStrings()
    {
        SyncResult result;
        result.appendErrorString(QStringLiteral("first"));
        result.appendErrorString(QStringLiteral("second"));
        result.appendErrorString(QStringLiteral("first"));
        QCOMPARE(result.errorString(), QStringLiteral("first"));
        QCOMPARE(result.errorStrings(), QStringList({"first", "second", "first"}));

        // The folder is set only to show that clearErrors() drops the messages and leaves the rest
        // alone, whereas reset() empties the folder too.
        result.setFolder(QStringLiteral("alias"));
        result.clearErrors();
        QVERIFY(result.errorStrings().isEmpty());
        QCOMPARE(result.folder(), QStringLiteral("alias"));
    }

    // Each row describes one item by four enum values, carried as int and cast back in the test,
    // and the full line that counts() must give after that item alone.
    void processCompletedItem_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("instruction");
        QTest::addColumn<int>("direction");
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("counted");

        // Builds an expected line from the changes only. "removed 1,structure 1" splits into two
        // parts, and each replaces its own entry of nothingCounted, so "removed 0" becomes
        // "removed 1" and "structure 0" becomes "structure 1". An empty string yields no parts and
        // leaves the line of zeros.
        const auto expect = [](const char *changes) {
            QString line = nothingCounted;
            for (const QString &change : QString::fromLatin1(changes).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
                const QString name = change.section(QLatin1Char(' '), 0, 0);
                // The space after the name keeps "new" from matching "newConflicts". The name must
                // be spelled as in nothingCounted, for a pattern that matches nothing leaves the
                // line as it was.
                line.replace(QRegularExpression(QStringLiteral("\\b%1 \\d+").arg(name)), change);
            }
            return line;
        };
        const int file = ItemTypeFile;
        const int dir = ItemTypeDirectory;
        const int up = SyncFileItem::Up;
        const int down = SyncFileItem::Down;
        const int none = SyncFileItem::None;

        // Together with the next row this shows that direction decides: the same status and
        // instruction count as new on the way down and not at all on the way up.
        QTest::newRow("an uploaded new file changes nothing")
            << int(SyncFileItem::Success) << int(REZIR_INSTRUCTION_NEW) << up << file << expect("");
        QTest::newRow("a downloaded new file is new")
            << int(SyncFileItem::Success) << int(REZIR_INSTRUCTION_NEW) << down << file << expect("new 1");
        // A type change replaces the item by one of another kind, and it shares the counter of new
        // items.
        QTest::newRow("a downloaded type change is new")
            << int(SyncFileItem::Success) << int(REZIR_INSTRUCTION_TYPE_CHANGE) << down << file << expect("new 1");
        QTest::newRow("a downloaded change is an update")
            << int(SyncFileItem::Success) << int(REZIR_INSTRUCTION_SYNC) << down << file << expect("updated 1");
        QTest::newRow("a local deletion of a server deletion is a removal")
            << int(SyncFileItem::Success) << int(REZIR_INSTRUCTION_REMOVE) << down << file << expect("removed 1");
        QTest::newRow("a rename from the server is a rename")
            << int(SyncFileItem::Success) << int(REZIR_INSTRUCTION_RENAME) << down << file << expect("renamed 1");
        QTest::newRow("an uploaded removal changes nothing")
            << int(SyncFileItem::Success) << int(REZIR_INSTRUCTION_REMOVE) << up << file << expect("");
        QTest::newRow("a metadata update from the server changes nothing")
            << int(SyncFileItem::Success) << int(REZIR_INSTRUCTION_UPDATE_METADATA) << down << file << expect("");
        // A directory moves two entries at once: the removal counter, as for a file, and the
        // structure flag.
        QTest::newRow("a directory removed on the server changes the structure")
            << int(SyncFileItem::Success) << int(REZIR_INSTRUCTION_REMOVE) << down << dir << expect("removed 1,structure 1");
        // The structure flag ignores direction, unlike the counters: an uploaded directory sets it
        // although "new" stays 0.
        QTest::newRow("an uploaded new directory changes the structure")
            << int(SyncFileItem::Success) << int(REZIR_INSTRUCTION_NEW) << up << dir << expect("structure 1");
        // SYNC on a directory neither adds nor removes one, so only the update counter moves.
        QTest::newRow("a directory change keeps the structure")
            << int(SyncFileItem::Success) << int(REZIR_INSTRUCTION_SYNC) << down << dir << expect("updated 1");
        // The instruction is NEW and the direction Down, yet "new" stays 0: a failed item counts
        // as an error and not by its instruction.
        QTest::newRow("a normal error is an error item")
            << int(SyncFileItem::NormalError) << int(REZIR_INSTRUCTION_NEW) << down << file << expect("errors 1,notSynced 1");
        // Uses an upload, so this row and the one before show that errors are counted in both
        // directions.
        QTest::newRow("a fatal error is an error item")
            << int(SyncFileItem::FatalError) << int(REZIR_INSTRUCTION_SYNC) << up << file << expect("errors 1,notSynced 1");
        // A soft error leaves the error counter at 0, and the notSynced flag is its only trace in
        // the line.
        QTest::newRow("a soft error counts nowhere but as not synced")
            << int(SyncFileItem::SoftError) << int(REZIR_INSTRUCTION_NEW) << down << file << expect("notSynced 1");
        QTest::newRow("an ignored item is not synced")
            << int(SyncFileItem::FileIgnored) << int(REZIR_INSTRUCTION_IGNORE) << none << file << expect("notSynced 1");
        // The status is NoStatus here, so the IGNORE instruction alone has to set the flag.
        QTest::newRow("a successful ignore instruction is not synced either")
            << int(SyncFileItem::NoStatus) << int(REZIR_INSTRUCTION_IGNORE) << none << file << expect("notSynced 1");
        QTest::newRow("a locked file is counted and not synced")
            << int(SyncFileItem::FileLocked) << int(REZIR_INSTRUCTION_SYNC) << up << file << expect("locked 1,notSynced 1");
        // Status Conflict is split by instruction: with CONFLICT it is a new conflict, and with
        // NONE, as in the next row, an old one. Both leave something for the user.
        QTest::newRow("a new conflict is counted as new")
            << int(SyncFileItem::Conflict) << int(REZIR_INSTRUCTION_CONFLICT) << down << file << expect("newConflicts 1,notSynced 1,forTheUser 1");
        QTest::newRow("a conflict without the conflict instruction is old")
            << int(SyncFileItem::Conflict) << int(REZIR_INSTRUCTION_NONE) << none << file << expect("oldConflicts 1,notSynced 1,forTheUser 1");
        // The status decides here, not the instruction: NEW on a name clash still gives an old
        // conflict.
        QTest::newRow("a name clash is an old conflict")
            << int(SyncFileItem::FileNameClash) << int(REZIR_INSTRUCTION_NEW) << up << file << expect("oldConflicts 1,notSynced 1,forTheUser 1");
        // Neither conflict counter may move, though the item is left for the user just as a
        // conflict is.
        QTest::newRow("an invalid name is no conflict but a refused name")
            << int(SyncFileItem::FileNameInvalid) << int(REZIR_INSTRUCTION_IGNORE) << none << file << expect("notSynced 1,invalidNames 1,forTheUser 1");
        QTest::newRow("a name the server refuses is no conflict but a refused name")
            << int(SyncFileItem::FileNameInvalidOnServer) << int(REZIR_INSTRUCTION_IGNORE) << none << file << expect("notSynced 1,invalidNames 1,forTheUser 1");
        // Skipped until its next try: it still fails, which the user is to
        // know of even when the run did all else.
        QTest::newRow("an item skipped since it failed before keeps failing")
            << int(SyncFileItem::BlacklistedError) << int(REZIR_INSTRUCTION_NEW) << up << file << expect("notSynced 1,blacklisted 1,forTheUser 1");
        // A restoration is counted by its instruction, like a success, and also sets notSynced, so
        // one item shows up in two entries.
        QTest::newRow("a restoration from the server is an update")
            << int(SyncFileItem::Restoration) << int(REZIR_INSTRUCTION_SYNC) << down << file << expect("updated 1,notSynced 1");
    }

    // Feeds a single item to a fresh result, so the line shows the effect of that item and nothing
    // else.
    void processCompletedItem()
    {
        QFETCH(int, status);
        QFETCH(int, instruction);
        QFETCH(int, direction);
        QFETCH(int, type);

        SyncResult result;
        result.processCompletedItem(completed(QStringLiteral("a/b.txt"), static_cast<SyncFileItem::Status>(status),
            static_cast<SyncInstructions>(instruction), static_cast<SyncFileItem::Direction>(direction), static_cast<ItemType>(type)));
        QTEST(counts(result), "counted");
    }

    // A later item of the same kind raises the counter but must not replace the remembered first
    // one. The comparisons are between shared pointers, so they ask for the very same item and not
    // for one with equal content.
    void firstItemsStay()
    {
        SyncResult result;
        const auto firstNew = completed(QStringLiteral("one"), SyncFileItem::Success, REZIR_INSTRUCTION_NEW);
        const auto secondNew = completed(QStringLiteral("two"), SyncFileItem::Success, REZIR_INSTRUCTION_NEW);
        result.processCompletedItem(firstNew);
        QCOMPARE(result.numNewItems(), 1);
        QCOMPARE(result.firstItemNew(), firstNew);
        result.processCompletedItem(secondNew);
        QCOMPARE(result.numNewItems(), 2);
        QCOMPARE(result.firstItemNew(), firstNew);

        const auto firstLocked = completed(QStringLiteral("l1"), SyncFileItem::FileLocked, REZIR_INSTRUCTION_SYNC, SyncFileItem::Up);
        result.processCompletedItem(firstLocked);
        // The second locked file is not kept in a variable, since only the count of 2 and the
        // first item are checked.
        result.processCompletedItem(completed(QStringLiteral("l2"), SyncFileItem::FileLocked, REZIR_INSTRUCTION_SYNC, SyncFileItem::Up));
        QCOMPARE(result.numLockedItems(), 2);
        QCOMPARE(result.firstItemLocked(), firstLocked);
        QVERIFY(result.hasLockedFiles());

        const auto removed = completed(QStringLiteral("r"), SyncFileItem::Success, REZIR_INSTRUCTION_REMOVE);
        const auto renamed = completed(QStringLiteral("m"), SyncFileItem::Success, REZIR_INSTRUCTION_RENAME);
        const auto updated = completed(QStringLiteral("u"), SyncFileItem::Success, REZIR_INSTRUCTION_SYNC);
        const auto conflict = completed(QStringLiteral("c"), SyncFileItem::Conflict, REZIR_INSTRUCTION_CONFLICT);
        // These four go into the result that already holds new and locked items, which shows that
        // each kind has a first item of its own.
        for (const auto &item : {removed, renamed, updated, conflict}) {
            result.processCompletedItem(item);
        }
        QCOMPARE(result.firstItemDeleted(), removed);
        QCOMPARE(result.firstItemRenamed(), renamed);
        QCOMPARE(result.firstItemUpdated(), updated);
        QCOMPARE(result.firstNewConflictItem(), conflict);
        QVERIFY(result.hasUnresolvedConflicts());
    }

    // Each message is put together as file, colon and error text: "a/b.txt" with "Access denied"
    // gives "a/b.txt: Access denied". Normal and fatal errors share the counter, the list and the
    // first item.
    void errorsNameTheFile()
    {
        SyncResult result;
        const auto failed = completed(QStringLiteral("a/b.txt"), SyncFileItem::NormalError, REZIR_INSTRUCTION_NEW);
        failed->_errorString = QStringLiteral("Access denied");
        result.processCompletedItem(failed);
        const auto second = completed(QStringLiteral("c.txt"), SyncFileItem::FatalError, REZIR_INSTRUCTION_SYNC);
        second->_errorString = QStringLiteral("Server gone");
        result.processCompletedItem(second);

        QCOMPARE(result.numErrorItems(), 2);
        QCOMPARE(result.errorString(), QStringLiteral("a/b.txt: Access denied"));
        QCOMPARE(result.errorStrings(), QStringList({"a/b.txt: Access denied", "c.txt: Server gone"}));
        QCOMPARE(result.firstItemError(), failed);
    }

    // A refused name leaves the run with something for the user, told by
    // file and reason, and no conflict.
    void refusedNamesAreToldByFileAndReason()
    {
        SyncResult result;
        // The control character is written as a hex escape. The escape ends at the dot because a
        // dot is no hex digit; a letter from a to f in its place would be read as part of the
        // number.
        const auto invalid = completed(QStringLiteral("a/bell\x01.txt"), SyncFileItem::FileNameInvalid, REZIR_INSTRUCTION_IGNORE,
            SyncFileItem::None);
        invalid->_errorString = QStringLiteral("File name contains at least one invalid character");
        result.processCompletedItem(invalid);
        const auto refused = completed(QStringLiteral("x.exe"), SyncFileItem::FileNameInvalidOnServer, REZIR_INSTRUCTION_IGNORE,
            SyncFileItem::None);
        refused->_errorString = QStringLiteral("The filename is blacklisted on the server.");
        result.processCompletedItem(refused);

        QVERIFY(!result.hasUnresolvedConflicts());
        QVERIFY(result.hasItemsForTheUser());
        // Both kinds of refusal, found locally or told by the server, end up in one list in the
        // order of processing, with the control character kept as it is.
        QCOMPARE(result.invalidNameStrings(),
            QStringList({"a/bell\x01.txt: File name contains at least one invalid character", "x.exe: The filename is blacklisted on the server."}));
        // Refused names have a list of their own, so they must not appear among the errors.
        QVERIFY(result.errorStrings().isEmpty());
        result.reset();
        QVERIFY(!result.hasItemsForTheUser());
    }

    // The setter and the processed items work on one number: 3 set beforehand plus one name clash
    // makes 4.
    void oldConflictsShareOneCounter()
    {
        SyncResult result;
        result.setNumOldConflictItems(3);
        QVERIFY(result.hasUnresolvedConflicts());
        result.processCompletedItem(completed(QStringLiteral("x"), SyncFileItem::FileNameClash, REZIR_INSTRUCTION_NONE));
        QCOMPARE(result.numOldConflictItems(), 4);
        // Setting 0 also drops the clash counted above, and with no new conflict either, nothing
        // unresolved is left.
        result.setNumOldConflictItems(0);
        QVERIFY(!result.hasUnresolvedConflicts());
    }

    // Fills the result with an error, a new item and a locked one first, so that the checks after
    // reset() compare against state that was really there.
    void resetForgetsTheRun()
    {
        SyncResult result;
        result.setFolder(QStringLiteral("alias"));
        result.setStatus(SyncResult::Error);
        const auto failed = completed(QStringLiteral("f"), SyncFileItem::NormalError, REZIR_INSTRUCTION_NEW);
        result.processCompletedItem(failed);
        result.processCompletedItem(completed(QStringLiteral("n"), SyncFileItem::Success, REZIR_INSTRUCTION_NEW));
        result.processCompletedItem(completed(QStringLiteral("l"), SyncFileItem::FileLocked, REZIR_INSTRUCTION_NEW));

        result.reset();
        QCOMPARE(result.status(), SyncResult::Undefined);
        QVERIFY(result.syncTime().isNull());
        // Unlike clearErrors(), reset() empties the folder too, so a caller that reuses the result
        // has to set it again.
        QVERIFY(result.folder().isEmpty());
        QVERIFY(result.errorStrings().isEmpty());
        QCOMPARE(counts(result), nothingCounted);
        QVERIFY(!result.firstItemError());
        QVERIFY(!result.firstItemNew());
        QVERIFY(!result.firstItemLocked());
    }

    // A result must survive being packed into a QVariant and taken out again as a copy, with its
    // status and messages.
    void travelsByValue()
    {
        SyncResult result;
        result.setStatus(SyncResult::Problem);
        result.appendErrorString(QStringLiteral("e"));
        const QVariant carried = QVariant::fromValue(result);
        const auto copy = carried.value<SyncResult>();
        QCOMPARE(copy.status(), SyncResult::Problem);
        QCOMPARE(copy.errorStrings(), QStringList({"e"}));
        // QMetaEnum::fromType compiles only for an enum known to Qt's meta-object system, so this
        // line also guards the registration of Status.
        QCOMPARE(QMetaEnum::fromType<SyncResult::Status>().valueToKey(SyncResult::SetupError), "SetupError");
    }
};

// Runs on a QCoreApplication, so no display is needed. The moc include after it is required
// because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestSyncResult)
#include "tst_syncresult.moc"
