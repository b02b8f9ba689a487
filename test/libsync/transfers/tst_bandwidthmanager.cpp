/*
 * Checks how a transfer limit is shared out among running uploads and downloads and how transfers
 * keep to it. Most tests drive the manager by hand: switchingTimerExpired makes it take over the
 * propagator's current limits, and absoluteLimitTimerExpired hands out one quota. An upload device
 * read until it yields nothing then shows the quota as a byte count, while a download shows it in
 * its output or its log lines. The last tests leave the ticks to the event loop and run real
 * transfers against the emulated server, checking the content and the time taken.
 */
#include "account/account.h"
#include "transfers/bandwidthmanager.h"
#include "propagator/fernholdpropagator.h"
#include "transfers/getfilejob.h"
#include "transfers/standardtransferjobfactory.h"
#include "transfers/uploaddevice.h"

#include "accountfixture.h"
#include "logcapture.h"
#include "tempfiles.h"

#include <QtCore/QBuffer>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include <memory>

using namespace FHX;
using namespace AccountFixture;
using FHX::Emulator::ServerEmulator;

namespace {

using Fixtures::pattern;

// Everything the device hands out right now.
qint64 drain(QIODevice &device)
{
    qint64 total = 0;
    // Only the counts matter, so the content stays uninitialized. The buffer holds 65,536 bytes,
    // less than most quotas here: 100,000 bytes need at least two reads before the one that ends
    // the loop.
    QByteArray buffer(64 * 1024, Qt::Uninitialized);
    for (;;) {
        const qint64 count = device.read(buffer.data(), buffer.size());
        // Zero and -1 both end the loop, so the total alone does not tell a used-up quota from the
        // end of the file. Tests that care check atEnd or pick a quota smaller than the file.
        if (count <= 0) {
            return total;
        }
        total += count;
    }
}

// A category filter is a plain function pointer and cannot capture, so the filter it replaces is
// kept here. Each test that installs bandwidthDebugOn must put the old one back before another
// does so; otherwise this would point to bandwidthDebugOn itself, which would call itself without
// end.
QLoggingCategory::CategoryFilter previousFilter = nullptr;

// Switches on the debug lines of the manager and of the download job, which
// tell each quota handed out and received.
void bandwidthDebugOn(QLoggingCategory *category)
{
    // installFilter runs the new filter over the categories already registered before it returns
    // the old one. On the first installation this is therefore still null while the filter is
    // already being called.
    if (previousFilter) {
        previousFilter(category);
    }
    if (qstrcmp(category->categoryName(), "stratovel.sync.bandwidthmanager") == 0
        || qstrcmp(category->categoryName(), "stratovel.sync.networkjob.get") == 0) {
        category->setEnabled(QtDebugMsg, true);
    }
}

} // namespace

// The folder, server and account are set up once and shared by the tests. Propagators, devices and
// jobs are made anew in each test, so no limit or quota carries over from one to the next.
class TestBandwidthManager : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir _dir;
    QString _localFile;
    QByteArray _localContent;
    QSet<QString> _bulkUploadExclusions;

    ServerEmulator *_server = nullptr;
    AccountPtr _account;
    QByteArray _bigContent;

    Emulator::FileTree &files() const { return _server->user(QStringLiteral("alice"))->files(); }

    // A propagator whose limits (bytes per second) the manager has taken over.
    std::unique_ptr<FernholdPropagator> makePropagator(int uploadLimit, int downloadLimit, AccountPtr account = {})
    {
        // The empty default account is enough for tests that only read the local file through a
        // device. Tests that start a network job pass _account.
        auto propagator = std::make_unique<FernholdPropagator>(account, _dir.path(), QStringLiteral("/"), nullptr, _bulkUploadExclusions);
        propagator->setTransferJobFactory(std::make_shared<StandardTransferJobFactory>());
        propagator->_uploadRateLimit = uploadLimit;
        propagator->_downloadRateLimit = downloadLimit;
        // The limits are set after construction, so the manager is told at once by hand. A device
        // opened next is then held from its first read and not only after a later tick.
        propagator->_bandwidth->switchingTimerExpired();
        return propagator;
    }

    std::unique_ptr<UploadDevice> openDevice(BandwidthManager *manager)
    {
        auto device = std::make_unique<UploadDevice>(_localFile, 0, _localContent.size(), manager);
        // A failed open is reported as an empty pointer, because QVERIFY returns without a value
        // and cannot be used in a function that returns one. Callers must check the pointer before
        // draining it.
        if (!device->open(QIODevice::ReadOnly)) {
            return {};
        }
        return device;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        _localFile = _dir.filePath(QStringLiteral("upload.bin"));
        _localContent = pattern(300000);
        QFile file(_localFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(_localContent), _localContent.size());
        file.close();

        QUrl url;
        _server = ServerFixture::startAliceServer(this, &url);
        QVERIFY(_server);
        _bigContent = pattern(1000000);
        files().writeFile(QStringLiteral("big.bin"), _bigContent);
        // At 100,000 bytes a second these 400,000 bytes need exactly four quotas, which
        // downloadRateIsHeldToTheLimit counts.
        files().writeFile(QStringLiteral("rate.bin"), _bigContent.first(400000));
        _account = makeAccount(*_server, url, QStringLiteral("alice"), QStringLiteral("secret"));
    }

    void uploadLimitIsSplitEvenly_data()
    {
        QTest::addColumn<int>("limit");
        QTest::addColumn<int>("devices");
        QTest::addColumn<qint64>("eachPerTick");

        // The share is a whole number of bytes: 100,000 / 3 gives 33,333, and the one byte left of
        // 3 x 33,333 = 99,999 goes to nobody.
        QTest::newRow("100,000 B/s among three uploads gives each 33,333 bytes a second") << 100000 << 3 << qint64(33333);
        QTest::newRow("one upload gets the whole limit") << 100000 << 1 << qint64(100000);
    }

    void uploadLimitIsSplitEvenly()
    {
        QFETCH(int, limit);
        QFETCH(int, devices);
        QFETCH(qint64, eachPerTick);

        auto propagator = makePropagator(limit, 0);
        // Declared after the propagator and so destroyed before it: the devices hold a pointer to
        // its manager and must not outlive it.
        std::vector<std::unique_ptr<UploadDevice>> uploads;
        for (int i = 0; i < devices; ++i) {
            uploads.push_back(openDevice(propagator->_bandwidth.get()));
            QVERIFY(uploads.back());
            // Nothing goes out before the first quota.
            QCOMPARE(drain(*uploads.back()), qint64(0));
        }

        // The second tick shows that a used-up quota is filled again. Even the single upload reads
        // only 200,000 of the file's 300,000 bytes, so the end of the file never cuts a quota
        // short.
        for (int tick = 0; tick < 2; ++tick) {
            propagator->_bandwidth->absoluteLimitTimerExpired();
            for (auto &device : uploads) {
                QCOMPARE(drain(*device), eachPerTick);
            }
        }
    }

    void noLimitLeavesTransfersFree()
    {
        auto propagator = makePropagator(0, 0);
        auto device = openDevice(propagator->_bandwidth.get());
        QVERIFY(device);
        // A limit of 0 means none: the whole file comes without a single quota tick.
        QCOMPARE(drain(*device), qint64(_localContent.size()));
    }

    void nothingIsHandedOutWithoutTransfers()
    {
        previousFilter = QLoggingCategory::installFilter(bandwidthDebugOn);
        // The guard also runs when a failed check returns early, so the debug filter never leaks
        // into the tests that follow.
        auto restore = qScopeGuard([] { QLoggingCategory::installFilter(previousFilter); });

        auto propagator = makePropagator(100000, 100000);
        Fixtures::LogCapture log;
        propagator->_bandwidth->absoluteLimitTimerExpired();
        // With both limits set but nothing registered, a tick must not log a share. The same tick
        // with one device open gives exactly one line for it below, which proves that the capture
        // would have seen one here.
        QVERIFY(log.messages().isEmpty());

        auto device = openDevice(propagator->_bandwidth.get());
        QVERIFY(device);
        propagator->_bandwidth->absoluteLimitTimerExpired();
        QCOMPARE(log.matching(QStringLiteral("kB to FHX::UploadDevice")).size(), 1);
    }

    void deviceRegisteredTwiceCountsTwice()
    {
        auto propagator = makePropagator(90000, 0);
        BandwidthManager &manager = *propagator->_bandwidth;
        auto twice = openDevice(&manager);
        auto once = openDevice(&manager);
        QVERIFY(twice && once);
        // openDevice has already registered this device, so this adds a second entry for it. The
        // limit is then split as 90,000 / 3 = 30,000, although only two devices read.
        manager.registerUploadDevice(twice.get());

        manager.absoluteLimitTimerExpired();
        // Three entries share the limit; the second quota of the same device
        // replaces the first.
        QCOMPARE(drain(*twice), qint64(30000));
        QCOMPARE(drain(*once), qint64(30000));

        // One call takes out both entries: with one left over, the other device would get 45,000
        // and not 90,000. The device taken out remains limited, and without a quota it yields
        // nothing.
        manager.unregisterUploadDevice(twice.get());
        manager.absoluteLimitTimerExpired();
        QCOMPARE(drain(*twice), qint64(0));
        QCOMPARE(drain(*once), qint64(90000));
    }

    void destroyedDeviceLeavesTheSplit()
    {
        auto propagator = makePropagator(100000, 0);
        auto gone = openDevice(propagator->_bandwidth.get());
        auto staying = openDevice(propagator->_bandwidth.get());
        QVERIFY(gone && staying);

        // Destroying a device must take its entry out of the manager. If it still counted, the one
        // staying would get only 50,000 bytes.
        gone.reset();
        propagator->_bandwidth->absoluteLimitTimerExpired();
        QCOMPARE(drain(*staying), qint64(100000));
    }

    void destroyedDownloadLeavesTheSplit()
    {
        previousFilter = QLoggingCategory::installFilter(bandwidthDebugOn);
        auto restore = qScopeGuard([] { QLoggingCategory::installFilter(previousFilter); });

        auto propagator = makePropagator(0, 100000, _account);
        QBuffer goneOutput;
        QBuffer stayingOutput;
        QVERIFY(goneOutput.open(QIODevice::WriteOnly) && stayingOutput.open(QIODevice::WriteOnly));
        auto *gone = new GETFileJob(_account, QStringLiteral("big.bin"), &goneOutput, {}, {}, 0);
        auto *staying = new GETFileJob(_account, QStringLiteral("big.bin"), &stayingOutput, {}, {}, 0);
        // Nothing in this test runs the event loop, so the job cannot finish and the test has to
        // delete it. The guard is declared after the propagator and the buffers and so runs before
        // they are destroyed.
        auto cleanup = qScopeGuard([staying] { delete staying; });
        for (auto *job : {gone, staying}) {
            job->setBandwidthManager(propagator->_bandwidth.get());
            job->start();
        }

        // A download cancelled by the sync is deleted at once; the next
        // quota goes whole to the one left.
        delete gone;
        Fixtures::LogCapture log;
        propagator->_bandwidth->absoluteLimitTimerExpired();
        // The first count covers quota lines of whatever size, the second pins the amount. A
        // deleted job still in the split would leave a share of 50,000 for the other one.
        QCOMPARE(log.matching(QStringLiteral("Got ")).size(), 1);
        QCOMPARE(log.matching(QStringLiteral("Got 100000 bytes")).size(), 1);
    }

    void finishedDeviceLeavesTheSplit()
    {
        auto propagator = makePropagator(100000, 0);
        // Covers just the first 10 bytes of the file, far less than its share. It is opened below
        // by hand because openDevice spans the whole file.
        auto small = std::make_unique<UploadDevice>(_localFile, 0, 10, propagator->_bandwidth.get());
        auto large = openDevice(propagator->_bandwidth.get());
        QVERIFY(small->open(QIODevice::ReadOnly) && large);

        propagator->_bandwidth->absoluteLimitTimerExpired();
        QCOMPARE(drain(*small), qint64(10));
        // The split ignores how much a device still has to send. The small one uses 10 bytes of
        // its 50,000, and the other 49,990 are not passed on within this tick.
        QCOMPARE(drain(*large), qint64(50000));
        // Asked for data after its last byte, the small upload steps aside.
        QCOMPARE(drain(*small), qint64(0));

        propagator->_bandwidth->absoluteLimitTimerExpired();
        QCOMPARE(drain(*large), qint64(100000));
    }

    void rewoundUploadTakesPartAgain()
    {
        // A request sent again (redirect, new credentials) reads its body
        // from the start once more.
        auto propagator = makePropagator(_localContent.size(), 0);
        auto device = openDevice(propagator->_bandwidth.get());
        QVERIFY(device);
        propagator->_bandwidth->absoluteLimitTimerExpired();
        QCOMPARE(drain(*device), qint64(_localContent.size()));
        QVERIFY(device->atEnd());

        QVERIFY(device->seek(0));
        // Seeking back brings no quota with it: the first was used up to the last byte. The next
        // tick has to count the device again, although it had reached its end.
        QCOMPARE(drain(*device), qint64(0));
        propagator->_bandwidth->absoluteLimitTimerExpired();
        QCOMPARE(drain(*device), qint64(_localContent.size()));
    }

    void limitChangesReachRegisteredUploads()
    {
        auto propagator = makePropagator(0, 0);
        BandwidthManager &manager = *propagator->_bandwidth;
        auto device = openDevice(&manager);
        QVERIFY(device);
        QByteArray piece(1000, Qt::Uninitialized);
        QCOMPARE(device->read(piece.data(), piece.size()), qint64(1000));

        // A new limit counts from the next switching tick on.
        propagator->_uploadRateLimit = 50000;
        // A quota tick works with the limit the manager already took over, here still none, so the
        // next 1,000 bytes come freely. Only the switching tick below reads the propagator's new
        // value.
        manager.absoluteLimitTimerExpired();
        QCOMPARE(device->read(piece.data(), piece.size()), qint64(1000));

        manager.switchingTimerExpired();
        QCOMPARE(drain(*device), qint64(0));
        manager.absoluteLimitTimerExpired();
        QCOMPARE(drain(*device), qint64(50000));

        // Back to no limit: the rest may go at once.
        propagator->_uploadRateLimit = 0;
        manager.switchingTimerExpired();
        // Two free pieces of 1,000 bytes and one quota of 50,000 have gone before, 52,000 in all,
        // which leaves 248,000 of the 300,000.
        QCOMPARE(drain(*device), qint64(_localContent.size() - 52000));
    }

    void limitSetAfterConstructionAppliesFromTheEventLoop()
    {
        // The engine sets the limits after creating the propagator.
        FernholdPropagator propagator(AccountPtr(), _dir.path(), QStringLiteral("/"), nullptr, _bulkUploadExclusions);
        propagator.setTransferJobFactory(std::make_shared<StandardTransferJobFactory>());
        propagator._uploadRateLimit = 20000;
        // One pass of the event loop is enough for the manager to take over the limit. Unlike in
        // makePropagator, switchingTimerExpired is not called by hand here.
        QCoreApplication::processEvents();

        auto device = openDevice(propagator._bandwidth.get());
        QVERIFY(device);
        QCOMPARE(drain(*device), qint64(0));
        propagator._bandwidth->absoluteLimitTimerExpired();
        QCOMPARE(drain(*device), qint64(20000));
    }

    void downloadLimitSwitchedOnAndOff()
    {
        auto propagator = makePropagator(0, 0, _account);
        BandwidthManager &manager = *propagator->_bandwidth;

        QBuffer output;
        QVERIFY(output.open(QIODevice::WriteOnly));
        auto *job = new GETFileJob(_account, QStringLiteral("big.bin"), &output, {}, {}, 0);
        job->setBandwidthManager(&manager);
        int finishedSignals = 0;
        connect(job, &GETFileJob::finishedSignal, this, [&finishedSignals] { ++finishedSignals; });
        // The job deletes itself once it has finished; nothing in this test deletes it. The spy
        // must be connected before the start.
        QSignalSpy gone(job, &QObject::destroyed);
        job->start();

        // Registered without a limit; a limit noticed before the body arrives
        // holds it back until the quotas come.
        propagator->_downloadRateLimit = 50000;
        manager.switchingTimerExpired();
        QTest::qWait(300);
        QCOMPARE(output.data().size(), 0);

        QTRY_VERIFY_WITH_TIMEOUT(output.data().size() > 0, 5000);
        // Two quotas of 50,000 are allowed, since a further tick may fall before the polling check
        // looks again. The whole file would need twenty, so the job cannot have finished yet.
        QVERIFY(output.data().size() <= 100000);
        QCOMPARE(finishedSignals, 0);

        // Switched off, the rest comes without waiting for further ticks.
        propagator->_downloadRateLimit = 0;
        manager.switchingTimerExpired();
        // At 50,000 bytes a second the remaining 900,000 or more would take at least 18 seconds.
        // Finishing within three shows that the limit is really gone.
        QTRY_COMPARE_WITH_TIMEOUT(finishedSignals, 1, 3000);
        QTRY_COMPARE_WITH_TIMEOUT(gone.count(), 1, 30000);
        QCOMPARE(output.data(), _bigContent);
    }

    // The whole road: the propagator's limit, the manager's ticks and the
    // transfer's reading, against a real server over loopback.
    void downloadRateIsHeldToTheLimit()
    {
        previousFilter = QLoggingCategory::installFilter(bandwidthDebugOn);
        auto restore = qScopeGuard([] { QLoggingCategory::installFilter(previousFilter); });
        Fixtures::LogCapture log;

        auto propagator = makePropagator(0, 100000, _account);

        QBuffer output;
        QVERIFY(output.open(QIODevice::WriteOnly));
        auto *job = new GETFileJob(_account, QStringLiteral("rate.bin"), &output, {}, {}, 0);
        job->setBandwidthManager(propagator->_bandwidth.get());
        QSignalSpy finished(job, &GETFileJob::finishedSignal);
        QElapsedTimer clock;
        clock.start();
        job->start();

        QVERIFY(finished.wait(15000));
        const qint64 elapsed = clock.elapsed();
        QCOMPARE(output.data(), _bigContent.first(400000));
        qInfo() << "400,000 bytes at 100,000 B/s took" << elapsed << "ms";
        // Four quotas of 100,000 bytes, one a second, and not one more: every
        // byte of a quota is used. (Only the lower bound is the limit's doing;
        // how much longer it takes depends on the machine's load.)
        QCOMPARE(log.matching(QStringLiteral("Got 100000 bytes")).size(), 4);
        // Four quotas a second apart have three gaps between them. The first may come soon after
        // the clock starts, so the bound is 3,000 ms and not 4,000.
        QVERIFY2(elapsed >= 3000, qPrintable(QString::number(elapsed)));
    }

    void uploadRateIsHeldToTheLimit()
    {
        auto propagator = makePropagator(100000, 0, _account);
        auto device = openDevice(propagator->_bandwidth.get());
        QVERIFY(device);

        const QUrl target = ServerEmulator::davUrl(_account->url(), QStringLiteral("alice")).resolved(QUrl(QStringLiteral("uploaded.bin")));
        QElapsedTimer clock;
        clock.start();
        // The network layer reads the body from the device while it sends, so the device has to
        // live until the reply has finished. Here it lasts to the end of the function.
        QNetworkReply *reply = _account->sendRawRequest("PUT", target, QNetworkRequest(), device.get());
        QSignalSpy finished(reply, &QNetworkReply::finished);
        QVERIFY(finished.wait(15000));
        const qint64 elapsed = clock.elapsed();
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        reply->deleteLater();

        const auto *uploaded = files().find(QStringLiteral("uploaded.bin"));
        QVERIFY(uploaded);
        QCOMPARE(files().content(uploaded), _localContent);
        qInfo() << "300,000 bytes at 100,000 B/s took" << elapsed << "ms";
        // Three quotas of 100,000 bytes, one a second: never quicker than that.
        QVERIFY2(elapsed >= 2000, qPrintable(QString::number(elapsed)));
    }
};

QTEST_GUILESS_MAIN(TestBandwidthManager)
#include "tst_bandwidthmanager.moc"
