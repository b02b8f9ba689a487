// The hydration job against the server emulator over loopback HTTPS: what a
// reader of its local connections receives, how the job ends, and what it
// leaves in a real journal.

#include "vfs/cfapi/hydrationjob.h"

#include "common/checksums.h"
#include "common/syncjournaldb.h"
#include "common/syncjournalfilerecord.h"
#include "platform/userruntimedir.h"

#include "accountfixture.h"
#include "serverfixture.h"
#include "unprivileged.h"
#include "tempfiles.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QLocalSocket>
#include <QtTest/QtTest>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace FHX;
using namespace AccountFixture;
using FHX::Emulator::Fault;
using FHX::Emulator::ServerEmulator;

namespace {

using Fixtures::pattern;

// The callback side of one request: both connections, everything read.
struct Reader
{
    // Taken by the caller once the job has started, because connect() needs both of the job's
    // servers to be listening already.
    QLocalSocket data;
    QLocalSocket cancellation;
    QByteArray received;
    // Whatever arrives on the cancellation connection; it stays empty when a job runs to its
    // normal end and holds "cancelled" after cancel().
    QByteArray signal;

    bool connect(const QString &requestId)
    {
        // The lambdas hold a pointer to this Reader, so it has to stay where it is while the
        // sockets live. With the socket as context object, the connection ends together with it.
        QObject::connect(&data, &QLocalSocket::readyRead, &data, [this] { received += data.readAll(); });
        QObject::connect(&cancellation, &QLocalSocket::readyRead, &cancellation, [this] { signal += cancellation.readAll(); });
        cancellation.connectToServer(HydrationJob::serverName(requestId + QStringLiteral(":cancellation")));
        data.connectToServer(HydrationJob::serverName(requestId));
        // Each wait has its own 10 seconds, so a job that never listens costs a bounded time and
        // gives false instead of a hang.
        return cancellation.waitForConnected(10000) && data.waitForConnected(10000);
    }
};

// Connects to a hydration server's socket from the calling process; the
// socket, or -1 with errno set.
int connectToSocket(const QByteArray &path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    // Zeroed first, so that copying at most sizeof(sun_path) - 1 bytes leaves a terminating NUL in
    // place.
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.constData(), sizeof(address.sun_path) - 1);
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0) {
        // close() may overwrite errno, and the callers judge the failure by it: one reports it as
        // "refused <errno>", the other compares it with EACCES.
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// Another process of the same user, forked from this one: it connects to
// both servers of the request like a reader, reads the data connection to
// its end and reports "read <bytes>" (or "refused <errno>" when it could not
// connect) through the pipe it leaves in *output. Only system calls run in
// the child.
pid_t startForeignReader(const QByteArray &dataPath, const QByteArray &cancellationPath, int *output)
{
    int fds[2];
    if (::pipe(fds) != 0) {
        return -1;
    }
    const pid_t pid = ::fork();
    // A failed fork takes this branch too and returns -1 with *output set, so the caller has to
    // check the pid before relying on a child. The read end belongs to the caller, who closes it.
    if (pid != 0) {
        ::close(fds[1]);
        *output = fds[0];
        return pid;
    }
    ::close(fds[0]);
    char report[64];
    int length = 0;
    const int cancellation = connectToSocket(cancellationPath);
    // When the cancellation socket fails, the data socket is not tried, so errno still describes
    // the first failure when it is reported.
    const int data = cancellation < 0 ? -1 : connectToSocket(dataPath);
    if (data < 0) {
        length = std::snprintf(report, sizeof(report), "refused %d", errno);
    } else {
        long long total = 0;
        char buffer[4096];
        for (;;) {
            pollfd wanted {data, POLLIN, 0};
            // Bounded: a child left waiting must not hang the test run.
            if (::poll(&wanted, 1, 120000) <= 0) {
                // Makes a timeout read "read -1", which cannot be mistaken for "read 0", a
                // connection closed without content.
                total = -1;
                break;
            }
            const ssize_t count = ::read(data, buffer, sizeof(buffer));
            // End of stream and a read error both end the loop, and the bytes counted so far are
            // what gets reported.
            if (count <= 0) {
                break;
            }
            total += count;
        }
        length = std::snprintf(report, sizeof(report), "read %lld", total);
    }
    // At most 63 characters, which fit in the pipe's buffer, so the child can exit before the
    // parent reads. The parent counts on that: it reads only after reaping the child.
    [[maybe_unused]] const auto written = ::write(fds[1], report, static_cast<size_t>(length));
    ::_exit(0);
}

} // namespace

// The test functions share one server, one account and one journal set up in initTestCase(), while
// each builds its own job through makeJob(). Faults are set on the shared server, so init() has to
// remove them between rows.
class TestHydrationJob : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    ServerEmulator *_server = nullptr;
    QUrl _url;
    AccountPtr _account;
    QByteArray _content;
    // Its database lies in _dir. Being declared later, the journal is destroyed first, before the
    // folder is removed.
    std::unique_ptr<SyncJournalDb> _journal;
    int _requests = 0;

    // The size and etag are those of Docs/a.bin whatever folderPath says, so another path would
    // need its own values. The job gets a bare pointer to the journal and must not be used after
    // it is gone.
    std::unique_ptr<HydrationJob> makeJob(const QString &folderPath)
    {
        auto job = std::make_unique<HydrationJob>();
        job->setAccount(_account);
        job->setRemoteSyncRootPath(QStringLiteral("/"));
        job->setLocalPath(_dir.path() + QLatin1Char('/'));
        job->setJournal(_journal.get());
        // Process id and a hexadecimal counter keep socket names apart between jobs and between
        // test runs: in process 4242 the first job is "4242-1" and the tenth "4242-a".
        job->setRequestId(QStringLiteral("%1-%2").arg(::getpid()).arg(++_requests, 0, 16));
        job->setFolderPath(folderPath);
        job->setFileSize(_content.size());
        job->setFileEtag(_server->user(QStringLiteral("alice"))->files().find(QStringLiteral("Docs/a.bin"))->etag);
        return job;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        _server = ServerFixture::startAliceServer(this, &_url);
        QVERIFY(_server);
        // 3145745 bytes, that is 768 blocks of 4096 and 17 more, so the content takes many reads
        // and does not end on a block boundary.
        _content = pattern(3 * 1024 * 1024 + 17);
        QVERIFY(_server->user(QStringLiteral("alice"))->files().writeFile(QStringLiteral("Docs/a.bin"), _content, 1700000000));
        _account = makeAccount(*_server, _url, QStringLiteral("alice"), QStringLiteral("secret"));
        _journal = std::make_unique<SyncJournalDb>(_dir.filePath(QStringLiteral("journal.db")));
        QVERIFY(_journal->open());
    }

    void init()
    {
        // Qt Test calls init() before every data row as well; a fault left by one row would
        // otherwise answer the next row's GET.
        _server->state().faults().clear();
        dropIdleConnections(_account);
    }

    void theReaderGetsTheWholeContentBeforeTheJobEnds()
    {
        auto job = makeJob(QStringLiteral("Docs/a.bin"));
        // The spy has to exist before start(), or an early finished signal would go uncounted.
        QSignalSpy finished(job.get(), &HydrationJob::finished);
        job->start();
        Reader reader;
        QVERIFY(reader.connect(job->requestId()));
        // wait() sees only signals emitted after it is called. The job may already have finished
        // while the reader was connecting, and then the count decides.
        QVERIFY(finished.wait(30000) || finished.size() == 1);
        // The job ends only once its side is drained: the bytes are all in
        // the reader's socket by now.
        QTRY_VERIFY_WITH_TIMEOUT(reader.data.state() == QLocalSocket::UnconnectedState, 30000);
        // Picks up bytes still buffered in the socket when it disconnected.
        reader.received += reader.data.readAll();
        QCOMPARE(job->status(), HydrationJob::Success);
        QVERIFY(job->errorString().isEmpty());
        // Lengths are compared first, so a short delivery fails with two numbers instead of a bare
        // mismatch.
        QCOMPARE(reader.received.size(), _content.size());
        QVERIFY(reader.received == _content);
        QVERIFY(reader.signal.isEmpty());
    }

    // With cut set, status no longer names a reply code to send. 0 leaves the length header alone,
    // and 200 drops it, so that the file size given to the job is what shows 1000 bytes to be too
    // few.
    void onlyAWholeReplyDeliversContent_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("cut");
        QTest::newRow("a missing file fails") << 404 << false;
        QTest::newRow("a server error fails") << 500 << false;
        QTest::newRow("a partial-content reply fails") << 206 << false;
        QTest::newRow("a body cut short fails") << 0 << true;
        QTest::newRow("a whole answer short of the file's size fails") << 200 << true;
    }

    void onlyAWholeReplyDeliversContent()
    {
        QFETCH(int, status);
        QFETCH(bool, cut);
        Fault fault = Fault::on("GET", QStringLiteral("*/Docs/a.bin"));
        if (cut) {
            fault.truncated(1000);
            if (status == 200) {
                // The connection ends it as if it were whole.
                fault.withoutContentLength();
            }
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
        // The connection must close after a failure too, or a reader would go on waiting for the
        // rest.
        QTRY_VERIFY_WITH_TIMEOUT(reader.data.state() == QLocalSocket::UnconnectedState, 30000);
    }

    void cancellingTellsTheReaderAndEndsOnce()
    {
        // In pieces of 1024 bytes the content needs 3073 of them, so the cancel below arrives with
        // the transfer well under way but far from done.
        _server->state().faults().add(Fault::on("GET", QStringLiteral("*/Docs/a.bin")).trickled(1024, 50));
        auto job = makeJob(QStringLiteral("Docs/a.bin"));
        QSignalSpy finished(job.get(), &HydrationJob::finished);
        job->start();
        Reader reader;
        QVERIFY(reader.connect(job->requestId()));
        QTRY_VERIFY_WITH_TIMEOUT(!reader.received.isEmpty(), 30000);
        job->cancel();
        // Compared without running the event loop: cancel() has to emit finished before it
        // returns.
        QCOMPARE(finished.size(), 1);
        QCOMPARE(job->status(), HydrationJob::Cancelled);
        QTRY_COMPARE_WITH_TIMEOUT(reader.signal, QByteArray("cancelled"), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(reader.data.state() == QLocalSocket::UnconnectedState, 30000);
        // Lets queued events run, so that a second finished signal from the aborted transfer would
        // show up in the next count.
        QCoreApplication::processEvents();
        QCOMPARE(finished.size(), 1);
        QCOMPARE(job->errorCode(), 0);
    }

    void onlyTheClientsOwnConnectionIsServed_data()
    {
        QTest::addColumn<bool>("unprivileged");
        QTest::newRow("another process of the same user is refused by its process id") << false;
        QTest::newRow("a process of an unprivileged user cannot reach the sockets") << true;
    }

    void onlyTheClientsOwnConnectionIsServed()
    {
        QFETCH(bool, unprivileged);
        if (unprivileged && !Fixtures::isRoot()) {
            QSKIP("only root can run a process as another user");
        }
        // Counts GET requests alone, since other methods on the same path say nothing about a
        // download. The test compares against a starting count because earlier tests fetch the
        // same file.
        const auto gets = [this] {
            qsizetype count = 0;
            for (const auto &request : AccountFixture::requestsTo(*_server, QStringLiteral("/Docs/a.bin"))) {
                count += request.method == "GET" ? 1 : 0;
            }
            return count;
        };
        const qsizetype getsBefore = gets();

        auto job = makeJob(QStringLiteral("Docs/a.bin"));
        QSignalSpy finished(job.get(), &HydrationJob::finished);
        job->start();
        const QByteArray dataPath = QFile::encodeName(HydrationJob::serverName(job->requestId()));
        const QByteArray cancellationPath = QFile::encodeName(HydrationJob::serverName(job->requestId() + QStringLiteral(":cancellation")));

        if (unprivileged) {
            const QString failure = Fixtures::runUnprivileged([&]() -> QString {
                const int fd = connectToSocket(dataPath);
                if (fd >= 0) {
                    ::close(fd);
                    return QStringLiteral("connected to the data socket");
                }
                // EACCES shows that permissions stopped the process. A missing socket would give
                // ENOENT and one nobody listens on ECONNREFUSED, and either would prove nothing
                // here.
                return errno == EACCES ? QString() : QStringLiteral("failed with errno %1, not EACCES").arg(errno);
            });
            QCOMPARE(failure, QString());
        } else {
            int output = -1;
            const pid_t child = startForeignReader(dataPath, cancellationPath, &output);
            QVERIFY(child > 0);
            // The job refuses from the event loop, which runs while this waits.
            bool ended = false;
            const auto reaped = [&] {
                int status = 0;
                // The result is remembered because the macro may evaluate this again, and
                // waitpid() on a child already reaped returns -1.
                ended = ended || ::waitpid(child, &status, WNOHANG) == child;
                return ended;
            };
            // Longer than the child's 120 second poll, so a child left waiting still gets to
            // report "read -1" itself.
            QTRY_VERIFY_WITH_TIMEOUT(reaped(), 150000);
            // Zeroed and read one byte short of its size, so the text is terminated when it
            // becomes a QByteArray.
            char report[64] = {};
            const ssize_t length = ::read(output, report, sizeof(report) - 1);
            ::close(output);
            QVERIFY(length > 0);
            // The connect itself succeeds, and the refusal shows as a connection closed without a
            // byte of content.
            QCOMPARE(QByteArray(report), QByteArray("read 0"));
        }
        // A refused connection starts nothing and ends nothing.
        QCOMPARE(gets(), getsBefore);
        QVERIFY(finished.isEmpty());

        // The same job, still waiting after the refusal, now serves this process with exactly one
        // download.
        Reader reader;
        QVERIFY(reader.connect(job->requestId()));
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(reader.data.state() == QLocalSocket::UnconnectedState, 30000);
        reader.received += reader.data.readAll();
        QCOMPARE(job->status(), HydrationJob::Success);
        QVERIFY(reader.received == _content);
        QCOMPARE(gets(), getsBefore + 1);
    }

    void serversSitInTheUsersPrivateFolder()
    {
        auto job = makeJob(QStringLiteral("Docs/a.bin"));
        job->start();
        const QString path = HydrationJob::serverName(job->requestId());
        QCOMPARE(QFileInfo(path).absolutePath(), Platform::userRuntimeDir());
        struct stat folder {};
        QCOMPARE(::stat(QFile::encodeName(Platform::userRuntimeDir()).constData(), &folder), 0);
        // The mask strips the file type bits. Mode 0700 lets the owner alone pass through the
        // folder to the sockets inside.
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
        // Neither row expects this type afterwards, so a finalize() that left the record untouched
        // would fail both.
        record._type = ItemTypeVirtualFileDownload;
        record._etag = "etag-kept";
        record._modtime = 1700000000;
        record._fileSize = _content.size();
        QVERIFY(_journal->setFileRecord(record));
        QVERIFY(QDir().mkpath(_dir.filePath(QStringLiteral("Docs"))));
        QFile local(_dir.filePath(QStringLiteral("Docs/a.bin")));
        QVERIFY(local.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // Five bytes on the disk against 3145745 in the record: the size expected below can only
        // come from the local file.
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
        // The job carries the server's etag, while the record holds a made-up one that finalize()
        // must leave alone.
        QCOMPARE(after._etag, QByteArray("etag-kept"));
        // What came down is named by its checksum: a later change of the
        // file's metadata alone is then no edit to upload.
        const QByteArray delivered = makeChecksumHeader("SHA1", QCryptographicHash::hash(_content, QCryptographicHash::Sha1).toHex());
        // The checksum is that of the content sent to the reader, not of the five bytes on the
        // disk; a failed hydration leaves the header empty.
        QCOMPARE(after._checksumHeader, status == 200 ? delivered : QByteArray());
    }
};

// No GUI is needed, but the sockets and the waiting macros need the event loop of the
// QCoreApplication this creates.
QTEST_GUILESS_MAIN(TestHydrationJob)
#include "tst_hydrationjob.moc"
