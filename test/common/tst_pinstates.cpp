/*
 * Tests the pin states that a sync journal keeps in its flags table: lookup with inheritance, the
 * summary over a folder tree, wiping, listing, and the answers given when the database fails.
 * Tests that need a working journal take a new file from newJournalPath, so no rows carry over.
 * States go in through the journal's own interface; where the stored rows matter, the journal
 * object is destroyed first and the file is read through RawJournal. Two failure tests plant a
 * trigger or a view in the file before the journal under test opens it.
 */
#include "common/pinstate.h"
#include "common/sqldatabase.h"
#include "common/syncjournaldb.h"

#include "logcapture.h"
#include "rawjournal.h"

#include <QtCore/QMetaEnum>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

using namespace FHX;
using Fixtures::RawJournal;

namespace {

using States = QList<std::pair<QByteArray, PinState>>;

// Sorts a copy, so it can take a const or temporary list. It lets rawList compare its content
// without depending on the order of rows.
QStringList sorted(const QStringList &list)
{
    QStringList copy = list;
    copy.sort();
    return copy;
}

} // namespace

class TestPinStates : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    // All tests share one temporary folder, so this number keeps their files apart: journal1.db,
    // journal2.db and so on.
    int _counter = 0;

    QString newJournalPath() { return _dir.filePath(QStringLiteral("journal%1.db").arg(++_counter)); }

    // The flags rows, "path|state", sorted.
    static QStringList flagRows(const QString &journalPath)
    {
        // Expected lists must follow this path order: the root's empty path comes first, and
        // "a.txt" comes before "ab". States appear as integers, such as 1 for AlwaysLocal and 2
        // for OnlineOnly.
        RawJournal raw(journalPath);
        return raw.rows("SELECT path, pinState FROM flags ORDER BY path");
    }

    // Writes the states one by one in list order. An empty list writes nothing, which is how the
    // tests get a journal without any state.
    static void store(SyncJournalDb &journal, const States &states)
    {
        for (const auto &[path, state] : states) {
            journal.internalPinStates().setForPath(path, state);
        }
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        // Set on the class, not on one database object, and before the first test opens a journal.
        SqlDatabase::setBusyPolicy({20, 3, 1000});
    }

    void enumeratorsAreNamedAtRunTime()
    {
        // The lookup by value works only while the enum is registered with Qt's meta-object
        // system; otherwise no name is found.
        QCOMPARE(QMetaEnum::fromType<PinState>().valueToKey(int(PinState::OnlineOnly)), "OnlineOnly");
        QCOMPARE(QMetaEnum::fromType<VfsItemAvailability>().valueToKey(int(VfsItemAvailability::AllDehydrated)), "AllDehydrated");
        QCOMPARE(QVariant::fromValue(PinState::Excluded).value<PinState>(), PinState::Excluded);
    }

    void effectiveState_data()
    {
        QTest::addColumn<States>("stored");
        QTest::addColumn<QByteArray>("path");
        // The raw column is what the path itself holds, with Inherited also standing for a missing
        // row. The effective column is the answer after looking up through the parent folders to
        // the root.
        QTest::addColumn<PinState>("raw");
        QTest::addColumn<PinState>("effective");

        const States none;
        QTest::newRow("without any state the root is always local") << none << QByteArray() << PinState::Inherited << PinState::AlwaysLocal;
        QTest::newRow("without any state a path is always local") << none << QByteArray("a/b") << PinState::Inherited << PinState::AlwaysLocal;

        const States rootAndFolder = {{"", PinState::OnlineOnly}, {"a/b", PinState::AlwaysLocal}};
        QTest::newRow("a folder inherits the root's state") << rootAndFolder << QByteArray("a") << PinState::Inherited << PinState::OnlineOnly;
        QTest::newRow("a folder's own state wins") << rootAndFolder << QByteArray("a/b") << PinState::AlwaysLocal << PinState::AlwaysLocal;
        QTest::newRow("the nearest folder's state is inherited") << rootAndFolder << QByteArray("a/b/c") << PinState::Inherited << PinState::AlwaysLocal;
        // "a/bc" starts with the text "a/b" but its parents are "a" and the root. "a" has no row,
        // so the root's OnlineOnly applies.
        QTest::newRow("a sibling with the same start is not below") << rootAndFolder << QByteArray("a/bc") << PinState::Inherited << PinState::OnlineOnly;

        const States inheritedRow = {{"", PinState::OnlineOnly}, {"a", PinState::Inherited}};
        // The nearest row, "a", holds Inherited and settles nothing, so the search goes on to the
        // root and finds OnlineOnly.
        QTest::newRow("a row holding Inherited is skipped") << inheritedRow << QByteArray("a/x") << PinState::Inherited << PinState::OnlineOnly;
        QTest::newRow("a path's raw Inherited row reads as Inherited") << inheritedRow << QByteArray("a") << PinState::Inherited << PinState::OnlineOnly;
    }

    void effectiveState()
    {
        QFETCH(States, stored);
        QFETCH(QByteArray, path);
        SyncJournalDb journal(newJournalPath());
        store(journal, stored);
        auto pins = journal.internalPinStates();

        const auto raw = pins.rawForPath(path);
        // The result is tested before it is read, since a failed lookup gives no value at all.
        // That differs from Inherited, which is a real answer.
        QVERIFY(raw);
        QTEST(*raw, "raw");
        const auto effective = pins.effectiveForPath(path);
        QVERIFY(effective);
        QTEST(*effective, "effective");
    }

    void recursiveState_data()
    {
        QTest::addColumn<States>("stored");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<PinState>("expected");

        QTest::newRow("an empty table is always local") << States{} << QByteArray("a") << PinState::AlwaysLocal;
        const States same = {{"a", PinState::OnlineOnly}, {"a/x", PinState::OnlineOnly}};
        QTest::newRow("the same state below keeps it") << same << QByteArray("a") << PinState::OnlineOnly;
        // "a" and "a/x" are OnlineOnly but "a/y" is AlwaysLocal, so no single state fits the tree
        // and Inherited is returned to say so.
        QTest::newRow("another state below makes the tree mixed")
            << (same + States{{"a/y", PinState::AlwaysLocal}}) << QByteArray("a") << PinState::Inherited;
        QTest::newRow("a look-alike name does not count")
            << (same + States{{"ab", PinState::AlwaysLocal}}) << QByteArray("a") << PinState::OnlineOnly;
        // The root's path is empty, so "q" lies below it although no slash precedes the name. The
        // two states differ, which makes the result Inherited.
        QTest::newRow("the root looks at every state")
            << States{{"", PinState::AlwaysLocal}, {"q", PinState::OnlineOnly}} << QByteArray() << PinState::Inherited;
        QTest::newRow("the root's own state agrees with itself") << States{{"", PinState::OnlineOnly}} << QByteArray() << PinState::OnlineOnly;
    }

    void recursiveState()
    {
        QFETCH(States, stored);
        QFETCH(QByteArray, path);
        SyncJournalDb journal(newJournalPath());
        store(journal, stored);
        const auto state = journal.internalPinStates().effectiveForPathRecursive(path);
        QVERIFY(state);
        QTEST(*state, "expected");
    }

    void wipe_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QStringList>("remaining");

        // "a", "a/b" and "a/b/c" go. "a.txt" and "ab" stay: a dot sorts just before the slash and
        // a letter after it, so the row checks both sides of the range below "a/".
        QTest::newRow("a folder's state goes with every state below it")
            << QByteArray("a") << QStringList{QStringLiteral("|2"), QStringLiteral("a.txt|1"), QStringLiteral("ab|1")};
        QTest::newRow("the root empties the table") << QByteArray() << QStringList{};
    }

    void wipe()
    {
        QFETCH(QByteArray, path);
        const QString journalPath = newJournalPath();
        {
            SyncJournalDb journal(journalPath);
            store(journal, {{"", PinState::OnlineOnly}, {"a", PinState::AlwaysLocal}, {"a/b", PinState::OnlineOnly}, {"a/b/c", PinState::AlwaysLocal},
                               {"ab", PinState::AlwaysLocal}, {"a.txt", PinState::AlwaysLocal}});
            journal.internalPinStates().wipeForPathAndBelow(path);
        }
        // The journal object went out of scope above, so the rows are read from the file after it
        // has finished with it.
        QTEST(flagRows(journalPath), "remaining");
    }

    void wipeAndSetInOneStep_data()
    {
        QTest::addColumn<PinState>("state");
        QTest::addColumn<QStringList>("remaining");

        // A missing row already reads as Inherited, so none needs to be stored for "a" itself.
        QTest::newRow("Inherited leaves no state at or below the path") << PinState::Inherited << QStringList{QStringLiteral("ab|1")};
        QTest::newRow("another state leaves only the path's own")
            << PinState::OnlineOnly << QStringList{QStringLiteral("a|2"), QStringLiteral("ab|1")};
    }

    void wipeAndSetInOneStep()
    {
        QFETCH(PinState, state);
        const QString journalPath = newJournalPath();
        {
            SyncJournalDb journal(journalPath);
            store(journal, {{"a", PinState::AlwaysLocal}, {"a/b", PinState::OnlineOnly}, {"ab", PinState::AlwaysLocal}});
            QVERIFY(journal.internalPinStates().wipeForPathAndBelowAndSet("a", state));
        }
        QTEST(flagRows(journalPath), "remaining");
    }

    void failedSetLeavesTheWipeUndone_data()
    {
        QTest::addColumn<bool>("insideRunTransaction");
        QTest::newRow("on its own") << false;
        QTest::newRow("inside the transaction of a sync run") << true;
    }

    // The wipe and the set must succeed or fail as one. The first block creates the table and its
    // rows, the second adds a trigger that refuses the new row for "a", and the third checks that
    // the rows already deleted come back.
    void failedSetLeavesTheWipeUndone()
    {
        QFETCH(bool, insideRunTransaction);
        const QString journalPath = newJournalPath();
        {
            SyncJournalDb journal(journalPath);
            store(journal, {{"a", PinState::AlwaysLocal}, {"a/b", PinState::OnlineOnly}});
        }
        {
            RawJournal raw(journalPath);
            // The trigger comes after the first block because it needs the table, and because it
            // would have refused the original row for "a". Its WHEN clause still lets "other" be
            // written.
            QCOMPARE(raw.exec("CREATE TRIGGER refuse BEFORE INSERT ON flags WHEN NEW.path = 'a' BEGIN SELECT RAISE(ABORT, 'refused'); END;"), QString());
        }
        {
            SyncJournalDb journal(journalPath);
            if (insideRunTransaction) {
                journal.commitIfNeededAndStartNewTransaction(QStringLiteral("run"));
                // This write is pending in the run's transaction when the set fails. The undo must
                // therefore go back only to the start of the wipe, not to the start of the run.
                journal.internalPinStates().setForPath("other", PinState::Excluded);
            }
            // Capturing starts here so that only messages from the failing call are counted; one
            // failure must log one error.
            Fixtures::LogCapture log;
            QVERIFY(!journal.internalPinStates().wipeForPathAndBelowAndSet("a", PinState::OnlineOnly));
            QCOMPARE(log.matching(QStringLiteral("database error:")).size(), 1);
            // The journal stays usable, and the run's own writes stay.
            const auto below = journal.internalPinStates().rawForPath("a/b");
            QVERIFY(below);
            QCOMPARE(*below, PinState::OnlineOnly);
            // Commits the pending write of "other", so that flagRows can see it through its own
            // connection.
            journal.commit(QStringLiteral("end of run"), false);
        }
        const QStringList expected = insideRunTransaction ? QStringList{QStringLiteral("a|1"), QStringLiteral("a/b|2"), QStringLiteral("other|4")}
                                                          : QStringList{QStringLiteral("a|1"), QStringLiteral("a/b|2")};
        QCOMPARE(flagRows(journalPath), expected);
    }

    void rawList()
    {
        SyncJournalDb journal(newJournalPath());
        store(journal, {{"", PinState::OnlineOnly}, {"a", PinState::Unspecified}, {"b/c", PinState::Excluded}});
        const auto list = journal.internalPinStates().rawList();
        QVERIFY(list);
        QStringList seen;
        for (const auto &[path, state] : *list) {
            seen.append(QString::fromUtf8(path) + QLatin1Char('|') + QString::number(int(state)));
        }
        // Every state comes back as stored, including Unspecified as 3 and Excluded as 4, and the
        // root is listed with an empty path.
        QCOMPARE(sorted(seen), sorted({QStringLiteral("|2"), QStringLiteral("a|3"), QStringLiteral("b/c|4")}));
    }

    void staleEntriesGoButTheRootStays()
    {
        const QString journalPath = newJournalPath();
        {
            SyncJournalDb journal(journalPath);
            SyncJournalFileRecord rec;
            rec._path = "known";
            rec._modtime = 1;
            // Only "known" gets a file record. "gone" has none and is therefore stale; the root
            // has none either, but its state must survive.
            QVERIFY(journal.setFileRecord(rec));
            store(journal, {{"", PinState::OnlineOnly}, {"known", PinState::AlwaysLocal}, {"gone", PinState::AlwaysLocal}});
            journal.deleteStaleFlagsEntries();
        }
        QCOMPARE(flagRows(journalPath), (QStringList{QStringLiteral("|2"), QStringLiteral("known|1")}));
    }

    void unreadableTableGivesEmptyResults()
    {
        // A flags "table" whose rows fail while they are stepped.
        const QString journalPath = newJournalPath();
        {
            RawJournal raw(journalPath);
            // The smallest 64-bit integer has no positive counterpart, so SQLite's abs() raises an
            // overflow error when the condition is evaluated. The view can be created, and the
            // error comes only when it is read.
            QCOMPARE(raw.exec("CREATE VIEW flags(path, pinState) AS SELECT 'a', 1 WHERE abs(-9223372036854775808) > 0;"), QString());
        }
        SyncJournalDb journal(journalPath);
        auto pins = journal.internalPinStates();
        // An empty table would give Inherited or AlwaysLocal here; a read error must give no
        // value, so that callers can tell the two apart.
        QVERIFY(!pins.rawForPath("a"));
        QVERIFY(!pins.effectiveForPath("a"));
        QVERIFY(!pins.effectiveForPathRecursive("a"));
        // Created after the three lookups, so the count covers the error from rawList alone.
        Fixtures::LogCapture log;
        QVERIFY(!pins.rawList());
        QCOMPARE(log.matching(QStringLiteral("database error:")).size(), 1);
    }

    void closedJournalGivesEmptyResults()
    {
        // A journal that cannot be opened answers nothing rather than a state.
        SyncJournalDb journal(_dir.filePath(QStringLiteral("missing-folder/journal.db")));
        // SQLite creates a missing file but not a missing folder, so the journal above cannot be
        // opened.
        auto pins = journal.internalPinStates();
        QVERIFY(!pins.rawForPath("a"));
        QVERIFY(!pins.effectiveForPath("a"));
        QVERIFY(!pins.effectiveForPathRecursive("a"));
        QVERIFY(!pins.rawList());
        // The write reports the failure through its return value, just as the reads do with an
        // empty result.
        QVERIFY(!pins.wipeForPathAndBelowAndSet("a", PinState::OnlineOnly));
    }
};

QTEST_GUILESS_MAIN(TestPinStates)
#include "tst_pinstates.moc"
