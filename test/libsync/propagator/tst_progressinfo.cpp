/*
 * Checks the bookkeeping behind a sync run's progress: which items count as files, which also add
 * bytes, and what rates and remaining times follow. A test announces its items with
 * adjustTotalsForFile, reports them through setProgressItem and setProgressComplete, and reads the
 * sums back. Rates move when a second is counted, so most tests that look at them call tick by
 * hand and get exact numbers, while one lets the real timer run. The larger cases are tables whose
 * rows are replayed by the function of the same name.
 */
#include "propagator/progressinfo.h"

#include <QtTest/QtTest>

using namespace FHX;

namespace {

// The defaults describe a new plain file to download, so a test names only what differs from that.
// The path is also the key under which itemsInProgress keeps the item, so items used together in
// one test need different paths.
SyncFileItem fileItem(const QString &path, qint64 size, SyncInstructions instruction = REZIR_INSTRUCTION_NEW,
    ItemType type = ItemTypeFile)
{
    SyncFileItem item;
    item._file = path;
    item._size = size;
    item._instruction = instruction;
    item._type = type;
    item._direction = SyncFileItem::Down;
    return item;
}

// One tick of the once-a-second estimate timer, without waiting for it.
void tick(ProgressInfo &info)
{
    // The call goes by name through Qt's meta-object system, so updateEstimates has to stay a slot
    // or an invokable method with this spelling. The direct connection runs it before invokeMethod
    // returns, so the new rates can be read at once. A failing QVERIFY leaves only this helper,
    // but still marks the running test as failed.
    QVERIFY(QMetaObject::invokeMethod(&info, "updateEstimates", Qt::DirectConnection));
}

QList<qint64> numbers(const QString &list)
{
    // Turns a table cell such as "1000 270" into {1000, 270}. Doubled spaces are skipped, and a
    // word that is no number would read as 0.
    QList<qint64> result;
    for (const QString &number : list.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        result.append(number.toLongLong());
    }
    return result;
}

} // namespace

class TestProgressInfo : public QObject
{
    Q_OBJECT

private:
    // Shared by the fresh object and the reset one, so both are held to the same state. A new
    // public field that reset has to clear belongs in this list too.
    static void verifyClean(const ProgressInfo &info)
    {
        QCOMPARE(info.status(), ProgressInfo::Starting);
        QCOMPARE(info.totalFiles(), 0);
        QCOMPARE(info.completedFiles(), 0);
        QCOMPARE(info.totalSize(), 0);
        QCOMPARE(info.completedSize(), 0);
        QCOMPARE(info.currentFile(), 0);
        QVERIFY(!info.isUpdatingEstimates());
        QVERIFY(info.itemsInProgress.isEmpty());
        QVERIFY(info.lastFinishedItem.isEmpty());
        QVERIFY(info.discoveringLocalFolder.isEmpty());
        QVERIFY(info.discoveringRemoteFolder.isEmpty());
        QCOMPARE(info.totalProgress().ratePerSecond, 0);
        QCOMPARE(info.totalProgress().etaMsecs, 0u);
        QCOMPARE(info.optimisticEta(), 0u);
    }

private Q_SLOTS:
    void aFreshObjectIsClean()
    {
        ProgressInfo info;
        verifyClean(info);
    }

    void resetStartsARunFromScratch()
    {
        ProgressInfo info;
        // Leaves totals, an unfinished transfer, a finished item, both discovery folders and a
        // running timer behind for reset to clear. The one tick sees 50000000 + 10 bytes, far
        // beyond the 2000000 the byte peak starts from.
        const auto big = fileItem(QStringLiteral("big"), 100000000);
        info.adjustTotalsForFile(big);
        info.adjustTotalsForFile(fileItem(QStringLiteral("small"), 10));
        info.setProgressItem(big, 50000000);
        info.setProgressComplete(fileItem(QStringLiteral("small"), 10));
        info.discoveringLocalFolder = QStringLiteral("A");
        info.discoveringRemoteFolder = QStringLiteral("B");
        info.startEstimateUpdates();
        // Rates beyond the seeds raise the peaks.
        tick(info);

        info.reset();
        verifyClean(info);

        // The peaks are back at 10 files and 2000000 bytes per second.
        info.adjustTotalsForFile(fileItem(QStringLiteral("one"), 2000000));
        // One file at 10 a second takes 100 ms and 2000000 bytes at the seed rate take 1000 ms,
        // 1100 in all. Had the byte peak of the earlier tick survived, the bytes would need only
        // about 40 ms.
        QCOMPARE(info.optimisticEta(), 1000u / 10 + 1000u);
    }

    void whatCounts_data()
    {
        // whatCounts builds a 1000-byte item from each row, so a row expects one file with 1000
        // bytes, one file with none, or nothing at all. The enums travel as int and are cast back
        // there.
        QTest::addColumn<int>("instruction");
        QTest::addColumn<int>("type");
        QTest::addColumn<qint64>("files");
        QTest::addColumn<qint64>("bytes");

        QTest::newRow("a new file counts its bytes") << int(REZIR_INSTRUCTION_NEW) << int(ItemTypeFile) << qint64(1) << qint64(1000);
        QTest::newRow("a changed file counts its bytes") << int(REZIR_INSTRUCTION_SYNC) << int(ItemTypeFile) << qint64(1) << qint64(1000);
        QTest::newRow("a conflict counts its bytes") << int(REZIR_INSTRUCTION_CONFLICT) << int(ItemTypeFile) << qint64(1) << qint64(1000);
        QTest::newRow("a type change counts its bytes") << int(REZIR_INSTRUCTION_TYPE_CHANGE) << int(ItemTypeFile) << qint64(1) << qint64(1000);
        QTest::newRow("a new directory counts as a file only") << int(REZIR_INSTRUCTION_NEW) << int(ItemTypeDirectory) << qint64(1) << qint64(0);
        QTest::newRow("a new virtual directory counts as a file only") << int(REZIR_INSTRUCTION_NEW) << int(ItemTypeVirtualDirectory) << qint64(1) << qint64(0);
        QTest::newRow("a new placeholder counts as a file only") << int(REZIR_INSTRUCTION_NEW) << int(ItemTypeVirtualFile) << qint64(1) << qint64(0);
        // The instruction alone does not decide: the same SYNC counts 0 bytes for a dehydration
        // and 1000 for the hydration in the next row.
        QTest::newRow("a dehydration counts as a file only") << int(REZIR_INSTRUCTION_SYNC) << int(ItemTypeVirtualFileDehydration) << qint64(1) << qint64(0);
        QTest::newRow("a hydration counts its bytes") << int(REZIR_INSTRUCTION_SYNC) << int(ItemTypeVirtualFileDownload) << qint64(1) << qint64(1000);
        QTest::newRow("a deletion counts as a file only") << int(REZIR_INSTRUCTION_REMOVE) << int(ItemTypeFile) << qint64(1) << qint64(0);
        QTest::newRow("a rename counts as a file only") << int(REZIR_INSTRUCTION_RENAME) << int(ItemTypeFile) << qint64(1) << qint64(0);
        QTest::newRow("a file that cannot be read counts as a file only") << int(REZIR_INSTRUCTION_STAT_ERROR) << int(ItemTypeFile) << qint64(1) << qint64(0);
        QTest::newRow("an ignored file does not count") << int(REZIR_INSTRUCTION_IGNORE) << int(ItemTypeFile) << qint64(0) << qint64(0);
        QTest::newRow("a metadata update does not count") << int(REZIR_INSTRUCTION_UPDATE_METADATA) << int(ItemTypeFile) << qint64(0) << qint64(0);
        QTest::newRow("an error does not count") << int(REZIR_INSTRUCTION_ERROR) << int(ItemTypeFile) << qint64(0) << qint64(0);
        QTest::newRow("nothing to do does not count") << int(REZIR_INSTRUCTION_NONE) << int(ItemTypeFile) << qint64(0) << qint64(0);
    }

    void whatCounts()
    {
        QFETCH(int, instruction);
        QFETCH(int, type);
        QFETCH(qint64, files);
        QFETCH(qint64, bytes);

        ProgressInfo info;
        const auto item = fileItem(QStringLiteral("a/b"), 1000, static_cast<SyncInstructions>(instruction), static_cast<ItemType>(type));
        QCOMPARE(ProgressInfo::isSizeDependent(item), bytes > 0);

        info.adjustTotalsForFile(item);
        QCOMPARE(info.totalFiles(), files);
        QCOMPARE(info.totalSize(), bytes);

        info.setProgressItem(item, 400);
        // An item without bytes to move is still listed while it runs, but one that does not count
        // never enters the map. With nothing finished yet, currentFile is therefore 0 + 1 or 0 +
        // 0.
        QCOMPARE(info.itemsInProgress.size(), files);
        QCOMPARE(info.completedSize(), bytes > 0 ? 400 : 0);
        QCOMPARE(info.currentFile(), files);

        info.setProgressComplete(item);
        QCOMPARE(info.completedFiles(), files);
        // Finishing counts the item's whole size, 1000, and not the 400 reported last, so a job
        // need not report its final bytes first.
        QCOMPARE(info.completedSize(), bytes);
        QVERIFY(info.itemsInProgress.isEmpty());
        QCOMPARE(info.lastFinishedItem.isEmpty(), files == 0);
    }

    void anItemMayStandForSeveral()
    {
        ProgressInfo info;
        auto directory = fileItem(QStringLiteral("gone"), 0, REZIR_INSTRUCTION_REMOVE, ItemTypeDirectory);
        // One folder removal can cover many entries. Both the total and the completed count have
        // to use this number, or the run would end at 1 of 5.
        directory._affectedItems = 5;
        info.adjustTotalsForFile(directory);
        QCOMPARE(info.totalFiles(), 5);
        info.setProgressComplete(directory);
        QCOMPARE(info.completedFiles(), 5);
    }

    void partialTransfersCountInTheRunsBytes()
    {
        ProgressInfo info;
        const auto a = fileItem(QStringLiteral("a"), 1000);
        const auto b = fileItem(QStringLiteral("b"), 3000);
        const auto placeholder = fileItem(QStringLiteral("p"), 7000, REZIR_INSTRUCTION_NEW, ItemTypeVirtualFile);
        for (const auto &item : {a, b, placeholder}) {
            info.adjustTotalsForFile(item);
        }
        QCOMPARE(info.totalFiles(), 3);
        QCOMPARE(info.totalSize(), 4000);

        info.setProgressItem(a, 500);
        info.setProgressItem(b, 1000);
        info.setProgressItem(placeholder, 7000);
        // 500 of `a` and 1000 of `b`; the 7000 reported for the placeholder stay out, as they are
        // not in the total of 4000 either. Otherwise the run could pass its own total.
        QCOMPARE(info.completedSize(), 1500);
        QCOMPARE(info.currentFile(), 3);
        QVERIFY(info.lastFinishedItem.isEmpty());

        info.setProgressComplete(a);
        // The finished `a` now counts in full, 1000, next to the 1000 of the running `b`. The
        // current file stays 3, since one finished and two running give the same sum as three
        // running.
        QCOMPARE(info.completedSize(), 2000);
        QCOMPARE(info.completedFiles(), 1);
        QCOMPARE(info.currentFile(), 3);
        QCOMPARE(info.lastFinishedItem._file, QStringLiteral("a"));
        QVERIFY(!info.itemsInProgress.contains(QStringLiteral("a")));

        // Any progress report empties the last finished item again.
        info.setProgressItem(b, 2000);
        QVERIFY(info.lastFinishedItem.isEmpty());
        QCOMPARE(info.completedSize(), 3000);
    }

    void aTransferThatStartsOverNeverRunsBackwards()
    {
        ProgressInfo info;
        const auto item = fileItem(QStringLiteral("f"), 1000);
        info.adjustTotalsForFile(item);

        // More than the size is cut to the size.
        info.setProgressItem(item, 5000);
        QCOMPARE(info.completedSize(), 1000);
        QCOMPARE(info.itemsInProgress.value(QStringLiteral("f")).counter.completed(), 1000);
        tick(info);
        QCOMPARE(info.fileProgress(item).ratePerSecond, 1000);

        // Starting over lowers the completed amount; the next second adds
        // nothing instead of a negative amount.
        info.setProgressItem(item, 200);
        QCOMPARE(info.completedSize(), 200);
        tick(info);
        // The past weighs 0.27 in the second update, so 0.27 * 1000 + 0.73 * 0 gives 270. Taking
        // the step back from 1000 to 200 as -800 would give 270 - 584, a negative rate.
        QCOMPARE(info.fileProgress(item).ratePerSecond, 270);
        QCOMPARE(info.totalProgress().ratePerSecond, 270);

        tick(info);
        QVERIFY(info.fileProgress(item).ratePerSecond >= 0);
    }

    void rateAndRemainingTime_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("completedEachSecond");
        QTest::addColumn<QString>("rates");
        QTest::addColumn<QString>("etas");

        // After the first second 9000 bytes are left at 1000 a second, so 9000 ms. Then nothing
        // moves, the rate falls to 270, and 9000 / 270 = 33.3 seconds is given as 33000, in whole
        // seconds.
        QTest::newRow("a fresh counter follows its first second, then is damped")
            << qint64(10000) << "1000 1000" << "1000 270" << "9000 33000";
        QTest::newRow("a steady rate stays exact")
            << qint64(10000) << "1000 2000 3000 4000 5000 6000 7000 8000" << "1000 1000 1000 1000 1000 1000 1000 1000"
            << "9000 8000 7000 6000 5000 4000 3000 2000";
        // From the second update on, each rate is the one before times the weight of the past:
        // 0.27, 0.459, 0.591, 0.684, 0.749. The time is taken from the unrounded rate: 999000 /
        // 123.93 gives 8061 seconds, where the 123 shown would give 8122.
        QTest::newRow("the weight of the past grows towards 0.9")
            << qint64(1000000) << "1000 1000 1000 1000 1000 1000" << "1000 270 123 73 50 37"
            << "999000 3700000 8061000 13633000 19933000 26623000";
        // 1500 bytes left at 1000 a second are 1.5 seconds, which become 2000 ms; the 1.4 seconds
        // of the next row become 1000.
        QTest::newRow("a half second rounds away from zero")
            << qint64(2500) << "1000" << "1000" << "2000";
        QTest::newRow("less than half a second rounds down")
            << qint64(2400) << "1000" << "1000" << "1000";
        QTest::newRow("nothing moved gives no time")
            << qint64(1000) << "0 0" << "0 0" << "0 0";
        QTest::newRow("a finished transfer has no time left")
            << qint64(1000) << "1000" << "1000" << "0";
    }

    void rateAndRemainingTime()
    {
        QFETCH(qint64, size);
        QFETCH(QString, completedEachSecond);

        ProgressInfo info;
        const auto item = fileItem(QStringLiteral("f"), size);
        info.adjustTotalsForFile(item);
        QList<qint64> actualRates;
        QList<qint64> actualEtas;
        // The cells are running totals, not amounts per second. Each is reported before its tick,
        // so the tick measures the difference to the previous cell: "1000 1000" means 1000 bytes
        // and then a stall.
        for (const qint64 completed : numbers(completedEachSecond)) {
            info.setProgressItem(item, completed);
            tick(info);
            const auto estimates = info.fileProgress(item);
            actualRates.append(estimates.ratePerSecond);
            actualEtas.append(qint64(estimates.etaMsecs));
        }
        QFETCH(QString, rates);
        QFETCH(QString, etas);
        QCOMPARE(actualRates, numbers(rates));
        QCOMPARE(actualEtas, numbers(etas));
    }

    void anItemNotInProgressHasNoEstimates()
    {
        ProgressInfo info;
        const auto estimates = info.fileProgress(fileItem(QStringLiteral("nowhere"), 100));
        QCOMPARE(estimates.ratePerSecond, 0);
        QCOMPARE(estimates.etaMsecs, 0u);
    }

    void aLongStallGivesALongTimeNotAShortOne()
    {
        ProgressInfo info;
        // The one report of 1000 bytes is followed by 1000 ticks, so the rate shrinks by about a
        // tenth each second once the weight has settled. The time would soon outgrow 64 bits; it
        // has to stop at the largest value, because a wrapped one would look short.
        const auto item = fileItem(QStringLiteral("big"), 4000000000);
        info.adjustTotalsForFile(item);
        info.setProgressItem(item, 1000);
        quint64 previous = 0;
        // The rate decays towards zero; the remaining time only grows until
        // it stays at the longest time there is.
        for (int second = 0; second < 1000; ++second) {
            tick(info);
            const quint64 eta = info.fileProgress(item).etaMsecs;
            QVERIFY2(eta >= previous, qPrintable(QStringLiteral("second %1: %2 after %3").arg(second).arg(eta).arg(previous)));
            previous = eta;
        }
        QCOMPARE(previous, std::numeric_limits<quint64>::max());
        QVERIFY(!info.trustEta());
    }

    void totalProgress_data()
    {
        // The optimistic time is the files left at the peak file rate plus the bytes left at the
        // peak byte rate. In the first row 80 files at 20 a second give 4000 ms and 80000 bytes at
        // 2000000 a second give 40, hence 4040. The peaks start at 10 files and 2000000 bytes and
        // only faster seconds raise them.
        QTest::addColumn<int>("files");
        QTest::addColumn<qint64>("fileSize");
        QTest::addColumn<int>("finishedInTheFirstSecond");
        QTest::addColumn<int>("fullyTransferredButRunning");
        QTest::addColumn<qint64>("bytesOfTheFirstRunning");
        QTest::addColumn<qint64>("rate");
        QTest::addColumn<quint64>("eta");
        QTest::addColumn<quint64>("optimisticEta");
        QTest::addColumn<bool>("trusted");

        // Files finish at the best file rate while bytes crawl: the optimistic
        // time alone.
        QTest::newRow("many small files trust the optimistic time")
            << 100 << qint64(1000) << 20 << 0 << qint64(0) << qint64(20000) << quint64(4040) << quint64(4040) << true;
        // No file finishes, the bytes flow: the byte estimate alone.
        QTest::newRow("one big file follows its bytes")
            << 1 << qint64(100000000) << 0 << 0 << qint64(10000000) << qint64(10000000) << quint64(9000) << quint64(9100) << true;
        // A third of each: 9745 / 3 + 8000 * 2 / 3.
        QTest::newRow("between the two the times are blended")
            << 100 << qint64(10000) << 7 << 4 << qint64(0) << qint64(110000) << quint64(8581) << quint64(9745) << true;
        // The optimistic time exists without any rate: 100 ms for the file and 500 for its bytes.
        // The estimate is 0 because it is unknown, so trustEta has to refuse it and not read it as
        // finished.
        QTest::newRow("a run whose rate is not known yet has no time to trust")
            << 1 << qint64(1000000) << 0 << 0 << qint64(0) << qint64(0) << quint64(0) << quint64(600) << false;
        // 99999000 bytes at 1000 a second give 99999 seconds, nearly 2000 times the optimistic 50
        // seconds, and so far apart the estimate is refused.
        QTest::newRow("a crawling big file is not trusted")
            << 1 << qint64(100000000) << 0 << 0 << qint64(1000) << qint64(1000) << quint64(99999000) << quint64(50099) << false;
    }

    void totalProgress()
    {
        QFETCH(int, files);
        QFETCH(qint64, fileSize);
        QFETCH(int, finishedInTheFirstSecond);
        QFETCH(int, fullyTransferredButRunning);
        QFETCH(qint64, bytesOfTheFirstRunning);

        ProgressInfo info;
        QList<SyncFileItem> items;
        for (int i = 0; i < files; ++i) {
            items.append(fileItem(QStringLiteral("f%1").arg(i), fileSize));
            info.adjustTotalsForFile(items.last());
        }
        int next = 0;
        for (int i = 0; i < finishedInTheFirstSecond; ++i) {
            info.setProgressComplete(items.at(next++));
        }
        // These files have sent all their bytes but are not finished: they raise the byte rate and
        // leave the file rate alone. In the blended row 7 finished and 4 running files make 110000
        // bytes but only 7 files a second.
        for (int i = 0; i < fullyTransferredButRunning; ++i) {
            info.setProgressItem(items.at(next++), fileSize);
        }
        if (bytesOfTheFirstRunning > 0 && next < files) {
            info.setProgressItem(items.at(next), bytesOfTheFirstRunning);
        }
        tick(info);

        const auto estimates = info.totalProgress();
        QTEST(estimates.ratePerSecond, "rate");
        QTEST(estimates.etaMsecs, "eta");
        QTEST(info.optimisticEta(), "optimisticEta");
        QTEST(info.trustEta(), "trusted");
    }

    void directoriesOnlyCountFiles()
    {
        ProgressInfo info;
        QList<SyncFileItem> directories;
        for (int i = 0; i < 30; ++i) {
            directories.append(fileItem(QStringLiteral("d%1").arg(i), 0, REZIR_INSTRUCTION_NEW, ItemTypeDirectory));
            info.adjustTotalsForFile(directories.last());
        }
        for (int i = 0; i < 5; ++i) {
            info.setProgressComplete(directories.at(i));
        }
        tick(info);
        // Without bytes in the run, rate and remaining time are counted in files instead.
        QCOMPARE(info.totalSize(), 0);
        // Five files a second, 25 to go.
        QCOMPARE(info.totalProgress().ratePerSecond, 5);
        QCOMPARE(info.totalProgress().etaMsecs, 5000u);
    }

    void theTimerUpdatesTheEstimates()
    {
        ProgressInfo info;
        const auto item = fileItem(QStringLiteral("f"), 1000000);
        info.adjustTotalsForFile(item);
        info.setProgressItem(item, 1000);
        QVERIFY(!info.isUpdatingEstimates());
        QCOMPARE(info.fileProgress(item).ratePerSecond, 0);

        info.startEstimateUpdates();
        QVERIFY(info.isUpdatingEstimates());
        // The wait keeps the event loop turning, which the timer needs to fire. The minute is only
        // an upper limit for slow machines, as the wait ends once the rate is above 0.
        QTRY_VERIFY_WITH_TIMEOUT(info.fileProgress(item).ratePerSecond > 0, 60000);

        info.reset();
        QVERIFY(!info.isUpdatingEstimates());
    }
};

// Gives the tests a QCoreApplication, and with it the event loop for the timer test, but needs no
// display.
QTEST_GUILESS_MAIN(TestProgressInfo)
#include "tst_progressinfo.moc"
