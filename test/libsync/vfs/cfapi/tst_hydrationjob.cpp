// The hydration job against the server emulator over loopback HTTPS: what a
// reader of its local connections receives, how the job ends, and what it
// leaves in a real journal.

#include "vfs/cfapi/hydrationjob.h"

#include "common/syncjournaldb.h"
#include "common/syncjournalfilerecord.h"
#include "platform/userruntimedir.h"

#include "accountfixture.h"
#include "serverfixture.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QLocalSocket>
#include <QtTest/QtTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace FHX;
using namespace AccountFixture;
using FHX::Emulator::Fault;
using FHX::Emulator::ServerEmulator;

namespace {

QByteArray pattern(qint64 size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i) {
        data[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    }
    return data;
}

// The callback side of one request: both connections, everything read.
struct Reader
{
    QLocalSocket data;
    QLocalSocket cancellation;
    QByteArray received;
    QByteArray signal;

    bool connect(const QString &requestId)
    {
        QObject::connect(&data, &QLocalSocket::readyRead, &data, [this] { received += data.readAll(); });
        QObject::connect(&cancellation, &QLocalSocket::readyRead, &cancellation, [this] { signal += cancellation.readAll(); });
        cancellation.connectToServer(HydrationJob::serverName(requestId + QStringLiteral(":cancellation")));
        data.connectToServer(HydrationJob::serverName(requestId));
        return cancellation.waitForConnected(10000) && data.waitForConnected(10000);
    }
};

} // namespace

class TestHydrationJob : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    ServerEmulator *_server = nullptr;
    QUrl _url;
    AccountPtr _account;
    QByteArray _content;
    std::unique_ptr<SyncJournalDb> _journal;
    int _requests = 0;

    std::unique_ptr<HydrationJob> makeJob(const QString &folderPath)
    {
        auto job = std::make_unique<HydrationJob>();
        job->setAccount(_account);
        job->setRemoteSyncRootPath(QStringLiteral("/"));
        job->setLocalPath(_dir.path() + QLatin1Char('/'));
        job->setJournal(_journal.get());
        job->setRequestId(QStringLiteral("%1-%2").arg(::getpid()).arg(++_requests, 0, 16));
        job->setFolderPath(folderPath);
        job->setFileSize(_content.size());
        return job;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        _server = ServerFixture::startAliceServer(this, &_url);
        QVERIFY(_server);
        _content = pattern(3 * 1024 * 1024 + 17);
        QVERIFY(_server->user(QStringLiteral("alice"))->files().writeFile(QStringLiteral("Docs/a.bin"), _content, 1700000000));
        _account = makeAccount(*_server, _url, QStringLiteral("alice"), QStringLiteral("secret"));
        _journal = std::make_unique<SyncJournalDb>(_dir.filePath(QStringLiteral("journal.db")));
        QVERIFY(_journal->open());
    }

    void init()
    {
        _server->state().faults().clear();
        _account->networkAccessManager()->clearConnectionCache();
    }

    void theReaderGetsTheWholeContentBeforeTheJobEnds()
    {
        auto job = makeJob(QStringLiteral("Docs/a.bin"));
        QSignalSpy finished(job.get(), &HydrationJob::finished);
        job->start();
        Reader reader;
        QVERIFY(reader.connect(job->requestId()));
        QVERIFY(finished.wait(30000) || finished.size() == 1);
        // The job ends only once its side is drained: the bytes are all in
        // the reader's socket by now.
        QTRY_VERIFY_WITH_TIMEOUT(reader.data.state() == QLocalSocket::UnconnectedState, 30000);
        reader.received += reader.data.readAll();
        QCOMPARE(job->status(), HydrationJob::Success);
        QVERIFY(job->errorString().isEmpty());
        QCOMPARE(reader.received.size(), _content.size());
        QVERIFY(reader.received == _content);
        QVERIFY(reader.signal.isEmpty());
    }

    void onlyAWholeReplyDeliversContent_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("cut");
        QTest::newRow("a missing file fails") << 404 << false;
        QTest::newRow("a server error fails") << 500 << false;
        QTest::newRow("a partial-content reply fails") << 206 << false;
        QTest::newRow("a body cut short fails") << 0 << true;
    }

    void onlyAWholeReplyDeliversContent()
    {
        QFETCH(int, status);
        QFETCH(bool, cut);
        Fault fault = Fault::on("GET", QStringLiteral("*/Docs/a.bin"));
        if (cut) {
            fault.truncated(1000);
        } else {
            fault.withStatus(status, "not the file");
        }
        _server->state().faults().add(fault);

        auto job = makeJob(QStringLiteral("Docs/a.bin"));
        QSignalSpy finished(job.get(), &HydrationJob::finished);
        job->start();
        Reader reader;
        QVERIFY(reader.connect(job->requestId()));
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 30000);
        QCOMPARE(job->status(), HydrationJob::Error);
        QVERIFY(!job->errorString().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(reader.data.state() == QLocalSocket::UnconnectedState, 30000);
    }

    void cancellingTellsTheReaderAndEndsOnce()
    {
        _server->state().faults().add(Fault::on("GET", QStringLiteral("*/Docs/a.bin")).trickled(1024, 50));
        auto job = makeJob(QStringLiteral("Docs/a.bin"));
        QSignalSpy finished(job.get(), &HydrationJob::finished);
        job->start();
        Reader reader;
        QVERIFY(reader.connect(job->requestId()));
        QTRY_VERIFY_WITH_TIMEOUT(!reader.received.isEmpty(), 30000);
        job->cancel();
        QCOMPARE(finished.size(), 1);
        QCOMPARE(job->status(), HydrationJob::Cancelled);
        QTRY_COMPARE_WITH_TIMEOUT(reader.signal, QByteArray("cancelled"), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(reader.data.state() == QLocalSocket::UnconnectedState, 30000);
        QCoreApplication::processEvents();
        QCOMPARE(finished.size(), 1);
        QCOMPARE(job->errorCode(), 0);
    }

    void serversSitInTheUsersPrivateFolder()
    {
        auto job = makeJob(QStringLiteral("Docs/a.bin"));
        job->start();
        const QString path = HydrationJob::serverName(job->requestId());
        QCOMPARE(QFileInfo(path).absolutePath(), Platform::userRuntimeDir());
        struct stat folder {};
        QCOMPARE(::stat(QFile::encodeName(Platform::userRuntimeDir()).constData(), &folder), 0);
        QCOMPARE(folder.st_mode & 0777, 0700u);
        job->cancel();
    }

    void finalizingRecordsTheOutcome_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("type");
        QTest::newRow("a hydrated file becomes a file") << 200 << int(ItemTypeFile);
        QTest::newRow("a failed hydration stays virtual") << 500 << int(ItemTypeVirtualFile);
    }

    void finalizingRecordsTheOutcome()
    {
        QFETCH(int, status);
        QFETCH(int, type);
        if (status != 200) {
            _server->state().faults().add(Fault::on("GET", QStringLiteral("*/Docs/a.bin")).withStatus(status));
        }
        SyncJournalFileRecord record;
        record._path = "Docs/a.bin";
        record._type = ItemTypeVirtualFileDownload;
        record._etag = "etag-kept";
        record._modtime = 1700000000;
        record._fileSize = _content.size();
        QVERIFY(_journal->setFileRecord(record));
        QVERIFY(QDir().mkpath(_dir.filePath(QStringLiteral("Docs"))));
        QFile local(_dir.filePath(QStringLiteral("Docs/a.bin")));
        QVERIFY(local.open(QIODevice::WriteOnly | QIODevice::Truncate));
        local.write("12345");
        local.close();

        auto job = makeJob(QStringLiteral("Docs/a.bin"));
        QSignalSpy finished(job.get(), &HydrationJob::finished);
        job->start();
        Reader reader;
        QVERIFY(reader.connect(job->requestId()));
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 30000);
        job->finalize(nullptr);

        SyncJournalFileRecord after;
        QVERIFY(_journal->getFileRecord(QStringLiteral("Docs/a.bin"), &after));
        QCOMPARE(int(after._type), type);
        QCOMPARE(after._fileSize, qint64(5));
        QCOMPARE(after._etag, QByteArray("etag-kept"));
    }
};

QTEST_GUILESS_MAIN(TestHydrationJob)
#include "tst_hydrationjob.moc"
