/*
 * Checks how a SyncFileStatus turns its tag and its shared flag into the word used on the socket
 * API. A table of tag and flag pairs goes through toSocketAPIString(), a second test changes the
 * tag of a status that is already shared, and a third sends a status through a QVariant. The tests
 * share no state, so their order does not matter.
 */
#include "common/syncfilestatus.h"

#include <QtTest/QtTest>

using namespace FHX;

class TestSyncFileStatus : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void socketApiWord_data()
    {
        QTest::addColumn<int>("tag");
        QTest::addColumn<bool>("shared");
        QTest::addColumn<QString>("word");

        QTest::newRow("no status is NOP") << int(SyncFileStatus::TagNone) << false << "NOP";
        QTest::newRow("a shared item without status is still NOP") << int(SyncFileStatus::TagNone) << true << "NOP";
        QTest::newRow("syncing is SYNC") << int(SyncFileStatus::TagSyncing) << false << "SYNC";
        QTest::newRow("a shared folder being synced is marked shared") << int(SyncFileStatus::TagSyncing) << true << "SYNC+SWM";
        QTest::newRow("a warning below a folder is IGNORE") << int(SyncFileStatus::TagWarning) << false << "IGNORE";
        QTest::newRow("a shared folder with a warning is marked shared") << int(SyncFileStatus::TagWarning) << true << "IGNORE+SWM";
        QTest::newRow("in sync is OK") << int(SyncFileStatus::TagUpToDate) << false << "OK";
        QTest::newRow("a shared file in sync is marked shared") << int(SyncFileStatus::TagUpToDate) << true << "OK+SWM";
        QTest::newRow("a failed item is ERROR") << int(SyncFileStatus::TagError) << false << "ERROR";
        QTest::newRow("an excluded item is IGNORE like a warning") << int(SyncFileStatus::TagExcluded) << false << "IGNORE";
        QTest::newRow("a shared excluded item is marked shared") << int(SyncFileStatus::TagExcluded) << true << "IGNORE+SWM";
        // The tag column is an int so that a row can carry a number without a word of its own. 6
        // gives an empty word, and 42 with the flag set gives that empty word plus the mark, hence
        // "+SWM".
        QTest::newRow("an unknown tag has no word") << 6 << false << "";
        QTest::newRow("an unknown shared tag has the shared mark alone") << 42 << true << "+SWM";
    }

    void socketApiWord()
    {
        QFETCH(int, tag);
        QFETCH(bool, shared);
        QFETCH(QString, word);

        SyncFileStatus status(static_cast<SyncFileStatus::SyncFileStatusTag>(tag));
        status.setShared(shared);
        QCOMPARE(status.toSocketAPIString(), word);
    }

    void sharedFlagSurvivesANewTag()
    {
        SyncFileStatus status(SyncFileStatus::TagError);
        QCOMPARE(status.toSocketAPIString(), QStringLiteral("ERROR"));
        status.setShared(true);
        QCOMPARE(status.toSocketAPIString(), QStringLiteral("ERROR+SWM"));
        // set() must replace the tag alone: ERROR+SWM becomes OK+SWM without setShared() being
        // called again.
        status.set(SyncFileStatus::TagUpToDate);
        QCOMPARE(status.tag(), SyncFileStatus::TagUpToDate);
        QVERIFY(status.shared());
        QCOMPARE(status.toSocketAPIString(), QStringLiteral("OK+SWM"));
    }

    void travelsInVariants()
    {
        SyncFileStatus status(SyncFileStatus::TagSyncing);
        status.setShared(true);
        // value() returns a default-constructed status when the variant holds something else. The
        // default is TagNone and not shared, so TagSyncing with the flag set can only come from a
        // real round trip.
        const auto copy = QVariant::fromValue(status).value<SyncFileStatus>();
        QCOMPARE(copy.tag(), SyncFileStatus::TagSyncing);
        QVERIFY(copy.shared());
        QCOMPARE(SyncFileStatus().tag(), SyncFileStatus::TagNone);
        QVERIFY(!SyncFileStatus().shared());
    }
};

QTEST_GUILESS_MAIN(TestSyncFileStatus)
#include "tst_syncfilestatus.moc"
